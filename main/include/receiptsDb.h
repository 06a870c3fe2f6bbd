// ReceiptsDb: the main program's store of receipts and cloud results,
// /Varno/receiptsDb.db. RECEIPTS and POSITIONS hold fiscalized receipts
// waiting for the cloud cabinet and purchase backups of receipts being paid;
// CANCELED the numbers of cancelled documents; TASKS the results of cloud
// tasks waiting for the next poll; PURCHASE_RESULTS (bus and courier
// editions) the results of purchase documents made for cloud tasks;
// CABINET_REPORTS the shift and money documents built for the cloud cabinet
// and not yet answered by it, so that a restart keeps them.
//
// The file stays open between requests and is opened afresh after a failed
// one or when the file at the path was moved aside, removed or replaced.
// Values always go to the statements as bound parameters; table and column
// names come only from the store's own lists. Rows are collected as
// name/value texts into this store's own members and converted afterwards.
// The store's one mutex guards its file, its request texts and those
// collected rows: every operation holds it, so two stores (or two threads on
// one) never see each other's rows. A damaged file is moved aside under a
// time-stamped name (unreported receipts and backups stay recoverable) and
// the next size check makes a new one.
//
// The cashier's password is never written here (its column stays empty) and
// no line of the store logs it.
#pragma once
#include "json.h"
#include "receipt_new.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AmI;
class Convert;

namespace SqliteStore {
class Handle;
}

class ReceiptsDb {
public:
    enum FIELD_TYPE : int {
        FIELD_INTEGER = 1,
        FIELD_TEXT = 2,
        FIELD_BLOB = 3,
        FIELD_REAL = 4,
    };
    // Selectors of getReceiptByField and isReceiptExist (receipt field mask bits).
    static constexpr uint64_t BY_FS_NUMBER = 0x400;
    static constexpr uint64_t BY_SHIFT_NUM = 0x200;
    static constexpr uint64_t BY_RECEIPT_NUM = 1ULL << 35;
    static constexpr uint64_t BY_NOT_SENT = 0xFF;
    // Old receipts go after this many minutes.
    static constexpr int OLD_RECEIPT_MINUTES = 4320;
    static constexpr uint64_t PURCHASE_RESULTS_LIMIT = 50;

    // The board's file under the register's root unless a path is given.
    explicit ReceiptsDb(const std::string& path = std::string());
    ReceiptsDb(const ReceiptsDb&) = delete;
    ReceiptsDb& operator=(const ReceiptsDb&) = delete;

    // Each runs its table's last request again, taking the store's lock.
    virtual int makeTasksRequest();
    virtual int makePurchaseResultsRequest();
    virtual ~ReceiptsDb();
    virtual int updateReceiptsDb(Receipt_new* receipt, int how);
    virtual int saveReceipt(Receipt_new& receipt);

    const std::string& path() const { return path_; }
    // The creation date of a RECEIPTS row as an SQL expression that orders
    // in time, YYMMDDHHMM, for a plain date of ten digits; the empty text
    // (before every date) for any other text. The cleaner's index key.
    static const std::string& ageKey();

    // ---- store, schema, start-up ----
    int makeReceiptsRequest();
    int createReceiptsDb();
    int createTasksDb();
    int createPurchaseResultsDb();
    int receiptDbSize();
    int positionsDbSize();
    int clearReceiptsDb();
    void enableCallbackOut();
    void disableCallbackOut();
    bool addClmnTxt2Db(const std::string& table, const std::string& column);
    bool addClmnInt2Db(const std::string& table, const std::string& column);
    bool addClmnReal2Db(const std::string& table, const std::string& column);
    int addField2Table(const std::string& table, const std::string& column, FIELD_TYPE type);
    // The menu's start-up: the TAGS migrations, the receipt tables, TASKS,
    // and on the bus and courier editions (`ami`) PURCHASE_RESULTS with its
    // trigger. Failures are logged; start-up goes on.
    void startUp(const AmI* ami);
    // The periodic check of the receipts query: recreates the receipt
    // tables when the size query fails (a file moved aside or deleted).
    // 0 when the store answers, else createReceiptsDb's result.
    int checkReceiptsDb();

    // ---- receipt storage ----
    int updateReciept(Receipt_new* receipt);
    int loadReceipt(Receipt_new* receipt);
    int loadReceiptNotSended(Receipt_new* receipt);
    // The first receipt not sent whose id is above `afterId`: 1, 0 none, -1.
    int loadReceiptNotSendedAfter(Receipt_new* receipt, uint64_t afterId);
    int getReceiptByField(std::string value, uint64_t mask, Receipt_new* receipt);
    int isReceiptExist(std::string value, uint64_t mask, Receipt_new* receipt);
    void parseFromBaseFields(std::vector<std::string> receiptFields, std::vector<std::string> positionFields,
                             Receipt_new* receipt);
    std::string receiptTimeCreate(Receipt_new* receipt);

    // ---- cloud tables ----
    int saveTaskDb(const JSON::JSON_TASK_RESULTS& result);
    int readTasksDb(std::vector<JSON::JSON_TASK_RESULTS>& results);
    int parseTasks(std::vector<JSON::JSON_TASK_RESULTS>& results);
    int resetTasksDb();
    int savePurchaseResultDb(const JSON::JSON_PURCHASE_DOCUMENT_RESULT& result);
    int createPurchaseResultDbInsertTrigger(const uint64_t& limit);
    int readPurchaseResultsDb(std::vector<JSON::JSON_PURCHASE_DOCUMENT_RESULT>& results);
    bool readLastPurchaseResultDb(JSON::JSON_PURCHASE_DOCUMENT_RESULT& result);
    int parsePurchaseResults(std::vector<JSON::JSON_PURCHASE_DOCUMENT_RESULT>& results);
    int resetPurchaseResultsDb();
    // Shift and money documents kept for the cabinet, each its own row; the
    // row's id is set on a save and names it for the deletion. A document's
    // first entry is kept (a build makes one).
    template <typename Report>
    struct Kept {
        uint64_t row = 0;
        Report report;
    };
    int createCabinetReportsDb();
    int saveCabinetReport(Kept<JSON::SHIFT_DOCUMENT_REPORT_JSON>& kept);
    int saveCabinetReport(Kept<JSON::MONEY_DOCUMENT_REPORT_JSON>& kept);
    // Every kept document, oldest first; a row that cannot be read back is
    // logged and left out. 0 or -1 (the lists then unchanged).
    int readCabinetReports(std::vector<Kept<JSON::SHIFT_DOCUMENT_REPORT_JSON>>& shifts,
                           std::vector<Kept<JSON::MONEY_DOCUMENT_REPORT_JSON>>& money);
    int deleteCabinetReport(uint64_t row);

    // ---- backups, cancellations, removal ----
    int loadPurchaseBackup(Receipt_new& receipt);
    // Whether a purchase backup is stored, as loadPurchaseBackup would find
    // one (1, 0, or -1 when the store cannot be read), without loading it.
    int hasPurchaseBackup();
    int deleteAllPurchasesBackup();
    int deleteReceipt(const Receipt_new& receipt);
    int updateCanceledDoc(uint64_t number);
    bool isReceiptCanceled(uint64_t number);
    int removeOldReceipts();
    // A fiscalized receipt into the store in one transaction: its row and
    // lines unless a row of the same storage and document number is there
    // already, and with `dropBackups` every purchase backup removed. 0, or
    // -1 with nothing changed (the backups kept).
    virtual int commitPurchase(Receipt_new& receipt, bool dropBackups);

    // ---- rows the callbacks collect (mutex_ held; the tests read them) ----
    uint8_t queryReceiptsRdy = 1;
    std::vector<std::string> foundReceipt;
    std::vector<std::string> foundPositions;
    std::vector<std::string> idReceiptTime;
    std::vector<std::string> foundTasks;
    std::vector<std::string> foundPurchaseResults;
    std::vector<std::string> foundCabinetReports;
    int receiptsCnt = 0;
    int positionsCnt = 0;
    int idOfReceipt = -1;
    uint8_t flagReceiptExists = 0;
    uint8_t opGetSize = 0, opGetPosSize = 0, opGetReceipt = 0, opGetPositions = 0, opFindId = 0,
            opIsReceiptExists = 0, opGetTimeAndId = 0;
    uint8_t opShowAllDatabase = 0;

private:
    // A request: its statements and the values of their '?' parameters in order.
    struct Request {
        std::string sql;
        std::vector<std::string> binds;
        void set(std::string text, std::vector<std::string> values = {})
        {
            sql = std::move(text);
            binds = std::move(values);
        }
        void clear() { set(std::string()); }
    };
    enum class Runner { RECEIPTS, TASKS, PURCHASE_RESULTS, CABINET_REPORTS };

    // The row callbacks; `store` is the ReceiptsDb the request runs for.
    static int callbackReceipts(void* store, int argc, char** argv, char** names);
    static int callbackTasks(void* store, int argc, char** argv, char** names);
    static int callbackPurchaseResults(void* store, int argc, char** argv, char** names);
    static int callbackCabinetReports(void* store, int argc, char** argv, char** names);

    // Ends a query that may find no row with one row that the collectors
    // ignore (its "COUNT(*)"), so that the wait for rows ends; it reads no
    // row of its table, only needs the table to be there.
    static constexpr const char* kReceiptsEndRow = " SELECT COUNT(*) FROM RECEIPTS WHERE 0;";
    static constexpr const char* kPositionsEndRow = " SELECT COUNT(*) FROM POSITIONS WHERE 0;";
    static std::string receiptRowsQuery(const std::string& where);

    // mutex_ held by the caller.
    int runRequest(Runner which, Request& request, bool transaction = false);
    int runReceipts() { return runRequest(Runner::RECEIPTS, receiptsRequest_); }
    Request& requestOf(Runner which);
    // A statement on TASKS, PURCHASE_RESULTS or CABINET_REPORTS through its runner, logged
    // as `function` succeeded or failed; the request is emptied on failure
    // unless `keepOnFailure`.
    int runCloud(Runner which, std::string sql, std::vector<std::string> binds, const char* function,
                 bool keepOnFailure = false);
    int saveCabinetReport(int kind, const std::string& uuid, const std::string& cashier, const std::string& document,
                          uint64_t& row);
    // A read of one of those tables: the query, then `parse` on the
    // collected rows.
    int readCloud(Runner which, std::string sql, const char* function, const std::function<int()>& parse);
    // A damaged file (SQLite's result `rc`, its text `error`) is moved aside
    // and a fresh one with every table of this store takes its place.
    void handleDamage(int rc, const std::string& error);
    void rebuildSchema();
    // Every table, index and trigger of the store, each statement whole.
    std::vector<std::string> schemaStatements() const;
    static std::string purchaseResultsTrigger(uint64_t limit);
    void waitReady() const;
    // Runs `sql` with `collector` set and waits for its rows; the collector
    // is cleared afterwards. 0 or -1.
    int queryRows(uint8_t& collector, std::string sql, std::vector<std::string> binds = {});
    // The row count of RECEIPTS or POSITIONS; -1 on failure.
    int countRows(const char* sql, uint8_t& collector, const int& count);
    void pauseAfterPositions() const;
    int selectReceipt(const std::string& where, const std::vector<std::string>& binds);
    // The lines of the receipt row `id` into `receipt` with the collected
    // receipt fields; `countLine` (when not null) prefixes the count line.
    int loadPositions(const std::string& id, const char* countLine, Receipt_new* receipt);
    bool selector(uint64_t mask, const std::string& value, std::string& where, std::vector<std::string>& binds);
    bool addColumn(const std::string& table, const std::string& column, const char* kind, const char* function);
    // The first receipt row matching `where` with its lines: 1 loaded, 0 none,
    // -1 failed; `function` (may be empty) prefixes the log lines.
    int loadFirstReceipt(const char* where, const char* function, Receipt_new* receipt);
    static std::string createReceiptsStatement();
    static std::string createPositionsStatement();
    // Whether `column` is one of the store's columns of `table`.
    static bool isStoreColumn(const std::string& table, const std::string& column);

    std::string path_;
    // Guards file_, the requests and the collected rows above.
    std::mutex mutex_;
    // The edition's PURCHASE_RESULTS is part of the schema (set at start-up).
    bool purchaseResults_ = false;
    std::unique_ptr<SqliteStore::Handle> file_;
    Request receiptsRequest_;
    Request tasksRequest_;
    Request purchaseResultsRequest_;
    Request cabinetReportsRequest_;
    std::unique_ptr<Convert> convert_;
};
