// The main program's small levelled logger: lines to standard output and the
// system log, a hex dump to the system log, and a memory report. The level is
// a system log priority, 0 (emergency) to 7 (debug), 0 until first set.
// Under REGISTER_ROOT the host's system log is never written: what would go
// there goes to standard output instead. Any thread may call; each line is
// built on the caller's own stack.
#pragma once

void setLogLevel(int level);  // clamped to 0..7
int getLogLevel();

// One line "LINE:FUNC(): message" when level <= the current level; an error
// (level 3) is followed by a sync of the file systems whatever the level.
void g_log(int level, const char* file, unsigned line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Hex dump of data, 20 bytes per message, each byte formatted with byteFormat
// (one printf conversion of an unsigned byte); not filtered by the level.
void g_log_buf_printf(int level, const char* file, unsigned line, const char* func, const char* byteFormat,
                      const unsigned char* data, unsigned length);

// Logs the label and, when the used memory grew since the last report, the
// totals (debug level of liblogstore).
void showMem(const char* label);

void g_log_init();
void closeLog();
