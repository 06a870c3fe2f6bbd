// The card slip store on a real slips.db in a fresh root: creation over an
// existing file, lookups by RRN into a record and a list, failures, the
// clearing, the stored card number, and names outside the store refused.
#include "slipsDB.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

class SlipsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        // The log database lies inside the directory made just before. The last two tests read its
        // text back to check what was logged.
        FreshLogDb(root_.at("/Varno/logDb.db"));
    }
    // The arguments come in a different order from the fields: Slip takes date, authorization
    // code, card number, RRN and shift. The default card number is already masked, so it is stored
    // unchanged.
    static SlipsDB::Slip slip(const std::string& rrn, const std::string& auth, const std::string& pan = "411111******1111")
    {
        return SlipsDB::Slip{"17.12.2026 10:00", auth, pan, rrn, "12"};
    }
    TestRoot root_;
};

TEST_F(SlipsStore, SlipsAreFoundByRrnTheLaterRowWinning)
{
    SlipsDB db;
    ASSERT_EQ(0, db.createDB());
    // Pasted into the SQL text, the quote would end the literal and the rest would run as a
    // DELETE. Reading the same text back below shows that it was stored as a plain value.
    SlipsDB::Slip a = slip("000111", "A1'; DELETE FROM SLIPS;--");
    SlipsDB::Slip b = slip("000222", "B2");
    SlipsDB::Slip c = slip("000111", "C3");
    ASSERT_EQ(0, db.add(&a));
    ASSERT_EQ(0, db.add(&b));
    // The cast picks the overload: add takes a Slip or a StatusOp pointer, so a bare nullptr would
    // be ambiguous.
    EXPECT_EQ(-1, db.add(static_cast<SlipsDB::Slip*>(nullptr)));

    SlipsDB again;  // createDB on the existing file keeps its rows
    ASSERT_EQ(0, again.createDB());
    SlipsDB::Slip got;
    ASSERT_TRUE(again.findSlip("RRN", "000111", &got));
    EXPECT_EQ(a.authorizationCode, got.authorizationCode);
    EXPECT_EQ(a.date, got.date);
    EXPECT_EQ("12", got.shiftNum);

    // Added only after the first lookup, so the same query gives the first row before this line
    // and "C3" after it.
    ASSERT_EQ(0, again.add(&c));
    ASSERT_TRUE(again.findSlip("RRN", "000111", &got));
    EXPECT_EQ("C3", got.authorizationCode) << "an RRN stored twice gives the later row";

    // A miss must not touch the caller's record, hence a recognizable value in it beforehand.
    SlipsDB::Slip untouched = slip("x", "untouched");
    EXPECT_FALSE(again.findSlip("RRN", "999999", &untouched));
    EXPECT_EQ("untouched", untouched.authorizationCode);
    EXPECT_EQ(0, again.findSlip("RRN", "999999"));

    // The list overload appends and does not clear: one entry already there plus two matches for
    // 000111 makes three, in the order they were added. The 000222 slip stays out.
    std::vector<SlipsDB::Slip> list{slip("first", "kept")};
    ASSERT_TRUE(again.findSlip("RRN", "000111", list));
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ("kept", list[0].authorizationCode);
    EXPECT_EQ(a.authorizationCode, list[1].authorizationCode);
    EXPECT_EQ("C3", list[2].authorizationCode);
}

TEST_F(SlipsStore, StatusesAndClearing)
{
    SlipsDB db;
    ASSERT_EQ(0, db.createDB());
    // The fields are authorization code, amount and status, in that order; the lookups below
    // search by the first and by the last.
    SlipsDB::StatusOp s{"AUTH", "150.00", "1"};
    ASSERT_EQ(0, db.add(&s));
    SlipsDB::Slip one = slip("r1", "a1");
    ASSERT_EQ(0, db.add(&one));
    SlipsDB::StatusOp got;
    ASSERT_TRUE(db.findStatus("AUTHORIZATION_CODE", "AUTH", &got));
    EXPECT_EQ("150.00", got.amount);
    EXPECT_EQ("1", got.status);
    std::vector<SlipsDB::StatusOp> list;
    ASSERT_TRUE(db.findStatus("STATUS", "1", list));
    ASSERT_EQ(1u, list.size());

    db.clearSlipsDb();
    EXPECT_EQ(0, db.findStatus("AUTHORIZATION_CODE", "AUTH"));
    EXPECT_EQ(0, db.findSlip("RRN", "r1"));
    // Still false although neither lookup finds a row, so isDBEmpty() cannot be read as "no slips
    // or statuses are stored".
    EXPECT_FALSE(db.isDBEmpty());
}

TEST_F(SlipsStore, CardNumbersAreStoredMaskedUnlessAlreadyMasked)
{
    struct Case {
        std::string given, stored;
    };
    // The first six and last four digits stay and each digit between becomes an asterisk: sixteen
    // digits give six asterisks, eleven give one, and with ten nothing lies between. Spaces keep
    // their places and are not counted. A value that already has asterisks is stored as given.
    const Case cases[] = {
        {"4111111111111111", "411111******1111"},
        {"4111 1111 1111 1111", "4111 11** **** 1111"},
        {"41111111111", "411111*1111"},  // eleven digits
        {"4111111111", "4111111111"},    // ten: as given
        {"411111******1111", "411111******1111"},
        {"**** **** **** 1111", "**** **** **** 1111"},
        {"", ""},
    };
    SlipsDB db;
    ASSERT_EQ(0, db.createDB());
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own RRN (rrn0, rrn1 and so on), so the lookup cannot return the row
        // of another case.
        SlipsDB::Slip s = slip("rrn" + std::to_string(n++), "a", c.given);
        ASSERT_EQ(0, db.add(&s));
        SlipsDB::Slip got;
        ASSERT_TRUE(db.findSlip("RRN", s.rrn, &got));
        EXPECT_EQ(c.stored, got.pan) << c.given;
    }
    EXPECT_EQ(std::string::npos, FlushedLogDbText(root_.at("/Varno/logDb.db")).find("4111111111111111"));
}

TEST_F(SlipsStore, NamesOutsideTheStoreAreRefusedWithoutRunningAnything)
{
    SlipsDB db;
    struct Case {
        const char* table;
        const char* column;
    };
    // The refused names include an expression in place of a column, a column that belongs to the
    // other table's records, a real SQLite table outside the store, and a second statement after
    // the table name.
    const Case cases[] = {
        {"SLIPS", "RRN = RRN OR 1"},
        {"SLIPS", "AMOUNT"},
        {"OPS_STATUSES", "PAN"},
        {"sqlite_master", "name"},
        {"SLIPS; DROP TABLE SLIPS", "RRN"},
    };
    // -1 means refused, as distinct from the 0 that a lookup without matches gives.
    for (const Case& c : cases)
        EXPECT_EQ(-1, db.find(c.table, c.column, "x")) << c.table << " " << c.column;
    // createDB is not called in this test, so slips.db could exist only if find itself had opened
    // it.
    EXPECT_NE(0, ::access(root_.at("/Varno/slips.db").c_str(), F_OK)) << "the file was never opened";
}

TEST_F(SlipsStore, AnUnreadableFileIsNotFoundAndLogsTheTableAndReason)
{
    // The file opens, but its content has no SQLite header, so the error comes only when a
    // statement first reads it.
    root_.writeFile("/Varno/slips.db", std::string(4096, 'x'));
    SlipsDB db;
    SlipsDB::Slip untouched = slip("r", "untouched");
    // To the caller this looks the same as no match; only the log line tells the two apart.
    EXPECT_FALSE(db.findSlip("RRN", "r", &untouched));
    EXPECT_EQ("untouched", untouched.authorizationCode);
    SlipsDB::Slip s = slip("r", "a", "4111111111111111");
    EXPECT_EQ(-1, db.add(&s));
    const std::string log = FlushedLogDbText(root_.at("/Varno/logDb.db"));
    EXPECT_NE(std::string::npos, log.find("Error: find on slips.db failed! [ SLIPS: "));
    EXPECT_NE(std::string::npos, log.find("Error: add to slips.db failed! [ SLIPS: file is not a database ]"));
    // The six leading digits survive masking, so this search would catch the masked form of the
    // number as well as the full one.
    EXPECT_EQ(std::string::npos, log.find("411111")) << "no card number in the log";
}

}  // namespace
