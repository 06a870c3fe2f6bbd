// The receipts store on a real receiptsDb.db under a test root: the tables
// made at start-up per edition (read back with the sqlite3 tool), the TAGS
// migration of an older file, sizes, clearing, column additions, and a file
// that is not a database kept aside and replaced.
#include "ami.h"
#include "test_receipts_db_support.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// name|type|notnull|default of every column, in table order.
const char* const kReceiptsSchema =
    "ID|INTEGER|0|\nPOS_COUNT|INTEGER|0|\nSPEC_CLC_METHOD|INTEGER|0|\nCLC_ADVANCE|INTEGER|0|\n"
    "CLC_CREDIT_PAY|INTEGER|0|\nADVANCE|INTEGER|0|\nCREDIT_PAY|INTEGER|0|\nRECEIVED|INTEGER|0|\n"
    "DELIVERY|INTEGER|0|\nSHIFT_NUM|INTEGER|0|\nFS_NUMBER|TEXT|0|\nCASHIER_NAME|TEXT|0|\nCASHIER_SUR_NAME|TEXT|0|\n"
    "CASHIER_MID_NAME|TEXT|0|\nCASHIER_INN|TEXT|0|\nIS_PAID_CARD|INTEGER|0|\nIS_PAID_CASH|INTEGER|0|\n"
    "ORGANIZATION_NAME|TEXT|0|\nCALCULATION_ADDR|TEXT|0|\nCALCULATION_PLACE|TEXT|0|\nORGANIZATION_INN|TEXT|0|\n"
    "KKT_EMAIL|TEXT|0|\nKKT_REG_NUM|TEXT|0|\nKKT_PLANT_NUM|TEXT|0|\nCUR_TAX_SYSTEM|INTEGER|0|\n"
    "CUR_AGENT|INTEGER|0|\nOFFLINE_MODE|INTEGER|0|\nOFD_NAME|TEXT|0|\nOFD_INN|TEXT|0|\nOFD_SERVER_ADDR|TEXT|0|\n"
    "OFD_SERVER_IP|TEXT|0|\nOFD_CHECK_RECEIPT_ADDR|TEXT|0|\nOFD_SERVER_PORT|INTEGER|0|\nFD_NUMBER|INTEGER|0|\n"
    "FPD_NUMBER|INTEGER|0|\nRECEIPT_NUM|INTEGER|0|\nTYPE|INTEGER|0|\nTEL_NUMBER|TEXT|0|\nBYER_EMAIL|TEXT|0|\n"
    "DAY|INTEGER|0|\nMONTH|INTEGER|0|\nYEAR|INTEGER|0|\nHOURS|INTEGER|0|\nMINUTES|INTEGER|0|\nSECONDS|INTEGER|0|\n"
    "QR_CODE|TEXT|0|\nIS_CABINET_SEND|INTEGER|0|\nTOTAL_SUM_RECEIPT|INTEGER|0|\nCASH_SUM|INTEGER|0|\n"
    "CASHLESS_SUM|INTEGER|0|\nTIMEZONE|INTEGER|0|\nEXCESS|INTEGER|0|\nTOTAL_SUM_DISPLAY|INTEGER|0|\n"
    "NDS_NO|INTEGER|0|\nNDS_0|INTEGER|0|\nNDS_10|INTEGER|0|\nNDS_18|INTEGER|0|\nNDS_10_110|INTEGER|0|\n"
    "NDS_18_118|INTEGER|0|\nRECEIPT_CREATE_DATE|TEXT|0|\nPAYMENT_TYPE|INTEGER|0|\nLEGAL_ENTITY_NAME|TEXT|0|\n"
    "LEGAL_ENTITY_INN|TEXT|0|\nREM_ID|TEXT|0|\nCASHIER_TAB_NUMBER|TEXT|0|\nCASHIER_PASSWORD|TEXT|0|\n"
    "TICKET_NUMBER|TEXT|0|\nIS_BACKUP|INTEGER|0|0\nADVANCE_SUM|INTEGER|0|0\nCREDIT_SUM|INTEGER|0|0\n"
    "EXCHANGE_SUM|INTEGER|0|0\nTAGS|TEXT|0|\n";

// Defaults appear as SQLite keeps them, as literal text: MODE shows '0' with its quotes, while
// IS_BACKUP in RECEIPTS shows a bare 0. An empty last field means that the column has no default.
const char* const kPositionsSchema =
    "ID|INTEGER|1|\nBARCODE|TEXT|0|\nGOODS_NAME|TEXT|0|\nUNIT_NAME|TEXT|0|\nDIRECTORY_CODE|TEXT|0|\n"
    "GOODS_GROUP_CODE|TEXT|0|\nID_GOODS_GROUP|TEXT|0|\nGOODS_CODE|TEXT|0|\nREM_ID|TEXT|0|\nMEASURE|TEXT|0|\n"
    "DEP_NAME|TEXT|0|\nATTRIBUTES|INTEGER|0|\nPRECISION|INTEGER|0|\nPOS_NUM|INTEGER|0|\nTAX_NUMBER|INTEGER|0|\n"
    "CLC_FULL_PREPAIMENT|INTEGER|0|\nCLC_IMPREST|INTEGER|0|\nCLC_PREPAIMENT|INTEGER|0|\nCLC_FULL_CREDIT|INTEGER|0|\n"
    "CLC_CREDIT|INTEGER|0|\nPREPAIMENT|INTEGER|0|\nCREDIT|INTEGER|0|\nGOODS_TYPE|INTEGER|0|\nQUANTITY|INTEGER|0|\n"
    "POS_COST|INTEGER|0|\nTOTAL_POS_SUM|INTEGER|0|\nTAX_SUM|INTEGER|0|\nARTICLE|TEXT|0|\nUNIT_PRICE|INTEGER|0|\n"
    "POS_SUM_DISPLAY|INTEGER|0|\nRECEIPT_CREATE_DATE|TEXT|0|\nAGENTS_INFO|TEXT|0|\nMODE|INTEGER|0|'0'\n"
    "MODE_VALUE|TEXT|0|\nDISCOUNT_REM_ID|TEXT|0|\nDISCOUNT|INTEGER|0|\nDISCOUNT_UNIT|INTEGER|0|\n"
    "DATA_MATRIX|TEXT|0|\nPRODUCT_CODE|TEXT|0|\nPRODUCT_CODE_BS64|TEXT|0|\nORIGIN_COUNTRY_CODE|TEXT|1|\n"
    "CUSTOM_ENTRY_NUM|TEXT|1|\nEXCISE_DUTY|INT|1|\nMARKED|INTEGER|1|\nALCOHOL|INTEGER|1|\nALC_CODE|TEXT|1|\n"
    "ALC_TYPE_CODE|TEXT|1|\nCAPACITY|REAL|1|\nALC_CONTENT|REAL|1|\nKEG|INTEGER|1|\nIS_SCALE_USE|INTEGER|1|\n"
    "TAGS|TEXT|0|\n";

const char* const kTasksSchema = "TASK_ID|INTEGER|0|-1\nRESULT|INTEGER|0|-1\nMESSAGE|TEXT|0|''\nTYPE|INTEGER|0|-1\n";
// DOCUMENT is NOT NULL and has no default, so an insert that leaves it out fails, while UUID and
// CASHIER fall back to an empty text.
const char* const kCabinetReportsSchema =
    "ID|INTEGER|0|\nKIND|INTEGER|1|\nUUID|TEXT|1|''\nCASHIER|TEXT|1|''\nDOCUMENT|TEXT|1|\n";

// This table is expected for the bus and courier articles and must be absent for the ordinary one.
const char* const kPurchaseSchema =
    "TASK_ID|INTEGER|0|-1\nSTATUS|INTEGER|0|-1\nNUMBER|INTEGER|0|-1\nSHIFT|INTEGER|0|-1\nDATE|INTEGER|0|-1\n"
    "SUM|REAL|0|0\nFN|TEXT|0|''\nI|TEXT|0|''\nFP|TEXT|0|''\nFD|INTEGER|0|-1\nPHONE|TEXT|0|''\n"
    "CODE|INTEGER|0|-1\nMESSAGE|TEXT|0|''\n";

class ReceiptsDbStore : public ReceiptsDbTest {
protected:
    // Returns one line per column in table order, or an empty string when the table does not
    // exist. The name is joined into the SQL as it is, so pass plain table names. The column
    // notnull is quoted because NOTNULL is an SQLite keyword.
    std::string tableInfo(const std::string& table)
    {
        return tool("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('" + table + "');");
    }
    // The list includes sqlite_sequence, which SQLite makes by itself once a table uses
    // AUTOINCREMENT. Indexes and triggers are filtered out by type.
    std::string tables() { return tool("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"); }
    // The edition lives in a shared instance, so it is released here; otherwise the article chosen
    // by one test would still be in force in the next.
    void TearDown() override
    {
        AmI::releaseInstance();
        ReceiptsDbTest::TearDown();
    }
};

TEST_F(ReceiptsDbStore, StartUpMakesTheTablesOfEachEdition)
{
    struct Case {
        const char* edition;
        std::string article;
        bool purchaseResults;
    };
    const Case cases[] = {
        {"ordinary", "ordinary-article", false},
        {"bus", AmI::_busArticles.front(), true},
        {"courier", AmI::_courierArticles.front(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edition);
        ::unlink(dbPath().c_str());
        // The file and the edition instance are both dropped before the start, so tables or an
        // article from the previous turn cannot decide this one. The same db_ object serves all
        // three turns and has to cope with its file having gone.
        AmI::releaseInstance();
        db_->startUp(AmI::instance(c.article));
        EXPECT_EQ(kReceiptsSchema, tableInfo("RECEIPTS"));
        EXPECT_EQ(kPositionsSchema, tableInfo("POSITIONS"));
        EXPECT_EQ("ID|INT|0|\n", tableInfo("CANCELED"));
        EXPECT_EQ(kTasksSchema, tableInfo("TASKS"));
        EXPECT_EQ(kCabinetReportsSchema, tableInfo("CABINET_REPORTS"));
        // The query prints nothing when the trigger is missing, which is what the ordinary edition
        // expects.
        const std::string trigger =
            tool("SELECT sql FROM sqlite_master WHERE type='trigger' AND name='MAX_PURCHASE_RESULTS_SIZE';");
        if (c.purchaseResults) {
            EXPECT_EQ("CABINET_REPORTS\nCANCELED\nPOSITIONS\nPURCHASE_RESULTS\nRECEIPTS\nTASKS\nsqlite_sequence\n", tables());
            EXPECT_EQ(kPurchaseSchema, tableInfo("PURCHASE_RESULTS"));
            EXPECT_NE(std::string::npos, trigger.find("(SELECT COUNT(*) FROM PURCHASE_RESULTS) > 50 BEGIN")) << trigger;
        } else {
            EXPECT_EQ("CABINET_REPORTS\nCANCELED\nPOSITIONS\nRECEIPTS\nTASKS\nsqlite_sequence\n", tables());
            EXPECT_EQ("", trigger);
        }
    }
    // On a new device the two migrations fail (no tables yet) and say so.
    EXPECT_TRUE(logged("Failed add column TAGS to RECEIPTS"));
    EXPECT_TRUE(logged("Failed add column TAGS to POSITIONS"));
}

// The indexes of the periodic queries: in a new store, in a store made
// before them (at the next start), and in a store made anew after damage;
// the planner takes each for its query on the store's own schema.
TEST_F(ReceiptsDbStore, EveryStoreHasTheIndexesOfThePeriodicQueries)
{
    const char* const kIndexes = "POSITIONS_ID\nRECEIPTS_AGE\nRECEIPTS_BACKUP\nRECEIPTS_FD\nRECEIPTS_NOT_SENT\n";
    // Indexes that SQLite makes for its own constraints have a NULL sql column, so this filter
    // leaves the ones created by a statement.
    const std::string indexes = "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name;";
    db_->startUp(nullptr);
    EXPECT_EQ(kIndexes, tool(indexes)) << "a new store";
    Receipt_new r = fullReceipt(1, 2);
    ASSERT_EQ(0, db_->saveReceipt(r));

    // Four of the five indexes go and POSITIONS_ID stays, so the next start has to add the missing
    // ones without failing on the one already there.
    tool("DROP INDEX RECEIPTS_NOT_SENT; DROP INDEX RECEIPTS_BACKUP; DROP INDEX RECEIPTS_FD; DROP INDEX RECEIPTS_AGE;");
    {
        // The block ends the second store's life before the tool reads the file.
        ReceiptsDb older;
        older.startUp(nullptr);
    }
    EXPECT_EQ(kIndexes, tool(indexes)) << "a store made before them, started again";
    // One receipt with its two lines: adding the indexes must not cost any rows.
    EXPECT_EQ("1|2\n", tool("SELECT COUNT(*), (SELECT COUNT(*) FROM POSITIONS) FROM RECEIPTS;"));

    struct Plan {
        std::string query;
        std::vector<const char*> shows;  // in the plan
    };
    // SQLite uses an index on an expression only when the query holds the same expression, so the
    // text comes from ReceiptsDb::ageKey() and is not written out again here.
    const std::string aged = "SELECT ID, RECEIPT_CREATE_DATE FROM RECEIPTS WHERE IS_BACKUP=0 AND " + ReceiptsDb::ageKey();
    // The text in brackets names the columns the planner can search by. For the age query both
    // halves of the UNION ALL must use the index with their own range, so two fragments are looked
    // for; the plan prints <? for a condition written as <=.
    const Plan plans[] = {
        {"SELECT * FROM RECEIPTS WHERE IS_CABINET_SEND=0 AND IS_BACKUP=0 LIMIT 1;",
         {"RECEIPTS_NOT_SENT (IS_CABINET_SEND=? AND IS_BACKUP=?)"}},
        {"SELECT * FROM RECEIPTS WHERE IS_BACKUP!=0 LIMIT 1;", {"RECEIPTS_BACKUP"}},
        {"DELETE FROM RECEIPTS WHERE IS_BACKUP!=0;", {"RECEIPTS_BACKUP"}},
        {"SELECT ID FROM RECEIPTS WHERE IS_BACKUP=0 AND FD_NUMBER=1 AND FS_NUMBER='1';",
         {"RECEIPTS_FD (FD_NUMBER=? AND FS_NUMBER=? AND IS_BACKUP=?)"}},
        {aged + "<='1' UNION ALL " + aged + ">'2' ORDER BY ID;",
         {"RECEIPTS_AGE (IS_BACKUP=? AND <expr><?)", "RECEIPTS_AGE (IS_BACKUP=? AND <expr>>?)"}},
    };
    for (const Plan& p : plans) {
        SCOPED_TRACE(p.query);
        const std::string plan = tool("EXPLAIN QUERY PLAN " + p.query);
        for (const char* shown : p.shows)
            EXPECT_NE(std::string::npos, plan.find(shown)) << plan;
        // The line break matters: a bare "SCAN RECEIPTS" is a walk through the whole table, while
        // a scan that uses an index has more text after the name and is allowed.
        EXPECT_EQ(std::string::npos, plan.find("SCAN RECEIPTS\n")) << plan;
    }

    // Damaged, the file is kept aside and the new one has them at once.
    root_.writeFile("/Varno/receiptsDb.db", std::string(4096, 'x'));
    // The call that meets the damage still answers -1, although the new store with its tables and
    // indexes is in place when it returns.
    EXPECT_EQ(-1, db_->receiptDbSize());
    EXPECT_TRUE(logged("receiptsDb.db MADE ANEW WITH ITS TABLES"));
    EXPECT_EQ(kIndexes, tool(indexes)) << "a store made anew";
}

TEST_F(ReceiptsDbStore, AnOlderFileGainsTheTagsColumnsAtStartUp)
{
    db_->startUp(nullptr);
    Receipt_new r = fullReceipt(1, 2);
    ASSERT_EQ(0, db_->saveReceipt(r));
    // The file as it was before the TAGS columns.
    tool("ALTER TABLE RECEIPTS DROP COLUMN TAGS; ALTER TABLE POSITIONS DROP COLUMN TAGS;");
    // Makes sure that the columns are really gone; otherwise the start below would have nothing to
    // add.
    ASSERT_EQ(std::string::npos, tableInfo("RECEIPTS").find("TAGS"));

    ReceiptsDb again;
    again.startUp(nullptr);
    for (const char* table : {"RECEIPTS", "POSITIONS"}) {
        SCOPED_TRACE(table);
        const std::string info = tableInfo(table);
        // An upgraded file differs from a new one here: a new store has TAGS as TEXT that may be
        // NULL, while the added column is NOT NULL with an empty default. SQLite demands a
        // non-NULL default when it adds a NOT NULL column, and existing rows take that value.
        const std::string last = "\nTAGS|TEXT|1|''\n";
        // Without this check a short or empty answer would make the subtraction below wrap round,
        // and substr would throw.
        ASSERT_GT(info.size(), last.size());
        EXPECT_EQ(last, info.substr(info.size() - last.size())) << "the last column, not NULL, default empty";
        // The saved receipt gives one row in RECEIPTS and two in POSITIONS. The type text with
        // nothing after the bar shows an empty string, where a NULL would print null.
        EXPECT_EQ(std::string(table) == "RECEIPTS" ? "text|\n" : "text|\ntext|\n",
                  tool(std::string("SELECT typeof(TAGS), TAGS FROM ") + table + ";"));
    }
    EXPECT_TRUE(logged("Success add column TAGS to RECEIPTS"));
    Receipt_new loaded;
    loaded.ID = r.ID;
    // The result is the number of receipts found, and the lines are loaded along with the receipt.
    ASSERT_EQ(1, again.getReceiptByField("1", ReceiptsDb::BY_RECEIPT_NUM, &loaded));
    EXPECT_EQ("", loaded.TAGS);
    ASSERT_EQ(2u, loaded.positions.size());
}

TEST_F(ReceiptsDbStore, SizesClearingAndColumnAdditions)
{
    // As with a damaged file, -1 stands for a failed count, so it must not be read as an empty
    // store, which gives 0.
    EXPECT_EQ(-1, db_->receiptDbSize()) << "no table yet";
    EXPECT_TRUE(logged("Failed to get receipts base size!"));
    db_->startUp(AmI::instance(AmI::_busArticles.front()));
    EXPECT_EQ(0, db_->receiptDbSize());
    EXPECT_EQ(0, db_->positionsDbSize());
    // Three lines on one receipt and none on the other make the two sizes differ, 2 and 3, so a
    // count taken from the wrong table shows.
    Receipt_new a = fullReceipt(1, 3), b = fullReceipt(2, 0);
    ASSERT_EQ(0, db_->saveReceipt(a));
    ASSERT_EQ(0, db_->saveReceipt(b));
    ASSERT_EQ(0, db_->updateCanceledDoc(77));
    ASSERT_EQ(0, db_->saveTaskDb({5, 0, "ok", 3}));
    JSON::JSON_PURCHASE_DOCUMENT_RESULT pr;
    // The status has to be 0 for the row to be stored: a failed purchase also returns 0 from
    // savePurchaseResultDb but leaves no row, and the count of 1 below would not hold.
    pr.status = 0;
    pr.dateTime = 1000;
    ASSERT_EQ(0, db_->savePurchaseResultDb(pr));
    EXPECT_EQ(2, db_->receiptDbSize());
    EXPECT_EQ(3, db_->positionsDbSize());

    // Clearing empties RECEIPTS and POSITIONS together. The other tables keep their rows because
    // they hold results and cancelled numbers that do not depend on the stored receipts.
    ASSERT_EQ(0, db_->clearReceiptsDb());
    EXPECT_EQ(0, db_->receiptDbSize());
    EXPECT_EQ(0, db_->positionsDbSize());
    EXPECT_TRUE(db_->isReceiptCanceled(77)) << "CANCELED stays";
    std::vector<JSON::JSON_TASK_RESULTS> tasks;
    ASSERT_EQ(0, db_->readTasksDb(tasks));
    EXPECT_EQ(1u, tasks.size()) << "TASKS stays";
    std::vector<JSON::JSON_PURCHASE_DOCUMENT_RESULT> results;
    ASSERT_EQ(0, db_->readPurchaseResultsDb(results));
    EXPECT_EQ(1u, results.size()) << "PURCHASE_RESULTS stays";

    // Column additions: kinds outside 1-4 and names not the store's never
    // reach the file; an existing column fails as on every later start.
    const std::string before = tableInfo("TASKS");
    // The column exists already, so the result alone would not show which check refused the call;
    // the log line tells that it was the field type.
    EXPECT_EQ(-1, db_->addField2Table("TASKS", "MESSAGE", static_cast<ReceiptsDb::FIELD_TYPE>(5)));
    EXPECT_TRUE(logged("Unknown field type!"));
    // SQL parameters cannot stand for table or column names, so a name has to be part of the
    // statement's text. That is why an unknown one is refused before any SQL runs.
    EXPECT_EQ(-1, db_->addField2Table("TASKS", "X; DROP TABLE TASKS", ReceiptsDb::FIELD_TEXT));
    EXPECT_FALSE(db_->addClmnInt2Db("RECEIPTS; DROP TABLE RECEIPTS", "TAGS"));
    // CAPACITY and, below, MESSAGE are valid names that their tables already have, so these calls
    // fail on the duplicate and not on the name. The addClmn calls report this as false,
    // addField2Table as -1.
    EXPECT_FALSE(db_->addClmnReal2Db("POSITIONS", "CAPACITY"));
    EXPECT_EQ(-1, db_->addField2Table("TASKS", "MESSAGE", ReceiptsDb::FIELD_TEXT));
    EXPECT_EQ(before, tableInfo("TASKS"));
    EXPECT_EQ(0, db_->receiptDbSize());
}

TEST_F(ReceiptsDbStore, AFileThatIsNotADatabaseIsKeptAsideAndReplaced)
{
    db_->startUp(nullptr);
    // The content must not be empty: SQLite takes an empty file for a new database, and the path
    // for damaged files would not be reached.
    const std::string junk(4096, 'x');
    root_.writeFile("/Varno/receiptsDb.db", junk);

    EXPECT_EQ(-1, db_->receiptDbSize());
    EXPECT_TRUE(logged("Failed to get receipts base size!"));
    EXPECT_TRUE(logged("file is not a database"));
    // The damaged file is kept under a time-stamped name, unchanged.
    std::vector<std::string> aside;
    // rfind with position 0 tests whether the name starts with the prefix, so the time stamp after
    // it can be anything. The directory gives its entries in no set order, which does not matter
    // as exactly one match is expected.
    if (DIR* d = ::opendir(root_.at("/Varno").c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("receiptsDb.db.corrupt.", 0) == 0)
                aside.push_back(e->d_name);
        ::closedir(d);
    }
    // Stops the test before front() is called on an empty vector.
    ASSERT_EQ(1u, aside.size());
    EXPECT_EQ(junk, root_.readFile("/Varno/" + aside.front()));

    // The next periodic check makes an empty store again.
    EXPECT_EQ(0, db_->checkReceiptsDb());
    EXPECT_EQ(0, db_->receiptDbSize());
    Receipt_new r = fullReceipt(1, 1);
    EXPECT_EQ(0, db_->saveReceipt(r));
    EXPECT_EQ(1, db_->receiptDbSize());
    // With a row in the table, a check that rebuilt the store once more would show up as a size of
    // 0 in the next line.
    EXPECT_EQ(0, db_->checkReceiptsDb()) << "a sound store is left alone";
    EXPECT_EQ(1, db_->receiptDbSize());
}

// The store keeps its file open; a file removed under it is made again by
// the next check, and the next receipt lands in the file on disk.
TEST_F(ReceiptsDbStore, AFileRemovedUnderTheOpenStoreIsMadeAgain)
{
    db_->startUp(nullptr);
    Receipt_new first = fullReceipt(1, 1);
    ASSERT_EQ(0, db_->saveReceipt(first));
    // On Linux a removed file lives on for whoever has it open. A store that kept using its old
    // handle would go on writing to a file that no path leads to, and the receipts would vanish
    // when it is closed.
    ASSERT_EQ(0, ::unlink(dbPath().c_str()));

    EXPECT_EQ(-1, db_->receiptDbSize()) << "a new empty file has no tables";
    EXPECT_EQ(0, db_->checkReceiptsDb());
    // The first receipt went with the removed file, so the store holds one receipt, not two. The
    // tool opens the file by its path, which proves that the two lines of this receipt are on
    // disk.
    Receipt_new second = fullReceipt(2, 2);
    ASSERT_EQ(0, db_->saveReceipt(second));
    EXPECT_EQ(1, db_->receiptDbSize());
    EXPECT_EQ("1|2\n", tool("SELECT COUNT(*), (SELECT COUNT(*) FROM POSITIONS) FROM RECEIPTS;"));
}

TEST_F(ReceiptsDbStore, TheCountRowEndsAQueryWithoutRowsAndNullsAreNotCollected)
{
    db_->startUp(nullptr);
    Receipt_new r = fullReceipt(1, 1);
    ASSERT_EQ(0, db_->saveReceipt(r));
    // The store is not asked to write NULL itself; the tool changes the row behind its back.
    tool("UPDATE RECEIPTS SET OFD_NAME=NULL; UPDATE POSITIONS SET BARCODE=NULL;");
    Receipt_new none;
    none.ID = 999;
    // A result of 0 means that the query ran, not that a row was found. Callers have to look at
    // foundReceipt, which is empty here, while queryReceiptsRdy still reports the end of the
    // query.
    EXPECT_EQ(0, db_->loadReceipt(&none));
    EXPECT_TRUE(db_->foundReceipt.empty());
    EXPECT_EQ(1, db_->queryReceiptsRdy);

    Receipt_new loaded;
    loaded.ID = 1;
    ASSERT_EQ(0, db_->loadReceipt(&loaded));
    // Both lists are flat: a column name at an even index and its value right after it. Writing
    // the condition as i + 1 < size() also handles an empty list, where size() - 1 would wrap
    // round.
    for (const auto* list : {&db_->foundReceipt, &db_->foundPositions})
        for (size_t i = 0; i + 1 < list->size(); i += 2) {
            EXPECT_NE("OFD_NAME", (*list)[i]);
            EXPECT_NE("BARCODE", (*list)[i]);
            // A NULL column is left out together with its name, so the text "NULL" cannot end up
            // in a receipt field; the fields checked below stay empty.
            EXPECT_NE("NULL", (*list)[i + 1]);
        }
    EXPECT_EQ("", loaded.OFD_NAME);
    ASSERT_EQ(1u, loaded.positions.size());
    EXPECT_EQ("", loaded.positions[0].barcode);
}

// Two stores on two files, each on its own thread at the same time: every
// load, count and look-up answers from its own file only.
TEST_F(ReceiptsDbStore, TwoStoresOnTwoThreadsKeepTheirRowsApart)
{
    // Each thread writes wrong in its own Side, and the test reads it after the joins, so it needs
    // no atomic.
    struct Side {
        ReceiptsDb* db;
        int receiptNum;    // of the receipt with ID 1
        size_t lines;      // its positions
        int receipts;      // rows in the file
        std::string foreignFs;  // the other file's fiscal storage number
        int wrong = 0;
    };
    // The path given here puts this store on a file of its own, next to the one db_ uses.
    ReceiptsDb other(root_.at("/Varno/second.db"));
    db_->startUp(nullptr);
    other.startUp(nullptr);
    Receipt_new a = fullReceipt(1, 1);
    ASSERT_EQ(0, db_->saveReceipt(a));
    // The first of these receipts gets ID 1 in its file, just like the one in db_. The same ID
    // thus leads to receipt 1 with one line in one file and receipt 2 with three lines in the
    // other, so an answer from the wrong file is noticed.
    for (int n = 2; n <= 4; ++n) {
        Receipt_new b = fullReceipt(n, 3);
        ASSERT_EQ(0, other.saveReceipt(b));
    }
    // Each side looks for the fiscal storage number of a receipt that the other file holds, so a
    // hit means that the stores share a result.
    Side sides[] = {{db_.get(), 1, 1, 1, fullReceipt(2, 0).FS_NUMBER},
                    {&other, 2, 3, 3, fullReceipt(1, 0).FS_NUMBER}};

    constexpr int kRounds = 150;
    std::atomic<int> ready{0};
    // Spinning until both threads have counted themselves in makes their requests overlap; without
    // it the first could be done before the second starts. Mismatches are counted, so one bad
    // round does not stop the rest.
    auto run = [&ready](Side& s) {
        // Both threads start their requests together.
        ++ready;
        while (ready.load() < 2)
            std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            // A fresh object in each round keeps values from the previous load from passing as the
            // result of this one.
            Receipt_new r;
            r.ID = 1;
            // The order of the conditions matters: positions[0] is read only once the number of
            // lines is known to match, and both sides expect at least one. The barcode is that of
            // position 101 for db_ and 201 for the other store.
            if (s.db->loadReceipt(&r) != 0 || r.RECEIPT_NUM != s.receiptNum || r.positions.size() != s.lines ||
                r.positions[0].barcode != fullPosition(s.receiptNum * 100 + 1).barcode)
                ++s.wrong;
            if (s.db->receiptDbSize() != s.receipts)
                ++s.wrong;
            if (s.db->isReceiptExist(s.foreignFs, ReceiptsDb::BY_FS_NUMBER, nullptr) != 0)
                ++s.wrong;
        }
    };
    // std::thread copies its arguments, so std::ref is needed for the lambda to count in the
    // array's own elements.
    std::thread first(run, std::ref(sides[0]));
    std::thread second(run, std::ref(sides[1]));
    // Both joins must come before the counters are read and before the stores go out of scope.
    first.join();
    second.join();
    EXPECT_EQ(0, sides[0].wrong);
    EXPECT_EQ(0, sides[1].wrong);
}

}  // namespace
