// The Ethernet dialog and switch with keys injected through the keyboard
// stand-in, the network script and ifconfig as stand-ins, and the link of
// eth0 as files under the root: what reaches /etc/netcfg, what the
// configuration database keeps, and what the screens show.
#include "EncodeConvertor.h"
#include "constants.h"
#include "key_text.h"
#include "screen_lines.h"
#include "sqlWrapper.h"
#include "standins.h"
#include "test_menu_fixture.h"

#include <string>
#include <vector>

namespace {

const char* const kUp = "NOTIFICATION_OK:Сеть|Ethernet|подключена";
const char* const kDown = "NOTIFICATION_WARNING:Ошибка|подключения|к сети| ";

struct Stored {
    bool manual;
    std::string ip, mask, gw, dns1, dns2;
    bool operator==(const Stored& o) const
    {
        return manual == o.manual && ip == o.ip && mask == o.mask && gw == o.gw && dns1 == o.dns1 && dns2 == o.dns2;
    }
};

std::ostream& operator<<(std::ostream& os, const Stored& s)
{
    return os << s.manual << " " << s.ip << "/" << s.mask << "/" << s.gw << "/" << s.dns1 << "/" << s.dns2;
}

class MenuEthernetTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        LcdRoot().mkdirs("/etc");
        ::unlink(netcfgPath().c_str());
        RemoveTree(LcdRoot().at("/sys/class/net/eth0"));
        standIns.installCash();
        standIns.clearCalls();
        standIns.remove("eth0.link");
    }
    void TearDown() override
    {
        // The root is the test program's: a link left up would be seen by
        // the next test that asks for one.
        RemoveTree(LcdRoot().at("/sys/class/net/eth0"));
        MenuTest::TearDown();
    }
    static std::string netcfgPath() { return LcdRoot().at("/etc/netcfg"); }
    static bool haveNetcfg() { return ::access(netcfgPath().c_str(), F_OK) == 0; }

    static void store(const Stored& s)
    {
        sqlWrapper db;
        Config c;
        db.updateOptimized(1, ETHERNET_SETTINGS_MASK, &c);
        c.ETH_MANUAL = s.manual;
        c.IP_ADDRESS = s.ip;
        c.MASK = s.mask;
        c.ROUTER = s.gw;
        c.DNS_MAIN = s.dns1;
        c.DNS_ADD = s.dns2;
        ASSERT_EQ(0, db.updateOptimized(0, ETHERNET_SETTINGS_MASK, &c));
    }
    static Stored stored()
    {
        sqlWrapper db;
        Config c;
        db.updateOptimized(1, ETHERNET_SETTINGS_MASK, &c);
        return {c.ETH_MANUAL, c.IP_ADDRESS, c.MASK, c.ROUTER, c.DNS_MAIN, c.DNS_ADD};
    }
    static bool storedEthUp()
    {
        sqlWrapper db;
        Config c;
        db.updateOptimized(1, ::ETH_UP, &c);
        return c.ETH_UP;
    }
    // Presses the keys, runs the dialog and gives the screens it showed.
    std::vector<std::string> run(void (Menu::*op)(), const std::string& keys)
    {
        TakeEvents(*menu->testApi);
        for (uint8_t k : KeysOfText(keys))
            press(k);
        withClock([&] {
            (menu.get()->*op)();
            return 0;
        });
        return ScreenLines(TakeEvents(*menu->testApi));
    }

    StandIns standIns{LcdRoot().path()};
};

}  // namespace

TEST_F(MenuEthernetTest, AutomaticModeStoresEmptyAddressesAndWritesThreeEmptyLines)
{
    store({true, "10.1.2.3", "255.0.0.0", "10.1.2.1", "10.1.2.53", "10.1.2.54"});
    Menu& m = make();
    standIns.set("eth0.link", "1 up\n");
    const auto shown = run(&Menu::eth_settings, "1EE");
    EXPECT_EQ((std::vector<std::string>{"LIST:1.Автоматич.|>2.Ручная*", "LIST:>1.Автоматич.*|2.Ручная", kUp}), shown);
    EXPECT_EQ("MASK=\nIPADDR=\nGW=\n", ReadWholeFile(netcfgPath()));
    EXPECT_EQ(std::vector<std::string>{"cash eth connect"}, standIns.calls());
    EXPECT_EQ((Stored{false, "", "", "", "", ""}), stored());
    EXPECT_FALSE(m.net_cfg.eth_manual);
    EXPECT_EQ("", m.config.IP_ADDRESS + m.net_cfg.ip_address);
    EXPECT_TRUE(logged("ETHERNET SETTINGS ESCAPED!"));

    // Stored before it is applied, whatever the link does.
    store({true, "10.1.2.3", "", "10.1.2.1", "", ""});
    standIns.set("eth0.link", "0 down\n");
    EXPECT_EQ(kDown, run(&Menu::eth_settings, "1EE").back());
    EXPECT_EQ((Stored{false, "", "", "", "", ""}), stored());
}

TEST_F(MenuEthernetTest, ManualSettingsAreWrittenAsTypedAndStoredOnceTheLinkIsUp)
{
    Menu& m = make();
    standIns.set("eth0.link", "1 up\n");
    // Address, no mask, gateway, no preferred DNS, an alternative DNS.
    const auto shown = run(&Menu::eth_settings, "2E" "10,1,2,3E" "E" "10,1,2,1E" "E" "10,1,2,54E" "E");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(kUp, shown.back());
    EXPECT_EQ("MASK=\nIPADDR=10.1.2.3\nGW=10.1.2.1\nDNS2=10.1.2.54\n", ReadWholeFile(netcfgPath()));
    EXPECT_EQ((Stored{true, "10.1.2.3", "", "10.1.2.1", "", "10.1.2.54"}), stored());
    EXPECT_EQ("10.1.2.54", m.net_cfg.dns_add);
    EXPECT_TRUE(logged("ETHERNET SETTINGS COMPLITED!"));
}

// Settings whose link stays down, and typed values that are no IPv4
// address (refused before the file is touched, even with the link up), are
// not stored: the next run starts from the stored values.
TEST_F(MenuEthernetTest, SettingsThatAreRefusedOrLeaveTheLinkDownAreNotStored)
{
    const Stored old{true, "10.9.9.9", "255.255.0.0", "10.9.9.1", "10.9.9.53", ""};
    store(old);
    Menu& m = make();
    const struct {
        const char* link;
        const char* ip;
        bool written;
    } cases[] = {
        {"0 down", "10,1,2,3", true},
        {"1 dormant", "10,1,2,3", true},
        {"1 up", "10,1,2", false},
        {"1 up", "300,1,2,3", false},
    };
    for (const auto& c : cases) {
        ::unlink(netcfgPath().c_str());
        LcdRoot().mkdirs("/sys/class/net/eth0");
        LcdRoot().writeFile("/sys/class/net/eth0/carrier", "1\n");
        LcdRoot().writeFile("/sys/class/net/eth0/operstate", "up\n");
        standIns.set("eth0.link", std::string(c.link) + "\n");
        standIns.clearCalls();
        // Each entry starts from the stored text: Delete clears it first.
        const std::string clear(16, 'D');
        const auto shown = run(&Menu::eth_settings, "2E" + clear + c.ip + "E" "E" "E" "E" "E" "E");
        ASSERT_FALSE(shown.empty()) << c.ip;
        EXPECT_EQ(kDown, shown.back()) << c.link << " " << c.ip;
        EXPECT_EQ(old, stored()) << c.link << " " << c.ip;
        EXPECT_EQ(c.written, haveNetcfg()) << c.ip;
        EXPECT_EQ(c.written, !standIns.calls().empty()) << c.ip;
        // Again: the first entry shows the stored address; Cancel there goes
        // back to the mode list, Cancel there leaves.
        const auto again = run(&Menu::eth_settings, "2ECC");
        EXPECT_EQ(2u, again.size());
        EXPECT_EQ(old.ip, m.net_cfg.ip_address);
    }
}

TEST_F(MenuEthernetTest, CancelAtTheModeListLeavesFileAndDatabaseUntouched)
{
    const Stored old{true, "10.9.9.9", "", "10.9.9.1", "", ""};
    store(old);
    make();
    EXPECT_EQ(std::vector<std::string>{"LIST:1.Автоматич.|>2.Ручная*"}, run(&Menu::eth_settings, "C"));
    EXPECT_FALSE(haveNetcfg());
    EXPECT_TRUE(standIns.calls().empty());
    EXPECT_EQ(old, stored());
    EXPECT_TRUE(logged("ETHERNET SETTINGS ESCAPED!"));
}

TEST_F(MenuEthernetTest, TheSwitchRunsIfconfigOnlyForAChangeAndStoresEthUpEitherWay)
{
    const struct {
        bool before;
        const char* keys;
        std::vector<std::string> calls;
        bool after;
    } cases[] = {
        {false, "1E", {"ifconfig eth0 up"}, true},
        {true, "2E", {"ifconfig eth0 down"}, false},
        {true, "1E", {}, true},
        {false, "2E", {}, false},
        {true, "C", {}, true},
    };
    for (const auto& c : cases) {
        {
            sqlWrapper db;
            Config cfg;
            cfg.ETH_UP = c.before;
            ASSERT_EQ(0, db.updateOptimized(0, ::ETH_UP, &cfg));
        }
        Menu& m = make();
        m.config.ETH_UP = !c.before;  // the switch reads the database
        standIns.clearCalls();
        run(&Menu::eth_state, c.keys);
        EXPECT_EQ(c.calls, standIns.calls()) << c.keys;
        EXPECT_EQ(c.after, storedEthUp()) << c.keys;
        EXPECT_EQ(c.after, m.config.ETH_UP) << c.keys;
        EXPECT_EQ(c.after, m.net_cfg.eth_up) << c.keys;
    }
}

TEST_F(MenuEthernetTest, TheWorkingRecordFollowsTheConfiguration)
{
    Menu& m = make();
    m.config.ETH_UP = true;
    m.config.ETH_MANUAL = true;
    m.config.IP_ADDRESS = "10.1.2.3";
    m.config.DNS_ADD = "10.1.2.54";
    m.config.WIFI_UP = true;
    m.config.NET_WIFI_NAME = "Сеть";
    m.config.NET_WIFI_KEY = 3;
    m.config.NET_WIFI_SIGNAL = -40;
    m.config.NET_PASS = "pass phrase";
    m.config.IS_2G_UP = true;
    m.net_cfg.bssid = "00:11:22:33:44:55";
    m.net_cfg.index = 4;
    m.net_data_update();
    const Net_conf& n = m.net_cfg;
    EXPECT_TRUE(n.eth_up && n.eth_manual && n.wifi_up && n.is_2g_up);
    EXPECT_EQ("10.1.2.3|10.1.2.54|Сеть|pass phrase", n.ip_address + "|" + n.dns_add + "|" + n.ssid + "|" + n.password);
    EXPECT_EQ(3, n.key);
    EXPECT_EQ(-40, n.signal);
    EXPECT_EQ(0, n.index);
    EXPECT_EQ("00:11:22:33:44:55", n.bssid);

    m.files.reset();
    m.config.ETH_UP = false;
    m.net_data_update();
    EXPECT_TRUE(m.net_cfg.eth_up) << "no file store: nothing changes";
    EXPECT_TRUE(logged("net_data_update"));
}
