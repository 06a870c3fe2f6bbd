// Every text the logging library has stored in the root's log database
// (UTF-8), for tests that look for a logged line.
#pragma once
#include "logstore/logstore.h"

#include <sqlite3.h>
#include <string>

inline std::string StoredLogText(const std::string& logDb)
{
    flushLogDb_c();
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(logDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT TEXT FROM LOG ORDER BY ID", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + std::string("\n");
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return out;
}
