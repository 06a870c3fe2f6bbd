// The receipts store's cloud tables: TASKS, the results of cloud tasks
// waiting for the next poll, and PURCHASE_RESULTS, the results of purchase
// documents, trimmed by an insert trigger to the newest rows.
#include "receiptsDb.h"

#include "convert.h"
#include "logstore/logstore.h"

#include <cstdlib>
#include <ctime>

// Keeps the results of cloud tasks and of purchase documents in two tables, and reads, trims and
// empties them. The entry points take mutex_ and then hand their SQL and values to runCloud or
// readCloud, or run the request directly, using the request object requestOf picks for the table.
// Rows come back as flat lists of alternating column names and values in foundTasks and
// foundPurchaseResults, which the parse methods turn into structures. The helpers and parsers lock
// nothing, so they must be called with mutex_ held, from the query until its rows are parsed.
ReceiptsDb::Request& ReceiptsDb::requestOf(Runner which)
{
    switch (which) {
    case Runner::TASKS: return tasksRequest_;
    case Runner::PURCHASE_RESULTS: return purchaseResultsRequest_;
    case Runner::CABINET_REPORTS: return cabinetReportsRequest_;
    // RECEIPTS shares the return below the switch, so a value outside the named cases also ends at
    // the receipts request.
    case Runner::RECEIPTS: break;
    }
    return receiptsRequest_;
}

// The caller must already hold mutex_, since this method does not take it. `function` is the
// caller's name, so the log shows which operation ran.
int ReceiptsDb::runCloud(Runner which, std::string sql, std::vector<std::string> binds, const char* function,
                         bool keepOnFailure)
{
    Request& request = requestOf(which);
    request.set(std::move(sql), std::move(binds));
    if (runRequest(which, request) != 0) {
        logERR_c(0, "%s Failed!", function);
        // A failed request is normally cleared; with keepOnFailure its SQL and values stay as set,
        // which resetTasksDb asks for.
        if (!keepOnFailure)
            request.clear();
        return -1;
    }
    logINFO_c(0, "%s Success", function);
    return 0;
}

// `parse` runs only after the query has succeeded, still under the caller's lock, so the collected
// rows cannot be replaced before they are converted. Both failures return -1, but only a failed
// query clears the request.
int ReceiptsDb::readCloud(Runner which, std::string sql, const char* function, const std::function<int()>& parse)
{
    Request& request = requestOf(which);
    request.set(std::move(sql));
    if (runRequest(which, request) != 0) {
        logERR_c(0, "%s\t\tFailed!", function);
        request.clear();
        return -1;
    }
    if (parse() != 0) {
        logERR_c(0, "%s\t\tFailed!", function);
        return -1;
    }
    logDBG_c(0, "%s\t\tSuccess", function);
    return 0;
}

int ReceiptsDb::saveTaskDb(const JSON::JSON_TASK_RESULTS& result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    logINFO_c(0, "%s", __PRETTY_FUNCTION__);
    return runCloud(Runner::TASKS, "INSERT INTO TASKS(TASK_ID, RESULT, MESSAGE, TYPE) VALUES (?, ?, ?, ?);",
                    {std::to_string(result.taskId), std::to_string(result.result), result.message,
                     std::to_string(result.type)},
                    __PRETTY_FUNCTION__);
}

int ReceiptsDb::readTasksDb(std::vector<JSON::JSON_TASK_RESULTS>& results)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return readCloud(Runner::TASKS, "SELECT TASK_ID, RESULT, MESSAGE, TYPE FROM TASKS;", __PRETTY_FUNCTION__, [&] {
        // Clearing here rather than before the query leaves the caller's list untouched when the
        // query fails. When the rows are malformed, the list ends up empty.
        results.clear();
        return parseTasks(results);
    });
}

int ReceiptsDb::parseTasks(std::vector<JSON::JSON_TASK_RESULTS>& results)
{
    // Four columns, each a name and a value, make 8 strings a row: 24 strings are three tasks, 10
    // are refused before anything is added. An empty list passes and means no tasks.
    if (foundTasks.size() % 8 != 0) {
        logERR_c(0, "%s\t\tFailed!", __PRETTY_FUNCTION__);
        return -1;
    }
    // One structure is reused for all rows and copied into the results when a row is complete.
    JSON::JSON_TASK_RESULTS task;
    task.result = 0;
    for (size_t i = 0; i + 1 < foundTasks.size(); i += 2) {
        const std::string& name = foundTasks[i];
        const std::string& value = foundTasks[i + 1];
        if (name == "TASK_ID") {
            task.taskId = std::strtoull(value.c_str(), nullptr, 10);
            logDBG_c(0, "%s TASK_ID\t:\t%llu", __func__, static_cast<unsigned long long>(task.taskId));
        } else if (name == "RESULT") {
            task.result = std::atoi(value.c_str());
            logDBG_c(0, "%s RESULT\t:\t%d", __func__, task.result);
        } else if (name == "MESSAGE") {
            task.message = value;
            logDBG_c(0, "%s MESSAGE\t:\t%s", __func__, task.message.c_str());
        } else if (name == "TYPE") {
            task.type = std::atoi(value.c_str());
            logDBG_c(0, "%s TYPE\t:\t%d", __func__, task.type);
            // TYPE is the last column of the SELECT in readTasksDb, so it closes the row.
            // Selecting it earlier would store the task before its later columns were read.
            results.push_back(task);
        }
    }
    logDBG_c(0, "%s\t\tSuccess", __PRETTY_FUNCTION__);
    return 0;
}

int ReceiptsDb::resetTasksDb()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runCloud(Runner::TASKS, "DELETE FROM TASKS;", {}, __PRETTY_FUNCTION__, true);
}

int ReceiptsDb::savePurchaseResultDb(const JSON::JSON_PURCHASE_DOCUMENT_RESULT& result)
{
    // A result with a nonzero status is skipped before the lock is taken, and the 0 returned is
    // the same as for a saved one.
    if (result.status != 0) {
        logINFO_c(0, "%s escaping save purchase document report with status: %d", __PRETTY_FUNCTION__, result.status);
        return 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Column names, marks and values are matched by position, thirteen of each, so a new column
    // must be added at the same place in all three. The time is bound as whole seconds, the form
    // the parser reads back.
    return runCloud(Runner::PURCHASE_RESULTS,
                    "INSERT INTO PURCHASE_RESULTS(TASK_ID, STATUS, NUMBER, SHIFT, DATE, SUM, FN, I, FP, FD, PHONE, CODE, "
                    "MESSAGE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
                    {std::to_string(result.taskId), std::to_string(result.status), std::to_string(result.number),
                     std::to_string(result.shift), std::to_string(static_cast<long long>(result.dateTime)),
                     Convert::double2str(result.sum, 6), result.fn, result.i, result.fp, std::to_string(result.fd),
                     result.phone, std::to_string(static_cast<int>(result.code)), result.message},
                    __PRETTY_FUNCTION__);
}

// Because of IF NOT EXISTS, a trigger already in the database keeps the limit it was created with,
// and calling this again with another limit does not change it.
int ReceiptsDb::createPurchaseResultDbInsertTrigger(const uint64_t& limit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runCloud(Runner::PURCHASE_RESULTS, purchaseResultsTrigger(limit), {}, __PRETTY_FUNCTION__);
}

// With a limit of 100, the insert that brings the count to 101 fires the deletion of the rows with
// the smallest DATE. Rows sharing that DATE go together, so two such rows leave 99.
std::string ReceiptsDb::purchaseResultsTrigger(uint64_t limit)
{
    // The limit is a number of this program, never outside text.
    return "CREATE TRIGGER IF NOT EXISTS MAX_PURCHASE_RESULTS_SIZE AFTER INSERT ON PURCHASE_RESULTS WHEN "
           "(SELECT COUNT(*) FROM PURCHASE_RESULTS) > " +
           std::to_string(limit) +
           " BEGIN DELETE FROM PURCHASE_RESULTS WHERE DATE = (SELECT min(DATE) FROM PURCHASE_RESULTS); END;";
}

int ReceiptsDb::readPurchaseResultsDb(std::vector<JSON::JSON_PURCHASE_DOCUMENT_RESULT>& results)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return readCloud(Runner::PURCHASE_RESULTS,
                     "SELECT TASK_ID, STATUS, NUMBER, SHIFT, DATE, SUM, FN, I, FP, FD, PHONE, CODE, MESSAGE FROM "
                     "PURCHASE_RESULTS ORDER BY DATE DESC;",
                     __PRETTY_FUNCTION__, [&] {
                         // The same order as for tasks: a failed query keeps the caller's old
                         // results, while a failed parse leaves none.
                         results.clear();
                         return parsePurchaseResults(results);
                     });
}

bool ReceiptsDb::readLastPurchaseResultDb(JSON::JSON_PURCHASE_DOCUMENT_RESULT& result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // SELECT * follows the table's own layout, so the parser needs the table to have exactly its
    // thirteen columns, with MESSAGE last.
    purchaseResultsRequest_.set("SELECT * FROM PURCHASE_RESULTS ORDER BY DATE DESC LIMIT 1;");
    if (runRequest(Runner::PURCHASE_RESULTS, purchaseResultsRequest_) != 0) {
        logERR_c(0, "%s:: Error while sql reqest", __PRETTY_FUNCTION__);
        purchaseResultsRequest_.clear();
        return false;
    }
    std::vector<JSON::JSON_PURCHASE_DOCUMENT_RESULT> rows;
    if (parsePurchaseResults(rows) != 0) {
        logERR_c(0, "%s:: Error while parse sql result", __PRETTY_FUNCTION__);
        return false;
    }
    // LIMIT 1 leaves one row or none. An empty table parses without error and is told apart only
    // here, with `result` left unchanged.
    if (rows.size() != 1) {
        logWARN_c(0, "%s:: No purchases", __PRETTY_FUNCTION__);
        return false;
    }
    result = rows.front();
    return true;
}

int ReceiptsDb::parsePurchaseResults(std::vector<JSON::JSON_PURCHASE_DOCUMENT_RESULT>& results)
{
    // Thirteen name and value pairs make 26 strings a row, so 52 strings are two results and an
    // empty list is none.
    if (foundPurchaseResults.size() % 26 != 0) {
        logERR_c(0, "%s\t\tFailed!", __PRETTY_FUNCTION__);
        return -1;
    }
    JSON::JSON_PURCHASE_DOCUMENT_RESULT row;
    for (size_t i = 0; i + 1 < foundPurchaseResults.size(); i += 2) {
        const std::string& name = foundPurchaseResults[i];
        const std::string& value = foundPurchaseResults[i + 1];
        const char* v = value.c_str();
        if (name == "TASK_ID") {
            row.taskId = std::strtoull(v, nullptr, 10);
            logDBG_c(0, "%s TASK_ID\t:\t%llu", __func__, static_cast<unsigned long long>(row.taskId));
        } else if (name == "STATUS") {
            row.status = std::atoi(v);
            logDBG_c(0, "%s STATUS\t:\t%d", __func__, row.status);
        } else if (name == "NUMBER") {
            row.number = std::strtoull(v, nullptr, 10);
            logDBG_c(0, "%s NUMBER\t:\t%llu", __func__, static_cast<unsigned long long>(row.number));
        } else if (name == "SHIFT") {
            row.shift = std::strtoull(v, nullptr, 10);
            logDBG_c(0, "%s SHIFT\t:\t%llu", __func__, static_cast<unsigned long long>(row.shift));
        } else if (name == "DATE") {
            row.dateTime = static_cast<time_t>(std::strtoll(v, nullptr, 10));
            // The date text has no column of its own; it is rebuilt from the stored seconds in the
            // local time zone of the machine that reads it.
            tm local{};
            localtime_r(&row.dateTime, &local);
            row.date = convert_->tmToISODate(local);
            logDBG_c(0, "%s DATE\t:\t%s", __func__, Convert::getStrFullDateTime(row.dateTime).c_str());
        } else if (name == "SUM") {
            // A text that is not a number reads as 0.
            row.sum = static_cast<double>(std::strtold(v, nullptr));
            logDBG_c(0, "%s SUM\t:\t%f", __func__, row.sum);
        } else if (name == "FN") {
            row.fn = value;
            logDBG_c(0, "%s FN\t:\t%s", __func__, v);
        } else if (name == "I") {
            row.i = value;
            logDBG_c(0, "%s I\t:\t%s", __func__, v);
        } else if (name == "FP") {
            row.fp = value;
            logDBG_c(0, "%s FP\t:\t%s", __func__, v);
        } else if (name == "FD") {
            row.fd = std::strtoull(v, nullptr, 10);
            logDBG_c(0, "%s FD\t:\t%llu", __func__, static_cast<unsigned long long>(row.fd));
        } else if (name == "PHONE") {
            row.phone = value;
            logDBG_c(0, "%s PHONE\t:\t%s", __func__, v);
        } else if (name == "CODE") {
            // The number is narrowed to one byte before it becomes the code, so a stored 300 would
            // read as 44.
            row.code = static_cast<JSON::PURCHASE_DOCUMENT_CODE>(static_cast<uint8_t>(std::atoi(v)));
            logDBG_c(0, "%s CODE\t:\t%d", __func__, static_cast<int>(row.code));
        } else if (name == "MESSAGE") {
            row.message = value;
            logDBG_c(0, "%s MESSAGE\t:\t%s", __func__, v);
            // MESSAGE closes the row, as TYPE does for tasks, so it has to stay the last column of
            // the queries parsed here.
            results.push_back(row);
        }
    }
    logDBG_c(0, "%s\t\tSuccess", __PRETTY_FUNCTION__);
    return 0;
}

// Only the rows go. The trigger stays in place and keeps limiting later inserts.
int ReceiptsDb::resetPurchaseResultsDb()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runCloud(Runner::PURCHASE_RESULTS, "DELETE FROM PURCHASE_RESULTS;", {}, __PRETTY_FUNCTION__);
}
