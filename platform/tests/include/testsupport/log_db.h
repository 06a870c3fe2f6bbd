// Reads what the log store wrote: the rows of the log database, oldest first.
// Header only, for test programs that link SQLite.
#pragma once
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using LogRows = std::vector<std::pair<int, std::string>>;

// (level, text) of every row; none when the database cannot be read.
inline LogRows ReadLogDb(const std::string& path)
{
    LogRows out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT LEVEL, TEXT FROM LOG ORDER BY ID", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(st, 1);
                out.emplace_back(sqlite3_column_int(st, 0), text ? reinterpret_cast<const char*>(text) : "");
            }
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return out;
}

// Every text, one per line.
inline std::string LogDbText(const std::string& path)
{
    std::string out;
    for (const auto& row : ReadLogDb(path))
        out += row.second + "\n";
    return out;
}

} // namespace testsupport
