// The Wi-Fi screens over the menu's real Varno_Wifi, with the wireless tools
// replaced by the stand-ins of tests/standins and their model of the access
// points in range: the on/off choice and WIFI_UP, the wizard's list, masked
// pass phrase entry and connection, the factory preset, the list of
// networks and the state names. Keys are injected through the keyboard
// stand-in; screens are read back as test-server events.
#include "EncodeConvertor.h"
#include "events_peek.h"
#include "key_text.h"
#include "net.h"
#include "register_paths.h"
#include "screen_lines.h"
#include "test_menu_fixture.h"
#include "../../../tests/standins/standins.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kPass = "pa55word";
// Two networks of one name (the weaker is dropped), one of Cyrillic bytes
// as wpa_cli escapes them ("Касса") and the office network.
const char* const kScan = "66:77:88:99:AA:BB\t2412\t-52\t[WPA2-PSK-CCMP][ESS]\tShop\n"
                          "66:77:88:99:AA:BC\t5180\t-70\t[WPA2-PSK-CCMP][ESS]\tShop\n"
                          "00:11:22:33:44:66\t2437\t-60\t[WPA2-PSK-CCMP][ESS]\t"
                          "\\xd0\\x9a\\xd0\\xb0\\xd1\\x81\\xd1\\x81\\xd0\\xb0\n"
                          "00:11:22:33:44:55\t2437\t-40\t[WPA2-PSK-CCMP][ESS]\torvika-lab\n";

class MenuWifiTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // The library keeps its own tick source, which the manual ticks of
        // this process do not reach: its pauses are made short instead.
        ::setenv("VARNO_WIFI_PAUSES", "0,0,0", 1);
        RemoveTree(LcdRoot().at("/standin"));
        ::unlink(LcdRoot().at("/Varno/wifi/wifiDB.db").c_str());
        ::unlink(LcdRoot().at("/etc/wpa_supplicant.conf").c_str());
        LcdRoot().mkdirs("/etc");
        tools = std::make_unique<StandIns>(LcdRoot().path());
        tools->installWpaCli();
        tools->set("scan_results", kScan);
        tools->set("access_points", std::string("66:77:88:99:AA:BB\t") + kPass + "\tShop\n");
        tools->set("dhcp_lease", "192.168.7.20");
    }
    void TearDown() override
    {
        MenuTest::TearDown();
        tools.reset();
        ::unsetenv("VARNO_WIFI_PAUSES");
    }

    // A Menu whose manager has started the supplicant, as the start-up does.
    Menu& started()
    {
        Menu& m = make();
        EXPECT_TRUE(run([&] { return m.wifi.init(); }));
        tools->clearCalls();
        TakeEvents(*m.testApi);
        return m;
    }
    // Runs the flow on a thread and moves the clock on while it sleeps. The
    // manager's settling pauses are seconds of ticks and every key wait
    // here has no time-out, so the clock moves in large steps.
    template <class F>
    auto run(F call) -> decltype(call())
    {
        std::atomic<int> tid{0};
        auto f = AsyncTracked(tid, call);
        for (uint32_t t = 0; f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++t) {
            if (t == kMaxSteps) {
                ADD_FAILURE() << "still waiting after " << kMaxSteps << " steps";
                press(KEY_ENTER);
            }
            AsleepOrDone(tid, [&] { return FutureReady(f); });
            Platform_TicksAdvance(kStepTicks);
        }
        return f.get();
    }
    template <class F>
    auto withKeys(const std::string& keys, F call) -> decltype(call())
    {
        for (uint8_t k : KeysOfText(keys))
            press(k);
        return run(call);
    }
    std::vector<std::string> events() { return TakeEvents(*menu->testApi); }
    // The list and notification screens but the busy indicator's.
    static std::vector<std::string> Shown(const std::vector<std::string>& events)
    {
        std::vector<std::string> out;
        for (const std::string& s : ScreenLines(events))
            if (s.rfind("NOTIFICATION_LOADING", 0) != 0)
                out.push_back(s);
        return out;
    }
    static constexpr uint32_t kMaxSteps = 3000;
    static constexpr uint32_t kStepTicks = 50;
    static uint8_t StoredWifiUp()
    {
        sqlWrapper db;
        Config cfg;
        cfg.WIFI_UP = 7;
        EXPECT_EQ(0, db.updateOptimized(1, ::WIFI_UP, &cfg));
        return cfg.WIFI_UP;
    }
    static void StoreWifiUp(uint8_t on)
    {
        sqlWrapper db;
        Config cfg;
        cfg.WIFI_UP = on;
        ASSERT_EQ(0, db.updateOptimized(0, ::WIFI_UP, &cfg));
    }

    std::unique_ptr<StandIns> tools;
};

}  // namespace

TEST(MenuWifiStatus, NamesEveryStateAndNothingElse)
{
    const struct {
        int value;
        const char* name;
    } cases[] = {
        {0, "WIFI_INTERFACE_DISABLED"}, {1, "WIFI_SCANNING"},       {2, "WIFI_ASSOCIATING"},
        {3, "WIFI_COMPLETED"},          {4, "WIFI_DISCONNECTED"},   {5, "WIFI_INITIALIZATION"},
        {6, "WIFI_UNKNOWN_STATE"},      {7, ""},                    {-1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, Menu::getWiFiStatus(static_cast<Varno_Wifi::WIFI_STATUS>(c.value))) << c.value;
}

TEST_F(MenuWifiTest, TheNetworkListKeepsTheManagersPositionsThroughTheFilter)
{
    Menu& m = started();
    const struct {
        const char* filter;
        std::vector<std::string> ssids;
        std::vector<int> indexes;
    } cases[] = {
        {"", {"Shop", toCp866("Касса"), "orvika-lab"}, {0, 1, 2}},
        {"orvika", {"orvika-lab"}, {2}},
        {"Sho", {"Shop"}, {0}},
        {"nowhere", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<Net_conf> nets;
        ASSERT_EQ(0, Net::getWiFiNets(nets, m.wifi, c.filter)) << c.filter;
        std::vector<std::string> ssids;
        std::vector<int> indexes;
        for (const Net_conf& n : nets) {
            ssids.push_back(n.ssid);
            indexes.push_back(n.index);
            EXPECT_EQ(0, n.key);
            EXPECT_TRUE(n.password.empty());
        }
        EXPECT_EQ(c.ssids, ssids) << c.filter;
        EXPECT_EQ(c.indexes, indexes) << c.filter;
    }
    EXPECT_TRUE(logged("getWiFiNets:: Filtered name: 'Shop'"));
    EXPECT_TRUE(logged("getWiFiNets:: OK name: 'orvika-lab'"));

    // A scan that cannot be read leaves what the caller had.
    tools->set("scan_results.fail", "always");
    std::vector<Net_conf> kept(1);
    kept[0].ssid = "before";
    EXPECT_EQ(-1, Net::getWiFiNets(kept, m.wifi, ""));
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ("before", kept[0].ssid);
}

TEST_F(MenuWifiTest, TheOnOffChoiceSwitchesTheInterfaceOnlyOnAChangeAndStoresWifiUp)
{
    const struct {
        bool on;          // the menu's flag before
        uint8_t stored;   // WIFI_UP in the database before
        const char* keys;
        bool onAfter;
        uint8_t storedAfter;
        std::vector<std::string> tools;  // the calls of ifconfig, killall and wpa_supplicant
    } cases[] = {
        // Up, and up again by the supplicant's start.
        {false, 0, "1E", true, 1, {"ifconfig wlan0 up", "ifconfig wlan0 up"}},
        {true, 1, "2E", false, 0, {"ifconfig wlan0 0.0.0.0", "ifconfig wlan0 down"}},
        {true, 0, "E", true, 1, {}},  // the same choice only rewrites the key
        {false, 0, "E", false, 0, {}},
        {true, 0, "C", true, 0, {}},  // cancel stores nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Menu& m = make();
        StoreWifiUp(c.stored);
        m.net_cfg.wifi_up = c.on;
        tools->clearCalls();
        withKeys(c.keys, [&] {
            m.wifi_state();
            return 0;
        });
        EXPECT_EQ(c.onAfter, m.net_cfg.wifi_up);
        EXPECT_EQ(c.storedAfter, StoredWifiUp());
        std::vector<std::string> seen;
        for (const std::string& call : tools->calls())
            if (call.rfind("ifconfig", 0) == 0)
                seen.push_back(call);
        EXPECT_EQ(c.tools, seen);
        // Switched on, the supplicant starts again and the address is asked for.
        EXPECT_EQ(c.onAfter && !c.on ? 1u : 0u, tools->calls("wpa_supplicant").size());
        EXPECT_EQ(c.onAfter && !c.on ? 1u : 0u, tools->calls("udhcpc").size());
        const std::vector<std::string> shown = Shown(events());
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(c.on ? "LIST:>1.Вкл.*|2.Выкл." : "LIST:1.Вкл.|>2.Выкл.*", shown.front());
        menu.reset();
        tools->stopDaemons();
    }
}

TEST_F(MenuWifiTest, TheWizardJoinsAndStoresThePassPhraseOfTheNetwork)
{
    // A plain pass phrase, and one of quotes, blanks, a semicolon and
    // Cyrillic bytes, which reaches the supplicant's file as it is.
    for (const std::string& pass : {std::string(kPass), "pa55 \"phrase\";'x " + toCp866("ключ")}) {
        SCOPED_TRACE(pass);
        tools->set("access_points", "66:77:88:99:AA:BB\t" + pass + "\tShop\n");
        Menu& m = started();
        ASSERT_TRUE(m.wifi.savePassword("66:77:88:99:AA:BB", pass));
        m.config.NET_WIFI_NAME = "Shop";
        setLogLevel_c(LOGSTORE_DEBUG);
        FreshLogDb(logPath());

        // The list (Shop preselected), the entry with the stored pass phrase,
        // the notice of the joined network.
        EXPECT_TRUE(withKeys("EEE", [&] { return m.wifi_settings(false); }));
        const std::vector<std::string> ev = events();
        EXPECT_EQ((std::vector<std::string>{"LIST:>1.Shop|2.Касса|3.orvika-lab",
                                            "NOTIFICATION_OK:Сеть Wi-Fi|Shop|подключена"}),
                  Shown(ev));
        // One asterisk per character (a CP866 byte), never the text.
        const std::vector<std::string> inputs = InputTexts(ev);
        EXPECT_NE(inputs.end(), std::find(inputs.begin(), inputs.end(), std::string(pass.size(), '*')));
        for (const std::string& text : inputs)
            EXPECT_EQ(std::string::npos, text.find(pass.substr(0, 4))) << text;

        EXPECT_EQ("Shop", m.net_cfg.ssid);
        EXPECT_EQ("66:77:88:99:AA:BB", m.net_cfg.bssid);
        EXPECT_EQ(0, m.net_cfg.index);
        EXPECT_EQ(pass, m.net_cfg.password);
        EXPECT_EQ(pass, m.editConfig.NET_PASS);
        EXPECT_EQ("Shop", m.editConfig.NET_WIFI_NAME);
        EXPECT_TRUE(m.correctionData.value.empty());
        EXPECT_FALSE(m.correctionData.masked);
        EXPECT_FALSE(m.keypad->secretEntry());

        struct stat st {};
        const std::string cfg = LcdRoot().at("/etc/wpa_supplicant.conf");
        ASSERT_EQ(0, ::stat(cfg.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);
        EXPECT_NE(std::string::npos, ReadWholeFile(cfg).find("\npsk=\"" + pass + "\"\n"));
        EXPECT_EQ(pass, m.wifi.getPassword("66:77:88:99:AA:BB"));
        EXPECT_TRUE(logged("wifi_settings:: COMPLITED!"));
        EXPECT_FALSE(logged(pass.substr(0, 4)));
        menu.reset();
        tools->stopDaemons();
    }
}

TEST_F(MenuWifiTest, TheWizardEndsOnEachWayOut)
{
    const struct {
        const char* name;
        bool start;        // the manager has started (else it is still initialising)
        const char* keys;  // the list, the entry and the notices
        const char* scan;  // what the scan finds
        bool factory;
        const char* current;  // NET_WIFI_NAME, the name the list preselects
        std::vector<std::string> shown;
        bool joined;
    } cases[] = {
        {"initialising", false, "E", kScan, false, "", {"NOTIFICATION_WARNING:Инициализация|Wi-Fi| | "}, false},
        {"cancel in the list", true, "C", kScan, false, "Касса", {"LIST:1.Shop|>2.Касса|3.orvika-lab"}, false},
        {"cancel in the entry goes back", true, "ECC", kScan, false, "",
         {"LIST:>1.Shop|2.Касса|3.orvika-lab", "LIST:>1.Shop|2.Касса|3.orvika-lab"}, false},
        // No stored pass phrase: the entry starts empty; "2" types a letter.
        {"wrong pass phrase", true, "E2EE", kScan, false, "",
         {"LIST:>1.Shop|2.Касса|3.orvika-lab", "NOTIFICATION_WARNING:Ошибка|подключения|к сети| "}, false},
        {"nothing found", true, "E", "", false, "", {"NOTIFICATION_WARNING:Сети|не найдены| "}, false},
        {"factory, nothing found", true, "E", "66:77:88:99:AA:BB\t2412\t-52\t[WPA2-PSK-CCMP][ESS]\tShop\n", true, "",
         {"NOTIFICATION_WARNING:orvika[N]|Сети|не найдены| "}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools->set("scan_results", c.scan);
        Menu& m = c.start ? started() : make();
        m.config.NET_WIFI_NAME = toCp866(c.current);
        EXPECT_EQ(c.joined, withKeys(c.keys, [&] { return m.wifi_settings(c.factory); }));
        EXPECT_EQ(c.shown, Shown(events()));
        EXPECT_TRUE(logged("wifi_settings:: ESCAPED!"));
        menu.reset();
        tools->stopDaemons();
    }
}

TEST_F(MenuWifiTest, TheFactoryPresetOffersTheFactoryNetworkWithItsPassword)
{
    Menu& m = started();
    tools->set("access_points", "00:11:22:33:44:55\t46193857\torvika-lab\n");
    EXPECT_TRUE(withKeys("EEE", [&] { return m.wifi_settings(true); }));
    const std::vector<std::string> ev = events();
    const std::vector<std::string> shown = Shown(ev);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ("LIST:>1.orvika-lab", shown.front());
    const std::vector<std::string> inputs = InputTexts(ev);
    EXPECT_NE(inputs.end(), std::find(inputs.begin(), inputs.end(), std::string(8, '*')));
    EXPECT_EQ(2, m.net_cfg.index);
    EXPECT_EQ("46193857", m.wifi.getPassword("00:11:22:33:44:55"));
    menu.reset();
    tools->stopDaemons();

    // The deployment's settings name another factory network.
    const std::string deploy = LcdRoot().at("/Varno/deploy.conf");
    LcdRoot().writeFile("/Varno/deploy.conf", "wifiFactoryName=Sho\nwifiFactoryPassword=s3cret99\n");
    ::chmod(deploy.c_str(), 0600);
    tools->set("access_points", "66:77:88:99:AA:BB\ts3cret99\tShop\n");
    Menu& d = started();
    const bool joined = withKeys("EEE", [&] { return d.wifi_settings(true); });
    ::unlink(deploy.c_str());
    EXPECT_TRUE(joined);
    const std::vector<std::string> again = Shown(events());
    ASSERT_FALSE(again.empty());
    EXPECT_EQ("LIST:>1.Shop", again.front());
    EXPECT_EQ("s3cret99", d.wifi.getPassword("66:77:88:99:AA:BB"));
}
