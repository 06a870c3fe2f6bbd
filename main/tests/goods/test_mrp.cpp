// Minimum retail prices on a real mrpDb.sqlite3 under a test root: reading
// the cloud's tables, storing them (twice, partly, on a busy file, on a
// damaged file) and the price of a bottle on a day.
#include "mrp.h"
#include "sqlite_rows.h"
#include "testsupport/logdb.h"
#include "testsupport/running_ticks.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>
#include <dirent.h>

#include <string>

namespace {

// Two tables: from 2024 two strength ranges, from 2025 two other ones.
const char* const kFixture = R"({"data": {"tables": [
  {"start_date": "2024-01-01", "data": [
    {"cond": {"gt": 28, "lte": 40}, "price": {"vodka": 30000, "cognac": 40000, "brandy": 35000, "liquor": 20000, "champagne": 25000}},
    {"cond": {"gt": 40, "lte": 56}, "price": {"vodka": 32000, "cognac": 42000, "brandy": 36000, "liquor": 21000, "champagne": 26000}}]},
  {"start_date": "2025-01-01", "data": [
    {"cond": {"gt": 0, "lte": 28}, "price": {"vodka": 11111, "cognac": 12000, "brandy": 13000, "liquor": 14000, "champagne": 27000}},
    {"cond": {"gt": 28, "lte": 40}, "price": {"vodka": 33000, "cognac": 44000, "brandy": 38000, "liquor": 22000, "champagne": 28000}}]}
]}})";

// Goes through assignment from JSON into a default-made object, the same operation the bad
// documents below perform on one that is already filled.
MRP::MRPtables read(const std::string& text)
{
    MRP::MRPtables t;
    t = nlohmann::json::parse(text)["data"]["tables"];
    return t;
}

class MinRetailPrices : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
    }
    // Runs even when an ASSERT has ended the test early, so the manual tick clock does not carry
    // over into the next test.
    void TearDown() override { Platform_TicksSetManual(false); }
    std::string path() const { return root_.at("/Varno/mrpDb.sqlite3"); }
    std::string log() const { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }
    std::string rows(const std::string& sql) { return SqliteRows(path(), sql); }
    // The join shows only dates that have value rows, in a fixed order, so the text can be
    // compared whole. A date left without values would not appear here and needs its own count.
    std::string stored()
    {
        return rows("SELECT D.START_DATE, V.GT, V.LTE, V.VODKA, V.CHAMPAGNE FROM MIN_RETAIL_PRICES_DATES D "
                    "JOIN MIN_RETAIL_PRICES_VALUES V ON V.ID = D.ID ORDER BY D.START_DATE, V.GT;");
    }

    // Declared before store_ so that the root is set up first and, as members are destroyed in
    // reverse order, outlives the store that uses files under it.
    TestRoot root_;
    MRP::MRPdb store_;
};

TEST_F(MinRetailPrices, ReadingTheCloudsTables)
{
    const MRP::MRPtables t = read(kFixture);
    ASSERT_EQ(t.tables.size(), 2u);
    EXPECT_EQ(t.tables[1].start_date, "2025-01-01");
    ASSERT_EQ(t.tables[1].conditions.size(), 2u);
    EXPECT_EQ(t.tables[1].conditions[1].first.gt, 28);
    EXPECT_EQ(t.tables[1].conditions[1].first.lte, 40);
    // The five prices of this range all differ, so two kinds swapped in the reading would fail the
    // comparison.
    const MRP::MRPtables::Price& p = t.tables[1].conditions[1].second;
    EXPECT_EQ(std::vector<uint64_t>({p.vodka, p.cognac, p.brandy, p.liquor, p.champagne}),
              std::vector<uint64_t>({33000, 44000, 38000, 22000, 28000}));

    struct Case {
        const char* what;
        const char* doc;
        // A table that fails part-way is not counted: with a good first table and a bad second one
        // the result is 1.
        size_t tables;     // read before the reading stopped
        const char* error; // in the log, or null
    };
    // 403 is the JSON library's number for a missing key, 302 for a wrong type and 306 for value()
    // on something that is not an object. The library itself converts -100 or 1e300 to an unsigned
    // number without an exception, so those two rows need a range check in the reading code.
    const Case cases[] = {
        {"item without cond",
         R"({"data": {"tables": [{"start_date": "2024-01-01", "data": []},
            {"start_date": "2025-01-01", "data": [{"price": {"vodka": 1}}]}]}})",
         1, "exception id: 403"},
        {"price as a text",
         R"({"data": {"tables": [{"start_date": "2024-01-01", "data": [{"cond": {}, "price": {}}]},
            {"start_date": "2025-01-01", "data": [{"cond": {"gt": 1, "lte": 2}, "price": {"vodka": "100"}}]}]}})",
         1, "exception id: 302"},
        {"negative price",
         R"({"data": {"tables": [{"start_date": "2024-01-01", "data": [{"cond": {}, "price": {}}]},
            {"start_date": "2025-01-01", "data": [{"cond": {"gt": 1, "lte": 2}, "price": {"vodka": -100}}]}]}})",
         1, "exception id: 302"},
        {"price past 64 bits",
         R"({"data": {"tables": [{"start_date": "2024-01-01", "data": [{"cond": {}, "price": {"cognac": 1e300}}]}]}})",
         0, "exception id: 302"},
        {"no data", R"({"data": {"tables": [{"start_date": "2024-01-01"}]}})", 0, "exception id: 403"},
        {"element not an object", R"({"data": {"tables": [{"data": []}, 5]}})", 1, "exception id: 306"},
        {"missing keys read as 0 and empty", R"({"data": {"tables": [{"data": [{"cond": {}, "price": {}}]}]}})", 1,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty log: an exception left by the case before would satisfy the
        // search, or break the last case, which expects none.
        FreshLogDb(root_.at("/Varno/logDb.db"));
        // Starts with two tables, so the counts also prove that assignment replaces the old
        // content, even when the reading fails: 1 is expected, not 3.
        MRP::MRPtables r = read(kFixture);
        r = nlohmann::json::parse(c.doc)["data"]["tables"];
        EXPECT_EQ(r.tables.size(), c.tables);
        const std::string text = log();
        if (c.error) {
            EXPECT_NE(text.find("msg: "), std::string::npos) << text;
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("exception id"), std::string::npos) << text;
        }
    }
    // An empty cond or price object is accepted and its fields become 0, whereas an item with no
    // cond key at all stops the reading.
    MRP::MRPtables zero = read(R"({"data": {"tables": [{"data": [{"cond": {}, "price": {}}]}]}})");
    EXPECT_EQ(zero.tables[0].start_date, "");
    EXPECT_EQ(zero.tables[0].conditions[0].first.lte, 0);
    EXPECT_EQ(zero.tables[0].conditions[0].second.champagne, 0u);
    zero.tables[0].reset();
    EXPECT_TRUE(zero.tables[0].conditions.empty());
}

TEST_F(MinRetailPrices, StoringTwiceKeepsOneRowPerKey)
{
    ASSERT_EQ(store_.create(), SQLITE_OK);
    // Creating over an existing schema must succeed and change nothing.
    ASSERT_EQ(store_.create(), SQLITE_OK);
    EXPECT_EQ(store_.insert(MRP::MRPtables()), SQLITE_OK);
    MRP::MRPtables t = read(kFixture);
    ASSERT_EQ(store_.insert(t), SQLITE_OK);
    t.tables[1].conditions[1].second.vodka = 34000;  // a new price for a known date and range
    ASSERT_EQ(store_.insert(t), SQLITE_OK);
    // Dates are kept as Unix seconds at midnight UTC: 2024-01-01 is 1704067200, and 366 days of
    // 86400 s later 2025-01-01 is 1735689600. Four rows, not eight, and 34000 in place of 33000
    // show that the second insert updated the rows it found.
    EXPECT_EQ(stored(), "1704067200|28.0|40.0|30000|25000\n"
                        "1704067200|40.0|56.0|32000|26000\n"
                        "1735689600|0.0|28.0|11111|27000\n"
                        "1735689600|28.0|40.0|34000|28000\n");
    // Counted apart from the join, which would hide a second date row that has no values.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM MIN_RETAIL_PRICES_DATES;"), "2\n");
    EXPECT_TRUE(store_.isDateExists("2025-01-01"));
    EXPECT_FALSE(store_.isDateExists("2025-01-02"));
    // The quote has to stay part of the date; pasted into the statement, OR 1=1 would make the
    // answer true.
    EXPECT_FALSE(store_.isDateExists("x') OR 1=1 --"));
    // A column name cannot be bound as an SQL parameter, so the text itself has to be checked. The
    // count below confirms that the table is still there.
    EXPECT_EQ(store_.insertAlcGroup("VODKA; DROP TABLE MIN_RETAIL_PRICES_DATES"), SQLITE_MISUSE);
    EXPECT_NE(store_.insertAlcGroup("VODKA"), SQLITE_OK) << "the column exists";
    EXPECT_EQ(rows("SELECT COUNT(*) FROM MIN_RETAIL_PRICES_DATES;"), "2\n");
}

TEST_F(MinRetailPrices, ATableThatCannotBeStoredDoesNotStopTheOthers)
{
    ASSERT_EQ(store_.create(), SQLITE_OK);
    MRP::MRPtables t = read(kFixture);
    // The bad table comes first on purpose: the later success must neither be skipped nor
    // overwrite the error that insert returns.
    t.tables[0].start_date = "not a date";
    EXPECT_EQ(store_.insert(t), SQLITE_CONSTRAINT);
    EXPECT_EQ(stored(), "1735689600|0.0|28.0|11111|27000\n1735689600|28.0|40.0|33000|28000\n");
}

TEST_F(MinRetailPrices, ThePriceOfABottle)
{
    {
        MRP::MRPdb fresh;
        EXPECT_EQ(fresh.getMRP("2025-06-01", "20O", 40, 0.5), 0u);
        struct stat st;
        // SQLite would create the file when a query opened it, so its absence proves that the
        // code, with a letter O for a zero, is refused before the database is touched.
        EXPECT_NE(::stat(path().c_str(), &st), 0) << "a bad code makes no query";
    }
    ASSERT_EQ(store_.create(), SQLITE_OK);
    ASSERT_EQ(store_.insert(read(kFixture)), SQLITE_OK);
    struct Case {
        const char* what;
        // The newest table starting on or before this day applies, and only that one: strength 45
        // in June 2025 gives 0, with no return to the 32000 of 2024.
        const char* date;
        const char* code;
        // GT is exclusive and LTE inclusive, so 28 belongs to the range 0 to 28 (11111) and not to
        // 28 to 40 (33000).
        long double strength;
        // Stored prices are for 0.5 l, or 0.75 l for champagne, and scale with the volume: 33000 *
        // 0.7 / 0.5 = 46200, and 27000 * 1.5 / 0.75 = 54000. Vodka of 40 in 0.45 l counts as 0.5
        // l; at strength 20 it does not, and 11111 * 0.9 = 9999.9 is cut to 9999.
        long double volume;
        // 0 means that no price was found or that the date or code was refused; getMRP gives no
        // separate error.
        uint64_t price;
    };
    const Case cases[] = {
        {"vodka 0.7 l", "2025-06-01", "200", 40, 0.7L, 46200},
        {"vodka 0.45 l as half a litre", "2025-06-01", "200", 40, 0.45L, 33000},
        {"vodka 0.375 l", "2025-06-01", "200", 40, 0.375L, 24750},
        {"weak vodka 0.45 l by its volume", "2025-06-01", "200", 20, 0.45L, 9999},
        {"champagne 0.75 l", "2025-06-01", "440", 12, 0.75L, 27000},
        {"champagne 1.5 l", "2025-06-01", "453", 12, 1.5L, 54000},
        {"cognac", "2025-06-01", "229", 40, 0.5L, 44000},
        {"brandy", "2025-06-01", "252", 40, 0.5L, 38000},
        {"liquor: any other code", "2025-06-01", "999", 40, 0.5L, 22000},
        {"strength equal to GT is outside", "2025-06-01", "200", 28, 0.5L, 11111},
        {"strength equal to LTE is inside", "2025-06-01", "200", 40, 0.5L, 33000},
        {"the day before the first table", "2023-12-31", "200", 40, 0.5L, 0},
        {"the start date itself", "2024-01-01", "200", 40, 0.5L, 30000},
        {"the last day of the older table", "2024-12-31", "200", 45, 0.5L, 32000},
        {"newest table without the strength", "2025-06-01", "200", 45, 0.5L, 0},
        {"code with a letter", "2025-06-01", "2OO", 40, 0.5L, 0},
        {"negative code", "2025-06-01", "-200", 40, 0.5L, 0},
        {"empty code", "2025-06-01", "", 40, 0.5L, 0},
        {"a date that is no date", "x') OR 1=1 --", "200", 40, 0.5L, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(store_.getMRP(c.date, c.code, c.strength, c.volume), c.price);
    }
}

TEST_F(MinRetailPrices, ABusyFileIsTriedFiveTimesHalfASecondApart)
{
    ASSERT_EQ(store_.create(), SQLITE_OK);
    MRP::MRPtables first = read(kFixture);
    first.tables.resize(1);
    ASSERT_EQ(store_.insert(first), SQLITE_OK);
    const std::string before = stored();
    MRP::MRPtables next = read(kFixture);
    // Leaves only the 2025 table, so a successful insert adds exactly two value rows to those in
    // before.
    next.tables.erase(next.tables.begin());

    struct Case {
        const char* what;
        int releaseAfter;  // the busy execution after which the lock goes, 0 never
        int result;
        // One less than the number of tries, as nothing is waited for after the last: five tries
        // have four pauses.
        int pauses;
    };
    const Case cases[] = {{"let go before the third try", 2, SQLITE_OK, 2},
                          {"held through all five", 0, SQLITE_BUSY, 4}};
    RunningTicks ticks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshLogDb(root_.at("/Varno/logDb.db"));
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &holder), SQLITE_OK);
        // IMMEDIATE takes the write lock at once, without a write, so the store's insert meets
        // SQLITE_BUSY from this second connection.
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        int pauses = 0;
        // Called once per pause with an attempt number that counts from 1, which is why a
        // releaseAfter of 0 never matches. Releasing on attempt 2 lets the third try through.
        store_.onBusy = [&](int attempt) {
            EXPECT_EQ(attempt, ++pauses);
            if (attempt == c.releaseAfter)
                sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
        };
        ticks.start();
        const uint32_t t0 = Platform_Ticks();
        EXPECT_EQ(store_.insert(next), c.result);
        const uint32_t waited = Platform_Ticks() - t0;
        ticks.stop();
        // A tick is 10 ms here, so 50 ticks make one pause: at least 100 for two pauses and 200
        // for four.
        EXPECT_GE(waited, static_cast<uint32_t>(c.pauses * 50)) << "0.5 s per pause";
        EXPECT_EQ(pauses, c.pauses);
        // Frees the lock in the case that held it throughout; where the hook has already rolled
        // back, this only returns an error, which is ignored.
        sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        if (c.result == SQLITE_OK) {
            EXPECT_EQ(stored(), before + "1735689600|0.0|28.0|11111|27000\n1735689600|28.0|40.0|33000|28000\n");
            // Puts the file back to before for the next case. The values go first, because their
            // ID is looked up through the date row deleted after them.
            rows("DELETE FROM MIN_RETAIL_PRICES_VALUES WHERE ID = (SELECT ID FROM MIN_RETAIL_PRICES_DATES "
                 "WHERE START_DATE = 1735689600);");
            rows("DELETE FROM MIN_RETAIL_PRICES_DATES WHERE START_DATE = 1735689600;");
        } else {
            EXPECT_NE(log().find("request SQL error: database is locked"), std::string::npos) << log();
            EXPECT_EQ(stored(), before);
        }
    }
    // The hook holds references to locals of the loop that are gone by now, while store_ lives on
    // until the fixture is destroyed.
    store_.onBusy = nullptr;
}

TEST_F(MinRetailPrices, ADamagedFileIsMovedAsideAndMadeAnew)
{
    root_.writeFile("/Varno/mrpDb.sqlite3", std::string(4096, 'x'));
    // The call that finds the damage still reports it, even though it moves the file away; only
    // the next create() builds the new database.
    EXPECT_EQ(store_.create(), SQLITE_NOTADB);
    EXPECT_NE(log().find("(encrypted)"), std::string::npos);
    // The time stamp in the name is not known beforehand, so the directory is searched by prefix.
    // Comparing the content shows that the old bytes were kept, not just the name.
    bool aside = false;
    if (DIR* d = ::opendir(root_.at("/Varno").c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("mrpDb.sqlite3.corrupt.", 0) == 0)
                aside = root_.readFile(std::string("/Varno/") + e->d_name) == std::string(4096, 'x');
        ::closedir(d);
    }
    EXPECT_TRUE(aside) << "kept under a time-stamped name";
    EXPECT_EQ(store_.create(), SQLITE_OK);
    EXPECT_EQ(store_.insert(read(kFixture)), SQLITE_OK);
    EXPECT_EQ(store_.getMRP("2025-01-01", "200", 40, 0.5L), 33000u);
}

}  // namespace
