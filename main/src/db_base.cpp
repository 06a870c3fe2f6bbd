// The one-table SQLite store base: statement runs on a fresh connection under
// the object's mutex, failures thrown as DB::ExcDb with the table's name.
// The file lies in the main program's directory /Varno (through the root).
#include "db_base.h"

#include "logstore/logstore.h"
#include "platform/root.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace DB {

namespace {

// Runs SQL text against one SQLite file per table object, opening and closing the connection
// within a single call. reset() and drop() store a request and empty the bind list under the
// mutex, then makeRequest() takes the mutex itself, opens the file, steps through the statements
// and hands the rows to the callback. Errors come out as ExcDb after the connection is closed, and
// the two wrappers log the outcome and pass the exception on.
const char* okText(int rc) { return rc == 0 ? "OK" : "FAILED!"; }

} // namespace

DataBase::DataBase(const std::string& tableName, RowCallback cb, uint8_t expected)
    : name(tableName), callback(cb), expectedCells(expected)
{
}

DataBase::~DataBase()
{
    if (connection)
        sqlite3_close(connection);
}

std::string DataBase::filePath() const { return Platform_Path("/Varno/" + name + ".db"); }

int DataBase::reset()
{
    int rc = -1;
    {
        // The inner block releases the lock before makeRequest() takes it again: std::mutex is not
        // recursive, so holding it across the call would deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        request = "DELETE FROM " + name + ";";
        binds.clear();
    }
    try {
        rc = makeRequest();
    } catch (const ExcDb&) {
        logINFO_c(0, "Reset data base %s\t\t\t%s", name.c_str(), okText(-1));
        throw;
    }
    logINFO_c(0, "Reset data base %s\t\t\t%s", name.c_str(), okText(rc));
    return rc;
}

int DataBase::drop()
{
    int rc = -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        request = "DROP TABLE " + name + ";";
        binds.clear();
    }
    try {
        rc = makeRequest();
    } catch (const ExcDb&) {
        logINFO_c(0, "Drop data base %s\t\t\t%s", name.c_str(), okText(-1));
        throw;
    }
    logINFO_c(0, "Drop data base %s\t\t\t%s", name.c_str(), okText(rc));
    return rc;
}

// makeRequest() calls this with the mutex already held and the connection still open, so it must
// not lock. With no connection it returns 1, which is logged as FAILED!.
int DataBase::releaseMemory()
{
    const int rc = connection ? sqlite3_db_release_memory(connection) : 1;
    logINFO_c(0, "Release request memory\t\t\t%s", okText(rc));
    return rc;
}

int DataBase::makeRequest(std::vector<std::string>* cells)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (cells)
        cells->clear();

    const std::string path = filePath();
    const std::string dir = path.substr(0, path.find_last_of('/'));
    if (!dir.empty() && ::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        logERR_c(0, "CAN'T CREATE %s: %s", dir.c_str(), std::strerror(errno));
    int rc = sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    logINFO_c(0, "Data base %s open\t\t\t%s", name.c_str(), okText(rc == SQLITE_OK && connection ? 0 : -1));
    if (rc != SQLITE_OK || !connection) {
        // SQLite can hand out a handle even when the open fails, so it is closed here; closing a
        // null handle does nothing.
        sqlite3_close(connection);
        connection = nullptr;
        throw ExcDb{"Open data base " + name + " FAILED!", rc};
    }
    if (!callback) {
        sqlite3_close(connection);
        connection = nullptr;
        throw ExcDb{"Callback data base " + name + " FAILED!", 4};
    }
    sqlite3_busy_timeout(connection, 5000);

    // Every statement of the request, its parameters bound in order.
    const char* tail = request.c_str();
    // Runs on across statements: if the first has two parameters and the second one, they take
    // binds[0], binds[1] and binds[2]. A parameter without a value stays NULL.
    size_t next = 0;
    rc = SQLITE_OK;
    while (tail && *tail) {
        sqlite3_stmt* st = nullptr;
        const char* rest = nullptr;
        // Compiles just the first statement of the text and points rest behind it. A failed
        // compile leaves st null, so the break has nothing to finalize.
        rc = sqlite3_prepare_v2(connection, tail, -1, &st, &rest);
        if (rc != SQLITE_OK)
            break;
        tail = rest;
        // Blank text or a comment compiles to no statement and is no error.
        if (!st)
            continue;
        const int params = sqlite3_bind_parameter_count(st);
        for (int p = 1; p <= params; ++p, ++next) {
            if (next < binds.size())
                sqlite3_bind_text(st, p, binds[next].data(), static_cast<int>(binds[next].size()), SQLITE_TRANSIENT);
        }
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const int n = sqlite3_column_count(st);
            std::vector<std::string> vals(n), names(n);
            std::vector<char*> argv(n), colv(n);
            for (int c = 0; c < n; ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                vals[c] = t ? reinterpret_cast<const char*>(t) : std::string();
                // SQL NULL reaches the callback as a null pointer, an empty text as a pointer to
                // "". These pointers die with the row's vectors.
                argv[c] = t ? &vals[c][0] : nullptr;
                names[c] = sqlite3_column_name(st, c);
                colv[c] = &names[c][0];
            }
            callback(cells, n, argv.data(), colv.data());
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            break;
        // SQLITE_DONE is not SQLITE_OK, so success is normalised for the check after the loop.
        rc = SQLITE_OK;
    }
    releaseMemory();

    if (rc != SQLITE_OK) {
        // The message belongs to the connection and must be read before the close.
        logERR_c(0, "SQL error: %s %s %d", sqlite3_errstr(rc), sqlite3_errmsg(connection), rc);
        sqlite3_close(connection);
        connection = nullptr;
        throw ExcDb{"Exec data base " + name + " FAILED!", rc};
    }
    const int closed = sqlite3_close(connection);
    connection = nullptr;
    if (closed != SQLITE_OK)
        throw ExcDb{"Close data base " + name + " FAILED!", closed};
    return 0;
}

} // namespace DB
