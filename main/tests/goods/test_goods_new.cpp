// The goods catalogue on a real goodsDb.db under a test root: the schema as
// the sqlite3 tool sees it, HASH and UTF, the runner's transactions, the
// lookups by code, identifier, name and department, the maintenance
// operations, and two threads with objects of their own.
#include "goods.h"
#include "EncodeConvertor.h"
#include "goods_new.h"
#include "platform/murmur2.h"
#include "sqlite_rows.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <thread>

namespace {

// Reaches the runners with a statement of the test's own.
class Probe : public Goods_new {
public:
    // Runs one statement with bound values and keeps its result for answer(). The lock is taken
    // here because the runner works on shared members and leaves the locking to its caller;
    // std::mutex is not recursive, so a runner that locked again would hang.
    int save(const std::string& sql, const std::vector<std::string>& binds = {})
    {
        std::lock_guard<std::mutex> lock(goodsBaseMutex);
        query = {{sql, binds}};
        return querySaveResult();
    }
    // Hands over all lines as one batch, which is what lets a test put BEGIN and COMMIT around its
    // statements. No result rows are kept.
    int run(const std::vector<std::string>& lines)
    {
        std::lock_guard<std::mutex> lock(goodsBaseMutex);
        // Removes the statements of an earlier call, which would otherwise run again.
        query.clear();
        for (const auto& l : lines)
            query.push_back({l, {}});
        return queryNotSaveResult();
    }
    // Returns a copy made under the lock. The column name comes first and the value after it, so a
    // single result reads as "H" and then the number.
    std::vector<std::string> answer()
    {
        std::lock_guard<std::mutex> lock(goodsBaseMutex);
        return goodsDbString;
    }
};

// The defaults give a countable good priced at 100. An empty rem makes add() invent a remote id.
struct Good {
    std::string name;
    std::string barcode;
    std::string articul;
    int64_t price = 100;
    std::string dep = "";
    std::string type = "1";
    std::string rem = "";
};

// Computes in C++ what the SQL function HASH is expected to return. The helpers need it because
// their own plain connections do not have that function.
uint32_t hashOf(const std::string& s) { return platform::MurmurHash2(s.data(), s.size(), platform::MURMUR2_SEED); }

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        ASSERT_EQ(goods_.makeGoodsDbReady(), 0);
    }
    std::string path() const { return root_.at("/Varno/goodsDb.db"); }
    std::string log() const { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }

    // Runs one statement on the file directly; the values bound.
    void sql(const std::string& text, const std::vector<std::string>& binds = {})
    {
        // A separate connection, independent of the object under test. HASH is not registered on
        // it, so statements sent this way get finished hash numbers.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // SQLite counts parameters from 1, the vector from 0.
        for (size_t i = 0; i < binds.size(); ++i)
            sqlite3_bind_text(st, static_cast<int>(i + 1), binds[i].c_str(), -1, SQLITE_TRANSIENT);
        // SQLITE_DONE at the first step means that the statement returns no rows; a SELECT with a
        // result would fail here.
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    int64_t scalar(const std::string& text) { return SqliteScalar(path(), text); }
    // A good as the cloud writes it: the row, then one code row per code.
    int64_t add(const Good& g)
    {
        // The counter is raised before use, so the first good of a test gets "rem-1", a name some
        // tests rely on.
        const std::string rem = g.rem.empty() ? "rem-" + std::to_string(++rems_) : g.rem;
        // Numbers are bound as text as well; the INT affinity of columns such as PRICE and
        // HASH_REM_ID turns them into integers.
        sql("INSERT INTO GOODS(PRECISION, MEASURE, NAME, BARCODE, ARTICUL, GOODS_TYPE, PRICE, NDS, ATTRIBUTES, UUID, "
            "REM_ID, DEP_NAME, HASH_REM_ID, NDS_MANUAL, ORIGIN_COUNTRY_CODE, CUSTOM_ENTRY_NUM, EXCISE_DUTY, MARKED, "
            "ALCOHOL, ALC_CODE, ALC_TYPE_CODE, CAPACITY, ALC_CONTENT, KEG) VALUES(3, 'pcs', ?, ?, ?, ?, ?, 1, 0, "
            "'uuid', ?, ?, ?, 0.5, '643', 'CE1', 7, 0, 0, '', '', 0.0, 0.0, 0);",
            {g.name, g.barcode, g.articul, g.type, std::to_string(g.price), rem, g.dep, std::to_string(hashOf(rem))});
        // The connection that inserted the row is closed already. SQLite gives a new row an
        // identifier above the largest present, so the maximum is the row just written.
        const int64_t id = scalar("SELECT MAX(ID) FROM GOODS;");
        // Type 1 marks a code from the barcode list, type 2 one from the article list.
        for (int type : {1, 2})
            for (const std::string& code : Goods_new::splitCodes(type == 1 ? g.barcode : g.articul))
                sql("INSERT INTO GOODS_CODE VALUES(?, ?, ?);",
                    {std::to_string(id), std::to_string(hashOf(code)), std::to_string(type)});
        return id;
    }
    // What the sqlite3 tool prints for a query on the file.
    std::string tool(const std::string& query)
    {
        // The path stands in single and the query in double quotes for the shell, so double quotes
        // inside a query have to be escaped by the caller. Error messages join the output and make
        // a comparison fail visibly.
        const std::string cmd = "sqlite3 -separator '|' '" + path() + "' \"" + query + "\" 2>&1";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return out;
        char buf[512];
        // A line longer than the buffer arrives in pieces and is put together again by the
        // appending.
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
        return out;
    }

    // The root is declared first, so it exists before the catalogue object and is removed after
    // it.
    TestRoot root_;
    Probe goods_;
    int rems_ = 0;
};

TEST_F(Catalogue, AFreshRootGetsTheWholeSchema)
{
    struct Table {
        const char* name;
        const char* columns;  // name|type|notnull lines
    };
    const Table tables[] = {
        {"GOODS",
         "ID|INTEGER|0\nPRECISION|INT|0\nMEASURE|TEXT|0\nNAME|TEXT|0\nBARCODE|TEXT|0\nARTICUL|TEXT|0\n"
         "GOODS_TYPE|TEXT|0\nPRICE|INT|0\nNDS|INT|0\nATTRIBUTES|INT|0\nUUID|TEXT|0\nREM_ID|TEXT|1\nDEP_NAME|TEXT|0\n"
         "HASH_REM_ID|INT|0\nNDS_MANUAL|REAL|0\nORIGIN_COUNTRY_CODE|TEXT|1\nCUSTOM_ENTRY_NUM|TEXT|1\n"
         "EXCISE_DUTY|INT|1\nMARKED|INTEGER|1\nALCOHOL|INTEGER|1\nALC_CODE|TEXT|1\nALC_TYPE_CODE|TEXT|1\n"
         "CAPACITY|REAL|1\nALC_CONTENT|REAL|1\nKEG|INTEGER|1\n"},
        {"GOODS_CODE", "GOODS_ID|INTEGER|1\nHASH_VAL|INTEGER|1\nTYPE|INTEGER|1\n"},
        {"WEAR", "ID|INTEGER|1\nID_PARENT|INTEGER|1\nPARENT_NAME|TEXT|0\nSIZE_NAME|TEXT|1\nSORT_ORDER|INTEGER|0\n"},
        {"DISCOUNTS",
         "ID|INTEGER|0\nNAME|TEXT|1\nTYPE|INTEGER|1\nVALUE|REAL|1\nREM_ID|TEXT|0\nHASH_REM_ID|INTEGER|1\n"
         "MODE|INTEGER|1\nSTART_ON_DATE|INTEGER|0\nFINISH_ON_DATE|INTEGER|0\n"},
        {"DISCOUNT_GOODS", "DISCOUNT_ID|INTEGER|1\nHASH_GOOD_REM_ID|INTEGER|1\n"},
        {"UNITS", "ID|INT|1\nNAME|TEXT|0\nACCURACY|TEXT|0\n"},
    };
    // NOTNULL is a keyword in SQLite, so the column of that name has to be quoted.
    for (const Table& t : tables)
        EXPECT_EQ(tool(std::string("SELECT name, type, \\\"notnull\\\" FROM pragma_table_info('") + t.name + "');"),
                  t.columns)
            << t.name;
    EXPECT_EQ(tool("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY name;"),
              "DELETE_DISCOUNT|DISCOUNTS\nDELETE_GOODS|GOODS\n");
    // Indexes that SQLite creates itself for a constraint have no SQL text; the condition leaves
    // them out.
    EXPECT_EQ(tool("SELECT m.name, m.tbl_name, i.\\\"unique\\\" FROM sqlite_master m JOIN pragma_index_list(m.tbl_name) i "
                   "ON i.name = m.name WHERE m.type = 'index' AND m.sql IS NOT NULL ORDER BY m.name;"),
              "DISCOUNTS_HASH|DISCOUNTS|0\nDISCOUNT_GOOD_HASH|DISCOUNT_GOODS|0\nGOODS_CODE_INDEX|GOODS_CODE|0\n"
              "GOODS_CODE_INDEX_ALL|GOODS_CODE|1\nGOODS_CODE_INDEX_ID|GOODS_CODE|0\nGOODS_HASH_REM_ID|GOODS|0\n"
              "GOODS_INDEX|GOODS|0\n");
    // The unique index spans all three columns: a good may have the same code as barcode and as
    // article, but not twice as one type.
    EXPECT_EQ(tool("SELECT name FROM pragma_index_info('GOODS_CODE_INDEX_ALL');"), "GOODS_ID\nHASH_VAL\nTYPE\n");

    add({"N", "111", "", 100});
    // Preparing a catalogue in use has to change neither schema nor data, so the full dumps before
    // and after are compared.
    const std::string before = tool(".dump");
    EXPECT_EQ(goods_.makeGoodsDbReady(), 0);
    EXPECT_EQ(tool(".dump"), before);
}

TEST(CatalogueStart, OnlyAFailedUnitsTableFailsThePreparation)
{
    TestRoot root;
    root.mkdirs("/Varno");
    FreshLogDb(root.at("/Varno/logDb.db"));
    {
        sqlite3* db = nullptr;
        // The file is prepared before the Goods_new object exists, so the clash is already there
        // when the tables are created.
        ASSERT_EQ(sqlite3_open(root.at("/Varno/goodsDb.db").c_str(), &db), SQLITE_OK);
        // An index named UNITS: creating the table of that name must fail.
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE X(A); CREATE INDEX UNITS ON X(A);", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    Goods_new goods;
    EXPECT_EQ(goods.makeGoodsDbReady(), -1);
    const std::string log = FlushedLogDbText(root.at("/Varno/logDb.db"));
    EXPECT_NE(log.find("Failed to create table UNITS"), std::string::npos);
    EXPECT_NE(log.find("Failed to create goodsDb.db"), std::string::npos);
    // The other tables were made in spite of the failure, so no message about GOODS may appear.
    EXPECT_EQ(log.find("Failed to create table GOODS"), std::string::npos);
    EXPECT_TRUE(goods.isGoodsBaseEmpty());
    // 0 and not -1: the GOODS table can be read although the preparation reported an error.
    EXPECT_EQ(goods.numberGoodsInBase(), 0);
}

TEST_F(Catalogue, HashIsTheSharedMurmurOfTheTextBytes)
{
    struct Case {
        std::string sql;
        std::vector<std::string> binds;
        std::string value;
    };
    // Most results are spelled out as constants, so a change in the shared hash function itself
    // shows up too; hashes already stored in a catalogue would no longer match after such a
    // change. The number 123 hashes like the text '123', bytes that are no valid UTF-8 are taken
    // as they are, and NULL gives 0 while an empty text does not.
    const Case cases[] = {
        {"SELECT HASH(?) AS H;", {""}, std::to_string(0xedd39288u)},
        {"SELECT HASH(?) AS H;", {"4607001234567"}, std::to_string(0x3e0bc09du)},
        {"SELECT HASH(?) AS H;", {"\x8c\xae\xab\xae\xaa\xae"}, std::to_string(0xc1e45ea3u)},
        {"SELECT HASH(?) AS H;", {"\xff\xfe\x80"}, std::to_string(0x2ba8c129u)},
        {"SELECT hash(123) AS H;", {}, std::to_string(0xf92b87dbu)},
        {"SELECT HASH('123') AS H;", {}, std::to_string(0xf92b87dbu)},
        {"SELECT HASH(NULL) AS H;", {}, "0"},
        {"SELECT HASH(?) AS H;", {"c8:3a:35:0e:12:f0"}, std::to_string(hashOf("c8:3a:35:0e:12:f0"))},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(goods_.save(c.sql, c.binds), 0) << c.sql;
        EXPECT_EQ(goods_.answer(), (std::vector<std::string>{"H", c.value})) << c.sql;
    }
    // The function takes one argument; a second one makes the statement fail.
    EXPECT_EQ(goods_.save("SELECT HASH('a', 'b');"), -1);
    EXPECT_NE(log().find("SQLite invalid argument!"), std::string::npos);
}

TEST(CatalogueCodes, CodeListsAndTheirCondition)
{
    struct Case {
        std::string list;
        std::vector<std::string> codes;
        std::string condition;
    };
    // An empty code between two commas is kept, one after the last comma is dropped, and blanks
    // are not trimmed. The condition has one placeholder per code, so "a,,b" needs three bound
    // values; an empty list gives no condition at all.
    const Case cases[] = {
        {"", {}, ""},
        {"a", {"a"}, " HASH_VAL=HASH(?) "},
        {"a,b", {"a", "b"}, " HASH_VAL=HASH(?) OR HASH_VAL=HASH(?) "},
        {"a,,b", {"a", "", "b"}, " HASH_VAL=HASH(?) OR HASH_VAL=HASH(?) OR HASH_VAL=HASH(?) "},
        {"a,b,", {"a", "b"}, " HASH_VAL=HASH(?) OR HASH_VAL=HASH(?) "},
        {" a ,b", {" a ", "b"}, " HASH_VAL=HASH(?) OR HASH_VAL=HASH(?) "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Goods_new::splitCodes(c.list), c.codes) << c.list;
        EXPECT_EQ(Goods_new::getStringHashVal(c.codes), c.condition) << c.list;
    }
}

TEST_F(Catalogue, ATransactionBatchThatFailsLeavesNothing)
{
    add({"Keep", "1", "", 10});
    // The DELETE has succeeded inside the transaction by the time the INSERT fails, and COMMIT is
    // not carried out. The good still being there shows that the batch was rolled back.
    EXPECT_EQ(goods_.run({"BEGIN TRANSACTION;", "DELETE FROM GOODS;", "INSERT INTO NOWHERE VALUES(1);", "COMMIT;"}),
              -1);
    EXPECT_EQ(goods_.numberGoodsInBase(), 1);
    EXPECT_NE(log().find("SQL error: no such table: NOWHERE"), std::string::npos);
}

TEST_F(Catalogue, DeletingAModelGoodTakesItsCodesAndSizeRowsButNotTheVariants)
{
    const int64_t model = add({"Boots", "B1", "M1", 100, "", "30"});
    const int64_t variant = add({"Boots 42", "B2", "", 100, "", "30"});
    // The variant names the model as its parent, and the next row gives the model a size row of
    // its own.
    sql("INSERT INTO WEAR VALUES(?, ?, 'Boots', '42', 1);", {std::to_string(variant), std::to_string(model)});
    sql("INSERT INTO WEAR VALUES(?, ?, 'Boots', 'model', 0);", {std::to_string(model), std::to_string(model)});
    // The delete comes from a plain connection, so the cleaning up is done by the trigger in the
    // database and not by Goods_new.
    sql("DELETE FROM GOODS WHERE ID = ?;", {std::to_string(model)});
    // The variant's size row went as well, because it points to the deleted parent, while the
    // variant and its code remain.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM WEAR;"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS_CODE WHERE GOODS_ID = " + std::to_string(model)), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS_CODE WHERE GOODS_ID = " + std::to_string(variant)), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS;"), 1);

    // add() has already written this code with type 1, so the unique index refuses it; with type 2
    // below it is a new row. HASH can be used here because the statement runs on the catalogue's
    // own connection.
    EXPECT_EQ(goods_.run({"INSERT INTO GOODS_CODE VALUES(" + std::to_string(variant) + ", HASH('B2'), 1);"}), -1);
    EXPECT_NE(log().find("UNIQUE constraint failed"), std::string::npos);
    EXPECT_EQ(goods_.run({"INSERT INTO GOODS_CODE VALUES(" + std::to_string(variant) + ", HASH('B2'), 2);"}), 0);

    sql("INSERT INTO DISCOUNTS(NAME, TYPE, VALUE, HASH_REM_ID, MODE) VALUES('D', 1, 5, 1, 0);");
    // The first discount of the table has the identifier 1, to which this link refers.
    sql("INSERT INTO DISCOUNT_GOODS VALUES(1, 77);");
    sql("DELETE FROM DISCOUNTS;");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DISCOUNT_GOODS;"), 0);
}

TEST_F(Catalogue, CodeLookupsFillTheGoodsLineAndThePosition)
{
    add({"Milk", "4600001", "ART-M", 5990});
    // The article of this good is the barcode of the next one, which makes the order of the search
    // visible.
    add({"Bread", "4600002", "4600003", 3500});
    add({"Cheese", "4600003", "", 41000});
    add({"O'Brien's tea", "it's", "", 100});
    const int64_t count = scalar("SELECT COUNT(*) FROM GOODS;");
    struct Case {
        std::string code;
        int result;
        const char* name;
        int mode;
    };
    // With several codes in the request, one match is enough. The entries with apostrophes show
    // that a code is treated as data: the real one is found, and the one that would extend the
    // condition finds nothing.
    const Case cases[] = {
        {"4600001,ART-X", 0, "Milk", 1},  // a barcode first
        {"NONE,ART-M", 0, "Milk", 2},     // only the second, an article
        {"4600003", 0, "Cheese", 1},      // a barcode before another's article
        {"", -1, "", 0},
        {"nothing", -1, "", 0},
        {"it's", 0, "O'Brien's tea", 1},
        {"x') OR 1=1 --", -1, "", 0},
    };
    for (const Case& c : cases) {
        Goods goods;
        Position_new pos;
        // A failed lookup has to clear the old name, so that the previous good is not sold by
        // mistake.
        pos.goods_name = "stale";
        EXPECT_EQ(goods_.findGood(c.code, &goods, &pos), c.result) << c.code;
        EXPECT_EQ(pos.goods_name, c.name) << c.code;
        EXPECT_EQ(goods.positions->current.goods.name, c.name) << c.code;
        // The mode tells where the match was: 1 for a barcode, 2 for an article, 0 for none.
        EXPECT_EQ(pos.mode, c.mode) << c.code;
        // Holds the whole request, such as "4600001,ART-X", and not just the code that matched.
        EXPECT_EQ(pos.mode_value, c.result == 0 ? c.code : "") << c.code;
    }
    Goods goods;
    Position_new pos;
    ASSERT_EQ(goods_.findGood("4600001", &goods, &pos), 0);
    EXPECT_EQ(pos.unit_price, 5990u);
    // One piece is assumed, so the cost of the position equals the unit price.
    EXPECT_EQ(pos.pos_cost, 5990u);
    EXPECT_EQ(goods.positions->current.price, 5990u);
    EXPECT_EQ(goods.positions->current.goods.price, 5990u);
    EXPECT_EQ(pos.excise_duty, 7u);
    EXPECT_EQ(pos.excise_duty_goods, 7u);
    EXPECT_EQ(pos.unit_name, "3");
    EXPECT_EQ(goods.positions->current.goods.origin_country_code, "643");
    EXPECT_DOUBLE_EQ(pos.nds_manual, 0.5);
    // Both targets are needed; without the Goods object the lookup is refused.
    EXPECT_EQ(goods_.findGood("4600001", nullptr, &pos), -1);
    // No lookup, including those with quotes in the code, has changed the catalogue.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS;"), count);

    // The test server's lookup into a position alone.
    Position_new found;
    // An empty code gives -2, a missing position or an unknown code -1.
    EXPECT_EQ(goods_.search("", &found), -2);
    EXPECT_EQ(goods_.search("4600002", nullptr), -1);
    EXPECT_EQ(goods_.search("unknown", &found), -1);
    ASSERT_EQ(goods_.search("4600002", &found), 0);
    EXPECT_EQ(found.goods_name, "Bread");
    EXPECT_EQ(found.quantity, 1u);
    EXPECT_EQ(found.total_pos_sum, 3500u);
    EXPECT_EQ(found.precision, 3);

    // Existence checks by column.
    struct Exists {
        std::string column;
        std::string value;
        int result;
    };
    // The barcode column accepts a comma list and is satisfied by one match. ARTICUL does not look
    // among the barcodes, and NAME is no column for this check: "Milk" exists and still gives -1.
    for (const Exists& e : {Exists{"BARCODE", "x,4600002", 0}, Exists{"ARTICUL", "ART-M", 0},
                            Exists{"ARTICUL", "4600001", -1}, Exists{"REM_ID", "rem-1", 0},
                            Exists{"REM_ID", "rem-1' OR '1'='1", -1}, Exists{"REM_ID", "", -1},
                            Exists{"NAME", "Milk", -1}})
        EXPECT_EQ(goods_.findGood(e.column, e.value), e.result) << e.column << " " << e.value;
}

TEST_F(Catalogue, IdentifierLookups)
{
    const int64_t id = add({"Milk", "1", "", 10});
    // Zero and negative numbers are refused with a log entry; the entry contains the number, so
    // each turn finds its own text.
    for (int bad : {0, -5}) {
        Goods goods;
        Position_new pos;
        EXPECT_FALSE(goods_.findGood(bad, &goods, &pos));
        EXPECT_NE(log().find(std::string("bool Goods_new::findGood(int, Goods*, Position_new*): ") +
                             "Ошибка, плохой ID = " + std::to_string(bad)),
                  std::string::npos);
    }
    Goods goods;
    Position_new pos;
    EXPECT_TRUE(goods_.findGood(static_cast<int>(id), &goods, &pos));
    EXPECT_EQ(pos.goods_name, "Milk");
    // The good added above is the only one, so the next identifier is free.
    EXPECT_FALSE(goods_.findGood(static_cast<int>(id + 1), &goods, &pos));
}

TEST_F(Catalogue, NullAndBadColumnsAreSkipped)
{
    add({"Tea", "777", "", 250});
    // SQLite keeps text in a REAL column when it cannot be converted, so 'abc' really reaches the
    // reader.
    sql("UPDATE GOODS SET UUID = NULL, NDS_MANUAL = 'abc';");
    Position_new pos;
    ASSERT_EQ(goods_.findGood_new("777", &pos), 0);
    // Columns after the NULL UUID are filled too.
    EXPECT_EQ(pos.goods_name, "Tea");
    EXPECT_EQ(pos.rem_id, "rem-1");
    EXPECT_EQ(pos.origin_country_code, "643");
    EXPECT_EQ(pos.excise_duty, 7u);
    // The unreadable value falls back to 0, and the lookup as a whole still succeeds.
    EXPECT_DOUBLE_EQ(pos.nds_manual, 0.0);
    EXPECT_NE(log().find("Invalid value 'NDS_MANUAL' in goodsDb!!!"), std::string::npos);

    // findGood() fills the goods line through parseGoodsAnswer(), which has to cope with the same
    // bad value.
    Goods goods;
    ASSERT_EQ(goods_.findGood("777", &goods, &pos), 0);
    EXPECT_DOUBLE_EQ(goods.positions->current.goods.nds_manual, 0.0);
    EXPECT_NE(log().find("Goods_new::parseGoodsAnswer::Invalid value 'NDS_MANUAL' in goodsDb!!!"), std::string::npos);
}

TEST_F(Catalogue, NameLookups)
{
    const std::string milkRu = CP866_TEXT("Молоко");
    add({"Bob's soap", "1", "", 10});
    add({milkRu, "2", "", 10});
    add({"", "3", "", 10});  // a nameless good in the middle
    add({"SOAP bar", "4", "", 10});
    add({CP866_TEXT("молоко козье"), "5", "", 10});
    struct Case {
        std::string fragment;
        std::vector<std::string> names;
    };
    // A percent sign acts as a wildcard and returns every good, the nameless one included.
    // SQLite's LIKE ignores case for ASCII letters alone: "soap" finds "SOAP bar", but the
    // Cyrillic name with a capital does not find the one in lower case.
    const Case cases[] = {
        {"'s", {"Bob's soap"}},
        {"%", {"Bob's soap", milkRu, "", "SOAP bar", CP866_TEXT("молоко козье")}},
        {"soap", {"Bob's soap", "SOAP bar"}},
        {CP866_TEXT("Молоко"), {milkRu}},
        {CP866_TEXT("олоко"), {milkRu, CP866_TEXT("молоко козье")}},
        {"x' OR 1=1 --", {}},
    };
    for (const Case& c : cases) {
        std::vector<Positions::Position> lines;
        std::vector<Position_new> found;
        ASSERT_EQ(goods_.findGoodName(c.fragment, lines, found), 0) << c.fragment;
        std::vector<std::string> names;
        for (const auto& p : found)
            names.push_back(p.goods_name);
        // The goods come back in the order in which they were added.
        EXPECT_EQ(names, c.names) << c.fragment;
        // The two results run in parallel, entry i of each describing the same good.
        ASSERT_EQ(lines.size(), found.size());
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].goods.name, c.names[i]);
    }
}

TEST_F(Catalogue, DepartmentsAndRoutes)
{
    add({"First", "1", "A1", 50, "D1"});
    add({"Second", "2", "", 10, "D1"});
    add({"Third", "3", "A2", 20, "D1"});
    add({"Other", "4", "", 5, "D2"});
    add({"Cheap", "5", "", 7, "D3"});
    add({"Dear", "6", "", 3, "D3"});
    struct Case {
        std::string dep;
        uint8_t mode;
        std::vector<std::string> names;
    };
    // Mode 0 gives D1 by rising price: 10, 20, 50. Mode 1 puts goods with an article first, A1
    // before A2 although A2 is cheaper, and Second without an article last. In D3, where no good
    // has an article, the price decides: 3 before 7.
    const Case cases[] = {
        {"D1", 1, {"First", "Third", "Second"}},
        {"D1", 0, {"Second", "Third", "First"}},
        {"D3", 1, {"Dear", "Cheap"}},
        {"D1' OR '1'='1", 1, {}},
    };
    for (const Case& c : cases) {
        const Goods_new::DEPARTMENT_GOODS got = goods_.getGoodsFromDepartment(c.dep, c.mode);
        // Fatal, since at() below throws for a position that is missing.
        ASSERT_EQ(got.size(), c.names.size()) << c.dep;
        for (uint32_t k = 0; k < c.names.size(); ++k)
            EXPECT_EQ(got.at(k).goods_name, c.names[k]) << c.dep << " " << k;
    }
    // The stale entry has to disappear, and D1 has to appear once although three goods belong to
    // it.
    std::vector<std::string> routes{"stale"};
    ASSERT_TRUE(goods_.getAllRoutes(routes));
    EXPECT_EQ(routes, (std::vector<std::string>{"D1", "D2", "D3"}));

    EXPECT_FALSE(goods_.hasShoes());
    add({"Shirt", "7", "", 1, "", "31"});
    // Clothes of type 31 do not count here, unlike in GoodsData::isGoodShoes(), which accepts 31.
    EXPECT_FALSE(goods_.hasShoes());
    add({"Boots", "8", "", 1, "", "30"});
    EXPECT_TRUE(goods_.hasShoes());
}

TEST_F(Catalogue, TwoHundredDepartmentsGiveTwoHundredRoutes)
{
    // One transaction around all the inserts spares SQLite a commit to disk for each row.
    std::vector<std::string> lines{"BEGIN TRANSACTION;"};
    for (int i = 0; i < 200; ++i)
        lines.push_back("INSERT INTO GOODS(NAME, REM_ID, DEP_NAME, ORIGIN_COUNTRY_CODE, CUSTOM_ENTRY_NUM, EXCISE_DUTY, "
                        "MARKED, ALCOHOL, ALC_CODE, ALC_TYPE_CODE, CAPACITY, ALC_CONTENT, KEG) VALUES('n', 'r" +
                        std::to_string(i) + "', 'Route " + std::to_string(1000 + i) + "', '', '', 0, 0, 0, '', '', 0, 0, 0);");
    lines.push_back("COMMIT;");
    ASSERT_EQ(goods_.run(lines), 0);
    std::vector<std::string> routes;
    ASSERT_TRUE(goods_.getAllRoutes(routes));
    ASSERT_EQ(routes.size(), 200u);
    // The numbers run from 1000 to 1199 and have four digits throughout, so sorting them as text
    // and as numbers gives the same order.
    EXPECT_EQ(routes.front(), "Route 1000");
    EXPECT_EQ(routes.back(), "Route 1199");
}

TEST_F(Catalogue, MovingCommaListsIntoCodeRows)
{
    sql("DELETE FROM GOODS_CODE;");
    const int64_t a = add({"A", "", "", 1});
    const int64_t b = add({"B", "", "", 1});
    // The lists are written by UPDATE, past add(), so no code rows exist for them yet.
    sql("UPDATE GOODS SET BARCODE = 'a,,b', ARTICUL = '' WHERE ID = ?;", {std::to_string(a)});
    sql("UPDATE GOODS SET BARCODE = '', ARTICUL = 'a,b,' WHERE ID = ?;", {std::to_string(b)});
    ASSERT_EQ(goods_.moveCodesToGoodsCodeTable(), 0);
    // "a,,b" has three codes, the empty one in the middle included; the list "a,b," of the other
    // good has two.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS_CODE WHERE TYPE = 1 AND GOODS_ID = " + std::to_string(a)), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS_CODE WHERE TYPE = 1 AND HASH_VAL = " + std::to_string(hashOf(""))), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS_CODE WHERE TYPE = 2 AND GOODS_ID = " + std::to_string(b)), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS_CODE WHERE TYPE = 2 AND HASH_VAL = " + std::to_string(hashOf("b"))), 1);
    ASSERT_EQ(goods_.moveCodesToGoodsCodeTable(), 0);  // replaced, not doubled
    // Three rows for the first good and two for the second.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS_CODE;"), 5);

    Goods goods;
    Position_new pos;
    // "b" is a barcode of A and an article of B; the barcode wins.
    EXPECT_EQ(goods_.findGood("b", &goods, &pos), 0);
    EXPECT_EQ(pos.goods_name, "A");
}

TEST_F(Catalogue, HashOfTheRemoteIdOnAnOldTable)
{
    sql("DROP TABLE GOODS;");
    // A table without the HASH_REM_ID column, which createHashRemId() has to add and fill.
    sql("CREATE TABLE GOODS(ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, REM_ID TEXT);");
    sql("INSERT INTO GOODS(NAME, REM_ID) VALUES('a', 'r-1'), ('b', ''), ('c', NULL);");
    ASSERT_EQ(goods_.createHashRemId(), 0);
    EXPECT_EQ(scalar("SELECT HASH_REM_ID FROM GOODS WHERE NAME = 'a';"), hashOf("r-1"));
    // An empty remote id gets 0, the same as NULL, and not the hash that HASH returns for an empty
    // text.
    EXPECT_EQ(scalar("SELECT HASH_REM_ID FROM GOODS WHERE NAME = 'b';"), 0);
    EXPECT_EQ(scalar("SELECT HASH_REM_ID FROM GOODS WHERE NAME = 'c';"), 0);
    EXPECT_EQ(goods_.createHashRemId(), -1);  // the column is there
    EXPECT_NE(log().find("ERROR ADD COLUMN HASH_REM_ID!"), std::string::npos);

    ASSERT_EQ(goods_.removeAllRemIds(), 0);
    // All three rows count, so the NULL was turned into an empty text as well; a NULL would not
    // match this comparison.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS WHERE REM_ID = '';"), 3);
}

TEST_F(Catalogue, ColumnsAddedByTheMaintenanceOperations)
{
    add({"A", "1", "", 1});
    EXPECT_EQ(goods_.addTxtColumn("GOODS", "NOTE"), 0);
    EXPECT_EQ(goods_.addIntColumn("GOODS", "FLAGS"), 0);
    EXPECT_EQ(goods_.addRealColumn("GOODS", "RATE"), 0);
    // SQLite refuses a second column of the same name, which the method reports as -1 and logs.
    EXPECT_EQ(goods_.addTxtColumn("GOODS", "NOTE"), -1);
    EXPECT_NE(log().find("addTxtColumn, FAILED TO add column NOTE to GOODS"), std::string::npos);
    // The default value contains an apostrophe and has to arrive unchanged.
    EXPECT_TRUE(goods_.addClmToTable("GOODS", "LABEL", "TEXT", "it's"));
    EXPECT_FALSE(goods_.addClmToTable("GOODS", "", "TEXT", "x"));
    EXPECT_TRUE(goods_.addIntClm2Table("GOODS", "LEVEL", -3));
    EXPECT_FALSE(goods_.addIntClm2Table("", "LEVEL", 0));
    // The good was there before the columns, so it shows their defaults: empty text, 0, 0.0 and
    // the two values passed in.
    EXPECT_EQ(tool("SELECT NOTE, FLAGS, RATE, LABEL, LEVEL FROM GOODS;"), "|0|0.0|it's|-3\n");
}

TEST_F(Catalogue, CountingAndClearing)
{
    EXPECT_TRUE(goods_.isGoodsBaseEmpty());
    EXPECT_EQ(goods_.numberGoodsInBase(), 0);
    add({"A", "1", "", 1});
    add({"B", "2", "", 1});
    EXPECT_FALSE(goods_.isGoodsBaseEmpty());
    EXPECT_EQ(goods_.numberGoodsInBase(), 2);
    sql("INSERT INTO DISCOUNTS(NAME, TYPE, VALUE, HASH_REM_ID, MODE) VALUES('D', 1, 5, 1, 0);");
    sql("INSERT INTO DISCOUNT_GOODS VALUES(1, 77);");
    // Clears the goods and their codes; the discounts and their links stay, as the counts below
    // show.
    EXPECT_EQ(goods_.clearGoodsDb(), 0);
    EXPECT_EQ(goods_.numberGoodsInBase(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GOODS_CODE;"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DISCOUNTS;"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM DISCOUNT_GOODS;"), 1);
    goods_.printGoodsDb();

    // Without this table clearing the catalogue cannot succeed.
    sql("DROP TABLE WEAR;");
    EXPECT_EQ(goods_.clearGoodsDb(), -1);
    EXPECT_NE(log().find("Failed to clear goods base"), std::string::npos);
}

TEST(CatalogueUnreadable, CountsFailWhenTheFileCannotBeOpened)
{
    TestRoot root;
    root.mkdirs("/Varno");
    FreshLogDb(root.at("/Varno/logDb.db"));
    root.mkdirs("/Varno/goodsDb.db");  // a directory where the file should be
    Goods_new goods;
    // An unreadable file counts as empty here, so a caller who must tell the two apart has to use
    // numberGoodsInBase(), which gives -1.
    EXPECT_TRUE(goods.isGoodsBaseEmpty());
    EXPECT_EQ(goods.numberGoodsInBase(), -1);
    EXPECT_NE(FlushedLogDbText(root.at("/Varno/logDb.db")).find("Can't open goodsDb.db db: "), std::string::npos);
}

TEST_F(Catalogue, AWriterAndAReaderWithObjectsOfTheirOwn)
{
    // Atomic because both threads add to it.
    std::atomic<int> failures{0};
    std::thread writer([&] {
        // Each thread has an object of its own, since the pending statements and the answer are
        // members and would mix in a shared one.
        Probe w;
        for (int i = 0; i < 100; ++i)
            if (w.run({"BEGIN TRANSACTION;",
                       "INSERT INTO GOODS(NAME, BARCODE, REM_ID, ORIGIN_COUNTRY_CODE, CUSTOM_ENTRY_NUM, EXCISE_DUTY, "
                       "MARKED, ALCOHOL, ALC_CODE, ALC_TYPE_CODE, CAPACITY, ALC_CONTENT, KEG) VALUES('w', 'bc" +
                           std::to_string(i) + "', 'w" + std::to_string(i) + "', '', '', 0, 0, 0, '', '', 0, 0, 0);",
                       "INSERT INTO GOODS_CODE SELECT ID, HASH(BARCODE), 1 FROM GOODS WHERE REM_ID = 'w" +
                           std::to_string(i) + "';",
                       "COMMIT;"}) != 0)
                ++failures;
    });
    std::thread reader([&] {
        Goods_new r;
        for (int i = 0; i < 100; ++i) {
            Goods goods;
            Position_new pos;
            // Asks for each code twice, at half the writer's numbering. The result is ignored
            // because the good may not be written yet; what must not happen is a failed count.
            r.findGood("bc" + std::to_string(i / 2), &goods, &pos);
            if (r.numberGoodsInBase() < 0)
                ++failures;
        }
    });
    // Both threads have to be finished before the totals are read.
    writer.join();
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(goods_.numberGoodsInBase(), 100);
    Goods goods;
    Position_new pos;
    // Samples from the start, middle and end show that the code rows were written together with
    // their goods.
    for (int i : {0, 57, 99})
        EXPECT_EQ(goods_.findGood("bc" + std::to_string(i), &goods, &pos), 0) << i;
    // Two threads on one file must not run into an SQL error such as a locked database.
    EXPECT_EQ(log().find("SQL error"), std::string::npos);
}

// The catalogue keeps one file open for the lookups of every object and
// follows the path: a copy put in its place (with its SQL functions on the
// new connection) answers the next lookup, and a damaged file fails the
// request and is let go, so that a fresh catalogue can take its place.
TEST_F(Catalogue, KeptOpenFileFollowsItsPath)
{
    add({"Milk", "4600001", "", 5990});
    Goods goods;
    Position_new pos;
    Goods_new other;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(goods_.findGood("4600001", &goods, &pos), 0);
        ASSERT_EQ(other.numberGoodsInBase(), 1);
    }
    // Six requests through two objects have left a single open descriptor.
    EXPECT_EQ(OpenDescriptorsOf(path()), 1);

    const std::string old = path() + ".old", copy = path() + ".copy";
    // The tool prints nothing when the backup succeeds, and errors would appear in its output.
    ASSERT_EQ(tool(".backup '" + copy + "'"), "");
    // Renaming does not affect an open descriptor, which would go on reading the old file; the
    // catalogue has to notice that the path now leads elsewhere.
    ASSERT_EQ(::rename(path().c_str(), old.c_str()), 0);
    ASSERT_EQ(::rename(copy.c_str(), path().c_str()), 0);
    add({"Bread", "4600002", "", 3500});
    // Bread was added after the exchange and exists in the new file alone, so finding it proves
    // the switch.
    ASSERT_EQ(goods_.findGood("4600002", &goods, &pos), 0);
    EXPECT_EQ(pos.goods_name, "Bread");
    EXPECT_EQ(OpenDescriptorsOf(old), 0);
    EXPECT_EQ(OpenDescriptorsOf(path()), 1);

    // Written under another name and renamed into place, so the path is never without a file. Its
    // contents are no SQLite header.
    root_.writeFile("/Varno/goodsDb.db.bad", std::string(4096, 'x'));
    ASSERT_EQ(::rename((path() + ".bad").c_str(), path().c_str()), 0);
    EXPECT_EQ(goods_.numberGoodsInBase(), -1);
    // The failed request has closed the descriptor; a connection kept open would still hold the
    // damaged file after it is deleted.
    EXPECT_EQ(OpenDescriptorsOf(path()), 0);
    ASSERT_EQ(::unlink(path().c_str()), 0);
    // With the bad file removed, the same object can build an empty catalogue again.
    ASSERT_EQ(goods_.makeGoodsDbReady(), 0);
    EXPECT_EQ(goods_.numberGoodsInBase(), 0);
}

}  // namespace
