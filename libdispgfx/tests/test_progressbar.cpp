// The progress bar on the platform clock: the ticks are moved by hand, and
// the test reads the band from the framebuffer file, which only the bar's
// own updates write.
#include "dispgfx_fixture.h"
#include "platform/ticks.h"
#include "testsupport/testroot.h"
#include "ugfx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
constexpr int kBandY = kH - 16;
constexpr uint16_t kBar = 0x24BE, kRest = 0xAE9F;
constexpr uint32_t kStep = 5;  // 50 ms in ticks

// The bar's pixel length shown in the framebuffer file: the run of bar
// colour from the left edge.
int shownLength()
{
    std::vector<uint8_t> fb = ReadFramebuffer();
    int n = 0;
    while (n < kW && PixelAt(fb, n, kBandY) == kBar && PixelAt(fb, n, kH - 1) == kBar)
        ++n;
    return n;
}

int lengthOf(int percent) { return percent * (kW - 1) / 100; }

// Waits (a real wait, bounded) until the file shows `want`.
bool showsWithin(int want, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (shownLength() == want)
            return true;
        std::this_thread::yield();
    }
    return shownLength() == want;
}

struct ManualTicks {
    ManualTicks()
    {
        StartRenderer();
        Platform_TicksSetManual(true);
    }
    ~ManualTicks()
    {
        Ugfx::stopProgressBar();
        Platform_TicksSetManual(false);
    }
};
} // namespace

TEST(ProgressBar, ADefinedBarShowsTheNewPositionWithinOneStepAndAFullBarAfterStop)
{
    ManualTicks ticks;
    Ugfx::setProgressBarPosition(90);  // no bar runs: ignored
    Ugfx::startProgressBar(true, 30);
    EXPECT_TRUE(Ugfx::progressBarRunning());
    Platform_TicksAdvance(kStep);
    EXPECT_TRUE(showsWithin(lengthOf(30)));
    EXPECT_EQ(PixelAt(ReadFramebuffer(), lengthOf(30), kBandY), kRest);

    Ugfx::setProgressBarPosition(70);
    Platform_TicksAdvance(kStep);
    EXPECT_TRUE(showsWithin(lengthOf(70)));
    EXPECT_EQ(PixelAt(ReadFramebuffer(), lengthOf(70), kBandY), kRest);

    Ugfx::stopProgressBar();
    EXPECT_FALSE(Ugfx::progressBarRunning());
    // The thread has ended and drew its full bar before stop returned.
    EXPECT_EQ(shownLength(), kW - 1);
    Ugfx::stopProgressBar();  // a second stop does nothing
    Ugfx::setProgressBarPosition(10);
    EXPECT_EQ(shownLength(), kW - 1);
}

TEST(ProgressBar, AnUndefinedBarSweepsUntilStoppedAndEndsFull)
{
    ManualTicks ticks;
    Ugfx::stopProgressBar();  // stop without a start does nothing
    Ugfx::startProgressBar(false, 0);
    int previous = -1, highest = 0;
    bool wrapped = false;
    for (int step = 0; step < 150; ++step) {  // a sweep and a half: 7.5 s
        Platform_TicksAdvance(kStep);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        int now = shownLength();
        while (now == previous && std::chrono::steady_clock::now() < end) {
            std::this_thread::yield();
            now = shownLength();
        }
        if (previous > kW / 2 && now < kW / 4)
            wrapped = true;
        highest = std::max(highest, now);
        previous = now;
    }
    EXPECT_TRUE(wrapped) << "the sweep did not start again";
    EXPECT_GT(highest, lengthOf(90));
    EXPECT_TRUE(Ugfx::progressBarRunning());
    Ugfx::stopProgressBar();
    EXPECT_EQ(shownLength(), kW - 1);
}

TEST(ProgressBar, FullScreensOfOtherThreadsWaitForTheStop)
{
    ManualTicks ticks;
    Ugfx::bg_color = 0xF79E;
    Ugfx::startProgressBar(true, 50);
    // The thread that started the bar may still draw.
    Ugfx::drawBasicScreen();

    std::atomic<bool> drawn{false};
    std::atomic<int> otherId{0};
    std::thread other([&] {
        otherId = CurrentThreadId();
        Ugfx::drawBasicScreen();
        drawn = true;
    });
    // The other thread asleep in its drawing: it waits for the bar's stop.
    while (otherId == 0)
        std::this_thread::yield();
    EXPECT_TRUE(ThreadBlocked(otherId));
    EXPECT_FALSE(drawn.load()) << "a full screen was drawn over a running bar";
    // Stop from a third thread: allowed, and it lets the screen through.
    std::thread stopper([] { Ugfx::stopProgressBar(); });
    stopper.join();
    other.join();
    EXPECT_TRUE(drawn.load());
    EXPECT_EQ(BackPixel(10, kBandY), 0xF79E);  // the screen came after the bar's last picture
    // A new bar can start once the old one stopped.
    Ugfx::startProgressBar(true, 10);
    EXPECT_TRUE(Ugfx::progressBarRunning());
    Ugfx::startProgressBar(false, 0);  // a second start while running is ignored
    Platform_TicksAdvance(kStep);
    EXPECT_TRUE(showsWithin(lengthOf(10)));
}

TEST(ProgressBarDeathTest, AProgramThatEndsWithItsBarRunningExitsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartRenderer();
    EXPECT_EXIT(
        {
            Ugfx::startProgressBar(false, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
