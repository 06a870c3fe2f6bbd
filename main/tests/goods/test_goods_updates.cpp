// Goods tasks of the cloud on a real goodsDb.db under a test root: the
// upsert by remote id, barcode and article with its code rows, deletes,
// size variants, the maintenance passes and the batched catalogue task.
#include "EncodeConvertor.h"
#include "goods_new.h"
#include "platform/murmur2.h"
#include "sqlite_rows.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Runs the goods operations of Goods_new against a SQLite file and checks the outcome with direct
// SQL on that same file, so results don't rest on the class's own readers alone. The fixture gives
// each test a new root with a log database and a ready goods database. Tests build input with
// record(), push it through goods_, then compare GOODS, GOODS_CODE or WEAR rows and, where a path
// leaves no other trace, the log text. Expected code rows hold hashes instead of the codes, so
// they are computed here with the same hash function and seed as the stored ones.
int64_t hashOf(const std::string& s) { return platform::MurmurHash2(s.data(), s.size(), platform::MURMUR2_SEED); }

// Fills the fields with non-default values, so a column that an upsert skips shows up in a
// comparison. The uuid is derived from the remote id and differs between goods; tests override
// just the fields they are about.
GoodsStructure_new record(const std::string& rem, const std::string& barcode, const std::string& articul,
                          const std::string& name = "good")
{
    GoodsStructure_new g;
    g.rem_id = rem;
    g.barcode = barcode;
    g.articul = articul;
    g.name = name;
    g.measure = "pcs";
    g.price = 1250;
    g.nds = 3;
    g.nds_manual = 0.25;
    g.goods_type = "32";
    g.uuid = "uuid-" + rem;
    g.alc_type_code = "200";
    g.capacity = 0.7;
    g.alc_content = 40;
    g.excise_duty = 7;
    g.marked = true;
    return g;
}

class GoodsUpdates : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory comes first because SQLite creates a missing database file but not a
        // missing folder.
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        ASSERT_EQ(goods_.makeGoodsDbReady(), 0);
    }
    std::string path() const { return root_.at("/Varno/goodsDb.db"); }
    std::string log() const { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }

    // The rows of a query on the file, "|" between columns, "\n" after rows.
    std::string rows(const std::string& sql, const std::vector<std::string>& binds = {})
    {
        // Reads the file by its path and not through goods_, so it shows what has been committed;
        // rows still pending in an open batch are not seen.
        return SqliteRows(path(), sql, binds);
    }
    int64_t scalar(const std::string& sql) { return SqliteScalar(path(), sql); }
    // The code rows of a good as "type:hash" lines in order of hash.
    std::string codesOf(int64_t id)
    {
        return rows("SELECT TYPE || ':' || HASH_VAL FROM GOODS_CODE WHERE GOODS_ID = " + std::to_string(id) +
                    " ORDER BY TYPE, HASH_VAL;");
    }
    // Builds the text that codesOf() returns for a list of type and code pairs, where type 1 is a
    // barcode and type 2 an article. Cases can list their codes in any order, and a repeated pair
    // would give a repeated line.
    static std::string codes(const std::vector<std::pair<int, std::string>>& list)
    {
        std::vector<std::pair<int, int64_t>> v;
        for (const auto& [t, c] : list)
            v.emplace_back(t, hashOf(c));
        // Pairs compare by type and then by signed hash, which matches ORDER BY TYPE, HASH_VAL.
        // Sorting has to follow hashing, as hash order has nothing to do with the order of the
        // codes' text.
        std::sort(v.begin(), v.end());
        std::string out;
        for (const auto& [t, h] : v)
            out += std::to_string(t) + ":" + std::to_string(h) + "\n";
        return out;
    }

    // Declared before goods_, so it is constructed first and destroyed last, and the root outlives
    // the object working inside it.
    TestRoot root_;
    Goods_new goods_;
};

TEST_F(GoodsUpdates, AnUpsertFindsItsGoodByRemoteIdThenBarcodeThenArticle)
{
    struct Case {
        const char* what;
        GoodsStructure_new second;
        const char* found;  // log line, or null for a new good
        size_t goods;       // goods afterwards
        std::vector<std::pair<int, std::string>> codes;  // of the good holding the second record's remote id
    };
    // Each second record meets a stored good r1 with barcodes 111 and 222 and article A1. In the
    // barcode case "999,222" matches through its second code alone. The code rows are then
    // replaced, not merged: 111 and A1 are gone and 999, 222 and B7 remain.
    const Case cases[] = {
        {"stored remote id", record("r1", "333", "", "renamed"), "REM_ID good found", 1, {{1, "333"}}},
        {"new remote id, known barcode", record("r2", "999,222", "B7"), "BARCODE good found", 1,
         {{1, "999"}, {1, "222"}, {2, "B7"}}},
        {"new remote id, known article", record("r2", "555", "A1"), "ARTICUL good found", 1, {{1, "555"}, {2, "A1"}}},
        {"nothing matches", record("r2", "777", "A9"), nullptr, 2, {{1, "777"}, {2, "A9"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(goods_.clearGoodsDb(), 0);
        // A new log per case keeps a "found" line of an earlier case from satisfying the search
        // below.
        FreshLogDb(root_.at("/Varno/logDb.db"));
        const GoodsStructure_new first = record("r1", "111,222", "A1");
        ASSERT_EQ(goods_.addGood(&first), 0);
        const int64_t firstId = scalar("SELECT ID FROM GOODS;");
        ASSERT_EQ(goods_.addGood(&c.second), 0);

        EXPECT_EQ(static_cast<size_t>(scalar("SELECT COUNT(*) FROM GOODS;")), c.goods);
        // Looking up the second record's remote id also proves that a match by barcode or article
        // moved the good from r1 to r2.
        const int64_t id = scalar("SELECT ID FROM GOODS WHERE REM_ID = '" + c.second.rem_id + "';");
        if (c.found) {
            EXPECT_EQ(id, firstId) << "the good keeps its ID";
            EXPECT_NE(log().find(c.found), std::string::npos);
        } else {
            EXPECT_NE(log().find("New good added!"), std::string::npos);
        }
        // HASH_REM_ID has to follow the new remote id, or later lookups by hash would miss the
        // good.
        EXPECT_EQ(rows("SELECT NAME, BARCODE, ARTICUL, HASH_REM_ID FROM GOODS WHERE ID = " + std::to_string(id)),
                  c.second.name + "|" + c.second.barcode + "|" + c.second.articul + "|" +
                      std::to_string(hashOf(c.second.rem_id)) + "\n");
        EXPECT_EQ(codesOf(id), codes(c.codes));
    }
}

TEST_F(GoodsUpdates, EveryFieldIsWrittenInItsForm)
{
    GoodsStructure_new g = record("r1", "1", "2", "Tea");
    g.precision = 3;
    g.attributes = 12;
    g.dep_name = "Dep";
    g.origin_country_code = "643";
    g.custom_entry_num = "CE-1";
    g.alcohol = true;
    g.alc_code = "0123";
    g.keg = true;
    ASSERT_EQ(goods_.addGood(&g), 0);
    // The typeof columns pin the storage class as well as the value: the goods type stays text
    // although it is all digits, and the price is an integer. Flags read back as 1, and a content
    // of 40 reads as 40.0 because it is stored as a real.
    EXPECT_EQ(rows("SELECT PRECISION, MEASURE, NAME, ARTICUL, BARCODE, GOODS_TYPE, typeof(GOODS_TYPE), PRICE, "
                   "typeof(PRICE), NDS, ATTRIBUTES, NDS_MANUAL, UUID, REM_ID, DEP_NAME, ORIGIN_COUNTRY_CODE, "
                   "CUSTOM_ENTRY_NUM, EXCISE_DUTY, MARKED, ALCOHOL, ALC_CODE, ALC_TYPE_CODE, CAPACITY, ALC_CONTENT, "
                   "KEG FROM GOODS;"),
              "3|pcs|Tea|2|1|32|text|1250|integer|3|12|0.25|uuid-r1|r1|Dep|643|CE-1|7|1|1|0123|200|0.7|40.0|1\n");
}

TEST_F(GoodsUpdates, CodeListsGiveOneRowPerCode)
{
    struct Case {
        const char* barcodes;
        const char* articles;
        std::vector<std::pair<int, std::string>> codes;
    };
    // An empty code between two commas gets a row of its own, while a trailing comma adds none and
    // an empty list gives no rows at all.
    const Case cases[] = {
        {"a,,b", "", {{1, "a"}, {1, ""}, {1, "b"}}},
        {"a,b,", "x,", {{1, "a"}, {1, "b"}, {2, "x"}}},
        {"", "", {}},
        {"", "p,q", {{2, "p"}, {2, "q"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.barcodes) + " / " + c.articles);
        const GoodsStructure_new g = record("code-" + std::to_string(++n), c.barcodes, c.articles);
        ASSERT_EQ(goods_.addGood(&g), 0);
        // MAX(ID) is the good just written in every case. The second case shares barcode "a" with
        // the first, so it updates that good instead of adding one, and that good still has the
        // highest ID.
        EXPECT_EQ(codesOf(scalar("SELECT MAX(ID) FROM GOODS;")), codes(c.codes));
    }
}

TEST_F(GoodsUpdates, ARepeatedCodeLeavesNothingOfTheUpsert)
{
    const GoodsStructure_new first = record("r1", "111", "A1");
    ASSERT_EQ(goods_.addGood(&first), 0);
    // Both tables are captured, since a failed upsert could leave a changed good, missing old
    // codes or some of the new ones.
    const std::string before = rows("SELECT * FROM GOODS;") + rows("SELECT * FROM GOODS_CODE;");

    const GoodsStructure_new cases[] = {
        record("r2", "9,8,9", ""),        // a new good
        record("r1", "111,5,5", "", "x"),  // an update by remote id
        record("r3", "111", "A2,A2"),     // an update by barcode
    };
    for (const GoodsStructure_new& g : cases) {
        SCOPED_TRACE(g.rem_id + " " + g.barcode + " " + g.articul);
        // The repeat comes after valid codes, as in "9,8,9", so the failure arrives when part of
        // the work may be done. The comparison below requires all of it to be undone, including
        // the new name "x" of the second case.
        EXPECT_EQ(goods_.addGood(&g), -1);
        EXPECT_EQ(rows("SELECT * FROM GOODS;") + rows("SELECT * FROM GOODS_CODE;"), before);
    }
    EXPECT_EQ(goods_.addGood(nullptr), -1);
    EXPECT_EQ(goods_.rmGood(nullptr), -1);
    EXPECT_EQ(goods_.updateGood("REM_ID", "r1", nullptr), -1);
    EXPECT_NE(log().find("Null GoodsStructure pointer"), std::string::npos);
}

TEST_F(GoodsUpdates, QuotesAreStoredAsTheyAre)
{
    // The article holds a quote and SQL text but no comma, so it must end up as one code row and
    // one plain column value.
    GoodsStructure_new g = record("r'1", "4'6", "a'); DROP TABLE GOODS; --", "O'Brien's \"best\"");
    ASSERT_EQ(goods_.addGood(&g), 0);
    g.name = "Tea 'n' milk";
    // Finding the good again needs the quote in r'1 to survive the lookup too; a miss would leave
    // two rows in the query below.
    ASSERT_EQ(goods_.addGood(&g), 0);  // by its remote id
    EXPECT_EQ(rows("SELECT NAME, REM_ID, ARTICUL FROM GOODS;"), "Tea 'n' milk|r'1|a'); DROP TABLE GOODS; --\n");
    int32_t id = 0;
    EXPECT_TRUE(goods_.getGoodsIDByRemID("r'1", id));
    EXPECT_EQ(codesOf(id), codes({{1, "4'6"}, {2, "a'); DROP TABLE GOODS; --"}}));
}

TEST_F(GoodsUpdates, UpdateByNameAndByAnUnknownField)
{
    const GoodsStructure_new first = record("r1", "111", "A1", "Milk");
    ASSERT_EQ(goods_.addGood(&first), 0);
    GoodsStructure_new next = record("r1", "222", "", "Other");
    next.price = 99;
    ASSERT_EQ(goods_.updateGood("NAME", "Milk", &next), 0);
    // The field used for the search keeps its value: the name stays "Milk" although the record
    // says "Other", while price and barcode are taken from the record.
    EXPECT_EQ(rows("SELECT NAME, PRICE, BARCODE FROM GOODS;"), "Milk|99|222\n");
    EXPECT_EQ(codesOf(scalar("SELECT ID FROM GOODS;")), codes({{1, "222"}}));

    const std::string before = rows("SELECT * FROM GOODS;") + rows("SELECT * FROM GOODS_CODE;");
    next.price = 1;
    // A field name that isn't recognised returns 0, the same as success, and touches nothing. The
    // price was set to 1 beforehand so that a stray write would show.
    EXPECT_EQ(goods_.updateGood("PRICE; DROP TABLE GOODS", "1", &next), 0);
    EXPECT_EQ(rows("SELECT * FROM GOODS;") + rows("SELECT * FROM GOODS_CODE;"), before);
}

TEST_F(GoodsUpdates, DeletesAndIdsByRemoteId)
{
    const GoodsStructure_new a = record("r1", "111", "");
    const GoodsStructure_new b = record("r2", "222", "");
    ASSERT_EQ(goods_.addGood(&a), 0);
    ASSERT_EQ(goods_.addGood(&b), 0);
    const std::string before = rows("SELECT * FROM GOODS;") + rows("SELECT * FROM GOODS_CODE;");

    const GoodsStructure_new unknown = record("nobody", "", "");
    // Deleting a remote id that isn't stored counts as success, so a caller can't tell from the
    // result whether a good was removed.
    EXPECT_EQ(goods_.rmGood(&unknown), 0);
    EXPECT_EQ(rows("SELECT * FROM GOODS;") + rows("SELECT * FROM GOODS_CODE;"), before);

    EXPECT_EQ(goods_.rmGood(&a), 0);
    EXPECT_EQ(rows("SELECT REM_ID FROM GOODS;"), "r2\n");
    // Each good had one barcode, so a count of 1 means the code row of r1 went together with its
    // good.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS_CODE;"), 1);

    // a second good of one remote id, as an old catalogue may hold
    rows("INSERT INTO GOODS SELECT NULL, PRECISION, MEASURE, NAME, BARCODE, ARTICUL, GOODS_TYPE, PRICE, NDS, "
         "ATTRIBUTES, UUID, REM_ID, DEP_NAME, HASH_REM_ID, NDS_MANUAL, ORIGIN_COUNTRY_CODE, CUSTOM_ENTRY_NUM, "
         "EXCISE_DUTY, MARKED, ALCOHOL, ALC_CODE, ALC_TYPE_CODE, CAPACITY, ALC_CONTENT, KEG FROM GOODS;");
    struct Case {
        const char* rem;
        bool ok;
        int32_t id;
        const char* log;
    };
    // The lookup succeeds on exactly one match. Two goods of one remote id are refused just like
    // none, and an empty id is reported with its own log line.
    const Case cases[] = {
        {"r2", false, 0, "Найдено записей '2'"},
        {"nobody", false, 0, "Найдено записей '0'"},
        {"", false, 0, "Отсутствует remID для поиска по базе"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rem);
        // Starting from 77 shows that a failed lookup resets the output to 0 and doesn't leave the
        // caller's old value in place.
        int32_t id = 77;
        EXPECT_EQ(goods_.getGoodsIDByRemID(c.rem, id), c.ok);
        EXPECT_EQ(id, c.id);
        EXPECT_NE(log().find(c.log), std::string::npos);
    }
    // The copy was inserted last and has the highest ID, so this removes it and makes r2 unique
    // again.
    rows("DELETE FROM GOODS WHERE ID = (SELECT MAX(ID) FROM GOODS);");
    int32_t id = 0;
    EXPECT_TRUE(goods_.getGoodsIDByRemID("r2", id));
    EXPECT_EQ(id, scalar("SELECT ID FROM GOODS;"));
}

TEST_F(GoodsUpdates, SizesOfAModel)
{
    for (const char* rem : {"model", "s40", "s41", "s42"}) {
        const GoodsStructure_new g = record(rem, "", "");
        ASSERT_EQ(goods_.addGood(&g), 0);
    }
    int32_t model = 0, s40 = 0, s41 = 0, s42 = 0;
    ASSERT_TRUE(goods_.getGoodsIDByRemID("model", model));
    ASSERT_TRUE(goods_.getGoodsIDByRemID("s40", s40));
    ASSERT_TRUE(goods_.getGoodsIDByRemID("s41", s41));
    ASSERT_TRUE(goods_.getGoodsIDByRemID("s42", s42));
    // Sort orders 3, 1 and 2 differ from the order of insertion.
    ASSERT_TRUE(goods_.addWear({s40, model, "model", 3, "Boot", "40"}));
    ASSERT_TRUE(goods_.addWear({s41, model, "model", 1, "Boot", "41"}));
    ASSERT_TRUE(goods_.addWear({s42, model, "model", 2, "Boot", "42"}));
    // an existing size: names and order change, the model stays
    ASSERT_TRUE(goods_.addWear({s40, model + 100, "model", 0, "Boot 2", "40.5"}));
    // The repeated call passed model + 100 as parent, yet ID_PARENT is still the model; the names
    // and the sort order, 3 to 0, were updated.
    EXPECT_EQ(rows("SELECT ID_PARENT, PARENT_NAME, SIZE_NAME, SORT_ORDER FROM WEAR WHERE ID = " + std::to_string(s40)),
              std::to_string(model) + "|Boot 2|40.5|0\n");
    EXPECT_FALSE(goods_.addWear({0, model, "model", 1, "Boot", "39"}));

    const GoodsStructure_new gone = record("s42", "", "");
    ASSERT_EQ(goods_.rmGood(&gone), 0);
    // Puts a size row in place whose good no longer exists, which getWears() has to leave out.
    rows("INSERT INTO WEAR VALUES(" + std::to_string(s42) + ", " + std::to_string(model) + ", 'Boot', '42', 5);");
    // The entry already in the list shows that getWears() appends and doesn't clear what the
    // caller passed.
    std::vector<std::pair<int32_t, std::string>> sizes{{-1, "kept"}};
    ASSERT_TRUE(goods_.getWears(model, sizes));
    // s40 comes first with sort order 0, then s41 with 1; s42 is missing because its good was
    // deleted.
    const std::vector<std::pair<int32_t, std::string>> expected{{-1, "kept"}, {s40, "40.5"}, {s41, "41"}};
    EXPECT_EQ(sizes, expected);
    EXPECT_FALSE(goods_.getWears(0, sizes));
    EXPECT_FALSE(goods_.getWears(s41, sizes)) << "no sizes";

    EXPECT_FALSE(goods_.deleteWear(0, model));
    // A row goes if either argument matches: here the size's own id does, while parent 9999
    // matches nothing.
    EXPECT_TRUE(goods_.deleteWear(s41, 9999));
    EXPECT_EQ(rows("SELECT ID FROM WEAR ORDER BY ID;"), std::to_string(s40) + "\n" + std::to_string(s42) + "\n");
    // This time the parent matches, so both remaining sizes of the model go in one call.
    EXPECT_TRUE(goods_.deleteWear(9999, model));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM WEAR;"), 0);
}

TEST_F(GoodsUpdates, MaintenancePassesOverGoodsTypes)
{
    struct Case {
        const char* type;
        const char* typeAfter;
        int markedAfter;
    };
    // The first pass turns 14, 15 and 16 into 30, 31 and 64; the second sets the mark on types 30
    // and 32. Type 320 guards against matching 32 as a mere prefix.
    const Case cases[] = {{"14", "30", 1}, {"15", "31", 0}, {"16", "64", 0}, {"32", "32", 1},
                          {"30", "30", 1}, {"1", "1", 0},   {"320", "320", 0}};
    int n = 0;
    for (const Case& c : cases) {
        GoodsStructure_new g = record("t" + std::to_string(++n), "", "");
        g.goods_type = c.type;
        // record() sets the mark, so it is cleared here; a 1 afterwards can come from the
        // maintenance pass alone.
        g.marked = false;
        ASSERT_EQ(goods_.addGood(&g), 0);
    }
    ASSERT_TRUE(goods_.changeOldGoodsCodes());
    // Runs after the renumbering, so a good entered as 14 is judged by its new type 30 and ends up
    // marked.
    ASSERT_TRUE(goods_.updateMarkedGoods());
    std::string expected;
    for (const Case& c : cases)
        expected += std::string(c.typeAfter) + "|" + std::to_string(c.markedAfter) + "\n";
    EXPECT_EQ(rows("SELECT GOODS_TYPE, MARKED FROM GOODS ORDER BY ID;"), expected);
}

TEST_F(GoodsUpdates, ACatalogueTaskCommitsInBatches)
{
    Goods_new reader;
    // With a batch size of 4, the six upserts below give one committed batch of b1 to b4 and leave
    // b5 and b6 pending.
    goods_.beginGoodsBatch(4);
    for (int i = 1; i <= 6; ++i) {
        const GoodsStructure_new g = record("b" + std::to_string(i), std::to_string(1000 + i), "");
        ASSERT_EQ(goods_.addGood(&g), 0);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS;"), 4) << "the first full batch only";
    // a good of the open batch is found by the task itself
    const GoodsStructure_new again = record("b6", "1006", "", "again");
    ASSERT_EQ(goods_.addGood(&again), 0);
    // another object's operation sees everything written so far
    EXPECT_EQ(reader.numberGoodsInBase(), 6);
    // The direct read now sees the renamed b6, so the reader's call caused the pending rows to be
    // committed, not merely counted.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS WHERE NAME = 'again';"), 1);

    const GoodsStructure_new ok = record("b7", "1007", "");
    const GoodsStructure_new bad = record("b8", "1,1", "");
    // Succeeds, but stays pending in the same batch as the bad record that follows.
    ASSERT_EQ(goods_.addGood(&ok), 0);
    // The repeated code fails the whole open batch, so b7 is lost with b8 even though its own call
    // returned 0. Batches committed earlier are untouched.
    EXPECT_EQ(goods_.addGood(&bad), -1);
    const GoodsStructure_new after = record("b9", "1009", "");
    // The task goes on after the failure: b9 enters a new batch, which endGoodsBatch() commits
    // while still returning -1 for the lost one.
    ASSERT_EQ(goods_.addGood(&after), 0);
    EXPECT_EQ(goods_.endGoodsBatch(), -1) << "a batch of the task was lost";
    EXPECT_EQ(rows("SELECT REM_ID FROM GOODS ORDER BY ID;"), "b1\nb2\nb3\nb4\nb5\nb6\nb9\n");
    // One barcode for each of the seven goods left, so neither b7 nor b8 left a code row behind.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS_CODE;"), 7);

    goods_.beginGoodsBatch(100);
    const GoodsStructure_new last = record("b10", "1010", "");
    ASSERT_EQ(goods_.addGood(&last), 0);
    // The single good is far below the batch size of 100, so this call is what commits it. The
    // result of 0 shows that the failure of the previous task isn't carried over.
    EXPECT_EQ(goods_.endGoodsBatch(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS;"), 8);
}

}  // namespace
