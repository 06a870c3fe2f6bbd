// The Wi-Fi screens of a running Varno with the fiscal core, its FN and
// printer simulators, the wireless tools replaced by the stand-ins of
// tests/standins and their model of the access points in range: the
// switched-off module's warning, the on/off choice, the wizard's list, the
// masked pass phrase entry and the join, and the joined network offered
// again with its pass phrase. Keys through the keyboard stand-in, screens
// from the test server's events, the pauses of the Wi-Fi manager ended by
// jumps of the clock.
#include "../standins/standins.h"
#include "fiscal_fixture.h"
#include "sqlWrapper.h"
#include "sqlite_rows.h"
#include "users.h"
#include "varno_root.h"

#include <sys/stat.h>

namespace {

// Each key's first Latin letter: 2 T, 3 W, 4 G, 5 J, 6 M, 8 A, 9 D, 1 P.
const char* const kTyped[] = {"KEY_2", "KEY_3", "KEY_4", "KEY_5", "KEY_6", "KEY_8", "KEY_9", "KEY_1"};
const char* const kPass = "TWGJMADP";

class VarnoWifi : public FiscalRegister {
protected:
    void prepareRoot() override
    {
        LayOutVarnoRoot(root_);
        root_.mkdirs("/etc");
        tools_.installWpaCli();
        // Shop twice (the weaker is dropped) and a network of Cyrillic bytes
        // as wpa_cli escapes them ("Касса").
        tools_.set("scan_results", "66:77:88:99:AA:BB\t2412\t-52\t[WPA2-PSK-CCMP][ESS]\tShop\n"
                                   "66:77:88:99:AA:BC\t5180\t-70\t[WPA2-PSK-CCMP][ESS]\tShop\n"
                                   "00:11:22:33:44:66\t2437\t-60\t[WPA2-PSK-CCMP][ESS]\t"
                                   "\\xd0\\x9a\\xd0\\xb0\\xd1\\x81\\xd1\\x81\\xd0\\xb0\n");
        tools_.set("access_points", std::string("66:77:88:99:AA:BB\t") + kPass + "\tShop\n");
        tools_.set("dhcp_lease", "192.168.7.20");
        fiscal::StartPrintsim(printsim_, root_, env());
    }
    std::vector<std::string> coreArgs() const override { return {}; }
    bool ticksJump() const override { return true; }
    void TearDown() override
    {
        varno_.kill();
        session_.stop();
        tools_.stopDaemons();
    }
    void startVarno()
    {
        {
            sqlWrapper db;
            ASSERT_EQ(0, db.createConfigDb());
        }
        conn_.close();  // the core serves one client: Varno
        auto e = env();
        for (const auto& kv : session_.env())
            e[kv.first] = kv.second;
        e["PATH"] = tools_.path();
        ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, e));
        ASSERT_TRUE(session_.start());
    }
    void login()
    {
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return session_.holdAfter(0, "290-"); })) << diagnostics();
        ASSERT_TRUE(session_.pressFor("KEY_ENTER", "отсутствует")) << diagnostics();
        ASSERT_TRUE(session_.pressFor("KEY_ENTER", "INPUT_PASSWORD")) << diagnostics();
        const std::string pin = Users::getDefaultCashier().password;
        for (size_t i = 0; i < pin.size(); ++i)
            ASSERT_TRUE(session_.pressTaken(std::string("KEY_") + pin[i])) << diagnostics();
        ASSERT_TRUE(WaitForVarnoLog(root_, "Authorised user:")) << diagnostics();
        ASSERT_TRUE(session_.waitAfter(0, "NOTIFICATION_USER")) << diagnostics();
        ASSERT_TRUE(session_.pressFor("KEY_ENTER", "listScreen", 15)) << diagnostics();
        // Настройки (5) > Подключение к интернету (2) > Wi-Fi (2).
        ASSERT_TRUE(session_.pressFor("KEY_5", "Регистрация ККТ")) << diagnostics();
        ASSERT_TRUE(session_.pressFor("KEY_2", "Ethernet")) << diagnostics();
        ASSERT_TRUE(session_.pressFor("KEY_2", "Состояние")) << diagnostics();
    }
    // A key whose action runs the Wi-Fi manager's paused steps: the clock is
    // moved on until `text` follows the key (an entry's keys have no "KEY"
    // event: there what comes after the press counts).
    bool pressThrough(const std::string& key, const std::string& text)
    {
        const size_t mark = session_.size();
        session_.press(key);
        return DriveClockUntil(root_, [&] { return session_.holdAfter(mark, text); });
    }
    uint8_t storedWifiUp() const
    {
        return static_cast<uint8_t>(SqliteScalar(root_.at("/Varno/configDb.db"), "SELECT WIFI_UP FROM CONFIG;"));
    }
    std::string diagnostics() const
    {
        return VarnoLog(root_) + ReadWholeFile(root_.at("/varno.out")) + "\ntool calls:\n" + tools_.get("calls.log");
    }

    ChildProcess printsim_;
    VarnoProcess varno_;
    VarnoSession session_{root_};
    StandIns tools_{root_.path()};
};

}  // namespace

TEST_F(VarnoWifi, TheWizardJoinsAndOffersTheJoinedNetworkAgainWithItsPassPhraseMasked)
{
    startVarno();
    login();

    // Switched off: the settings only warn.
    ASSERT_TRUE(session_.pressFor("KEY_2", "\"выключен\"")) << diagnostics();
    EXPECT_TRUE(session_.holdAfter(0, "\"Модуль\""));
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "Состояние")) << diagnostics();

    // Состояние: on. The choice starts on "2.Выкл."; "1" moves the mark.
    ASSERT_TRUE(session_.pressFor("KEY_1", "2.Выкл.")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_1", "1.Вкл.")) << diagnostics();
    tools_.clearCalls();
    ASSERT_TRUE(pressThrough("KEY_ENTER", "Состояние")) << diagnostics();
    // Up, and up again by the supplicant's start.
    EXPECT_EQ(2u, tools_.count("ifconfig wlan0 up"));
    EXPECT_EQ(1u, tools_.calls("wpa_supplicant").size());
    EXPECT_EQ(1, storedWifiUp());

    // Настройка: the list, Shop once (the third line of the scan is second)
    // and the Cyrillic name.
    size_t mark = session_.size();
    ASSERT_TRUE(pressThrough("KEY_2", "\"2.Касса\"")) << diagnostics();
    EXPECT_NE(std::string::npos, session_.events().find("\"1.Shop\"", mark));
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "INPUT_VALUE")) << diagnostics();
    // The entry shows one asterisk per character typed, never the letters.
    for (size_t i = 0; i < 8; ++i)
        ASSERT_TRUE(session_.pressInEntry(kTyped[i], "\"" + std::string(i + 1, '*') + "\"")) << i << diagnostics();
    ASSERT_TRUE(pressThrough("KEY_ENTER", "\"подключена\"")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "Состояние")) << diagnostics();

    struct stat st {};
    ASSERT_EQ(0, ::stat(root_.at("/etc/wpa_supplicant.conf").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    const std::string cfg = ReadWholeFile(root_.at("/etc/wpa_supplicant.conf"));
    EXPECT_NE(std::string::npos, cfg.find("bssid=66:77:88:99:AA:BB\n")) << cfg;
    EXPECT_NE(std::string::npos, cfg.find(std::string("psk=\"") + kPass + "\"\n")) << cfg;
    EXPECT_EQ(std::string(kPass) + "\n",
              SqliteRows(root_.at("/Varno/wifi/wifiDB.db"), "SELECT PWD FROM PWD_LOCKER;"));

    // Again: the joined network's pass phrase is in the entry, drawn masked.
    ASSERT_TRUE(pressThrough("KEY_2", "2.Касса")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_ENTER", "\"********\"")) << diagnostics();
    ExpectVarnoScreenSettles(root_, "varno_wifi_password_masked", "432,0,48,30");
    ASSERT_TRUE(session_.pressInEntry("KEY_CANCEL", "2.Касса")) << diagnostics();
    ASSERT_TRUE(session_.pressFor("KEY_CANCEL", "Состояние")) << diagnostics();

    ASSERT_TRUE(session_.logCaughtUp()) << diagnostics();
    const std::string log = VarnoLog(root_);
    EXPECT_EQ(std::string::npos, log.find(kPass));
    EXPECT_EQ(std::string::npos, session_.events().find(kPass));
    EXPECT_NE(std::string::npos, log.find("wifi_settings:: COMPLITED!"));
    EXPECT_NE(std::string::npos, log.find("wifi_settings:: ESCAPED!"));
    EXPECT_EQ(-1, varno_.exitCode(0));
}
