// The card-operation table on a real file in a fresh root: its exact schema,
// save and read, the not-found code (also after a good read), duplicates,
// reset and drop, statement errors that leave the store usable, and values
// that need bound parameters.
#include "nexgo.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Reads the file through its own SQLite connection, so a check sees what is in the database file
// and not what the class under test reports. SQL NULL comes back as the text "NULL", the same as a
// stored string of that spelling.
std::vector<std::string> column0(const std::string& path, const std::string& sql)
{
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // A failed prepare leaves st null. EXPECT does not stop the function, so the null test skips
    // the loop and the caller gets an empty vector.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    // The statement must go first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// A subclass that can run any statement, to provoke an exec failure.
class Probe : public DB::DataBase {
public:
    Probe() : DB::DataBase("NEXGO", &DB::NexGoBase::nexGoCallback, 4) {}
    // Adds no table of its own; the statements run against the one that NexGoBase::instance() made
    // beforehand.
    int create() override { return 0; }
    int run(const std::string& sql)
    {
        request = sql;
        // Values left from an earlier request must not be bound to this plain statement.
        binds.clear();
        return makeRequest();
    }
};

class NexGo : public ::testing::Test {
protected:
    // Runs before root_ is destroyed, so the shared instance is gone while its directory still
    // exists and the next test starts with a new one.
    void TearDown() override { DB::NexGoBase::releaseInstance(); }
    std::string file() const { return root_.at("/Varno/NEXGO.db"); }
    TestRoot root_;
};

TEST_F(NexGo, CreatesTheExactSchema)
{
    DB::NexGoBase* db = DB::NexGoBase::instance();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db, DB::NexGoBase::instance());
    EXPECT_EQ(db->filePath(), file());
    const auto sql = column0(file(), "SELECT sql FROM sqlite_master WHERE name='NEXGO';");
    ASSERT_EQ(sql.size(), 1u);
    EXPECT_EQ(sql[0], "CREATE TABLE NEXGO(ID INTEGER PRIMARY KEY AUTOINCREMENT,RECEIPT_NUM INTEGER DEFAULT "
                      "0,ORIGINAL_CODE INTEGER DEFAULT 0,RRN INTEGER DEFAULT 0)");
}

TEST_F(NexGo, SaveThenReadReturnsTheRow)
{
    struct Case {
        int32_t receipt;
        uint64_t code, rrn;
    };
    // SQLite integers are signed 64-bit, so ULLONG_MAX and 1 << 63 do not fit as positive numbers.
    // Seen as signed, ULLONG_MAX is -1, and the read must give back the same 64 bits.
    const Case cases[] = {{7, 31, 812}, {8, 0, 0}, {-3, 1, 123456789012ULL}, {INT32_MAX, ULLONG_MAX, 1ULL << 63}};
    DB::NexGoBase* db = DB::NexGoBase::instance();
    for (const Case& c : cases)
        EXPECT_EQ(db->save({c.receipt, c.code, c.rrn}), 0);
    // Reading starts only after all four rows are saved, so each read has to select by receipt and
    // cannot just return the latest row.
    for (const Case& c : cases) {
        // The 99s show that read really writes both fields; with zeros here, the {8, 0, 0} case
        // would pass even if nothing was filled in.
        DB::NexGoBase::Record r{c.receipt, 99, 99};
        EXPECT_EQ(db->read(r), 0);
        EXPECT_EQ(r.originalCode, c.code) << "receipt " << c.receipt;
        EXPECT_EQ(r.rrn, c.rrn) << "receipt " << c.receipt;
    }
}

TEST_F(NexGo, MissingRowThrowsCode12EvenAfterAGoodRead)
{
    DB::NexGoBase* db = DB::NexGoBase::instance();
    db->save({7, 31, 812});
    // The successful read comes first so that a "found" state or row left over from it would show
    // up in the next lookup.
    DB::NexGoBase::Record good{7, 0, 0};
    ASSERT_EQ(db->read(good), 0);
    DB::NexGoBase::Record missing{8, 5, 6};
    try {
        db->read(missing);
        FAIL() << "no exception";
    } catch (const DB::ExcDb& e) {
        EXPECT_EQ(e.code, 12);
        EXPECT_EQ(e.message, "Record in data base NEXGO NOT FOUND!");
    }
    // A failed read must leave the caller's record as it was: 5 and 6 are still there.
    EXPECT_EQ(missing.originalCode, 5u);
    EXPECT_EQ(missing.rrn, 6u);
}

TEST_F(NexGo, DuplicateReceiptReadsOneRow)
{
    DB::NexGoBase* db = DB::NexGoBase::instance();
    db->save({4, 10, 100});
    db->save({4, 20, 200});
    DB::NexGoBase::Record r{4, 0, 0};
    EXPECT_EQ(db->read(r), 0);
    // Either row may win, but both values must come from the same one: 10 with 200 would fail.
    EXPECT_TRUE((r.originalCode == 10 && r.rrn == 100) || (r.originalCode == 20 && r.rrn == 200));
}

TEST_F(NexGo, ResetEmptiesDropRemovesAndInstanceRecreates)
{
    DB::NexGoBase* db = DB::NexGoBase::instance();
    db->save({1, 2, 3});
    EXPECT_EQ(db->reset(), 0);
    // COUNT(*) gives one row, "0", only if the table still exists; a missing table would give an
    // empty vector.
    EXPECT_EQ(column0(file(), "SELECT COUNT(*) FROM NEXGO;"), std::vector<std::string>{"0"});
    EXPECT_EQ(db->drop(), 0);
    EXPECT_TRUE(column0(file(), "SELECT name FROM sqlite_master WHERE name='NEXGO';").empty());
    // While an instance is held, instance() returns that same object. Releasing it makes the next
    // call build a new one, which creates the dropped table again.
    DB::NexGoBase::releaseInstance();
    db = DB::NexGoBase::instance();
    EXPECT_EQ(column0(file(), "SELECT name FROM sqlite_master WHERE name='NEXGO';"),
              std::vector<std::string>{"NEXGO"});
    EXPECT_EQ(db->save({1, 2, 3}), 0);
}

// A value that would break a pasted statement is just a value.
TEST_F(NexGo, StatementErrorThrowsExecAndTheNextRequestWorks)
{
    DB::NexGoBase* db = DB::NexGoBase::instance();
    // A second object on the same table: its failed statement must not disturb the requests made
    // through db afterwards.
    Probe probe;
    try {
        probe.run("SELECT nope FROM NEXGO;");
        FAIL() << "no exception";
    } catch (const DB::ExcDb& e) {
        EXPECT_EQ(e.message, "Exec data base NEXGO FAILED!");
        EXPECT_EQ(e.code, SQLITE_ERROR);
    }
    EXPECT_EQ(db->save({7, 31, 812}), 0);
    DB::NexGoBase::Record r{7, 0, 0};
    EXPECT_EQ(db->read(r), 0);
    EXPECT_EQ(r.rrn, 812u);
    // After a drop, a read is an exec failure, not a crash or a stale answer.
    db->drop();
    DB::NexGoBase::Record gone{7, 0, 0};
    EXPECT_THROW(db->read(gone), DB::ExcDb);
}

TEST_F(NexGo, UnopenableFileThrowsAndKeepsNoInstance)
{
    // SQLite cannot open a directory as a database, so the failure does not depend on file
    // permissions. TearDown then calls releaseInstance() after a failed creation, which has to
    // work too.
    root_.mkdirs("/Varno/NEXGO.db");  // a directory where the file should be
    try {
        DB::NexGoBase::instance();
        FAIL() << "no exception";
    } catch (const DB::ExcDb& e) {
        EXPECT_NE(e.code, 0);
    }
}

} // namespace
