// The CPU cost of a running progress bar: the bar animates during every
// fiscal operation, so it must leave the processor to the work.
//   dispgfx_bench [--short]     (--short: 0.5 s of animation, for CI)
#include "gdisp_lld_framebuffer.h"
#include "platform/root.h"
#include "ugfx.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
    // On tmpfs where there is one, as device memory: no page of the
    // framebuffer file is ever written back to a disk.
    std::string root;
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string name = std::string(base) + "/dispgfx-bench.XXXXXX";
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) {
            root = buf.data();
            break;
        }
    }
    if (root.empty()) {
        std::perror("dispgfx_bench: mkdtemp");
        return 1;
    }
    ::setenv("REGISTER_ROOT", root.c_str(), 1);
    ::unsetenv("FRAMEBUFFER");
    ::mkdir(Platform_Path("/dev").c_str(), 0755);
    {
        std::ofstream fb(Platform_Path("/dev/fb0"), std::ios::binary);
        std::string zeros(FB_FILE_SIZE, '\0');
        fb.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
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

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::printf("\nprogress bar: %.1f ms of CPU per %.0f s of animation (target %.0f ms on this machine)%s\n", used,
                kPeriodS, kTargetMs, shortRun ? " [short run, not a figure]" : "");
    std::printf("board estimate: %.0f ms per %.0f s at %.0fx slower, %.0f%% of the processor (budget 20%%)\n",
                used * kBoardFactor, kPeriodS, kBoardFactor, used * kBoardFactor / (kPeriodS * 10.0));
    return 0;
}
