// A periphery item reached through the menus of a running Varno with the
// fiscal core, its FN and printer simulators: keys from the keyboard
// stand-in, screens from the test server's events (a vtclient records them).
#include "fiscal_fixture.h"
#include "sqlWrapper.h"
#include "users.h"
#include "varno_root.h"

#include <functional>

namespace {

class VarnoPeriphery : public FiscalRegister {
protected:
    void prepareRoot() override
    {
        LayOutVarnoRoot(root_);
        fiscal::StartPrintsim(printsim_, root_, env());
        testPort_ = FreePort();
        eventsPort_ = FreePort();
    }
    std::vector<std::string> coreArgs() const override { return {}; }
    void TearDown() override
    {
        varno_.kill();
        recorder_.stop();
    }
    void startVarno()
    {
        {
            sqlWrapper db;
            ASSERT_EQ(0, db.createConfigDb());
        }
        conn_.close();  // the core serves one client: Varno
        auto e = env();
        e["VARNO_TEST_PORT"] = std::to_string(testPort_);
        e["VARNO_EVENTS_PORT"] = std::to_string(eventsPort_);
        e["REGISTER_TICKS"] = "jump";
        ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, e));
        ASSERT_TRUE(recorder_.start("vtclient",
                                    {"--port", std::to_string(testPort_), "--events-port",
                                     std::to_string(eventsPort_), "--timeout", "120", "--events", eventsFile()},
                                    root_.path(), {}, root_.at("/vtclient.out")));
    }
    std::string eventsFile() const { return root_.at("/events.jsonl"); }
    bool eventsHold(const std::string& text) const
    {
        return ReadWholeFile(eventsFile()).find(text) != std::string::npos;
    }
    void press(const std::string& key)
    {
        std::string out;
        EXPECT_EQ(0, RunToEnd("keypress", {"--root", root_.path(), key}, root_.path(), {}, out)) << out;
    }
    // A key pressed while a screen is drawn but before its wait begins may
    // be dropped: the key is pressed again until what it leads to has come.
    bool pressUntil(const std::string& key, const std::function<bool()>& came, int seconds)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            press(key);
            for (int i = 0; i < seconds * 50; ++i) {
                if (came())
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return false;
    }
    std::string diagnostics() const { return VarnoLog(root_) + ReadWholeFile(root_.at("/varno.out")); }

    ChildProcess printsim_;
    ChildProcess recorder_;
    VarnoProcess varno_;
    int testPort_ = 0, eventsPort_ = 0;
};

}  // namespace

TEST_F(VarnoPeriphery, EthernetSettingsOfASwitchedOffModuleOnlyWarn)
{
    startVarno();
    // The start-up's free-price notice (up to a minute: three 6-s pauses of the module).
    for (int i = 0; i < 3000 && !eventsHold("290-"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(eventsHold("290-")) << diagnostics();
    // No cloud server name resolves here: the cycle says so before the login.
    ASSERT_TRUE(pressUntil("KEY_ENTER", [&] { return eventsHold("отсутствует"); }, 5)) << diagnostics();
    ASSERT_TRUE(pressUntil("KEY_ENTER", [&] { return eventsHold("INPUT_PASSWORD"); }, 5)) << diagnostics();
    for (char digit : Users::getDefaultCashier().password)
        press(std::string("KEY_") + digit);
    ASSERT_TRUE(WaitForVarnoLog(root_, "Authorised user:")) << diagnostics();
    ASSERT_TRUE(pressUntil("KEY_ENTER", [&] { return eventsHold("listScreen"); }, 15)) << diagnostics();
    // Настройки (5) > Подключение к интернету (2) > Ethernet (1) > Настройка (2).
    ASSERT_TRUE(pressUntil("KEY_5", [&] { return eventsHold("Регистрация ККТ"); }, 5)) << diagnostics();
    ASSERT_TRUE(pressUntil("KEY_2", [&] { return eventsHold("Ethernet"); }, 5)) << diagnostics();
    ASSERT_TRUE(pressUntil("KEY_1", [&] { return eventsHold("Состояние"); }, 5)) << diagnostics();
    ASSERT_TRUE(pressUntil("KEY_2", [&] { return eventsHold("\"выключен\""); }, 5)) << diagnostics();
    EXPECT_TRUE(eventsHold("\"Модуль\""));
    press("KEY_ENTER");  // back to the submenu
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(std::string::npos, VarnoLog(root_).find("Menu::eth_settings not built")) << diagnostics();
    EXPECT_EQ(-1, varno_.exitCode(0));
}
