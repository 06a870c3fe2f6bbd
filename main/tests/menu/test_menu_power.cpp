// Power-off, restart and the reset to the delivery state on a Menu whose
// clock moves by hand: the countdowns on both displays, the machine call
// only after them (its recorder), and what the reset clears, keeps or, on a
// cancel after a failed unlink, leaves alone.
#include "EncodeConvertor.h"
#include "constants.h"
#include "goods_new.h"
#include "keyboard/keyboard_api.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "sqlWrapper.h"
#include "test_menu_fixture.h"
#include "users.h"

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether `parts` come in this order in `text`.
bool InOrder(const std::string& text, const std::vector<std::string>& parts)
{
    size_t at = 0;
    for (const std::string& p : parts) {
        at = text.find(p, at);
        if (at == std::string::npos)
            return false;
        at += p.size();
    }
    return true;
}

}  // namespace

class MenuPowerTest : public MenuTest {
protected:
    Menu& made()
    {
        Menu& m = make();
        ::sqlWrapper::fieldNamesInit();  // the columns the start-up's upgrade adds
        EXPECT_EQ(0, m.sqlWrapper->upgradeConfigSchema(m.config, 0));
        m.systemCalls.shutdown = [this] {
            ++shutdowns;
            shutdownAt = Platform_Ticks();
        };
        m.systemCalls.reboot = [this] {
            ++reboots;
            rebootAt = Platform_Ticks();
        };
        return m;
    }
    std::string events()
    {
        std::string all;
        for (const std::string& e : TakeEvents(*menu->testApi))
            all += e + "\n";
        return all;
    }
    // Runs `op` while the clock moves; the ticks from its start to the
    // machine's call, whose time `calledAt` gets.
    uint32_t ticksToCall(void (Menu::*op)(), const uint32_t& calledAt)
    {
        const uint32_t start = Platform_Ticks();
        withClock([&] {
            (menu.get()->*op)();
            return 0;
        });
        return calledAt - start;
    }
    static void touch(const std::string& path) { std::ofstream(Platform_Path(path)) << "x"; }
    static bool exists(const std::string& path) { return std::ifstream(Platform_Path(path)).good(); }

    int shutdowns = 0;
    int reboots = 0;
    uint32_t shutdownAt = 0;
    uint32_t rebootAt = 0;
};

TEST_F(MenuPowerTest, ShutdownCountsDownFiveSecondsThenShowsTheLastMessageAndPowersOff)
{
    Menu& m = made();
    // Five seconds of countdown and one after the loader.
    EXPECT_GE(ticksToCall(&Menu::shutdown, shutdownAt), Platform_MsToTicks(6000));
    EXPECT_EQ(1, shutdowns);
    EXPECT_EQ(0, reboots);
    const std::string log = logText();
    EXPECT_TRUE(InOrder(log, {"WAIT SHUTDOWN ... 5 SEC", "WAIT SHUTDOWN ... 4 SEC", "WAIT SHUTDOWN ... 3 SEC",
                              "WAIT SHUTDOWN ... 2 SEC", "WAIT SHUTDOWN ... 1 SEC", "SHUTDOWN RIGHT NOW"}))
        << log;
    EXPECT_NE(std::string::npos, events().find(NotificationEvent("NOTIFICATION_WARNING", {"Выключите", "ККТ", " ", " "})));
    EXPECT_FALSE(m.lcd->drawerRefresh) << "a later screen would replace the last message";
}

TEST_F(MenuPowerTest, RebootCountsDownOnBothDisplaysTwoSecondsANumberThenRestarts)
{
    made();
    // Each number is held 1 s on the screen, then 1 s of sleep.
    EXPECT_GE(ticksToCall(&Menu::reboot, rebootAt), Platform_MsToTicks(10000));
    EXPECT_EQ(1, reboots);
    EXPECT_EQ(0, shutdowns);
    const std::string shown = events();
    std::vector<std::string> cashier, buyer;
    for (int n = 5; n > 0; --n) {
        cashier.push_back(NotificationEvent("NOTIFICATION_WARNING", {"Перезагрузка", "ККТ", "через", std::to_string(n)}));
        buyer.push_back("\"через " + std::to_string(n) + "\"");
    }
    cashier.push_back(NotificationEvent("NOTIFICATION_WARNING", {"Перезагрузка", "ККТ", " ", " "}));
    EXPECT_TRUE(InOrder(shown, cashier)) << shown;
    EXPECT_TRUE(InOrder(shown, buyer)) << shown;
}

TEST_F(MenuPowerTest, ResetKeepsTheRegistersNamesClearsTheStoresAndPowersOff)
{
    Menu& m = made();
    // What the register holds before: its names, settings away from the
    // defaults, goods and the files.
    Config before;
    before.ARTICLE = "ART-1";
    before.UUID = "uuid-1";
    before.KKT_PLANT_NUM = "0000000001";
    before.WIFI_UP = true;
    before.CONNECT_TO = 2;
    before.STAGE = 2;
    before.ETH_MANUAL = true;
    before.IP_ADDRESS = "10.0.0.9";
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, CONFIG_FIELDS, &before));
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(1, CONFIG_FIELDS, &m.config));
    ASSERT_EQ(0, m.goodsNew->makeGoodsDbReady());
    GoodsStructure_new good;
    good.name = "Bread";
    good.barcode = "4600000000017";
    good.price = 100;
    ASSERT_EQ(0, m.goodsNew->addGood(&good));
    ASSERT_TRUE(Users::instance()->prepareStore());
    Users::User extra("Extra", "7654321", "770123456789", "9", Users::RIGHTS_CASHIER);
    ASSERT_TRUE(Users::instance()->setUser(extra, true));
    ASSERT_EQ(3u, Users::instance()->count());
    touch("/Varno/hotkeyDb.db");
    touch("/Varno/ex_reg_rep");
    touch("/Varno/ex_reg_rep.1");  // an older report kept in its own file
    std::vector<std::pair<std::string, bool>> unlinks;
    m.systemCalls.registerInCabinet = [&](const std::string& pin, bool add) {
        unlinks.push_back({pin, add});
        return 0;
    };
    press(KEY_ENTER);  // the last message's wait
    EXPECT_TRUE(withClock([&] { return m.resetKkt(); }, 8000));

    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"00000", false}}), unlinks);
    EXPECT_EQ(1, shutdowns);
    Config after;
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(1, CONFIG_FIELDS, &after));
    const Config defaults;
    EXPECT_EQ("ART-1", after.ARTICLE);
    EXPECT_EQ("uuid-1", after.UUID);
    EXPECT_EQ("0000000001", after.KKT_PLANT_NUM);
    EXPECT_TRUE(after.WIFI_UP);
    EXPECT_EQ(2, after.CONNECT_TO);
    EXPECT_EQ(0, after.STAGE);
    EXPECT_EQ(defaults.ETH_MANUAL, after.ETH_MANUAL);
    EXPECT_EQ(defaults.IP_ADDRESS, after.IP_ADDRESS);
    EXPECT_EQ(2, m.config.STAGE) << "the records in memory stay";
    EXPECT_EQ(-1, m.goodsNew->findGood_new("4600000000017", &m.position));
    std::vector<Users::User> users;
    ASSERT_TRUE(Users::instance()->getAllUsers(users));
    ASSERT_EQ(2u, users.size());
    const std::set<std::string> tabs = {users[0].tabNumber, users[1].tabNumber};
    EXPECT_EQ((std::set<std::string>{Users::getDefaultAdministrator().tabNumber, Users::getDefaultCashier().tabNumber}),
              tabs);
    EXPECT_FALSE(exists("/Varno/hotkeyDb.db"));
    EXPECT_FALSE(exists("/Varno/ex_reg_rep"));
    EXPECT_FALSE(exists("/Varno/ex_reg_rep.1"));
    const std::string shown = events();
    EXPECT_TRUE(InOrder(shown, {NotificationEvent("NOTIFICATION_INFO", {"Замените ФН", "на новый", "Выкл. ККТ"}),
                                NotificationEvent("NOTIFICATION_WARNING", {"Выключите", "ККТ", " ", " "})}))
        << shown;
}

// A failed unlink asks; Cancel within its 5 s leaves everything, and the
// menu thread reading keys meanwhile takes none of them.
TEST_F(MenuPowerTest, ACancelAfterAFailedUnlinkChangesNothing)
{
    Menu& m = made();
    Config before;
    before.STAGE = 2;
    before.IP_ADDRESS = "10.0.0.9";
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, CONFIG_FIELDS, &before));
    touch("/Varno/ex_reg_rep");
    // Another reader of the keypad, as the menu thread is beside a reset
    // run by the test server; it starts, and the cancel comes, once the
    // reset runs.
    std::thread reader;
    std::atomic<int> readerKey{-2};
    m.systemCalls.registerInCabinet = [&](const std::string&, bool) {
        reader = std::thread([&] { readerKey = m.keypad->key1_get(300000); });
        press(KEY_CANCEL);
        return 3;
    };
    EXPECT_FALSE(withClock([&] {
        const bool done = m.resetKkt();
        reader.join();
        return done;
    }));
    EXPECT_NE(KEY_CANCEL, readerKey.load()) << "the other reader took the reset's cancel";
    EXPECT_EQ(0, shutdowns);
    Config after;
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(1, CONFIG_FIELDS, &after));
    EXPECT_EQ(2, after.STAGE);
    EXPECT_EQ("10.0.0.9", after.IP_ADDRESS);
    EXPECT_TRUE(exists("/Varno/ex_reg_rep"));
    EXPECT_NE(std::string::npos,
              events().find(NotificationEvent("NOTIFICATION_WARNING",
                                              {"Невозможно", "отключиться от", "кабинета,", "продолжить?"})));
}

// The same through item 48: its list confirmed, the unlink failing, Cancel
// at the question; nothing is reset.
TEST_F(MenuPowerTest, Item48CancelledAfterAFailedUnlinkChangesNothing)
{
    Menu& m = made();
    ASSERT_TRUE(Users::instance()->prepareStore());
    m.user = Users::getDefaultAdministrator();
    Config before;
    before.STAGE = 2;
    before.IP_ADDRESS = "10.0.0.9";
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, CONFIG_FIELDS, &before));
    touch("/Varno/ex_reg_rep");
    int unlinks = 0;
    m.systemCalls.registerInCabinet = [&](const std::string&, bool add) {
        EXPECT_FALSE(add);
        ++unlinks;
        return 3;
    };
    press(KEY_ENTER);   // the list
    press(KEY_CANCEL);  // the question after the failed unlink
    EXPECT_EQ(-1, withClock([&] { return m.item_action_by_id(static_cast<Lcd::MENU_ID>(48)); }));
    EXPECT_EQ(1, unlinks);
    EXPECT_EQ(0, shutdowns);
    Config after;
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(1, CONFIG_FIELDS, &after));
    EXPECT_EQ(2, after.STAGE);
    EXPECT_EQ("10.0.0.9", after.IP_ADDRESS);
    EXPECT_TRUE(exists("/Varno/ex_reg_rep"));
}
