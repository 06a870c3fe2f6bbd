// The user editing screens on a Menu with a real users database: the entry's
// steps and the account list, keys from the keyboard stand-in.
#include "EncodeConvertor.h"
#include "key_text.h"
#include "screen_lines.h"
#include "test_menu_fixture.h"
#include "users.h"

#include <vector>

// Runs the user entry and the account list of a real Menu against a real users store. Keys are
// queued first and the screen call then consumes them, so one string describes a whole dialogue.
// The entry goes through name, number, INN and PIN; Enter takes a step and Cancel goes back one,
// or leaves from the first. The users store is a singleton, so it is released around every test,
// and the store is prepared before the menu is made.
class MenuUsersTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        Users::releaseInstance();
        ASSERT_TRUE(Users::instance()->prepareStore());
        make();
    }
    void TearDown() override
    {
        // The menu goes first, so it is never left alive after the users instance has been
        // released.
        menu.reset();
        Users::releaseInstance();
        MenuTest::TearDown();
    }
    KEYS entry(Users::User& record, const std::string& keys)
    {
        for (uint8_t k : KeysOfText(keys))
            press(k);
        return withClock([&] { return menu->user_init(record); });
    }
    KEYS choose(const std::vector<Users::User>& users, unsigned& position, const std::string& keys)
    {
        for (uint8_t k : KeysOfText(keys))
            press(k);
        return withClock([&] { return menu->chooseUser(users, position); });
    }
};

TEST_F(MenuUsersTest, EditingAnAdministratorMakesACashierRecordAndKeepsTheSameNumberSilently)
{
    Users::User admin;
    ASSERT_TRUE(Users::instance()->getUser(Users::getDefaultAdministrator().tabNumber, Users::FIELD_TAB_NUMBER, admin));
    Users::User record = admin;
    // Three Enters take the name, number and INN as they stand, then 9191 is typed as the PIN.
    EXPECT_EQ(KEY_ENTER, entry(record, "E" "E" "E" "9191E"));
    // The administrator's rights are replaced by the cashier's, while the id and number stay.
    EXPECT_EQ(Users::RIGHTS_CASHIER, record.rights);
    EXPECT_EQ(admin.id, record.id);
    EXPECT_EQ(admin.tabNumber, record.tabNumber);
    EXPECT_EQ("9191", record.password);
    // The number is already in the store but belongs to this same record, so no warning about it
    // may appear.
    for (const std::string& s : ScreenLines(TakeEvents(*menu->testApi)))
        EXPECT_EQ(std::string::npos, s.find("NOTIFICATION")) << s;
    // A typed PIN must not reach the log.
    EXPECT_FALSE(logged("9191"));
}

TEST_F(MenuUsersTest, AnEmptyNameKeepsTheEntryOpenAndCancellingItLeavesTheRecord)
{
    Users::User record;
    record.id = 5;
    record.inn = "770000000001";
    // Enter does not get past an empty name, so the Cancel still falls on the first step and ends
    // the entry.
    EXPECT_EQ(KEY_CANCEL, entry(record, "E" "E" "C"));
    EXPECT_EQ(5u, record.id);
    EXPECT_TRUE(record.name.empty());
    EXPECT_EQ("770000000001", record.inn);
}

TEST_F(MenuUsersTest, CancellingThePinStepShowsTheRecordsInnAgain)
{
    // The INN has twelve digits, so twelve D keys empty it. The keys run: take the name, type
    // 2468, empty the INN and take it, Cancel at the PIN, Enter on the INN shown again, type 4444.
    Users::User record("Ann", "", "123456789012", "", Users::RIGHTS_CASHIER);
    // INN emptied and taken, the PIN step cancelled: the INN entry starts
    // from the record's INN, which Enter takes.
    EXPECT_EQ(KEY_ENTER, entry(record, "E" "2468E" + std::string(12, 'D') + "E" "C" "E" "4444E"));
    EXPECT_EQ("123456789012", record.inn);
    EXPECT_EQ("2468", record.tabNumber);
    // The record holds its name in CP866, so the literal is converted before the comparison.
    EXPECT_EQ(toCp866("Ann"), record.name);
}

TEST_F(MenuUsersTest, CancellingAStepGoesBackOne)
{
    // The first Cancel is pressed at the number and leads to the name; the second is pressed at
    // the INN and leads to the number, which is then typed again.
    Users::User record("Bob", "", "", "", Users::RIGHTS_CASHIER);
    // Number, back to the name, number again, INN, back to the number...
    EXPECT_EQ(KEY_ENTER, entry(record, "E" "C" "E" "3030E" "C" "3030E" "E" "5050E"));
    EXPECT_EQ("3030", record.tabNumber);
    EXPECT_EQ("5050", record.password);
}

TEST_F(MenuUsersTest, TheListNumbersTheAccountsAndADigitPicksOne)
{
    std::vector<Users::User> all;
    ASSERT_TRUE(Users::instance()->getAllUsers(all));
    ASSERT_EQ(2u, all.size());
    // 9 lies outside the two accounts, so a correct position afterwards must have been set by the
    // call.
    unsigned position = 9;
    // The digit picks without Enter: "2" gives the zero-based position 1, the same as one step
    // down and Enter.
    EXPECT_EQ(KEY_ENTER, choose(all, position, "2"));
    EXPECT_EQ(1u, position);
    position = 9;
    EXPECT_EQ(KEY_ENTER, choose(all, position, "vE"));
    EXPECT_EQ(1u, position);
    position = 9;
    EXPECT_EQ(KEY_CANCEL, choose(all, position, "vC"));
    // Cancel sets the position to 0 even though the cursor had moved to the second account.
    EXPECT_EQ(0u, position);
    position = 9;
    // An empty list returns Cancel at once; no key is queued for it.
    EXPECT_EQ(KEY_CANCEL, choose({}, position, ""));
    EXPECT_EQ(0u, position);
    int err = 0;
    const std::vector<std::string> shown = ScreenLines(TakeEvents(*menu->testApi));
    ASSERT_FALSE(shown.empty());
    // The first screen has the cursor mark on the first account, whatever key follows.
    EXPECT_EQ("LIST:>1." + EncodeConvertor().CP866toUTF8(all[0].name, &err) + "|2." +
                  EncodeConvertor().CP866toUTF8(all[1].name, &err),
              shown.front());
}

TEST_F(MenuUsersTest, WithoutTheConfigurationDatabaseTheEntryShowsNothing)
{
    menu->sqlWrapper.reset();
    Users::User record("Ann", "", "", "", Users::RIGHTS_CASHIER);
    // Called with no keys and no test clock, because the entry has to return before it shows or
    // waits for anything.
    EXPECT_EQ(KEY_CANCEL, menu->user_init(record));
    EXPECT_EQ(toCp866("Ann"), record.name);
    EXPECT_TRUE(logged("KEYS Menu::user_init(Users::User&), nullptr!"));
    EXPECT_TRUE(ScreenLines(TakeEvents(*menu->testApi)).empty());
}
