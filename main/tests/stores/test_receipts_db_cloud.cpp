// The receipts store's cloud tables (TASKS, PURCHASE_RESULTS with its
// trigger), purchase backups, cancelled numbers and the removal of receipts
// older than 72 hours with the test process's clock moved.
#include "ami.h"
#include "clock_guards.h"
#include "convert.h"
#include "test_receipts_db_support.h"

#include <ctime>
#include <string>
#include <vector>

namespace {

// Starts the store with a bus article, since PURCHASE_RESULTS and its trigger are not made for an
// ordinary one.
class ReceiptsDbCloud : public ReceiptsDbTest {
protected:
    void SetUp() override
    {
        ReceiptsDbTest::SetUp();
        // An instance left from before is released first, so that the article given in the next
        // line takes effect.
        AmI::releaseInstance();
        db_->startUp(AmI::instance(AmI::_busArticles.front()));
    }
    void TearDown() override
    {
        AmI::releaseInstance();
        ReceiptsDbTest::TearDown();
    }
    // The number fields follow from the task so that no two of them are equal: task 20 gives
    // number 21, shift 22 and fd 23, and a mix-up of columns would show. The date is passed
    // separately because the order of reading and the trigger depend on it.
    static JSON::JSON_PURCHASE_DOCUMENT_RESULT purchase(uint64_t task, time_t date)
    {
        JSON::JSON_PURCHASE_DOCUMENT_RESULT r;
        r.taskId = task;
        r.status = 0;
        r.number = task + 1;
        r.shift = task + 2;
        r.dateTime = date;
        r.sum = 123.45;
        r.fn = "9999078900001234";
        r.i = "1";
        // The apostrophes here and in the message would break an SQL literal if they were not
        // handled on saving.
        r.fp = "300'0001";
        r.fd = task + 3;
        r.phone = "+375290000000";
        r.code = JSON::E_EMPTY_DEVICE_POOL;
        r.message = toCp866("Нет 'устройств'");
        return r;
    }
};

TEST_F(ReceiptsDbCloud, TaskResultsQueueUntilReset)
{
    // The vector starts with a made-up row to show that reading replaces the contents and does not
    // append to them.
    std::vector<JSON::JSON_TASK_RESULTS> read{{9, 9, "stale", 9}};
    ASSERT_EQ(0, db_->readTasksDb(read));
    EXPECT_TRUE(read.empty()) << "an empty table gives an empty vector";

    // The first task number is 2 to the power of 40, which would be cut off if it passed through a
    // 32-bit integer. The message tries to close the literal and must come back as plain text.
    const std::vector<JSON::JSON_TASK_RESULTS> stored = {
        {1099511627776ULL, 2, "can't do it'); DROP TABLE TASKS;--", 6},
        {2, 0, "", 1},
        {3, 1, toCp866("предупреждение"), 14},
    };
    for (const auto& t : stored)
        ASSERT_EQ(0, db_->saveTaskDb(t));
    // Rows come back in the order they were saved, which the comparison by index relies on.
    ASSERT_EQ(0, db_->readTasksDb(read));
    ASSERT_EQ(stored.size(), read.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i].taskId, read[i].taskId);
        EXPECT_EQ(stored[i].result, read[i].result);
        EXPECT_EQ(stored[i].message, read[i].message);
        EXPECT_EQ(stored[i].type, read[i].type);
    }
    ASSERT_EQ(0, db_->resetTasksDb());
    ASSERT_EQ(0, db_->readTasksDb(read));
    EXPECT_TRUE(read.empty());
}

TEST_F(ReceiptsDbCloud, PurchaseResultsNewestFirstWithEveryField)
{
    JSON::JSON_PURCHASE_DOCUMENT_RESULT last;
    EXPECT_FALSE(db_->readLastPurchaseResultDb(last));
    EXPECT_TRUE(logged(":: No purchases"));

    JSON::JSON_PURCHASE_DOCUMENT_RESULT failed = purchase(1, 5000);
    failed.status = 1;
    EXPECT_EQ(0, db_->savePurchaseResultDb(failed)) << "counts as success";
    EXPECT_EQ("0\n", tool("SELECT COUNT(*) FROM PURCHASE_RESULTS;")) << "not stored";

    // The two dates are an hour apart, so task 20 is the newer one and has to come first although
    // it was saved last.
    ASSERT_EQ(0, db_->savePurchaseResultDb(purchase(10, 1700000000)));
    ASSERT_EQ(0, db_->savePurchaseResultDb(purchase(20, 1700003600)));
    std::vector<JSON::JSON_PURCHASE_DOCUMENT_RESULT> rows;
    ASSERT_EQ(0, db_->readPurchaseResultsDb(rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(20u, rows[0].taskId);
    EXPECT_EQ(10u, rows[1].taskId);
    ASSERT_TRUE(db_->readLastPurchaseResultDb(last));
    // The last purchase and the first row of the list must be the same record, so both go through
    // the same checks.
    for (const auto& got : {rows[0], last}) {
        const auto want = purchase(20, 1700003600);
        EXPECT_EQ(want.taskId, got.taskId);
        EXPECT_EQ(0, got.status);
        EXPECT_EQ(want.number, got.number);
        EXPECT_EQ(want.shift, got.shift);
        EXPECT_EQ(want.dateTime, got.dateTime);
        // The broken-down date is not stored as such but has to agree with dateTime in the local
        // time zone of the process, so the expected hour and day are worked out with localtime_r.
        tm local{};
        localtime_r(&want.dateTime, &local);
        EXPECT_EQ(local.tm_hour, got.date.hours);
        EXPECT_EQ(local.tm_mday, got.date.day);
        EXPECT_DOUBLE_EQ(want.sum, got.sum);
        EXPECT_EQ(want.fn, got.fn);
        EXPECT_EQ(want.i, got.i);
        EXPECT_EQ(want.fp, got.fp);
        EXPECT_EQ(want.fd, got.fd);
        EXPECT_EQ(want.phone, got.phone);
        EXPECT_EQ(want.code, got.code);
        EXPECT_EQ(want.message, got.message);
    }
    // A sum that is not a number (a file changed by other means) reads as 0.
    tool("UPDATE PURCHASE_RESULTS SET SUM='abc' WHERE TASK_ID=20;");
    // SQLite does not enforce column types: text that is no number stays text even in a REAL
    // column, so the reader has to cope with it, and the rest of the row still loads.
    ASSERT_TRUE(db_->readLastPurchaseResultDb(last));
    EXPECT_EQ(0.0, last.sum);

    ASSERT_EQ(0, db_->resetPurchaseResultsDb());
    EXPECT_FALSE(db_->readLastPurchaseResultDb(last));
}

TEST_F(ReceiptsDbCloud, TheTriggerKeepsTheNewestFifty)
{
    struct Case {
        const char* what;
        std::vector<time_t> oldest;  // dates of the first rows, then 1001.. for the rest of 50
        size_t left;
        time_t oldestLeft;
    };
    // The trigger removes every row that shares the oldest date. In the first case row 51 pushes
    // out the single row dated 1000, leaving 50 from 1001 on. In the second both rows dated 1000
    // go at once, leaving 49 from 1002 on.
    const Case cases[] = {
        {"one oldest row", {1000}, 50, 1001},
        {"two rows share the oldest date", {1000, 1000}, 49, 1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, db_->resetPurchaseResultsDb());
        uint64_t task = 1;
        for (time_t d : c.oldest)
            ASSERT_EQ(0, db_->savePurchaseResultDb(purchase(task++, d)));
        // Dates go on from where the first rows end and the loop stops by task number: with two
        // first rows, tasks 3 to 50 get the dates 1002 to 1049.
        for (time_t d = 1000 + static_cast<time_t>(c.oldest.size()); task <= 50; ++d)
            ASSERT_EQ(0, db_->savePurchaseResultDb(purchase(task++, d)));
        // Fifty rows are still allowed; the condition of the trigger is more than 50, so nothing
        // has been removed so far.
        ASSERT_EQ("50\n", tool("SELECT COUNT(*) FROM PURCHASE_RESULTS;"));
        ASSERT_EQ(0, db_->savePurchaseResultDb(purchase(51, 9000)));
        std::vector<JSON::JSON_PURCHASE_DOCUMENT_RESULT> rows;
        ASSERT_EQ(0, db_->readPurchaseResultsDb(rows));
        // Checked before front() and back() are used. The newest row comes first, so back() is the
        // oldest one left.
        ASSERT_EQ(c.left, rows.size());
        EXPECT_EQ(51u, rows.front().taskId);
        EXPECT_EQ(c.oldestLeft, rows.back().dateTime);
    }
}

// Shift and money documents kept for the cabinet: each its own row, read
// back whole by a store opened afresh (a restart), gone once deleted; a row
// that does not read is left out and the others still come.
TEST_F(ReceiptsDbCloud, CabinetDocumentsAreKeptAcrossARestartUntilDeleted)
{
    ReceiptsDb::Kept<JSON::SHIFT_DOCUMENT_REPORT_JSON> shift;
    shift.report.uuid = "reg-'1";
    JSON::SHIFTS s;
    // The highest 32-bit value here and the highest 64-bit value for sum_cash_end show whether a
    // number is narrowed or turned signed on the way. SQLite's own integers are signed and could
    // not hold the second.
    s.shift = 4294967295ULL;
    s.number = 12;
    s.date = "2026-12-28T10:00:00.000+03:00";
    s.type = JSON::CLOSE_SHIFT;
    s.sum_cash_begin = 100;
    s.sum_cash_end = 18446744073709551615ULL;
    s.count_cash_out = 2;
    s.count_cash_in = 3;
    // The double quotes have to be escaped inside a JSON text, the apostrophe matters to SQL, and
    // the Cyrillic letters are in CP866, which is not valid UTF-8.
    s.cashier = toCp866("Иван \"Грозный\" O'Neil");
    s.counters = {{JSON::SALE, {{JSON::CASH, 1, 200}, {JSON::CASHLESS, 2, 300}}, 500},
                  {JSON::REFUND, {{JSON::CASH, 0, 0}, {JSON::CASHLESS, 1, 50}}, 50}};
    shift.report.shifts = {s};
    // The uuid is the same for both money documents, so they can be told apart by row and content
    // but not by uuid.
    ReceiptsDb::Kept<JSON::MONEY_DOCUMENT_REPORT_JSON> in, out;
    in.report.uuid = out.report.uuid = "reg-1";
    in.report.documents = {{7, 1, "2026-12-28T10:01:00.000+03:00", "MONEY_IN", 1000, "NULL"}};
    out.report.documents = {{7, 2, "2026-12-28T10:02:00.000+03:00", "MONEY_OUT", 300, toCp866("Пётр")}};
    // The shift is saved between the two money documents so that the numbering of rows across both
    // kinds is tested. Saving puts the row number into the object, and deleteCabinetReport needs
    // it later.
    ASSERT_EQ(0, db_->saveCabinetReport(in));
    ASSERT_EQ(0, db_->saveCabinetReport(shift));
    ASSERT_EQ(0, db_->saveCabinetReport(out));
    EXPECT_LT(in.row, shift.row);
    EXPECT_LT(shift.row, out.row);

    // The new store is built before the assignment destroys the old one, so for a moment both
    // exist. It is started without an edition, and the saved rows must survive that.
    db_ = std::make_unique<ReceiptsDb>();
    db_->startUp(nullptr);
    std::vector<ReceiptsDb::Kept<JSON::SHIFT_DOCUMENT_REPORT_JSON>> shifts;
    std::vector<ReceiptsDb::Kept<JSON::MONEY_DOCUMENT_REPORT_JSON>> money;
    // One call sorts the rows by kind into the two vectors and keeps the order of rows within
    // each.
    ASSERT_EQ(0, db_->readCabinetReports(shifts, money));
    ASSERT_EQ(1u, shifts.size());
    ASSERT_EQ(2u, money.size());
    EXPECT_EQ(shift.row, shifts[0].row);
    EXPECT_EQ("reg-'1", shifts[0].report.uuid);
    ASSERT_EQ(1u, shifts[0].report.shifts.size());
    // This reference points into shifts and is not to be used after the vector is read again
    // further down.
    const JSON::SHIFTS& got = shifts[0].report.shifts[0];
    EXPECT_EQ(s.shift, got.shift);
    EXPECT_EQ(s.number, got.number);
    EXPECT_EQ(s.date, got.date);
    EXPECT_EQ(s.type, got.type);
    EXPECT_EQ(s.sum_cash_begin, got.sum_cash_begin);
    EXPECT_EQ(s.sum_cash_end, got.sum_cash_end);
    EXPECT_EQ(s.count_cash_out, got.count_cash_out);
    EXPECT_EQ(s.count_cash_in, got.count_cash_in);
    EXPECT_EQ(s.cashier, got.cashier);
    ASSERT_EQ(s.counters.size(), got.counters.size());
    for (size_t i = 0; i < s.counters.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.counters[i].type, got.counters[i].type);
        EXPECT_EQ(s.counters[i].total, got.counters[i].total);
        ASSERT_EQ(2u, got.counters[i].payments.size());
        for (size_t p = 0; p < 2; ++p) {
            EXPECT_EQ(s.counters[i].payments[p].type, got.counters[i].payments[p].type);
            EXPECT_EQ(s.counters[i].payments[p].count, got.counters[i].payments[p].count);
            EXPECT_EQ(s.counters[i].payments[p].sum, got.counters[i].payments[p].sum);
        }
    }
    // Listed in the order of their rows, so that index i matches money[i]. The cashier is compared
    // after the loop because one of the two does not come back as it was saved.
    const ReceiptsDb::Kept<JSON::MONEY_DOCUMENT_REPORT_JSON>* want[] = {&in, &out};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const JSON::MONEY_DOCUMENT_REPORT& w = want[i]->report.documents[0];
        EXPECT_EQ(want[i]->row, money[i].row);
        ASSERT_EQ(1u, money[i].report.documents.size());
        const JSON::MONEY_DOCUMENT_REPORT& g = money[i].report.documents[0];
        EXPECT_EQ("reg-1", money[i].report.uuid);
        EXPECT_EQ(w.shift, g.shift);
        EXPECT_EQ(w.number, g.number);
        EXPECT_EQ(w.date, g.date);
        EXPECT_EQ(w.type, g.type);
        EXPECT_EQ(w.sum, g.sum);
    }
    EXPECT_EQ(toCp866("Пётр"), money[1].report.documents[0].cashier);
    EXPECT_EQ("", money[0].report.documents[0].cashier) << "a cashier called NULL reads as no name, the row still read";

    ASSERT_EQ(0, db_->deleteCabinetReport(in.row));
    // The text is valid JSON, but shift is a string where a number belongs, so reading it as a
    // report fails although parsing it does not.
    tool("UPDATE CABINET_REPORTS SET DOCUMENT='{\"shift\":\"x\"}' WHERE ID=" + std::to_string(shift.row) + ";");
    // The same vectors are passed again, so the read has to empty them first; the shift from the
    // earlier read would otherwise still be there.
    ASSERT_EQ(0, db_->readCabinetReports(shifts, money));
    EXPECT_TRUE(shifts.empty()) << "an unreadable row is left out";
    ASSERT_EQ(1u, money.size());
    EXPECT_EQ(out.row, money[0].row);
}

TEST_F(ReceiptsDbCloud, CancelledNumbers)
{
    EXPECT_FALSE(db_->isReceiptCanceled(123)) << "empty table";
    ASSERT_EQ(0, db_->updateCanceledDoc(123));
    ASSERT_EQ(0, db_->updateCanceledDoc(123)) << "the same number may come twice";
    // The highest unsigned 64-bit value lies above SQLite's largest integer, and saving it must
    // still succeed.
    ASSERT_EQ(0, db_->updateCanceledDoc(18446744073709551615ULL));
    EXPECT_TRUE(db_->isReceiptCanceled(123));
    EXPECT_FALSE(db_->isReceiptCanceled(124));
    EXPECT_FALSE(db_->isReceiptCanceled(0));
    EXPECT_TRUE(logged("This receipt not found!"));
}

TEST_F(ReceiptsDbCloud, PurchaseBackupsAreRestoredAndDeleted)
{
    Receipt_new none;
    // Finding no backup is reported as 0, like deleting none, and is not an error. A result of 1
    // means that there is one, and -1 that the store could not be read.
    EXPECT_EQ(0, db_->loadPurchaseBackup(none));
    EXPECT_EQ(0, db_->hasPurchaseBackup());
    EXPECT_EQ(0, db_->deleteAllPurchasesBackup()) << "none to delete";

    Receipt_new sale = fullReceipt(1, 2);
    ASSERT_EQ(0, db_->saveReceipt(sale));
    EXPECT_EQ(0, db_->hasPurchaseBackup()) << "a sale is no backup";
    for (int n = 2; n <= 4; ++n) {
        // The number of lines equals the receipt number, so the restored backup can be recognised:
        // receipt 2 has two lines, and its second is position 202.
        Receipt_new backup = fullReceipt(n, n);
        backup.IS_BACKUP = true;
        ASSERT_EQ(0, db_->saveReceipt(backup));
    }
    EXPECT_EQ(1, db_->hasPurchaseBackup());
    Receipt_new restored;
    // With three backups stored, the one saved first is restored.
    ASSERT_EQ(1, db_->loadPurchaseBackup(restored));
    EXPECT_EQ(2, restored.RECEIPT_NUM);
    EXPECT_TRUE(restored.IS_BACKUP);
    EXPECT_EQ(2u, restored.positions.size());
    EXPECT_EQ(fullPosition(202).goods_name, restored.positions[1].goods_name);

    EXPECT_EQ(0, db_->deleteAllPurchasesBackup());
    EXPECT_EQ(1, db_->receiptDbSize());
    // The backups had 2 + 3 + 4 = 9 lines, and all of them must go with their receipts; the two
    // left belong to the sale with ID 1.
    EXPECT_EQ("1|2\n", tool("SELECT ID, COUNT(*) FROM POSITIONS GROUP BY ID;")) << "only the sale's lines stay";
    EXPECT_EQ(0, db_->loadPurchaseBackup(none));
    EXPECT_EQ(0, db_->hasPurchaseBackup());
    tool("DROP TABLE RECEIPTS;");
    EXPECT_EQ(-1, db_->hasPurchaseBackup()) << "a store that cannot be read";
}

// The commit of a fiscalized receipt: its row once however often it comes,
// the backups only with a commit that asks for it, nothing on a failure.
TEST_F(ReceiptsDbCloud, CommitStoresAFiscalizedReceiptOnceAndTakesTheBackupsWithIt)
{
    Receipt_new sale = fullReceipt(1, 2);
    ASSERT_EQ(0, db_->saveReceipt(sale));
    for (int n = 2; n <= 3; ++n) {
        Receipt_new backup = fullReceipt(n, 1);
        backup.IS_BACKUP = true;
        ASSERT_EQ(0, db_->saveReceipt(backup));
    }
    Receipt_new closed = fullReceipt(5, 2);
    // The other receipts carry FD number 345, so a different number marks this one as not yet
    // stored.
    closed.FD_NUMBER = 346;
    // The third step matters most: the receipt is already stored, yet a commit that asks for it
    // must still drop both backups. The fourth repeats this with nothing left to do and must
    // succeed too.
    struct Step {
        bool dropBackups;
        const char* rows;  // FD_NUMBER|IS_BACKUP|lines, in row order
    } steps[] = {
        {false, "345|0|2\n345|1|1\n345|1|1\n346|0|2\n"},
        {false, "345|0|2\n345|1|1\n345|1|1\n346|0|2\n"},  // settled again: stored once
        {true, "345|0|2\n346|0|2\n"},
        {true, "345|0|2\n346|0|2\n"},
    };
    const std::string rows = "SELECT R.FD_NUMBER, R.IS_BACKUP, (SELECT COUNT(*) FROM POSITIONS P WHERE P.ID=R.ID) "
                             "FROM RECEIPTS R ORDER BY R.ID;";
    for (const Step& s : steps) {
        EXPECT_EQ(0, db_->commitPurchase(closed, s.dropBackups));
        EXPECT_EQ(s.rows, tool(rows)) << s.dropBackups;
    }

    // A write that fails changes nothing: the backup stays for the next try.
    Receipt_new backup = fullReceipt(6, 1);
    backup.IS_BACKUP = true;
    ASSERT_EQ(0, db_->saveReceipt(backup));
    Receipt_new next = fullReceipt(7, 1);
    next.FD_NUMBER = 347;
    // RAISE(FAIL) stops the statement but undoes nothing done before it and leaves the transaction
    // open. Whatever the commit has already written must therefore be rolled back by the commit
    // itself.
    tool("CREATE TRIGGER FULL BEFORE INSERT ON POSITIONS BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END;");
    EXPECT_EQ(-1, db_->commitPurchase(next, true));
    // No row with 347 was left behind, and the backup in the last row is still there although the
    // commit asked to drop it.
    EXPECT_EQ("345|0|2\n346|0|2\n345|1|1\n", tool(rows));
}

TEST_F(ReceiptsDbCloud, ReceiptsOlderThan72HoursAreRemoved)
{
    // Receipt times are local and the clock is set in UTC, so a zone without an offset keeps the
    // hours in the table comparable.
    ZoneGuard zone("UTC0");
    struct Case {
        const char* what;
        int day, month, year, hour, minute;  // of the receipt
        const char* now;                     // the clock, UTC
        bool backup;
        bool stays;
    };
    // The limit itself counts as old: from noon on the 10th to noon on the 13th is 3 x 24 = 72
    // hours and the receipt goes, while a minute less keeps it. From noon on 31 January to 11:00
    // on 3 February is 71 hours, so days must be counted across the month's end.
    const Case cases[] = {
        {"71 h 59 min old", 10, 3, 26, 12, 0, "2026-03-13 11:59", false, true},
        {"72 h old", 10, 3, 26, 12, 0, "2026-03-13 12:00", false, false},
        {"dated later in the month (clock set back)", 20, 3, 26, 12, 0, "2026-03-10 12:00", false, true},
        {"last day of a month, 71 h later", 31, 1, 26, 12, 0, "2026-02-03 11:00", false, true},
        {"four-digit year, 80 h old", 10, 3, 2026, 12, 0, "2026-03-13 20:00", false, false},
        {"a backup is never removed by age", 1, 1, 26, 12, 0, "2026-03-13 20:00", true, true},
        {"not reported, 5 days old", 5, 3, 26, 12, 0, "2026-03-10 12:00", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, db_->clearReceiptsDb());
        Receipt_new r = fullReceipt(1, 2);
        r.DAY = c.day;
        r.MONTH = c.month;
        r.YEAR = c.year;
        r.HOURS = c.hour;
        r.MINUTES = c.minute;
        r.IS_BACKUP = c.backup;
        ASSERT_EQ(0, db_->saveReceipt(r));
        tm t{};
        // strptime sets just the fields in the format, so t starts zeroed to have the seconds at
        // 0. timegm then reads the result as UTC whatever the zone.
        ASSERT_TRUE(strptime(c.now, "%Y-%m-%d %H:%M", &t));
        ClockGuard clock(timegm(&t));
        ASSERT_EQ(0, db_->removeOldReceipts());
        EXPECT_EQ(c.stays ? 1 : 0, db_->receiptDbSize());
        // The two lines must go or stay together with their receipt.
        EXPECT_EQ(c.stays ? 2 : 0, db_->positionsDbSize());
    }
}

// The cleaner reads only the rows that may be old through its index; every
// creation date text, the register's own and any other a file may hold, is
// still judged as the age rule judges it, all in one pass.
TEST_F(ReceiptsDbCloud, TheCleanerJudgesEveryDateTextAsTheAgeRuleDoes)
{
    ZoneGuard zone("UTC0");
    // The texts are day, month, year, hour and minute with two digits each: 1003261210 is 10 March
    // 2026, 12:10, which is 71 hours 50 minutes before the clock set below.
    const char* const dates[] = {
        "1303261200",   // now
        "1003261210",   // 71 h 50 min old: inside the margin the index leaves
        "1003261201",   // 71 h 59 min
        "1003261200",   // 72 h
        "1003261159",   // 72 h 1 min
        "0103261200",   // 12 days
        "1512251200",   // three months
        "1403261200",   // tomorrow (a clock set back)
        "2004261200",   // next month
        "3102261200",   // a day the month lacks
        "0003261200",   // day 00
        "1300261200",   // month 00
        "1313251200",   // month 13
        "1003262500",   // hour 25
        "3503261200",   // day 35
        "100320261200", // four-digit year
        "10032612",     // no minutes
        "",             // empty
        "ab03261200",   // not digits
    };
    for (const char* date : dates) {
        Receipt_new r = fullReceipt(1, 1);
        ASSERT_EQ(0, db_->saveReceipt(r));
        // The date is overwritten after saving, in the row with the highest ID, which is the one
        // just added. This way texts that are no real date get into the file too.
        tool("UPDATE RECEIPTS SET RECEIPT_CREATE_DATE='" + std::string(date) + "' WHERE ID=(SELECT max(ID) FROM RECEIPTS);");
    }
    // A backup as old as the oldest stays.
    Receipt_new backup = fullReceipt(2, 1);
    backup.IS_BACKUP = true;
    ASSERT_EQ(0, db_->saveReceipt(backup));
    // The same date also stands in the list above on an ordinary receipt, so that one goes and the
    // backup stays.
    tool("UPDATE RECEIPTS SET RECEIPT_CREATE_DATE='1512251200' WHERE IS_BACKUP!=0;");

    tm t{};
    ASSERT_TRUE(strptime("2026-03-13 12:00", "%Y-%m-%d %H:%M", &t));
    ClockGuard clock(timegm(&t));
    // The expected rows come from the age rule itself, asked about one date at a time, with the
    // same "now" as the clock. The test thus shows that the search by index agrees with the rule;
    // the two checks at the end pin the limit itself.
    std::string staying;
    for (const char* date : dates)
        if (!Convert::date_difference("1303261200", date, ReceiptsDb::OLD_RECEIPT_MINUTES))
            staying += std::string(date) + "|0\n";
    // The backup was saved last, so it has the highest ID and comes last in the list ordered by
    // ID.
    staying += "1512251200|1\n";
    ASSERT_EQ(0, db_->removeOldReceipts());
    EXPECT_EQ(staying, tool("SELECT RECEIPT_CREATE_DATE, IS_BACKUP FROM RECEIPTS ORDER BY ID;"));
    // Every receipt here was saved with one line, so equal counts mean that no lines were left
    // without a receipt.
    EXPECT_EQ(tool("SELECT COUNT(*) FROM RECEIPTS;"), tool("SELECT COUNT(*) FROM POSITIONS;"));
    EXPECT_NE(std::string::npos, staying.find("1003261201|")) << "71 h 59 min stays";
    EXPECT_EQ(std::string::npos, staying.find("1003261200|")) << "72 h goes";
}

}  // namespace
