// A program for the platform time tests, started under a test root:
//   timeprobe wait TICKS  prints "check" each time its tick wait re-checks,
//                         then "done" when the wait has ended
//   timeprobe clock       prints Platform_Time() for every line read on stdin
#include "platform/system.h"
#include "platform/ticks.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

int main(int argc, char** argv)
{
    if (argc == 3 && !std::strcmp(argv[1], "wait")) {
        uint32_t deadline = Platform_Ticks() + static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lk(m);
        Platform_TickWaitUntil(cv, lk, deadline, [] {
            std::printf("check\n");
            std::fflush(stdout);
            return false;
        });
        std::printf("done\n");
        return 0;
    }
    if (argc == 2 && !std::strcmp(argv[1], "clock")) {
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            std::printf("%lld\n", static_cast<long long>(Platform_Time()));
            std::fflush(stdout);
        }
        return 0;
    }
    std::fprintf(stderr, "usage: timeprobe wait TICKS | timeprobe clock\n");
    return 2;
}
