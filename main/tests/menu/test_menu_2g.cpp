// The 2G screens over the real PPP set-up, against the modem simulator on a
// pseudo-terminal of the screen adapter's root, with pppd and killall
// replaced by the stand-ins: what each screen shows, IS_2G_UP as stored, and
// the link's carrier. Keys are injected once; screens are test-server events.
#include "EncodeConvertor.h"
#include "equipment.h"
#include "events_peek.h"
#include "key_text.h"
#include "modemsim/modemsim.h"
#include "ppp.h"
#include "screen_lines.h"
#include "serialPort.h"
#include "test_menu_fixture.h"
#include "testsupport/poll.h"
#include "../../../tests/standins/standins.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class Menu2GTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // The port and the set-up are the process's: an earlier test's go.
        PPP::releaseInstance();
        SerialPort::releaseInstance();
        RemoveTree(LcdRoot().at("/standin"));
        RemoveTree(LcdRoot().at("/etc/ppp"));
        RemoveTree(LcdRoot().at("/modemsim"));
        RemoveTree(LcdRoot().at("/sys/class/net/ppp0"));
        LcdRoot().mkdirs("/etc/ppp/chatscripts");
        tools = std::make_unique<StandIns>(LcdRoot().path());
    }
    void TearDown() override
    {
        PPP::releaseInstance();
        SerialPort::releaseInstance();
        MenuTest::TearDown();
        sim.reset();
        tools.reset();
    }
    modemsim::ModemSim& plug(modemsim::Config c = {})
    {
        c.root = LcdRoot().path();
        sim = std::make_unique<modemsim::ModemSim>(c);
        EXPECT_TRUE(sim->Start()) << sim->error();
        return *sim;
    }
    // Every exchange waits the port's real read time-out: the clock is
    // moved for as long as the flow takes.
    template <class F>
    auto flow(const std::string& keys, F call) -> decltype(call())
    {
        for (uint8_t k : KeysOfText(keys))
            press(k);
        return withClock(call, 200000);
    }
    Lines shown() { return ScreenLines(TakeEvents(*menu->testApi)); }
    static bool Stored2G()
    {
        sqlWrapper db;
        Config cfg;
        EXPECT_EQ(0, db.updateOptimized(1, ::IS_2G_UP, &cfg));
        return cfg.IS_2G_UP;
    }
    static void Store2G(bool on)
    {
        sqlWrapper db;
        Config cfg;
        cfg.IS_2G_UP = on;
        ASSERT_EQ(0, db.updateOptimized(0, ::IS_2G_UP, &cfg));
    }
    std::string carrier() const { return LcdRoot().readFile("/sys/class/net/ppp0/carrier"); }
    static std::string Utf(const Lines& lines)
    {
        std::string s;
        for (const std::string& l : lines)
            s += (s.empty() ? "" : "|") + l;
        return s;
    }

    std::unique_ptr<modemsim::ModemSim> sim;
    std::unique_ptr<StandIns> tools;
};

const std::string kConnecting = "NOTIFICATION_LOADING:Подключение|2G|модема";
const std::string kConnected = "NOTIFICATION_OK:2G|модем|подключен";

}  // namespace

TEST_F(Menu2GTest, OnShowsTheRequirementsAndAfterEnterStartsTheLinkAndStoresIt)
{
    Menu& m = make();
    plug();
    flow("E", [&] { m.on2G(); return 0; });
    const std::vector<std::string> events = TakeEvents(*m.testApi);
    const Lines scroll = ScrollScreenLines(events);
    ASSERT_FALSE(scroll.empty());
    EXPECT_EQ(0u, scroll.front().rfind("Требования 2G модема:| SIM-карта:|     [вставлена]", 0)) << scroll.front();
    EXPECT_EQ((Lines{kConnecting, kConnected}), ScreenLines(events));
    EXPECT_TRUE(m.config.IS_2G_UP);
    EXPECT_TRUE(m.net_cfg.is_2g_up);
    EXPECT_TRUE(Stored2G());
    EXPECT_TRUE(PollUntil([&] { return carrier() == "1\n"; }, 10000));
    EXPECT_EQ((Lines{"pppd debug 115200 call megafon"}), tools->calls("pppd"));

    // Switched on already: nothing is shown and the modem hears nothing.
    const size_t heard = sim->Commands().size();
    flow("", [&] { m.on2G(); return 0; });
    EXPECT_TRUE(TakeEvents(*m.testApi).empty());
    EXPECT_EQ(heard, sim->Commands().size());

    // Off: pppd stopped, the modem restarted, IS_2G_UP cleared.
    flow("E", [&] { m.off2G(); return 0; });
    EXPECT_EQ((Lines{"NOTIFICATION_LOADING:Отключение|2G|модема", "NOTIFICATION_OK:2G|модем|отключён"}), shown());
    EXPECT_TRUE(PollUntil([&] { return carrier() == "0\n"; }, 10000));
    EXPECT_EQ("AT+CFUN=1,1", sim->Commands().back());
    EXPECT_FALSE(m.config.IS_2G_UP);
    EXPECT_FALSE(Stored2G());
    // And with 2G off, off does nothing.
    flow("", [&] { m.off2G(); return 0; });
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(heard + 1, sim->Commands().size());
}

TEST_F(Menu2GTest, CancelOnTheRequirementsTouchesNoModem)
{
    Menu& m = make();
    plug();
    flow("C", [&] { m.on2G(); return 0; });
    EXPECT_TRUE(sim->Commands().empty());
    EXPECT_FALSE(Stored2G());
    EXPECT_TRUE(shown().empty());
}

TEST_F(Menu2GTest, AFirstTryThatFailsAndASecondThatSucceedsEndConnected)
{
    Menu& m = make();
    modemsim::Config c;
    c.silentFirst = 2;  // the restart and the echo of the first try
    plug(c);
    EXPECT_EQ(0, flow("", [&] { return m.start2G(); }));
    EXPECT_EQ((Lines{kConnecting, kConnected}), shown());
    EXPECT_TRUE(m.net_cfg.is_2g_up);
    EXPECT_TRUE(logged("start2G\tМодем не подключен!"));
}

struct Failed2G {
    const char* name;
    void (*set)(modemsim::Config&);
    const char* lines;
    bool script;  // the chat script was written before the failed step
};

class Menu2GFailTest : public Menu2GTest, public ::testing::WithParamInterface<Failed2G> {};

const Failed2G kFailed[] = {
    {"Silent", [](modemsim::Config& c) { c.mode = modemsim::Mode::Silent; }, "Подключите|модем", false},
    {"SimPin", [](modemsim::Config& c) { c.simPin = true; }, "Подключите SIM|и отключите|PIN", false},
    {"UnknownNetwork", [](modemsim::Config& c) { c.imsi = "250980123456789"; },
     "Убедитесь,|что данный|оператор|поддерживается", false},
    {"RateRefused", [](modemsim::Config& c) { c.iprError = true; }, "Ошибка|инициализации|модема", true},
};

TEST_P(Menu2GFailTest, AFailedStartShowsItsLinesAndStoresNothing)
{
    const Failed2G& c = GetParam();
    Menu& m = make();
    modemsim::Config config;
    c.set(config);
    plug(config);
    flow("E", [&] { m.on2G(); return 0; });
    const Lines screens = shown();
    ASSERT_EQ(2u, screens.size());
    EXPECT_EQ(kConnecting, screens[0]);
    EXPECT_EQ(std::string("NOTIFICATION_WARNING:") + c.lines, screens[1]);
    EXPECT_FALSE(m.config.IS_2G_UP);
    EXPECT_FALSE(m.net_cfg.is_2g_up);
    EXPECT_FALSE(Stored2G());
    EXPECT_TRUE(tools->calls("pppd").empty());
    EXPECT_EQ(c.script, !LcdRoot().readFile("/etc/ppp/chatscripts/megafon.chat").empty());
    EXPECT_EQ(115200u, sim->Rate());
}

INSTANTIATE_TEST_SUITE_P(Steps, Menu2GFailTest, ::testing::ValuesIn(kFailed),
                         [](const ::testing::TestParamInfo<Failed2G>& i) { return std::string(i.param.name); });

TEST_F(Menu2GTest, TheStartUpTriesFiveTimesOnASilentModemAndKeepsTheFlag)
{
    Menu& m = make();
    modemsim::Config c;
    c.mode = modemsim::Mode::Silent;
    plug(c);
    Store2G(true);
    flow("", [&] { m.start2Gcycle(); return 0; });
    // Each try: the restart and the echo; five of them.
    EXPECT_EQ(10u, sim->Commands().size());
    EXPECT_TRUE(m.config.IS_2G_UP);
    EXPECT_TRUE(Stored2G());
    EXPECT_TRUE(logged("start2Gcycle\tМодем не подключен!"));
    EXPECT_TRUE(tools->calls("pppd").empty());

    // Switched off: the start-up does not touch the modem.
    Store2G(false);
    flow("", [&] { m.start2Gcycle(); return 0; });
    EXPECT_EQ(10u, sim->Commands().size());
    EXPECT_FALSE(m.config.IS_2G_UP);
}

TEST_F(Menu2GTest, TheCheckAnswersWhetherTheModemAnswersAndLeavesPppdStopped)
{
    Menu& m = make();
    // No modem yet: the port cannot be opened. The next set-up opens it
    // afresh rather than reusing the failed one.
    EXPECT_FALSE(flow("", [&] { return m.checkFunc.at(Equipment::MODEM_2G)(); }));
    plug();
    EXPECT_TRUE(flow("", [&] { return m.start2G() == 0; }));
    EXPECT_TRUE(PollUntil([&] { return carrier() == "1\n"; }, 10000));
    EXPECT_TRUE(flow("", [&] { return m.checkFunc.at(Equipment::MODEM_2G)(); }));
    EXPECT_TRUE(PollUntil([&] { return carrier() == "0\n"; }, 10000));
    const Lines heard = sim->Commands();
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ((Lines{"AT+CFUN=1,1", "AT+CFUN=1,1", "ATE0"}), Lines(heard.end() - 3, heard.end()));
    EXPECT_EQ(1u, tools->calls("pppd").size());

    modemsim::Config silent;
    silent.mode = modemsim::Mode::Silent;
    sim->SetConfig(silent);
    EXPECT_FALSE(flow("", [&] { return m.checkFunc.at(Equipment::MODEM_2G)(); }));
    EXPECT_TRUE(logged("check2G\tМодем не подключен!"));
}
