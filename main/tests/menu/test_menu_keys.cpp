// The menu's key waits with keys injected through the keyboard stand-in and
// the manual clock: which key ends each wait, that other keys are read (and
// reported as key events) but ignored, and the asynchronous key waiter's
// arming, catching and stopping.
#include "paced_clock.h"
#include "platform/ticks.h"
#include "test_menu_fixture.h"

namespace {
std::string KeyEvent(int key)
{
    return "{\n    \"data\": {\n        \"keyData\": {\n            \"keyPress\": " + std::to_string(key) +
           "\n        }\n    },\n    \"type\": \"KEY\"\n}";
}
}  // namespace

TEST_F(MenuTest, TwoKeyWaitEndsOnEitherKeyOrTheTimeOut)
{
    Menu& m = make();
    struct Case {
        KEYS first, second;
        std::vector<uint8_t> pressed;
        KEYS result;
    } cases[] = {
        {KEY_TIMEOUT, KEY_ENTER, {}, KEY_TIMEOUT},               // the time-out through the first key
        {KEY_ENTER, KEY_TIMEOUT, {}, KEY_TIMEOUT},               // and through the time-out test
        {KEY_ENTER, KEY_CANCEL, {}, KEY_TIMEOUT},
        {KEY_ENTER, KEY_CANCEL, {KEY_MENU, KEY_CANCEL}, KEY_CANCEL},
        {KEY_ENTER, KEY_CANCEL, {KEY_ARROW_UP, KEY_ENTER}, KEY_ENTER},
    };
    for (const Case& c : cases) {
        for (uint8_t k : c.pressed)
            press(k);
        EXPECT_EQ(c.result, withClock([&] { return m.wait(c.first, c.second, 50000); }))
            << c.first << "/" << c.second;
        std::vector<std::string> expected;
        for (uint8_t k : c.pressed)
            expected.push_back(KeyEvent(k));
        if (c.pressed.empty())
            expected.push_back(KeyEvent(KEY_TIMEOUT));
        EXPECT_EQ(expected, TakeEvents(*m.testApi));
    }
}

TEST_F(MenuTest, VectorAndSingleKeyWaitsIgnoreOtherKeysWhileTheKeypadStillReadsThem)
{
    Menu& m = make();
    struct Case {
        std::vector<KEYS> set;
        std::vector<uint8_t> pressed;
        KEYS result;
    } cases[] = {
        {{}, {KEY_ENTER, KEY_CANCEL, KEY_MENU}, KEY_TIMEOUT},  // an empty set ends only on the time-out
        {{KEY_ARROW_UP, KEY_ARROW_DOWN}, {KEY_MENU, KEY_ENTER, KEY_ARROW_DOWN}, KEY_ARROW_DOWN},
        {{KEY_ARROW_UP, KEY_ARROW_DOWN}, {KEY_CANCEL}, KEY_TIMEOUT},
    };
    for (const Case& c : cases) {
        for (uint8_t k : c.pressed)
            press(k);
        EXPECT_EQ(c.result, withClock([&] { return m.wait(c.set, 50000); }));
        std::vector<std::string> expected;
        for (uint8_t k : c.pressed)
            expected.push_back(KeyEvent(k));
        if (c.result == KEY_TIMEOUT)
            expected.push_back(KeyEvent(KEY_TIMEOUT));
        EXPECT_EQ(expected, TakeEvents(*m.testApi));
    }

    // The single-key wait without a time-out reads past other keys.
    press(KEY_CANCEL);
    press(KEY_MENU);
    press(KEY_ENTER);
    withClock([&] { m.wait(KEY_ENTER, 0); });
    EXPECT_EQ((std::vector<std::string>{KeyEvent(KEY_CANCEL), KeyEvent(KEY_MENU), KeyEvent(KEY_ENTER)}),
              TakeEvents(*m.testApi));
    withClock([&] { m.wait(KEY_ENTER, 50000); });  // and ends on the time-out
    EXPECT_EQ(std::vector<std::string>{KeyEvent(KEY_TIMEOUT)}, TakeEvents(*m.testApi));
}

TEST_F(MenuTest, WaitsWithoutAKeypadLogAndReturnAtOnce)
{
    Menu& m = make();
    m.keypad.reset();
    m.wait(KEY_ENTER, 0);
    EXPECT_EQ(KEY_CANCEL, m.wait(KEY_ENTER, KEY_MENU, 0));
    EXPECT_EQ(KEY_CANCEL, m.wait(std::vector<KEYS>{KEY_ENTER}, 0));
    for (const char* who : {"void Menu::wait(KEYS, int64_t), keypad is null!",
                            "virtual KEYS Menu::wait(KEYS, KEYS, int64_t), keypad is null!", "wait, keypad is null!"})
        EXPECT_TRUE(logged(who)) << who;
}

TEST_F(MenuTest, AsyncKeyWaiterStopsAtOnceWhenIdle)
{
    Menu& m = make();
    m.asyncKeyRun = true;
    std::atomic<int> tid{0};
    auto waiter = AsyncTracked(tid, [&] { m.asyncKeyWait({KEY_ENTER}); });
    // Stops it once it sleeps in its idle wait (a thread that starts after
    // the stop ends without a pass, and without the log).
    EXPECT_TRUE(AsleepOrDone(tid, [] { return false; }));
    m.asyncKeyThrStop();
    waiter.get();  // no tick moved: it never waited for a key
    EXPECT_FALSE(m.asyncKeyRun.load());
    EXPECT_EQ(31, m.asyncKey.load());
    EXPECT_TRUE(logged("asyncKeyWait Exit"));
}

TEST_F(MenuTest, AsyncKeyWaiterCatchesKeysOfItsSetOnlyAndNeverATimeOut)
{
    Menu& m = make();
    m.asyncKeyRun = true;
    std::atomic<int> tid{0};
    auto waiter = AsyncTracked(tid, [&] { m.asyncKeyWait({KEY_ENTER, KEY_CANCEL}); });
    // Moves the clock a tick at a time, each once the waiter sleeps again,
    // until `done` holds; false after `maxTicks`.
    auto advanceUntil = [&](const std::function<bool()>& done, uint32_t maxTicks) {
        for (uint32_t t = 0; t < maxTicks; ++t) {
            AsleepOrDone(tid, done);
            if (done())
                return true;
            Platform_TicksAdvance(1);
        }
        AsleepOrDone(tid, done);
        return done();
    };
    const uint32_t slice = Platform_UsToTicks(Menu::kAsyncKeySliceUs);

    for (uint8_t key : {KEY_ENTER, KEY_CANCEL}) {
        m.asyncKey = 77;  // what the last catch left
        m.asyncKeyNotify();
        // Freshly armed, it reads 31; slices run out with no key and are not taken as one.
        ASSERT_TRUE(advanceUntil([&] { return m.asyncKey == 31; }, 10));
        EXPECT_FALSE(advanceUntil([&] { return !m.asyncKeyReady; }, 4 * slice));
        EXPECT_EQ(31, m.asyncKey.load());
        press(KEY_MENU);  // outside the set
        press(key);
        ASSERT_TRUE(advanceUntil([&] { return !m.asyncKeyReady; }, 4 * slice));
        EXPECT_EQ(key, m.asyncKey.load());
    }

    // A stop while armed ends the thread within one slice, no key delivered.
    m.asyncKeyNotify();
    ASSERT_TRUE(advanceUntil([&] { return m.asyncKey == 31; }, 10));
    Platform_TicksAdvance(2);
    m.asyncKeyThrStop();
    EXPECT_TRUE(advanceUntil(
        [&] { return waiter.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, slice + 2));
    if (waiter.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        press(KEY_ENTER);  // frees a hung waiter so the test ends
    waiter.get();
    EXPECT_EQ(31, m.asyncKey.load());
    EXPECT_TRUE(logged("asyncKeyWait Async key : 28"));
    EXPECT_TRUE(logged("asyncKeyWait Exit"));
}
