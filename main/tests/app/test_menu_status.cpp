// The status bar and the device checks of the menu: the icons the link
// states and settings give (links from a Net double, the cabinet from a cloud
// double), when the status-bar pass refreshes, the hardware flags read from
// the board status file, the printer warnings, the date confirmation and the
// drawer.
#include "drawer/drawer_api.h"
#include "fcclient/fclib.h"
#include "fcfake/fcfake.h"
#include "platform/ticks.h"
#include "test_menu_fixture.h"
#include "net.h"

#include <atomic>
#include <fstream>
#include <sstream>

namespace {

// The answers are plain fields that a test sets before a refresh. Only the counter is atomic,
// because one test reads it while another thread runs the pass.
class LinkDouble : public Net {
public:
    bool eth = false, wlan = false, modem = false;
    // A refresh asks for Ethernet once, so the tests take a rise of one here as exactly one
    // refresh.
    std::atomic<int> asked{0};
    bool ethIsReady() override
    {
        ++asked;
        return eth;
    }
    bool wlanIsReady() override { return wlan; }
    bool is2Gready() override { return modem; }
};

class CloudDouble : public HttpsExchange {
public:
    bool resolved = false;
    bool isSiteServerResolved() override { return resolved; }
};

// A key getter whose every read ends on its time-out.
class TimeoutKeypad : public Keypad {
public:
    using Keypad::Keypad;
    // Returns at once whatever wait is asked for, so a caller reaches its time-out branch without
    // the platform clock being moved.
    int key1_get(long long) override { return KEY_TIMEOUT; }
};

// The events are joined with nothing between them, so a search finds a word whichever event
// carries it. An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& events)
{
    std::string all;
    for (const std::string& e : events)
        all += e;
    return all;
}

class MenuStatusTest : public MenuTest {
protected:
    // The doubles go in after make() has built the menu. The raw net pointer is deleted before it
    // is replaced, and `links` keeps a second pointer to the new object so that a test can change
    // its answers later. The cloud double is shared between the menu and the fixture.
    Menu& makeWithDoubles()
    {
        Menu& m = make();
        delete m.net;
        links = new LinkDouble();
        m.net = links;
        cloud = std::make_shared<CloudDouble>();
        m.cloud = cloud;
        return m;
    }
    // Reads back the parameters the display holds, so the tests compare what a refresh handed over
    // and not pixels. The call also demands a colour, which is dropped.
    Display::StatusBarParam bar(Menu& m)
    {
        Display::StatusBarParam p;
        uint32_t colour = 0;
        m.lcd->displayGetStatusBar(p, colour);
        return p;
    }
    // The old file is removed first in every case, so empty content means that no file exists, not
    // that an empty one does.
    void boardStatus(const std::string& content)
    {
        const std::string path = LcdRoot().at("/run/board_status");
        ::unlink(path.c_str());
        if (!content.empty())
            LcdRoot().writeFile("/run/board_status", content);
    }
    void TearDown() override
    {
        // The status file lies outside the menu object and would outlive it, so it is removed
        // here, before the base fixture is torn down.
        boardStatus("");
        MenuTest::TearDown();
    }

    LinkDouble* links = nullptr;
    std::shared_ptr<CloudDouble> cloud;
};

}  // namespace

TEST_F(MenuStatusTest, IconsFollowTheLinksAndTheSettings)
{
    using S = Display::STATE_T;
    Menu& m = makeWithDoubles();
    struct Case {
        const char* name;
        // What the doubles answer for the row.
        bool eth, wlan, modem, resolved;
        // The settings for the row. A link that is down gives ERROR for Ethernet and Wi-Fi when it
        // is set up and UNDEFINED when it is not; 2G that is switched on but not ready gives
        // DISCONNECT instead. The cabinet is OK only when it is both enabled and resolved.
        bool ethUp, wifiUp, modemUp, cabinet;
        S ethState, wlanState, modemState, cabinetState;
    } cases[] = {
        {"both links up: Ethernet carries", true, true, false, false, true, true, false, false,  //
         Display::STATE_OK, Display::STATE_DISCONNECT, Display::STATE_UNDEFINED, Display::STATE_DISCONNECT},
        {"Ethernet set up but down", false, false, false, false, true, true, false, false,  //
         Display::STATE_ERROR, Display::STATE_ERROR, Display::STATE_UNDEFINED, Display::STATE_DISCONNECT},
        {"nothing set up, no link", false, false, false, false, false, false, false, false,  //
         Display::STATE_UNDEFINED, Display::STATE_UNDEFINED, Display::STATE_UNDEFINED, Display::STATE_DISCONNECT},
        {"Wi-Fi alone", false, true, false, false, false, true, false, false,  //
         Display::STATE_UNDEFINED, Display::STATE_OK, Display::STATE_UNDEFINED, Display::STATE_DISCONNECT},
        {"cabinet disabled though resolved", false, false, false, true, false, false, false, false,  //
         Display::STATE_UNDEFINED, Display::STATE_UNDEFINED, Display::STATE_UNDEFINED, Display::STATE_DISCONNECT},
        {"cabinet enabled and resolved", false, false, false, true, false, false, false, true,  //
         Display::STATE_UNDEFINED, Display::STATE_UNDEFINED, Display::STATE_UNDEFINED, Display::STATE_OK},
        {"cabinet enabled, not resolved", false, false, false, false, false, false, false, true,  //
         Display::STATE_UNDEFINED, Display::STATE_UNDEFINED, Display::STATE_UNDEFINED, Display::STATE_DISCONNECT},
        {"2G off whatever the modem does", false, false, true, false, false, false, false, false,  //
         Display::STATE_UNDEFINED, Display::STATE_UNDEFINED, Display::STATE_UNDEFINED, Display::STATE_DISCONNECT},
        {"2G on and ready", false, false, true, false, false, false, true, false,  //
         Display::STATE_UNDEFINED, Display::STATE_UNDEFINED, Display::STATE_OK, Display::STATE_DISCONNECT},
        {"2G on, not ready", false, false, false, false, false, false, true, false,  //
         Display::STATE_UNDEFINED, Display::STATE_UNDEFINED, Display::STATE_DISCONNECT, Display::STATE_DISCONNECT},
    };
    // One menu serves all the rows, so each row sets all four answers and all four settings; one
    // left out would keep its value from the row before.
    for (const Case& c : cases) {
        links->eth = c.eth;
        links->wlan = c.wlan;
        links->modem = c.modem;
        cloud->resolved = c.resolved;
        m.config.ETH_UP = c.ethUp;
        m.config.WIFI_UP = c.wifiUp;
        m.config.IS_2G_UP = c.modemUp;
        m.config.IS_CABINET_ENABLE = c.cabinet;
        m.updateStatusBar();
        const Display::StatusBarParam p = bar(m);
        EXPECT_EQ(c.ethState, p.net_eth_state) << c.name;
        EXPECT_EQ(c.wlanState, p.net_wlan_state) << c.name;
        EXPECT_EQ(c.modemState, p.net_2g_state) << c.name;
        EXPECT_EQ(c.cabinetState, p.cabinet_state) << c.name;
    }
}

TEST_F(MenuStatusTest, GoldenPictureOfTheBarWithBothLinksUpAndTheCabinet)
{
    Menu& m = makeWithDoubles();
    links->eth = true;
    links->wlan = true;
    cloud->resolved = true;
    m.config.ETH_UP = true;
    m.config.WIFI_UP = true;
    m.config.IS_2G_UP = false;
    m.config.IS_CABINET_ENABLE = true;
    // Cleared first, so that the compared picture holds nothing drawn before the bar.
    m.lcd->lcd_clear();
    m.updateStatusBar();
    // Ethernet OK, Wi-Fi drawn as standing by, no 2G icon, cabinet OK.
    ExpectGoldenScreen("status_bar_eth_wifi");
}

TEST_F(MenuStatusTest, BluetoothIconIsCopiedOnlyWhenItsLockIsFree)
{
    Menu& m = makeWithDoubles();
    m.bluetoothState = Display::STATE_CONNECT;
    m.updateStatusBar();
    EXPECT_EQ(Display::STATE_CONNECT, bar(m).bluetoothState);

    // The checker holds its lock: the refresh neither waits nor changes the icon.
    std::unique_lock<std::mutex> busy(m.bluetoothMutex);
    // This thread holds the mutex and also calls the refresh, so the refresh must only try the
    // lock: a blocking lock here would never be granted.
    m.bluetoothState = Display::STATE_ERROR;
    // Ethernet changes in the same refresh, so its OK icon shows that the rest of the bar was
    // updated and only the Bluetooth icon was skipped.
    links->eth = true;
    m.updateStatusBar();
    EXPECT_EQ(Display::STATE_CONNECT, bar(m).bluetoothState);
    EXPECT_EQ(Display::STATE_OK, bar(m).net_eth_state);
}

TEST_F(MenuStatusTest, APassRefreshesAtOnceWhenWokenElseAfterTenSecondsOfPlatformClock)
{
    Menu& m = makeWithDoubles();
    std::atomic<int> tid{0};
    // Each pass runs on a thread of its own, and `tid` lets the test see when that thread has gone
    // to sleep.
    auto pass = [&] { return AsyncTracked(tid, [&] { m.updateStatusBarOnce(); }); };

    // Woken while it waits, and woken before it waits: no tick needed.
    for (bool before : {false, true}) {
        // Read before the pass starts, so that the comparison below counts this pass alone.
        const int asked = links->asked;
        if (before)
            m.wakeStatusBar();
        auto f = pass();
        if (!before) {
            // The condition is constantly false, so only a sleeping thread can satisfy the helper.
            // Waking earlier would test the other case, a wake-up that comes before the wait.
            EXPECT_TRUE(AsleepOrDone(tid, [] { return false; }));  // in its wait
            m.wakeStatusBar();
        }
        // The five seconds are real time. The platform clock stands still here, so only the
        // wake-up can have ended the pass.
        ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(5))) << before;
        EXPECT_EQ(asked + 1, links->asked.load()) << before;
    }

    // Not woken: ticks alone end the wait, and not before 10 s.
    const int asked = links->asked;
    auto f = pass();
    EXPECT_TRUE(AsleepOrDone(tid, [] { return false; }));  // its deadline is set
    // One tick short of the period: with a 10 ms tick, ten seconds are 1000 ticks and this moves
    // 999.
    Platform_TicksAdvance(Platform_MsToTicks(Menu::kStatusBarPeriodMs) - 1);
    // Woken by the clock, it checked its deadline and sleeps again.
    EXPECT_TRUE(AsleepOrDone(tid, [&] { return FutureReady(f); }));
    EXPECT_NE(std::future_status::ready, f.wait_for(std::chrono::milliseconds(0)));
    EXPECT_EQ(asked, links->asked.load());
    uint32_t extra = 0;
    // Moves one tick at a time and gives the pass 5 ms of real time to react to each. The limit of
    // 300 ticks keeps a pass that never ends from looping here for ever.
    while (f.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && extra < 300) {
        Platform_TicksAdvance(1);
        ++extra;
    }
    ASSERT_LT(extra, 300u) << "the pass did not end on the clock";
    EXPECT_EQ(asked + 1, links->asked.load());
}

TEST_F(MenuStatusTest, HardwareFlagsComeFromTheBoardStatusFile)
{
    Menu& m = make();
    struct Case {
        const char* content;  // "" no file
        // The expected return value: true means that no flag was raised.
        bool none;
        // The first number in the file is a sum of bits: 8 is paper, 16 is heat, and 1, 2 and 4
        // together are the three lost parts. So 7 raises those three, and 31 = 7 + 8 + 16 raises
        // all five.
        uint8_t keyboard, display, printer, paper, heat;
    } cases[] = {
        {"", true, 0, 0, 0, 0, 0},
        {"0 500", true, 0, 0, 0, 0, 0},
        {"8 500", false, 0, 0, 0, 1, 0},
        {"16 500", false, 0, 0, 0, 0, 1},
        {"7 0", false, 1, 1, 1, 0, 0},
        {"31 0", false, 1, 1, 1, 1, 1},
        {"garbage", true, 0, 0, 0, 0, 0},  // unusable: counts as 0
        {"8x 500", true, 0, 0, 0, 0, 0},
        {"64 500", true, 0, 0, 0, 0, 0},  // beyond the five bits
    };
    for (const Case& c : cases) {
        m.noPaper = m.overheat = 1;  // flags of an earlier check are cleared
        boardStatus(c.content);
        EXPECT_EQ(c.none, m.checkHardwareErr()) << c.content;
        EXPECT_EQ(c.keyboard, m.keyboardLost) << c.content;
        EXPECT_EQ(c.display, m.displayLost) << c.content;
        EXPECT_EQ(c.printer, m.printerLost) << c.content;
        EXPECT_EQ(c.paper, m.noPaper) << c.content;
        EXPECT_EQ(c.heat, m.overheat) << c.content;
    }
    // 24 = 8 + 16, so a single check raises the paper and the heat flags together.
    boardStatus("24 0");
    m.checkHardwareErr();
    EXPECT_TRUE(logged("WARNING!!! No paper!"));
    EXPECT_TRUE(logged("WARNING!!!! High temperature!"));
}

TEST_F(MenuStatusTest, NoPaperIsShownAndStopsTheActionUntilTheKeyZero)
{
    Menu& m = make();
    boardStatus("8 500");
    // warning_draw() goes by the flags this check leaves, so the check has to come first.
    ASSERT_FALSE(m.checkHardwareErr());
    // Drops the events queued so far, so that `shown` holds the warning alone.
    TakeEvents(*m.testApi);
    press(KEY_ENTER);  // read past: only 0 ends the wait
    press(KEY_0);
    // Both keys are queued beforehand, since the call does not return until it has read the 0.
    // False tells the caller not to go on with its action.
    EXPECT_FALSE(withClock([&] { return m.warning_draw(); }));
    const std::string shown = Joined(TakeEvents(*m.testApi));
    // The words are looked for one by one, so the test does not depend on how the sentence is
    // split into lines.
    EXPECT_NE(std::string::npos, shown.find("Вставьте")) << shown;
    EXPECT_NE(std::string::npos, shown.find("бумагу")) << shown;

    // Neither flag: nothing shown, no key read.
    boardStatus("");
    // Checking again clears the paper flag; removing the file alone would leave the flag of the
    // earlier check standing.
    ASSERT_TRUE(m.checkHardwareErr());
    EXPECT_TRUE(m.warning_draw());
    EXPECT_TRUE(TakeEvents(*m.testApi).empty());
}

TEST_F(MenuStatusTest, DateConfirmationEndsOnEnterOrTheTimeOutAndRefusesOnZero)
{
    Menu& m = make();
    struct Case {
        uint8_t key;
        bool confirmed;
    } cases[] = {{KEY_ENTER, true}, {KEY_0, false}};
    for (const Case& c : cases) {
        press(KEY_MENU);  // other keys are read past
        press(c.key);
        EXPECT_EQ(c.confirmed, withClock([&] { return m.checkCurDate(); })) << int(c.key);
        // Taking the events also empties the queue, so the second case has to bring its own
        // question.
        EXPECT_NE(std::string::npos, Joined(TakeEvents(*m.testApi)).find("Продолжить?"));
    }

    // This copy keeps the menu's own keypad alive while the substitute stands in its place.
    const std::shared_ptr<Keypad> real = m.keypad;
    m.keypad = std::make_shared<TimeoutKeypad>(m.keypadCv1, m.keypadCv2, m.testApi);
    // Runs without the clock helper because the substitute's read returns at once. A time-out
    // counts as a confirmation, just like Enter.
    EXPECT_TRUE(m.checkCurDate());
    m.keypad = real;
    // The static pointer does not own its keypad, so it is set back to the one that stays alive
    // after the substitute is dropped.
    Keypad::keypad = real.get();
}

TEST_F(MenuStatusTest, OpenDrawerRecordsOneOpening)
{
    Menu& m = make();
    // unlink() needs the real path under the test root, while readFile() below takes the board's
    // path.
    const std::string path = LcdRoot().at(DRAWER_OPENINGS_PATH);
    ::unlink(path.c_str());
    EXPECT_EQ(0, m.openDrawer());
    // The file was removed beforehand, so one opening must give a count of exactly 1.
    EXPECT_EQ("1\n", LcdRoot().readFile(DRAWER_OPENINGS_PATH));
    EXPECT_TRUE(logged("openDrawer success"));
}

TEST_F(MenuStatusTest, BatteryVoltageIsZeroWhenTheCoreCannotBeAsked)
{
    Menu& m = make();
    // Starts from a value other than zero, so that the 0 below can only come from the update.
    m.config.batteryVoltage = 3100;
    m.updateBatteryVoltage();  // never connected
    EXPECT_EQ(0, m.config.batteryVoltage);
}

TEST_F(MenuStatusTest, PrinterIsOkOnlyWhenTheCoreAnswersAZeroStatusWord)
{
    Menu& m = make();
    fcfake::FakeCore fake;
    ASSERT_TRUE(fake.start());
    libSetIP("127.0.0.1");
    libSetPort(fake.port());
    libSetPasswd(COUNTRY_RUSSIA);
    // Short time-outs, so that the row without a reply ends soon.
    libSetTimeouts(300, 500);
    struct Case {
        fcfake::Answer answer;
        bool ok;
    } cases[] = {
        {{0, {"0"}}, true},
        {{0, {"2"}}, false},    // no paper
        {{0, {"129"}}, false},  // the core cannot read the printer
        {{0, {}}, false},       // no status word
        {{0x0C, {}}, false},    // the core's error
        {{0, {"0"}, fcfake::Fault::NoReply}, false},
    };
    for (const Case& c : cases) {
        // Forgets the requests of the row before, so that `got` belongs to this row alone.
        fake.clearRecord();
        fake.push(0x04, c.answer);
        EXPECT_EQ(c.ok, withClock([&] { return m.printerIsOK(); })) << c.answer.fields.size();
        const std::vector<fcfake::Received> got = fake.received();
        // Must stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(got.empty());
        // Only the last request is examined, so others sent before it do not matter.
        EXPECT_EQ(0x04, got.back().code);
        EXPECT_TRUE(got.back().fields.empty());
    }
    // The client's time-outs are set through free functions, not through the menu, so they would
    // stay short for later tests in the process.
    libSetTimeouts(3000, 30000);
}
