// The configuration database: creation with the blank row, masked reads and
// writes of every value type, the failures the masks can cause, the in-place
// upgrade of an older file, the start-up probes, the identity image, versions
// and time offsets, all on real files in a fresh root.
#include "config_image.h"
#include "constants.h"
#include "logstore/logstore.h"
#include "sqlWrapper.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads through a connection of its own, so a test sees what is in the file and not what a store
// object remembers. Every value comes back as text, and SQL NULL becomes the word "NULL", which
// keeps it apart from an empty string. sqlite3_open creates a file that is missing, so a query on
// an absent path leaves an empty database behind.
Rows query(const std::string& path, const std::string& sql)
{
    Rows rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // A failed prepare leaves st null, and the EXPECT above does not stop the function; without
    // this check the step would run on a null statement. The caller then gets no rows.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            // The text belongs to the statement and lasts only until the next step or the
            // finalize, so it is copied into a string here.
            row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        rows.push_back(row);
    }
    // The statement has to go before the connection: sqlite3_close refuses with SQLITE_BUSY while
    // one is still open. Finalizing null does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// Changes the file behind the wrapper's back, for contents that the wrapper itself would not
// write. The text may hold several statements, and a missing file is created by the open.
// ASSERT_EQ returns from the function, which is why it must be void.
void exec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// GoogleTest builds a new fixture for each test, so no test sees another's file. root_ is declared
// before db_, so the directory is set up first and removed after the wrapper is gone.
class ConfigDb : public ::testing::Test {
protected:
    void SetUp() override { root_.mkdirs("/Varno"); }
    std::string cell(const std::string& column)
    {
        Rows r = query(configDbPath(), "SELECT " + column + " FROM CONFIG;");
        return r.empty() ? "<none>" : r[0][0];
    }
    TestRoot root_;
    sqlWrapper db_;
};

TEST_F(ConfigDb, FreshDirectoryGetsTheExactSchemaAndBlankRow)
{
    // -1 stands for a table that cannot be counted, as distinct from 0 for an empty one; after
    // creation the single blank row makes it 1.
    EXPECT_EQ(db_.sizeConfigDb(), -1);
    ASSERT_EQ(db_.createConfigDb(), 0);
    EXPECT_EQ(db_.sizeConfigDb(), 1);

    struct stat st {};
    ASSERT_EQ(::stat(configDbPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Ordering by cid gives the columns in the order of their declaration, so the checks by
    // position below mean something.
    Rows cols = query(configDbPath(), "SELECT name, type FROM pragma_table_info('CONFIG') ORDER BY cid;");
    ASSERT_EQ(cols.size(), 86u);
    EXPECT_EQ(cols[0][0], "ID");
    size_t plant = 0;
    while (plant < cols.size() && cols[plant][0] != "KKT_PLANT_NUM")
        ++plant;
    // Guards the two reads that follow, and also catches a missing column: the search would then
    // stop at 86, and 88 is not below 86.
    ASSERT_LT(plant + 2, cols.size());
    EXPECT_EQ(cols[plant + 1][0], "CHECK_RECEIPT_ADDRESS");
    EXPECT_EQ(cols[plant + 2][0], "TAX_SYSTEMS");
    EXPECT_EQ(cols[85][0], "SORT_TARIF");
    // Every stored key has its column with its declared type.
    for (int i = 0; i < 106; ++i) {
        // A key that is not kept in the table has a null column name and is skipped.
        const ConfigColumn& c = ConfigDb_column(i);
        if (!c.column)
            continue;
        bool found = false;
        for (auto& row : cols)
            if (row[0] == c.column) {
                found = true;
                // rfind with position 0 is a prefix test: the declaration has to begin with the
                // type SQLite reports, and whatever follows the type, such as a default, is
                // ignored.
                EXPECT_EQ(std::string(c.declaration).rfind(row[1], 0), 0u) << c.column << " " << row[1];
            }
        EXPECT_TRUE(found) << c.column;
    }
    EXPECT_EQ(cell("ID"), "1");
    EXPECT_EQ(cell("CONFIG_VER"), "35");
    EXPECT_EQ(cell("VARNO_VERSION"), varno_cur_version);
    EXPECT_EQ(cell("UTM_TIMEOUT"), "60");
    EXPECT_EQ(cell("ALC_SALE_HR_START"), "10");
    EXPECT_EQ(cell("ALC_SALE_HR_FINISH"), "22");
    EXPECT_EQ(cell("FREE_PRICE_SALE_MAX_SUM"), "100000");
    for (const char* one : {"INC_POS", "SOUND_BUTTON", "CLOUD_GOODS", "FREE_PRICE_SALE", "ENTER_WEIGHT"})
        EXPECT_EQ(cell(one), "1") << one;
    EXPECT_EQ(cell("AGENT_MASK"), "");
    EXPECT_EQ(cell("NET_PASS"), "");
    // A second creation fails on the existing table and leaves it alone.
    EXPECT_EQ(db_.createConfigDb(), -1);
    EXPECT_EQ(db_.sizeConfigDb(), 1);
}

TEST_F(ConfigDb, EveryStoredKeyRoundTrips)
{
    ASSERT_EQ(db_.createConfigDb(), 0);
    // The values sit at the edges of their types or carry quotes, so a parse that is too narrow or
    // a missing escape shows up as a difference after reading back.
    Config out;
    out.CONFIG_VER = -7;
    out.TERMINAL_MODE = 255;
    out.ETH_UP = true;
    out.NET_PASS = "pa'ss\"word";
    out.NET_WIFI_KEY = INT_MIN;
    out.FS_NUMBER_COUNT = 65535;
    out.FS_NUMBERS_TABLE = {"9999078900001234", "9999078900005678", "quo\"te"};
    out.ORGANIZATION_NAME = "ООО \"Ромашка\" & O'Brien";
    out.START_TIME = 1700000000L;
    out.LAST_MSG_OFD = -1;
    std::memset(out.SCALE_OPTIONS, 'x', sizeof out.SCALE_OPTIONS);  // no terminator
    std::strcpy(out.SCANNER_OPTIONS, "opt");
    out.AUTO_CASH_OUT = true;
    out.STAGE = 2;
    // Above 2147483647, so a signed 32-bit parse would lose it. TARE_DEFAULT below goes further,
    // past 4294967295, and needs 64 bits.
    out.IMAGE_SHIFT = 4000000000u;
    // SQLite integers are signed: the largest value that keeps its digits.
    out.LAST_FD = 9223372036854775807ull;
    out.TARE_DEFAULT = 5000000000ull;
    out.UTM_PORT = 4294967295u;
    out.UTM_TIMEOUT = -30;
    out.SORT_TARIF = 1;
    out.CLOUD_PIN = "1234";
    out.SOUND_BUTTON = false;
    // The first argument is the direction: 0 writes the masked fields from the object into the
    // row, 1 reads them from the row into the object.
    ASSERT_EQ(db_.updateOptimized(0, CONFIG_FIELDS, &out), 0);
    EXPECT_EQ(cell("AUTO_RESERVE"), "1");

    sqlWrapper other;  // a new object: nothing kept in memory
    Config in;
    ASSERT_EQ(other.updateOptimized(1, CONFIG_FIELDS, &in), 0);
    EXPECT_EQ(in.CONFIG_VER, -7);
    EXPECT_EQ(in.TERMINAL_MODE, 255);
    EXPECT_TRUE(in.ETH_UP);
    EXPECT_EQ(in.NET_PASS, out.NET_PASS);
    EXPECT_EQ(in.NET_WIFI_KEY, INT_MIN);
    EXPECT_EQ(in.FS_NUMBER_COUNT, 65535);
    EXPECT_EQ(in.FS_NUMBERS_TABLE, out.FS_NUMBERS_TABLE);
    EXPECT_EQ(in.ORGANIZATION_NAME, out.ORGANIZATION_NAME);
    EXPECT_EQ(in.START_TIME, 1700000000L);
    EXPECT_EQ(in.LAST_MSG_OFD, -1);
    // Compared as raw bytes, since the array was filled to the end and a string comparison would
    // run past it.
    EXPECT_EQ(std::memcmp(in.SCALE_OPTIONS, out.SCALE_OPTIONS, 64), 0);
    EXPECT_STREQ(in.SCANNER_OPTIONS, "opt");
    EXPECT_TRUE(in.AUTO_CASH_OUT);
    EXPECT_EQ(in.STAGE, 2);
    EXPECT_EQ(in.IMAGE_SHIFT, 4000000000u);
    EXPECT_EQ(in.LAST_FD, 9223372036854775807ull);
    EXPECT_EQ(in.TARE_DEFAULT, 5000000000ull);
    EXPECT_EQ(in.UTM_PORT, 4294967295u);
    EXPECT_EQ(in.UTM_TIMEOUT, -30);
    EXPECT_EQ(in.SORT_TARIF, 1);
    EXPECT_EQ(in.CLOUD_PIN, "1234");
    EXPECT_FALSE(in.SOUND_BUTTON);
    // Keys without a column are not read.
    EXPECT_EQ(in.KKT_MODE, 0);
    EXPECT_TRUE(in.OFD_INN.empty());
}

TEST_F(ConfigDb, MasksThatCannotBeServedChangeNothing)
{
    ASSERT_EQ(db_.createConfigDb(), 0);
    // A known value is stored first, so that a refused call which still wrote something can be
    // noticed.
    Config c;
    c.ORGANIZATION_INN = "7700000001";
    ASSERT_EQ(db_.updateOptimized(0, ORGANIZATION_INN, &c), 0);

    struct Case {
        const char* name;
        int how;
        DYNAMIC_MASK mask;
    };
    const Case cases[] = {
        {"write all", 0, ALL_FIELDS},
        {"read all", 1, ALL_FIELDS},
        {"write empty", 0, DYNAMIC_MASK(120, DYNAMIC_MASK::NO_INDEX)},
        {"read fiscal-core key", 1, ORGANIZATION_INN | KKT_MODE},
        {"bad direction", 2, ORGANIZATION_INN},
        {"negative direction", -1, ORGANIZATION_INN},
    };
    for (const Case& tc : cases) {
        Config w;
        w.ORGANIZATION_INN = "9999999999";
        // Both sides are checked after each refusal: the object keeps 9999999999, so nothing was
        // read into it, and the row keeps 7700000001, so nothing was written. One key without a
        // column is enough to refuse the whole mask, even when the other key could be read.
        EXPECT_EQ(db_.updateOptimized(tc.how, tc.mask, &w), -1) << tc.name;
        EXPECT_EQ(w.ORGANIZATION_INN, "9999999999") << tc.name;
        EXPECT_EQ(cell("ORGANIZATION_INN"), "7700000001") << tc.name;
    }
    EXPECT_EQ(db_.updateOptimized(1, ORGANIZATION_INN, nullptr), -1);
}

TEST_F(ConfigDb, AgentMaskSetsThePayingAgentSign)
{
    ASSERT_EQ(db_.createConfigDb(), 0);
    for (int stored : {0, 3}) {
        Config w;
        w.AGENT_MASK = static_cast<uint8_t>(stored);
        ASSERT_EQ(db_.updateOptimized(0, AGENT_MASK, &w), 0);
        Config r;
        // 7 is neither expected result, so the read has to set the sign itself: a stored mask of 0
        // gives 0, and 3 gives 1.
        r.PAYING_AGENT_SIGN = 7;
        ASSERT_EQ(db_.updateOptimized(1, AGENT_MASK, &r), 0);
        EXPECT_EQ(r.AGENT_MASK, stored);
        EXPECT_EQ(r.PAYING_AGENT_SIGN, stored ? 1 : 0);
    }
}

TEST_F(ConfigDb, OlderFsNumberTextIsCutByTheCount)
{
    ASSERT_EQ(db_.createConfigDb(), 0);
    // The older form is 32 digits with no separator, two numbers of 16 digits each.
    exec(configDbPath(), "UPDATE CONFIG SET FS_NUMBERS_TABLE='99990789000012349999078900005678';");
    for (int count : {2, 3}) {
        exec(configDbPath(), "UPDATE CONFIG SET FS_NUMBER_COUNT=" + std::to_string(count) + ";");
        Config r;
        // Old contents must be replaced, not added to.
        r.FS_NUMBERS_TABLE = {"old"};
        ASSERT_EQ(db_.updateOptimized(1, FS_NUMBERS_TABLE | FS_NUMBER_COUNT, &r), 0);
        std::vector<std::string> want = {"9999078900001234", "9999078900005678"};
        // With a count of 3 the digits run out after the second number; the third entry is kept as
        // an empty string, so the list is as long as the count.
        if (count == 3)
            want.push_back("");
        EXPECT_EQ(r.FS_NUMBERS_TABLE, want);
    }
}

TEST_F(ConfigDb, NumbersThatDoNotFitTheirParse)
{
    ASSERT_EQ(db_.createConfigDb(), 0);
    Config w;
    w.STAGE = 3000000000LL;
    w.LAST_FD = 3000000000ull;
    // 70 characters against a field of 64. The write below takes exactly 64 bytes with no
    // terminator among them, and the column must hold those 64 and nothing from the memory behind
    // them.
    std::string seventy(70, 'o');
    std::memcpy(w.SCALE_OPTIONS, seventy.data(), 64);
    ASSERT_EQ(db_.updateOptimized(0, STAGE | LAST_FD | SCALE_OPTIONS, &w), 0);
    EXPECT_EQ(cell("SCALE_OPTIONS"), std::string(64, 'o'));
    // Written directly, because the wrapper's own field cannot hold 70 characters. SQLite keeps
    // text that is no number even in a numeric column, so 'abc' really reaches the parse, which
    // must give 0.
    exec(configDbPath(), "UPDATE CONFIG SET SCANNER_OPTIONS='" + seventy + "', NDS_FREE_PRICE='abc';");
    Config r;
    ASSERT_EQ(db_.updateOptimized(1, STAGE | LAST_FD | SCANNER_OPTIONS | NDS_FREE_PRICE, &r), 0);
    EXPECT_NE(r.STAGE, 3000000000LL);  // the stage is read through 32 bits
    EXPECT_EQ(r.LAST_FD, 3000000000ull);
    // The length is given because the 64 bytes may have no terminator; the last 6 of the 70
    // characters are cut off.
    EXPECT_EQ(std::string(r.SCANNER_OPTIONS, 64), std::string(64, 'o'));
    EXPECT_EQ(r.NDS_FREE_PRICE, 0);
}

TEST_F(ConfigDb, SingleColumnOperation)
{
    ASSERT_EQ(db_.createConfigDb(), 0);
    std::string v = "it's";
    ASSERT_EQ(db_.configFieldOperation("CLOUD_TEL", v, 0), 0);
    std::string ignored;
    // A read does not fill the string passed in; the value is fetched from collected().
    ASSERT_EQ(db_.configFieldOperation("CLOUD_TEL", ignored, 1), 0);
    ASSERT_EQ(db_.collected().size(), 1u);
    EXPECT_EQ(db_.collected()[0], "it's");
    // A name with a second statement in it is refused, and the count of 1 shows that the table is
    // still there.
    EXPECT_EQ(db_.configFieldOperation("CLOUD_TEL; DROP TABLE CONFIG", v, 0), -1);
    EXPECT_EQ(db_.sizeConfigDb(), 1);
}

// An older file: the table as it was before the 24 later columns.
void makeOldTable()
{
    std::string sql = "CREATE TABLE CONFIG(ID INTEGER PRIMARY KEY AUTOINCREMENT";
    std::string cols;
    // Keys 82 to 105 are left out; these are the 24 later columns the upgrade has to add.
    for (int i = 0; i < 82; ++i) {
        const ConfigColumn& c = ConfigDb_column(i);
        if (!c.column)
            continue;
        sql += std::string(",") + c.column + " " + c.declaration;
        cols += std::string(cols.empty() ? "" : ",") + c.column;
    }
    // INC_POS is 5 because a new row has 1: after the upgrade, 5 proves the old value was kept and
    // not reset to the default.
    sql += ");INSERT INTO CONFIG(CONFIG_VER, ORGANIZATION_INN, INC_POS) VALUES(30, '7700000001', 5);";
    exec(configDbPath(), sql);
}

TEST_F(ConfigDb, OlderSchemaIsUpgradedInPlace)
{
    makeOldTable();
    // Supplies the values for some of the added columns; LAST_FD comes from the second argument
    // instead.
    Config rec;
    rec.BT_PAIR = "aa:bb'cc";
    rec.UTM_ADDRESS = "127.0.0.1";
    rec.UTM_PORT = 8080;
    rec.UTM_TIMEOUT = 45;
    rec.FREE_PRICE_SALE_MAX_SUM = 250000;
    rec.ALC_SALE_HR_START = 9;
    ASSERT_EQ(db_.upgradeConfigSchema(rec, 777), 0);

    Rows cols = query(configDbPath(), "SELECT name FROM pragma_table_info('CONFIG');");
    EXPECT_EQ(cols.size(), 86u);
    EXPECT_EQ(cell("CONFIG_VER"), "35");
    EXPECT_EQ(cell("ORGANIZATION_INN"), "7700000001");
    EXPECT_EQ(cell("INC_POS"), "5");
    EXPECT_EQ(cell("CURRENT_ROUTE"), "");
    // SOUND_BUTTON and ENTER_WEIGHT end up 0 on an upgraded file but 1 in a newly created one,
    // while CLOUD_GOODS and FREE_PRICE_SALE are 1 in both.
    EXPECT_EQ(cell("SOUND_BUTTON"), "0");
    EXPECT_EQ(cell("CLOUD_GOODS"), "1");
    EXPECT_EQ(cell("FREE_PRICE_SALE"), "1");
    EXPECT_EQ(cell("ENTER_WEIGHT"), "0");
    EXPECT_EQ(cell("LAST_FD"), "777");
    EXPECT_EQ(cell("FREE_PRICE_SALE_MAX_SUM"), "250000");
    EXPECT_EQ(cell("BT_PAIR"), "aa:bb'cc");
    EXPECT_EQ(cell("UTM_ADDRESS"), "127.0.0.1");
    EXPECT_EQ(cell("UTM_PORT"), "8080");
    EXPECT_EQ(cell("UTM_TIMEOUT"), "45");
    EXPECT_EQ(cell("ALC_SALE_HR_START"), "9");
    EXPECT_EQ(cell("REVERT_VER"), "");

    // A second start changes nothing.
    Config again;
    // 999 must not replace 777: a column that already exists is not filled again.
    ASSERT_EQ(db_.upgradeConfigSchema(again, 999), 0);
    EXPECT_EQ(query(configDbPath(), "SELECT name FROM pragma_table_info('CONFIG');").size(), 86u);
    EXPECT_EQ(cell("LAST_FD"), "777");
    Config r;
    // A read with the full mask needs every stored column, so its success shows that none was left
    // out.
    ASSERT_EQ(db_.updateOptimized(1, CONFIG_FIELDS, &r), 0);
    EXPECT_EQ(r.ORGANIZATION_INN, "7700000001");
}

TEST_F(ConfigDb, VersionIsNotWrittenWhenColumnsCannotBeAdded)
{
    // No CONFIG table at all: nothing can be added, no version is written.
    Config rec;
    EXPECT_EQ(db_.upgradeConfigSchema(rec, 0), -1);
    EXPECT_EQ(db_.sizeConfigDb(), -1);
}

TEST_F(ConfigDb, AddingColumns)
{
    ASSERT_EQ(db_.createConfigDb(), 0);
    EXPECT_EQ(db_.addIntColumnToConfig("SORT_TARIF", 0), -1);  // exists
    EXPECT_EQ(db_.addTextColumnToConfig("BT_PAIR", "x"), -1);
    EXPECT_EQ(db_.addIntColumnToConfig("NOT_A_KEY", 0), -1);
    EXPECT_EQ(query(configDbPath(), "SELECT name FROM pragma_table_info('CONFIG');").size(), 86u);
    // false is success here: the table is gone afterwards, and both counting and printing give -1.
    EXPECT_FALSE(db_.configDrop());
    EXPECT_EQ(db_.sizeConfigDb(), -1);
    EXPECT_EQ(db_.printConfigDb(), -1);
}

TEST_F(ConfigDb, StartUpProbes)
{
    // The file is built up step by step: no file and a file without CONFIG are both MISSING, a
    // CONFIG without rows is EMPTY, and one row makes it OK.
    EXPECT_EQ(db_.configDbState(), DbState::MISSING);
    exec(configDbPath(), "CREATE TABLE OTHER(A);");
    EXPECT_EQ(db_.configDbState(), DbState::MISSING);
    exec(configDbPath(), "CREATE TABLE CONFIG(ID INTEGER);");
    EXPECT_EQ(db_.configDbState(), DbState::EMPTY);
    exec(configDbPath(), "INSERT INTO CONFIG VALUES(1);");
    EXPECT_EQ(db_.configDbState(), DbState::OK);

    // The whole file is overwritten, header included, so SQLite no longer takes it for a database.
    // Moving it aside frees the path, and the probe reports MISSING again.
    root_.writeFile("/Varno/configDb.db", std::string(4096, 'z'));
    EXPECT_EQ(db_.configDbState(), DbState::CORRUPT);
    ASSERT_TRUE(sqlWrapper::moveAside(configDbPath()));
    EXPECT_EQ(db_.configDbState(), DbState::MISSING);
}

TEST_F(ConfigDb, ResetKeepsTheIdentity)
{
    ASSERT_EQ(db_.createConfigDb(), 0);
    Config c;
    c.UUID = "uuid-1";
    c.ARTICLE = "4600000000001";
    c.KKT_PLANT_NUM = "0000000001";
    c.ORGANIZATION_INN = "7700000001";
    ASSERT_EQ(db_.updateOptimized(0, CONFIG_FIELDS, &c), 0);

    Config work;
    ASSERT_EQ(db_.updateOptimized(1, CONFIG_FIELDS, &work), 0);
    // Dropping the image before one has been copied is no error; false is success, as with
    // configDrop.
    EXPECT_FALSE(db_.configImageDrop());
    ASSERT_EQ(db_.copyConfigToImage(work), 0);
    Config fresh;
    // Puts the identity back into a blank row: UUID, ARTICLE and KKT_PLANT_NUM survive, the
    // organization's INN does not, and the image table is removed afterwards.
    ASSERT_EQ(db_.copyImageToConfig(fresh), 0);

    EXPECT_EQ(cell("UUID"), "uuid-1");
    EXPECT_EQ(cell("ARTICLE"), "4600000000001");
    EXPECT_EQ(cell("KKT_PLANT_NUM"), "0000000001");
    EXPECT_EQ(cell("ORGANIZATION_INN"), "");
    EXPECT_EQ(cell("CONFIG_VER"), "35");
    EXPECT_TRUE(query(configDbPath(), "SELECT name FROM sqlite_master WHERE name='IMAGE_CONFIG';").empty());

    ASSERT_EQ(db_.copyConfigToImage(work), 0);
    ASSERT_EQ(db_.copyConfigToImage(work), 0);
    Config twice;
    // Two copies without a restore between them leave an image that is not read back: the call
    // returns true and the UUID stays empty, although work holds "uuid-1".
    EXPECT_TRUE(db_.getImageTable(twice));
    EXPECT_TRUE(twice.UUID.empty());
}

TEST_F(ConfigDb, VersionsAndTimeOffsetsPersist)
{
    EXPECT_EQ(db_.getLastUpdVersion(), "");
    ASSERT_TRUE(db_.storeVersion("2.30.0"));
    ASSERT_TRUE(db_.storeVersion("2.31.0'rc"));

    long off = 0;
    EXPECT_FALSE(db_.getFsTime("9999078900001234", off));
    ASSERT_TRUE(db_.setFsTime("9999078900001234", 7200));
    // The second offset for the same number replaces the first, which is why three calls leave two
    // rows in TIME_FS.
    ASSERT_TRUE(db_.setFsTime("9999078900001234", -3600));
    ASSERT_TRUE(db_.setFsTime("9999'quoted", 5));

    sqlWrapper reopened;
    EXPECT_EQ(reopened.getLastUpdVersion(), "2.31.0'rc");
    ASSERT_TRUE(reopened.getFsTime("9999078900001234", off));
    EXPECT_EQ(off, -3600);
    ASSERT_TRUE(reopened.getFsTime("9999'quoted", off));
    EXPECT_EQ(off, 5);
    EXPECT_FALSE(reopened.getFsTime("0000000000000000", off));
    EXPECT_EQ(query(configDbPath(), "SELECT COUNT(*) FROM TIME_FS;")[0][0], "2");
}

// Local midnight of a day, as the delayed registrations keep it.
int64_t Midnight(int year, int month, int day)
{
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so 5 March 2024 is 124, 2, 5. With
    // tm_isdst at -1 mktime works out daylight saving itself; a fixed 0 would move summer dates by
    // an hour.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}

JSON::JSON_REGISTRATION Task(uint64_t id, const std::string& day)
{
    JSON::JSON_REGISTRATION t;
    t.taskId = id;
    t.regType = 2;
    t.cashierName = "O'Brien";  // quotes reach the table as they are
    t.cashierInn = "770123456789";
    t.executeDate = day;
    t.regData = "{\"kkt_registration_info\":{\"inn\":\"7701234567\"}}";
    return t;
}

TEST_F(ConfigDb, DelayedRegistrationWaitsRunsOnceAndIsReplacedWhileWaiting)
{
    JSON::JSON_REGISTRATION read;
    int64_t day = -1;
    EXPECT_FALSE(db_.getLastDelayedRegistration(read, day));  // no table yet
    // A failed read also sets the day, to 0, so an old value is not mistaken for a waiting task.
    EXPECT_EQ(0, day);

    for (const char* bad : {"", "tomorrow", "2024/03/05"})
        EXPECT_FALSE(db_.storeDelayedRegistration(Task(1, bad))) << bad;
    ASSERT_TRUE(db_.storeDelayedRegistration(Task(41, "2024-03-07")));
    ASSERT_TRUE(db_.storeDelayedRegistration(Task(42, "2024-03-05")));  // replaces the waiting one

    sqlWrapper reopened;
    ASSERT_TRUE(reopened.getLastDelayedRegistration(read, day));
    EXPECT_EQ(Midnight(2024, 3, 5), day);
    EXPECT_EQ(42u, read.taskId);
    EXPECT_EQ(2, read.regType);
    EXPECT_EQ("O'Brien", read.cashierName);
    EXPECT_EQ("770123456789", read.cashierInn);
    // The date goes in as year-month-day and comes back as day.month.year.
    EXPECT_EQ("05.03.2024", read.executeDate);
    EXPECT_EQ(Task(0, "").regData, read.regData);

    // Done once: the row stays, marked, and is not offered again.
    ASSERT_TRUE(reopened.updateDelayRegStatus(day, sqlWrapper::DELAY_REG_SUCCESS));
    EXPECT_FALSE(reopened.getLastDelayedRegistration(read, day));
    EXPECT_TRUE(read.regData.empty());
    // The day is worked out again, since the failed read above may have reset the variable.
    // Updating a finished task returns true as well.
    ASSERT_TRUE(reopened.updateDelayRegStatus(Midnight(2024, 3, 5), sqlWrapper::DELAY_REG_FAILED));
    // A single row: task 42 took the place of 41, which was still waiting.
    EXPECT_EQ(query(configDbPath(), "SELECT TASK_ID, STATUS FROM DELAYED_REGISTRATIONS;"),
              (Rows{{"42", "1"}}));

    // A new task does not remove finished ones.
    ASSERT_TRUE(reopened.storeDelayedRegistration(Task(43, "2024-04-01")));
    EXPECT_EQ(query(configDbPath(), "SELECT COUNT(*) FROM DELAYED_REGISTRATIONS;")[0][0], "2");
}

TEST_F(ConfigDb, SecretsNeverReachTheLog)
{
    setLogLevel_c(LOGSTORE_DEBUG);
    // Lines still waiting in memory are written out before the old log is deleted, so the new one
    // holds only what this test causes.
    flushLogDb_c();
    ::unlink(logDbPath_c().c_str());
    ASSERT_EQ(db_.createConfigDb(), 0);
    Config w;
    w.NET_PASS = "wifi-secret-771";
    w.CLOUD_PIN = "pin-secret-993";
    ASSERT_EQ(db_.updateOptimized(0, CONFIG_FIELDS, &w), 0);
    Config r;
    ASSERT_EQ(db_.updateOptimized(1, CONFIG_FIELDS, &r), 0);
    EXPECT_EQ(r.NET_PASS, "wifi-secret-771");
    ASSERT_EQ(db_.printConfigDb(), 0);
    // Without lines in the log the search below would pass while proving nothing.
    ASSERT_GT(flushLogDb_c(), 0);
    setLogLevel_c(LOGSTORE_INFO);
    Rows lines = query(logDbPath_c(), "SELECT TEXT FROM LOG;");
    ASSERT_FALSE(lines.empty());
    for (auto& l : lines) {
        // Only the beginning of each secret is searched for, so a value that was cut short in the
        // log is found too.
        EXPECT_EQ(l[0].find("wifi-secret"), std::string::npos) << l[0];
        EXPECT_EQ(l[0].find("pin-secret"), std::string::npos) << l[0];
    }
}

}  // namespace
