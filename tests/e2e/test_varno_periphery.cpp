// A periphery item reached through the menus of a running Varno with the
// fiscal core, its FN and printer simulators: keys from the keyboard
// stand-in, screens from the test server's events (a vtclient records them).
// The Ethernet items run the network script and ifconfig as stand-ins, the
// link of eth0 as files under the root.
#include "constants.h"
#include "fiscal_fixture.h"
#include "sqlWrapper.h"
#include "../standins/standins.h"
#include "users.h"
#include "varno_root.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <unistd.h>


namespace {

class VarnoPeriphery : public FiscalRegister {
protected:
    void prepareRoot() override
    {
        LayOutVarnoRoot(root_);
        fiscal::StartPrintsim(printsim_, root_, env());
    }
    std::vector<std::string> coreArgs() const override { return {}; }
    bool ticksJump() const override { return true; }
    void TearDown() override
    {
        varno_.kill();
        session_.stop();
    }
    // `stored` changes the configuration database before the start.
    // The stored switches of the Ethernet and 2G links, for startVarno.
    static std::function<void(sqlWrapper&)> storedLinks(bool eth, bool twoG)
    {
        return [eth, twoG](sqlWrapper& db) {
            Config c;
            c.ETH_UP = eth;
            c.IS_2G_UP = twoG;
            ASSERT_EQ(0, db.updateOptimized(0, ::ETH_UP | ::IS_2G_UP, &c));
        };
    }
    void startVarno(const std::function<void(sqlWrapper&)>& stored = {})
    {
        {
            sqlWrapper db;
            ASSERT_EQ(0, db.createConfigDb());
            if (stored)
                stored(db);
        }
        conn_.close();  // the core serves one client: Varno
        auto e = env();
        for (const auto& kv : session_.env())
            e[kv.first] = kv.second;
        e["PATH"] = StandIns::scripts() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, e));
        ASSERT_TRUE(session_.start());
    }
    bool eventsHold(const std::string& text) const { return session_.holdAfter(0, text); }
    std::string diagnostics() const { return VarnoLog(root_) + ReadWholeFile(root_.at("/varno.out")); }
    void login();
    // The interface's carrier and operstate files (none: the interface is
    // absent; no state: no operstate file).
    void link(const std::string& iface, const char* carrier, const char* state) const
    {
        const std::string dir = "/sys/class/net/" + iface;
        if (!carrier) {
            RemoveTree(root_.at(dir));
            return;
        }
        root_.mkdirs(dir);
        root_.writeFile(dir + "/carrier", std::string(carrier) + "\n");
        if (state)
            root_.writeFile(dir + "/operstate", std::string(state) + "\n");
    }
    // Whether the picture of the status bar's icons (the clock, the label
    // and the screen below left out) matches the golden one within one
    // period of the bar, the clock jumped a second at a time.
    bool iconsBecome(const std::string& name) const
    {
        const std::string shot = root_.at("/" + name + ".png");
        const std::string take = "'" + BinPath("fbshot") + "' --fb '" + root_.at("/dev/fb0") + "' '" + shot + "'";
        const std::string compare = "'" + BinPath("fbshot") + "' --compare '" + std::string(LCD_GOLDEN) + "/" + name +
                                    ".png' '" + shot + "' --mask 0,0,320,272 --mask 420,0,60,30 --mask 320,30,160,242";
        const char* keep = std::getenv("DISPGFX_KEEP_SHOTS");
        // Over one period of the bar, with room for the cloud's check, which
        // waits 2 s for the route whenever ppp0 has its carrier.
        for (int second = 0; second <= 20; ++second) {
            if (std::system(take.c_str()) == 0 && keep)
                std::filesystem::copy_file(shot, std::string(keep) + "/" + name + ".png",
                                           std::filesystem::copy_options::overwrite_existing);
            if (std::system((compare + " >/dev/null").c_str()) == 0)
                return true;
            JumpClock(root_, 1);
            // Paces the jumps: the bar's thread draws at its own pace.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    ChildProcess printsim_;
    VarnoProcess varno_;
    VarnoSession session_{root_};
};

}  // namespace

// Past the start-up notices and the login, at the main menu.
void VarnoPeriphery::login()
{
    // The start-up's free-price notice, the clock moved on over its pauses.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHold("290-"); })) << diagnostics();
    // No cloud server name resolves here: the cycle says so before the login.
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "отсутствует")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "INPUT_PASSWORD")) << diagnostics();
    const std::string pin = Users::getDefaultCashier().password;
    for (size_t i = 0; i < pin.size(); ++i)
        ASSERT_TRUE(session_.pressTaken(std::string("KEY_") + pin[i])) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Authorised user:")) << diagnostics();
    ASSERT_TRUE(session_.waitAfter(0, "NOTIFICATION_USER")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "listScreen", 15)) << diagnostics();
}

TEST_F(VarnoPeriphery, EthernetSettingsOfASwitchedOffModuleOnlyWarn)
{
    startVarno();
    login();
    if (HasFatalFailure())
        return;
    // Настройки (5) > Подключение к интернету (2) > Ethernet (1) > Настройка (2).
    ASSERT_TRUE(session_.pressFor("KEY_5", "Регистрация ККТ")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_2", "Ethernet")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_1", "Состояние")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_2", "\"выключен\"")) << diagnostics();
    EXPECT_TRUE(eventsHold("\"Модуль\""));
    // Back to the submenu: once its list is drawn, the item's action is
    // over, and the log holds what the item logged before its last key.
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "Состояние")) << diagnostics();
    ASSERT_TRUE(session_.logCaughtUp()) << diagnostics();
    EXPECT_EQ(std::string::npos, VarnoLog(root_).find("Menu::eth_settings not built")) << diagnostics();
    EXPECT_EQ(-1, varno_.exitCode(0));
}

// Manual settings typed through the keys reach /etc/netcfg byte for byte
// and are stored once the link is up; automatic mode stores empty addresses
// whatever the link does; the switch runs ifconfig and item 83 then follows
// the switched-off module.
TEST_F(VarnoPeriphery, EthernetDialogWritesNetcfgAndTheSwitchGuardsIt)
{
    StandIns standIns(root_.path());
    standIns.installCash();
    root_.mkdirs("/etc");
    standIns.set("eth0.link", "1 up\n");
    const auto stored = [] {
        sqlWrapper db;
        Config c;
        db.updateOptimized(1, ETHERNET_SETTINGS_MASK, &c);
        return std::to_string(c.ETH_UP) + std::to_string(c.ETH_MANUAL) + " " + c.IP_ADDRESS + "/" + c.MASK + "/" +
               c.ROUTER + "/" + c.DNS_MAIN + "/" + c.DNS_ADD;
    };
    startVarno([](sqlWrapper& db) {
        Config c;
        db.updateOptimized(1, ETHERNET_SETTINGS_MASK, &c);
        c.ETH_UP = true;
        ASSERT_EQ(0, db.updateOptimized(0, ETHERNET_SETTINGS_MASK, &c));
    });
    login();
    if (HasFatalFailure())
        return;
    // Настройки (5) > Подключение к интернету (2) > Ethernet (1).
    for (const auto& step : {std::make_pair("KEY_5", "Регистрация ККТ"), std::make_pair("KEY_2", "Ethernet"),
                             std::make_pair("KEY_1", "Состояние")})
        ASSERT_TRUE(session_.pressFor(step.first, step.second)) << diagnostics();

    // Настройка (2): manual, then the five entries.
    ASSERT_TRUE(session_.pressFor("KEY_2", "2.Ручная")) << diagnostics();
    ASSERT_TRUE(session_.pressTaken("KEY_2")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "1/5 Введите IP-адрес:")) << diagnostics();
    const struct {
        const char* typed;
        const char* next;
    } entries[] = {
        {"10,1,2,3", "2/5 Маска подсети:"},
        {"255,255,255,0", "3/5 Маршрутизатор:"},
        {"10,1,2,1", "4/5 Предпочитаемый  DNS-сервер:"},
        {"", "5/5 Альтернативный  DNS-сервер:"},
        {"10,1,2,54", "подключена"},
    };
    for (const auto& entry : entries) {
        std::string shown;
        for (const char* c = entry.typed; *c; ++c) {
            shown += *c == ',' ? '.' : *c;
            const std::string key = *c == ',' ? std::string("KEY_COMMA") : std::string("KEY_") + *c;
            ASSERT_TRUE(session_.pressInEntry(key, "\"inputValue\":\"" + shown + "\"")) << shown << diagnostics();
        }
        ASSERT_TRUE(session_.pressInEntry("KEY_ENTER", entry.next)) << entry.next << diagnostics();
    }
    EXPECT_EQ("MASK=255.255.255.0\nIPADDR=10.1.2.3\nGW=10.1.2.1\nDNS2=10.1.2.54\n", root_.readFile("/etc/netcfg"));
    EXPECT_EQ(std::vector<std::string>{"cash eth connect"}, standIns.calls("cash"));
    EXPECT_EQ("11 10.1.2.3/255.255.255.0/10.1.2.1//10.1.2.54", stored());
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "Состояние")) << diagnostics();

    // Automatic: stored before it is applied, though the link stays down.
    standIns.set("eth0.link", "0 down\n");
    standIns.clearCalls();
    ASSERT_TRUE(session_.pressFor("KEY_2", "2.Ручная")) << diagnostics();
    ASSERT_TRUE(session_.pressTaken("KEY_1")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "подключения")) << diagnostics();
    EXPECT_EQ("MASK=\nIPADDR=\nGW=\n", root_.readFile("/etc/netcfg"));
    EXPECT_EQ(std::vector<std::string>{"cash eth connect"}, standIns.calls("cash"));
    EXPECT_EQ("10 ////", stored());
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "Состояние")) << diagnostics();

    // Состояние (1): off; then Настройка (2) says the module is off.
    standIns.clearCalls();
    ASSERT_TRUE(session_.pressFor("KEY_1", "2.Выкл.")) << diagnostics();
    ASSERT_TRUE(session_.pressTaken("KEY_2")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "Состояние")) << diagnostics();
    EXPECT_EQ(1u, standIns.count("ifconfig eth0 down"));
    EXPECT_EQ(0u, standIns.count("ifconfig eth0 up"));
    EXPECT_EQ("00 ////", stored());
    ASSERT_TRUE(session_.pressFor("KEY_2", "\"выключен\"")) << diagnostics();
    EXPECT_EQ(-1, varno_.exitCode(0));
}

// The status bar's link icons follow the kernel's interface files within one
// period of the bar (10 s of the jumped clock): pictures of the icons alone.
TEST_F(VarnoPeriphery, StatusBarFollowsTheInterfaceFiles)
{
    // Links only after the login: the start-up asks the cloud over an up link.
    startVarno(storedLinks(true, false));
    login();
    if (HasFatalFailure())
        return;
    // A missing interface is down; 2G shows nothing while it is switched
    // off, whatever ppp0 does.
    link("ppp0", "1", nullptr);
    EXPECT_TRUE(iconsBecome("varno_bar_eth_down")) << diagnostics();
    link("eth0", "1", "up");
    EXPECT_TRUE(iconsBecome("varno_bar_eth_up"));
    for (const char* state : {"dormant", "down"}) {
        link("eth0", "1", state);
        EXPECT_TRUE(iconsBecome("varno_bar_eth_down")) << state;
    }
    link("eth0", "1", "unknown");
    EXPECT_TRUE(iconsBecome("varno_bar_eth_up"));
    link("eth0", "0", "up");
    EXPECT_TRUE(iconsBecome("varno_bar_eth_down")) << "no carrier";
}

// While 2G is switched on its icon tells ppp0's carrier.
TEST_F(VarnoPeriphery, StatusBarShowsTheModemLinkWhileTwoGIsOn)
{
    startVarno(storedLinks(false, true));
    login();
    if (HasFatalFailure())
        return;
    link("ppp0", "1", nullptr);
    EXPECT_TRUE(iconsBecome("varno_bar_2g_up")) << diagnostics();
    link("ppp0", "0", nullptr);
    EXPECT_TRUE(iconsBecome("varno_bar_2g_down"));
}

// While Wi-Fi is switched on its icon tells wlan0's link as Ethernet's does.
TEST_F(VarnoPeriphery, StatusBarShowsTheWirelessLinkWhileWifiIsOn)
{
    startVarno([](sqlWrapper& db) {
        Config c;
        c.ETH_UP = false;
        c.WIFI_UP = true;
        ASSERT_EQ(0, db.updateOptimized(0, ::ETH_UP | ::WIFI_UP, &c));
    });
    login();
    if (HasFatalFailure())
        return;
    const struct {
        const char* carrier;
        const char* state;
        const char* picture;
    } cases[] = {
        {"1", "up", "varno_bar_wifi_up"},      {"1", "dormant", "varno_bar_wifi_down"},
        {"1", "unknown", "varno_bar_wifi_up"}, {nullptr, nullptr, "varno_bar_wifi_down"},
    };
    for (const auto& c : cases) {
        link("wlan0", c.carrier, c.state);
        EXPECT_TRUE(iconsBecome(c.picture)) << (c.state ? c.state : "absent") << diagnostics();
    }
}

namespace {

// The 2G items against the modem simulator as a program on the root's
// /dev/ttyS6, pppd and killall as stand-ins. The modem's and the program's
// pauses are ticks, ended by jumps; each exchange also waits the port's real
// read time-out of a second.
class VarnoModem : public VarnoPeriphery {
protected:
    void plugModem(const std::vector<std::string>& args)
    {
        root_.mkdirs("/etc/ppp/chatscripts");
        std::vector<std::string> all = {"--root", root_.path()};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_TRUE(modemsim_.start("modemsim", all, root_.path(), env(), root_.at("/modemsim.out")));
        ASSERT_TRUE(WaitUntil([&] { return ::access(root_.at("/dev/ttyS6").c_str(), F_OK) == 0; }, 10000));
    }
    void TearDown() override
    {
        VarnoPeriphery::TearDown();
        modemsim_.stop();
    }
    // Another modem in the slot: its own faults, a fresh record of commands.
    void replugModem(const std::vector<std::string>& args)
    {
        modemsim_.stop();
        RemoveTree(root_.at("/modemsim"));
        ::unlink(root_.at("/dev/ttyS6").c_str());
        plugModem(args);
    }
    // Whether one screen event past `mark` holds `lines` as texts of their
    // own, in their order.
    bool showsLines(size_t mark, const std::vector<std::string>& lines) const
    {
        std::istringstream in(session_.events().substr(std::min(mark, session_.size())));
        for (std::string event; std::getline(in, event);) {
            size_t at = 0;
            for (const std::string& l : lines) {
                at = event.find("\"" + l + "\"", at);
                if (at == std::string::npos)
                    break;
            }
            if (at != std::string::npos)
                return true;
        }
        return false;
    }
    // Varno started with Ethernet off, at the 2G submenu.
    void startTo2G()
    {
        startVarno([](sqlWrapper& db) {
            Config c;
            c.ETH_UP = false;
            ASSERT_EQ(0, db.updateOptimized(0, ::ETH_UP, &c));
        });
        login();
        if (!HasFatalFailure())
            to2G("Подключить");
    }
    struct FailedStart {
        std::vector<std::string> modem;  // modemsim's arguments
        std::vector<std::string> lines;  // the result screen's
        size_t steps;  // commands of a try, in the set-up's order
        int tries;     // that reached the modem
        bool script;   // whether the chat script was written
    };
    // Item 88 once per modem, from and back to the 2G submenu.
    void expectFailedStarts(StandIns& standIns, const std::vector<FailedStart>& starts)
    {
        for (const FailedStart& c : starts) {
            SCOPED_TRACE(c.lines.front());
            replugModem(c.modem);
            start2GShowing(c.lines, "Подключить");
            if (HasFatalFailure())
                return;
            EXPECT_FALSE(Stored2G());
            EXPECT_TRUE(standIns.calls("pppd").empty());
            const std::vector<std::string> order = {"AT+CFUN=1,1", "ATE0",     "AT+CPIN?",
                                                    "AT+CIMI",     "AT+IPR=?", "AT+IPR=115200"};
            std::vector<std::string> expected;
            for (int i = 0; i < c.tries; ++i)
                expected.insert(expected.end(), order.begin(), order.begin() + static_cast<long>(c.steps));
            EXPECT_EQ(expected, heard());
            EXPECT_EQ(c.script, std::filesystem::exists(root_.at("/etc/ppp/chatscripts/megafon.chat")));
        }
        EXPECT_EQ(-1, varno_.exitCode(0));
    }
    // Item 88 from the 2G submenu up to its result screen, which holds
    // `lines`, and back to the submenu, now offering `next`.
    void start2GShowing(const std::vector<std::string>& lines, const char* next)
    {
        ASSERT_TRUE(session_.pressFor("KEY_1", "Требования 2G модема:")) << diagnostics();
        const size_t mark = session_.size();
        session_.press("KEY_ENTER");
        // Three seconds a jump: the set-up's pauses are seconds long.
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return showsLines(mark, lines); }, 90, 3))
            << lines.front() << diagnostics();
        const size_t shownAt = session_.size();
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return session_.holdAfter(shownAt, next); }, 30))
            << diagnostics();
    }
    std::vector<std::string> heard() const
    {
        std::vector<std::string> lines;
        std::istringstream in(root_.readFile("/modemsim/commands"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    static bool Stored2G()
    {
        sqlWrapper db;
        Config cfg;
        EXPECT_EQ(0, db.updateOptimized(1, ::IS_2G_UP, &cfg));
        return cfg.IS_2G_UP;
    }
    std::string carrier() const { return root_.readFile("/sys/class/net/ppp0/carrier"); }
    // Настройки (5) > Подключение к интернету (2) > 2G (3): its one item.
    void to2G(const char* item)
    {
        ASSERT_TRUE(session_.pressFor("KEY_5", "Регистрация ККТ")) << diagnostics();
        ASSERT_TRUE(session_.pressFor("KEY_2", "Ethernet")) << diagnostics();
        ASSERT_TRUE(session_.pressFor("KEY_3", item)) << diagnostics();
    }

    ChildProcess modemsim_;
};

}  // namespace

// Item 88 with a MegaFon SIM: the requirements, then the start in the
// modem's order of commands, the chat script, pppd and its log, the stored
// flag and the status bar; item 89 then stops pppd and clears the flag.
TEST_F(VarnoModem, TheTwoGItemsStartAndStopTheLinkAndStoreTheChoice)
{
    StandIns standIns(root_.path());
    plugModem({"--imsi", "250020123456789"});
    startVarno([](sqlWrapper& db) {
        Config c;
        c.ETH_UP = false;
        ASSERT_EQ(0, db.updateOptimized(0, ::ETH_UP, &c));
    });
    login();
    if (HasFatalFailure())
        return;
    to2G("Подключить");
    ASSERT_TRUE(session_.pressFor("KEY_1", "Требования 2G модема:")) << diagnostics();
    ExpectVarnoScreenSettles(root_, "modem_requirements", "0,0,480,30");
    size_t mark = session_.size();
    session_.press("KEY_ENTER");
    // The jumps stop once pppd runs: its start's pause and the message's two
    // seconds then pass in real time, long enough for the picture.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return !standIns.calls("pppd").empty(); }, 60)) << diagnostics();
    ASSERT_TRUE(session_.waitAfter(mark, "\"подключен\"")) << diagnostics();
    mark = session_.size();
    ExpectVarnoScreenSettles(root_, "modem_connected", "0,0,480,30", 2);
    EXPECT_EQ((std::vector<std::string>{"AT+CFUN=1,1", "ATE0", "AT+CPIN?", "AT+CIMI", "AT+IPR=?", "AT+IPR=115200"}),
              heard());
    const std::string script = root_.readFile("/etc/ppp/chatscripts/megafon.chat");
    EXPECT_EQ(14, std::count(script.begin(), script.end(), '\n'));
    EXPECT_NE(std::string::npos, script.find("OK 'AT+CGDCONT=1,\"IP\",\"internet\"'\n"));
    EXPECT_EQ((std::vector<std::string>{"pppd debug 115200 call megafon"}), standIns.calls("pppd"));
    EXPECT_TRUE(WaitUntil([&] { return carrier() == "1\n"; }, 10000));
    EXPECT_NE(std::string::npos, root_.readFile("/Varno/pppd.log").find("debug 115200 call megafon"));
    // The message's two seconds, then the submenu with the other item.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return session_.holdAfter(mark, "Отключить"); }, 30)) << diagnostics();
    EXPECT_TRUE(Stored2G());
    EXPECT_TRUE(iconsBecome("varno_bar_2g_up")) << diagnostics();
    // The IMSI's own digits never reach the log.
    EXPECT_EQ(std::string::npos, VarnoLog(root_).find("250020123456789"));

    mark = session_.size();
    session_.press("KEY_2");
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return session_.holdAfter(mark, "\"отключён\""); }, 30)) << diagnostics();
    EXPECT_TRUE(WaitUntil([&] { return carrier() == "0\n"; }, 10000));
    EXPECT_EQ("AT+CFUN=1,1", heard().back());
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return session_.holdAfter(mark, "Подключить"); }, 30)) << diagnostics();
    EXPECT_FALSE(Stored2G());
    // Neither link switched on: the bar shows no link icon at all.
    EXPECT_TRUE(iconsBecome("varno_bar_no_link")) << diagnostics();
    EXPECT_EQ(-1, varno_.exitCode(0));
}

// Switched on and the modem silent: the start-up tries five times, ten
// seconds after each, goes on to its loader lines and keeps the flag; the
// bar shows the link down.
TEST_F(VarnoModem, AStartUpWithASilentModemTriesFiveTimesAndGoesOn)
{
    StandIns standIns(root_.path());
    plugModem({"--mode", "silent"});
    startVarno(storedLinks(false, true));
    login();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(10u, heard().size());
    EXPECT_TRUE(session_.holdAfter(0, "Запуск 2G"));
    EXPECT_TRUE(standIns.calls("pppd").empty());
    EXPECT_TRUE(Stored2G());
    EXPECT_TRUE(iconsBecome("varno_bar_2g_down")) << diagnostics();
}

// Item 88's failures on a running Varno, another modem plugged in for each
// fault: each failed start shows its step's lines, stores nothing and starts
// no pppd, and only a known operator gets its chat script. A port left open
// on an unplugged modem fails the next first try unheard (the released port
// of item 89 or of a fresh Varno does not); the second opens it afresh. Two
// starts of Varno: each exchange waits the port's real second.
TEST_F(VarnoModem, AModemSilentForTheFirstTryIsConnectedAndAFailedStartShowsItsLines)
{
    StandIns standIns(root_.path());
    plugModem({"--silent-first", "2"});
    startTo2G();
    if (HasFatalFailure())
        return;
    size_t mark = session_.size();
    start2GShowing({"2G", "модем", "подключен"}, "Отключить");
    if (HasFatalFailure())
        return;
    EXPECT_EQ((std::vector<std::string>{"AT+CFUN=1,1", "ATE0", "AT+CFUN=1,1", "ATE0", "AT+CPIN?", "AT+CIMI",
                                        "AT+IPR=?", "AT+IPR=115200"}),
              heard());
    EXPECT_FALSE(showsLines(mark, {"Подключите", "модем"}));
    EXPECT_EQ((std::vector<std::string>{"pppd debug 115200 call megafon"}), standIns.calls("pppd"));
    EXPECT_TRUE(Stored2G());
    mark = session_.size();
    session_.press("KEY_2");
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return session_.holdAfter(mark, "Подключить"); }, 60)) << diagnostics();
    ASSERT_FALSE(Stored2G());
    std::filesystem::remove(root_.at("/etc/ppp/chatscripts/megafon.chat"));
    standIns.clearCalls();
    expectFailedStarts(standIns, {
                                     {{"--mode", "silent"}, {"Подключите", "модем"}, 2, 2, false},
                                     {{"--sim-pin"}, {"Подключите SIM", "и отключите", "PIN"}, 3, 1, false},
                                 });
}

TEST_F(VarnoModem, AnUnknownOperatorOrARefusedRateFailTheStart)
{
    StandIns standIns(root_.path());
    startTo2G();
    if (HasFatalFailure())
        return;
    expectFailedStarts(standIns, {
                                     // 99999: no operator's network code.
                                     {{"--imsi", "999990123456789"},
                                      {"Убедитесь,", "что данный", "оператор", "поддерживается"},
                                      4,
                                      2,
                                      false},
                                     {{"--ipr-error"}, {"Ошибка", "инициализации", "модема"}, 6, 1, true},
                                 });
}
