// The texts of the main program's log database, one per line in the order
// stored; empty when the database cannot be read. Callers flush first.
#pragma once
#include "logstore/logstore.h"

#include <sqlite3.h>
#include <string>
#include <unistd.h>

inline std::string LogDbText(const std::string& path)
{
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT TEXT FROM LOG ORDER BY ID", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(st, 0);
                out += text ? reinterpret_cast<const char*>(text) : "";
                out += "\n";
            }
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return out;
}

// Starts the database at `path` afresh: debug level, CP866 input.
inline void FreshLogDb(const std::string& path)
{
    setLogLevel_c(LOGSTORE_DEBUG);
    flushLogDb_c();
    ::unlink(path.c_str());
    setCode_CP866_c();
}

// What has been logged so far.
inline std::string FlushedLogDbText(const std::string& path)
{
    flushLogDb_c();
    return LogDbText(path);
}
