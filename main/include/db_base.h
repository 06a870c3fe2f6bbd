// DB::DataBase: base of a store that keeps one SQLite table in a database file
// of its own, /Varno/<name>.db. Each statement runs on a fresh connection
// under the object's mutex and every failure is thrown as DB::ExcDb. Values
// travel as bound parameters; the rows of a statement go to the caller's own
// cell list (column name, value, ...), so no query state is shared between
// calls or threads.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace DB {

struct ExcDb {
    std::string message;
    int32_t code;
};

// Row callback: user pointer, column count, values, column names; returns 0.
using RowCallback = int (*)(void*, int, char**, char**);

class DataBase {
public:
    virtual int create() = 0;
    // Empties the table (DELETE FROM); 0 or throws.
    virtual int reset();
    // Removes the table (DROP TABLE); 0 or throws.
    virtual int drop();
    // Releases the open connection's cache; 1 when no connection is open.
    virtual int releaseMemory();
    // Runs `request` with `binds`; rows go through the callback into `cells`
    // (which is emptied first). 0, or throws DB::ExcDb.
    virtual int makeRequest(std::vector<std::string>* cells = nullptr);

    const std::string& tableName() const { return name; }
    std::string filePath() const;

protected:
    DataBase(const std::string& tableName, RowCallback cb, uint8_t expected);
    ~DataBase();
    DataBase(const DataBase&) = delete;
    DataBase& operator=(const DataBase&) = delete;

    sqlite3* connection = nullptr;
    std::string name;
    std::string request;
    std::vector<std::string> binds;  // values of the request's parameters, in order
    std::mutex mutex;
    RowCallback callback;
    uint8_t expectedCells;
};

} // namespace DB
