// Wi-Fi control of the fiscal core (command 0xAB) against the tool stand-ins:
// the state held between requests, the scan and connect tasks, the listing
// and the connection status.
#include "../../tests/standins/standins.h"
#include "params.h"
#include "status.h"
#include "testsupport/testroot.h"
#include "wifi.h"
#include "wlanctl/lib_varno_wifi_db.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// One answered request: the code fnWiFiDoRequest returned and the bytes it left in the command
// buffer. Since only the last FS is dropped, an empty last field still shows as a closing
// separator, as in "4", FS, "0", FS.
struct Reply {
    uint8_t code;
    std::string text;  // the reply's fields, FS-separated, without the last FS
};

const char FS = '\x1C';

// Builds one tab-separated row of the scan results. Frequency, signal and flags are fixed, since
// the tests tell networks apart only by BSSID and name.
std::string Line(const std::string& bssid, const std::string& ssid)
{
    return bssid + "\t2412\t-45\t[WPA2-PSK-CCMP][ESS]\t" + ssid + "\n";
}

class WiFiControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/etc");
        root_.mkdirs("/Varno");
        tools_.installWpaCli();
        // Row order matters: it becomes the order of the listing, with Office at position 0 and
        // Shop at position 1.
        tools_.set("scan_results", Line("00:11:22:33:44:55", "Office") + Line("66:77:88:99:AA:BB", "Shop"));
        ::setenv("FISCORE_WIFI_PAUSES", pauses(), 1);
        // Drops a library object left from before, so the next one is built with the pauses just
        // set.
        WiFi_Reset();
        StatusErrorExt = 0;
        DocFormMode = 0;
    }
    void TearDown() override
    {
        WiFi_Reset();
        ::unsetenv("FISCORE_WIFI_PAUSES");
    }
    // Virtual so that a derived fixture can change the timing; SetUp calls it after construction,
    // when the override is in force.
    virtual const char* pauses() const { return "20,0,0"; }

    // Joins the fields with FS, without one at the end, and runs them as a command. For example,
    // {"3", "Shop", "secret99"} gives 15 bytes. The reply is read back from CmdData, so the
    // request text is gone afterwards.
    Reply Run(const std::vector<std::string>& fields)
    {
        std::string request;
        for (size_t i = 0; i < fields.size(); ++i)
            request += (i ? std::string(1, FS) : std::string()) + fields[i];
        buffer_.assign(CMD_BUFFER_SIZE, 0);
        std::memcpy(buffer_.data(), request.data(), request.size());
        CmdData = buffer_.data();
        CmdDataSize = static_cast<uint16_t>(request.size());
        Params_Reset();
        // Braced initialisation evaluates from left to right, so the command has run before
        // CmdData and DataSizeOut are read. Parentheses would not promise that order.
        Reply r{fnWiFiDoRequest(), std::string(reinterpret_cast<const char*>(CmdData), DataSizeOut)};
        if (!r.text.empty() && r.text.back() == FS)
            r.text.pop_back();
        return r;
    }
    // Waits until no task runs and returns the state then. The deadline is
    // long because each stand-in tool starts through a fork, which under
    // emulation on a busy machine can take seconds; a settled task returns
    // at once.
    uint32_t Settled()
    {
        // 12000 rounds of 5 ms give at least 60 seconds. After that the unfinished state is
        // returned, and the caller's comparison fails.
        for (int i = 0; i < 12000; ++i) {
            uint32_t s = WiFi_State();
            if (s != WIFI_STATE_STARTING && s != WIFI_STATE_SCANNING && s != WIFI_STATE_CONNECTING)
                return s;
            // Polls the state: the task tells of its end to nobody.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WiFi_State();
    }
    // Brings the core to READY and forgets the calls made so far, so a test counts only what
    // follows. It returns void because the ASSERT macros need that.
    void Scanned()
    {
        ASSERT_EQ(Run({"1"}).code, 0);
        ASSERT_EQ(Settled(), WIFI_STATE_READY);
        tools_.clearCalls();
    }

    TestRoot root_;
    // Must stay declared after root_, because its initialiser uses the path of root_.
    StandIns tools_{root_.path()};
    std::vector<uint8_t> buffer_;
};

TEST_F(WiFiControl, StatusBeforeAnyScanLeavesTheFlagAndNamesTheJoinedNetwork)
{
    tools_.set("iwgetid_ssid", "HomeNet second word");
    // 7 is neither of the values the function writes, so finding it again proves the flag was not
    // touched.
    uint32_t connected = 7;
    char name[64] = "x";
    EXPECT_EQ(WiFi_GetConnectionStatus(&connected, name, sizeof name), 0);
    EXPECT_EQ(connected, 7u);
    EXPECT_STREQ(name, "HomeNet");
    // In state NONE the supplicant is not asked; only the network name is looked up.
    EXPECT_TRUE(tools_.calls("wpa_cli").empty());
    EXPECT_EQ(tools_.calls("iwgetid"), (std::vector<std::string>{"iwgetid wlan0 --raw"}));

    // The command starts its own flag at 0, so the host reads 0 where the direct call left 7.
    EXPECT_EQ(Run({"4"}).text, std::string("4") + FS + "0" + FS + "HomeNet");
    tools_.remove("iwgetid_ssid");
    EXPECT_EQ(Run({"4"}).text, std::string("4") + FS + "0" + FS);
}

TEST_F(WiFiControl, StatusNamesAreCutToTheCallersBuffer)
{
    tools_.set("iwgetid_ssid", "AVeryLongNetworkName");
    uint32_t connected = 0;
    // Room for 7 letters and the terminating zero, so the 20-letter name is cut to "AVeryLo".
    char name[8];
    EXPECT_EQ(WiFi_GetConnectionStatus(&connected, name, sizeof name), 0);
    EXPECT_STREQ(name, "AVeryLo");
    EXPECT_EQ(WiFi_GetConnectionStatus(nullptr, name, sizeof name), 3);
    EXPECT_EQ(WiFi_GetConnectionStatus(&connected, nullptr, 0), 3);
}

TEST_F(WiFiControl, ListingBeforeAnyScanIsRefusedWithWifiNotReady)
{
    Reply r = Run({"2"});
    EXPECT_EQ(r.code, 1);
    // The request number is written before the listing is tried, so even a refusal carries it.
    EXPECT_EQ(r.text, "2");
    EXPECT_EQ(StatusErrorExt, EXT_WIFI_NOT_READY);
    // Missing arguments are checked before the state, hence 3 and not 1.
    EXPECT_EQ(WiFi_GetNetworks(nullptr, nullptr), 3);
}

TEST_F(WiFiControl, TheFirstScanStartsTheInterfaceAndLaterScansOnlyScan)
{
    Reply r = Run({"1"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "1");
    ASSERT_EQ(Settled(), WIFI_STATE_READY);
    EXPECT_EQ(tools_.calls("wpa_supplicant").size(), 1u);
    EXPECT_EQ(tools_.count("ifconfig wlan0 up"), 1u);

    r = Run({"2"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, std::string("2") + FS + "Office" + FS + "Shop");

    // The state is now READY, not NONE, so the task skips the interface start and goes straight to
    // scanning. The new result replaces the old list, and Office disappears.
    tools_.set("scan_results", Line("66:77:88:99:AA:BB", "Shop"));
    EXPECT_EQ(Run({"1"}).code, 0);
    ASSERT_EQ(Settled(), WIFI_STATE_READY);
    EXPECT_EQ(tools_.calls("wpa_supplicant").size(), 1u);
    EXPECT_EQ(tools_.count("wpa_cli -i wlan0 scan"), 2u);
    EXPECT_EQ(Run({"2"}).text, std::string("2") + FS + "Shop");
}

TEST_F(WiFiControl, TwoScanRequestsInQuickSuccessionStartOneScan)
{
    EXPECT_EQ(Run({"1"}).code, 0);
    // The first request changed the state before its task was started, so this one finds a scan
    // under way and returns 0 without starting another.
    EXPECT_EQ(Run({"1"}).code, 0);
    ASSERT_EQ(Settled(), WIFI_STATE_READY);
    EXPECT_EQ(tools_.count("wpa_cli -i wlan0 scan"), 1u);
    EXPECT_EQ(tools_.calls("wpa_supplicant").size(), 1u);
}

TEST_F(WiFiControl, ListingAfterAFailedScanIsRefused)
{
    tools_.set("scan_results.fail", "1");
    EXPECT_EQ(Run({"1"}).code, 0);
    ASSERT_EQ(Settled(), WIFI_STATE_SCAN_FAILED);
    EXPECT_EQ(Run({"2"}).code, 1);
    EXPECT_EQ(StatusErrorExt, EXT_WIFI_NOT_READY);
    // The next scan needs no new start and can succeed.
    EXPECT_EQ(Run({"1"}).code, 0);
    EXPECT_EQ(Settled(), WIFI_STATE_READY);
    EXPECT_EQ(tools_.calls("wpa_supplicant").size(), 1u);
}

TEST_F(WiFiControl, ListedNamesStayValidUntilTheNextListing)
{
    Scanned();
    const char* const* names = nullptr;
    size_t count = 0;
    ASSERT_EQ(WiFi_GetNetworks(&names, &count), 0);
    ASSERT_EQ(count, 2u);

    // The listing works on its own copy of the networks. A new scan changes only the library's
    // results, so the old pointers still read the old names.
    tools_.set("scan_results", Line("00:00:00:00:00:09", "Elsewhere"));
    Scanned();
    EXPECT_STREQ(names[0], "Office");
    EXPECT_STREQ(names[1], "Shop");

    ASSERT_EQ(WiFi_GetNetworks(&names, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(names[0], "Elsewhere");
}

TEST_F(WiFiControl, ConnectingJoinsTheNamedNetworkAndKeepsItsPassPhrase)
{
    Scanned();
    tools_.set("dhcp_lease", "192.168.1.23");
    // The space in the pass phrase shows that the field is taken whole, unlike the network name in
    // the status reply.
    Reply r = Run({"3", "Shop", "secret 99"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "3");
    // READY says only that the attempt has ended; the task sets it whatever the outcome. Request 4
    // tells whether the link is up.
    EXPECT_EQ(Settled(), WIFI_STATE_READY);

    EXPECT_EQ(root_.readFile("/etc/wpa_supplicant.conf"),
              "ctrl_interface=/var/run/wpa_supplicant\nnetwork={\nbssid=66:77:88:99:AA:BB\npsk=\"secret 99\"\n}\n");
    EXPECT_EQ(tools_.calls("wpa_supplicant").size(), 1u);  // restarted on the new file
    EXPECT_EQ(tools_.count("udhcpc -n -t 6 -i wlan0 -q"), 1u);
    EXPECT_EQ(Varno_Wifi_DB::instance()->getPassword("66:77:88:99:AA:BB"), "secret 99");

    tools_.set("wpa_state", "COMPLETED");
    tools_.set("iwgetid_ssid", "Shop");
    EXPECT_EQ(Run({"4"}).text, std::string("4") + FS + "1" + FS + "Shop");
    // Flag and name come from separate tools, so an unfinished handshake gives 0 while the name is
    // still reported.
    tools_.set("wpa_state", "4WAY_HANDSHAKE");
    EXPECT_EQ(Run({"4"}).text, std::string("4") + FS + "0" + FS + "Shop");
}

TEST_F(WiFiControl, AnUnknownNetworkIsRefusedAndLeavesTheStateReady)
{
    Scanned();
    // The search passes both scanned networks without a match and returns 3 before any task is
    // started.
    Reply r = Run({"3", "Nowhere", "secret99"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.text, "3");
    EXPECT_EQ(WiFi_State(), WIFI_STATE_READY);
    EXPECT_TRUE(tools_.calls("wpa_supplicant").empty());
    EXPECT_EQ(WiFi_Connect(nullptr, "x"), 3);
}

// One request with the return code and the reply text expected for it.
struct FieldCase {
    std::vector<std::string> fields;
    uint8_t code;
    const char* reply;
};

class WiFiRequestFields : public WiFiControl, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(WiFiRequestFields, BadFieldsAreRefused)
{
    Reply r = Run(GetParam().fields);
    EXPECT_EQ(r.code, GetParam().code);
    EXPECT_EQ(r.text, GetParam().reply);
    // The refusal must come before any tool is started.
    EXPECT_TRUE(tools_.calls().empty());
}

// A request number that cannot be read leaves an empty reply, while 0 and 5 are read and echoed.
// Request 3 writes its number before reading name and pass phrase, so its refusals carry "3". Both
// buffers hold 45 bytes, so 45 letters leave no room for the terminating zero.
INSTANTIATE_TEST_SUITE_P(
    Requests, WiFiRequestFields,
    ::testing::Values(FieldCase{{""}, 0x40, ""}, FieldCase{{"0"}, 3, "0"}, FieldCase{{"5"}, 3, "5"},
                      FieldCase{{"x"}, 3, ""}, FieldCase{{"3"}, 0x40, "3"}, FieldCase{{"3", "", "pass"}, 0x40, "3"},
                      FieldCase{{"3", std::string(45, 'n'), "pass"}, 3, "3"},
                      FieldCase{{"3", "Shop", std::string(45, 'p')}, 3, "3"}));

// The 300 ms supplicant pause keeps the connect task running long enough for a second request to
// meet it.
class SlowWiFiControl : public WiFiControl {
protected:
    const char* pauses() const override { return "20,0,300"; }
};

TEST_F(SlowWiFiControl, ASecondConnectionRequestDoesNotStartASecondAttempt)
{
    Scanned();
    tools_.set("dhcp_lease", "192.168.1.23");
    EXPECT_EQ(Run({"3", "Shop", "secret99"}).code, 0);
    EXPECT_EQ(WiFi_State(), WIFI_STATE_CONNECTING);
    // Office is a known network, so the answer is 0, but the state is already CONNECTING and no
    // second task is started.
    EXPECT_EQ(Run({"3", "Office", "other999"}).code, 0);
    EXPECT_EQ(Settled(), WIFI_STATE_READY);
    EXPECT_EQ(tools_.calls("wpa_supplicant").size(), 1u);
    EXPECT_EQ(tools_.calls("udhcpc").size(), 1u);
}

} // namespace
