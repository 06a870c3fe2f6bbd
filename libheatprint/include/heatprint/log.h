// Syslog front end of the printer library (identity "heatprint", facility
// LOCAL0, starting level 6). The library's own code prints its lines on
// standard output and does not call this; it is exported for its users.
// Syslog is opened on the first record. Not synchronised: set the level
// before threads start.
#pragma once

void Log_SetLevel(int level);  // clamped to 0..7
int Log_GetLevel();
void Log_Close();
__attribute__((format(printf, 5, 6))) void Log_PrintFormatString(int level, const char* file, unsigned line,
                                                                 const char* function, const char* format, ...);
