// Wi-Fi control through a running fiscal core (command 0xAB), with the
// wireless tools replaced by the stand-ins of tests/standins and a model of
// the access points in range: scan, list, join, and the link's status.
#include "../standins/standins.h"
#include "fiscore_fixture.h"

#include <sys/stat.h>

namespace {

class WifiCore : public Fiscore {
protected:
    void prepareRoot() override
    {
        root_.mkdirs("/etc");
        root_.mkdirs("/Varno");
        tools_.installWpaCli();
        tools_.set("scan_results",
                   "00:11:22:33:44:55\t2437\t-40\t[WPA2-PSK-CCMP][ESS]\tOffice\n"
                   "66:77:88:99:AA:BB\t2412\t-52\t[WPA-PSK-CCMP][WPA2-PSK-CCMP][ESS]\tShop\n"
                   "66:77:88:99:AA:BC\t5180\t-70\t[WPA2-PSK-CCMP][ESS]\tShop\n");
        tools_.set("access_points", "66:77:88:99:AA:BB\t" + kPass + "\tShop\n");
        tools_.set("dhcp_lease", "192.168.7.20");
    }
    std::map<std::string, std::string> env() const override
    {
        auto e = Fiscore::env();
        e["PATH"] = tools_.path();
        e["FISCORE_WIFI_PAUSES"] = "20,0,0";
        return e;
    }
    void TearDown() override { proc_.stop(); }

    Reply wifi(const std::vector<std::string>& fields) { return command(0xAB, fields); }
    // Repeats the request until `done` holds for its reply (a few seconds at most).
    template <class Done>
    Reply until(const std::vector<std::string>& fields, Done done)
    {
        Reply r;
        // Polls the core: the stand-in tools link in their own processes.
        for (int i = 0; i < 200; ++i) {
            r = wifi(fields);
            if (done(r))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return r;
    }
    static bool linked(const Reply& r) { return r.fields.size() >= 2 && r.fields[1] == "1"; }

    const std::string kPass = "pa55 \"phrase\";'x";
    StandIns tools_{root_.path()};
};

TEST_F(WifiCore, ScanListJoinAndAskForTheLink)
{
    // Before any scan: no listing, and the status only names what iwgetid sees.
    Reply r = wifi({"4"});
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.fields, (std::vector<std::string>{"4", "0", ""}));
    r = wifi({"2"});
    EXPECT_EQ(r.error, 1);
    EXPECT_EQ(r.fields, (std::vector<std::string>{"2"}));

    r = wifi({"1"});
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.fields, (std::vector<std::string>{"1"}));
    r = until({"2"}, [](const Reply& x) { return x.error == 0; });
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.fields, (std::vector<std::string>{"2", "Office", "Shop"}));
    EXPECT_EQ(tools_.calls("wpa_supplicant").size(), 1u);

    // A wrong pass phrase: the attempt runs and the link stays down.
    r = wifi({"3", "Shop", "wrong-pass"});
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.fields, (std::vector<std::string>{"3"}));
    // Listing is refused while the attempt runs, so its answer marks the end.
    ASSERT_EQ(until({"2"}, [](const Reply& x) { return x.error == 0; }).error, 0);
    EXPECT_EQ(tools_.calls("udhcpc").size(), 1u);
    r = wifi({"4"});
    EXPECT_EQ(r.fields, (std::vector<std::string>{"4", "0", ""}));

    r = wifi({"3", "Shop", kPass});
    EXPECT_EQ(r.error, 0);
    r = until({"4"}, linked);
    EXPECT_EQ(r.fields, (std::vector<std::string>{"4", "1", "Shop"}));

    // The supplicant runs on the chosen access point with the pass phrase as given.
    std::string cfg = root_.readFile("/etc/wpa_supplicant.conf");
    EXPECT_EQ(cfg, "ctrl_interface=/var/run/wpa_supplicant\nnetwork={\nbssid=66:77:88:99:AA:BB\npsk=\"" + kPass +
                       "\"\n}\n");
    struct stat st {};
    ASSERT_EQ(::stat(root_.at("/etc/wpa_supplicant.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(root_.at("/Varno/wifi/wifiDB.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(root_.at("/Varno/wifi").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u);
    // Kept for the network (as typed), and never written to the log.
    until({"2"}, [](const Reply& x) { return x.error == 0; });
    EXPECT_NE(root_.readFile("/Varno/wifi/wifiDB.db").find(kPass), std::string::npos);
    EXPECT_EQ(root_.readFile("/Varno/wifi/wifiDB.db").find("wrong-pass"), std::string::npos);
    EXPECT_EQ(log().find(kPass), std::string::npos);
    EXPECT_EQ(log().find("wrong-pass"), std::string::npos);
}

TEST_F(WifiCore, UnknownNetworksAndBadRequestsAreRefused)
{
    wifi({"1"});
    ASSERT_EQ(until({"2"}, [](const Reply& x) { return x.error == 0; }).error, 0);

    Reply r = wifi({"3", "Elsewhere", "secret99"});
    EXPECT_EQ(r.error, 3);
    EXPECT_EQ(r.fields, (std::vector<std::string>{"3"}));
    EXPECT_EQ(wifi({"2"}).error, 0);  // still ready
    EXPECT_EQ(wifi({"3", "", "secret99"}).error, 0x40);
    r = wifi({"9"});
    EXPECT_EQ(r.error, 3);
    EXPECT_EQ(r.fields, (std::vector<std::string>{"9"}));
    EXPECT_TRUE(tools_.calls("udhcpc").empty());
}

} // namespace
