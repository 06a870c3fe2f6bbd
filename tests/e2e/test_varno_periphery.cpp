// A periphery item reached through the menus of a running Varno with the
// fiscal core, its FN and printer simulators: keys from the keyboard
// stand-in, screens from the test server's events (a vtclient records them).
#include "fiscal_fixture.h"
#include "sqlWrapper.h"
#include "users.h"
#include "varno_root.h"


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
        ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, e));
        ASSERT_TRUE(session_.start());
    }
    bool eventsHold(const std::string& text) const { return session_.holdAfter(0, text); }
    std::string diagnostics() const { return VarnoLog(root_) + ReadWholeFile(root_.at("/varno.out")); }

    ChildProcess printsim_;
    VarnoProcess varno_;
    VarnoSession session_{root_};
};

}  // namespace

TEST_F(VarnoPeriphery, EthernetSettingsOfASwitchedOffModuleOnlyWarn)
{
    startVarno();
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
