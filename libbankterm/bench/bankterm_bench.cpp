// CPU time of one purchase: the library's whole operation against briselsim
// on a pseudo-terminal (ten messages, a 2-KB slip, pack size 250 both ways)
// with bankhostsim's serving thread on 127.0.0.1. Only the calling thread's
// time is counted: the terminal is another process, the host another thread.
//   bankterm_bench [--runs N] [--briselsim PATH]
// Prints "bankterm_purchase_cpu_ms: <median>" and the target beside it.
#include "bankhostsim/bankhostsim.h"
#include "bankterm/bankterm.h"
#include "briselsim/briselsim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double ThreadCpuMs()
{
    struct rusage ru;
    ::getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
}

void RemoveTree(const std::string& dir) { std::system(("rm -rf '" + dir + "'").c_str()); }

} // namespace

int main(int argc, char** argv)
{
    int runs = 15;
    std::string sim;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--briselsim") && i + 1 < argc)
            sim = argv[++i];
    }
    if (sim.empty()) {
        // Beside this program in the build's bin directory.
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        sim = std::string(self).substr(0, std::string(self).rfind('/') + 1) + "briselsim";
    }
    char dir[] = "/tmp/bankterm_bench.XXXXXX";
    if (!::mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = dir;
    ::setenv("REGISTER_ROOT", root.c_str(), 1);
    ::mkdir((root + "/Varno").c_str(), 0700);
    std::ofstream(root + "/Varno/deploy.conf") << "bankHostAllow=127.0.0.1\n";

    bankhostsim::BankHostSim host;
    if (!host.Start()) {
        std::fprintf(stderr, "bankhostsim did not start\n");
        RemoveTree(root);
        return 1;
    }
    briselsim::Options options;
    options.device = "ttyACM1";
    options.packSize = 250;
    options.expectPackSize = 250;
    options.slipBytes = 2048;
    options.bankHost = "127.0.0.1:" + std::to_string(host.port());
    options.logToStderr = false;
    briselsim::Program terminal;
    std::string error;
    if (!terminal.Start(sim, root, options, &error)) {
        std::fprintf(stderr, "briselsim did not start: %s\n", error.c_str());
        RemoveTree(root);
        return 1;
    }
    if (::chdir(root.c_str()) != 0)
        return 1;
    std::ofstream("bankterm_config.ini") << "[terminal]\nComPortPath=" << terminal.devicePath()
                                         << "\nTimeout=1000\nPackSize=250\n[logger]\nLevel=info\n";
    const std::string request = "{\"jsonrpc\":\"2.0\",\"method\":\"Transaction\",\"params\":{\"Operation\":\"Purchase\","
                                "\"Amount\":\"10000\",\"Currency\":{\"Code\":643,\"Name\":\"RUB\",\"Exp\":2}},\"id\":\"1\"}";
    std::vector<double> cpu;
    int failed = 0;
    for (int i = 0; i <= runs; ++i) {
        const double before = ThreadCpuMs();
        const StringView v = RunOperationOnTerminal(StringView{request.data(), request.size()});
        const double spent = ThreadCpuMs() - before;
        if (std::string(v.data, v.size).find("\"Result\"") == std::string::npos)
            ++failed;
        if (i > 0)  // the first sets the logger up
            cpu.push_back(spent);
    }
    terminal.Stop();
    host.Stop();
    RemoveTree(root);
    std::sort(cpu.begin(), cpu.end());
    std::printf("bankterm_purchase_cpu_ms: %.2f (median of %d; target <= 20 ms)%s\n", cpu[cpu.size() / 2], runs,
                failed ? " (some purchases failed)" : "");
    return failed ? 1 : 0;
}
