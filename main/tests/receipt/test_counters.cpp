// The register's counters on a real countersDb.db in a fresh root: the table
// and its row, the worked updates and their reload, masks, the legacy file,
// the one-transaction save, two threads, the start-up's handling of locked
// and damaged files, the calculator, the state record image and the dumps;
// and the menu's start-up of the store, which runs the store's own sequence.
#include "bios.h"
#include "constants.h"
#include "counters.h"
#include "logstore/logstore.h"
#include "sqlite_rows.h"
#include "printer_events.h"
#include "events_peek.h"
#include "sqlite_store.h"
#include "test_menu_fixture.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the sqlite3 tool on the file; its standard output.
std::string sqliteTool(const std::string& path, const std::string& sql)
{
    // The shell sees the path in single quotes and the SQL in double quotes. A path must therefore
    // hold no single quote and the SQL no double quote; text inside the SQL is written in single
    // quotes.
    const std::string cmd = "sqlite3 '" + path + "' \"" + sql + "\"";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    // A tool that could not be started gives an empty string, the same as a query without rows.
    if (!p)
        return out;
    char buf[512];
    size_t n;
    // The buffer is not null-terminated, so the count that fread gives decides how much is
    // appended.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// Changes the file through a connection of its own, behind the back of the Counters object under
// test, which learns of it only when it loads again.
void execSql(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    // ASSERT leaves only this helper, not the calling test, and compiles here because the function
    // returns void.
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    char* err = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err)) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// The value as eight bytes, lowest first. The cast to unsigned keeps the two's complement bits:
// -300 becomes D4 FE followed by six bytes FF.
std::string le64(int64_t v)
{
    std::string out;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(static_cast<uint64_t>(v) >> (8 * i)));
    return out;
}

// gtest builds a new fixture for each test, so each has a root of its own. The helpers read the
// database files from outside, which shows what was really saved and not what a Counters object
// holds in memory.
class CountersStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SQLite creates a missing database file but not a missing directory, so this comes before
        // the first start-up.
        root_.mkdirs("/Varno");
        setLogLevel_c(LOGSTORE_DEBUG);
        setCode_CP866_c();
    }
    // The level is set outside the fixture and would stay at debug for the tests that follow.
    void TearDown() override { setLogLevel_c(LOGSTORE_INFO); }
    std::string db() const { return root_.at("/Varno/countersDb.db"); }
    std::string row() { return sqliteTool(db(), "SELECT * FROM COUNTERS;"); }
    std::string logText()
    {
        // Flushed first, because the text is read through a separate connection that sees only
        // what has reached the file.
        flushLogDb_c();
        std::string out;
        sqlite3* d = nullptr;
        // Opened read-only, so a log file that does not exist gives an empty text and is not
        // created by the look.
        if (sqlite3_open_v2(root_.at("/Varno/logDb.db").c_str(), &d, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(d, "SELECT TEXT FROM LOG ORDER BY ID", -1, &st, nullptr) == SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW)
                    out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + std::string("\n");
                // Finalized before the close below, since sqlite3_close refuses while a statement
                // is still open.
                sqlite3_finalize(st);
            }
        }
        sqlite3_close(d);
        return out;
    }
    size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        // The search moves on by one character, so overlapping matches count too: "aaa" holds "aa"
        // twice.
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    }
    TestRoot root_;
};

// The order of the columns in the table after ID. The list in MasksSelectTheirCounters is ordered
// differently (INSERTION_CNT and RESERVE_CNT come later there), so an index into one is not an
// index into the other.
const char* const kColumnOrder[39] = {
    "CASH_ON_TOP", "ADVENT", "ADVENT_CNT", "CONSUMPTION", "CONSUMPTION_CNT", "ADVENT_RETURN", "ADVENT_RETURN_CNT",
    "CONSUMPTION_RETURN", "CONSUMPTION_RETURN_CNT", "INSERTION", "INSERTION_CNT", "RESERVE", "RESERVE_CNT",
    "CASH_IN_FINAL", "ADVENT_CARD", "ADVENT_CARD_CNT", "ADVENT_RETURN_CARD", "ADVENT_RETURN_CARD_CNT", "ADVENT_TOTAL",
    "CONSUMPTION_TOTAL", "ADVENT_RETURN_TOTAL", "CONSUMPTION_RETURN_TOTAL", "REALIZATION_TOTAL", "REPORT_CNT", "CASH",
    "CARD", "CASH_CNT", "CARD_CNT", "CONSUMPTION_CARD", "CONSUMPTION_CARD_CNT", "RET_CONSUMPTION_CARD",
    "RET_CONSUMPTION_CARD_CNT", "ADVENT_TOTAL_ABS", "CONSUMPTION_TOTAL_ABS", "ADVENT_RETURN_TOTAL_ABS",
    "CONSUMPTION_RETURN_TOTAL_ABS", "REALIZATION_TOTAL_ABS", "CURR_RECEIPT_NUM", "CURR_SHIFT_NUM"};

TEST_F(CountersStore, FreshRootGetsTheTableWithOneRowOfZerosAndASecondStartAddsNothing)
{
    Counters c;
    ASSERT_EQ(0, c.startUp());
    // ID takes cid 0, so the name at index i is expected with cid i + 1: "1|CASH_ON_TOP|INTEGER"
    // comes first.
    std::string expected = "0|ID|INTEGER\n";
    for (int i = 0; i < 39; ++i)
        expected += std::to_string(i + 1) + "|" + kColumnOrder[i] + "|INTEGER\n";
    EXPECT_EQ(expected, sqliteTool(db(), "SELECT cid, name, type FROM pragma_table_info('COUNTERS');"));
    // The leading 1 is the ID, and the thirty-nine zeros are the counters.
    std::string zeros = "1";
    for (int i = 0; i < 39; ++i)
        zeros += "|0";
    EXPECT_EQ(zeros + "\n", row());
    struct stat st;
    ASSERT_EQ(0, ::stat(db().c_str(), &st));
    // Only the owner may read and write the file. The mask 0777 strips the file type bits from
    // st_mode.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // A second object on the same file. row() prints the whole table, so a row added by this start
    // would show as a second line.
    Counters again;
    ASSERT_EQ(0, again.startUp());
    EXPECT_EQ(zeros + "\n", row());
}

struct Value {
    const DYNAMIC_MASK* mask;
    // Signed, because CARD and the realization totals go below zero when more is paid out than
    // taken in.
    long long value;
};

void expectValues(Counters& c, const std::vector<Value>& values, const char* step)
{
    // The lambda finds the lowest flag set in the mask, to name the counter in the message. gtest
    // evaluates the streamed part only when the check fails, so the search costs nothing
    // otherwise.
    for (const Value& v : values)
        EXPECT_EQ(v.value, c.get(*v.mask)) << step << " counter with flag index " << [&] {
            for (int i = 0; i < 120; ++i)
                if (v.mask->isSet(static_cast<unsigned>(i)))
                    return i;
            return -1;
        }();
}

TEST_F(CountersStore, WorkedSequenceGivesEveryValueAndReloadsWithNegatives)
{
    Counters c;
    ASSERT_EQ(0, c.startUp());
    // One cash sale moves nine counters: the sum and count of its kind, the cash in the drawer,
    // the shift's totals and the _ABS totals.
    ASSERT_EQ(0, c.sale_by_cash(1500));
    expectValues(c,
                 {{&ADVENT, 1500}, {&ADVENT_CNT, 1}, {&CASH_IN_FINAL, 1500}, {&ADVENT_TOTAL, 1500},
                  {&ADVENT_TOTAL_ABS, 1500}, {&CASH, 1500}, {&CASH_CNT, 1}, {&REALIZATION_TOTAL, 1500},
                  {&REALIZATION_TOTAL_ABS, 1500}},
                 "sale_by_cash");
    // Kind 2 is the return of a sale. The drawer falls from 1500 to 1000, yet CASH_CNT rises to 2,
    // because it counts documents and not their direction.
    ASSERT_EQ(0, c.revert_by_cash(2, 500));
    expectValues(c,
                 {{&ADVENT_RETURN, 500}, {&ADVENT_RETURN_CNT, 1}, {&CASH_IN_FINAL, 1000}, {&ADVENT_RETURN_TOTAL, 500},
                  {&CASH, 1000}, {&CASH_CNT, 2}, {&REALIZATION_TOTAL, 1000}},
                 "revert_by_cash");
    // Kind 3 pays out, so CARD goes to 0 - 2000 = -2000 and the realization to 1000 - 2000 =
    // -1000. The drawer stays at 1000, as no cash moved.
    ASSERT_EQ(0, c.sale_by_card(3, 2000));
    const std::vector<Value> afterCard = {{&CONSUMPTION_CARD, 2000}, {&CONSUMPTION_CARD_CNT, 1},
                                          {&CONSUMPTION_TOTAL, 2000}, {&CARD, -2000},
                                          {&CARD_CNT, 1},             {&REALIZATION_TOTAL, -1000},
                                          {&CASH_IN_FINAL, 1000},     {&REALIZATION_TOTAL_ABS, -1000}};
    expectValues(c, afterCard, "sale_by_card");
    {
        // An object that has seen none of the operations, so its values can come only from the
        // file.
        Counters loaded;
        ASSERT_EQ(0, loaded.update(UNLOAD));
        expectValues(loaded, afterCard, "reloaded after sale_by_card");
    }
    // Opening a shift carries the drawer's 1000 over to CASH_ON_TOP, zeroes the shift's own sums
    // and counts and keeps the _ABS totals. The stored shift number 0 reads as 1, so the first
    // opening makes it 2.
    ASSERT_EQ(0, c.open_shift());
    const std::vector<Value> afterShift = {
        {&CASH_ON_TOP, 1000},      {&CASH_IN_FINAL, 1000},        {&ADVENT_TOTAL_ABS, 1500},
        {&CONSUMPTION_TOTAL_ABS, 2000}, {&ADVENT_RETURN_TOTAL_ABS, 500}, {&REALIZATION_TOTAL_ABS, -1000},
        {&ADVENT, 0},              {&CARD, 0},                    {&CASH_CNT, 0},
        {&REALIZATION_TOTAL, 0},   {&CONSUMPTION_CARD, 0},        {&ADVENT_TOTAL, 0},
        {&CURR_SHIFT_NUM, 2},      {&CURR_RECEIPT_NUM, 1}};
    expectValues(c, afterShift, "open_shift");
    Counters loaded;
    // unload() goes from the file to memory, the same direction as update(UNLOAD) above.
    ASSERT_EQ(0, loaded.unload());
    expectValues(loaded, afterShift, "reloaded after open_shift");
}

TEST_F(CountersStore, UnknownKindsAreRefusedAndChangeNothing)
{
    Counters c;
    ASSERT_EQ(0, c.startUp());
    ASSERT_EQ(0, c.sale_by_cash(700));
    // Taken after a good sale, so the row holds values that a refused call could spoil.
    const std::string stored = row();
    struct Case {
        const char* name;
        int result;
    };
    // The calls run here, while the table is being filled, so the checks below see the state after
    // all four. Kind 1 is refused by revert_by_cash, though sale_by_card accepts it.
    const Case cases[] = {{"card kind 5", c.sale_by_card(5, 100)},
                          {"card kind 0", c.sale_by_card(0, 100)},
                          {"cash kind 1", c.revert_by_cash(1, 100)},
                          {"cash kind 5", c.revert_by_cash(5, 100)}};
    for (const Case& k : cases)
        EXPECT_EQ(-1, k.result) << k.name;
    expectValues(c, {{&ADVENT, 700}, {&CASH_CNT, 1}, {&CARD_CNT, 0}, {&CASH_IN_FINAL, 700}, {&ADVENT_RETURN, 0}},
                 "after refusals");
    EXPECT_EQ(stored, row());
    // A sum of 0 still counts the receipt.
    ASSERT_EQ(0, c.sale_by_card(1, 0));
    // The count is 1 although the sum added nothing, so counting must not depend on the amount.
    EXPECT_EQ(1, c.get(ADVENT_CARD_CNT));
}

TEST_F(CountersStore, MasksSelectTheirCounters)
{
    Counters c;
    // Gives each counter a value of its own, 100 plus its place in the list, so a mask that
    // reaches the wrong counter shows at once.
    for (int i = 0; i < 39; ++i)
        ASSERT_EQ(0, c.set(*[&] {
            // The places matter to the checks below: CASH_ON_TOP at 0 holds 100, ADVENT at 1 holds
            // 101 and CASH_CNT at 24 holds 124.
            static const DYNAMIC_MASK* all[] = {
                &CASH_ON_TOP, &ADVENT, &ADVENT_CNT, &CONSUMPTION, &CONSUMPTION_CNT, &ADVENT_RETURN,
                &ADVENT_RETURN_CNT, &CONSUMPTION_RETURN, &CONSUMPTION_RETURN_CNT, &INSERTION, &RESERVE,
                &CASH_IN_FINAL, &ADVENT_CARD, &ADVENT_CARD_CNT, &ADVENT_RETURN_CARD, &ADVENT_RETURN_CARD_CNT,
                &ADVENT_TOTAL, &CONSUMPTION_TOTAL, &ADVENT_RETURN_TOTAL, &CONSUMPTION_RETURN_TOTAL,
                &REALIZATION_TOTAL, &REPORT_CNT, &CASH, &CARD, &CASH_CNT, &CARD_CNT, &INSERTION_CNT, &RESERVE_CNT,
                &CONSUMPTION_CARD, &CONSUMPTION_CARD_CNT, &RET_CONSUMPTION_CARD, &RET_CONSUMPTION_CARD_CNT,
                &ADVENT_TOTAL_ABS, &CONSUMPTION_TOTAL_ABS, &ADVENT_RETURN_TOTAL_ABS, &CONSUMPTION_RETURN_TOTAL_ABS,
                &REALIZATION_TOTAL_ABS, &CURR_RECEIPT_NUM, &CURR_SHIFT_NUM};
            return all[i];
        }(), 100 + i));
    EXPECT_EQ(100, c.get(UNLOAD));   // equal to CASH_ON_TOP flag for flag
    EXPECT_EQ(101, c.get(DOWNLOAD)); // equal to ADVENT
    // get() and set() answer -1 for a mask that selects several counters. reset() accepts one and
    // returns how many it cleared: here three, CASH, CARD and CASH_IN_FINAL.
    EXPECT_EQ(-1, c.get(FIELDS_TO_CABINET));
    EXPECT_EQ(-1, c.set(FIELDS_TO_CABINET, 5));
    EXPECT_EQ(3, c.reset(FIELDS_TO_CABINET));
    EXPECT_EQ(0, c.get(CASH));
    EXPECT_EQ(0, c.get(CARD));
    EXPECT_EQ(0, c.get(CASH_IN_FINAL));
    EXPECT_EQ(100, c.get(CASH_ON_TOP));
    // The counters outside the mask keep their values.
    EXPECT_EQ(124, c.get(CASH_CNT));

    // The result counts the counters selected, not those changed: three were zero already and it
    // is still 39.
    EXPECT_EQ(39, c.reset(ALL));
    // The mask without an index clears all 39 counters, not none. display() leaves its argument
    // equal to this mask, so a used-up mask passed to reset() would wipe everything.
    EXPECT_EQ(39, c.reset(DYNAMIC_MASK(MASK_FLAGS, DYNAMIC_MASK::NO_INDEX)));

    // A stored shift number 0 reads 1, and the record holds 1 from then on.
    ASSERT_EQ(0, c.startUp());
    EXPECT_EQ(0, c.set(CURR_SHIFT_NUM, 0));
    EXPECT_EQ(1, c.get(CURR_SHIFT_NUM));
    EXPECT_EQ(0, c.update(ADVENT));  // equal to DOWNLOAD: saves
    EXPECT_EQ("1\n", sqliteTool(db(), "SELECT CURR_SHIFT_NUM FROM COUNTERS;"));
    // Written past the object, so the 42 read below proves that the update loaded from the file.
    execSql(db(), "UPDATE COUNTERS SET CASH = 42;");
    EXPECT_EQ(0, c.update(CASH_ON_TOP));  // equal to UNLOAD: loads
    EXPECT_EQ(42, c.get(CASH));
}

TEST_F(CountersStore, NullColumnLeavesItsCounterUnchangedOnLoad)
{
    Counters c;
    ASSERT_EQ(0, c.startUp());
    // The new column has no default, so the row that already exists holds NULL in it.
    ASSERT_EQ(0, c.addIntColumnToCounters("EXTRA_TOTAL"));
    // SQL cannot bind a column name as a parameter, so the name becomes part of the statement; one
    // that is more than a name is answered -1.
    EXPECT_EQ(-1, c.addIntColumnToCounters("X INTEGER; DROP TABLE COUNTERS"));
    EXPECT_EQ("NULL\n", sqliteTool(db(), "SELECT ifnull(EXTRA_TOTAL, 'NULL') FROM COUNTERS;"));
    execSql(db(), "UPDATE COUNTERS SET ADVENT = NULL, CASH = -5;");
    // Set after the file was changed. The load must skip the NULL and leave this 77, where turning
    // NULL into a number would give 0, while CASH takes the stored -5.
    ASSERT_EQ(0, c.set(ADVENT, 77));
    ASSERT_EQ(0, c.unload());
    EXPECT_EQ(77, c.get(ADVENT));
    EXPECT_EQ(-5, c.get(CASH));
}

TEST_F(CountersStore, LegacyFilesAreReadValueByValue)
{
    {
        Counters c;
        ASSERT_EQ(0, c.startUp());
        // The layout without a version: 32 values of 8 bytes, 256 bytes in all, starting directly
        // with CASH_ON_TOP. version() reads 0 for it.
        std::string file = le64(7700);
        for (int p = 1; p < 32; ++p)
            file += le64(p == 17 ? -300 : p);  // position 17: CASH_IN_FINAL
        root_.writeFile("/Varno/counters.bin", file);
        // This layout holds no shift number. The 9 must not survive the load, which replaces the
        // counters it finds no value for as well.
        ASSERT_EQ(0, c.set(CURR_SHIFT_NUM, 9));
        ASSERT_EQ(0, c.unloadFromBin());
        EXPECT_EQ(7700, c.get(CASH_ON_TOP));
        EXPECT_EQ(-300, c.get(CASH_IN_FINAL));
        EXPECT_EQ(31, c.get(CARD_CNT));  // position 31
        EXPECT_EQ(14, c.get(INSERTION_CNT));  // position 14
        EXPECT_EQ(0, c.version());
        // The _ABS totals are not among the 32 values either, so they are read as 0.
        for (const DYNAMIC_MASK* m : {&ADVENT_TOTAL_ABS, &CONSUMPTION_TOTAL_ABS, &ADVENT_RETURN_TOTAL_ABS,
                                      &CONSUMPTION_RETURN_TOTAL_ABS, &REALIZATION_TOTAL_ABS})
            EXPECT_EQ(0, c.get(*m));
        EXPECT_EQ(1, c.get(CURR_SHIFT_NUM));  // stored 0, read as 1
    }
    {
        Counters c;
        // The layout with a version: the version first, then 39 values, 320 bytes in all.
        // Positions are counted after the version.
        std::string file = le64(3);  // the version
        for (int p = 0; p < 39; ++p)
            file += le64(1000 + p);
        root_.writeFile("/Varno/counters.bin", file);
        ASSERT_EQ(0, c.unloadFromBin());
        EXPECT_EQ(3, c.version());
        EXPECT_EQ(1000, c.get(CASH_ON_TOP));
        // The order is the file's own: position 5 is CONSUMPTION_CARD here, while index 5 of the
        // table's columns is ADVENT_RETURN.
        EXPECT_EQ(1005, c.get(CONSUMPTION_CARD));  // position 5
        EXPECT_EQ(1036, c.get(REALIZATION_TOTAL_ABS));
        EXPECT_EQ(1038, c.get(CURR_SHIFT_NUM));
    }
    {
        Counters c;
        ASSERT_EQ(0, c.set(ADVENT, 55));
        // Puts 55 into the database first, so the 0 found there at the end can come only from the
        // failed read.
        ASSERT_EQ(0, c.download());
        // 100 bytes fit neither layout, 256 or 320, and are not even a whole number of 8-byte
        // values.
        root_.writeFile("/Varno/counters.bin", std::string(100, '\x07'));
        EXPECT_EQ(-1, c.unloadFromBin());
        EXPECT_NE(std::string::npos, logText().find("ERROR READ COUNTERS FILE!"));
        // A failed read does not keep the old values: memory and the saved row both go to zero.
        EXPECT_EQ(0, c.get(ADVENT));
        EXPECT_EQ("0\n", sqliteTool(db(), "SELECT ADVENT FROM COUNTERS;"));
    }
}

TEST_F(CountersStore, StartUpMigratesTheLegacyFileOnceAndRemovesIt)
{
    std::string file = le64(7700);
    for (int p = 1; p < 32; ++p)
        file += le64(0);
    root_.writeFile("/Varno/counters.bin", file);
    Counters c;
    // No database exists yet, which is the case in which the start-up takes the legacy file.
    ASSERT_EQ(0, c.startUp());
    EXPECT_EQ(7700, c.get(CASH_ON_TOP));
    EXPECT_EQ("7700\n", sqliteTool(db(), "SELECT CASH_ON_TOP FROM COUNTERS;"));
    // The file is gone once its values are in the table, so the saved row is now the only copy.
    EXPECT_NE(0, ::access(root_.at("/Varno/counters.bin").c_str(), F_OK));

    // A failed read keeps the legacy file and leaves zeros in a new store.
    ::unlink(db().c_str());
    root_.writeFile("/Varno/counters.bin", std::string(100, '\x01'));
    Counters d;
    ASSERT_EQ(0, d.startUp());
    EXPECT_EQ(0, d.get(CASH_ON_TOP));
    EXPECT_EQ(0, ::access(root_.at("/Varno/counters.bin").c_str(), F_OK));
}

TEST_F(CountersStore, SaveThatFailsAtItsTwentiethStatementLeavesTheRowAsItWas)
{
    Counters c;
    ASSERT_EQ(0, c.startUp());
    ASSERT_EQ(0, c.sale_by_cash(1500));
    // The state after the last good save, to which the row has to return.
    const std::string before = row();
    // ADVENT_RETURN_CARD_CNT is the twentieth column the save writes.
    execSql(db(), "CREATE TRIGGER refuse BEFORE UPDATE OF ADVENT_RETURN_CARD_CNT ON COUNTERS "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The sale adds to memory first and saves afterwards, so the -1 reports a save that failed,
    // not a sale that was refused.
    EXPECT_EQ(-1, c.sale_by_cash(2500));
    // RAISE(ABORT) undoes only the statement that set off the trigger. The nineteen columns
    // written before it go back only because the whole save is one transaction.
    EXPECT_EQ(before, row());
    EXPECT_EQ(4000, c.get(ADVENT));  // memory is ahead until the next good save
    execSql(db(), "DROP TRIGGER refuse;");
    // A save writes the counters as they stand in memory, so one good save makes up for the failed
    // one: 1500 + 2500 = 4000.
    EXPECT_EQ(0, c.update(DOWNLOAD));
    EXPECT_EQ("4000\n", sqliteTool(db(), "SELECT ADVENT FROM COUNTERS;"));
}

TEST_F(CountersStore, TwoThreadsNeverLoseAnUpdate)
{
    Counters c;
    ASSERT_EQ(0, c.startUp());
    // Both threads use the same object: 2 * 50 sales of 100 must give the count 100 and the sum
    // 10000, with no increment lost between them.
    auto sales = [&c] {
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(0, c.sale_by_cash(100));
    };
    std::thread a(sales), b(sales);
    a.join();
    b.join();
    EXPECT_EQ(100, c.get(ADVENT_CNT));
    EXPECT_EQ(10000, c.get(ADVENT));
    // The row is checked as well as memory. If a change and its save were not one step, a thread
    // could write an older state last and leave the file behind.
    EXPECT_EQ("100|10000\n", sqliteTool(db(), "SELECT ADVENT_CNT, ADVENT FROM COUNTERS;"));
}

TEST_F(CountersStore, LockedStoreIsKeptAndTheFailureReported)
{
    {
        Counters c;
        ASSERT_EQ(0, c.startUp());
        ASSERT_EQ(0, c.sale_by_cash(900));
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db().c_str(), &holder));
    // An exclusive transaction on a second connection keeps others from reading as well as
    // writing, so the start-up cannot tell what the file holds.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr));
    Counters c;
    // A short wait, so that the start-up gives up on the lock soon.
    c.setBusyTimeout(50);
    // Busy is not damaged: the start-up has to fail here and neither move the file aside nor
    // create a new one, or the 900 would be lost.
    EXPECT_EQ(-1, c.startUp());
    EXPECT_NE(std::string::npos, logText().find("NOT READABLE, KEPT AS IT IS"));
    sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ("900\n", sqliteTool(db(), "SELECT ADVENT FROM COUNTERS;"));
    // The same object starts normally once the lock is gone, so a failed start leaves nothing
    // behind that blocks the next.
    ASSERT_EQ(0, c.startUp());
    EXPECT_EQ(900, c.get(ADVENT));
}

TEST_F(CountersStore, FileThatIsNotADatabaseIsMovedAsideAndAFreshStoreMade)
{
    // Without the SQLite header this is no database, unlike the locked file above, and waiting
    // would not help.
    const std::string garbage(4096, 'x');
    root_.writeFile("/Varno/countersDb.db", garbage);
    Counters c;
    ASSERT_EQ(0, c.startUp());
    EXPECT_EQ("1\n", sqliteTool(db(), "SELECT COUNT(*) FROM COUNTERS;"));
    std::vector<std::string> aside;
    DIR* d = ::opendir(root_.at("/Varno").c_str());
    ASSERT_NE(nullptr, d);
    while (dirent* e = ::readdir(d))
        if (std::string(e->d_name).rfind("countersDb.db.corrupt.", 0) == 0)
            aside.push_back(e->d_name);
    ::closedir(d);
    ASSERT_EQ(1u, aside.size());
    // The damaged file is moved unchanged, byte for byte, so that what it held can still be
    // examined.
    EXPECT_EQ(garbage, root_.readFile("/Varno/" + aside[0]));
}

TEST_F(CountersStore, TableWithoutItsRowIsMadeAgain)
{
    Counters c;
    ASSERT_EQ(0, c.startUp());
    // The table stays and only its row goes, so a start-up that looked for nothing but the table
    // would take this store for a sound one.
    execSql(db(), "DELETE FROM COUNTERS;");
    EXPECT_EQ(0, c.countersBaseSize());
    ASSERT_EQ(0, c.startUp());
    EXPECT_EQ(1, c.countersBaseSize());
    EXPECT_EQ("1\n", sqliteTool(db(), "SELECT ID FROM COUNTERS;"));
}

// Whether the start-up finds the counters lost: a file that was there but
// held none; a first start (no file) and a sound store lose nothing.
TEST_F(CountersStore, AStoreThatHeldNoCountersIsLostAndAFirstStartIsNot)
{
    struct Case {
        const char* name;
        // Lays out the file for the case. It runs after the previous database is unlinked, so a
        // case that lays nothing has no file at all.
        std::function<void()> lay;
        bool lost;
    };
    // To SQLite a file of zero length is a valid, empty database. "emptied" and "first start"
    // therefore differ only in whether a file was there before the open.
    const Case cases[] = {
        {"first start", [] {}, false},
        {"sound", [] { Counters().startUp(); }, false},
        {"emptied", [this] { root_.writeFile("/Varno/countersDb.db", ""); }, true},
        {"without its row", [this] {
             Counters().startUp();
             execSql(db(), "DELETE FROM COUNTERS;");
         }, true},
        {"damaged", [this] { root_.writeFile("/Varno/countersDb.db", std::string(4096, 'x')); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(db().c_str());
        c.lay();
        Counters store;
        // A loss is not an error: preparing answers 0 in the five cases, and storeLost(), asked
        // afterwards, tells whether counters went missing.
        EXPECT_EQ(0, store.prepareStore());
        EXPECT_EQ(c.lost, store.storeLost());
        EXPECT_EQ(1, store.countersBaseSize());
    }
}

TEST_F(CountersStore, TheCoresOpenShiftFillsALostStore)
{
    CoreShiftTotals core;
    // In order: cash sum, cash count, card sum, card count.
    core.sales = {20000, 2, 5000, 1};
    core.saleReturns = {1000, 1, 0, 0};
    core.insertions = 3000;
    core.insertionCount = 1;
    core.withdrawals = 500;
    core.withdrawalCount = 1;
    core.cashInDrawer = 41500;
    core.shiftNumber = 7;
    core.nextReceiptNumber = 5;
    core.fnNumber = "9999078900001234";
    // Together with the module's number this becomes the mark of the last counted document.
    core.lastFd = 12;
    Counters c;
    ASSERT_EQ(0, c.startUp());
    ASSERT_EQ(0, c.takeShiftFromCore(core));
    // The sums the core does not give are derived. CASH is 20000 - 1000 = 19000, CASH_CNT is 2 + 1
    // = 3, ADVENT_TOTAL is 20000 + 5000 = 25000 and REALIZATION_TOTAL is 25000 - 1000 = 24000.
    const struct {
        const DYNAMIC_MASK* field;
        long long value;
    } expected[] = {
        {&ADVENT, 20000}, {&ADVENT_CNT, 2}, {&ADVENT_CARD, 5000}, {&ADVENT_CARD_CNT, 1},
        {&ADVENT_RETURN, 1000}, {&ADVENT_RETURN_CNT, 1}, {&ADVENT_RETURN_CARD, 0}, {&ADVENT_TOTAL, 25000},
        {&ADVENT_RETURN_TOTAL, 1000}, {&CASH, 19000}, {&CARD, 5000}, {&CASH_CNT, 3}, {&CARD_CNT, 1},
        {&INSERTION, 3000}, {&INSERTION_CNT, 1}, {&RESERVE, 500}, {&RESERVE_CNT, 1}, {&CASH_IN_FINAL, 41500},
        // What the drawer held at the opening: 41500 - 19000 - 3000 + 500.
        {&CASH_ON_TOP, 20000}, {&REALIZATION_TOTAL, 24000}, {&ADVENT_TOTAL_ABS, 25000},
        {&ADVENT_RETURN_TOTAL_ABS, 1000}, {&REALIZATION_TOTAL_ABS, 24000}, {&CONSUMPTION, 0},
        {&CURR_SHIFT_NUM, 7}, {&CURR_RECEIPT_NUM, 5},
    };
    // Saved: a store loaded afresh holds the same.
    Counters reloaded;
    ASSERT_EQ(0, reloaded.startUp());
    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
        EXPECT_EQ(expected[i].value, c.get(*expected[i].field)) << i;
        EXPECT_EQ(expected[i].value, reloaded.get(*expected[i].field)) << i;
    }
    // The core's totals hold the module's documents up to its last one.
    EXPECT_EQ(1, reloaded.countDocument("9999078900001234", 12, 1, {{true, 100}}));
    // Document 12 is at the mark, so it was answered with 1 and its 100 was not added.
    EXPECT_EQ(20000, reloaded.get(ADVENT));
}

TEST_F(CountersStore, ADocumentIsCountedOnceAndItsMarkIsSavedWithTheTotals)
{
    const std::string fn = "9999078900001234";
    Counters c;
    ASSERT_EQ(0, c.startUp());
    EXPECT_EQ(0u, c.counted().fd) << "a fresh store has counted nothing";
    // true marks a cash payment and false a card payment. A document paid in both ways raises both
    // counts, while ADVENT_TOTAL gets the sum, 1500 + 700 = 2200.
    ASSERT_EQ(0, c.countDocument(fn, 5, 1, {{true, 1500}, {false, 700}}));
    const std::string counted = "1500|1|700|1|1500|700|2200\n";
    const std::string columns = "SELECT ADVENT, ADVENT_CNT, ADVENT_CARD, ADVENT_CARD_CNT, CASH, CARD, ADVENT_TOTAL "
                                "FROM COUNTERS;";
    EXPECT_EQ(counted, sqliteTool(db(), columns));
    EXPECT_EQ(fn + "|5\n", sqliteTool(db(), "SELECT FN, FD FROM COUNTED;"));

    // Loaded afresh, as after a restart: the same document is not counted
    // again, nor an older one of the same module.
    Counters next;
    ASSERT_EQ(0, next.startUp());
    EXPECT_EQ(fn, next.counted().fn);
    EXPECT_EQ(5u, next.counted().fd);
    // The rows run in order on one object and build on each other: each document that is counted
    // adds 100 to the ADVENT the next row expects.
    const struct {
        const char* fn;
        uint64_t fd;
        uint8_t kind;
        // 0 for counted now, 1 for counted before, -1 for refused.
        int result;
        long long advent;
    } cases[] = {
        {"9999078900001234", 5, 1, 1, 1500},   // counted already
        {"9999078900001234", 4, 1, 1, 1500},   // before the mark
        {"9999078900001234", 0, 1, 0, 1600},   // no number: counted, the mark stays
        {"9999078900001234", 6, 5, -1, 1600},  // no such kind
        {"9999078900001234", 6, 1, 0, 1700},   // the next document
        {"9999078900005678", 1, 1, 0, 1800},   // another module numbers afresh
        {"9999078900005678", 1, 1, 1, 1800},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.result, next.countDocument(k.fn, k.fd, k.kind, {{true, 100}})) << k.fn << " " << k.fd;
        EXPECT_EQ(k.advent, next.get(ADVENT)) << k.fn << " " << k.fd;
    }
    // One row only: the new module's mark has replaced the old one.
    EXPECT_EQ("9999078900005678|1\n", sqliteTool(db(), "SELECT FN, FD FROM COUNTED;"));
}

TEST_F(CountersStore, AMarkThatCannotBeWrittenLeavesTheTotalsAsTheyWere)
{
    Counters c;
    ASSERT_EQ(0, c.startUp());
    ASSERT_EQ(0, c.countDocument("1", 5, 1, {{true, 1500}}));
    const std::string before = row();
    // Lets the totals through and refuses only the mark, so the check below shows whether the two
    // share a transaction.
    execSql(db(), "CREATE TRIGGER refuse BEFORE INSERT ON COUNTED BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(-1, c.countDocument("1", 6, 1, {{true, 2500}}));
    EXPECT_EQ(before, row()) << "the totals went back with the mark";
    EXPECT_EQ("1|5\n", sqliteTool(db(), "SELECT FN, FD FROM COUNTED;"));
    // Memory is ahead, and still knows the document counted.
    EXPECT_EQ(4000, c.get(ADVENT));
    // The mark in memory moved on with the totals. A caller that repeats the document after the
    // failed save gets 1, and the sum is not added twice.
    EXPECT_EQ(1, c.countDocument("1", 6, 1, {{true, 2500}}));
    execSql(db(), "DROP TRIGGER refuse;");
    // Writes the totals and the mark that memory kept, so the file catches up on both.
    EXPECT_EQ(0, c.update(DOWNLOAD));
    EXPECT_EQ("4000\n", sqliteTool(db(), "SELECT ADVENT FROM COUNTERS;"));
    EXPECT_EQ("1|6\n", sqliteTool(db(), "SELECT FN, FD FROM COUNTED;"));
}

TEST(CountersCalculator, LinesOfTheCalculator)
{
    struct Case {
        const char* line;
        long long value;
    };
    // Multiplication goes before plus and minus, which run from left to right: 10 - 2 + 3 is 11.
    // Products that do not come out even go up: 35 * 127 = 4445 is 44.45 hundredths and gives 45,
    // and 0,1*0,05 is half a hundredth and gives 1.
    const Case cases[] = {
        {"2,5*3", 750},   {"1+2*3", 700},     {"10-2+3", 1100},   {"1-2-3", -400}, {"10*2*3", 6000},
        {"1-2+3-4", -200}, {"7", 700},        {"12,5", 1250},     {"12,75", 1275}, {"12,", 1200},
        {"5+", 500},      {"+5", 0},          {"5++3", 0},        {"5*-3", 0},     {"", 0},
        {"1,25*1,5", 188}, {"0,35*1,27", 45}, {"0,1*0,05", 1},
        // more than two digits after the comma, or a second comma: malformed
        {"1,255", 0},     {"1,2,5", 0},       {"2*1,005+1", 0},
    };
    Counters c;
    for (const Case& k : cases)
        EXPECT_EQ(k.value, c.calculate(k.line)) << '"' << k.line << '"';
    std::vector<long long> n = {100, 200};
    std::vector<unsigned char> o = {'+'};
    EXPECT_EQ(-1, c.vector_clc(8, n, o));
}

uint64_t readLe(const NVR& nvr, size_t offset, size_t width)
{
    uint64_t v = 0;
    // Goes from the highest byte down. Testing before the decrement lets the unsigned index stop
    // at 0 without wrapping round.
    for (size_t i = width; i-- > 0;)
        v = (v << 8) | nvr.bytes[offset + i];
    return v;
}

TEST(CountersImage, EveryFieldAtItsOffset)
{
    Counters c;
    struct Field {
        const DYNAMIC_MASK* mask;
        int64_t value;
        size_t offset;
        // Width 0 marks a counter without a field of its own in this table; it is set only to feed
        // one of the sums checked further down.
        size_t width;
        uint64_t stored;
    };
    // Sums are stored times 100 and counts as they are: 1234 gives 123400. Two bytes keep only
    // 70000 - 65536 = 4464 of the shift number, and the drawer's -1500 is stored without its sign
    // as 150000.
    const Field fields[] = {
        {&ADVENT_TOTAL, 1234, 128, 8, 123400},        {&ADVENT_RETURN_TOTAL, 5, 136, 8, 500},
        {&CONSUMPTION_TOTAL, 6, 144, 8, 600},         {&CONSUMPTION_RETURN_TOTAL, 7, 152, 8, 700},
        {&CURR_SHIFT_NUM, 70000, 167, 2, 4464},       {&CURR_RECEIPT_NUM, 77, 169, 4, 77},
        {&CASH_IN_FINAL, -1500, 185, 8, 150000},      {&CASH_ON_TOP, 800, 207, 8, 80000},
        {&ADVENT_CNT, 3, 231, 2, 3},                  {&ADVENT_CARD_CNT, 2, 233, 2, 2},
        {&ADVENT_RETURN_CNT, 4, 263, 2, 4},           {&ADVENT_RETURN_CARD_CNT, 1, 265, 2, 1},
        {&INSERTION_CNT, 8, 225, 2, 8},               {&RESERVE_CNT, 9, 227, 2, 9},
        {&ADVENT, 11, 299, 8, 1100},                  {&ADVENT_CARD, 12, 307, 8, 1200},
        {&ADVENT_RETURN, 13, 427, 8, 1300},           {&ADVENT_RETURN_CARD, 14, 435, 8, 1400},
        {&INSERTION, 15, 571, 8, 1500},               {&RESERVE, 16, 579, 8, 1600},
        {&CONSUMPTION_CNT, 6, 0, 0, 0},               {&CONSUMPTION_CARD_CNT, 5, 0, 0, 0},
        {&CONSUMPTION_RETURN_CNT, 2, 0, 0, 0},        {&RET_CONSUMPTION_CARD_CNT, 3, 0, 0, 0},
        {&CONSUMPTION, 17, 975, 8, 1700},             {&CONSUMPTION_CARD, 18, 983, 8, 1800},
        {&CONSUMPTION_RETURN, 19, 1103, 8, 1900},     {&RET_CONSUMPTION_CARD, 20, 1111, 8, 2000},
    };
    for (const Field& f : fields)
        ASSERT_EQ(0, c.set(*f.mask, f.value));
    NVR nvr;
    // Filled with a value that is not zero, so a byte the conversion forgets to clear is found by
    // the last loop.
    nvr.bytes.fill(0xEE);
    c.convertToNvr(nvr, true);
    EXPECT_EQ(5, nvr.bytes[0]);
    // Collects the bytes the checks account for, so that the rest can be required to be zero.
    std::vector<bool> written(NVR::SIZE, false);
    written[0] = true;
    auto mark = [&](size_t offset, size_t width) {
        for (size_t i = 0; i < width; ++i)
            written[offset + i] = true;
    };
    for (const Field& f : fields) {
        if (!f.width)
            continue;
        EXPECT_EQ(f.stored, readLe(nvr, f.offset, f.width)) << "offset " << f.offset;
        mark(f.offset, f.width);
    }
    struct Sum {
        size_t offset;
        uint64_t value;
    };
    // Cash and card counts added together: 3 + 2 and 4 + 1 both give 5, 6 + 5 gives 11 and 2 + 3
    // gives 5.
    for (const Sum& s : {Sum{217, 5}, Sum{219, 5}, Sum{971, 11}, Sum{973, 5}}) {
        EXPECT_EQ(s.value, readLe(nvr, s.offset, 2)) << "offset " << s.offset;
        mark(s.offset, 2);
    }
    // Byte 215 follows the second argument of the conversion: 1 for true here, 0 for false below.
    EXPECT_EQ(1, nvr.bytes[215]);
    mark(215, 1);
    mark(200, 7);  // the date and time
    // These bytes change from run to run, so they are checked against ranges and not against
    // values.
    EXPECT_GE(nvr.bytes[200], 1);
    EXPECT_LE(nvr.bytes[201], 12);
    EXPECT_GE(readLe(nvr, 202, 2), 2020u);
    for (size_t i = 0; i < NVR::SIZE; ++i) {
        if (!written[i]) {
            ASSERT_EQ(0, nvr.bytes[i]) << "byte " << i;
        }
    }
    c.convertToNvr(nvr, false);
    EXPECT_EQ(0, nvr.bytes[215]);
    // The helper drops the sign as well: -1500 gives the eight bytes of 150000, the same ones as
    // in the drawer's field at 185.
    const std::array<uint8_t, 8> sum = Counters::convertInt64(-1500);
    EXPECT_EQ(150000u, readLe(nvr, 185, 8));
    EXPECT_TRUE(std::equal(sum.begin(), sum.end(), nvr.bytes.begin() + 185));
}

TEST_F(CountersStore, DisplayLogsTheSelectedCountersAndConsumesTheMask)
{
    Counters c;
    ASSERT_EQ(0, c.set(CASH, 4321));
    ASSERT_EQ(0, c.set(CASH_CNT, 7));
    // The log store outlives the test's root: only the lines added count.
    size_t seen = logText().size();
    // Returns only what was logged since the previous call, by cutting the text at its former
    // length. That works because the lines are read in the order of their ID and new ones come
    // last.
    auto added = [&] {
        const std::string text = logText();
        const std::string fresh = text.substr(seen);
        seen = text.size();
        return fresh;
    };
    // A copy, because display() uses up the mask it is given.
    DYNAMIC_MASK all = ALL;
    c.display(all);
    std::string text = added();
    // 26 lines for 39 counters: a count has no line of its own but stands on the line of its sum,
    // as x7 does for CASH below.
    EXPECT_EQ(26u, count(text, "||  "));
    EXPECT_NE(std::string::npos, text.find("\n26 COUNTERS FIELDs DISPLAYED"));
    EXPECT_EQ(all, DYNAMIC_MASK(MASK_FLAGS, DYNAMIC_MASK::NO_INDEX));
    // The mask used up by the first call selects nothing, so only the closing line with its 0 is
    // logged.
    c.display(all);
    text = added();
    EXPECT_NE(std::string::npos, text.find("\n0 COUNTERS FIELDs DISPLAYED"));
    EXPECT_EQ(0u, count(text, "||  "));

    // CASH alone is selected, yet the line carries CASH_CNT too, so a count need not be in the
    // mask to be shown.
    DYNAMIC_MASK cash = CASH;
    c.display(cash);
    text = added();
    char line[128];
    std::snprintf(line, sizeof line, "||  %-29s x%lld %21lld  ||", "CASH", 7LL, 4321LL);
    EXPECT_EQ(1u, count(text, line));
    EXPECT_EQ(1u, count(text, "||  "));
    EXPECT_NE(std::string::npos, text.find("\n1 COUNTERS FIELDs DISPLAYED"));
}

TEST(CountersValidators, TablesOfEntries)
{
    struct Mail {
        const char* text;
        bool valid;
    };
    // There must be text before the @, and the dot may stand neither directly after it nor at the
    // end.
    for (const Mail& m : {Mail{"a@b.c", true}, Mail{"@ab.c", false}, Mail{"ab.c@", false}, Mail{"a@.c", false},
                          Mail{"a@b.", false}, Mail{"ab.c", false}, Mail{"", false}})
        EXPECT_EQ(m.valid, BIOS::is_email_valid(m.text)) << m.text;
    struct Date {
        int day, month, year;
        bool leap, dayMonth;
    };
    // The two checks complete each other. day_month_valid knows no year and lets 29.2 pass;
    // leap_valid rejects it for 2023 but does not look at other dates, so a full check needs both.
    for (const Date& d : {Date{29, 2, 2024, true, true}, Date{29, 2, 2023, false, true}, Date{31, 1, 2023, true, true},
                          Date{31, 9, 2023, true, false}, Date{31, 8, 2023, true, true},
                          Date{30, 4, 2023, true, true}}) {
        EXPECT_EQ(d.leap, BIOS::leap_valid(d.day, d.month, d.year)) << d.day << "." << d.month << "." << d.year;
        EXPECT_EQ(d.dayMonth, BIOS::day_month_valid(d.day, d.month)) << d.day << "." << d.month;
    }
}

TEST_F(CountersStore, SharedHelperRollsBackAFailedTransaction)
{
    const std::string path = root_.at("/Varno/helper.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, SqliteStore::open(path, &db));
    // One call runs several statements; the single value goes to the INSERT, which has the only
    // placeholder.
    ASSERT_EQ(SQLITE_OK, SqliteStore::exec(db, "CREATE TABLE T (A INTEGER); INSERT INTO T VALUES (?);", {"1"},
                                           nullptr, nullptr));
    // The UPDATE succeeds and the INSERT fails for want of its table. Only a rollback of the whole
    // can bring A back from 2 to 1.
    EXPECT_NE(SQLITE_OK, SqliteStore::execTransaction(db, "UPDATE T SET A = ?; INSERT INTO NOPE VALUES (1);", {"2"},
                                                      nullptr, nullptr));
    std::vector<std::string> seen;
    ASSERT_EQ(SQLITE_OK, SqliteStore::run(db, "SELECT A FROM T;", {}, [&](sqlite3_stmt* st) {
        // Copied into a string at once, because SQLite's text pointer does not outlive the next
        // step of the statement.
        seen.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }));
    EXPECT_EQ(std::vector<std::string>{"1"}, seen);
    EXPECT_EQ(SQLITE_OK, SqliteStore::execTransaction(db, "UPDATE T SET A = ?;", {"3"}, nullptr, nullptr));
    sqlite3_close(db);
    EXPECT_EQ("3\n", sqliteTool(path, "SELECT A FROM T;"));
    EXPECT_EQ(DbState::OK, SqliteStore::probe(path, "T"));
    // The file is sound, but the table asked for is not in it, and that too is reported as
    // MISSING.
    EXPECT_EQ(DbState::MISSING, SqliteStore::probe(path, "U"));
}

// A kept-open file serves request after request with one open, and follows
// the path: a file removed or put in its place is opened anew.
TEST_F(CountersStore, KeptOpenFileFollowsItsPath)
{
    const std::string path = root_.at("/Varno/kept.db");
    SqliteStore::Handle file(path);
    int rc = SQLITE_OK;
    std::string error;
    for (int i = 0; i < 3; ++i) {
        // Asked for again in each round, as a user of the handle should do: this call is where a
        // change of the file is noticed.
        sqlite3* db = file.get(&rc, &error);
        ASSERT_NE(nullptr, db);
        ASSERT_EQ(SQLITE_OK, SqliteStore::exec(db, "CREATE TABLE IF NOT EXISTS T (A INTEGER); INSERT INTO T VALUES (?);",
                                               {std::to_string(i)}, nullptr, nullptr));
    }
    EXPECT_EQ(1u, file.opens());
    EXPECT_EQ("0\n1\n2\n", sqliteTool(path, "SELECT A FROM T;"));

    // Removed: the next request makes a new file, not rows in the old one.
    ASSERT_EQ(0, ::unlink(path.c_str()));
    // Without IF NOT EXISTS the statement fails where T exists already, so its success proves that
    // this is a new file.
    ASSERT_EQ(SQLITE_OK, SqliteStore::exec(file.get(&rc, &error), "CREATE TABLE T (A INTEGER); INSERT INTO T VALUES (7);",
                                           {}, nullptr, nullptr));
    EXPECT_EQ(2u, file.opens());
    EXPECT_EQ("7\n", sqliteTool(path, "SELECT A FROM T;"));

    // Another file renamed into its place is the one read.
    const std::string other = root_.at("/Varno/other.db");
    sqliteTool(other, "CREATE TABLE T (A INTEGER); INSERT INTO T VALUES (9);");
    // After the rename the path still exists but names another file, so checking that it exists
    // would not be enough.
    ASSERT_EQ(0, ::rename(other.c_str(), path.c_str()));
    std::vector<std::string> seen;
    ASSERT_EQ(SQLITE_OK, SqliteStore::run(file.get(&rc, &error), "SELECT A FROM T;", {}, [&](sqlite3_stmt* st) {
        seen.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }));
    EXPECT_EQ(std::vector<std::string>{"9"}, seen);
    EXPECT_EQ(3u, file.opens());

    // Closed after a failure, it is opened again when next asked.
    file.close();
    EXPECT_NE(nullptr, file.get(&rc, &error));
    // close() does not reset the count: this is the fourth open of the same handle.
    EXPECT_EQ(4u, file.opens());
}

// The store keeps its file open from request to request and follows the path:
// a copy put in its place takes the next save, the file moved away is left
// alone, and after a request fails on a damaged file nothing stays open, so
// the start-up can move it aside and make a fresh store.
TEST_F(CountersStore, StoreKeepsItsFileOpenAndFollowsItsPath)
{
    Counters c;
    ASSERT_EQ(0, c.startUp());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, c.sale_by_cash(100));
    // One descriptor after a start-up and three sales: nothing is opened per request and none is
    // left over.
    EXPECT_EQ(1, OpenDescriptorsOf(db()));
    EXPECT_EQ("300\n", sqliteTool(db(), "SELECT ADVENT FROM COUNTERS;"));

    const std::string old = db() + ".old", copy = db() + ".copy";
    // The backup command makes a complete copy even while the store has the file open.
    ASSERT_EQ("", sqliteTool(db(), ".backup '" + copy + "'"));
    ASSERT_EQ(0, ::rename(db().c_str(), old.c_str()));
    ASSERT_EQ(0, ::rename(copy.c_str(), db().c_str()));
    // The sale goes to the file now at the path: memory holds 300 + 50 = 350 and the copy receives
    // it, while the file moved away keeps 300.
    ASSERT_EQ(0, c.sale_by_cash(50));
    EXPECT_EQ("350\n", sqliteTool(db(), "SELECT ADVENT FROM COUNTERS;"));
    EXPECT_EQ("300\n", sqliteTool(old, "SELECT ADVENT FROM COUNTERS;"));
    // The descriptor of the old file must be closed when the new one is opened, or each
    // replacement would leak one.
    EXPECT_EQ(0, OpenDescriptorsOf(old));
    EXPECT_EQ(1, OpenDescriptorsOf(db()));

    // Written under another name and renamed into place, so the store meets a different file, not
    // its own open one overwritten.
    root_.writeFile("/Varno/countersDb.db.bad", std::string(4096, 'x'));
    ASSERT_EQ(0, ::rename((db() + ".bad").c_str(), db().c_str()));
    EXPECT_EQ(-1, c.sale_by_cash(50));
    // The failed request closes the file, so the start-up below can move it aside with no
    // descriptor left on it.
    EXPECT_EQ(0, OpenDescriptorsOf(db()));
    ASSERT_EQ(0, c.startUp());
    EXPECT_EQ("1\n", sqliteTool(db(), "SELECT COUNT(*) FROM COUNTERS;"));
    EXPECT_EQ(0, c.sale_by_cash(10));
    EXPECT_EQ(1, OpenDescriptorsOf(db()));
}

// ---- the menu's start-up of the store: the store's own sequence, and what
// the store's start-up gives (the legacy counters.bin moved in once) ----

// Counts the runs of the store's start-up sequence.
class CountedCounters : public Counters {
public:
    // Counts and then hands on to the real sequence, so the store is truly prepared. It relies on
    // prepareStore being virtual, as the menu holds the object as a plain Counters.
    int prepareStore() override
    {
        ++runs;
        return Counters::prepareStore();
    }
    int runs = 0;
};

// 256 bytes: 32 counters of 8 bytes, each its own value.
std::string legacyFile()
{
    // 32 * 8 = 256 bytes, the layout without a version. The values run from 9100 to 9131, so
    // swapped positions would show in the row.
    std::string file;
    for (int p = 0; p < 32; ++p)
        file += le64(9100 + p);
    return file;
}

// Works in the menu fixture's root, where a legacy file left by one test could be migrated by the
// next. It is therefore removed after the base is set up and again before it is torn down.
class CountersStartUp : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        ::unlink(legacy().c_str());
    }
    void TearDown() override
    {
        ::unlink(legacy().c_str());
        MenuTest::TearDown();
    }
    static std::string legacy() { return LcdRoot().at("/Varno/counters.bin"); }
    static bool legacyExists() { return ::access(legacy().c_str(), F_OK) == 0; }
    static std::string row() { return SqliteRows(Counters::dbPath(), "SELECT * FROM COUNTERS;"); }
};

TEST_F(CountersStartUp, TheMenuRunsTheStoresSequenceAndMigratesTheLegacyFileOnce)
{
    // What the store's own start-up makes of the legacy file.
    LcdRoot().writeFile("/Varno/counters.bin", legacyFile());
    {
        // The store's own start-up supplies the expected row, so the test does not repeat the
        // layout of the legacy file.
        Counters store;
        ASSERT_EQ(0, store.startUp());
        EXPECT_EQ(9100, store.get(CASH_ON_TOP));
    }
    const std::string expected = row();
    ASSERT_FALSE(legacyExists());
    // With the database gone the menu meets the same first start as the store did above.
    ASSERT_EQ(0, ::unlink(Counters::dbPath().c_str()));

    LcdRoot().writeFile("/Varno/counters.bin", legacyFile());
    Menu& m = make();
    auto counted = std::make_shared<CountedCounters>();
    // Put in before the start-up, so the menu runs its sequence on the counting object.
    m.counters = counted;
    m.startupCountersStore();
    // One run for one start: the menu must neither skip the sequence nor repeat it.
    EXPECT_EQ(1, counted->runs);
    EXPECT_FALSE(legacyExists());
    EXPECT_EQ(expected, row());

    // The next start finds the table: a legacy file appearing again stays unread.
    LcdRoot().writeFile("/Varno/counters.bin", std::string(256, '\x01'));
    m.startupCountersStore();
    EXPECT_EQ(2, counted->runs);
    // Still there, since the file is removed only when its values have been taken. It has the
    // right size and would have loaded had it been read.
    EXPECT_TRUE(legacyExists());
    EXPECT_EQ(expected, row());
}

// An emptied store at the start: lost, and with no open shift in the core
// nothing to take; the cashier is told once, by the store's name.
TEST_F(CountersStartUp, ALostStoreIsToldOnceByItsName)
{
    LcdRoot().writeFile("/Varno/countersDb.db", "");
    Menu& m = make();
    m.startupCountersStore();
    // The store is usable again, with its one row, before the cashier hears of the loss.
    EXPECT_EQ(1, SqliteScalar(Counters::dbPath(), "SELECT COUNT(*) FROM COUNTERS;"));
    EXPECT_TRUE(logged("COUNTERS LOST, NO OPEN SHIFT IN THE CORE TO TAKE THEM FROM"));
    withClock([&] {
        m.startupStoreNotices();
        return 0;
    });
    EXPECT_TRUE(EventsPeek::queued(*m.testApi, "счётчиков"));
    EXPECT_TRUE(EventsPeek::queued(*m.testApi, "восстановлена"));
    // The old file had no bytes, so nothing was set aside and the notice gives this text in place
    // of a file name.
    EXPECT_TRUE(logged("countersDb.db replaced, the old file kept as (nothing to keep)"));
    EXPECT_FALSE(m.lcd->loaderActive) << "a busy indicator that was off came on";
    // Empties the queue, so the last check sees only what the second call adds.
    TakeEvents(*m.testApi);
    withClock([&] {
        // The first call has used up the notice, and a second one must queue nothing.
        m.startupStoreNotices();
        return 0;
    });
    EXPECT_FALSE(EventsPeek::queued(*m.testApi, "восстановлена"));
}

}  // namespace
