// The storage library's log: lines to standard output and the system log,
// filtered by one library-wide level (0..7, syslog priorities). Levels used:
// 3 errors, 6 progress, 7 device traces. Any thread may log.
#pragma once

extern "C" {

// Sets the level, clamped to 0..7; returns the argument.
int setLogLevelLib_1_1(int level);
int getLogLevel_1_1(void);
// Opens the system log and sets the level to 7.
void g_log_init_lib_1_1(void);
// One line "file:line:function(): text" when the level allows it; a level-3
// call also syncs the file systems.
void g_log_lib_1_1(int level, const char* file, unsigned line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Bytes to the system log, each by `itemFormat`, 20 a line.
void g_log_buf_printf_lib_1_1(int level, const char* file, unsigned line, const char* function,
                              const char* itemFormat, const unsigned char* bytes, unsigned count);

}  // extern "C"

#define FS_LOG(level, ...) g_log_lib_1_1((level), __FILE__, __LINE__, __func__, __VA_ARGS__)
