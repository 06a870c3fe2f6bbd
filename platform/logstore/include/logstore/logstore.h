// liblogstore: the main program's log lines, kept in the SQLite database
// "/Varno/logDb.db". Any thread may call the levelled calls: they only format
// the line and queue it (bounded), so they return at once and never fail. The
// log daemon (runLogDaemon, one thread) or flushLogDb_c writes the queued lines
// in batches of the query size, each in one commit: a line is in the
// database's files (for readers, and after a crash or a kill) within one write
// period of the daemon, and flushed to the disk within 30 s. Texts arrive in
// the current code page (CP866 unless switched to UTF-8) and are stored as
// UTF-8.
#pragma once
#include <cstddef>
#include <string>

// Levels of the stored lines: a line is kept when its level is not above the
// current one.
enum { LOGSTORE_ERROR = 1, LOGSTORE_WARNING = 2, LOGSTORE_INFO = 3, LOGSTORE_DEBUG = 4 };

void logERR_c(int, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void logWARN_c(int, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void logINFO_c(int, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void logDBG_c(int, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Level from which lines are stored, 1 (errors only) to 4 (debug); clamped.
void setLogLevel_c(int level);
int getLogLevel_c();

// Code page of the lines that follow: UTF-8 when true, CP866 when false.
void setCode_UTF8_c(bool utf8);
void setCode_CP866_c();

// Most lines written in one transaction, and the daemon's pause between writes.
void setMaxQuerySize_c(size_t lines);
void setWriteDBPeriod_c(long microseconds);

// Writes every queued line now, into the database file itself and flushed to
// the disk. Returns the number written, or -1 when the database could not be
// written (the lines then stay queued).
int flushLogDb_c();

// The log daemon: writes the queue every write period. Never returns.
[[noreturn]] void runLogDaemon();

// Where the database lies (the board path through the root).
std::string logDbPath_c();
