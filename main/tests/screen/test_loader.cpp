// Loader on the platform clock (manual ticks): the indicator's modes, the
// progress position, the time-out window, the run operations and finish,
// and the Lcd's loader strings.
#include "EncodeConvertor.h"
#include "loader.h"
#include "null_display.h"
#include "paced_clock.h"
#include "test_lcd_fixture.h"
#include "ugfx.h"

#include <atomic>
#include <future>

using namespace std::chrono_literals;

namespace {

// Stands in for the colour display: records the loader calls.
class LoaderRecorder : public NullDisplay {
public:
    struct Call {
        LOADER_MODE mode;
        unsigned pos;
    };
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(m);
        return calls_;
    }
    LCD_ERRORS_T loader(LOADER_MODE mode, const LoaderParam& param) override
    {
        std::lock_guard<std::mutex> lock(m);
        calls_.push_back({mode, param.pos});
        return LCD_OK;
    }

private:
    std::mutex m;
    std::vector<Call> calls_;
};

class LoaderTest : public LcdTest {
protected:
    void SetUp() override
    {
        LcdTest::SetUp();
        make();
        real = lcd->display;
        lcd->display = &recorder;
        Platform_TicksSetManual(true);
    }
    void TearDown() override
    {
        lcd->display = real;
        LcdTest::TearDown();
    }
    // Waits (real time, a few seconds at most) until the loader shows.
    // Polls: the loader's thread draws without a notice to the test.
    bool waitShown(size_t calls = 1)
    {
        for (int i = 0; i < 5000 && recorder.calls().size() < calls; ++i)
            std::this_thread::sleep_for(1ms);
        return recorder.calls().size() >= calls;
    }
    // Moves the ticks on until `done` holds; the ticks it took. With `tid`,
    // the loader's thread, each step waits until it sleeps again.
    uint32_t advanceUntil(const std::function<bool()>& done, uint32_t limit = 10000,
                          const std::atomic<int>* tid = nullptr)
    {
        uint32_t moved = 0;
        while (!done() && moved < limit) {
            if (tid && (!AsleepOrDone(*tid, done) || done()))
                break;
            Platform_TicksAdvance(5);
            moved += 5;
            // Without `tid`, the pace of a poll: the loader's thread tells
            // of its end only through `done`.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return moved;
    }
    LoaderRecorder recorder;
    Display* real = nullptr;
};

} // namespace

TEST_F(LoaderTest, IndeterminateLoaderIgnoresProgress)
{
    Loader loader(*lcd, 0, 0);
    loader.runAsync();
    ASSERT_TRUE(waitShown());
    EXPECT_EQ(loader.getState(), Loader::RUNNING);
    loader.setProgress(50);
    loader.finish();
    EXPECT_EQ(loader.getState(), Loader::FINISHED);
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].mode, Display::ON_UNDEFINED);
    EXPECT_EQ(calls[1].mode, Display::OFF);
    EXPECT_FALSE(lcd->loaderActive);
}

TEST_F(LoaderTest, ProgressIsAPercentageOfTheTotal)
{
    Loader loader(*lcd, 0, 200);
    loader.setProgress(50);  // not running yet: nothing
    loader.runAsync();
    ASSERT_TRUE(waitShown());
    EXPECT_TRUE(lcd->loaderActive);
    loader.setProgress(50);
    loader.setProgress(200);
    loader.finish();
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].mode, Display::ON_DEFINED);
    EXPECT_EQ(calls[1].mode, Display::UPDATE_PARAM);
    EXPECT_EQ(calls[1].pos, 25u);
    EXPECT_EQ(calls[2].pos, 100u);
    EXPECT_EQ(calls[3].mode, Display::OFF);
}

TEST_F(LoaderTest, WithoutATimeOutTheLoaderRunsUntilFinish)
{
    Loader loader(*lcd, 0, 0);
    const std::vector<int> threads = ThreadIds();
    loader.runAsync();
    ASSERT_TRUE(waitShown());
    const std::atomic<int> thread{NewThreadId(threads)};
    Platform_TicksAdvance(100000);  // a quarter of an hour
    // Its thread still sleeps (or sleeps again) in its wait.
    EXPECT_TRUE(AsleepOrDone(thread, [] { return false; }));
    EXPECT_EQ(loader.getState(), Loader::RUNNING);
    EXPECT_EQ(recorder.calls().size(), 1u);
    loader.finish();
    EXPECT_EQ(recorder.calls().back().mode, Display::OFF);
}

TEST_F(LoaderTest, AStalledLoaderEndsAfterItsTimeOutAndReportsRestartTheWindow)
{
    Loader loader(*lcd, 2, 10);
    std::atomic<int> tid{0};
    std::future<int> result = AsyncTracked(tid, [&] { return loader.runBlocking(); });
    ASSERT_TRUE(waitShown());
    const auto stopped = [&] { return loader.getState() != Loader::RUNNING; };
    // A report every 1.5 s keeps it for 7.5 s; each step once it waits again.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(AsleepOrDone(tid, stopped)) << i;
        Platform_TicksAdvance(150);
        EXPECT_TRUE(AsleepOrDone(tid, stopped)) << i;
        ASSERT_EQ(loader.getState(), Loader::RUNNING) << i;
        loader.setProgress(static_cast<unsigned>(i));
    }
    // Then nothing: it gives up 2 s after the last report.
    const uint32_t moved =
        advanceUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 10000, &tid);
    ASSERT_EQ(result.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(result.get(), Loader::TIMED_OUT);
    EXPECT_GE(moved, 200u);
    EXPECT_LT(moved, 1000u);  // loose: the loop wakes in real time
    EXPECT_EQ(recorder.calls().back().mode, Display::OFF);
    EXPECT_FALSE(lcd->loaderActive);
    // It may run again.
    const size_t shown = recorder.calls().size();
    loader.runAsync();
    ASSERT_TRUE(waitShown(shown + 1));
    loader.finish();
    EXPECT_EQ(loader.getState(), Loader::FINISHED);
}

TEST_F(LoaderTest, RunAsyncTwiceStartsOneLoader)
{
    Loader loader(*lcd, 0, 0);
    loader.runAsync();
    loader.runAsync();
    ASSERT_TRUE(waitShown());
    EXPECT_EQ(loader.runBlocking(), Loader::RUNNING);
    loader.finish();
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].mode, Display::OFF);
    const std::string log = logText();
    EXPECT_EQ(log.find("loader ON"), log.rfind("loader ON"));
}

TEST_F(LoaderTest, FinishRightAfterRunAsyncReturnsAtOnceAndLeavesTheLoaderOff)
{
    for (int i = 0; i < 20; ++i) {
        auto loader = std::make_unique<Loader>(*lcd, 0, 0);
        auto done = std::async(std::launch::async, [&] {
            loader->runAsync();
            loader->finish();
        });
        ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << i;
        EXPECT_EQ(loader->getState(), Loader::FINISHED);
        EXPECT_FALSE(lcd->loaderActive);
        const auto calls = recorder.calls();
        if (!calls.empty()) {
            EXPECT_EQ(calls.back().mode, Display::OFF);
        }
    }
}

TEST_F(LoaderTest, FinishOnALoaderThatNeverRanSendsNothing)
{
    {
        Loader loader(*lcd, 5, 10);
        loader.finish();
        EXPECT_EQ(loader.getState(), Loader::CREATED);
    }
    EXPECT_TRUE(recorder.calls().empty());
    // The destructor finishes a running loader.
    {
        Loader loader(*lcd, 0, 0);
        loader.runAsync();
        ASSERT_TRUE(waitShown());
    }
    EXPECT_EQ(recorder.calls().back().mode, Display::OFF);
}

TEST_F(LoaderTest, StringsAreShownInCreatedAndRunningStatesOnly)
{
    lcd->display = real;  // the strings are a notification screen
    Loader loader(*lcd, 0, 0);
    loader.setStrings("a", "b", "c", NOTIFICATION_LOADING_DEFINED);
    EXPECT_EQ(events().size(), 1u);
    loader.finish();
    loader.runAsync();
    loader.finish();
    loader.setStrings("d", "e", "f", NOTIFICATION_LOADING);
    EXPECT_TRUE(events().empty());
    std::string l1, l2, l3;
    lcd->lcd_get_custom_loader_strings(l1, l2, l3);
    EXPECT_EQ(l1 + l2 + l3, "abc");
}

TEST_F(LcdTest, LoaderStringsOfTheStartScreenJoinTwoLinesAndShowTheVersion)
{
    make();
    lcd->lcdSetLoaderStrings("a", "b", "c", NOTIFICATION_LOAD_SCREEN);
    std::vector<std::string> got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], NotificationEvent("NOTIFICATION_LOAD_SCREEN", {"a b", "Версия 2.30.0"}));
    std::string l1, l2, l3;
    lcd->lcd_get_custom_loader_strings(l1, l2, l3);
    EXPECT_EQ(l1, "a");
    EXPECT_EQ(l2, "b");
    EXPECT_EQ(l3, "c");

    lcd->lcdSetLoaderStrings(std::vector<std::string>{"x"}, NOTIFICATION_LOADING);
    got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], NotificationEvent("NOTIFICATION_LOADING", {"x", "", ""}));
    lcd->lcd_get_custom_loader_strings(l1, l2, l3);
    EXPECT_EQ(l2 + l3, "");

    lcd->lcd_set_loader_strings_default();
    lcd->lcd_get_custom_loader_strings(l1, l2, l3);
    EXPECT_EQ(l1, "");
    EXPECT_EQ(l2, toCp866("Выполнение"));
    EXPECT_EQ(l3, toCp866("запроса"));
}

TEST_F(LcdTest, TheLoaderIndicatorRunsOnTheColourScreen)
{
    make();
    Platform_TicksSetManual(true);
    Loader loader(*lcd, 0, 100);
    loader.runAsync();
    // The loader's thread marks itself active before its bar starts. Polls:
    // it tells of neither.
    for (int i = 0; i < 5000 && !(lcd->loaderActive && Ugfx::progressBarRunning()); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(Ugfx::progressBarRunning());
    loader.setProgress(40);
    loader.finish();
    EXPECT_FALSE(Ugfx::progressBarRunning());
}
