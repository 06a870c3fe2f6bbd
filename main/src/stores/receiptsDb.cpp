// The receipts store: its request runners, row callbacks, tables, sizes,
// clearing, column migration and start-up.
#include "receiptsDb.h"

#include "ami.h"
#include "convert.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "sqlite_store.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Shortens a path for the log: "/Varno/receiptsDb.db" gives "receiptsDb.db", and a name without a
// slash comes back whole.
std::string fileName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A null pointer gives 0, and so does text that does not start with a number, as atoi has no way
// to report it.
int toInt(const char* text) { return text ? std::atoi(text) : 0; }

const char* const kCanceledTable = "CREATE TABLE IF NOT EXISTS CANCELED(ID INT);";
// A receipt's lines are read by its ID: no scan of every line stored.
const char* const kPositionsIndex = "CREATE INDEX IF NOT EXISTS POSITIONS_ID ON POSITIONS(ID);";
// The queries that run every few seconds or with every sale find their rows
// without reading every receipt stored: the next one to report (a handful of
// rows, in ID order), the purchase backups, a fiscalized receipt by its
// document and storage numbers, and the cleaner's receipts that may be old
// (by the creation date's key).
std::string receiptsIndexes()
{
    // SQLite uses an index with a WHERE only for queries whose own conditions imply it, so a query
    // for unsent receipts must keep both IS_CABINET_SEND=0 and IS_BACKUP=0 to profit. RECEIPTS_AGE
    // likewise serves only queries that use the very expression ageKey() returns.
    return "CREATE INDEX IF NOT EXISTS RECEIPTS_NOT_SENT ON RECEIPTS(IS_CABINET_SEND, IS_BACKUP) "
           "WHERE IS_CABINET_SEND=0 AND IS_BACKUP=0;"
           "CREATE INDEX IF NOT EXISTS RECEIPTS_BACKUP ON RECEIPTS(IS_BACKUP) WHERE IS_BACKUP!=0;"
           "CREATE INDEX IF NOT EXISTS RECEIPTS_FD ON RECEIPTS(FD_NUMBER, FS_NUMBER, IS_BACKUP);"
           "CREATE INDEX IF NOT EXISTS RECEIPTS_AGE ON RECEIPTS(IS_BACKUP, " +
           ReceiptsDb::ageKey() + ");";
}

const char* const kTasksTable = "CREATE TABLE IF NOT EXISTS TASKS(TASK_ID INTEGER DEFAULT -1,RESULT INTEGER DEFAULT -1,"
                                "MESSAGE TEXT DEFAULT '',TYPE INTEGER DEFAULT -1);";
const char* const kPurchaseResultsTable =
    "CREATE TABLE IF NOT EXISTS PURCHASE_RESULTS(TASK_ID INTEGER DEFAULT -1,STATUS INTEGER DEFAULT -1,"
    "NUMBER INTEGER DEFAULT -1,SHIFT INTEGER DEFAULT -1,DATE INTEGER DEFAULT -1,SUM REAL DEFAULT 0,"
    "FN TEXT DEFAULT '',I TEXT DEFAULT '',FP TEXT DEFAULT '',FD INTEGER DEFAULT -1,"
    "PHONE TEXT DEFAULT '',CODE INTEGER DEFAULT -1,MESSAGE TEXT DEFAULT '');";
// KIND is the document's cabinet step (9 money, 10 shift); CASHIER its
// cashier's name as the register keeps it (CP866); DOCUMENT the rest.
const char* const kCabinetReportsTable =
    "CREATE TABLE IF NOT EXISTS CABINET_REPORTS(ID INTEGER PRIMARY KEY AUTOINCREMENT,KIND INTEGER NOT NULL,"
    "UUID TEXT NOT NULL DEFAULT '',CASHIER TEXT NOT NULL DEFAULT '',DOCUMENT TEXT NOT NULL);";

}  // namespace

// An empty path selects the default file under the root. file_ is built from path_, and members
// are initialised in the order of their declaration, so path_ has to be declared before file_.
ReceiptsDb::ReceiptsDb(const std::string& path)
    : path_(path.empty() ? Platform_Path("/Varno/receiptsDb.db") : path),
      file_(std::make_unique<SqliteStore::Handle>(path_)),
      convert_(std::make_unique<Convert>())
{
}

ReceiptsDb::~ReceiptsDb() = default;

// Gives the SQL expression that turns a creation date of the form DDMMYYhhmm into YYMMDDhhmm, so
// that comparing text compares time. "3112242359" becomes "2412312359", which sorts before
// "2501010000" for the next day. Text that does not fit the pattern gives an empty key, which
// sorts before any date.
const std::string& ReceiptsDb::ageKey()
{
    // A day, month or year of 00 would count from before the date its key
    // gives, so it takes the empty key too.
    static const std::string key =
        "(CASE WHEN RECEIPT_CREATE_DATE GLOB '[0-3][0-9][01][0-9][0-9][0-9][0-2][0-9][0-5][0-9]' "
        "AND substr(RECEIPT_CREATE_DATE,1,2)!='00' AND substr(RECEIPT_CREATE_DATE,3,2)!='00' "
        "THEN substr(RECEIPT_CREATE_DATE,5,2)||substr(RECEIPT_CREATE_DATE,3,2)||substr(RECEIPT_CREATE_DATE,1,2)"
        "||substr(RECEIPT_CREATE_DATE,7,4) ELSE '' END)";
    return key;
}

// ---- runners ----

int ReceiptsDb::runRequest(Runner which, Request& request, bool transaction)
{
    // Indexed by the value of `which`, so the order of these names must follow the order of
    // Runner.
    static const char* const kNames[] = {"makeReceiptsRequest", "makeTasksRequest", "makePurchaseResultsRequest",
                                         "makeCabinetReportsRequest"};
    const char* name = kNames[static_cast<int>(which)];
    SqliteStore::RowCallback cb = callbackReceipts;
    // Each of these three runners empties its list first, so the list holds the rows of the latest
    // request alone. The receipt lists are not emptied here; whoever starts a receipts query has
    // to see to that.
    if (which == Runner::TASKS) {
        foundTasks.clear();
        cb = callbackTasks;
    } else if (which == Runner::PURCHASE_RESULTS) {
        foundPurchaseResults.clear();
        cb = callbackPurchaseResults;
    } else if (which == Runner::CABINET_REPORTS) {
        foundCabinetReports.clear();
        cb = callbackCabinetReports;
    }
    std::string error;
    int opened = SQLITE_OK;
    sqlite3* db = file_->get(&opened, &error);
    // A file that cannot be opened ends the request here, without going through handleDamage.
    if (!db) {
        if (which == Runner::RECEIPTS)
            logERR_c(0, "Can't open %s db: %s", fileName(path_).c_str(), error.c_str());
        else
            logERR_c(0, "%s Can't open receiptsDb.db: %s", name, error.c_str());
        return -1;
    }
    // The statements stay prepared on the open file for the next request.
    SqliteStore::Statements* kept = file_->statements();
    const int rc = transaction ? SqliteStore::execTransaction(db, request.sql, request.binds, cb, this, kept)
                               : SqliteStore::exec(db, request.sql, request.binds, cb, this, kept);
    if (rc != SQLITE_OK) {
        // The rollback of a failed transaction may have replaced the text.
        error = sqlite3_errcode(db) == SQLITE_OK ? sqlite3_errstr(rc) : sqlite3_errmsg(db);
        if (which == Runner::RECEIPTS)
            logERR_c(0, "SQL error: %s %s %d", sqlite3_errstr(rc), error.c_str(), rc);
        else
            logERR_c(0, "%s SQL error: %s %d", name, error.c_str(), rc);
        // After a failure the file is opened afresh, as a damaged one must be.
        file_->close();
        // The file is closed before this call because handleDamage may rename it and open a new
        // one. Even when the tables are made anew the request still returns -1: its statement has
        // not been run on the new file.
        handleDamage(rc, error);
        if (which != Runner::RECEIPTS)
            logERR_c(0, "%s Failed!", name);
        return -1;
    }
    if (which != Runner::RECEIPTS)
        logDBG_c(0, "%s Success", name);
    return 0;
}

void ReceiptsDb::handleDamage(int rc, const std::string& error)
{
    // Extended SQLite codes keep the primary code in the low byte: 267 & 0xff is 11,
    // SQLITE_CORRUPT. The text is searched as well, for the same failure arriving under another
    // code.
    const int primary = rc & 0xff;
    if (primary != SQLITE_NOTADB && primary != SQLITE_CORRUPT &&
        error.find("is encrypted or is not a database") == std::string::npos)
        return;
    // Kept aside, not deleted: unreported receipts and backups stay recoverable.
    logERR_c(0, "move aside %s (damaged)", fileName(path_).c_str());
    // If the file cannot be moved, nothing is rebuilt, and the damaged file stays where it is.
    if (!SqliteStore::moveAside(path_))
        return;
    const size_t slash = path_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path_.substr(0, slash);
    // The rename is an entry in the directory, so the directory is synced to keep it through a
    // power cut. A directory that cannot be opened is passed over, and the rebuild goes on.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    rebuildSchema();
}

void ReceiptsDb::rebuildSchema()
{
    // The next receipt and its backup need the tables at once, not at the
    // next start.
    std::string sql;
    // The statements are joined with nothing between them, so each must end with its own
    // semicolon.
    for (const std::string& statement : schemaStatements())
        sql += statement;
    std::string error;
    int opened = SQLITE_OK;
    sqlite3* db = file_->get(&opened, &error);
    // Goes to SqliteStore directly rather than through runRequest, whose failure path would call
    // handleDamage and come back here. One transaction means that either the whole schema is made
    // or none of it. Without a connection rc takes the code of the failed open.
    const int rc = db ? SqliteStore::execTransaction(db, sql, {}, nullptr, nullptr) : opened;
    if (rc != SQLITE_OK) {
        // The message is taken before the close because it belongs to the connection.
        logERR_c(0, "%s NOT MADE ANEW: %s", fileName(path_).c_str(), db ? sqlite3_errmsg(db) : error.c_str());
        file_->close();
        SqliteStore::noteNotMade(path_);
        return;
    }
    logERR_c(0, "%s MADE ANEW WITH ITS TABLES", fileName(path_).c_str());
}

// The schema for a fresh file, tables before the indexes and the trigger that refer to them. It
// has to match what startUp creates, so a table added there belongs here too, or it will be
// missing after a rebuild until the next start.
std::vector<std::string> ReceiptsDb::schemaStatements() const
{
    std::vector<std::string> all = {createReceiptsStatement(), createPositionsStatement(), kCanceledTable,
                                    kPositionsIndex, receiptsIndexes(), kTasksTable, kCabinetReportsTable};
    if (purchaseResults_) {
        all.emplace_back(kPurchaseResultsTable);
        all.push_back(purchaseResultsTrigger(PURCHASE_RESULTS_LIMIT));
    }
    return all;
}

// Locks and runs the request already prepared. Methods that hold mutex_ call runReceipts instead,
// since locking the same mutex twice would hang the thread.
int ReceiptsDb::makeReceiptsRequest()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runReceipts();
}

int ReceiptsDb::makeTasksRequest()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runRequest(Runner::TASKS, tasksRequest_);
}

int ReceiptsDb::makePurchaseResultsRequest()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runRequest(Runner::PURCHASE_RESULTS, purchaseResultsRequest_);
}

void ReceiptsDb::waitReady() const
{
    // The rows arrive on this thread, so the flag is normally set already;
    // the bound keeps a query without rows from hanging its caller.
    for (int i = 0; !queryReceiptsRdy && i < 1000; ++i)
        Platform_SleepTicks(Platform_MsToTicks(1));
}

void ReceiptsDb::pauseAfterPositions() const { Platform_SleepTicks(Platform_MsToTicks(500)); }

// ---- row callbacks ----

int ReceiptsDb::callbackReceipts(void* store, int argc, char** argv, char** names)
{
    // The op flags, set before a query, decide where its values go. Several are cleared at the
    // first column they see, so they look at just one value; opGetReceipt lasts for one row, and
    // opGetPositions and opGetTimeAndId stay on until whoever set them clears them.
    ReceiptsDb& s = *static_cast<ReceiptsDb*>(store);
    logDBG_c(0, "CALLBACK RECEIPTS!");
    for (int i = 0; i < argc; ++i) {
        const char* value = argv[i] ? argv[i] : "NULL";
        const std::string name = names[i] ? names[i] : "";
        const bool count = name == "COUNT(*)";
        const bool null = std::strcmp(value, "NULL") == 0;
        if (s.opShowAllDatabase)
            logDBG_c(0, "%s = %s", name.c_str(), value);
        // Cleared whether or not the column matched, so COUNT(*) has to be the first column of the
        // query.
        if (s.opGetSize) {
            if (count)
                s.receiptsCnt = null ? 0 : toInt(value);
            s.opGetSize = 0;
        }
        if (s.opGetPosSize) {
            if (count)
                s.positionsCnt = null ? 0 : toInt(value);
            s.opGetPosSize = 0;
        }
        // The first column of the first row decides: any value but NULL and a count means that the
        // receipt exists. Without rows the callback does not run, and flagReceiptExists keeps the
        // value it had.
        if (s.opIsReceiptExists) {
            if (!count && !null)
                s.flagReceiptExists = 1;
            s.opIsReceiptExists = 0;
        }
        // Stored as name, value, name, value. NULL columns are left out, so a reader must search
        // by name and not count on a fixed position.
        if (s.opGetReceipt && !count && !null) {
            s.foundReceipt.push_back(name);
            s.foundReceipt.emplace_back(value);
        }
        if (s.opGetPositions && !count && !null) {
            s.foundPositions.push_back(name);
            s.foundPositions.emplace_back(value);
        }
        // ID has to be the first column, as the flag is gone after it. A NULL there gives -1.
        if (s.opFindId) {
            if (name == "ID")
                s.idOfReceipt = null ? -1 : toInt(value);
            s.opFindId = 0;
        }
        // Here a NULL is kept as the word "NULL", so a row always adds the same number of entries
        // and ids stay in step with their dates.
        if (s.opGetTimeAndId && (name == "ID" || name == "RECEIPT_CREATE_DATE"))
            s.idReceiptTime.emplace_back(value);
    }
    // Cleared after the first row, so foundReceipt gets one receipt even if more rows match, while
    // positions go on being collected row by row.
    s.opGetReceipt = 0;
    s.queryReceiptsRdy = 1;
    return 0;
}

namespace {

// Name and value of every column but a count and a NULL.
void collectColumns(std::vector<std::string>& into, int argc, char** argv, char** names)
{
    // The same name and value pairs as callbackReceipts builds, with no flags: runRequest has
    // already chosen the list by choosing the callback.
    for (int i = 0; i < argc; ++i) {
        if (!argv[i] || std::strcmp(argv[i], "NULL") == 0 || std::strcmp(names[i], "COUNT(*)") == 0)
            continue;
        into.emplace_back(names[i]);
        into.emplace_back(argv[i]);
    }
}

}  // namespace

int ReceiptsDb::callbackTasks(void* store, int argc, char** argv, char** names)
{
    collectColumns(static_cast<ReceiptsDb*>(store)->foundTasks, argc, argv, names);
    return 0;
}

int ReceiptsDb::callbackCabinetReports(void* store, int argc, char** argv, char** names)
{
    collectColumns(static_cast<ReceiptsDb*>(store)->foundCabinetReports, argc, argv, names);
    return 0;
}

int ReceiptsDb::callbackPurchaseResults(void* store, int argc, char** argv, char** names)
{
    // Unlike collectColumns this keeps COUNT(*), so a counting query leaves the pair "COUNT(*)"
    // and its number in foundPurchaseResults.
    ReceiptsDb& s = *static_cast<ReceiptsDb*>(store);
    for (int i = 0; i < argc; ++i) {
        if (!argv[i] || std::strcmp(argv[i], "NULL") == 0)
            continue;
        s.foundPurchaseResults.emplace_back(names[i]);
        s.foundPurchaseResults.emplace_back(argv[i]);
    }
    return 0;
}

void ReceiptsDb::enableCallbackOut()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Makes callbackReceipts log each column it gets, until disableCallbackOut; rows of the other
    // three runners are not affected.
    opShowAllDatabase = 1;
}

void ReceiptsDb::disableCallbackOut()
{
    std::lock_guard<std::mutex> lock(mutex_);
    opShowAllDatabase = 0;
}

// ---- tables ----

int ReceiptsDb::createReceiptsDb()
{
    std::lock_guard<std::mutex> lock(mutex_);
    logINFO_c(0, "Try to create receipts db");
    // Tables come before the indexes on them. The first failure ends the run with -1, and the
    // steps already done stay in the file.
    const std::pair<std::string, const char*> steps[] = {
        {createReceiptsStatement(), "Failed to create receipts base!"},
        {createPositionsStatement(), "Failed to create positions base!"},
        {kCanceledTable, "Failed to create table canceled!"},
        {kPositionsIndex, "Failed to create positions base!"},
        {receiptsIndexes(), "Failed to create receipts base!"},
    };
    for (const auto& step : steps) {
        receiptsRequest_.set(step.first);
        if (runReceipts() != 0) {
            logERR_c(0, "%s", step.second);
            return -1;
        }
    }
    return 0;
}

int ReceiptsDb::createTasksDb()
{
    std::lock_guard<std::mutex> lock(mutex_);
    logINFO_c(0, "%s", __PRETTY_FUNCTION__);
    return runCloud(Runner::TASKS, kTasksTable, {}, __PRETTY_FUNCTION__);
}

int ReceiptsDb::createCabinetReportsDb()
{
    std::lock_guard<std::mutex> lock(mutex_);
    logINFO_c(0, "%s", __PRETTY_FUNCTION__);
    return runCloud(Runner::CABINET_REPORTS, kCabinetReportsTable, {}, __PRETTY_FUNCTION__);
}

// Makes the table alone; startUp adds its trigger in a separate call.
int ReceiptsDb::createPurchaseResultsDb()
{
    std::lock_guard<std::mutex> lock(mutex_);
    logINFO_c(0, "%s", __PRETTY_FUNCTION__);
    return runCloud(Runner::PURCHASE_RESULTS, kPurchaseResultsTable, {}, __PRETTY_FUNCTION__);
}

int ReceiptsDb::queryRows(uint8_t& collector, std::string sql, std::vector<std::string> binds)
{
    // The flag is lowered and the collector raised before the query because callbackReceipts reads
    // both while rows arrive. The caller must hold mutex_.
    queryReceiptsRdy = 0;
    collector = 1;
    receiptsRequest_.set(std::move(sql), std::move(binds));
    const int rc = runReceipts();
    // A query without rows never raises the flag, so it waits out the whole bound: 1000 sleeps of
    // 1 ms, about a second, with mutex_ held.
    if (rc == 0)
        waitReady();
    // Lowered here as well, since a query without rows leaves it raised and the next request would
    // then be collected by mistake.
    collector = 0;
    return rc;
}

// `count` is a reference to receiptsCnt or positionsCnt and is read after the query has filled it.
// Passed by value, it would return the number from before the query.
int ReceiptsDb::countRows(const char* sql, uint8_t& collector, const int& count)
{
    // Zeroed first so that a failed or empty answer cannot leave an old number behind.
    receiptsCnt = 0;
    positionsCnt = 0;
    if (queryRows(collector, sql) != 0) {
        logERR_c(0, "Failed to get receipts base size!");
        return -1;
    }
    return count;
}

int ReceiptsDb::receiptDbSize()
{
    std::lock_guard<std::mutex> lock(mutex_);
    logDBG_c(0, "Get receipts db size");
    // Counted on the table itself, not on a smaller index of it: a damaged
    // table shows here as before the indexes.
    return countRows("SELECT COUNT(*) FROM RECEIPTS NOT INDEXED;", opGetSize, receiptsCnt);
}

int ReceiptsDb::positionsDbSize()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return countRows("SELECT COUNT(*) FROM POSITIONS;", opGetPosSize, positionsCnt);
}

// Empties RECEIPTS and then POSITIONS, and leaves the other tables alone. These are two separate
// requests, so a -1 from the second means that the receipts are already gone.
int ReceiptsDb::clearReceiptsDb()
{
    std::lock_guard<std::mutex> lock(mutex_);
    logWARN_c(0, "Try to clear receipts db");
    receiptsRequest_.set("DELETE FROM RECEIPTS");
    if (runReceipts() != 0) {
        logERR_c(0, "Failed to clear receipts base!");
        return -1;
    }
    receiptsRequest_.set("DELETE FROM POSITIONS");
    if (runReceipts() != 0) {
        logERR_c(0, "Failed to clear positions base!");
        return -1;
    }
    return 0;
}

// ---- migration ----

bool ReceiptsDb::addColumn(const std::string& table, const std::string& column, const char* kind,
                           const char* function)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // SQLite cannot bind a table or column name, so both are written into the statement as text.
    // isStoreColumn therefore has to accept the pair before the statement is built.
    if (!isStoreColumn(table, column)) {
        logERR_c(0, "%s Failed add column %s to %s", function, column.c_str(), table.c_str());
        return false;
    }
    receiptsRequest_.set("ALTER TABLE " + table + " ADD COLUMN " + column + kind);
    // A column that is already there makes ALTER TABLE fail too, so false is the usual answer on a
    // file that has been migrated; hence a warning in the log and not an error.
    if (runReceipts() != 0) {
        logWARN_c(0, "%s Failed add column %s to %s", function, column.c_str(), table.c_str());
        return false;
    }
    logWARN_c(0, "%s Success add column %s to %s", function, column.c_str(), table.c_str());
    return true;
}

// SQLite accepts a new NOT NULL column only with a default that is not NULL. Existing rows read as
// that default, here an empty text.
bool ReceiptsDb::addClmnTxt2Db(const std::string& table, const std::string& column)
{
    return addColumn(table, column, " TEXT NOT NULL DEFAULT '';", __PRETTY_FUNCTION__);
}

bool ReceiptsDb::addClmnInt2Db(const std::string& table, const std::string& column)
{
    return addColumn(table, column, " INTEGER NOT NULL DEFAULT 0;", __PRETTY_FUNCTION__);
}

bool ReceiptsDb::addClmnReal2Db(const std::string& table, const std::string& column)
{
    return addColumn(table, column, " REAL NOT NULL DEFAULT 0;", __PRETTY_FUNCTION__);
}

// Differs from the addClmn methods in that its columns may hold NULL and its numbers default to -1
// or 0 by type. It returns 0 or an error code, not a bool.
int ReceiptsDb::addField2Table(const std::string& table, const std::string& column, FIELD_TYPE type)
{
    // Picked with type - 1, so the order must follow FIELD_TYPE, with FIELD_INTEGER as 1 and
    // FIELD_REAL as 4.
    static const char* const kKinds[] = {"INTEGER DEFAULT -1", "TEXT DEFAULT ''", "BLOB DEFAULT 0", "REAL DEFAULT 0"};
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked before the table of kinds is indexed; a value outside the range would read past its
    // ends.
    if (type < FIELD_INTEGER || type > FIELD_REAL) {
        logERR_c(0, "%s\t\tUnknown field type!", __PRETTY_FUNCTION__);
        // Emptied so that no earlier statement stays in the request after a refused call.
        receiptsRequest_.clear();
        return -1;
    }
    if (!isStoreColumn(table, column)) {
        logERR_c(0, "%s\t\t%s to add column \"%s\" to table \"%s\"", __PRETTY_FUNCTION__, "Failed", column.c_str(),
                 table.c_str());
        receiptsRequest_.clear();
        return -1;
    }
    receiptsRequest_.set("ALTER TABLE " + table + " ADD COLUMN " + column + " " + kKinds[type - 1] + ";");
    const int rc = runReceipts();
    logINFO_c(0, "%s\t\t%s to add column \"%s\" to table \"%s\"", __PRETTY_FUNCTION__, rc == 0 ? "Success" : "Failed",
              column.c_str(), table.c_str());
    return rc;
}

// ---- start-up ----

void ReceiptsDb::startUp(const AmI* ami)
{
    // A damaged file (a bad page anywhere) is kept aside before anything
    // reads it; the tables below are then made in a fresh one.
    {
        // The lock covers this block alone, because the methods called below take mutex_
        // themselves.
        std::lock_guard<std::mutex> lock(mutex_);
        file_->close();
        // Set before any request can run, since schemaStatements reads it if a damaged file has to
        // be rebuilt. A null `ami` means no purchase results.
        purchaseResults_ = ami && (ami->aBus() || ami->aCourier());
    }
    SqliteStore::usableAtStart(SqliteStore::probe(path_, "RECEIPTS"), path_);
    // A file made before the TAGS columns gains them; on a new device these
    // fail because the tables do not exist yet.
    addClmnTxt2Db("RECEIPTS", "TAGS");
    addClmnTxt2Db("POSITIONS", "TAGS");
    // A failure is noted but does not stop the start: the remaining tables are still tried.
    if (createReceiptsDb() != 0) {
        logERR_c(0, "Failed to create ReceiptsDb!!!!!!");
        SqliteStore::noteNotMade(path_);
    }
    createTasksDb();
    createCabinetReportsDb();
    if (purchaseResults_) {
        // The table has to exist before a trigger can be put on it.
        createPurchaseResultsDb();
        createPurchaseResultDbInsertTrigger(PURCHASE_RESULTS_LIMIT);
    }
}

int ReceiptsDb::checkReceiptsDb()
{
    int answered = -1;
    {
        // Released before createReceiptsDb below, which locks the same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        // Whether the table is there; its rows are not read.
        receiptsRequest_.set(kReceiptsEndRow);
        answered = runReceipts();
    }
    // An empty table answers 0 as well. Any failure leads on to createReceiptsDb, whose result is
    // returned, so 0 can also mean that the table was missing and has just been made.
    if (answered == 0)
        return 0;
    logERR_c(0, "Failed to get receipts base size!");
    const int rc = createReceiptsDb();
    if (rc != 0)
        logERR_c(0, "Failed to create ReceiptsDb!!!!!!");
    return rc;
}
