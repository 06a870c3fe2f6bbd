// The one-table SQLite store base: statement runs on a fresh connection under
// the object's mutex, failures thrown as DB::ExcDb with the table's name.
// The file lies in the main program's directory /Varno (through the root).
#include "db_base.h"

#include "logstore/logstore.h"
#include "platform/root.h"
#include "sqlite_store.h"

#include <sqlite3.h>


namespace DB {

namespace {

// Zero alone prints as "OK", so the catch blocks below pass -1 to get "FAILED!" into the log.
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
        // The block ends before makeRequest is called because makeRequest locks the same
        // std::mutex, which is not recursive; holding it any longer would hang this thread on
        // itself.
        std::lock_guard<std::mutex> lock(mutex);
        request = "DELETE FROM " + name + ";";
        binds.clear();
    }
    try {
        rc = makeRequest();
    } catch (const ExcDb&) {
        // The failure is logged here and then thrown on, so a caller of reset still has to catch
        // ExcDb.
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

// Takes no lock itself, since makeRequest calls it with the mutex held. Without a connection rc is
// 1, which is logged as "FAILED!".
int DataBase::releaseMemory()
{
    const int rc = connection ? sqlite3_db_release_memory(connection) : 1;
    logINFO_c(0, "Release request memory\t\t\t%s", okText(rc));
    return rc;
}

int DataBase::makeRequest(std::vector<std::string>* cells)
{
    // Held from open to close, because connection, request and binds are members shared by all
    // callers.
    std::lock_guard<std::mutex> lock(mutex);
    if (cells)
        cells->clear();

    int rc = SqliteStore::open(filePath(), &connection);
    logINFO_c(0, "Data base %s open\t\t\t%s", name.c_str(), okText(rc == SQLITE_OK && connection ? 0 : -1));
    if (rc != SQLITE_OK || !connection)
        throw ExcDb{"Open data base " + name + " FAILED!", rc};
    if (!callback) {
        sqlite3_close(connection);
        connection = nullptr;
        throw ExcDb{"Callback data base " + name + " FAILED!", 4};
    }

    rc = SqliteStore::exec(connection, request, binds, callback, cells);
    releaseMemory();

    if (rc != SQLITE_OK) {
        // Both texts are read before the close: sqlite3_errmsg belongs to the connection and may
        // not be asked afterwards.
        logERR_c(0, "SQL error: %s %s %d", sqlite3_errstr(rc), sqlite3_errmsg(connection), rc);
        sqlite3_close(connection);
        connection = nullptr;
        throw ExcDb{"Exec data base " + name + " FAILED!", rc};
    }
    const int closed = sqlite3_close(connection);
    // Cleared so that the destructor does not close the same handle a second time.
    connection = nullptr;
    if (closed != SQLITE_OK)
        throw ExcDb{"Close data base " + name + " FAILED!", closed};
    return 0;
}

} // namespace DB
