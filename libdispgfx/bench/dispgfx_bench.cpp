// The CPU cost of a running progress bar: the bar animates during every
// fiscal operation, so it must leave the processor to the work.
//   dispgfx_bench [--short]     (--short: 0.5 s of animation, for CI)
#include "scratch_root.h"
#include "ugfx.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
constexpr double kTargetMs = 20.0;      // CPU per 5 s of animation on this machine
constexpr double kBoardFactor = 50.0;   // the board, taken as fifty times slower
constexpr double kPeriodS = 5.0;

double cpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    const bool shortRun = argc > 1 && !std::strcmp(argv[1], "--short");
    const std::string root = MakeScratchRoot("dispgfx-bench");
    if (root.empty())
        return 1;
    if (::chdir(DISPGFX_ICO_PARENT) != 0)  // the built icons, read as Varno reads them
        std::fprintf(stderr, "dispgfx_bench: no icons at %s\n", DISPGFX_ICO_PARENT);
    std::fflush(stdout);
    Ugfx::init(false, 480, 272);

    const double seconds = shortRun ? 0.5 : kPeriodS;
    const double before = cpuMs();
    Ugfx::startProgressBar(false, 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Ugfx::stopProgressBar();
    const double used = (cpuMs() - before) * kPeriodS / seconds;

    RemoveScratchRoot(root);
    std::printf("\nprogress bar: %.1f ms of CPU per %.0f s of animation (target %.0f ms on this machine)%s\n", used,
                kPeriodS, kTargetMs, shortRun ? " [short run, not a figure]" : "");
    std::printf("board estimate: %.0f ms per %.0f s at %.0fx slower, %.0f%% of the processor (budget 20%%)\n",
                used * kBoardFactor, kPeriodS, kBoardFactor, used * kBoardFactor / (kPeriodS * 10.0));
    return 0;
}
