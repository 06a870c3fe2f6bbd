// The rolling text log of the fiscal core and the bank terminal library
// (each keeps its own, in its own working directory): levelled printf-style
// lines with the caller's function and line, to rolling files and, when
// asked, standard output.
// Levels: 0 none, 1 fatal, 2 error, 3 warning, 4 info, 5 debug, 6 verbose.
// Any thread may log; lines are written whole under one mutex. The files are
// the owner's alone (0600). Byte dumps (c_logb) are written at debug level at
// the least, whatever level the caller gives.
#pragma once
#include <cstddef>
#include <cstdint>

void c_log_start();
void c_log_addTxtFile(const char* fileName, size_t maxFileSize, int maxFiles);
// Standard output as a further appender (never rolled nor closed).
void c_log_addConsole();
void c_log_setLvl(int level);
int c_log_getLvl();
void c_log(const char* func, int line, int level, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void c_logb(const char* func, int line, int level, const uint8_t* bytes, size_t count);

// Holding: the lines the calling thread logs until the hold ends (a short
// stretch without waits, such as a reply's lines) are written together with
// one write when it ends or at c_log_flush (which writes whatever is held),
// and before any other thread's line, so the file keeps its order. A thread
// that holds while another does takes the other's lines into its own hold.
void c_log_hold();
void c_log_release();
void c_log_flush();
struct CLogHold {
    CLogHold() { c_log_hold(); }
    ~CLogHold() { c_log_release(); }
    CLogHold(const CLogHold&) = delete;
    CLogHold& operator=(const CLogHold&) = delete;
};

// Test hook: forget the logger (level, appenders) as if the process had just started.
void c_log_reset();

#define CLOG(level, ...) c_log(__func__, __LINE__, (level), __VA_ARGS__)
#define CLOGB(level, bytes, count) c_logb(__func__, __LINE__, (level), (bytes), (count))

enum { LOG_NONE = 0, LOG_FATAL = 1, LOG_ERROR = 2, LOG_WARN = 3, LOG_INFO = 4, LOG_DEBUG = 5, LOG_VERBOSE = 6 };
