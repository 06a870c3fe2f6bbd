// The keypad through the keyboard library: input modes and multi-tap, the
// commit timer, keys delivered at release, holds, key 29, lock, time-outs,
// KEY events, the click, the tables, bad datagrams, a burst, and keypress.
#include "keypad_fixture.h"
#include "paced_clock.h"

#include "bios.h"

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Feeds keyboard events to the keypad and checks what its reads return, which KEY events it
// publishes and what it logs. Keys arrive in process or as datagrams on the keyboard socket, and a
// read must not tell them apart. Time is mostly a manual tick count: simple tests read through
// readKey() or withClock(), while tests of waiting put the read on another thread and advance the
// ticks once it sleeps. The pending multi-tap letter and its timer are globals, so cases reset
// them and drain leftover keys.
struct Read {
    int state;
    int key;
};

// expected[i] is the answer to the press keys[i], so both lists need the same length.
struct TapCase {
    const char* name;
    uint8_t mode;
    std::vector<uint8_t> keys;
    std::vector<Read> expected;
};

// Builds one KEYPAD_PRESSED read for each character, in the order of the presses.
std::vector<Read> repeat(uint8_t key, const std::vector<int>& chars)
{
    std::vector<Read> out;
    for (int c : chars)
        out.push_back({KEYPAD_PRESSED, c});
    (void)key;
    return out;
}

TEST_F(KeypadTest, ModesAndMultiTapGiveThePartsCharactersAndStates)
{
    // The long runs press once more than the key has characters, so the last answer wraps to the
    // first: key 7 has nine in mode 5, key 18 seventeen in mode 7, key 24 seven in mode 2. A
    // different letter key ends the pending letter and reports KEYPAD_NEW_CHAR, and mode 16 hands
    // out the codes as they are.
    const TapCase cases[] = {
        {"mode 5, key 7 ten times", 5, std::vector<uint8_t>(10, 7),
         repeat(7, {0x80, 0x81, 0x82, 0x83, 0xA0, 0xA1, 0xA2, 0xA3, '8', 0x80})},
        {"mode 7, key 18", 7, std::vector<uint8_t>(18, 18),
         repeat(18, {0x94, 0x95, 0x96, 0x97, 0xE4, 0xE5, 0xE6, 0xE7, 'P', 'Q', 'R', 'S', 'p', 'q', 'r', 's', '1',
                     0x94})},
        {"mode 2, key 24", 2, std::vector<uint8_t>(8, 24), repeat(24, {' ', '@', '#', '$', '%', '&', '*', ' '})},
        {"mode 1, two letter keys", 1, {7, 8}, {{KEYPAD_PRESSED, 0x80}, {KEYPAD_NEW_CHAR, 0x84}}},
        {"mode 5, Enter with a letter pending", 5, {7, 28}, {{KEYPAD_PRESSED, 0x80}, {KEYPAD_ACTION, 28}}},
        {"mode 4, comma, 5, Enter", 4, {26, 13, 28},
         {{KEYPAD_NEW_CHAR, ','}, {KEYPAD_NEW_CHAR, '5'}, {KEYPAD_ACTION, 28}}},
        {"mode 16, raw codes", 16, {7, 28, 0, 18, 240}, repeat(0, {7, 28, 0, 18, 240})},
        {"mode 8, symbols wrap", 8, std::vector<uint8_t>(11, 26),
         repeat(26, {'+', '-', '/', '=', '^', '_', '{', '}', 0xB3, '~', '+'})},
    };
    for (Via via : {Via::InProcess, Via::Socket}) {
        for (const TapCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (via == Via::Socket ? " (socket)" : " (in-process)"));
            // A letter left pending by the case before would turn the first press into a further
            // tap or a new character.
            resetMultiTap();
            set_keypad_mode(c.mode);
            for (size_t i = 0; i < c.keys.size(); ++i) {
                press(via, c.keys[i]);
                // No case expects KEYPAD_TIMEOUT, so a read that left the state untouched would
                // fail the check.
                std::atomic<g_keypad_t> state{KEYPAD_TIMEOUT};
                uint8_t key = 0, aux = 0;
                withClock([&] {
                    kp_->get(state, key, aux, 0);
                    return 0;
                });
                EXPECT_EQ(c.expected[i].state, state.load()) << "press " << i;
                EXPECT_EQ(c.expected[i].key, key) << "press " << i;
                EXPECT_EQ(0xCC, aux);
            }
            // The cases are picked by their name: those with Enter in it also check that Enter
            // drops the pending letter and stops the commit timer. Renaming a case can switch this
            // check on or off.
            if (std::string(c.name).find("Enter") != std::string::npos) {
                EXPECT_EQ(0, old_key1);
                EXPECT_EQ(0, timer.load());
            }
            drainKeyboard();
        }
    }
}

TEST_F(KeypadTest, TheCommitComesOneSecondAfterTheLastPressAndSurvivesAModeChange)
{
    // modeAfter is set after the last press, to show that a pending commit belongs to the press
    // and not to the mode in force when it falls due.
    struct Case {
        const char* name;
        std::vector<uint8_t> keys;
        int modeAfter;  // -1: none
        bool commits;
    } cases[] = {
        {"two presses", {7, 7}, -1, true},
        {"mode 16 after the press", {7}, 16, true},
        {"mode 4 after the press", {7}, 4, true},
        {"Enter cancels", {7, 28}, -1, false},
    };
    // The commit is made by the keypad's routine on its own thread, so it must be running before
    // the first press.
    startRoutine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetMultiTap();
        set_keypad_mode(5);
        // This state is shared: the dialog's reads pass it to get(), and the routine writes
        // KEYPAD_COMMITTED into it.
        kp_->dialogKeyState = KEYPAD_PRESSED;
        for (uint8_t k : c.keys) {
            press(Via::Socket, k);
            uint8_t key = 0, aux = 0;
            kp_->get(kp_->dialogKeyState, key, aux, 0);
        }
        if (c.modeAfter >= 0)
            set_keypad_mode(static_cast<uint8_t>(c.modeAfter));
        // The routine takes its deadline as it wakes from the press, and
        // sleeps in its window: each tick once it sleeps again.
        const auto committed = [&] { return kp_->dialogKeyState == KEYPAD_COMMITTED; };
        // A tick is 10 ms, so 99 of them stop just short of the one second.
        for (int t = 0; t < 99; ++t) {
            AsleepOrDone(routineTid_, committed);
            Platform_TicksAdvance(1);
        }
        AsleepOrDone(routineTid_, committed);
        EXPECT_NE(KEYPAD_COMMITTED, kp_->dialogKeyState.load()) << "before one second";
        // One more tick completes the 100 that make a second. The cancelled case gets 100 more
        // instead, 199 in all, to show that its commit does not come late either.
        Platform_TicksAdvance(c.commits ? 1 : 100);
        // Woken by the clock, it commits (or not) before it sleeps again.
        AsleepOrDone(routineTid_, committed);
        if (!c.commits) {
            EXPECT_NE(KEYPAD_COMMITTED, kp_->dialogKeyState.load());
            continue;
        }
        EXPECT_EQ(KEYPAD_COMMITTED, kp_->dialogKeyState.load());
        // The dialog's next read answers the commit at once and forgets the letter.
        press(Via::InProcess, 8);
        uint8_t key = 0, aux = 0;
        kp_->get(kp_->dialogKeyState, key, aux, 0);
        EXPECT_EQ(KEYPAD_COMMITTED, kp_->dialogKeyState.load());
        EXPECT_EQ(0, old_key1);
        // ... and the key pressed meanwhile is not lost by it.
        kp_->dialogKeyState = KEYPAD_PRESSED;
        // In raw mode the waiting key comes back as its own code, 8, and not as a letter.
        set_keypad_mode(16);
        kp_->get(kp_->dialogKeyState, key, aux, 0);
        EXPECT_EQ(8, key);
        drainKeyboard();
    }
}

TEST_F(KeypadTest, ReleaseOnlyKeysHoldsKey29AndTimeouts)
{
    // Only key 5 enters the hold table, so its hold is delivered while the hold of key 4 reads as
    // -1.
    kp_->key_hold_init(5, 1000);
    // kind is 1 for a press, 2 for a release and 3 for a hold.
    struct Ev {
        uint8_t code;
        uint32_t kind;
    };
    struct Case {
        const char* name;
        std::vector<Ev> events;
        // The 30 that ends most lists is the time-out's own code, and shows that the key was not
        // delivered a second time.
        std::vector<int> reads;  // key1_get with 50000 µs after the events
        int cv2Notifies;
    } cases[] = {
        {"menu key at its release, once", {{4, 1}, {4, 2}}, {4, 30}, 0},
        {"card key at its release, once", {{16, 1}, {16, 2}}, {16, 30}, 0},
        {"Enter at its press, once", {{28, 1}, {28, 2}}, {28, 30}, 0},
        {"hold of a key in the table", {{5, 3}}, {5, 30}, 0},
        {"hold of a key not in the table", {{4, 3}}, {-1, 30}, 0},
        {"release of 29 wakes the owner and the wait goes on", {{29, 2}, {28, 1}}, {28}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex m;
        int notified = 0;
        bool ready = false;
        // Plays the owner waiting on cv2_. Where no wake is expected the wait is zero seconds and
        // ends at once, so only the case of key 29 can take real time.
        std::thread waiter([&] {
            std::unique_lock<std::mutex> lk(m);
            ready = true;
            if (cv2_->wait_for(lk, std::chrono::seconds(c.cv2Notifies ? 5 : 0)) == std::cv_status::no_timeout)
                ++notified;
        });
        // The waiter sets ready while holding m and gives m up only inside wait_for(). Seeing
        // ready under the lock therefore means it is already waiting, and a notification sent from
        // here on cannot come too early and be lost.
        for (;;) {
            std::lock_guard<std::mutex> g(m);
            if (ready)
                break;
        }
        for (const Ev& e : c.events)
            inject(Via::Socket, e.code, e.kind);
        // The release of 29 is not returned as a key: the same read goes on waiting and answers
        // 28.
        for (int expected : c.reads)
            EXPECT_EQ(expected, readKey(50000));
        waiter.join();
        EXPECT_EQ(c.cv2Notifies, notified);
        drainKeyboard();
    }
}

TEST_F(KeypadTest, TimeoutsCountFiftyMillisecondPolls)
{
    // The time-out is rounded up to whole polls of 50000 µs: 50001 takes two, and 1 still takes
    // one.
    struct Case {
        long long timeoutUs;
        uint32_t polls;
    } cases[] = {{50000, 1}, {50001, 2}, {100000, 2}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeoutUs);
        // One poll's worth of clock at a time, each once the reader waits again.
        std::atomic<int> tid{0};
        auto f = AsyncTracked(tid, [this, &c] { return kp_->key1_get(c.timeoutUs); });
        uint32_t polls = 0;
        // Five ticks are one 50 ms poll. They are given only while the reader sleeps, so that no
        // two advances merge into one wake and the count stays exact.
        while (AsleepOrDone(tid, [&] { return FutureReady(f); }) && !FutureReady(f) && polls < 10) {
            Platform_TicksAdvance(5);
            ++polls;
        }
        EXPECT_EQ(KEY_TIMEOUT, f.get());
        EXPECT_EQ(c.polls, polls);
    }
    // 0 waits for ever: ten seconds of clock, then a key.
    std::atomic<int> tid{0};
    auto f = AsyncTracked(tid, [this] { return kp_->key1_get(0); });
    // 100 steps of 10 ticks make 1000 ticks, the ten seconds.
    for (int i = 0; i < 100; ++i) {
        AsleepOrDone(tid, [&] { return FutureReady(f); });
        Platform_TicksAdvance(10);
    }
    AsleepOrDone(tid, [&] { return FutureReady(f); });  // past its last poll
    EXPECT_EQ(std::future_status::timeout, f.wait_for(std::chrono::milliseconds(0)));
    KeyDown(KEY_ENTER);
    while (f.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        Platform_TicksAdvance(5);
    EXPECT_EQ(KEY_ENTER, f.get());
}

// The wait sleeps until something comes: a key ends it with the clock
// standing still, and a jump of the clock past its one period ends it.
TEST_F(KeypadTest, AKeyWakesTheWaitAtOnceAndAJumpPastTheTimeOutEndsIt)
{
    // act is what must end the wait. The jump of 500 ticks is five seconds against a time-out of
    // 50 ms, given in a single advance.
    struct Case {
        const char* name;
        long long timeoutUs;
        std::function<void()> act;
        int expected;
    } cases[] = {
        {"socket key", 0, [this] { press(Via::Socket, KEY_5); }, KEY_5},
        {"in-process key", 5000000, [this] { press(Via::InProcess, KEY_ENTER); }, KEY_ENTER},
        {"jump past the time-out", 50000, [] { Platform_TicksAdvance(500); }, KEY_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> tid{0};
        auto f = AsyncTracked(tid, [this, &c] { return kp_->key1_get(c.timeoutUs); });
        // The reader has to be asleep before act runs; otherwise it could find the key on its way
        // in, and nothing would be shown about waking.
        ASSERT_TRUE(AsleepOrDone(tid, [&] { return FutureReady(f); }));
        ASSERT_FALSE(FutureReady(f));
        // For the key cases the tick count must be the same afterwards, which proves that the key
        // itself ended the wait and not a poll.
        const uint32_t before = Platform_Ticks();
        c.act();
        // Bounded: a wait that needs the clock to move never ends here.
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // After the failure is noted, a key and a jump of the clock release the reader, so
            // that f.get() below returns and the test does not hang.
            ADD_FAILURE() << "the wait did not wake";
            KeyDown(KEY_ENTER);
            Platform_TicksAdvance(1000);
        }
        EXPECT_EQ(c.expected, f.get());
        if (c.expected != KEY_TIMEOUT) {
            EXPECT_EQ(before, Platform_Ticks());
        }
        drainKeyboard();
    }
}

TEST_F(KeypadTest, WaitAnswersItsKeysAndTheFirstOnATimeout)
{
    // Keys other than the two asked for are read and passed over, and a time-out counts as the
    // first of the two.
    struct Case {
        const char* name;
        std::vector<uint8_t> keys;
        KEYS answer;
    } cases[] = {
        {"time-out", {}, KEY_ENTER},
        {"cancel", {KEY_CANCEL}, KEY_CANCEL},
        {"other keys first", {KEY_1, KEY_MENU, KEY_ENTER}, KEY_ENTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint8_t k : c.keys)
            press(Via::InProcess, k);
        EXPECT_EQ(c.answer, withClock([this] { return kp_->wait(KEY_ENTER, KEY_CANCEL, 50000); }));
        drainKeyboard();
    }
}

TEST_F(KeypadTest, ALockedKeypadSwallowsKeysUntilUnlocked)
{
    kp_->keypadModeLock();
    EXPECT_EQ(-1, kp_->getCurrentKey());
    // Ten polls of time-out; twenty pass while locked.
    std::atomic<int> tid{0};
    auto f = AsyncTracked(tid, [this] { return kp_->key1_get(500000); });
    const auto ended = [&] { return FutureReady(f); };
    // While locked, the reader still takes each key and shows it in getCurrentKey(), but does not
    // return it. That value is the only sign from outside that the key was consumed.
    for (uint8_t k : {KEY_1, KEY_9}) {
        press(Via::Socket, k);
        // A poll at a time, each once the reader sleeps again, until it read the key.
        for (int i = 0; i < 400 && kp_->getCurrentKey() != k; ++i) {
            // The number of rounds is bounded, so a key that is never read fails the check below
            // and does not loop for ever.
            AsleepOrDone(tid, ended);
            Platform_TicksAdvance(5);
        }
        EXPECT_EQ(k, kp_->getCurrentKey());
    }
    // The time-out does not run down while locked: woken by the clock, the
    // reader polls and sleeps again.
    AsleepOrDone(tid, ended);
    // 100 ticks are one second, twice the time-out of 500000 µs.
    Platform_TicksAdvance(100);
    AsleepOrDone(tid, ended);
    EXPECT_EQ(std::future_status::timeout, f.wait_for(std::chrono::milliseconds(0)));
    kp_->keypadModeUnlock();
    press(Via::InProcess, KEY_ENTER);
    while (f.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        Platform_TicksAdvance(1);
    // The answer is the key pressed after unlocking; the two swallowed ones are not delivered
    // late.
    EXPECT_EQ(KEY_ENTER, f.get());
    EXPECT_EQ(KEY_ENTER, kp_->getCurrentKey());
}

TEST_F(KeypadTest, OneKeyEventPerKeyReadAlsoAfterATimeout)
{
    press(Via::InProcess, KEY_ENTER);
    // Key 29 is not returned by a read but still publishes its event, so three reads give four
    // events. The last, 30, belongs to the time-out.
    inject(Via::InProcess, 29, KEYBOARD_EVENT_RELEASE);
    press(Via::InProcess, KEY_7);
    EXPECT_EQ(KEY_ENTER, readKey(50000));
    EXPECT_EQ(KEY_7, readKey(50000));
    EXPECT_EQ(KEY_TIMEOUT, readKey(50000));
    EXPECT_EQ((std::vector<std::string>{keyEvent(28), keyEvent(29), keyEvent(KEY_7), keyEvent(30)}), takeEvents());
    // Without a test server nothing is sent and nothing breaks.
    Keypad bare(cv1_, cv2_, nullptr);
    bare.keyClick = false;
    press(Via::InProcess, KEY_1);
    EXPECT_EQ(KEY_1, bare.key1_get(50000));
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(KeypadTest, WithoutTheOwnersConditionVariablesKey1GetRefuses)
{
    // Either missing condition variable is enough for a -1, even though a key is already waiting.
    Keypad noFirst(nullptr, cv2_, api_);
    Keypad noSecond(cv1_, nullptr, api_);
    press(Via::InProcess, KEY_1);
    EXPECT_EQ(-1, noFirst.key1_get(50000));
    EXPECT_EQ(-1, noSecond.key1_get(50000));
    EXPECT_TRUE(logged("key1_get:: nullptr!"));
}

TEST_F(KeypadTest, TheClickBeepsThroughTheGpioFilesAndBlocksTheReader)
{
    // The beep is a series of writes to these files, so they are laid out in the root beforehand.
    root_.mkdirs("/sys/class/gpio/gpio205");
    for (const char* f : {"/sys/class/gpio/export", "/sys/class/gpio/gpio205/direction",
                          "/sys/class/gpio/gpio205/value"})
        root_.writeFile(f, "");
    // The flag is static and may be left set by an earlier beep. Cleared, it makes the pin be set
    // up again, now with the files of this root, which the check of direction relies on.
    beeper::isInited = false;
    Platform_TicksSetManual(false);  // the beep is a sleep on the running clock
    kp_->keyClick = true;
    kp_->key_hold_init(KEY_5, 1000);
    // The hold has to block the reader for longer than the press: at least 10 ticks against 1.
    struct Case {
        uint32_t kind;
        uint32_t minTicks;
    } cases[] = {{KEYBOARD_EVENT_PRESS, 1}, {KEYBOARD_EVENT_HOLD, 10}};
    for (const Case& c : cases) {
        // Emptied for each case, so that the 10 read back is a single beep: a 1 to switch on, then
        // a 0 to switch off.
        root_.writeFile("/sys/class/gpio/gpio205/value", "");
        inject(Via::InProcess, KEY_5, c.kind);
        const uint32_t t0 = Platform_Ticks();
        EXPECT_EQ(KEY_5, kp_->key1_get(0));
        EXPECT_GE(Platform_Ticks() - t0, c.minTicks);
        EXPECT_EQ("10", root_.readFile("/sys/class/gpio/gpio205/value"));
    }
    EXPECT_EQ("out", root_.readFile("/sys/class/gpio/gpio205/direction"));
    // Switched off: no beep.
    kp_->keyClick = false;
    root_.writeFile("/sys/class/gpio/gpio205/value", "");
    press(Via::InProcess, KEY_5);
    EXPECT_EQ(KEY_5, kp_->key1_get(0));
    EXPECT_EQ("", root_.readFile("/sys/class/gpio/gpio205/value"));
}

TEST_F(KeypadTest, HotKeyAndLongPressTablesKeepTheirBounds)
{
    // Numbers run from 0 to 39 and the action must not be empty. A number already taken gives 1
    // and keeps its old entry, so key 3 stays with SALE and three entries remain out of six calls.
    struct HotCase {
        int num;
        const char* action;
        int result;
    } hot[] = {{40, "SALE", -1}, {3, "", -1}, {3, "SALE", 0}, {3, "OTHER", 1}, {39, "X", 0}, {0, "Y", 0}};
    for (const HotCase& c : hot)
        EXPECT_EQ(c.result, kp_->hotkey_add(c.num, c.action, "data")) << c.num << " " << c.action;
    EXPECT_EQ(3u, kp_->hotkeyCount());
    ASSERT_NE(nullptr, kp_->hotkey_get(3));
    EXPECT_EQ("SALE", kp_->hotkey_get(3)->action);
    EXPECT_EQ(-1, kp_->hotkey_add(nullptr));
    const Hotkey copy{7, "GOODS", "12"};
    EXPECT_EQ(0, kp_->hotkey_add(&copy));
    EXPECT_EQ(1, kp_->hotkey_add(&copy));
    // The result is the number of entries removed, so a repeated delete gives 0 and not an error.
    EXPECT_EQ(1, kp_->hotkey_del(3));
    EXPECT_EQ(0, kp_->hotkey_del(3));
    EXPECT_FALSE(kp_->hotkey_exist(3));
    EXPECT_TRUE(logged("hotkey_add():: \n\tTable size = 1 \n\t addNum = 3\t addAction = SALE\t addData  = data\t"));

    // The order matters: the third case adds key 5, and the fourth is refused only because it is
    // there by then.
    struct HoldCase {
        int key;
        long usec;
        int result;
        const char* log;
    } holds[] = {
        {5, 0, -1, "WRONG HOLD TIME!!!"},  {40, 1000, -1, "UKNOWN KEY!!!"},
        {5, 1000, 0, "KEY 5 HOLD INIT 1000 usec"}, {5, 2000, -1, "THIS KEY ALREADY EXIST!!!"},
    };
    for (const HoldCase& c : holds) {
        EXPECT_EQ(c.result, kp_->key_hold_init(c.key, c.usec)) << c.log;
        EXPECT_TRUE(logged(c.log)) << c.log;
    }
    // An update changes an existing entry and does not add one: key 5 goes from 1000 to 3000,
    // while key 6 is refused.
    const Keypad::KEY_HOLD update{5, 3000};
    EXPECT_EQ(0, kp_->key_hold_update(&update));
    ASSERT_NE(nullptr, kp_->key_hold_search(5));
    EXPECT_EQ(3000, kp_->key_hold_search(5)->usec);
    const Keypad::KEY_HOLD absent{6, 1};
    EXPECT_EQ(-1, kp_->key_hold_update(&absent));
    EXPECT_EQ(-1, kp_->key_hold_update(nullptr));
    // Four outcomes in turn: a number out of range, a key not in the table, a removal, and a table
    // that the removal has left empty.
    EXPECT_EQ(-1, kp_->key_hold_delete(40));
    EXPECT_EQ(-1, kp_->key_hold_delete(6));
    EXPECT_TRUE(logged("KEY NOT FOUND!!!"));
    EXPECT_EQ(0, kp_->key_hold_delete(5));
    EXPECT_EQ(-1, kp_->key_hold_delete(5));
    EXPECT_TRUE(logged("KEY HOLD TABLE IS EMPTY"));

    // Both lines are expected: the failure is reported and the initialisation still runs to its
    // end.
    kp_->hot_keys_init();
    EXPECT_TRUE(logged("HOT KEYS INIT FAILED!!!"));
    EXPECT_TRUE(logged("HOT KEYS INIT COMPLETE"));
}

TEST_F(KeypadTest, DigitConversionAndTheKeyTable)
{
    // zeroAsTen matters for key 24 alone, which gives 10 or 0. Key 240 comes back as itself
    // although it is no integer, so a caller cannot take every result other than -1 for a digit.
    struct Case {
        int key;
        bool zeroAsTen;
        int value;
        bool integer;
    } cases[] = {
        {18, false, 1, true}, {19, false, 2, true}, {20, false, 3, true}, {12, false, 4, true},
        {13, false, 5, true}, {14, false, 6, true}, {6, false, 7, true},  {7, false, 8, true},
        {8, false, 9, true},  {24, true, 10, true}, {24, false, 0, true}, {240, false, 240, false},
        {28, false, -1, false}, {26, false, -1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value, kp_->cmd_code_to_int_convert(c.key, c.zeroAsTen)) << c.key;
        EXPECT_EQ(c.integer, kp_->isInteger(c.key)) << c.key;
    }
    const std::vector<Keypad::KEY_DATA>& table = kp_->keyTable();
    // The position in the table is not the key code: entry 37 holds code 26 and entry 39 holds
    // code 28.
    ASSERT_EQ(40u, table.size());
    EXPECT_EQ(26, table[37].code);
    EXPECT_EQ(60, table[37].flags);
    EXPECT_EQ(28, table[39].code);
    EXPECT_EQ(255, table[17].code);
    EXPECT_EQ(0, table[17].flags);
    EXPECT_EQ(kp_.get(), Keypad::keypad);
}

TEST_F(KeypadTest, SecretEntryKeepsKeyValuesOutOfTheLog)
{
    set_keypad_mode(4);
    kp_->setSecretEntry(true);
    press(Via::InProcess, KEY_8);
    // In mode 4 the held key is converted to its character before the hold table is searched. The
    // search and its log line would therefore give the digit away, which is why no HOLD SEARCH
    // line may appear.
    inject(Via::InProcess, KEY_9, KEYBOARD_EVENT_HOLD);
    EXPECT_EQ('8', readKey(50000));
    EXPECT_EQ(-1, readKey(50000));  // a converted hold is in no hold table
    std::string text = logText();
    EXPECT_EQ(std::string::npos, text.find("BUTTON RETURN VALUE: 0x")) << text;
    EXPECT_EQ(std::string::npos, text.find("HOLD SEARCH")) << text;
    EXPECT_NE(std::string::npos, text.find("BUTTON RETURN VALUE: (secret)"));
    // With the secret over, the value is logged again: 0x38 is the character 8.
    kp_->setSecretEntry(false);
    press(Via::InProcess, KEY_8);
    EXPECT_EQ('8', readKey(50000));
    EXPECT_TRUE(logged("BUTTON RETURN VALUE: 0x38"));
}

// A secret's digits and characters never reach the events channel: they come
// out as one fixed code, while the keys that edit or end the entry, and a
// time-out, keep theirs so that a client can follow the entry.
TEST_F(KeypadTest, KeyEventsOfASecretEntryHideItsDigitsAndCharacters)
{
    struct Case {
        const char* name;
        uint8_t mode;
        int key;  // -1: none, the read times out
        int read;
        bool hidden;
    };
    const Case cases[] = {
        {"digit key, raw", KEYPAD_MODE_FREE, KEY_7, KEY_7, true},
        {"zero key, raw", KEYPAD_MODE_FREE, KEY_0, KEY_0, true},
        {"double zero", KEYPAD_MODE_FREE, KEY_DOUBLE_ZERO, KEY_DOUBLE_ZERO, true},
        {"digit as its character", KEYPAD_MODE_DIGITS, KEY_8, '8', true},
        {"letter", KEYPAD_MODE_LATIN, KEY_2, 'T', true},
        {"Enter", KEYPAD_MODE_FREE, KEY_ENTER, KEY_ENTER, false},
        {"Cancel", KEYPAD_MODE_FREE, KEY_CANCEL, KEY_CANCEL, false},
        {"Delete", KEYPAD_MODE_FREE, KEY_DELETE, KEY_DELETE, false},
        {"arrow", KEYPAD_MODE_FREE, KEY_ARROW_UP, KEY_ARROW_UP, false},
        {"time-out", KEYPAD_MODE_FREE, -1, KEY_TIMEOUT, false},
    };
    // The run without a secret shows that the same keys are published openly then, so the masking
    // depends on the switch and not on the key.
    for (bool secret : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (secret ? " (secret)" : ""));
            resetMultiTap();
            set_keypad_mode(c.mode);
            kp_->setSecretEntry(secret);
            if (c.key >= 0)
                press(Via::InProcess, static_cast<uint8_t>(c.key));
            // A time-out of 0 waits without limit, which suits the cases with a key. The case
            // without one needs a finite wait to end at all.
            EXPECT_EQ(c.read, readKey(c.key >= 0 ? 0 : 50000));
            // The event was sent during the read, so switching the secret off before the events
            // are fetched does not unmask it.
            kp_->setSecretEntry(false);
            const int code = secret && c.hidden ? Keypad::KEY_EVENT_MASKED : c.read;
            const std::vector<std::string> events = takeEvents();
            // front() on an empty list is undefined, so the test stops here if nothing was
            // published.
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(keyEvent(code), events.front());
        }
    }
}

TEST_F(KeypadTest, BadDatagramsAreDroppedWithOneLineAndTheNextKeysRead)
{
    // A proper datagram has eight bytes, so 4 and 12 fail by their length, and the others by their
    // kind or code.
    const std::vector<std::vector<uint8_t>> bad = {
        {1, 2, 3, 4},                   // short
        std::vector<uint8_t>(12, 0),    // long
        event(28, 0),                   // unknown kind
        event(28, 4),
        event(256, 1),                  // code above 255
    };
    // A good key follows each bad datagram, so one that blocked the socket or swallowed its
    // successor would show as a missing KEY_1.
    for (const auto& d : bad) {
        sendDatagram(d);
        press(Via::Socket, KEY_1);
    }
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_EQ(KEY_1, readKey(50000)) << i;
    EXPECT_EQ(KEY_TIMEOUT, readKey(50000));
    const std::string text = logText();
    size_t lines = 0;
    // Counts the log lines, so a datagram reported twice fails just as a silent one does.
    for (size_t p = text.find("KEYBOARD: "); p != std::string::npos; p = text.find("KEYBOARD: ", p + 1))
        ++lines;
    EXPECT_EQ(bad.size(), lines) << text;
}

TEST_F(KeypadTest, ABurstOfFortyKeysIsReadInOrderWithNoneLostOrDoubled)
{
    // Without this entry the holds in the burst would read as -1.
    kp_->key_hold_init(KEY_5, 1000);
    const uint8_t codes[] = {7, 4, 28, 16, 18, 0, 2, 3, 9, 26};
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<int> expected;
    // The loop counts datagrams, not keys. Three keys of two datagrams and one single hold make 7
    // in four rounds, so 35 after twenty rounds and 39 after two more. There a pair would
    // overshoot, so a last hold makes it exactly 40, for 23 reads.
    for (size_t i = 0; datagrams.size() < 40; ++i) {
        const uint8_t k = codes[i % (sizeof codes)];
        if (i % 4 == 3 || datagrams.size() == 39) {
            datagrams.push_back(event(KEY_5, KEYBOARD_EVENT_HOLD));
            expected.push_back(KEY_5);
            continue;
        }
        datagrams.push_back(event(k, KEYBOARD_EVENT_PRESS));
        datagrams.push_back(event(k, KEYBOARD_EVENT_RELEASE));
        expected.push_back(k);
    }
    // Sent from a second thread so that keys arrive while others are being read, and a send that
    // has to wait does not hold up the reads.
    std::thread sender([&] {
        for (const auto& d : datagrams)
            sendDatagram(d);
    });
    std::vector<int> got;
    for (size_t i = 0; i < expected.size(); ++i)
        got.push_back(readKey(0, 2000));
    sender.join();
    EXPECT_EQ(expected, got);
    EXPECT_EQ(KEY_TIMEOUT, readKey(50000));
}

TEST_F(KeypadTest, TheSocketIsPrivateAndAStaleOneIsReplaced)
{
    struct stat st{};
    ASSERT_EQ(0, ::stat(root_.at(KEYBOARD_SOCKET_PATH).c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // 0600 lets only the owner write to the socket, and so only the owner can inject keys.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // A new keypad in a root that holds a stale socket file gets a live one.
    TestRoot other;
    other.mkdirs("/run");
    {
        // Closing a bound socket does not remove its file. The file left behind has no listener,
        // and a plain bind() to the same path would fail until it is unlinked.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        Keyboard_SocketAddress(other.at(KEYBOARD_SOCKET_PATH), a);
        ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
        ::close(fd);  // leaves the file behind
    }
    Keypad again(cv1_, cv2_, api_);
    again.keyClick = false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    Keyboard_SocketAddress(other.at(KEYBOARD_SOCKET_PATH), a);
    const std::vector<uint8_t> d = event(KEY_3, KEYBOARD_EVENT_PRESS);
    // Sending to a stale file would be refused, so the full 8 bytes show that a live socket has
    // taken its place.
    EXPECT_EQ(8, ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ::close(fd);
    EXPECT_EQ(KEY_3, again.key1_get(50000));
}

// keypress: exit status and standard error.
std::pair<int, std::string> Keypress(const std::vector<std::string>& args)
{
    // Carries the child's standard error back to the parent.
    int pipeFd[2];
    if (::pipe(pipeFd) != 0)
        return {-1, ""};
    // Built before the fork: the child only execs.
    std::vector<char*> argv{const_cast<char*>(KEYPRESS_BIN)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // execv() finds the end of the arguments by this null pointer. The strings belong to args,
    // which outlives the call.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // The test process has other threads, and after fork() only the calling one exists in the
    // child. It must therefore keep to plain system calls: a lock held by another thread would
    // never be released. Status 127 means that the program could not be started.
    if (pid == 0) {
        ::dup2(pipeFd[1], 2);
        ::close(pipeFd[0]);
        ::execv(KEYPRESS_BIN, argv.data());
        ::_exit(127);
    }
    ::close(pipeFd[1]);
    // The parent has closed its own writing end by now; while that stayed open, the read loop
    // would never see the end of the data.
    std::string err;
    char buf[256];
    ssize_t n;
    // Read to the end before waiting for the exit, since a child blocked on a full pipe would
    // never get there.
    while ((n = ::read(pipeFd[0], buf, sizeof buf)) > 0)
        err.append(buf, static_cast<size_t>(n));
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, which no test here takes for
    // success.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST_F(KeypadTest, KeypressDrivesTheKeypadLikeTheInProcessInsert)
{
    kp_->key_hold_init(KEY_9, 1000);
    // Mixes the forms of an argument: a key name, the prefixes down, up and hold, a digit string
    // after --text, and a plain code. The menu key's press and release make one read, so there are
    // eight: the text 120 gives 18, 19 and 24, and 28 is Enter.
    const auto sent = Keypress({"--root", root_.path(), "KEY_7", "down:KEY_MENU", "up:KEY_MENU", "hold:KEY_9",
                                "KEY_DOUBLE_ZERO", "--text", "120", "28"});
    ASSERT_EQ(0, sent.first) << sent.second;
    std::vector<int> viaTool;
    for (int i = 0; i < 8; ++i)
        viaTool.push_back(readKey(50000));
    EXPECT_EQ(KEY_TIMEOUT, readKey(50000));

    press(Via::InProcess, KEY_7);
    KeyDown(KEY_MENU);
    KeyUp(KEY_MENU);
    KeyHold(KEY_9);
    press(Via::InProcess, KEY_DOUBLE_ZERO);
    for (uint8_t k : {KEY_1, KEY_2, KEY_0, KEY_ENTER})
        press(Via::InProcess, k);
    std::vector<int> inProcess;
    for (int i = 0; i < 8; ++i)
        inProcess.push_back(readKey(50000));
    // The codes are also written out, because two sequences that were wrong in the same way would
    // still be equal.
    EXPECT_EQ((std::vector<int>{6, 4, 8, 240, 18, 19, 24, 28}), viaTool);
    EXPECT_EQ(viaTool, inProcess);
}

TEST_F(KeypadTest, KeypressRefusesBadArgumentsAndSendsNothing)
{
    // A root in which no keypad has opened its socket.
    TestRoot empty;
    struct Case {
        // In several cases a valid KEY_1 stands before the bad argument. The arguments must be
        // checked before anything is sent, or that key would turn up in the last read below.
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--root", root_.path(), "KEY_1", "KEY_NOPE"}, "unknown key: KEY_NOPE"},
        {{"--root", root_.path(), "KEY_1", "256"}, "unknown key: 256"},
        {{"--root", root_.path(), "hold:KEY_X"}, "unknown key: hold:KEY_X"},
        {{"--root", root_.path(), "--text", "12a"}, "--text takes digits only"},
        {{"--root", root_.path()}, "no keys given"},
        {{"KEY_1"}, "--root is required"},
        {{"--root", empty.path(), "KEY_1"}, "no keyboard socket at"},
    };
    for (const Case& c : cases) {
        const auto r = Keypress(c.args);
        EXPECT_EQ(2, r.first) << c.says;
        EXPECT_NE(std::string::npos, r.second.find(c.says)) << r.second;
    }
    EXPECT_EQ(KEY_TIMEOUT, readKey(50000));
}

}  // namespace
