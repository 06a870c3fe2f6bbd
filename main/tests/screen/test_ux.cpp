// The process-wide dialogs, driven by keys injected through the keyboard
// stand-in on manual ticks, with a real screen adapter, a converter whose
// clock stands still and a time daemon stand-in with three zones.
#include "bsp.h"
#include "paced_clock.h"
#include "test_lcd_fixture.h"
#include "timeSync.h"
#include "ux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A clock standing still at a chosen local time.
class StillClock : public Convert {
public:
    explicit StillClock(tm at) : at_(at) {}
    void getDateTime(tm& out) override { out = at_; }
    // Converts a copy, because mktime rewrites its argument into normal form and the clock must
    // give back the same fields on each call. The -1 leaves it to the C library to decide whether
    // summer time applies.
    time_t cur_unixtime_get() override
    {
        tm copy = at_;
        copy.tm_isdst = -1;
        return mktime(&copy);
    }

private:
    tm at_;
};

// Takes the month from 1 and the full year, and turns them into the offsets tm holds: March 2026
// becomes tm_mon 2 and tm_year 126. Nothing is normalised here, and tm_wday and tm_yday stay 0.
tm localAt(int day, int month, int year, int hour, int minute)
{
    tm t{};
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return t;
}

// Does the same conversion as StillClock::cur_unixtime_get, so expected and returned times can be
// compared in whatever zone the test runs. The parameter is a copy, so the caller's tm is
// untouched.
time_t unixOf(tm t)
{
    t.tm_isdst = -1;
    return mktime(&t);
}

// Three zones with offsets 2, 3 and 4 hours, indexed from 0, so the starting index 1 is Minsk. An
// index asked for is recorded even when the answer is set to false, and a change does not move the
// current index.
class ZonesNtpd : public Ntpd {
public:
    std::vector<Zone> getZoneinfo() const override
    {
        return {{"GMT+2", "Kaliningrad", "/usr/share/zoneinfo/Europe/Kaliningrad", 2},
                {"GMT+3", "Minsk", "/usr/share/zoneinfo/Europe/Minsk", 3},
                {"GMT+4", "Samara", "/usr/share/zoneinfo/Europe/Samara", 4}};
    }
    uint32_t getCurrentZoneIndex() override { return current; }
    bool changeTimeZone(uint32_t index) override
    {
        applied.push_back(index);
        return answer;
    }
    uint32_t current = 1;
    bool answer = true;
    std::vector<uint32_t> applied;
};

class UXTest : public LcdTest {
protected:
    void SetUp() override
    {
        LcdTest::SetUp();
        LcdRoot().mkdirs("/run");
        // From here time moves only through Platform_TicksAdvance. A dialog that waits must
        // therefore run on another thread while the test moves the clock, as withClock does.
        Platform_TicksSetManual(true);
        timer = 0;
        set_keypad_mode(KEYPAD_MODE_FREE);
        screen = std::make_shared<Lcd>(api);
        // Takes and drops what has been drawn so far, so that a test's first events() call returns
        // only its own screens.
        events();
        keypad = std::make_shared<Keypad>(cv1, cv2, api);
        keypad->keyClick = false;
        clock = std::make_shared<StillClock>(localAt(5, 3, 2026, 10, 20));
        bindAll();
    }
    void TearDown() override
    {
        // The instance outlives a single test and was given the address of the fixture's zones, so
        // it has to go before the fixture does. Releasing is harmless if the test has already done
        // it.
        UX::releaseInstance();
        keypad.reset();
        screen.reset();
        LcdTest::TearDown();
    }
    void bindAll()
    {
        // A plain pointer to the shared instance: after UX::releaseInstance() it is stale until
        // bindAll() runs again. Tests that release the instance go on with the pointer from a new
        // UX::instance() call.
        ux = UX::instance();
        ux->setLcd(screen);
        ux->setKeypad(keypad);
        ux->setConvert(clock);
        ux->setNtpd(&zones);
    }

    // No tick passes between down and up. Keys pressed before a dialog starts are kept for it,
    // which is why most tests press the whole sequence first and then run the call.
    static void press(int code)
    {
        KeyDown(static_cast<uint8_t>(code));
        KeyUp(static_cast<uint8_t>(code));
    }
    static void pressAll(const std::vector<int>& codes)
    {
        for (int c : codes)
            press(c);
    }

    // Runs `call` on a thread and moves the clock `step` ticks at a time
    // until it returns, each step once its thread sleeps again; still
    // running after `maxTicks` fails the test.
    template <class F>
    auto withClock(F call, uint32_t maxTicks = 400, uint32_t step = 1) -> decltype(call())
    {
        std::atomic<int> tid{0};
        auto f = AsyncTracked(tid, call);
        // t counts the ticks moved so far. The first round gives the new thread up to 20 ms of
        // real time to get going, later ones 2 ms. With step 10 and maxTicks 400 the clock moves
        // 40 times before the failure is reported.
        for (uint32_t t = 0;; t += step) {
            AsleepOrDone(tid, [&] { return FutureReady(f); });
            if (f.wait_for(std::chrono::milliseconds(t == 0 ? 20 : 2)) == std::future_status::ready)
                break;
            // The loop leaves only when the call returns, so after reporting the failure it
            // presses Cancel and Enter to get a waiting dialog to end. The raised limit gives that
            // 1000 more ticks before the failure is added and the keys are pressed again.
            if (t >= maxTicks) {
                ADD_FAILURE() << "still waiting after " << maxTicks << " ticks";
                press(KEY_CANCEL);
                press(KEY_ENTER);
                maxTicks += 1000;
            }
            Platform_TicksAdvance(step);
        }
        return f.get();
    }

    bool eventHas(const std::vector<std::string>& evs, const std::string& text)
    {
        // Looks for the text anywhere inside an event's serialised form, so tests can match a
        // fragment such as a single field with its value.
        return std::any_of(evs.begin(), evs.end(), [&](const std::string& e) { return e.find(text) != e.npos; });
    }

    std::shared_ptr<std::condition_variable> cv1 = std::make_shared<std::condition_variable>();
    std::shared_ptr<std::condition_variable> cv2 = std::make_shared<std::condition_variable>();
    std::shared_ptr<Lcd> screen;
    std::shared_ptr<Keypad> keypad;
    std::shared_ptr<StillClock> clock;
    ZonesNtpd zones;
    UX* ux = nullptr;
};

TEST_F(UXTest, InstanceIsOneUntilReleased)
{
    // The same pointer comes back as long as nobody releases the instance.
    EXPECT_EQ(ux, UX::instance());
    UX::releaseInstance();
    UX::releaseInstance();  // nothing left: no effect
    UX* fresh = UX::instance();
    // A new instance has nothing bound.
    EXPECT_EQ(0, fresh->wait(KEY_ENTER, KEY_CANCEL, 0));
    EXPECT_EQ("", fresh->enterPassword());
    EXPECT_FALSE(fresh->getLoaderStatus());
}

TEST_F(UXTest, WaitWithoutKeypadAnswersZeroAtOnce)
{
    // Called directly, not through withClock: nobody moves the clock here, so a call that waited
    // for its time-out would hang the test.
    ux->setKeypad(nullptr);
    EXPECT_EQ(0, ux->wait(KEY_ENTER, KEY_CANCEL, 0));
    EXPECT_EQ(0, ux->wait(KEY_CANCEL, KEY_ENTER, 30000000));
}

TEST_F(UXTest, WaitAnswersTheKeyOrTheFirstOnTimeOut)
{
    // Menu is neither of the two keys asked for, so the wait reads past it and answers Cancel.
    pressAll({KEY_MENU, KEY_CANCEL});
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return ux->wait(KEY_ENTER, KEY_CANCEL, 0); }));
    // The earlier keys are used up, so only the time-out can end this wait, and it answers the
    // first key of the pair. Steps of 10 ticks get there in fewer rounds.
    EXPECT_EQ(KEY_ENTER, withClock([&] { return ux->wait(KEY_ENTER, KEY_CANCEL, 1000000); }, 400, 10));
}

TEST_F(UXTest, LoaderFollowsTheScreenFlag)
{
    EXPECT_FALSE(ux->getLoaderStatus());
    // Switching on twice must leave it on, and a single switch-off must be enough: the status is a
    // flag and not a count.
    ux->loader(true);
    EXPECT_TRUE(ux->getLoaderStatus());
    ux->loader(true);
    EXPECT_TRUE(ux->getLoaderStatus());
    ux->loader(false);
    EXPECT_FALSE(ux->getLoaderStatus());

    ux->setLoaderString("a", "b", "c", NOTIFICATION_INFO);
    std::string l1, l2, l3;
    ux->getLoaderString(l1, l2, l3);
    EXPECT_EQ("a", l1);
    EXPECT_EQ("b", l2);
    EXPECT_EQ("c", l3);

    // Only the dialogs lose the screen; the fixture still holds it, so the last check can see that
    // the unbound call left its flag alone.
    ux->setLcd(nullptr);
    ux->loader(true);  // nothing bound: nothing happens
    EXPECT_FALSE(ux->getLoaderStatus());
    EXPECT_FALSE(screen->loaderActive);
}

TEST_F(UXTest, RadioButtonCursor)
{
    // The choice is counted from 1 and is both input and output: `chosen` goes in, and `after` is
    // what the variable must hold on return. A Cancel answers 0 and leaves the variable as it was.
    struct Case {
        const char* name;
        unsigned chosen;
        std::vector<int> keys;
        int result;
        unsigned after;
    };
    const Case cases[] = {
        {"chosen 7 starts at 1, Up wraps to 3", 7, {KEY_ARROW_UP, KEY_ENTER}, KEY_ENTER, 3},
        {"chosen 7 starts at 1", 7, {KEY_ENTER}, KEY_ENTER, 1},
        {"chosen 2 starts there", 2, {KEY_MENU, KEY_5, KEY_ENTER}, KEY_ENTER, 2},
        {"Down wraps from last to first", 2, {KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_ENTER}, KEY_ENTER, 1},
        {"Cancel keeps the choice", 2, {KEY_ARROW_DOWN, KEY_CANCEL}, 0, 2},
    };
    // With three items, 7 is out of range and the cursor starts at 1, from where Up wraps to 3.
    // From 2, Down goes to 3 and a second Down to 1. Menu and the digit 5 do not move it.
    for (const Case& c : cases) {
        std::vector<Lcd::item_selection> items{{"one", 0}, {"two", 0}, {"three", 0}};
        unsigned chosen = c.chosen;
        pressAll(c.keys);
        const int got = withClock([&] { return ux->radioButtonCursor("Caption", items, chosen); });
        EXPECT_EQ(c.result, got) << c.name;
        EXPECT_EQ(c.after, chosen) << c.name;
    }
    std::vector<Lcd::item_selection> none;
    unsigned chosen = 1;
    // An empty list must answer without waiting for a key, as the clock stands still during this
    // direct call.
    EXPECT_EQ(0, ux->radioButtonCursor("Caption", none, chosen));  // nothing to draw
    std::vector<Lcd::item_selection> items{{"one", 0}};
    ux->setKeypad(nullptr);
    EXPECT_EQ(0, ux->radioButtonCursor("Caption", items, chosen));
}

TEST_F(UXTest, EnterPasswordTakesFourToSevenDigits)
{
    struct Case {
        const char* name;
        std::vector<int> keys;
        std::string pin;
    };
    // Cancel clears the digits but stays in the dialog: 1 2 Cancel 3 4 5 6 gives 3456. Delete on
    // an empty entry does nothing, and later takes one digit: 1 2 3 Delete 8 9 gives 1289. Enter
    // counts only from four digits on, so the first one after 1 2 3 is passed over and the 4 still
    // joins the entry.
    const Case cases[] = {
        {"Enter after 3 digits is ignored", {KEY_1, KEY_2, KEY_3, KEY_ENTER, KEY_4, KEY_ENTER}, "1234"},
        {"the 7th digit ends without Enter", {KEY_7, KEY_6, KEY_5, KEY_4, KEY_3, KEY_2, KEY_0}, "7654320"},
        {"Cancel empties", {KEY_1, KEY_2, KEY_CANCEL, KEY_3, KEY_4, KEY_5, KEY_6, KEY_ENTER}, "3456"},
        {"Delete removes the last", {KEY_DELETE, KEY_1, KEY_2, KEY_3, KEY_DELETE, KEY_8, KEY_9, KEY_ENTER}, "1289"},
        {"other keys change nothing",
         {KEY_1, KEY_COMMA, KEY_MENU, KEY_GOODS, KEY_PLUS, KEY_MINUS, KEY_CASH, KEY_CARD, KEY_MULTIPLY,
          KEY_DOUBLE_ZERO, KEY_ARROW_UP, KEY_ARROW_DOWN, KEY_2, KEY_3, KEY_4, KEY_ENTER},
         "1234"},
        // Codes of no key: letters and the digit characters themselves.
        {"letters change nothing", {KEY_1, 'a', 'Z', '5', 0xE0, KEY_2, KEY_3, KEY_4, KEY_ENTER}, "1234"},
    };
    for (const Case& c : cases) {
        pressAll(c.keys);
        EXPECT_EQ(c.pin, withClock([&] { return ux->enterPassword(); })) << c.name;
        // Secret entry must be off again whichever way the dialog ended, by Enter or by the
        // seventh digit.
        EXPECT_FALSE(keypad->secretEntry()) << c.name;
    }
    // Never more than 7: the eighth digit is left for the next reader.
    pressAll({KEY_1, KEY_1, KEY_1, KEY_1, KEY_1, KEY_1, KEY_1, KEY_9});
    EXPECT_EQ("1111111", withClock([&] { return ux->enterPassword(); }));
    EXPECT_EQ(KEY_9, withClock([&] { return keypad->key1_get(0); }));
}

TEST_F(UXTest, EnterPasswordReadsInSecretAndShowsOnlyTheCount)
{
    std::atomic<bool> secretSeen{false};
    // Not withClock, since the test has to act in the middle of the entry: the digits are pressed
    // only once the keypad reports secret entry.
    auto f = std::async(std::launch::async, [&] { return ux->enterPassword(); });
    // Polls the keypad's flag while moving the clock: the entry runs on its
    // own thread and tells of its start only through the flag.
    for (int i = 0; i < 2000 && !keypad->secretEntry(); ++i) {
        Platform_TicksAdvance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The flag is kept and checked only after the entry has ended, when the keypad's own flag must
    // be off again.
    secretSeen = keypad->secretEntry();
    pressAll({KEY_5, KEY_9, KEY_1, KEY_7, KEY_ENTER});
    while (f.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        Platform_TicksAdvance(1);
    EXPECT_EQ("5917", f.get());
    EXPECT_TRUE(secretSeen.load());
    EXPECT_FALSE(keypad->secretEntry());
    // Reading the events also empties them, so both checks below share one copy. The password
    // screen must have been shown, and the digits must appear neither in an event nor in the log.
    const std::vector<std::string> evs = events();
    EXPECT_TRUE(eventHas(evs, "INPUT_PASSWORD"));
    EXPECT_FALSE(eventHas(evs, "5917"));
    EXPECT_EQ(std::string::npos, logText().find("5917"));
}

TEST_F(UXTest, EnterPasswordWithoutScreenOrKeypadLogsAndAnswersEmpty)
{
    ux->setLcd(nullptr);
    EXPECT_EQ("", ux->enterPassword());
    EXPECT_NE(std::string::npos, logText().find("enterPassword Нулевой указатель на объект lcd!"));
    // The screen is put back before the keypad is taken away, so that the second log text can only
    // come from the missing keypad.
    ux->setLcd(screen);
    ux->setKeypad(nullptr);
    EXPECT_EQ("", ux->enterPassword());
    EXPECT_NE(std::string::npos, logText().find("enterPassword Нулевой указатель на объект keypad!"));
}

TEST_F(UXTest, TimeUpdateChecksEachDigit)
{
    struct Case {
        const char* name;
        tm start;
        std::vector<int> keys;
        tm expected;
    };
    // The cursor runs over ten digits: day, month, two-digit year, hour and minute, tens before
    // units. It starts on the tens of the day. Up moves it forward, so two reach the tens of the
    // month; Down moves it back and wraps, so two reach the tens of the minute and four the tens
    // of the hour.
    const std::vector<int> toMonth{KEY_ARROW_UP, KEY_ARROW_UP};
    const std::vector<int> toMinute{KEY_ARROW_DOWN, KEY_ARROW_DOWN};
    // Both lists come by value, so the shared prefixes stay as they are for the next case.
    auto with = [](std::vector<int> a, std::vector<int> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // An accepted digit moves the cursor on and a refused one does not. From March, 1 in the tens
    // would make month 13 and is refused; the 0 that follows lands on the same place and leaves
    // 03. In April, 3 turns day 10 into 30, and then 1 would make 31 and is refused. In the
    // wrapping case the tenth digit completes 28.02.2027 23:59, and the eleventh, 1, is back on
    // the tens of the day and gives 18.
    const Case cases[] = {
        {"month 2X is refused", localAt(5, 3, 2026, 10, 20), with(toMonth, {KEY_2, KEY_ENTER}),
         localAt(5, 3, 2026, 10, 20)},
        {"month 13 is refused", localAt(5, 3, 2026, 10, 20), with(toMonth, {KEY_1, KEY_ENTER}),
         localAt(5, 3, 2026, 10, 20)},
        {"a refused digit leaves the cursor", localAt(5, 3, 2026, 10, 20), with(toMonth, {KEY_1, KEY_0, KEY_ENTER}),
         localAt(5, 3, 2026, 10, 20)},
        {"day 31 in April is refused", localAt(10, 4, 2026, 8, 0), {KEY_3, KEY_1, KEY_ENTER},
         localAt(30, 4, 2026, 8, 0)},
        {"minute 6X is refused", localAt(5, 3, 2026, 10, 20), with(toMinute, {KEY_6, KEY_ENTER}),
         localAt(5, 3, 2026, 10, 20)},
        {"hour 3X is refused", localAt(5, 3, 2026, 10, 20), with(toMinute, {KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_3,
                                                                             KEY_ENTER}),
         localAt(5, 3, 2026, 10, 20)},
        {"day 00 becomes 01", localAt(5, 3, 2026, 10, 20), {KEY_0, KEY_0, KEY_ENTER}, localAt(1, 3, 2026, 10, 20)},
        {"every digit, the cursor wrapping", localAt(5, 3, 2026, 10, 20),
         {KEY_2, KEY_8, KEY_0, KEY_2, KEY_2, KEY_7, KEY_2, KEY_3, KEY_5, KEY_9, KEY_1, KEY_ENTER},
         localAt(18, 2, 2027, 23, 59)},
        {"29 February only in a leap year", localAt(28, 2, 2027, 12, 0), {KEY_ARROW_UP, KEY_9, KEY_ENTER},
         localAt(28, 2, 2027, 12, 0)},
    };
    for (const Case& c : cases) {
        // Each case brings its own starting time by replacing the bound converter, as the dialog
        // starts editing from what the converter reports.
        ux->setConvert(std::make_shared<StillClock>(c.start));
        pressAll(c.keys);
        EXPECT_EQ(unixOf(c.expected), withClock([&] { return ux->timeUpdate(Lcd::TIME_EDIT); })) << c.name;
    }
    EXPECT_NE(std::string::npos, logText().find("timeUpdate Установка времени ПОЛЬЗОВАТЕЛЕМ : 18.02.2027"));
}

TEST_F(UXTest, TimeUpdateCancelSetsNothing)
{
    pressAll({KEY_7, KEY_CANCEL});
    EXPECT_EQ(0, withClock([&] { return ux->timeUpdate(Lcd::TIME_EDIT); }));
    // 0 is also the answer when the converter or the screen is missing, so the log text is what
    // shows that the user cancelled.
    EXPECT_NE(std::string::npos, logText().find("timeUpdate ПОЛЬЗОВАТЕЛЬ отменил установку времени !!!"));
}

TEST_F(UXTest, TimeUpdateShowModeShowsTheTimeAndAnswersZero)
{
    for (int key : {KEY_ENTER, KEY_CANCEL}) {
        // Drops the previous round's events, so the second key cannot pass on screens drawn for
        // the first.
        events();
        pressAll({KEY_5, KEY_ARROW_UP, key});
        EXPECT_EQ(0, withClock([&] { return ux->timeUpdate(Lcd::TIME_SHOW); }));
        const std::vector<std::string> evs = events();
        EXPECT_TRUE(eventHas(evs, "\"date\": \"05.03.26\"")) << key;
        EXPECT_TRUE(eventHas(evs, "\"time\": \"10:20\"")) << key;
    }
}

TEST_F(UXTest, TimeUpdateWithoutConverterOrScreenLogs)
{
    ux->setConvert(nullptr);
    EXPECT_EQ(0, ux->timeUpdate(Lcd::TIME_EDIT));
    EXPECT_NE(std::string::npos, logText().find("timeUpdate, null pointer _convert!"));
    // Bound again so that the missing screen is the only cause left for the second message.
    ux->setConvert(clock);
    ux->setLcd(nullptr);
    EXPECT_EQ(0, ux->timeUpdate(Lcd::TIME_EDIT));
    EXPECT_NE(std::string::npos, logText().find("timeUpdate Нулевой указатель на объект экрана!"));
}

TEST_F(UXTest, VerifyDateTimeAnswers)
{
    const time_t t = unixOf(localAt(5, 3, 2026, 10, 20));
    press(KEY_ENTER);
    EXPECT_EQ(KEY_ENTER, withClock([&] { return ux->verifyDateTime(t); }));
    EXPECT_TRUE(eventHas(events(), "Minsk"));
    pressAll({KEY_MENU, KEY_CANCEL});
    // Cancel answers 0 here and not KEY_CANCEL, the same answer as for a time-out, a bad zone
    // index or no keypad.
    EXPECT_EQ(0, withClock([&] { return ux->verifyDateTime(t); }));
    EXPECT_TRUE(screen->drawerRefresh);

    // The three zones have indexes 0 to 2. With 3 the call must answer 0 without asking, as no key
    // is pressed and the clock is not moved.
    zones.current = 3;  // outside the list
    EXPECT_EQ(0, ux->verifyDateTime(t));
    zones.current = 1;
    ux->setKeypad(nullptr);
    EXPECT_EQ(0, ux->verifyDateTime(t));
}

TEST_F(UXTest, VerifyDateTimeTimesOutWhileAnotherThreadDraws)
{
    const time_t t = unixOf(localAt(5, 3, 2026, 10, 20));
    std::atomic<bool> otherDone{false};
    std::atomic<int> verifyTid{0};
    std::atomic<int> otherTid{0};
    auto verify = AsyncTracked(verifyTid, [&] { return ux->verifyDateTime(t); });
    std::future<void> other;
    // Whatever fails below, both threads end before the test does: the clock
    // runs their waits out (the answer's time-out, the message's seconds).
    struct Drain {
        std::future<int>& verify;
        std::future<void>& other;
        ~Drain()
        {
            // A future is not valid before its thread is started or after get(), and must not be
            // asked then, so it counts as finished. The object is declared after both futures and
            // is therefore destroyed first, also when an ASSERT leaves the test early. The loop
            // gives up after 10000 rounds of 5 ticks.
            for (int i = 0; i < 10000 && !((!verify.valid() || FutureReady(verify)) && (!other.valid() || FutureReady(other))); ++i) {
                Platform_TicksAdvance(5);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    } drain{verify, other};
    // The other thread starts once the question is on the screen.
    ASSERT_TRUE(probe->waitQueued(1));
    other = AsyncTracked(otherTid, [&] {
        // Holds the keypad mode lock while its message is on the screen for 3 seconds, during the
        // open question. Both threads must still come to an end.
        keypad->keypadModeLock();
        screen->lcd_draw_mess("link", "lost", " ", " ", 3);
        keypad->keypadModeUnlock();
        otherDone = true;
    });
    // Five ticks (a keypad poll) at a time, each once both threads sleep again
    // (or have ended).
    const auto settled = [&] {
        return AsleepOrDone(verifyTid, [&] { return FutureReady(verify); }) &&
               AsleepOrDone(otherTid, [&] { return FutureReady(other); });
    };
    uint32_t ticks = 0;
    // settled() stands first so that it runs in each round, before the clock moves. At 100 ticks a
    // second the 30-s time-out is due near tick 3000, so reaching 3500 means that a thread is
    // stuck.
    while (!settled() || !FutureReady(verify) || !FutureReady(other)) {
        ASSERT_LT(ticks, 3500u) << "a thread is blocked";
        Platform_TicksAdvance(5);
        ticks += 5;
    }
    EXPECT_EQ(0, verify.get());
    EXPECT_TRUE(otherDone.load());
    // The answer came from the 30-s time-out (the unlock may cut one poll short).
    EXPECT_GE(ticks, 2900u);
    EXPECT_TRUE(screen->drawerRefresh);
}

TEST_F(UXTest, TimeZoneUpdate)
{
    press(KEY_CANCEL);
    EXPECT_FALSE(withClock([&] { return ux->timeZoneUpdate(); }));
    EXPECT_TRUE(zones.applied.empty());
    // Taken once, because a second events() call would no longer return the list screen.
    const std::vector<std::string> list = events();
    // One row per zone with its own time; the cursor on the current zone.
    const tm now = localAt(5, 3, 2026, 10, 20);
    const time_t unix = unixOf(now);
    for (int i = 0; i < 3; ++i) {
        // Adding the zone's offset and then breaking the sum down as UTC gives that zone's local
        // time. For i = 0 the offset is 2 hours, in step with the first entry of ZonesNtpd.
        const time_t zt = unix + (2 + i) * 3600;
        tm u{};
        gmtime_r(&zt, &u);
        const char* names[] = {"Kaliningrad", "Minsk", "Samara"};
        EXPECT_TRUE(eventHas(list, std::to_string(i + 1) + "." + names[i] + "  (" + Convert::getStrTime(u) + ")"))
            << i;
    }
    // The screen counts rows from 1, so the current index 1 appears as 2.
    EXPECT_TRUE(eventHas(list, "\"curPos\": 2"));

    // Down moves from Minsk to Samara, the first Enter applies it, and the second closes the
    // result screen without waiting for its time to run out.
    pressAll({KEY_ARROW_DOWN, KEY_ENTER, KEY_ENTER});
    EXPECT_TRUE(withClock([&] { return ux->timeZoneUpdate(); }));
    EXPECT_EQ(std::vector<uint32_t>{2}, zones.applied);
    EXPECT_FALSE(screen->loaderActive);
    EXPECT_NE(std::string::npos,
              logText().find("timeZoneUpdate Установка часового пояса : Samara прошла успешно! Время 05.03.2026"));

    // A failure is shown and logged; the result screen goes after 5 s.
    zones.answer = false;
    pressAll({KEY_ENTER});
    EXPECT_FALSE(withClock([&] { return ux->timeZoneUpdate(); }, 1000, 5));
    EXPECT_EQ((std::vector<uint32_t>{2, 1}), zones.applied);
    EXPECT_NE(std::string::npos,
              logText().find("timeZoneUpdate Ошибка установки часового пояса : Minsk !!! Время 05.03.2026"));
}

TEST_F(UXTest, TimeSyncBindsTheDialogs)
{
    // Starts from an instance with nothing bound, so the screen, keypad and converter used below
    // can only come from the TimeSync constructor. The zones are still set by hand.
    UX::releaseInstance();
    TimeSync sync(screen, keypad, nullptr, clock, nullptr, nullptr, nullptr);
    UX* bound = UX::instance();
    bound->setNtpd(&zones);
    // The status follows the flag of this very screen, which shows that it is the one bound. The
    // wait below does the same for the keypad, and the time display with its log check for the
    // converter.
    screen->loaderActive = true;
    EXPECT_TRUE(bound->getLoaderStatus());
    screen->loaderActive = false;
    press(KEY_CANCEL);
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return bound->wait(KEY_ENTER, KEY_CANCEL, 0); }));
    pressAll({KEY_ENTER});
    EXPECT_EQ(0, withClock([&] { return bound->timeUpdate(Lcd::TIME_SHOW); }));
    EXPECT_EQ(std::string::npos, logText().find("null pointer _convert"));
}

} // namespace
