// The Wi-Fi manager against the tool stand-ins: scanning and the network
// list, the supplicant's start and configuration, connecting, the state
// words, and the address request.
#include "standins.h"
#include "testsupport/testroot.h"
#include "wlanctl/lib_varno_wifi.h"

#include <gtest/gtest.h>
#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::string Line(const std::string& bssid, const std::string& flags, const std::string& ssid,
                 const std::string& freq = "2412", const std::string& level = "-45")
{
    return bssid + "\t" + freq + "\t" + level + "\t" + flags + "\t" + ssid + "\n";
}

// The pass phrase goes between the quotes unchanged, so a phrase with quotes of its own is
// expected in the file exactly as typed.
std::string Config(const std::string& bssid, const std::string& psk)
{
    return "ctrl_interface=/var/run/wpa_supplicant\nnetwork={\nbssid=" + bssid + "\npsk=\"" + psk + "\"\n}\n";
}

// The network the manager falls back to when the supplicant does not start; the failure tests
// compare the whole file with it.
const std::string kDefaultConfig = Config("BE:EF:13:00:00:00", "90817263");

class WifiManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/etc");
        root_.mkdirs("/Varno");
        tools_.installWpaCli();
        make();
    }
    void TearDown() override { wifi_.reset(); }
    // The new manager is built before the old one is destroyed, so for a moment two exist when a
    // test calls this again.
    void make(Varno_Wifi::Pauses p = Fast()) { wifi_ = std::make_unique<Varno_Wifi>(p); }
    // Drops the settling pauses to zero so that a start or a connection costs almost no waiting;
    // only the poll interval stays above zero.
    static Varno_Wifi::Pauses Fast()
    {
        Varno_Wifi::Pauses p;
        p.poll = 20ms;
        p.iface = 0ms;
        p.supplicant = 0ms;
        return p;
    }
    std::string config() const { return root_.readFile("/etc/wpa_supplicant.conf"); }
    // A started supplicant with the given networks in its scan results.
    void scanned(const std::string& results)
    {
        // The results are planted before the scan reads them, and init() comes before scan_net()
        // because a scan without a supplicant yields an empty list. An ASSERT here leaves only
        // this helper, so a test that calls it still runs on after a failure.
        tools_.set("scan_results", results);
        ASSERT_TRUE(wifi_->init());
        ASSERT_TRUE(wifi_->scan_net());
        // Forgets the calls made by the start and the scan, so that a test counts only what its
        // own steps cause.
        tools_.clearCalls();
    }

    // Order matters: tools_ is initialised from root_.path(), so root_ must be declared first.
    // Destruction runs the other way round, with the root going last.
    TestRoot root_;
    StandIns tools_{root_.path()};
    std::unique_ptr<Varno_Wifi> wifi_;
};

TEST_F(WifiManager, ScanListsTheNetworksOncePerNameInTheOrderPrinted)
{
    // Eight lines go in and three networks come out. The second Office repeats a name, Open cafe
    // and No flags have no accepted security flag, and two lines have a missing or empty name. In
    // the last line the name ends at the next tab, so "With tab\textra" is listed as "With tab".
    tools_.set("scan_results", Line("00:11:22:33:44:55", "[WPA2-PSK-CCMP][ESS]", "Office", "2437", "-40") +
                                   Line("66:77:88:99:aa:bb", "[WEP][ESS]", "Shop") +
                                   Line("00:11:22:33:44:66", "[WPA2-PSK-CCMP][ESS]", "Office", "5180", "-70") +
                                   Line("00:00:00:00:00:01", "[ESS]", "Open cafe") +
                                   Line("00:00:00:00:00:02", "", "No flags") +
                                   "00:00:00:00:00:03\t2412\t-50\t[WPA2-PSK-CCMP][ESS]\n" +  // hidden: no name field
                                   Line("00:00:00:00:00:04", "[WPA2-PSK-CCMP][ESS]", "") +
                                   "00:00:00:00:00:05\t2462\t-60\t[WPA-PSK-TKIP][ESS]\tWith tab\textra\n");
    ASSERT_TRUE(wifi_->init());
    tools_.clearCalls();
    ASSERT_TRUE(wifi_->scan_net());

    // Exact comparison: one scan request followed by one read of the results, in that order and
    // with nothing else sent to wpa_cli.
    EXPECT_EQ(tools_.calls("wpa_cli"),
              (std::vector<std::string>{"wpa_cli -i wlan0 scan", "wpa_cli -i wlan0 scan_results"}));
    auto list = wifi_->getWifi_networks();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].ssid, "Office");
    EXPECT_EQ(list[0].bssid, "00:11:22:33:44:55");  // the first access point of the name wins
    EXPECT_EQ(list[0].freq, 2437);
    EXPECT_EQ(list[0].level, -40);
    EXPECT_EQ(list[0].flags, "[WPA2-PSK-CCMP][ESS]");
    EXPECT_EQ(list[1].ssid, "Shop");
    EXPECT_EQ(list[2].ssid, "With tab");
    EXPECT_EQ(list[2].freq, 2462);
}

// Pairs the flags of one scan line with the number expected for the security class. Zero is the
// test's own mark for a network that must be left out of the list.
struct SecCase {
    const char* flags;
    int sec;  // 0: not listed
};

class WifiSecurity : public WifiManager, public ::testing::WithParamInterface<SecCase> {};

TEST_P(WifiSecurity, FlagsGiveTheSecurityClass)
{
    scanned(Line("00:11:22:33:44:55", GetParam().flags, "Net"));
    auto list = wifi_->getWifi_networks();
    if (GetParam().sec == 0) {
        EXPECT_TRUE(list.empty());
        return;
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(static_cast<int>(list[0].sec), GetParam().sec);
}

// The first case carries both WPA and WPA2 and must give 1, while WPA2 alone gives 2, so the
// presence of WPA decides. A bare [ESS] names no security and is not listed.
INSTANTIATE_TEST_SUITE_P(Flags, WifiSecurity,
                         ::testing::Values(SecCase{"[WPA-PSK-CCMP][WPA2-PSK-CCMP][ESS]", 1},
                                           SecCase{"[WPA2-PSK-CCMP][ESS]", 2}, SecCase{"[WEP][ESS]", 3},
                                           SecCase{"[WPA2-EAP-CCMP][ESS]", 4}, SecCase{"[ESS]", 0}));

// The printed side holds literal backslashes, as raw strings, while the expected side holds real
// bytes.
struct NameCase {
    const char* printed;   // as wpa_cli escapes it
    const char* expected;  // CP866; nullptr: not listed
};

class WifiNames : public WifiManager, public ::testing::WithParamInterface<NameCase> {};

TEST_P(WifiNames, RussianLettersBecomeCp866)
{
    scanned(Line("00:11:22:33:44:55", "[WPA2-PSK-CCMP][ESS]", GetParam().printed));
    auto list = wifi_->getWifi_networks();
    if (!GetParam().expected) {
        EXPECT_TRUE(list.empty());
        return;
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ssid, GetParam().expected);
}

// Each Russian letter arrives as two escaped UTF-8 bytes and leaves as one CP866 byte. For
// example, \xd0\x9a is U+041A, ten places after U+0410, and CP866 starts its capitals at 0x80,
// giving 0x8A. Small letters are split in CP866, so the second case includes 0xAF and 0xE0, the
// two sides of the gap. The letters U+0401 and U+0451 lie outside the main run and map to 0xF0 and
// 0xF1.
INSTANTIATE_TEST_SUITE_P(
    Escapes, WifiNames,
    ::testing::Values(NameCase{R"(\xd0\x9a\xd0\xb0\xd1\x81\xd1\x81\xd0\xb0)", "\x8A\xA0\xE1\xE1\xA0"},
                      NameCase{R"(\xd0\x90\xd0\xaf\xd0\xb0\xd0\xbf\xd1\x80\xd1\x8f)", "\x80\x9F\xA0\xAF\xE0\xEF"},
                      NameCase{R"(\xd0\x81\xd1\x91)", "\xF0\xF1"},
                      NameCase{R"(Wi\xd0\x82Fi)", "WiFi"},           // not a Russian letter: dropped
                      NameCase{R"(\xd0\x82)", nullptr},                // nothing left: not listed
                      NameCase{R"(Net\xd0)", R"(Net\xd0)"},            // incomplete escape kept as text
                      NameCase{R"(Net\xd0\x9)", "Net"},                // cut pair at the end: dropped
                      NameCase{R"(Caf\xc3\xa9)", R"(Caf\xc3\xa9)"},    // other bytes stay escaped
                      NameCase{R"(\xd0\x9A)", nullptr}));              // upper-case hex is not wpa_cli's

TEST_F(WifiManager, ScanThatCannotBeReadFailsAndEmptiesTheList)
{
    scanned(Line("00:11:22:33:44:55", "[WPA2-PSK-CCMP][ESS]", "Office"));
    ASSERT_EQ(wifi_->getWifi_networks().size(), 1u);
    // Makes only the reading of results fail. The list held one network before, so the empty list
    // afterwards shows that old entries are not kept after a failed scan.
    tools_.set("scan_results.fail", "1");
    EXPECT_FALSE(wifi_->scan_net());
    EXPECT_TRUE(wifi_->getWifi_networks().empty());
}

TEST_F(WifiManager, WithoutASupplicantTheScanIsEmptyAndTheStateUnknown)
{
    // Results are planted although init() is never called, so the empty list comes from the
    // supplicant not running and not from a lack of networks. The scan still returns true in that
    // case.
    tools_.set("scan_results", Line("00:11:22:33:44:55", "[WPA2-PSK-CCMP][ESS]", "Office"));
    EXPECT_TRUE(wifi_->scan_net());
    EXPECT_TRUE(wifi_->getWifi_networks().empty());
    EXPECT_EQ(wifi_->request_status(), Varno_Wifi::WIFI_UNKNOWN_STATE);
}

// Uses no fixture, because WifiManager's SetUp() would install wpa_cli.
TEST(WifiManagerWithoutWpaCli, CommandsFailAndTheStateIsUnknown)
{
    TestRoot root;
    root.mkdirs("/Varno");
    StandIns tools(root.path());  // no wpa_cli at either board path
    Varno_Wifi::Pauses fast;
    fast.poll = 0ms;
    Varno_Wifi wifi(fast);
    EXPECT_TRUE(wifi.scan_net());
    EXPECT_TRUE(wifi.getWifi_networks().empty());
    EXPECT_EQ(wifi.request_status(), Varno_Wifi::WIFI_UNKNOWN_STATE);
    EXPECT_FALSE(wifi.is_ip_available());
}

struct StateCase {
    const char* word;
    Varno_Wifi::WIFI_STATUS state;
};

class WifiStates : public WifiManager, public ::testing::WithParamInterface<StateCase> {};

// request_status() asks the tool and returns the state; get_status() must then give the same
// value, which shows that the answer was remembered.
TEST_P(WifiStates, EveryStateWordIsMapped)
{
    ASSERT_TRUE(wifi_->init());
    tools_.set("wpa_state", GetParam().word);
    EXPECT_EQ(wifi_->request_status(), GetParam().state);
    EXPECT_EQ(wifi_->get_status(), GetParam().state);
}

// Words are matched exactly, including case: "COMPLETED" is known while "completed" is not. The
// handshake and association steps, like an empty word, all count as the unknown state.
INSTANTIATE_TEST_SUITE_P(
    Words, WifiStates,
    ::testing::Values(StateCase{"INTERFACE_DISABLED", Varno_Wifi::WIFI_INTERFACE_DISABLED},
                      StateCase{"SCANNING", Varno_Wifi::WIFI_SCANNING},
                      StateCase{"ASSOCIATING", Varno_Wifi::WIFI_ASSOCIATING},
                      StateCase{"COMPLETED", Varno_Wifi::WIFI_COMPLETED},
                      StateCase{"DISCONNECTED", Varno_Wifi::WIFI_DISCONNECTED},
                      StateCase{"4WAY_HANDSHAKE", Varno_Wifi::WIFI_UNKNOWN_STATE},
                      StateCase{"GROUP_HANDSHAKE", Varno_Wifi::WIFI_UNKNOWN_STATE},
                      StateCase{"AUTHENTICATING", Varno_Wifi::WIFI_UNKNOWN_STATE},
                      StateCase{"ASSOCIATED", Varno_Wifi::WIFI_UNKNOWN_STATE},
                      StateCase{"INACTIVE", Varno_Wifi::WIFI_UNKNOWN_STATE},
                      StateCase{"completed", Varno_Wifi::WIFI_UNKNOWN_STATE},
                      StateCase{"", Varno_Wifi::WIFI_UNKNOWN_STATE}));

TEST_F(WifiManager, InitRestartsTheSupplicantOnTheInterface)
{
    EXPECT_EQ(wifi_->get_status(), Varno_Wifi::WIFI_INITIALIZATION);
    ASSERT_TRUE(wifi_->init());
    pid_t first = tools_.daemon("wpa_supplicant");
    ASSERT_NE(first, 0);
    EXPECT_EQ(wifi_->get_status(), Varno_Wifi::WIFI_DISCONNECTED);
    EXPECT_EQ(tools_.calls("wpa_supplicant"),
              (std::vector<std::string>{"wpa_supplicant -Dnl80211 -iwlan0 -c" + root_.at("/etc/wpa_supplicant.conf")}));
    EXPECT_EQ(tools_.calls("ifconfig"), (std::vector<std::string>{"ifconfig wlan0 up"}));
    // Nothing was running before the first init(), so nothing may be killed. The second init()
    // below finds a running supplicant and must stop it once before starting another, hence the
    // different process id.
    EXPECT_EQ(tools_.count("killall wpa_supplicant"), 0u);

    ASSERT_TRUE(wifi_->init());
    EXPECT_EQ(tools_.count("killall wpa_supplicant"), 1u);
    EXPECT_NE(tools_.daemon("wpa_supplicant"), 0);
    EXPECT_NE(tools_.daemon("wpa_supplicant"), first);
}

TEST_F(WifiManager, ASupplicantThatFailsOnceStartsOnTheDefaultNetwork)
{
    tools_.set("wpa_supplicant.fail", "1");
    EXPECT_TRUE(wifi_->init());
    EXPECT_EQ(tools_.calls("wpa_supplicant").size(), 2u);
    EXPECT_EQ(tools_.get("wpa_supplicant.conf.used"), kDefaultConfig);
}

TEST_F(WifiManager, ASupplicantThatNeverStartsLeavesTheDefaultNetwork)
{
    // Starts from another network's file, so finding the default afterwards proves that it was
    // rewritten.
    root_.writeFile("/etc/wpa_supplicant.conf", Config("00:11:22:33:44:55", "old-pass"));
    tools_.set("wpa_supplicant.fail", "always");
    EXPECT_FALSE(wifi_->init());
    // One start with the existing file and one with the default; after that init() gives up.
    EXPECT_EQ(tools_.calls("wpa_supplicant").size(), 2u);
    EXPECT_EQ(config(), kDefaultConfig);
    EXPECT_EQ(wifi_->get_status(), Varno_Wifi::WIFI_UNKNOWN_STATE);
}

TEST_F(WifiManager, ConnectWritesTheNetworkRestartsTheSupplicantAndKeepsThePassPhrase)
{
    scanned(Line("00:11:22:33:44:55", "[WPA2-PSK-CCMP][ESS]", "Office") +
            Line("66:77:88:99:aa:bb", "[WPA2-PSK-CCMP][ESS]", "Shop"));
    // Taken before connecting, so that the later check can tell a restarted supplicant from one
    // left running.
    pid_t before = tools_.daemon("wpa_supplicant");
    tools_.set("dhcp_lease", "192.168.1.23");
    tools_.set("wpa_state", "COMPLETED");

    // Index 1 is Shop, the second name in the scan, so the file must carry 66:77:88:99:aa:bb. The
    // quotes and the apostrophe check that the phrase reaches both the file and the store
    // unaltered.
    ASSERT_TRUE(wifi_->connect(1, "pass \"phrase\" it's"));

    EXPECT_EQ(config(), Config("66:77:88:99:aa:bb", "pass \"phrase\" it's"));
    struct stat st {};
    ASSERT_EQ(::stat(root_.at("/etc/wpa_supplicant.conf").c_str(), &st), 0);
    // The file holds the pass phrase in plain text, so only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(tools_.get("wpa_supplicant.conf.used"), config());  // started after the file was written
    EXPECT_GE(tools_.count("killall wpa_supplicant"), 1u);
    EXPECT_NE(tools_.daemon("wpa_supplicant"), 0);
    EXPECT_NE(tools_.daemon("wpa_supplicant"), before);
    EXPECT_EQ(tools_.calls("udhcpc"), (std::vector<std::string>{"udhcpc -n -t 6 -i wlan0 -q"}));
    EXPECT_EQ(wifi_->get_status(), Varno_Wifi::WIFI_COMPLETED);
    EXPECT_TRUE(wifi_->is_ip_available());
    EXPECT_EQ(wifi_->getPassword("66:77:88:99:aa:bb"), "pass \"phrase\" it's");
    // The phrase is kept for the chosen access point only.
    EXPECT_EQ(wifi_->getPassword("00:11:22:33:44:55"), "");
}

TEST_F(WifiManager, ConnectWithoutAnAddressStoresNothing)
{
    scanned(Line("00:11:22:33:44:55", "[WPA2-PSK-CCMP][ESS]", "Office"));
    // No dhcp_lease is set, so the address request fails and so does connect(). The phrase is
    // stored only after an address is obtained, which keeps an unproven one out of the store.
    EXPECT_FALSE(wifi_->connect(0, "secret99"));
    EXPECT_EQ(tools_.calls("udhcpc").size(), 1u);
    EXPECT_NE(tools_.daemon("wpa_supplicant"), 0);  // left running with the chosen network
    EXPECT_EQ(config(), Config("00:11:22:33:44:55", "secret99"));
    EXPECT_EQ(wifi_->getPassword("00:11:22:33:44:55"), "");
}

TEST_F(WifiManager, ConnectWhenTheSupplicantDoesNotStartLeavesTheDefaultNetwork)
{
    scanned(Line("00:11:22:33:44:55", "[WPA2-PSK-CCMP][ESS]", "Office"));
    tools_.set("wpa_supplicant.fail", "always");
    // A lease is on offer, so the absence of any udhcpc call shows that connect() stops at the
    // failed start and does not go on to ask for an address.
    tools_.set("dhcp_lease", "192.168.1.23");
    EXPECT_FALSE(wifi_->connect(0, "secret99"));
    EXPECT_EQ(config(), kDefaultConfig);
    EXPECT_TRUE(tools_.calls("udhcpc").empty());
    EXPECT_EQ(wifi_->getPassword("00:11:22:33:44:55"), "");
}

// A request that cannot be carried out leaves the running link and its file alone.
TEST_F(WifiManager, ConnectRefusesAnIndexPastTheListOrAPassPhraseThatWouldBreakTheFile)
{
    scanned(Line("00:11:22:33:44:55", "[WPA2-PSK-CCMP][ESS]", "Office"));
    // Written after the supplicant has started, so any rewrite by a refused connect() would show
    // as a changed file.
    root_.writeFile("/etc/wpa_supplicant.conf", Config("00:11:22:33:44:55", "old-pass"));
    pid_t running = tools_.daemon("wpa_supplicant");
    tools_.set("dhcp_lease", "192.168.1.23");

    // The list has one entry, so index 1 is the first one past its end. The next two calls use a
    // valid index but hold a line feed or a carriage return; a line break would end the psk line
    // and let the rest be read as further configuration.
    EXPECT_FALSE(wifi_->connect(1, "secret99"));
    EXPECT_FALSE(wifi_->connect(0, "secret99\n}\nnetwork={\nssid=\"evil\""));
    EXPECT_FALSE(wifi_->connect(0, std::string("secret\r99")));

    EXPECT_EQ(config(), Config("00:11:22:33:44:55", "old-pass"));
    EXPECT_EQ(tools_.daemon("wpa_supplicant"), running);
    EXPECT_TRUE(tools_.calls("killall").empty());
    EXPECT_TRUE(tools_.calls("udhcpc").empty());
}

TEST_F(WifiManager, RequestIpAsksForAnAddressOnlyWhenThereIsNone)
{
    // Before init() the state is WIFI_INITIALIZATION, and in that state no tool at all may be run.
    wifi_->request_ip();  // still starting: nothing
    EXPECT_TRUE(tools_.calls().empty());

    ASSERT_TRUE(wifi_->init());
    tools_.clearCalls();
    tools_.set("dhcp_lease", "10.0.0.7");
    wifi_->request_ip();
    EXPECT_EQ(tools_.calls("udhcpc").size(), 1u);
    EXPECT_TRUE(wifi_->is_ip_available());

    tools_.clearCalls();
    wifi_->request_ip();  // has one now
    EXPECT_TRUE(tools_.calls("udhcpc").empty());
}

TEST_F(WifiManager, RequestIpDuringAConnectionReturnsAtOnce)
{
    Varno_Wifi::Pauses slow = Fast();
    // Long enough that connect() is still in its pause after starting the supplicant when
    // request_ip() is called below.
    slow.supplicant = 1500ms;
    make(slow);
    tools_.set("scan_results", Line("00:11:22:33:44:55", "[WPA2-PSK-CCMP][ESS]", "Office"));
    ASSERT_TRUE(wifi_->init());
    ASSERT_TRUE(wifi_->scan_net());
    ASSERT_EQ(wifi_->getWifi_networks().size(), 1u);
    tools_.set("dhcp_lease", "10.0.0.7");
    // The start above has already recorded a wpa_supplicant call; without this the polling loop
    // would end before the connection had begun.
    tools_.clearCalls();

    // Runs connect() on a second thread so that this one can call request_ip() in the middle of
    // it. The loop below waits up to 500 times 5 ms, about 2.5 s, for the restarted supplicant to
    // appear.
    std::thread connecting([this] { EXPECT_TRUE(wifi_->connect(0, "secret99")); });
    // Polls the tools' record: the stand-in runs in a process of its own.
    for (int i = 0; i < 500 && tools_.calls("wpa_supplicant").empty(); ++i)
        std::this_thread::sleep_for(5ms);
    auto start = std::chrono::steady_clock::now();
    wifi_->request_ip();
    auto took = std::chrono::steady_clock::now() - start;
    connecting.join();

    // The limit is far below the 1500 ms pause, so a request_ip() that waited for the connection
    // to finish would exceed it.
    EXPECT_LT(took, 200ms);
    EXPECT_EQ(tools_.calls("udhcpc").size(), 1u);  // the connection's own
}

TEST_F(WifiManager, TurningTheInterfaceOffClearsItsAddressFirst)
{
    wifi_->turn_on();
    EXPECT_TRUE(tools_.has("wlan0.up"));
    wifi_->turn_off();
    EXPECT_FALSE(tools_.has("wlan0.up"));
    EXPECT_EQ(tools_.calls("ifconfig"),
              (std::vector<std::string>{"ifconfig wlan0 up", "ifconfig wlan0 0.0.0.0", "ifconfig wlan0 down"}));
}

TEST_F(WifiManager, DeinitStopsOnlyARunningSupplicant)
{
    // Nothing has been started yet, so deinit() must not run killall; after init() it runs it
    // exactly once.
    wifi_->deinit();
    EXPECT_TRUE(tools_.calls("killall").empty());
    ASSERT_TRUE(wifi_->init());
    wifi_->deinit();
    EXPECT_EQ(tools_.daemon("wpa_supplicant"), 0);
    EXPECT_EQ(tools_.count("killall wpa_supplicant"), 1u);
}

// Needs no init(): the pass phrase calls work without a running supplicant.
TEST_F(WifiManager, PasswordCallsReachTheStore)
{
    EXPECT_TRUE(wifi_->savePassword("00:11:22:33:44:55", "secret99"));
    EXPECT_EQ(wifi_->getPassword("00:11:22:33:44:55"), "secret99");
    EXPECT_TRUE(wifi_->clear());
    EXPECT_EQ(wifi_->getPassword("00:11:22:33:44:55"), "");
}

} // namespace
