// HASH(text) for SQLite connections: the MurmurHash2 of the text's bytes with
// MURMUR2_SEED, widened without sign; a number is hashed as its decimal text,
// NULL gives 0. Stored rows are keyed by it. Header only, for programs that
// link SQLite.
#pragma once
#include "platform/murmur2.h"

#include <sqlite3.h>

namespace platform {

inline void SqliteMurmur2(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 1) {
        sqlite3_result_error(ctx, "SQLite invalid argument!", -1);
        return;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_int64(ctx, 0);
        return;
    }
    const unsigned char* text = sqlite3_value_text(argv[0]);
    const int len = sqlite3_value_bytes(argv[0]);
    const uint32_t h = MurmurHash2(text ? text : reinterpret_cast<const unsigned char*>(""),
                                   static_cast<size_t>(len), MURMUR2_SEED);
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(h));
}

}  // namespace platform
