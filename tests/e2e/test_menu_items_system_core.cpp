// The system, user and trade rule items of a Menu with its whole object
// graph against the real fiscal core, FN simulator and printer simulator:
// keys from the keyboard stand-in, the accounts in usersDb.db, the screens
// from the test server's events, the calculation mask read back from the
// core's settings table 5, power-off and restart recorded by the platform.
#include "EncodeConvertor.h"
#include "bios_fixture.h"
#include "bsp.h"
#include "constants.h"
#include "countdown_ticks.h"
#include "events_peek.h"
#include "key_text.h"
#include "menu.h"
#include "menu_core.h"
#include "platform/system.h"
#include "process.h"
#include "screen_lines.h"
#include "sqlWrapper.h"
#include "testsupport/logdb.h"
#include "text_files.h"
#include "users.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace {

void Press(uint8_t key)
{
    KeyDown(key);
    KeyUp(key);
}

void PressText(const std::string& text)
{
    for (uint8_t k : KeysOfText(text))
        Press(k);
}

const MenuItem* FindItem(const MenuItem* at, MenuId id)
{
    if (!at)
        return nullptr;
    if (at->id == id)
        return at;
    for (const MenuItem* child : at->children)
        if (const MenuItem* found = FindItem(child, id))
            return found;
    return nullptr;
}

class MenuSystemItemsCore : public PrintedRegister {
protected:
    // Registers the module: the link's waits after its format queries are jumped over.
    bool jumpsFormatPauses() const override { return true; }
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        StartMenuOnCore(conn_, port_, menu_);
        if (HasFatalFailure())
            return;
        menu_->config.STAGE = 2;
        Users::releaseInstance();
        ASSERT_TRUE(Users::instance()->prepareStore());
        ASSERT_TRUE(menu_->bios->rus()->fs_status_get());
    }
    void TearDown() override
    {
        menu_.reset();
        Users::releaseInstance();
        setLogLevel_c(LOGSTORE_INFO);
    }
    // The login with these keys typed first (the greeting closed by Enter).
    void login(const std::string& pin)
    {
        PressText(pin + (pin.size() < 7 ? "E" : "") + "E");
        bool admin = false, changed = false;
        EXPECT_TRUE(RunMenuFlow([&] { return menu_->authorization(admin, changed); }));
    }
    void runItem(int n, const std::string& keys = "")
    {
        PressText(keys);
        EXPECT_EQ(-1, RunMenuFlow([&] { return menu_->item_action_by_id(static_cast<Lcd::MENU_ID>(n)); })) << n;
    }
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu_->testApi)); }
    bool printed(const std::string& text, size_t from)
    {
        // Polls printsim's pages, written from its process.
        for (int i = 0; i < 200; ++i) {
            const std::string paper = PaperText(root_);
            if (paper.size() > from && paper.find(text, from) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    bool storedAutoCashOut()
    {
        Config c;
        menu_->sqlWrapper->updateOptimized(1, ::AUTO_CASH_OUT, &c);
        return c.AUTO_CASH_OUT;
    }
    int coreMask()
    {
        int mask = -1;
        EXPECT_TRUE(menu_->bios->rus()->getCalcMask(mask));
        return mask;
    }
    std::string fullResetCancelled(const std::string& key);
    std::unique_ptr<Menu> menu_;
};

}  // namespace

TEST_F(MenuSystemItemsCore, TheAdministratorAddsACashierWhoLogsInWithoutTheAdministratorsItems)
{
    Menu& m = *menu_;
    login(Users::getDefaultAdministrator().password);
    ASSERT_TRUE(Users::instance()->isAdmin(m.user.password));

    // Item 50: a name of multi-tap letters, personnel number, no INN, PIN.
    runItem(50, "22E" "4321E" "E" "5555E" "E");
    EXPECT_EQ("NOTIFICATION_OK:Пользователь|добавлен", screens().back());
    Users::User added;
    ASSERT_TRUE(Users::instance()->getUser("4321", Users::FIELD_TAB_NUMBER, added));
    EXPECT_EQ(Users::RIGHTS_CASHIER, added.rights);
    EXPECT_EQ(Users::storedForm("5555"), added.password);
    EXPECT_FALSE(added.name.empty());

    // The administrator renames their own account: still an administrator,
    // and the next document carries the new name.
    runItem(51, "1" "3E" "E" "E" "7777E" "E");
    EXPECT_TRUE(Users::instance()->isAdmin(m.user.password));
    ASSERT_TRUE(m.bios->rus()->openShift(m.user.name));
    const size_t before = PaperText(root_).size();
    EXPECT_TRUE(RunMenuFlow([&] { return m.xReport(); }));
    EXPECT_TRUE(printed(Utf(m.user.name), before)) << PaperText(root_).substr(before);

    // The new cashier: no "Пользователи" in the menu, and the items refused.
    login("5555");
    EXPECT_EQ(added.id, m.user.id);
    EXPECT_FALSE(Users::instance()->isAdmin(m.user.password));
    m.menu_tree_create();
    m.Correct_tree_visibility(nullptr);
    const MenuItem* users = FindItem(m.mainTree.root, 49);
    ASSERT_NE(nullptr, users);
    EXPECT_FALSE(users->visible);
    const std::string store = FileBytes(Users::dbPath());
    TakeEvents(*m.testApi);
    for (int item : {50, 51, 52, 135}) {
        runItem(item, "E");
        EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Недостаточно|прав| | "}), screens()) << item;
    }
    EXPECT_EQ(store, FileBytes(Users::dbPath()));
}

// Item 48 answered with Cancel (the list) or Enter (the warning): the
// screens it showed; no store changed and the reset never ran.
std::string MenuSystemItemsCore::fullResetCancelled(const std::string& key)
{
    const std::string users = FileBytes(Users::dbPath());
    const std::string config = FileBytes(root_.at("/Varno/configDb.db"));
    FreshLogDb(root_.at("/Varno/logDb.db"));
    runItem(48, key);
    const std::string shown = MenuEventsText(*menu_);
    EXPECT_EQ(std::string::npos, FlushedLogDbText(root_.at("/Varno/logDb.db")).find("Menu::resetKkt"));
    EXPECT_EQ(users, FileBytes(Users::dbPath()));
    EXPECT_EQ(config, FileBytes(root_.at("/Varno/configDb.db")));
    return shown;
}

TEST_F(MenuSystemItemsCore, FullResetOfADebugStorageShowsTheListAndCancelKeepsEveryStore)
{
    int type = -1;
    ASSERT_TRUE(menu_->bios->rus()->fsTypeGet(type));
    ASSERT_EQ(0, type);
    const std::string shown = fullResetCancelled("C");
    EXPECT_NE(std::string::npos, shown.find("scrollScreen")) << shown;
    EXPECT_NE(std::string::npos, shown.find("Что будет удалено: ")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("Закройте")) << shown;
}

class MenuSystemItemsSerialFnCore : public MenuSystemItemsCore {
protected:
    std::vector<std::string> fnArgs() const override { return {"--serial"}; }
};

TEST_F(MenuSystemItemsSerialFnCore, FullResetOfAnOpenSerialStorageAsksToCloseItFirst)
{
    int type = -1;
    ASSERT_TRUE(menu_->bios->rus()->fsTypeGet(type));
    ASSERT_EQ(1, type);
    ASSERT_FALSE(menu_->bios->rus()->isPostFiscalMode_get());
    const std::string shown = fullResetCancelled("E");
    EXPECT_NE(std::string::npos, shown.find("Закройте")) << shown;
    EXPECT_NE(std::string::npos, shown.find("\"ФН\"")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("scrollScreen")) << shown;
}

TEST_F(MenuSystemItemsCore, AutomaticWithdrawalOffClearsOnlyBitTwoOfTheCoresMask)
{
    Menu& m = *menu_;
    const int start = coreMask();
    ASSERT_GE(start, 0);
    const int withBit = start | 4;
    ASSERT_TRUE(m.bios->rus()->setCalcMask(withBit));
    ASSERT_EQ(withBit, coreMask());
    m.config.AUTO_CASH_OUT = false;
    runItem(190, "2E");  // "2.Выкл"
    EXPECT_EQ(withBit & ~4, coreMask());
    EXPECT_FALSE(storedAutoCashOut());
    EXPECT_FALSE(m.config.AUTO_CASH_OUT);
    runItem(190, "1E");  // and on again
    EXPECT_EQ(withBit, coreMask());
    EXPECT_TRUE(storedAutoCashOut());
}

TEST_F(MenuSystemItemsCore, AFailedMaskWriteRestoresTheSettingAndSaysSo)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->setCalcMask(coreMask() | 4));
    auto item = std::async(std::launch::async, [&] { return m.item_action_by_id(static_cast<Lcd::MENU_ID>(190)); });
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "2.Выкл"));
    stopCore();  // the mask can no longer be written
    PressText("2E");
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "выполнения"));
    Press(KEY_ENTER);
    ASSERT_EQ(std::future_status::ready, item.wait_for(std::chrono::seconds(30)));
    EXPECT_EQ(-1, item.get());
    EXPECT_TRUE(storedAutoCashOut());
    EXPECT_TRUE(m.config.AUTO_CASH_OUT);
    EXPECT_TRUE(m.editConfig.AUTO_CASH_OUT);
    const std::vector<std::string> shown = screens();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ("NOTIFICATION_WARNING:Ошибка|выполнения|операции| ", shown.back());
}

TEST_F(MenuSystemItemsCore, UnbindingWithoutANetworkKeepsTheCabinetEnabled)
{
    Menu& m = *menu_;
    m.config.IS_CABINET_ENABLE = true;
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, ::IS_CABINET_ENABLE, &m.config));
    runItem(238, "EE");
    EXPECT_EQ("NOTIFICATION_WARNING:Интернет|соединение|отсутствует| ", screens().back());
    Config c;
    m.sqlWrapper->updateOptimized(1, ::IS_CABINET_ENABLE, &c);
    EXPECT_TRUE(c.IS_CABINET_ENABLE);
}

// Power-off and restart end the program: each runs in a fresh process of
// this test program (the case below), whose root records the event.
TEST(MenuPowerItems, PowerOffAndRestartEndTheProgramOnEnterOnly)
{
    for (const int item : {34, 35}) {
        TestRoot root;
        LayOutMenuRoot(root);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        std::string out;
        const int status = RunToEnd("e2e_tests",
                                    {"--gtest_filter=MenuPowerItems.DISABLED_OneItemInAProcessOfItsOwn",
                                     "--gtest_also_run_disabled_tests"},
                                    root.at("/Varno"),
                                    {{"POWER_ITEM", std::to_string(item)}, {"POWER_ROOT", root.path()}}, out);
        ASSERT_TRUE(WIFEXITED(status)) << item;
        EXPECT_EQ(0, WEXITSTATUS(status)) << item << "\n" << out;
        EXPECT_EQ(item == 34 ? "poweroff\n" : "reboot\n", FileBytes(Platform_EventFile())) << item;
    }
}

// Run only by the case above: other keys and Cancel first, then Enter.
TEST(MenuPowerItems, DISABLED_OneItemInAProcessOfItsOwn)
{
    const char* item = std::getenv("POWER_ITEM");
    const char* root = std::getenv("POWER_ROOT");
    if (!item || !root)
        GTEST_SKIP() << "run by PowerOffAndRestartEndTheProgramOnEnterOnly";
    ::setenv("REGISTER_ROOT", root, 1);
    set_keypad_mode(KEYPAD_MODE_FREE);
    Menu m;
    m.keypad->keyClick = false;
    const Lcd::MENU_ID id = static_cast<Lcd::MENU_ID>(std::atoi(item));
    PressText("5v1C");
    m.item_action_by_id(id);
    if (std::ifstream(Platform_EventFile()).good())
        std::_Exit(4);  // ended without Enter
    PressText("5vE");
    // The countdown's seconds are skipped on the clock moved by hand, from
    // its first screen on.
    m.testApi->eventsOpen();
    RunThroughCountdown(m, id == 34 ? "\"Выключение\"" : "\"Перезагрузка\"", [&] { return m.item_action_by_id(id); });
    std::_Exit(3);  // the item came back
}
