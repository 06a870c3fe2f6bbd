// The system, user, cloud cabinet and trade rule branches of the item
// dispatcher with keys from the keyboard stand-in, real configuration,
// users, goods and agents databases, and screens read from the test
// server's events. Operations of later work log "... not built", in the
// order of the calls; where a case needs an answer (the cabinet, the power
// switch) a recorder sits in systemCalls.
#include "EncodeConvertor.h"
#include "ami.h"
#include "constants.h"
#include "fake_cloud.h"
#include "key_text.h"
#include "screen_lines.h"
#include "standins.h"
#include "test_menu_fixture.h"
#include "text_files.h"
#include "update_cloud.h"
#include "users.h"
#include "sqlWrapper.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <vector>

namespace {

Lcd::MENU_ID Item(int n) { return static_cast<Lcd::MENU_ID>(n); }

// The line must be equal in full, separators included, so an expected warning also carries its
// blank lines, as in "| | ".
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// Gives each test a store of users of its own, a logged-in account, items run by number with typed
// keys, and readers for what an item leaves behind: screens, log, accounts, stored settings. A
// test normally calls make(), then loginAs() where rights matter, then runItem(), and checks
// afterwards.
class MenuSystemItemsTest : public MenuTest {
protected:
    // The Users instance is released after the base set-up, so the next instance() call makes a
    // new one in this test's surroundings. The prepared store holds two accounts, the default
    // administrator and the default cashier.
    void SetUp() override
    {
        MenuTest::SetUp();
        Users::releaseInstance();
        ASSERT_TRUE(Users::instance()->prepareStore());
    }
    // Goes in the reverse order of the set-up: the Menu first, then the Users instance it works
    // with, and the base last.
    void TearDown() override
    {
        menu.reset();
        Users::releaseInstance();
        MenuTest::TearDown();
    }
    // The logged-in record as the login leaves it: the stored account with
    // the PIN as typed.
    void loginAs(const std::string& pin)
    {
        Users::User u;
        ASSERT_TRUE(Users::instance()->getUser(pin, Users::FIELD_PASSWORD, u));
        // The store returns the password in its stored form, while checks such as isAdmin() are
        // given the PIN as typed, so the field is replaced.
        u.password = pin;
        menu->user = u;
    }
    static std::string adminPin() { return Users::getDefaultAdministrator().password; }
    static std::string cashierPin() { return Users::getDefaultCashier().password; }
    // Queues the whole key script before the item starts, since the call returns only when the
    // item is over. In the scripts E is Enter, C is Cancel and D deletes a character. Each item
    // run this way must return -1 to the caller.
    void runItem(int n, const std::string& keys = "", uint32_t ticks = 4000)
    {
        for (uint8_t k : KeysOfText(keys))
            press(k);
        EXPECT_EQ(-1, withClock([&] { return menu->item_action_by_id(Item(n)); }, ticks)) << n;
    }
    // Takes the events while turning them into lines, so a second call gives only what was shown
    // since the first. Tests also call it alone to drop earlier screens.
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu->testApi)); }
    std::string eventsText()
    {
        std::string all;
        for (const std::string& e : TakeEvents(*menu->testApi))
            all += e + "\n";
        return all;
    }
    // Collects the names of the operations that logged "not built", in log order and with repeats
    // kept. The log is read from its start, so a test renews it with FreshLogDb() when only one
    // item is meant.
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        // The text has to live in a named variable, because the regex iterator walks it in place
        // and keeps only positions in it.
        const std::string text = logText();
        static const std::regex line("(Menu::[A-Za-z_0-9]+) not built");
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
            out.push_back((*it)[1]);
        return out;
    }
    // The order returned here is the order of the lists in items 51 and 52, so index 0 is picked
    // there with the key 1.
    static std::vector<Users::User> accounts()
    {
        std::vector<Users::User> all;
        EXPECT_TRUE(Users::instance()->getAllUsers(all));
        return all;
    }
    // An unknown number fails the test but does not stop it; the caller then goes on with an empty
    // record.
    static Users::User account(const std::string& tab)
    {
        Users::User u;
        EXPECT_TRUE(Users::instance()->getUser(tab, Users::FIELD_TAB_NUMBER, u)) << tab;
        return u;
    }
    // Reads the settings named by `key` from the database into a new Config, so the result does
    // not come from the Menu's memory. Only those keys are meaningful in it; the others keep their
    // defaults. The first argument 1 reads, and 0, used elsewhere here, writes.
    std::unique_ptr<Config> stored(const DYNAMIC_MASK& key)
    {
        auto c = std::make_unique<Config>();
        menu->sqlWrapper->updateOptimized(1, key, c.get());
        return c;
    }
    // A failed assertion here ends the helper, not the calling test. The last one makes sure that
    // the base is not empty, without which a later check that goods were kept or deleted would say
    // nothing.
    void addGood(const std::string& name)
    {
        GoodsStructure_new g;
        g.name = name;
        g.barcode = "4600000000017";
        g.articul = "17";
        g.price = 1000;
        g.measure = "шт";
        g.rem_id = "rem-" + name;
        ASSERT_EQ(0, menu->goodsNew->makeGoodsDbReady());
        ASSERT_EQ(0, menu->goodsNew->addGood(&g));
        ASSERT_FALSE(menu->goodsNew->isGoodsBaseEmpty());
    }
};

const std::string kNoRights = "NOTIFICATION_WARNING:Недостаточно|прав| | ";

// ---- rights ----

TEST_F(MenuSystemItemsTest, ACashierIsRefusedTheUserItemsAndTheAgentDataAndNothingChanges)
{
    Menu& m = make();
    loginAs(cashierPin());
    // The files are compared byte by byte, so a write is noticed even in a part of the database
    // that no reader here looks at.
    const std::string users = FileBytes(Users::dbPath());
    const std::string agents = FileBytes(LcdRoot().at("/Varno/agentsDb.db"));
    for (int item : {50, 51, 52, 135}) {
        runItem(item, "E");
        const std::vector<std::string> shown = screens();
        // The whole list of screens is compared: the refusal is the only one, with no list or
        // entry shown before it.
        EXPECT_EQ((std::vector<std::string>{kNoRights}), shown) << item;
    }
    EXPECT_EQ(users, FileBytes(Users::dbPath()));
    EXPECT_EQ(agents, FileBytes(LcdRoot().at("/Varno/agentsDb.db")));
    EXPECT_EQ(cashierPin(), m.user.password);
}

// ---- users ----

TEST_F(MenuSystemItemsTest, TheAdministratorAddsACashierThroughEveryRefusalOfTheEntry)
{
    Menu& m = make();
    loginAs(adminPin());
    // The number of an existing account, used below as one already taken. It needs at least four
    // digits, because a shorter one is refused for its length and the "taken" message would not
    // appear.
    const std::string takenTab = accounts().front().tabNumber;
    ASSERT_GE(takenTab.size(), 4u);
    // The keys run straight through the steps: name, personnel number, INN, PIN. The Enter after
    // the administrator's PIN is added only when the PIN is shorter than seven digits, so that no
    // spare key is left to answer the next screen.
    runItem(50,
            "2E"                    // the name: one letter
            "123E"                  // three digits: the entry stays open
            + takenTab + "E" + "E"  // taken: the message, closed
            + "4321E"               // free
            + "12345678901E"        // 11 digits: the entry stays open
            + "E"                   // an empty INN is taken
            + "555E"                // three digits: the entry stays open
            + adminPin() + (adminPin().size() < 7 ? "E" : "") + "E"  // taken: the message, closed
            + "5555E"               // free
            + "E");                 // "Пользователь добавлен" closed
    const std::vector<std::string> shown = screens();
    EXPECT_TRUE(Has(shown, "NOTIFICATION_WARNING:Задайте другой|табельный номер|для этого|пользователя"));
    EXPECT_TRUE(Has(shown, "NOTIFICATION_WARNING:Задайте|другой пароль|для этого|пользователя"));
    EXPECT_EQ("NOTIFICATION_OK:Пользователь|добавлен", shown.back());
    const Users::User added = account("4321");
    // The entry never asks for rights; an account made by item 50 is a cashier.
    EXPECT_EQ(Users::RIGHTS_CASHIER, added.rights);
    EXPECT_EQ(Users::storedForm("5555"), added.password);
    EXPECT_TRUE(added.inn.empty());
    // The two default accounts and the new one: the refused entries stored nothing on the way.
    EXPECT_EQ(3u, accounts().size());
    // The new cashier logs in with the PIN; no log line carries it.
    EXPECT_TRUE(m.passwd_test("5555"));
    // A successful login replaces the logged-in record, so the Menu now holds the new account in
    // place of the administrator.
    EXPECT_EQ(added.id, m.user.id);
    EXPECT_EQ(std::string::npos, logText().find(Users::storedForm("5555")));
    // Hidden entry is switched on for the PIN and must be off again after it, or later typing
    // would be treated as secret.
    EXPECT_FALSE(m.keypad->secretEntry());
}

TEST_F(MenuSystemItemsTest, CancellingTheFirstStepStoresNothing)
{
    make();
    loginAs(adminPin());
    runItem(50, "C");
    // Just the two default accounts are left.
    EXPECT_EQ(2u, accounts().size());
    EXPECT_TRUE(screens().empty() || !Has(screens(), "NOTIFICATION_OK:Пользователь|добавлен"));
}

TEST_F(MenuSystemItemsTest, TheAdministratorEditingTheirOwnAccountStaysAnAdministrator)
{
    Menu& m = make();
    loginAs(adminPin());
    const Users::User before = accounts().front();
    // The scripts below pick the account with the key 1, so the first in the list must be the one
    // logged in.
    ASSERT_EQ(before.id, m.user.id);
    // The name gets one letter more; personnel number and INN stay; a new PIN.
    runItem(51, "1" "2E" "E" "E" "7777E" "E");
    EXPECT_EQ("NOTIFICATION_OK:Пользователь|изменён", screens().back());
    const Users::User after = account(before.tabNumber);
    // Item 50 gives new accounts the cashier's rights; an edit has to keep the rights already
    // stored.
    EXPECT_EQ(Users::RIGHTS_ADMIN, after.rights);
    EXPECT_EQ(Users::storedForm("7777"), after.password);
    EXPECT_GT(after.name.size(), before.name.size());
    // The logged-in record: the PIN as typed, the new name on the documents.
    EXPECT_EQ("7777", m.user.password);
    EXPECT_TRUE(Users::instance()->isAdmin(m.user.password));
    EXPECT_EQ(after.name, m.user.name);
    // The printer keeps its own copy of the cashier's name, so the edit has to reach that too, not
    // just the store and the Menu.
    ASSERT_NE(nullptr, m.printer);
    EXPECT_EQ(after.name, m.printer->fiscal_data.cashier_name);
}

TEST_F(MenuSystemItemsTest, CancellingTheEntryShowsTheListAgainFromTheTop)
{
    make();
    loginAs(adminPin());
    const std::string users = FileBytes(Users::dbPath());
    // The key 2 picks the second account at once, without Enter. The first C leaves its entry and
    // brings the list back, and the second C leaves the list.
    runItem(51, "2C" "C");
    const std::vector<std::string> shown = screens();
    std::vector<std::string> lists;
    // rfind() from position 0 tests the beginning of the string, so only the list screens are kept
    // and the entry's own screens are left out.
    std::copy_if(shown.begin(), shown.end(), std::back_inserter(lists),
                 [](const std::string& s) { return s.rfind("LIST:", 0) == 0; });
    ASSERT_EQ(2u, lists.size());
    EXPECT_EQ(lists[0], lists[1]);
    // The mark stands on the first line, although the second account was the one picked before.
    EXPECT_EQ(0u, lists[0].find("LIST:>1."));
    EXPECT_EQ(users, FileBytes(Users::dbPath()));
}

TEST_F(MenuSystemItemsTest, ANameWithQuotesSemicolonsAndCyrillicIsStoredAndReadBackUnchanged)
{
    make();
    loginAs(adminPin());
    // The quotes and the semicolon would end a string or a statement if the name were pasted into
    // the SQL text. Reading back the same bytes shows that it is handled as plain data.
    const std::string name = toCp866("O'Нил \"Ив\"; DROP TABLE USERS;--");
    Users::User odd(name, "4444", "", "9876", Users::RIGHTS_CASHIER);
    ASSERT_TRUE(Users::instance()->setUser(odd, true));
    const Users::User stored = account("9876");
    ASSERT_EQ(name, stored.name);
    const std::vector<Users::User> all = accounts();
    // The place in the list is looked up by id and not assumed. The list counts from 1, so an
    // account at index 2 is picked with the key 3.
    const auto at = std::find_if(all.begin(), all.end(), [&](const Users::User& u) { return u.id == stored.id; });
    ASSERT_NE(all.end(), at);
    const std::string pick = std::to_string(at - all.begin() + 1);
    runItem(51, pick + "E" "E" "E" "6666E" "E");  // the name as it is, a new PIN
    const Users::User after = account("9876");
    EXPECT_EQ(name, after.name);
    EXPECT_EQ(Users::storedForm("6666"), after.password);
    // The same number of accounts shows that the edit changed the record in place and did not add
    // a second one.
    EXPECT_EQ(all.size(), accounts().size());
}

TEST_F(MenuSystemItemsTest, ChangingThePersonnelNumberOfAnAccountKeepsTheOldOne)
{
    make();
    loginAs(adminPin());
    const Users::User cashier = account(Users::getDefaultCashier().tabNumber);
    // The entry starts from the stored number: three deletes, new digits.
    std::string keys = "2E";
    // One delete for each digit of the stored number empties the field before the new one is
    // typed. Of the keys that follow, one Enter closes the warning and one accepts the INN, then
    // come the PIN and the Enter for the last message.
    keys += std::string(cashier.tabNumber.size(), 'D') + "11112222E";
    runItem(51, keys + "E" "E" "3333E" "E");
    const std::vector<std::string> shown = screens();
    EXPECT_TRUE(Has(shown, "NOTIFICATION_WARNING:Табельный номер |не будет изменен|для данного|пользователя!"));
    // Only the change of number is refused. The rest of the edit goes on, and the new PIN is
    // stored under the old number.
    EXPECT_EQ(Users::storedForm("3333"), account(cashier.tabNumber).password);
    EXPECT_FALSE(Users::instance()->isUserExist("11112222", Users::FIELD_TAB_NUMBER));
}

TEST_F(MenuSystemItemsTest, DeletingRefusesTheLoggedInAccountAndAdministratorsAndDeletesACashier)
{
    make();
    loginAs(adminPin());
    // A second administrator is needed to tell the two refusals apart: the one for the logged-in
    // account and the one for any administrator.
    Users::User second("Second", "8888", "", "5000", Users::RIGHTS_ADMIN);
    ASSERT_TRUE(Users::instance()->setUser(second, true));
    const std::vector<Users::User> all = accounts();
    ASSERT_EQ(3u, all.size());
    std::string self, admin, cashier;
    // Finds the list number of each of the three accounts by id and rights, so the script does not
    // depend on the order in which the store returns them.
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        if (all[i].id == menu->user.id)
            self = n;
        else if (all[i].rights == Users::RIGHTS_ADMIN)
            admin = n;
        else
            cashier = n;
    }
    // After each refusal the list comes back for the next pick. The cashier is picked twice: the
    // first time Cancel answers the question, the second time Enter does, and the last Enter
    // closes the confirmation. The question is therefore counted twice below.
    runItem(52, self + "E" + admin + "E" + cashier + "C" + cashier + "E" + "E");
    const std::vector<std::string> shown = screens();
    EXPECT_TRUE(Has(shown, "NOTIFICATION_WARNING:Вы не можете|удалить|текущего|пользователя"));
    EXPECT_TRUE(Has(shown, "NOTIFICATION_WARNING:Вы не можете|удалить|администратора"));
    EXPECT_EQ(2, std::count(shown.begin(), shown.end(), "NOTIFICATION_WARNING:Удалить|Пользователя?| "));
    EXPECT_EQ("NOTIFICATION_OK:Пользователь|удалён", shown.back());
    const std::vector<Users::User> left = accounts();
    ASSERT_EQ(2u, left.size());
    for (const Users::User& u : left)
        EXPECT_EQ(Users::RIGHTS_ADMIN, u.rights);
    // The list number is turned back into an index, so 3 becomes 2. The password of the deleted
    // account must not be in the log even in its stored form.
    EXPECT_EQ(std::string::npos, logText().find(all[std::stoul(cashier) - 1].password));
}

TEST_F(MenuSystemItemsTest, WithASingleAccountDeletingShowsTheCurrentUser)
{
    make();
    loginAs(adminPin());
    // An account is deleted by its password in stored form, so the typed PIN is converted first.
    // Only the administrator is left.
    ASSERT_TRUE(Users::instance()->deleteUser(Users::storedForm(cashierPin())));
    runItem(52, "E");
    // With nobody else to delete, no list is shown, just this one message.
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Текущий|пользователь| | "}), screens());
    EXPECT_EQ(1u, accounts().size());
}

// ---- system ----

TEST_F(MenuSystemItemsTest, PowerOffAndRestartIgnoreOtherKeysAndRunOnlyOnEnter)
{
    Menu& m = make();
    std::vector<std::string> ran;
    // The recorders stand in for the real power calls, so a case that reaches Enter only adds a
    // word to the list.
    m.systemCalls.shutdown = [&] { ran.push_back("shutdown"); };
    m.systemCalls.reboot = [&] { ran.push_back("reboot"); };
    const struct {
        int item;
        const char* keys;
        std::vector<std::string> ran;
        const char* question;
    } cases[] = {
        {34, "5v2C", {}, "NOTIFICATION_WARNING:Выключить|кассу?| | "},
        {34, "5vE", {"shutdown"}, "NOTIFICATION_WARNING:Выключить|кассу?| | "},
        {35, "1DC", {}, "NOTIFICATION_WARNING:Перезагрузить|кассу?| | "},
        {35, "9E", {"reboot"}, "NOTIFICATION_WARNING:Перезагрузить|кассу?| | "},
    };
    // After Enter the question is followed by the countdown and the last message.
    const auto countdown = [](int item) {
        std::vector<std::string> shown;
        // Item 34 shows the 5 once before its countdown starts, so the 5 appears twice in a row:
        // 5, 5, 4, 3, 2, 1 and the last message, seven screens. Item 35 has six.
        if (item == 34)
            shown.push_back("NOTIFICATION_LOADING:Выключение|ККТ|5");
        for (int n = 5; n > 0; --n)
            shown.push_back(item == 34 ? "NOTIFICATION_LOADING:Выключение|ККТ|" + std::to_string(n)
                                       : "NOTIFICATION_WARNING:Перезагрузка|ККТ|через|" + std::to_string(n));
        shown.push_back(item == 34 ? "NOTIFICATION_WARNING:Выключите|ККТ| | " : "NOTIFICATION_WARNING:Перезагрузка|ККТ| | ");
        return shown;
    };
    for (const auto& c : cases) {
        ran.clear();
        runItem(c.item, c.keys);
        EXPECT_EQ(c.ran, ran) << c.item << " " << c.keys;
        // The full list is compared, so a digit or arrow pressed at the question must not add a
        // screen or draw the question again.
        std::vector<std::string> expected{c.question};
        if (!c.ran.empty()) {
            const std::vector<std::string> after = countdown(c.item);
            expected.insert(expected.end(), after.begin(), after.end());
        }
        EXPECT_EQ(expected, screens()) << c.item;
    }
}

TEST_F(MenuSystemItemsTest, LogLevelItemsStoreTheLevelOnBothEditions)
{
    for (const bool bus : {false, true}) {
        if (bus) {
            // The Menu of the first edition goes before the article is replaced and the instance
            // released. The make() that follows then starts with the bus edition, which the
            // assertion after it confirms.
            menu.reset();
            storeArticle(AmI::_busArticles.front());
            AmI::releaseInstance();
        }
        Menu& m = make();
        ASSERT_EQ(bus, AmI::instance("")->aBus());
        // The level is the item number less 37: item 38 stores 1 and item 41 stores 4. It has to
        // arrive in three places: the database, the logger and the running configuration.
        for (int item = 38; item <= 41; ++item) {
            runItem(item);
            EXPECT_EQ(item - 37, stored(::LOG_TYPE)->LOG_TYPE) << item << (bus ? " bus" : "");
            EXPECT_EQ(item - 37, getLogLevel_c()) << item;
            EXPECT_EQ(item - 37, m.config.LOG_TYPE) << item;
        }
    }
}

// Item 45 asks the update server (no release: the running version is
// current), item 46 looks for the kept release (none: no backup).
TEST_F(MenuSystemItemsTest, SoftwareUpdateAndReturnItemsRunTheirFlows)
{
    Menu& m = make();
    const auto cloud = std::make_shared<UpdateCloud>();
    m.cloud = cloud;
    m.timeSync.reset();
    const struct {
        int item;
        const char* screen;
        size_t queries;
    } cases[] = {
        {45, "NOTIFICATION_ACTUAL_VERSION:Актуальная|версия|", 1},
        {46, "NOTIFICATION_WARNING:Отсутствует|бэкап|предыдущей|версии!", 1},
    };
    for (const auto& c : cases) {
        // Drops the screens left from before, so that the match below belongs to this item.
        screens();
        runItem(c.item, "E");
        const std::vector<std::string> shown = screens();
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                [&](const std::string& l) { return l.rfind(c.screen, 0) == 0; }))
            << c.item << ": " << eventsText();
        EXPECT_EQ(c.queries, cloud->queries().size()) << c.item;
    }
}

TEST_F(MenuSystemItemsTest, ItemsOfLaterWorkCallTheirOperation)
{
    Menu& m = make();
    bool loggedIn = false;
    // Records that both arguments come in as false and answers true, so the item counts the login
    // as done.
    m.peripheryCalls.authorization = [&](bool& a, bool& c) {
        loggedIn = !a && !c;
        return true;
    };
    runItem(33);
    EXPECT_TRUE(loggedIn);
    // The support logs (43) ask first; the key of code 0 sends nothing and
    // shows nothing more.
    screens();
    // The log is renewed so that the two "not logged" checks below speak of this item alone.
    FreshLogDb(logPath());
    runItem(43, "C");
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_INFO:Отправить|лог в|тех.поддержку?"}), screens());
    EXPECT_FALSE(logged("SEND LOG"));
    EXPECT_FALSE(logged("Message to server"));
    // Item 66 runs the diagnostics of the configuration's article: on a
    // finished register each of the five modules skipped, the end closed.
    m.config.UUID = "u-1";
    m.config.ARTICLE = "";
    FreshLogDb(logPath());
    runItem(66, "CCCCCE");
    EXPECT_TRUE(calls().empty());
    const std::vector<std::string> shown = screens();
    EXPECT_NE(shown.end(), std::find(shown.begin(), shown.end(), "NOTIFICATION_OK:Диагностика|завершена!"));
    // Each skipped module leaves a line of its own in the file, so the five Cancel keys of the
    // script can be checked one by one.
    const std::string diagnostics = LcdRoot().readFile("/Varno/diagnostics");
    for (const char* module : {"KEYBOARD_BEEPER", "USB_FLASH", "NAND MEMORY", "PRINTER", "DRAWER"})
        EXPECT_NE(std::string::npos, diagnostics.find(std::string("[") + module + "] TEST CANCELED\n")) << diagnostics;
    // Emptied again so that the export items below run without the identifier set for the
    // diagnostics.
    m.config.UUID.clear();
    // The log (42) and software (47) exports ask for a stick (blkid's
    // stand-in lists none); a key closes the prompt.
    StandIns standIns(LcdRoot().path());
    standIns.remove("blkid.out");
    const struct {
        int item;
        const char* prompt;
    } exports[] = {
        {42, "NOTIFICATION_WARNING:Чтобы сохранить|лог, вставьте|флешку| "},
        {47, "NOTIFICATION_INFO:Вставьте флешку|чтобы|сохранить ПО"},
    };
    // The prompt must be the only screen: with no stick found the export ends there once a key
    // closes it, and no unbuilt operation is called.
    for (const auto& e : exports) {
        screens();
        FreshLogDb(logPath());
        runItem(e.item, "E");
        EXPECT_TRUE(calls().empty()) << e.item;
        EXPECT_EQ((std::vector<std::string>{e.prompt}), screens()) << e.item;
    }
}

// Item 149 runs the scanner check: the test code goes to the printer (none
// here: the failure is logged and the check goes on), the prompt is shown,
// and Cancel leaves it.
TEST_F(MenuSystemItemsTest, ScannerCheckItemPrintsTheCodeAndPromptsUntilCancel)
{
    Menu& m = make();
    FreshLogDb(logPath());
    // One key is enough, because the failed print does not stop at a message. Cancel therefore
    // reaches the scan prompt.
    runItem(149, "C");
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(logged("checkScanner:: Error wile print QR code, Exit!"));
    EXPECT_TRUE(logged("checkScanner:: KEY_CANCEL, Exit!"));
    const std::vector<std::string> shown = screens();
    EXPECT_NE(shown.end(), std::find_if(shown.begin(), shown.end(), [](const std::string& s) {
                  return s.find("Отсканируйте|datamatrix для|проверки сканера|[Отмена] назад") != std::string::npos;
              }));
    // Leaving the check must switch the scanner input off again, or the next scan would be taken
    // as typed text.
    EXPECT_EQ(0, m.scanToInput);
}

TEST_F(MenuSystemItemsTest, FullResetShowsTheListAndResetsOnlyOnEnter)
{
    Menu& m = make();
    int resets = 0;
    // The comma expression counts the call and then answers true, a successful reset. Nothing is
    // really erased.
    m.systemCalls.resetKkt = [&] { return ++resets, true; };
    addGood("kept");
    const std::string users = FileBytes(Users::dbPath());
    // Without a fiscal core the storage type is unknown: the list at once.
    runItem(48, "vC");
    // Taken before the second run, so the text holds only the screens of the cancelled one.
    const std::string shown = eventsText();
    EXPECT_NE(std::string::npos, shown.find("scrollScreen"));
    for (const char* line : {"Что будет удалено: ", "1.Настройки ККТ", "2.Пользователи", "3.БД чеков"})
        EXPECT_NE(std::string::npos, shown.find(line)) << line;
    EXPECT_EQ(std::string::npos, shown.find("Закройте"));
    EXPECT_EQ(0, resets);
    EXPECT_FALSE(m.goodsNew->isGoodsBaseEmpty());
    EXPECT_EQ(users, FileBytes(Users::dbPath()));
    // Enter without scrolling is accepted as well. The recorder does the reset, so the call count
    // is the thing to check, not the data.
    runItem(48, "E");
    EXPECT_EQ(1, resets);
}

TEST_F(MenuSystemItemsTest, GoodsDeletionDeletesOnlyOnEnter)
{
    Menu& m = make();
    addGood("milk");
    runItem(63, "C");
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Удалить все|товары?"}), screens());
    EXPECT_FALSE(m.goodsNew->isGoodsBaseEmpty());
    // The 5 is ignored, the first Enter confirms the deletion and the second closes the message.
    // The question is shown once in spite of the extra key.
    runItem(63, "5EE");
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Удалить все|товары?", "NOTIFICATION_OK:Товары|удалены"}),
              screens());
    EXPECT_TRUE(m.goodsNew->isGoodsBaseEmpty());
    EXPECT_TRUE(logged("DELETE GOODS"));
}

// ---- cloud cabinet ----

class MenuCabinetTest : public MenuSystemItemsTest {
protected:
    // One call to the cabinet as the recorder saw it: the PIN it carried, and true for a binding
    // or false for an unbinding.
    struct Request {
        std::string pin;
        bool add;
    };
    // The cabinet answers `result`; a binding delivers `email`.
    void answer(int result, const std::string& email = "")
    {
        // The recorder keeps `this`, so it must not outlive the fixture; it sits in the Menu,
        // which TearDown destroys first.
        menu->systemCalls.registerInCabinet = [this, result, email](const std::string& pin, bool add) {
            requests.push_back({pin, add});
            // A binding learns the account's e-mail from the cloud object's response, so the
            // recorder fills it in before it returns. An unbinding leaves it alone.
            if (add && menu->cloud)
                menu->cloud->cabinetRegister.response.owner = email;
            return result;
        };
    }
    // Writes both settings to the running configuration and to the database, so the two agree
    // before the item runs.
    void storeCabinet(bool enabled, const std::string& email)
    {
        menu->config.IS_CABINET_ENABLE = enabled;
        menu->config.CABINET_REG_EMAIL = email;
        ASSERT_EQ(0, menu->sqlWrapper->updateOptimized(0, ::IS_CABINET_ENABLE | ::CABINET_REG_EMAIL, &menu->config));
    }
    std::vector<Request> requests;
};

TEST_F(MenuCabinetTest, BindingKeepsTheGoodsOfTheSameAccountAndEmptiesThemForAnother)
{
    Menu& m = make();
    ASSERT_NE(nullptr, m.cloud);
    const struct {
        const char* stored;
        const char* delivered;
        bool goodsKept;
    } cases[] = {{"shop@example.ru", "shop@example.ru", true}, {"shop@example.ru", "other@example.ru", false}};
    for (const auto& c : cases) {
        // Each row starts unbound with a known stored e-mail; without this the second row would
        // begin with the binding made by the first.
        storeCabinet(false, c.stored);
        addGood("bread");
        answer(0, c.delivered);
        requests.clear();
        FreshLogDb(logPath());
        runItem(237, "12345E" "E");
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ("12345", requests[0].pin);
        EXPECT_TRUE(requests[0].add);
        // The stored and the delivered e-mail decide it: when they are equal the goods stay, and
        // when they differ the catalogue of the former account is emptied.
        EXPECT_EQ(c.goodsKept, !m.goodsNew->isGoodsBaseEmpty()) << c.delivered;
        const auto s = stored(::IS_CABINET_ENABLE | ::CABINET_REG_EMAIL);
        EXPECT_TRUE(s->IS_CABINET_ENABLE);
        EXPECT_EQ(c.delivered, s->CABINET_REG_EMAIL);
        EXPECT_EQ("NOTIFICATION_OK:Касса|успешно|подключена", screens().back());
        // The standard edition leaves the cabinet thread and the routes alone.
        EXPECT_TRUE(calls().empty());
        EXPECT_TRUE(m.terminalTasks.empty());
        // The typed PIN must not be found in the log of this run.
        EXPECT_EQ(std::string::npos, logText().find("12345"));
    }
}

TEST_F(MenuCabinetTest, AFailedBindingShowsItsMessageAndChangesNoKey)
{
    Menu& m = make();
    // Results 1 and 5 both give the wrong code message, and 255 the one for a missing connection.
    const struct {
        int result;
        const char* message;
    } cases[] = {
        {1, "NOTIFICATION_WARNING:Неверный|код| | "},
        {5, "NOTIFICATION_WARNING:Неверный|код| | "},
        {255, "NOTIFICATION_WARNING:Интернет|соединение|отсутствует| "},
        {22, "NOTIFICATION_WARNING:ОШИБКА|Кабинета| | "},  // the cash info report after the binding failed
    };
    for (const auto& c : cases) {
        storeCabinet(false, "shop@example.ru");
        addGood("tea");
        // Another e-mail is delivered along with the failure. Neither the stored address nor the
        // goods may follow it, because the result is looked at first.
        answer(c.result, "other@example.ru");
        FreshLogDb(logPath());
        runItem(237, "54321E");  // no key for the message: it closes after 5 s
        EXPECT_EQ(c.message, screens().back()) << c.result;
        const auto s = stored(::IS_CABINET_ENABLE | ::CABINET_REG_EMAIL);
        EXPECT_FALSE(s->IS_CABINET_ENABLE) << c.result;
        EXPECT_EQ("shop@example.ru", s->CABINET_REG_EMAIL) << c.result;
        EXPECT_FALSE(m.config.IS_CABINET_ENABLE);
        EXPECT_FALSE(m.goodsNew->isGoodsBaseEmpty());
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(MenuCabinetTest, ACancelledPinSendsNothing)
{
    make();
    answer(0, "x@example.ru");
    runItem(237, "12C");
    // The digits typed before Cancel must not be sent as a shorter PIN.
    EXPECT_TRUE(requests.empty());
}

TEST_F(MenuCabinetTest, TheBusEditionPollsBeforeTheRouteDownload)
{
    storeArticle(AmI::_busArticles.front());
    AmI::releaseInstance();  // the edition comes from the stored article
    Menu& m = make();
    ASSERT_TRUE(AmI::instance("")->aBus());
    storeCabinet(false, "");
    answer(0, "bus@example.ru");
    FreshLogDb(logPath());
    runItem(237, "12345E" "E");
    // The route count is 0 here, so the download ends at once (its own
    // tests, through this item, are in test_menu_transport.cpp).
    EXPECT_TRUE(calls().empty());
    // The successful binding queues one poll task. The standard edition queues none.
    ASSERT_EQ(1u, m.terminalTasks.size());
    EXPECT_EQ(Menu::TASK_POLL, m.terminalTasks[0].task);
    EXPECT_EQ(2, m.terminalTasks[0].state);
    // The second binding fails, so it must add no task: the count stays at 1.
    answer(3);
    FreshLogDb(logPath());
    runItem(237, "12345E");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(1u, m.terminalTasks.size());
}

TEST_F(MenuCabinetTest, UnbindingAsksFirstAndCarriesTheSettingsPin)
{
    Menu& m = make();
    EXPECT_EQ("00000", m.config.CABINET_UNBIND_PIN);
    storeCabinet(true, "shop@example.ru");
    answer(0);
    runItem(238, "C");
    // Cancel at the question ends the item before a request is made.
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_INFO:Отключить кассу|от Кабинета|Орвика?"}), screens());

    // A value other than the default shows that the request carries the setting and not a fixed
    // PIN.
    m.config.CABINET_UNBIND_PIN = "24680";
    FreshLogDb(logPath());
    runItem(238, "EE");
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("24680", requests[0].pin);
    EXPECT_FALSE(requests[0].add);
    // Unbinding clears the flag but keeps the e-mail, which a later binding needs in order to tell
    // whether it is the same account.
    EXPECT_FALSE(stored(::IS_CABINET_ENABLE)->IS_CABINET_ENABLE);
    EXPECT_EQ("shop@example.ru", stored(::CABINET_REG_EMAIL)->CABINET_REG_EMAIL);
    EXPECT_EQ("NOTIFICATION_OK:Касса|успешно|отключена", screens().back());
    EXPECT_EQ(std::string::npos, logText().find("24680"));
}

TEST_F(MenuCabinetTest, UnbindingWithoutANetworkKeepsTheCabinetEnabled)
{
    Menu& m = make();
    storeCabinet(true, "shop@example.ru");
    runItem(238, "EE");  // the Menu's own request: no connection
    // The failure is told to the user, and neither the database nor the running configuration
    // loses the flag.
    EXPECT_EQ("NOTIFICATION_WARNING:Интернет|соединение|отсутствует| ", screens().back());
    EXPECT_TRUE(stored(::IS_CABINET_ENABLE)->IS_CABINET_ENABLE);
    EXPECT_TRUE(m.config.IS_CABINET_ENABLE);
    EXPECT_EQ(std::string::npos, logText().find(m.config.CABINET_UNBIND_PIN));
}

// ---- trade rules ----

TEST_F(MenuSystemItemsTest, OnOffSwitches)
{
    Menu& m = make();
    // One table drives three switches. INC_POS is not a bool member, so it has no member pointer;
    // its null tells the two helpers below to use the field directly. `editRecord` is false for
    // CLOUD_GOODS, whose edit record must keep its old value.
    const struct {
        int item;
        const char* name;
        const DYNAMIC_MASK* key;
        bool Config::*flag;     // null: INC_POS
        bool editRecord;        // the new value goes through the edit record
    } members[] = {
        {192, "INC_POS", &::INC_POS, nullptr, true},
        {195, "CLOUD_GOODS", &::CLOUD_GOODS, &Config::CLOUD_GOODS, false},
        {196, "SOUND_BUTTON", &::SOUND_BUTTON, &Config::SOUND_BUTTON, true},
    };
    // In the list 1 is "on" and 2 is "off". The third case confirms the state already set and the
    // fourth is cancelled; neither may save anything.
    const struct {
        const char* name;
        int before;
        const char* keys;
        int after;
        bool saved;
    } cases[] = {
        {"off", 1, "2E", 0, true},
        {"on", 0, "1E", 1, true},
        {"the state already set", 1, "E", 1, false},
        {"Cancel", 1, "2C", 1, false},
    };
    const auto get = [](const Config& c, bool Config::*flag) { return flag ? int(c.*flag) : int(c.INC_POS); };
    const auto set = [](Config& c, bool Config::*flag, int v) {
        if (flag)
            c.*flag = v != 0;
        else
            c.INC_POS = v;
    };
    for (const auto& mb : members) {
        for (const auto& c : cases) {
            // The database gets the starting value and the running configuration its opposite. In
            // the case "off" the database holds 1 and the memory 0; after "2E" both must be 0. A
            // switch that started from memory would be seen.
            Config db;
            set(db, mb.flag, c.before);
            ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, *mb.key, &db));
            set(m.config, mb.flag, 1 - c.before);  // the switch starts from the database
            set(m.editConfig, mb.flag, c.before);
            const int editBefore = get(m.editConfig, mb.flag);
            // Set against the stored sound, so that a copy of the setting into the keypad can be
            // told from a keypad left untouched.
            m.keypad->keyClick = c.before == 0;  // the opposite of the stored sound
            runItem(mb.item, c.keys);
            const std::string what = std::string(mb.name) + " " + c.name;
            EXPECT_EQ(c.after, get(*stored(*mb.key), mb.flag)) << what;
            EXPECT_EQ(c.after, get(m.config, mb.flag)) << what;
            EXPECT_EQ(c.saved && mb.editRecord ? c.after : editBefore, get(m.editConfig, mb.flag)) << what;
            const std::vector<std::string> shown = screens();
            ASSERT_FALSE(shown.empty()) << what;
            EXPECT_EQ(0u, shown.front().find("LIST:")) << what;
            // With nothing to save, no loading screen may appear.
            if (!c.saved) {
                for (const std::string& s : shown)
                    EXPECT_EQ(std::string::npos, s.find("LOADING")) << what;
            }
            if (mb.item == 196) {
                // A confirmed choice copies the stored sound into the keypad.
                const bool confirmed = std::string(c.keys).back() == 'E';
                // With 1 stored the click starts off. Enter on the state already set turns it on
                // although nothing is saved, while Cancel leaves it off.
                EXPECT_EQ(confirmed ? c.after != 0 : c.before == 0, m.keypad->keyClick.load()) << what;
            }
        }
    }
    m.keypad->keyClick = false;
}

TEST_F(MenuSystemItemsTest, EnterWeightItemsBothFlipTheSetting)
{
    Menu& m = make();
    // Repeating 202 is what proves the flip: if one item always switched the setting on and the
    // other off, the second 202 would change nothing and the check would fail.
    for (int item : {201, 202, 202, 201}) {
        const bool before = m.config.ENTER_WEIGHT;
        runItem(item, "E");
        EXPECT_NE(before, m.config.ENTER_WEIGHT) << item;
        EXPECT_EQ("NOTIFICATION_OK:Настройка|сохранена", screens().back()) << item;
    }
}

TEST_F(MenuSystemItemsTest, AutomaticWithdrawalWithoutTheCoreChangesNothing)
{
    Menu& m = make();
    Config db;
    db.AUTO_CASH_OUT = true;
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, ::AUTO_CASH_OUT, &db));
    // The edit record is made to differ from the database, so a copy in either direction would
    // show in the checks below.
    m.editConfig.AUTO_CASH_OUT = false;
    runItem(190);
    EXPECT_TRUE(stored(::AUTO_CASH_OUT)->AUTO_CASH_OUT);
    EXPECT_FALSE(m.editConfig.AUTO_CASH_OUT);
    // The user is shown nothing; the failure to read the flags is found only in the log.
    EXPECT_TRUE(screens().empty());
    EXPECT_TRUE(logged("Ошибка считывания флагов ККТ при установке автоизъятия!"));
}

namespace {

// ---- item 239: the catalogue reload ----

TEST_F(MenuSystemItemsTest, Item239AsksTheCabinetForTheGoodsAndShowsTheOutcome)
{
    Menu& m = make();
    auto cloud = std::make_shared<FakeCloud>();
    m.cloud = cloud;
    m.config.UUID = "uuid-239";
    const struct {
        int answer;
        const char* keys;  // none: the outcome ends after its 3 s
        const char* shown;
    } cases[] = {
        {0, "E", "NOTIFICATION_OK:Запрос|успешно|отправлен"},
        {255, "", "NOTIFICATION_WARNING:Ошибка|отправки|запроса"},
    };
    for (const auto& c : cases) {
        cloud->reloadRequest = c.answer;
        // The counter runs on over both cases, so the difference is checked and not the total.
        const int before = cloud->reloadCalls;
        screens();
        runItem(239, c.keys);
        EXPECT_EQ(before + 1, cloud->reloadCalls) << c.answer;
        EXPECT_EQ("uuid-239", cloud->lastUuid);
        EXPECT_TRUE(Has(screens(), c.shown)) << c.shown;
    }
}

}  // namespace
