// The printed-document store on a real fiscalDocDb.db in a fresh root: the
// table as created, the count and the removal of the oldest document, the
// round trip of items, and a save that fails part-way.
#include "fiscal_doc_db.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

// The store is one instance per process and is released at both ends of a test, so that it opens
// the file of that test's root. The helpers seed(), execSql() and load() let a test put rows in
// without the store and read them back through it.
class FiscalDocStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        // A test before this one in the process (a Printer, a Menu) may have
        // left the store made in its own root, where it made its table; the
        // tests here write into this root's file before the store opens it.
        FiscalDocDb::releaseInstance();
    }
    // TearDown() runs before the fixture's members are destroyed, so the store is released while
    // its root still exists.
    void TearDown() override { FiscalDocDb::releaseInstance(); }

    // The statements expect FISCAL_DOC to be there, so the tests call instance() before they use
    // this. A failed open leaves this helper but not the test that called it.
    void execSql(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(FiscalDocDb::dbPath().c_str(), &db));
        char* err = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err)) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }
    // Documents first..last, two lines each, written straight into the table.
    void seed(const std::vector<int>& numbers)
    {
        // One transaction takes all the rows, so a hundred documents cost one commit and not two
        // hundred.
        std::string sql = "BEGIN;";
        for (int n : numbers)
            for (int l = 0; l < 2; ++l)
                sql += "INSERT INTO FISCAL_DOC VALUES(" + std::to_string(n) + ",0,0,0,'doc " + std::to_string(n) + "');";
        execSql(sql + "COMMIT;");
    }
    // The vector starts empty, so it holds just what this document added. A number with no rows is
    // still a success, with nothing loaded.
    std::vector<fiscal_doc> load(FiscalDocDb& db, uint64_t fd)
    {
        std::vector<fiscal_doc> out;
        EXPECT_EQ(0, db.loadFiscalDoc(out, fd));
        return out;
    }

    TestRoot root_;
};

fiscal_doc item(const std::string& text, uint8_t font = 0, int32_t type = 0, bool mode = false)
{
    fiscal_doc d;
    d.font_mode = mode;
    d.font = font;
    d.text = text;
    d.type = type;
    return d;
}

TEST_F(FiscalDocStore, EmptyStoreReadsZerosAndTheTableIsDeclaredAsGiven)
{
    FiscalDocDb* db = FiscalDocDb::instance();
    EXPECT_EQ(db, FiscalDocDb::instance());
    // This call reads the smallest number, the largest number and the count that the three getters
    // then return.
    ASSERT_EQ(0, db->loadCountFiscalDoc());
    EXPECT_EQ(0u, db->min_fd());
    EXPECT_EQ(0u, db->max_fd());
    EXPECT_EQ(0u, db->count_fd());

    // Column names and declared types, the fourth with its odd spelling.
    sqlite3* h = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(FiscalDocDb::dbPath().c_str(), &h));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(h, "PRAGMA table_info(FISCAL_DOC);", -1, &st, nullptr));
    std::string cols;
    while (sqlite3_step(st) == SQLITE_ROW)
        cols += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))) + " " +
                reinterpret_cast<const char*>(sqlite3_column_text(st, 2)) + ",";
    sqlite3_finalize(st);
    sqlite3_close(h);
    // SQLite accepts almost any word as a declared type, so a change of spelling would raise no
    // error on its own. Comparing the whole text makes such a change visible.
    EXPECT_EQ("FD_NUMBER INTEGER,TYPE INTEGER,FONT INTEGER,FONT_MODE INEGER,MESS TEXT,", cols);
}

TEST_F(FiscalDocStore, TheStoreFollowsANewRootWithItsTableAndItsOwnCount)
{
    FiscalDocDb* db = FiscalDocDb::instance();
    std::vector<fiscal_doc> lines{item("first root")};
    ASSERT_EQ(0, db->saveFiscalDoc(lines, 4));
    EXPECT_EQ(1u, db->count_fd());
    {
        // While this inner root lives it takes the first one's place, and the end of the block
        // brings the first back. The store is not released at either change, so the same object
        // must notice that its path leads elsewhere.
        TestRoot next;
        next.mkdirs("/Varno");
        ASSERT_EQ(0, db->loadCountFiscalDoc());
        EXPECT_EQ(0u, db->count_fd());
        EXPECT_EQ(0u, db->max_fd());
        EXPECT_TRUE(load(*db, 4).empty());
        std::vector<fiscal_doc> other{item("next root")};
        ASSERT_EQ(0, db->saveFiscalDoc(other, 9));
        EXPECT_EQ(1u, load(*db, 9).size());
    }
    // Back in the first root: its document is there and the other is not.
    ASSERT_EQ(0, db->loadCountFiscalDoc());
    // The count is read again from the first root's file: the largest number is 4 once more, not
    // the 9 saved in between.
    EXPECT_EQ(4u, db->max_fd());
    EXPECT_EQ(1u, load(*db, 4).size());
    EXPECT_TRUE(load(*db, 9).empty());
}

TEST_F(FiscalDocStore, SavingIntoAFullStoreRemovesTheOldestDocumentByCount)
{
    struct Case {
        std::vector<int> stored;
        uint64_t countBefore;
        uint64_t saved;
        int gone;  // document removed by the save
        uint64_t min, max, count;
    };
    std::vector<int> hundred;
    for (int n = 1; n <= 100; ++n)
        hundred.push_back(n);
    const Case cases[] = {
        {hundred, 100, 101, 1, 2, 101, 100},
        // Numbers with a gap count as if consecutive, so the save removes 5.
        {{5, 300}, 296, 301, 5, 300, 301, 2},
    };
    for (const Case& c : cases) {
        // The store is released before its file is removed, and the new instance then makes an
        // empty table, so that no case sees the rows of the one before.
        FiscalDocDb::releaseInstance();
        ::unlink(FiscalDocDb::dbPath().c_str());
        FiscalDocDb* db = FiscalDocDb::instance();
        seed(c.stored);
        ASSERT_EQ(0, db->loadCountFiscalDoc());
        // The count is the largest number minus the smallest plus one: 100 - 1 + 1 = 100, and 300
        // - 5 + 1 = 296 although only two documents are stored.
        EXPECT_EQ(c.countBefore, db->count_fd());
        std::vector<fiscal_doc> lines{item("new")};
        // One save removes one document, the one with the smallest number. In the second case 5
        // goes, and 300 and 301 remain: 301 - 300 + 1 = 2. In the first, 1 goes and 2 to 101
        // remain, again 100.
        ASSERT_EQ(0, db->saveFiscalDoc(lines, c.saved));
        EXPECT_TRUE(load(*db, static_cast<uint64_t>(c.gone)).empty()) << c.gone;
        EXPECT_EQ(c.min, db->min_fd());
        EXPECT_EQ(c.max, db->max_fd());
        EXPECT_EQ(c.count, db->count_fd());
        ASSERT_EQ(1u, load(*db, c.saved).size());
    }
}

TEST_F(FiscalDocStore, ItemsComeBackAsSavedInInsertionOrder)
{
    FiscalDocDb* db = FiscalDocDb::instance();
    // The texts include quotes with an SQL tail and an empty string. Each must come back as an
    // item of its own, so an empty line is not lost.
    std::vector<fiscal_doc> first{item("It's a \"quote\"'; DROP TABLE FISCAL_DOC;--", 8),
                                  item("qr payload", 1, 1, true), item("")};
    std::vector<fiscal_doc> second{item("second save", 16)};
    ASSERT_EQ(0, db->saveFiscalDoc(first, 7));
    // Saving again under the same number adds to the document instead of replacing it, and the
    // count stays at 1 because the number is the same.
    ASSERT_EQ(0, db->saveFiscalDoc(second, 7));
    EXPECT_EQ(7u, db->min_fd());
    EXPECT_EQ(1u, db->count_fd());

    std::vector<fiscal_doc> got{item("kept")};  // not emptied first
    ASSERT_EQ(0, db->loadFiscalDoc(got, 7));
    // One item was there before, the first save brought three and the second one: 1 + 3 + 1 = 5.
    ASSERT_EQ(5u, got.size());
    const fiscal_doc expected[] = {item("kept"), first[0], first[1], first[2], second[0]};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(expected[i].text, got[i].text) << i;
        EXPECT_EQ(expected[i].font, got[i].font) << i;
        EXPECT_EQ(expected[i].type, got[i].type) << i;
        EXPECT_EQ(expected[i].font_mode, got[i].font_mode) << i;
    }

    // Number 0 and an absent number load nothing.
    EXPECT_TRUE(load(*db, 0).empty());
    EXPECT_TRUE(load(*db, 8).empty());
}

TEST_F(FiscalDocStore, AnyNonZeroFontModeLoadsAsTrueAndFontIsCutToEightBits)
{
    FiscalDocDb* db = FiscalDocDb::instance();
    // The rows are written directly because a fiscal_doc cannot carry such values: its mode is a
    // bool. The columns are number, type, font, mode and text, so the modes here are 7, -1 and 0.
    execSql("INSERT INTO FISCAL_DOC VALUES(3,0,264,7,'a');INSERT INTO FISCAL_DOC VALUES(3,1,32,-1,'b');"
            "INSERT INTO FISCAL_DOC VALUES(3,0,0,0,'c');");
    const std::vector<fiscal_doc> got = load(*db, 3);
    ASSERT_EQ(3u, got.size());
    EXPECT_TRUE(got[0].font_mode);
    // 264 is 256 + 8, and the low eight bits leave 8.
    EXPECT_EQ(8, got[0].font);
    EXPECT_TRUE(got[1].font_mode);
    EXPECT_FALSE(got[2].font_mode);
}

TEST_F(FiscalDocStore, ASaveWhoseTenthLineFailsLeavesNoneOfItsLines)
{
    FiscalDocDb* db = FiscalDocDb::instance();
    std::vector<fiscal_doc> earlier{item("earlier")};
    ASSERT_EQ(0, db->saveFiscalDoc(earlier, 1));
    // The trigger refuses just this one text, so nine lines have gone in before the save fails.
    execSql("CREATE TRIGGER refuse BEFORE INSERT ON FISCAL_DOC WHEN NEW.MESS = 'line 10' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    std::vector<fiscal_doc> lines;
    for (int i = 1; i <= 12; ++i)
        lines.push_back(item("line " + std::to_string(i)));
    // The failure is reported as 1, and the nine lines already inserted must go with it. The
    // document saved earlier stays.
    EXPECT_EQ(1, db->saveFiscalDoc(lines, 2));
    EXPECT_TRUE(load(*db, 2).empty());
    EXPECT_EQ(1u, load(*db, 1).size());
    const std::string log = FlushedLogDbText(root_.at("/Varno/logDb.db"));
    EXPECT_NE(std::string::npos, log.find("ERROR save fiscal document!!! "));
    EXPECT_EQ(std::string::npos, log.find("line 1")) << "no item text in the log";

    execSql("DROP TRIGGER refuse;");
    // Exactly 12 lines show that nothing was left from the failed try; nine leftovers would make
    // 21.
    ASSERT_EQ(0, db->saveFiscalDoc(lines, 2));
    EXPECT_EQ(12u, load(*db, 2).size());
    EXPECT_EQ(0, db->clearFiscalDb());
    EXPECT_TRUE(load(*db, 1).empty());
}

}  // namespace
