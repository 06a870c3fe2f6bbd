// The user accounts on real files in a fresh root: the start-up store with the
// default accounts, login by password digest, rights, add / change / delete,
// the guards on the last administrator and on the cloud cashier tasks, the
// migration of an old store (success keeps every account, failure keeps the
// old data), the plain-password upgrade, and no password or digest in the log.
#include "EncodeConvertor.h"
#include "ami.h"
#include "gost3411.h"
#include "logstore/logstore.h"
#include "testsupport/testroot.h"
#include "users.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

class UsersStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        AmI::releaseInstance();
        users_ = Users::instance();
    }
    void TearDown() override
    {
        Users::releaseInstance();
        AmI::releaseInstance();
    }
    std::string file() const { return root_.at("/Varno/usersDb.db"); }

    Rows query(const std::string& sql)
    {
        Rows rows;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }
    void exec(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }
    void fresh() { ASSERT_TRUE(users_->prepareStore()); }
    Users::User add(const std::string& name, const std::string& pass, const std::string& tab,
                    Users::USER_RIGHTS rights)
    {
        Users::User u(name, pass, "", tab, rights);
        EXPECT_TRUE(users_->setUser(u, true)) << name;
        Users::User stored;
        EXPECT_TRUE(users_->getUser(tab, Users::FIELD_TAB_NUMBER, stored));
        return stored;
    }

    TestRoot root_;
    Users* users_ = nullptr;
};

TEST_F(UsersStore, NewFileGetsTheDefaultAccounts)
{
    EXPECT_EQ(users_->count(), 0u);  // no table yet
    unsigned n = 7;
    EXPECT_FALSE(users_->countUsers(n));
    EXPECT_TRUE(users_->migrationUsers());
    fresh();
    std::vector<Users::User> all;
    ASSERT_TRUE(users_->getAllUsers(all));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, toCp866("Администратор"));
    EXPECT_EQ(all[0].tabNumber, "6084");
    EXPECT_EQ(all[0].password, Hash::GOST3411::hash(Hash::GOST3411::CRYPTOPRO, std::string("6084")));
    EXPECT_EQ(all[0].rights, Users::RIGHTS_ADMIN);
    EXPECT_EQ(all[1].name, toCp866("Кассир"));
    EXPECT_EQ(all[1].tabNumber, "4927351");
    EXPECT_EQ(all[1].rights, Users::RIGHTS_CASHIER);
    // The file is private: it holds password digests.
    EXPECT_EQ(::access(file().c_str(), R_OK), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second start-up keeps the accounts as they are.
    add("Петров", "111", "77", Users::RIGHTS_CASHIER);
    fresh();
    EXPECT_EQ(users_->count(), 3u);
}

TEST_F(UsersStore, LoginAndRightsByPassword)
{
    fresh();
    struct Case {
        std::string password;
        bool found, admin, cashier;
    };
    const Case cases[] = {
        {"6084", true, true, false}, {"4927351", true, false, true}, {"6085", false, false, false},
        {"", false, false, false},   {"6084 ", false, false, false},
        {"' OR '1'='1", false, false, false},  // a value, never SQL
    };
    for (const Case& c : cases) {
        Users::User u("x", "y", "z", "w", Users::RIGHTS_ADMIN);
        u.id = 9;
        EXPECT_EQ(users_->getUser(c.password, Users::FIELD_PASSWORD, u), c.found) << "'" << c.password << "'";
        if (!c.found) {
            EXPECT_EQ(u.id, 0u);
            EXPECT_TRUE(u.name.empty() && u.password.empty() && u.tabNumber.empty());
        }
        EXPECT_EQ(users_->isAdmin(c.password), c.admin) << c.password;
        EXPECT_EQ(users_->isCashier(c.password), c.cashier) << c.password;
    }
    // The empty password is a password like any other once given.
    add("Пустой", "", "55", Users::RIGHTS_CASHIER);
    EXPECT_TRUE(users_->isCashier(""));
}

TEST_F(UsersStore, AddChangeAndRefuseATakenPassword)
{
    fresh();
    Users::User ivan = add("Иванов", "1234", "10", Users::RIGHTS_CASHIER);
    EXPECT_NE(ivan.id, 0u);
    // Update by personnel number, password included.
    Users::User changed("Иванов И.", "4321", "770000000000", "10", Users::RIGHTS_CASHIER);
    EXPECT_TRUE(users_->setUser(changed, true));
    EXPECT_FALSE(users_->isCashier("1234"));
    Users::User now;
    ASSERT_TRUE(users_->getUser("4321", Users::FIELD_PASSWORD, now));
    EXPECT_EQ(now.id, ivan.id);
    EXPECT_EQ(now.inn, "770000000000");
    // Another account's password is refused, for a new and for an existing account.
    Users::User clash("Сидоров", "4321", "", "11", Users::RIGHTS_CASHIER);
    EXPECT_FALSE(users_->setUser(clash, true));
    Users::User clash2("Кассир", "4321", "", "4927351", Users::RIGHTS_CASHIER);
    EXPECT_FALSE(users_->setUser(clash2, true));
    EXPECT_EQ(users_->count(), 3u);
    // The account's own unchanged password (same id) updates the row.
    Users::User same = now;
    same.password = "4321";
    same.name = "Иванов Иван";
    EXPECT_TRUE(users_->setUser(same, true));
    ASSERT_TRUE(users_->getUser("10", Users::FIELD_TAB_NUMBER, now));
    EXPECT_EQ(now.name, "Иванов Иван");
    EXPECT_EQ(users_->count(), 3u);
}

TEST_F(UsersStore, DeleteAndTheLastAdministrator)
{
    fresh();
    const std::string adminDigest = Users::storedForm("6084");
    // A text that is no stored password deletes nothing, and says so by true.
    EXPECT_TRUE(users_->deleteUser("6084"));
    EXPECT_EQ(users_->count(), 2u);
    // The only administrator can be neither deleted nor demoted.
    EXPECT_FALSE(users_->deleteUser(adminDigest));
    Users::User demoted = Users::getDefaultAdministrator();
    demoted.rights = Users::RIGHTS_CASHIER;
    EXPECT_FALSE(users_->setUser(demoted, true));
    EXPECT_TRUE(users_->isAdmin("6084"));
    // With a second administrator, the first may go.
    add("Второй", "999", "2", Users::RIGHTS_ADMIN);
    EXPECT_TRUE(users_->deleteUser(adminDigest));
    EXPECT_FALSE(users_->isAdmin("6084"));
    EXPECT_FALSE(users_->deleteUser(Users::storedForm("999")));
    EXPECT_TRUE(users_->deleteUser(Users::storedForm("4927351")));
    EXPECT_EQ(users_->count(), 1u);
    // The device reset brings the two defaults back.
    EXPECT_TRUE(users_->clearAllUsers());
    EXPECT_EQ(users_->count(), 2u);
    EXPECT_TRUE(users_->isAdmin("6084"));
}

TEST_F(UsersStore, CloudCashierTasksNeverTouchAnAdministrator)
{
    fresh();
    Users::User onAdmin("Чужой", "5555", "", "6084", Users::RIGHTS_ADMIN);
    EXPECT_FALSE(users_->setCashier(onAdmin));
    EXPECT_TRUE(users_->isAdmin("6084"));
    EXPECT_FALSE(users_->deleteCashier("6084"));
    EXPECT_TRUE(users_->isAdmin("6084"));
    EXPECT_FALSE(users_->deleteCashier("404"));

    Users::User cloud("Облачный", "2468", "", "300", Users::RIGHTS_ADMIN);
    ASSERT_TRUE(users_->setCashier(cloud));
    Users::User stored;
    ASSERT_TRUE(users_->getUser("300", Users::FIELD_TAB_NUMBER, stored));
    EXPECT_EQ(stored.rights, Users::RIGHTS_CASHIER);
    // The same cashier again, same password: an update, not a refusal.
    Users::User again("Облачный 2", "2468", "", "300", Users::RIGHTS_CASHIER);
    EXPECT_TRUE(users_->setCashier(again));
    EXPECT_EQ(users_->count(), 3u);
    EXPECT_TRUE(users_->deleteCashier("300"));
    EXPECT_EQ(users_->count(), 2u);
}

TEST_F(UsersStore, MigrationKeepsEveryAccount)
{
    exec("CREATE TABLE USERS(ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, PASS TEXT, INN TEXT);"
         "CREATE TABLE RIGHTS(ID INTEGER, RIGHTS INT);"
         "INSERT INTO USERS VALUES(1, 'Anna', '1111', '770198765434');"
         "INSERT INTO USERS VALUES(2, 'Boris', '2222', '');"
         "INSERT INTO USERS VALUES(6084, 'Clash', '3333', NULL);"
         "INSERT INTO RIGHTS VALUES(1, 1);");
    ASSERT_TRUE(users_->migrationUsers());
    EXPECT_EQ(::access((file() + ".old").c_str(), F_OK), -1);  // kept only until success
    const Rows rows = query("SELECT ID, NAME, PASSWORD, INN, TAB_NUMBER, USER_RIGHTS FROM USERS ORDER BY ID;");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "Anna", "1111", "770198765434", "1", "2"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "Boris", "2222", "", "2", "2"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"6084", "Clash", "3333", "NULL", "M6084", "2"}));
    EXPECT_EQ(rows[3][4], "6084");  // the default administrator
    EXPECT_EQ(rows[3][5], "1");
    EXPECT_EQ(query("SELECT COUNT(*) FROM OLD_USERS;")[0][0], "3");
    EXPECT_TRUE(query("SELECT name FROM sqlite_master WHERE name='RIGHTS';").empty());
    // Start-up keeps them; the upgrade digests the plain passwords.
    EXPECT_TRUE(users_->prepareStore());
    EXPECT_EQ(users_->count(), 4u);
    ASSERT_TRUE(Users::upgradePass());
    for (const char* pass : {"1111", "2222", "3333"})
        EXPECT_TRUE(users_->isCashier(pass)) << pass;
    EXPECT_TRUE(users_->isAdmin("6084"));
    const std::string before = query("SELECT PASSWORD FROM USERS WHERE TAB_NUMBER='6084';")[0][0];
    ASSERT_TRUE(Users::upgradePass());  // digests are left alone
    EXPECT_EQ(query("SELECT PASSWORD FROM USERS WHERE TAB_NUMBER='6084';")[0][0], before);
}

TEST_F(UsersStore, FailedMigrationOrUnreadableStoreWipesNothing)
{
    // Two old accounts share a password: the new table refuses the copy.
    exec("CREATE TABLE USERS(ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, PASS TEXT, INN TEXT);"
         "CREATE TABLE RIGHTS(ID INTEGER, RIGHTS INT);"
         "INSERT INTO USERS VALUES(1, 'Anna', '1111', '');"
         "INSERT INTO USERS VALUES(2, 'Boris', '1111', '');");
    EXPECT_FALSE(users_->migrationUsers());
    EXPECT_FALSE(users_->prepareStore());
    EXPECT_EQ(query("SELECT NAME, PASS FROM USERS ORDER BY ID;"),
              (Rows{{"Anna", "1111"}, {"Boris", "1111"}}));
    EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE name='RIGHTS';").size(), 1u);
    EXPECT_EQ(::access((file() + ".old").c_str(), F_OK), 0);

    // A file that is no database is left as it is.
    root_.writeFile("/Varno/usersDb.db", "not a database, but someone's accounts");
    EXPECT_FALSE(users_->prepareStore());
    EXPECT_EQ(root_.readFile("/Varno/usersDb.db"), "not a database, but someone's accounts");
}

TEST_F(UsersStore, PasswordsAndDigestsNeverReachTheLog)
{
    setLogLevel_c(LOGSTORE_DEBUG);
    flushLogDb_c();
    ::unlink(root_.at("/Varno/logDb.db").c_str());
    fresh();
    const std::string secret = "s3cr3t-Pa55";
    add("Тайный", secret, "42", Users::RIGHTS_CASHIER);
    Users::User clash("Другой", secret, "", "43", Users::RIGHTS_CASHIER);
    EXPECT_FALSE(users_->setUser(clash, true));
    users_->isAdmin(secret);
    Users::User u;
    users_->getUser(secret, Users::FIELD_PASSWORD, u);
    users_->getUser("nope", Users::FIELD_PASSWORD, u);
    users_->deleteUser(Users::storedForm(secret));
    // The default accounts' personnel number is their password: masked both
    // as typed (the logged-in user) and as read back from the store.
    users_->outUser(Users::getDefaultCashier());
    Users::User stored;
    ASSERT_TRUE(users_->getUser("4927351", Users::FIELD_PASSWORD, stored));
    users_->outUser(stored);
    users_->outUser(Users::User("Обычный", "1234", "", "42", Users::RIGHTS_CASHIER));
    ASSERT_GT(flushLogDb_c(), 0);
    setLogLevel_c(LOGSTORE_INFO);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(root_.at("/Varno/logDb.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT TEXT FROM LOG;", -1, &st, nullptr), SQLITE_OK);
    int lines = 0;
    const std::vector<std::string> forbidden = {secret, Users::storedForm(secret), Users::storedForm("6084"),
                                                Users::storedForm("4927351"), "nope", "4927351"};
    int masked = 0, shownTab = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const std::string text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        ++lines;
        masked += text.find("TAB_NUMBER \t****") != std::string::npos;
        shownTab += text.find("TAB_NUMBER \t42") != std::string::npos;
        for (const std::string& f : forbidden)
            EXPECT_EQ(text.find(f), std::string::npos) << text;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_GT(lines, 10);
    EXPECT_GE(masked, 2);
    EXPECT_EQ(shownTab, 1);
}

TEST_F(UsersStore, FieldNames)
{
    const char* names[] = {"ID", "NAME", "PASSWORD", "INN", "TAB_NUMBER", "USER_RIGHTS"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(users_->getdbFieldName(static_cast<Users::FIELDS>(i)), names[i]);
    EXPECT_EQ(users_->getdbFieldName(static_cast<Users::FIELDS>(6)), "");
    EXPECT_EQ(Users::User::DEFAULT_NAME, toCp866("Кабинет Орвика"));
}

} // namespace
