// How much processor an exchange takes while the terminal stays silent: one
// payment on a pseudo-terminal that nobody answers runs into the 5-s
// acknowledgement deadline; the calling thread's CPU time over the wall time
// of the exchange is printed as milliseconds per second.
//   cardlink_bench [--runs N] [--dev PATH]
// --dev names a device of a silent terminal (a simulator told to stay
// silent) in place of the bench's own pseudo-terminal.
#include "cardlink/cardlink.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double ThreadCpuMs()
{
    struct rusage ru;
    ::getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 1;
    std::string dev;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--dev") && i + 1 < argc)
            dev = argv[++i];
    }
    int master = -1;
    if (dev.empty()) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            std::perror("pty");
            return 1;
        }
        dev = ::ptsname(master);
    }
    char dir[] = "/tmp/cardlink_bench.XXXXXX";
    if (!::mkdtemp(dir) || ::chdir(dir) != 0) {
        std::perror("work dir");
        return 1;
    }
    FILE* ini = std::fopen("ss.cfg", "w");
    std::fprintf(ini, "[Terminal]\nDevName = %s\nBaudRate = 115200\nId = 00000001\n", dev.c_str());
    std::fclose(ini);
    if (!initResources("ss.cfg")) {
        std::fprintf(stderr, "initResources failed for %s\n", dev.c_str());
        return 1;
    }
    double worst = 0, total = 0;
    for (int r = 0; r < runs; ++r) {
        OP_PARAMS p{};
        p.amount = 150;
        const double cpu0 = ThreadCpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        execOperation(1, &p);
        const double wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double perS = (ThreadCpuMs() - cpu0) / wallS;
        total += perS;
        if (perS > worst)
            worst = perS;
        std::printf("run %d: %.2f s waited, %.2f ms CPU per s\n", r + 1, wallS, perS);
    }
    freeResources();
    std::printf("cardlink_wait_cpu_ms_per_s: mean %.2f worst %.2f (target <= 20)\n", total / runs, worst);
    // The work folder holds the INI file and the library's daily log.
    if (DIR* d = ::opendir(".")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ::unlink(e->d_name);
        ::closedir(d);
    }
    if (::chdir("/") == 0)
        ::rmdir(dir);
    if (master >= 0)
        ::close(master);
    return 0;
}
