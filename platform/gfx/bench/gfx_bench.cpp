// Full-screen redraw through the drawing layer, as the register's screens do
// it: clear, the status-bar strip, 12 lines of robotoRegular24, four 48x48
// icons with alpha, and the whole-buffer update into the framebuffer file.
//   gfx_bench ICON.png [--short] [Google Benchmark flags]
// Prints the median against the target on this machine and the board's
// budget (one 50-ms keypad poll on a processor taken as 50 times slower).
#include "gfx/gfx.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr double kTargetMs = 1.0;
constexpr double kBoardFactor = 50.0;
constexpr double kBoardBudgetMs = 50.0;

gdispImage g_icon;
font_t g_font;

void redraw()
{
    GDisplay* g = GDISP;
    gdispGClear(g, 0xF79E);
    gdispGFillArea(g, 0, 0, gdispGGetWidth(g), 30, 0x3C67);
    gdispGDrawStringBox(g, 0, 0, 200, 30, "Смена открыта", gdispOpenFont("robotoBold20"), 0xFFFF, justifyLeft);
    for (int i = 0; i < 12; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%2d. Хлеб «Бородинский» №%d  1 x 2,35 = 2,35", i + 1, i * 7);
        gdispGDrawStringBox(g, 8, 32 + i * 20, 464, 20, line, g_font, 0x0000, justifyLeft);
    }
    for (int i = 0; i < 4; ++i)
        gdispGImageDraw(g, &g_icon, 300 + i * 44, 2 + (i % 2) * 10);
    gdispUpdateLCD_G(g);
}

void BM_FullRedraw(benchmark::State& state)
{
    for (auto _ : state)
        redraw();
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: gfx_bench ICON.png [--short] [benchmark flags]\n");
        return 2;
    }
    const char* icon = argv[1];
    bool shortRun = false;
    std::vector<char*> args = {argv[0]};
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--short"))
            shortRun = true;
        else
            args.push_back(argv[i]);
    }
    static char minTime[] = "--benchmark_min_time=0.01";
    if (shortRun)
        args.push_back(minTime);
    // The update goes to a file of its own unless the caller names one.
    std::string fb = "/tmp/gfx_bench_fb0." + std::to_string(::getpid());
    const bool ownFile = !std::getenv("FRAMEBUFFER") || !*std::getenv("FRAMEBUFFER");
    if (ownFile)
        ::setenv("FRAMEBUFFER", fb.c_str(), 1);
    if (!gfxInit())
        return 1;
    g_font = gdispOpenFont("robotoRegular24");
    gdispImageInit(&g_icon);
    GFILE* f = gfileOpen(icon, "rb");
    if (!f || gdispImageOpenGFile(&g_icon, f) != GDISP_IMAGE_ERR_OK) {
        std::fprintf(stderr, "gfx_bench: cannot open %s\n", icon);
        return 1;
    }
    gfileClose(f);

    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The figure of the closing note: the median of single redraws.
    const int runs = shortRun ? 20 : 500;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        redraw();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::nth_element(ms.begin(), ms.begin() + runs / 2, ms.end());
    const double median = ms[static_cast<size_t>(runs / 2)];
    std::printf("full redraw: median %.3f ms over %d runs (target %.1f ms on this machine)\n", median, runs, kTargetMs);
    std::printf("board estimate: %.1f ms at %.0fx slower (budget %.0f ms, one keypad poll)%s\n", median * kBoardFactor,
                kBoardFactor, kBoardBudgetMs, median > kTargetMs ? "  OVER TARGET" : "");
    gdispImageClose(&g_icon);
    if (ownFile)
        std::remove(fb.c_str());
    return 0;
}
