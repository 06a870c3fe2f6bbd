// How much processor one payment takes that reaches its bank host over the
// TLS relay: the key exchange (with the RSA-1024 key generation), the TLS
// handshake with the client certificate and one relayed block, against the
// PAX terminal and bank host simulators on threads of this program. The CPU
// time of the calling thread, where the library runs, is taken per payment;
// the median over the runs is printed beside its target.
//   cardlink_tls_bench [--runs N]
#include "bankhostsim/bankhostsim.h"
#include "cabsim/test_pki.h"
#include "cardlink/cardlink.h"
#include "paxsim/paxsim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

double ThreadCpuMs()
{
    struct rusage ru;
    ::getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
}

int Skip(const char* why)
{
    std::printf("cardlink_tls_cpu_ms: skipped (%s)\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
    std::string error;
    if (!cabsim::TestPki(TEST_PKI_SCRIPT, TEST_PKI_DIR, error))
        return Skip(error.c_str());
    const std::string pki = TEST_PKI_DIR;
    char dir[] = "/tmp/cardlink_tls_bench.XXXXXX";
    if (!::mkdtemp(dir))
        return Skip("no work folder");
    const std::string root = dir;
    ::mkdir((root + "/Varno").c_str(), 0755);
    ::mkdir((root + "/dev").c_str(), 0755);
    std::ofstream(root + "/Varno/deploy.conf") << "bankHostAllow=127.0.0.1\n";
    ::chmod((root + "/Varno/deploy.conf").c_str(), 0600);
    ::setenv("REGISTER_ROOT", dir, 1);

    bankhostsim::Options bankOptions;
    bankOptions.tlsCert = pki + "/server.pem";
    bankOptions.tlsKey = pki + "/server.key";
    bankOptions.tlsCa = pki + "/ca.pem";
    bankhostsim::BankHostSim bank(bankOptions);
    if (!bank.Start())
        return Skip(bank.error().c_str());
    paxsim::Options paxOptions;
    paxOptions.bankHost = "127.0.0.1;" + std::to_string(bank.port());
    paxOptions.tlsCa = pki + "/ca.pem";
    paxOptions.tlsCert = pki + "/client.pem";
    paxOptions.tlsKey = pki + "/client.key";
    paxOptions.parts = 1;
    paxOptions.waitPackets = 0;
    paxOptions.logToStderr = false;
    paxsim::PaxSim pax(paxOptions);
    if (!pax.Start(root, &error))
        return Skip(error.c_str());
    // The library's daily log goes to the working folder.
    if (::chdir(dir) != 0)
        return Skip("no work folder");
    std::ofstream("ss.cfg") << "[Terminal]\nDevName = /dev/ttyACM0\nBaudRate = 115200\nId = 00000001\n";
    if (!initResources("ss.cfg"))
        return Skip("initResources failed");
    std::vector<double> cpu;
    for (int r = 0; r < runs; ++r) {
        OP_PARAMS p{};
        p.amount = 150;
        const double cpu0 = ThreadCpuMs();
        const int rc = execOperation(1, &p);
        const double ms = ThreadCpuMs() - cpu0;
        const OP_RESULT* result = getResult();
        if (!rc || !result || result->status != 1) {
            freeResources();
            return Skip("the payment over the TLS relay failed");
        }
        cpu.push_back(ms);
        std::printf("run %d: %.2f ms CPU\n", r + 1, ms);
    }
    freeResources();
    pax.Stop();
    bank.Stop();
    std::vector<double> sorted = cpu;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    std::printf("cardlink_tls_cpu_ms: median %.2f worst %.2f (target median <= 60)\n", median, sorted.back());
    if (::chdir("/") == 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return 0;
}
