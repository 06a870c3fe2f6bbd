// The start-up's preparation of the configuration and the stores on real
// database files in the test root; the fiscal core is not connected here
// (tests/e2e/test_menu_startup_core.cpp runs the steps against it).
#include "EncodeConvertor.h"
#include "fcclient/fclib.h"
#include "sqlite_rows.h"
#include "test_menu_fixture.h"
#include "update_cloud.h"
#include "bios.h"
#include "counters.h"
#include "sqlWrapper.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The columns that schema 35 added, with the value a blank row gets.
struct AddedColumn {
    // Column name as it stands in CONFIG; it is pasted unquoted into the ALTER and SELECT
    // statements, so it must be a plain SQL identifier.
    const char* name;
    // Expected value in the text form that SqliteRows gives, so numbers are strings here and a
    // blank text column is "".
    const char* value;
};
// The order matters: makeSchema34 and expectSchema35 take a count and treat that many leading
// entries as already present. There are 24 entries, so a count of 12 keeps CURRENT_ROUTE to
// BT_PAIR and drops REVERT_VER onward, while 23 drops ENTER_WEIGHT alone. A column added in the
// middle shifts which ones those counts cover.
const AddedColumn kAdded[] = {
    {"CURRENT_ROUTE", ""},      {"SOUND_BUTTON", "0"},        {"CLOUD_GOODS", "1"},
    {"IS_2G_UP", "0"},          {"IMAGE_SHIFT", "0"},         {"LAST_FD", "0"},
    {"TARE_DEFAULT", "0"},      {"IS_TARE_USE", "0"},         {"FREE_PRICE_SALE", "1"},
    {"FREE_PRICE_SALE_MAX_SUM", "100000"}, {"BT_STATE", "0"}, {"BT_PAIR", ""},
    {"REVERT_VER", ""},         {"SALE_ALCOHOL", "0"},        {"UTM_ADDRESS", ""},
    {"UTM_PORT", "0"},          {"UTM_TIMEOUT", "60"},        {"PRINT_EGAIS", "0"},
    {"CHECK_ALC_SALE_TIME", "0"}, {"ALC_SALE_HR_START", "10"}, {"ALC_SALE_HR_FINISH", "22"},
    {"TOBACCO_COST_FROM", "0"}, {"SORT_TARIF", "0"},          {"ENTER_WEIGHT", "0"},
};

// Runs the statements on a connection of its own and returns the first SQLite error code, or
// SQLITE_OK. sqlite3_open creates a missing file, so a CREATE TABLE through here also makes the
// database.
int Exec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    // Closed on the failure path too: SQLite normally hands back a handle even when the open
    // fails, and that handle has to be released.
    sqlite3_close(db);
    return rc;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The names in the directory that start with `prefix`.
std::vector<std::string> Named(const std::string& dir, const std::string& prefix)
{
    // Stays empty when the directory cannot be opened, so a caller cannot tell that from no match.
    // The names come in directory order, unsorted, and an empty prefix matches everything, "." and
    // ".." included.
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

// Shared fixture for the start-up steps. Each test puts the files under /Varno into some state,
// builds a Menu with make(), calls single startup steps on it, and then reads the files back
// through separate SQLite connections, so the checks see what was really stored and not what the
// Menu holds in memory.
class MenuStartup : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // The core is not connected here: its requests fail at once.
        libSetTimeouts(10, 10);
        // Clears what an earlier test may have left: the corrupt-file test expects exactly one
        // file set aside, and a leftover counters.bin would be taken for counters to migrate.
        // Named returns a finished list, so nothing is unlinked while the directory is being read.
        for (const std::string& name : Named(LcdRoot().at("/Varno"), ""))
            if (name.find(".corrupt.") != std::string::npos || name == "counters.bin")
                ::unlink(at(name).c_str());
    }
    void TearDown() override
    {
        MenuTest::TearDown();
        // The timeouts are set through a free function and outlive the fixture, so the longer ones
        // are put back for the tests that follow in the same process.
        libSetTimeouts(3000, 30000);
    }
    static std::string at(const std::string& name) { return LcdRoot().at("/Varno/" + name); }
    static std::string config() { return at("configDb.db"); }
    // Reads one CONFIG column as text. Each row ends in a newline, so a single stored 35 comes
    // back as "35\n" and an empty value as "\n"; expected strings have to include it.
    static std::string column(const std::string& name)
    {
        return SqliteRows(config(), "SELECT " + name + " FROM CONFIG;");
    }
    // Gives the table's column names one per line, in table order. Callers search the text for a
    // name, or compare it whole to see that the layout did not change.
    static std::string columns(const std::string& path, const std::string& table)
    {
        return SqliteRows(path, "SELECT name FROM pragma_table_info('" + table + "');");
    }
    // The configuration database as the version before 35 left it.
    static void makeSchema34(size_t keepAdded = 0)
    {
        // Drops the columns from index keepAdded on, so 0 removes all of them. The file must
        // already hold a CONFIG table with these columns. A failed ASSERT leaves only this helper,
        // and the calling test goes on.
        for (size_t i = keepAdded; i < sizeof kAdded / sizeof kAdded[0]; ++i)
            ASSERT_EQ(SQLITE_OK, Exec(config(), std::string("ALTER TABLE CONFIG DROP COLUMN ") + kAdded[i].name + ";"));
        // The UUID is a marker: a test can see that the upgrade carried the existing row over
        // instead of starting from a blank one.
        ASSERT_EQ(SQLITE_OK, Exec(config(), "UPDATE CONFIG SET CONFIG_VER=34, UUID='dev-42';"));
    }
    // Every column there, those added now with their defaults.
    static void expectSchema35(size_t keptAdded = 0)
    {
        EXPECT_EQ("35\n", column("CONFIG_VER"));
        for (size_t i = 0; i < sizeof kAdded / sizeof kAdded[0]; ++i) {
            const std::string value = column(kAdded[i].name);
            // The newline shows that the query found the column and a row, even where the value is
            // empty.
            EXPECT_NE(std::string::npos, value.find('\n')) << kAdded[i].name << ": " << value;
            // Columns that were there before the upgrade only have to exist. Their values belong
            // to the file, so they are not held to the defaults.
            if (i >= keptAdded) {
                EXPECT_EQ(std::string(kAdded[i].value) + "\n", value) << kAdded[i].name;
            }
        }
    }
};

// Takes an old configuration and old receipt tables through both steps, the configuration first,
// and checks that new columns appear while the existing rows survive.
TEST_F(MenuStartup, Schema34GainsEveryColumnWithItsDefaultAndTheReceiptTags)
{
    makeSchema34();
    // Receipt tables of the same age: no TAGS yet.
    const std::string receipts = at("receiptsDb.db");
    ASSERT_EQ(SQLITE_OK, Exec(receipts, "CREATE TABLE RECEIPTS(ID INTEGER PRIMARY KEY, REM_ID TEXT);"
                                        "CREATE TABLE POSITIONS(ID INTEGER PRIMARY KEY, NAME TEXT);"
                                        "INSERT INTO RECEIPTS(REM_ID) VALUES('r1');"));
    Menu& m = make();
    m.startupConfigUpgrade();
    m.startupStores();

    expectSchema35();
    EXPECT_EQ("dev-42", m.testApi->getUuid());
    EXPECT_NE(std::string::npos, columns(receipts, "RECEIPTS").find("TAGS"));
    EXPECT_NE(std::string::npos, columns(receipts, "POSITIONS").find("TAGS"));
    // The old receipt is still there, and its new TAGS column reads as empty: the text after the
    // separator is blank.
    EXPECT_EQ("r1|\n", SqliteRows(receipts, "SELECT REM_ID, TAGS FROM RECEIPTS;"));
}

// Covers an upgrade that stopped partway. The second case already says 35 but lacks ENTER_WEIGHT,
// so it passes only if the upgrade looks at the columns themselves and does not rely on
// CONFIG_VER.
TEST_F(MenuStartup, ColumnsMissingAfterAnEarlierStartAreAddedNow)
{
    struct Case {
        const char* what;
        size_t keep;      // schema-35 columns already there
        int32_t version;  // CONFIG_VER the file holds
    };
    const Case cases[] = {
        {"half of the columns, version still 34", 12, 34},
        {"one column short, version already 35", 23, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The Menu of the previous round goes before its configuration file is deleted and
        // rebuilt, so each case starts with neither.
        menu.reset();
        ::unlink(config().c_str());
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
        makeSchema34(c.keep);
        // Has to follow makeSchema34, which writes version 34 itself.
        ASSERT_EQ(SQLITE_OK, Exec(config(), "UPDATE CONFIG SET CONFIG_VER=" + std::to_string(c.version) + ";"));
        make().startupConfigUpgrade();
        expectSchema35(c.keep);
    }
}

// An up-to-date file must come through unchanged in values and in layout.
TEST_F(MenuStartup, Schema35FileIsLeftAsItWas)
{
    // The values differ from the defaults in kAdded (FREE_PRICE_SALE 1, UTM_TIMEOUT 60), so a
    // column reset to its default would show in the comparison.
    ASSERT_EQ(SQLITE_OK, Exec(config(), "UPDATE CONFIG SET UUID='u-1', FREE_PRICE_SALE=0, UTM_TIMEOUT=7;"));
    const std::string before = SqliteRows(config(), "SELECT * FROM CONFIG;") + columns(config(), "CONFIG");
    make().startupConfigUpgrade();
    EXPECT_EQ(before, SqliteRows(config(), "SELECT * FROM CONFIG;") + columns(config(), "CONFIG"));
    EXPECT_EQ("u-1", menu->testApi->getUuid());
}

// Runs the upgrade twice, once with no file and once with a table that has no row. Both must end
// with exactly one row at version 35.
TEST_F(MenuStartup, AMissingConfigurationOrOneWithoutItsRowStartsFromTheBlankOne)
{
    for (const bool fileThere : {false, true}) {
        SCOPED_TRACE(fileThere ? "table without its row" : "no file");
        menu.reset();
        ::unlink(config().c_str());
        if (fileThere) {
            sqlWrapper db;
            ASSERT_EQ(0, db.createConfigDb());
            ASSERT_EQ(SQLITE_OK, Exec(config(), "DELETE FROM CONFIG;"));
        }
        Menu& m = make();
        m.startupConfigUpgrade();
        EXPECT_EQ("1\n", SqliteRows(config(), "SELECT COUNT(*) FROM CONFIG;"));
        EXPECT_EQ("35\n", column("CONFIG_VER"));
        // FREE_PRICE_SALE stands for the blank row's defaults: its default is 1, so a row filled
        // with plain zeros would fail here.
        EXPECT_EQ("1\n", column("FREE_PRICE_SALE"));
    }
}

// Three keys are stored and two get registered: key 2 carries the PositionByBarcode action and is
// left out, while the keys on both sides of it still go in.
TEST_F(MenuStartup, HotKeysAreRegisteredExceptTheBarcodeAction)
{
    sqlWrapper db;
    ASSERT_EQ(0, db.createHotkeyDb());
    ASSERT_EQ(0, db.addHotkey(1, "Goods", "12"));
    ASSERT_EQ(0, db.addHotkey(2, "PositionByBarcode", "4601234567890"));
    ASSERT_EQ(0, db.addHotkey(5, "Menu", "3"));
    Menu& m = make();
    m.startupHotkeys();
    EXPECT_EQ(2u, m.keypad->hotkeyCount());
    EXPECT_TRUE(m.keypad->hotkey_exist(1));
    EXPECT_FALSE(m.keypad->hotkey_exist(2));
    EXPECT_TRUE(m.keypad->hotkey_exist(5));
}

// Two key numbers and two actions are read but no data, so the lists cannot be matched up by
// position. The step then registers none of them, empties the key list and logs the mismatch.
TEST_F(MenuStartup, HotKeyListsOfDifferentLengthsRegisterNothing)
{
    // A table without its DATA column gives no data list.
    ASSERT_EQ(SQLITE_OK, Exec(sqlWrapper::hotkeyDbPath(),
                              "CREATE TABLE HOTKEY(NUM_KEY INTEGER PRIMARY KEY, ACTION TEXT);"
                              "INSERT INTO HOTKEY VALUES(1, 'Goods'), (3, 'Menu');"));
    Menu& m = make();
    m.startupHotkeys();
    EXPECT_EQ(0u, m.keypad->hotkeyCount());
    EXPECT_TRUE(m.sqlWrapper->hotkeyNumKeys.empty());
    EXPECT_TRUE(logged("Abnormal count of hotkey fields"));
}

// The count of "0\n" proves more than an empty keypad does: the query needs the table to exist, so
// the step must have created it.
TEST_F(MenuStartup, MissingHotKeyTableIsMadeAnew)
{
    Menu& m = make();
    m.startupHotkeys();
    EXPECT_EQ(0u, m.keypad->hotkeyCount());
    EXPECT_EQ("0\n", SqliteRows(sqlWrapper::hotkeyDbPath(), "SELECT COUNT(*) FROM HOTKEY;"));
}

// The stores the start-up may find damaged or held by another process.
struct Store {
    // Used as the test name's suffix, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* file;
    const char* table;  // the table a fresh store has
    // The start-up step that opens this store, called through a member pointer so that the same
    // two tests run against every store.
    void (Menu::*step)();
};
// A store added here gets both the corrupt-file and the locked-file test. Its step must set the
// bad file aside, make the table anew, and log the file name when it is locked.
const Store kStores[] = {
    {"config", "configDb.db", "CONFIG", &Menu::startupConfigUpgrade},
    {"hotkey", "hotkeyDb.db", "HOTKEY", &Menu::startupHotkeys},
    {"users", "usersDb.db", "USERS", &Menu::startupStores},
    {"counters", "countersDb.db", "COUNTERS", &Menu::startupCountersStore},
};

// Adds the Store parameter to the MenuStartup fixture, whose set-up and helpers still apply to
// each run.
class MenuStartupStore : public MenuStartup, public ::testing::WithParamInterface<Store> {};

TEST_P(MenuStartupStore, FileThatIsNotADatabaseIsKeptAsideAndReplaced)
{
    const Store& s = GetParam();
    // A page of plain letters lacks the header that SQLite looks for, so opening the store reports
    // that the file is not a database rather than an empty one.
    const std::string garbage(4096, 'x');
    LcdRoot().writeFile(std::string("/Varno/") + s.file, garbage);
    Menu& m = make();
    // Taken right before and right after the step, in whole seconds, to bracket the time that the
    // step puts into the file name.
    const long before = static_cast<long>(std::time(nullptr));
    (m.*s.step)();
    const long after = static_cast<long>(std::time(nullptr));

    const std::string prefix = std::string(s.file) + ".corrupt.";
    const std::vector<std::string> aside = Named(LcdRoot().at("/Varno"), prefix);
    ASSERT_EQ(1u, aside.size());
    EXPECT_EQ(garbage, LcdRoot().readFile("/Varno/" + aside[0]));
    // The name ends in the time it was moved aside.
    const std::string stamp = aside[0].substr(prefix.size());
    // An empty stamp or one with other characters ends the test here, before std::stol, which
    // throws when it finds no digits. For configDb.db the prefix is 20 characters long, so the
    // stamp is whatever follows the 20th.
    ASSERT_FALSE(stamp.empty());
    ASSERT_EQ(std::string::npos, stamp.find_first_not_of("0123456789")) << aside[0];
    EXPECT_LE(before, std::stol(stamp));
    EXPECT_GE(after, std::stol(stamp));
    EXPECT_EQ("1\n",
              SqliteRows(at(s.file), std::string("SELECT COUNT(*) FROM sqlite_master WHERE name='") + s.table + "';"));
}

// A lock is not damage: while another connection holds the database, the step must leave the file
// in place and only log that it could not read it.
TEST_P(MenuStartupStore, LockedFileIsKeptAndTheFailureLogged)
{
    const Store& s = GetParam();
    const std::string path = at(s.file);
    // IF NOT EXISTS lets this work whether or not the store is already there; an existing table
    // keeps its own columns.
    ASSERT_EQ(SQLITE_OK, Exec(path, std::string("CREATE TABLE IF NOT EXISTS ") + s.table + "(X INTEGER);"));
    Menu& m = make();
    struct stat before {};
    ASSERT_EQ(0, ::stat(path.c_str(), &before));
    sqlite3* holder = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &holder));
    // An exclusive transaction on a second connection keeps the Menu's connection from using the
    // database for the whole step, as another process would.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr));
    (m.*s.step)();
    sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    struct stat after {};
    ASSERT_EQ(0, ::stat(path.c_str(), &after));
    // The same inode means the same file, not a fresh one under the old name. The holder has the
    // old file open during the step, so a replacement could not be given that number.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_TRUE(Named(LcdRoot().at("/Varno"), std::string(s.file) + ".corrupt.").empty());
    EXPECT_TRUE(logged(std::string(s.file) + " NOT READABLE, KEPT AS IT IS"));
}

INSTANTIATE_TEST_SUITE_P(Stores, MenuStartupStore, ::testing::ValuesIn(kStores),
                         [](const ::testing::TestParamInfo<Store>& i) { return std::string(i.param.name); });

// With no accounts in the old table there is nothing to lose, so it is rebuilt in the new layout.
// Both default accounts must appear, the administrator first when sorted by USER_RIGHTS.
TEST_F(MenuStartup, UsersTableEmptyAfterMigrationIsMadeAnew)
{
    // An empty table of an older layout: made anew with the default accounts.
    ASSERT_EQ(SQLITE_OK, Exec(Users::dbPath(), "CREATE TABLE USERS(ID INTEGER PRIMARY KEY, NAME TEXT);"));
    make().startupStores();
    EXPECT_NE(std::string::npos, columns(Users::dbPath(), "USERS").find("TAB_NUMBER"));
    EXPECT_EQ(Users::getDefaultAdministrator().tabNumber + "\n" + Users::getDefaultCashier().tabNumber + "\n",
              SqliteRows(Users::dbPath(), "SELECT TAB_NUMBER FROM USERS ORDER BY USER_RIGHTS;"));
}

// One stored account is enough to keep the table: if the default accounts were added, their tab
// numbers would appear beside 17.
TEST_F(MenuStartup, UsersWithAccountsAreKept)
{
    ASSERT_TRUE(Users::instance()->createDB());
    Users::User petrov(toCp866("Петров"), "555111", "", "17", Users::RIGHTS_CASHIER);
    ASSERT_TRUE(Users::instance()->setUser(petrov, true));
    make().startupStores();
    EXPECT_EQ("17\n", SqliteRows(Users::dbPath(), "SELECT TAB_NUMBER FROM USERS;"));
}

TEST_F(MenuStartup, UsersWhoseMigrationFailsAreKept)
{
    // The older layout, with two accounts sharing a password that the new
    // table takes only once: the migration fails and nothing is wiped.
    ASSERT_EQ(SQLITE_OK, Exec(Users::dbPath(), "CREATE TABLE RIGHTS(ID INTEGER PRIMARY KEY, NAME TEXT);"
                                               "CREATE TABLE USERS(ID INTEGER PRIMARY KEY, NAME TEXT, PASS TEXT, INN TEXT);"
                                               "INSERT INTO USERS VALUES(7, 'a', '1111', ''), (8, 'b', '1111', '');"));
    make().startupStores();
    // The query names the older layout's columns, so it shows that the table kept its shape as
    // well as both of its rows.
    EXPECT_EQ("7|a|1111\n8|b|1111\n", SqliteRows(Users::dbPath(), "SELECT ID, NAME, PASS FROM USERS ORDER BY ID;"));
    EXPECT_TRUE(logged("Error while migration USERS!"));
    EXPECT_TRUE(logged("MENU: users store left as it is: migration failed"));
}

// Stage 0 forces INTERNET_RECIEPT to 1 whether 0 or 1 was stored; stages 1 and 2 leave the stored
// 0 alone. The result is read from the file, so the load must write the change back.
TEST_F(MenuStartup, StudyStageTurnsInternetReceiptOn)
{
    struct Case {
        int stage;
        int stored;
        const char* expected;
    };
    const Case cases[] = {{0, 0, "1\n"}, {0, 1, "1\n"}, {2, 0, "0\n"}, {1, 0, "0\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("stage " + std::to_string(c.stage) + ", stored " + std::to_string(c.stored));
        ASSERT_EQ(SQLITE_OK, Exec(config(), "UPDATE CONFIG SET STAGE=" + std::to_string(c.stage) +
                                                ", INTERNET_RECIEPT=" + std::to_string(c.stored) + ";"));
        menu.reset();
        Menu& m = make();
        m.startupConfigLoad();
        EXPECT_EQ(c.expected, column("INTERNET_RECIEPT"));
        EXPECT_EQ(c.stage, m.config.STAGE);
    }
}

// TAX_SYSTEMS is a set of bits, and a lone bit becomes the current system only while none is
// chosen. So 4 gives 4 and 32 gives 32, but 5 is 4 and 1 together and gives 0. 64 is a single bit
// too, yet it is not taken. With 1 already chosen, 1 stays, even though the set holds only 4.
TEST_F(MenuStartup, SingleTaxSystemBecomesTheCurrentOne)
{
    struct Case {
        uint8_t systems;
        uint8_t current;
        uint8_t expected;
    };
    const Case cases[] = {{4, 0, 4}, {5, 0, 0}, {32, 0, 32}, {64, 0, 0}, {0, 0, 0}, {4, 1, 1}};
    Menu& m = make();
    for (const Case& c : cases) {
        SCOPED_TRACE("TAX_SYSTEMS " + std::to_string(c.systems) + ", CUR_TAX_SYSTEM " + std::to_string(c.current));
        m.config.TAX_SYSTEMS = c.systems;
        m.config.CUR_TAX_SYSTEM = c.current;
        m.startupFiscalStage();
        EXPECT_EQ(c.expected, m.config.CUR_TAX_SYSTEM);
    }
}

// With no core to answer, the step cannot learn the fiscal mode, so it must keep whatever stage
// was configured instead of falling back to one of them.
TEST_F(MenuStartup, StageStaysWhileTheCoreCannotBeAsked)
{
    Menu& m = make();
    for (int64_t stage : {0, 1, 2}) {
        m.config.STAGE = stage;
        m.startupFiscalStage();
        EXPECT_EQ(stage, m.config.STAGE);
    }
    EXPECT_TRUE(logged("FISCAL MODE UNKNOWN"));
}

TEST_F(MenuStartup, VersionChangeRecordsTheVersionAndStartTime)
{
    // START_TIME begins at 0, so the later check for a positive value shows that the step wrote
    // it.
    ASSERT_EQ(SQLITE_OK, Exec(config(), "UPDATE CONFIG SET VARNO_VERSION='1.0.0', START_TIME=0;"));
    Menu& m = make();
    const auto cloud = std::make_shared<UpdateCloud>();
    // Put in place before the steps run, so that the status sent on the version change is recorded
    // here.
    m.cloud = cloud;
    // The load comes first because it brings the stored 1.0.0 into m.config; the version change
    // works from that record.
    m.startupConfigLoad();
    ASSERT_EQ("1.0.0", m.config.VARNO_VERSION);
    m.startupVersionChange();
    EXPECT_EQ(varno_cur_version + "\n", column("VARNO_VERSION"));
    EXPECT_LT(0, std::stoll(column("START_TIME")));
    ASSERT_EQ(1u, cloud->sent().size());
    EXPECT_EQ("INSTALLED", cloud->sent()[0].status);
}

// One save has three results: the row in the file, the copies in regConfig and regKktMode, and a
// log of the fields in which the network password is masked.
TEST_F(MenuStartup, ConfigSaveCopiesTheRecordAndHidesSecretsInTheLog)
{
    Menu& m = make();
    m.startupConfigLoad();
    m.config.NET_PASS = "wifi-secret-77";
    m.config.ORGANIZATION_NAME = "Shop 12";
    m.config.KKT_MODE = 1;
    m.startupConfigSave();

    EXPECT_EQ("Shop 12\n", column("ORGANIZATION_NAME"));
    EXPECT_EQ("Shop 12", m.regConfig.ORGANIZATION_NAME);
    EXPECT_EQ("wifi-secret-77", m.regConfig.NET_PASS);
    EXPECT_EQ(1, m.regKktMode);
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("ORGANIZATION_NAME = Shop 12"));
    EXPECT_NE(std::string::npos, log.find("NET_PASS = ***"));
    // The masked line alone would not rule out a second line with the password in it, so the value
    // must be absent from the whole log.
    EXPECT_EQ(std::string::npos, log.find("wifi-secret-77"));
    // The save also tries to read the agents, which fails in this set-up. The checks above show
    // that the record is stored all the same.
    EXPECT_NE(std::string::npos, log.find("work:: Ошибка чтения агентов из базы!!!"));
}

namespace {
// Stands in for the cloud exchange and keeps the flag of each urlsInit call in order, so a test
// can check both how many calls were made and what each one asked for.
struct UrlsRecorder : HttpsExchange {
    std::vector<bool> calls;
    void urlsInit(bool demo) override { calls.push_back(demo); }
};
}  // namespace

TEST_F(MenuStartup, ConfigSaveBuildsTheCloudAddressesByTheConnectionChoice)
{
    Menu& m = make();
    m.startupConfigLoad();
    auto cloud = std::make_shared<UrlsRecorder>();
    // Swapped in after the load, so the recorder holds only the calls that the three saves make.
    m.cloud = cloud;
    for (int connectTo : {0, 1, 2}) {
        m.config.CONNECT_TO = connectTo;
        m.startupConfigSave();
    }
    // One call per save: CONNECT_TO 0 asks for the demo addresses, 1 and 2 do not.
    EXPECT_EQ((std::vector<bool>{true, false, false}), cloud->calls);
}

TEST_F(MenuStartup, PrinterGetsTheTaxSystemsModeAndSignsAndTheCoreTheReplacementMode)
{
    Menu& m = make();
    ASSERT_NE(nullptr, m.printer);
    m.config.TAX_SYSTEMS = 1 | 4;
    m.config.CUR_TAX_SYSTEM = 4;
    m.config.KKT_MODE = 1;
    // The first five signs alternate between 1 and 0, so a sign copied into its neighbour's flag
    // would be caught.
    m.config.ENCRYPTION_SIGN = 1;
    m.config.EXCISABLE_SIGN = 0;
    m.config.CLC_SERVICE_SIGN = 1;
    m.config.GAMBLING_SIGN = 0;
    m.config.LOTTERY_SIGN = 1;
    m.config.PAYING_AGENT_SIGN = 1;
    m.config.FS_REPLACE_MODE = 1;
    m.startupPrinterSettings();
    // A reference, not a copy: the checks after the second startupPrinterSettings call read the
    // updated flags through it, which relies on the Menu keeping the same printer object.
    const Receipt::Fiscal_data& data = m.printer->fiscal_data;
    EXPECT_EQ(5, m.printer->tax_systems);
    EXPECT_EQ(4, m.printer->cur_tax_system);
    EXPECT_TRUE(data.offline_mode);
    EXPECT_TRUE(data.encryption_sign);
    EXPECT_FALSE(data.excisable_sign);
    EXPECT_TRUE(data.clc_service_sign);
    EXPECT_FALSE(data.gambling_sign);
    EXPECT_TRUE(data.lottery_sign);
    EXPECT_TRUE(data.paying_agent_sign);
    EXPECT_TRUE(m.bios->rus()->fsReplaceMode);

    // KKT_MODE other than 1 is not the autonomous mode; the flags follow the keys back.
    m.config.KKT_MODE = 2;
    // Set back to 0 to show that the step also clears flags; code that only ever raised them would
    // pass the first half of the test.
    m.config.ENCRYPTION_SIGN = 0;
    m.config.FS_REPLACE_MODE = 0;
    m.startupPrinterSettings();
    EXPECT_FALSE(data.offline_mode);
    EXPECT_FALSE(data.encryption_sign);
    EXPECT_FALSE(m.bios->rus()->fsReplaceMode);
}

// Each call appends its number at the end and the count follows the table, so two calls give a
// count of 2 with the numbers in call order.
TEST_F(MenuStartup, FiscalStorageNumberGoesIntoTheStoredTable)
{
    Menu& m = make();
    m.fs_num_wite_in_table("9999078900001234");
    m.fs_num_wite_in_table("9999078900005678");
    EXPECT_EQ(2, m.regConfig.FS_NUMBER_COUNT);
    EXPECT_EQ((std::vector<std::string>{"9999078900001234", "9999078900005678"}), m.regConfig.FS_NUMBERS_TABLE);
}

// 256 bytes: 32 counters of 8 bytes, little-endian.
std::string LegacyCounters()
{
    std::string file;
    for (int p = 0; p < 32; ++p) {
        // Each counter gets a different value, 7000 to 7031, so that each can be looked up by
        // itself after the migration. The first, 7000, is 0x1B58 and is written as the bytes 58 1B
        // followed by six zeros.
        const uint64_t v = 7000 + static_cast<uint64_t>(p);
        for (int b = 0; b < 8; ++b)
            file += static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    return file;
}

// The first run moves the values into the table and removes counters.bin. The second run finds the
// table, so it must neither read nor delete the new file.
TEST_F(MenuStartup, LegacyCountersAreMigratedOnceIntoANewTable)
{
    LcdRoot().writeFile("/Varno/counters.bin", LegacyCounters());
    Menu& m = make();
    m.startupCountersStore();
    EXPECT_FALSE(Exists(at("counters.bin")));
    // The whole row is kept as text for two uses: finding the 32 values in it, which does not show
    // in which column each one landed, and comparing it after the second run.
    const std::string row = SqliteRows(Counters::dbPath(), "SELECT * FROM COUNTERS;");
    for (int p = 0; p < 32; ++p)
        EXPECT_NE(std::string::npos, row.find(std::to_string(7000 + p))) << p;

    // The next start finds the table: a file appearing again is not read.
    LcdRoot().writeFile("/Varno/counters.bin", std::string(256, '\x01'));
    m.startupCountersStore();
    EXPECT_TRUE(Exists(at("counters.bin")));
    EXPECT_EQ(row, SqliteRows(Counters::dbPath(), "SELECT * FROM COUNTERS;"));
}

// 100 bytes is less than the 256 that 32 counters take, so the load fails. The old file must stay,
// since its contents were not carried over, and the store still gets its one row.
TEST_F(MenuStartup, LegacyCountersThatCannotBeReadAreKept)
{
    LcdRoot().writeFile("/Varno/counters.bin", std::string(100, '\x07'));
    make().startupCountersStore();
    EXPECT_TRUE(Exists(at("counters.bin")));
    EXPECT_TRUE(logged("FAILED TO LOAD CONFIG FROM BINARY FILE!!!"));
    EXPECT_EQ(1, SqliteScalar(Counters::dbPath(), "SELECT COUNT(*) FROM COUNTERS;"));
}

// A table that exists but holds no row counts as missing: the step logs that and ends with a table
// that has its single row.
TEST_F(MenuStartup, CountersTableWithoutItsRowIsMadeAnew)
{
    ASSERT_EQ(SQLITE_OK,
              Exec(Counters::dbPath(), "CREATE TABLE COUNTERS(ID INTEGER PRIMARY KEY, CASH_ON_TOP INTEGER);"));
    make().startupCountersStore();
    EXPECT_EQ(1, SqliteScalar(Counters::dbPath(), "SELECT COUNT(*) FROM COUNTERS;"));
    EXPECT_TRUE(logged("Counters base is not exist!"));
}

// Checks the dump character by character. The kind decides which fields are printed: a bank paying
// agent shows eight, with '' for those not set, a simple agent shows only the provider's number,
// and a default Agent gives the error line.
TEST_F(MenuStartup, AgentsAreDumpedByKind)
{
    Menu& m = make();
    Agent bank(Agent::BANK_PAYING_AGENT);
    bank.set(Agent::ATTR_TRANSFER_OPERATOR_TEL_NUM, "+79990000001");
    bank.set(Agent::ATTR_PROVIDER_INN, "7701234567");
    Agent simple(Agent::SIMPLE_AGENT);
    simple.set(Agent::ATTR_PROVIDER_TEL_NUM, "+79990000002");
    ::testing::internal::CaptureStdout();
    m.agents_display({bank, simple, Agent()});
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The ruler is 46 dashes. It frames every heading, and one more closes the whole list.
    const std::string line(46, '-');
    const std::string expected = line + "\nAGENTS\n" + line + "\n" +
                                 line + "\nBANK PAYING AGENT\n" + line + "\n" +
                                 "  TRANSFER OPERATOR TEL NUM\n\t'+79990000001'\n"
                                 "  PAYING AGENT OPERATION\n\t''\n"
                                 "  AGENT TEL NUM\n\t''\n"
                                 "  TRANSFER OPERATOR NAME\n\t''\n"
                                 "  TRANSFER OPERATOR ADRESS\n\t''\n"
                                 "  TRANSFER OPERATOR INN\n\t''\n"
                                 "  PROVIDER TEL NUM\n\t''\n"
                                 "  PROVIDER INN\n\t'7701234567'\n" +
                                 line + "\nAGENT\n" + line + "\n" + "  PROVIDER TEL NUM\n\t'+79990000002'\n" +
                                 line + "\n--------- ERROR, EMPTY AGENT IN BASE----------\n" + line + "\n" +
                                 line + "\n";
    EXPECT_EQ(expected, out);

    ::testing::internal::CaptureStdout();
    // An empty list prints nothing at all, not even the AGENTS heading or the closing ruler.
    m.agents_display({});
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
}

}  // namespace
