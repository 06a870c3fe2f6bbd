// Syslog front end of the display library (identity "buyerdisp", facility
// LOCAL0, starting level 3). The library's own code prints on standard
// output and does not call it. Hidden like the serial layer: the printer
// library exports a front end of the same names. Not synchronised: set the
// level before threads start.
#pragma once

void Log_SetLevel(int level);  // clamped to 0..7
int Log_GetLevel();
void Log_Close();
__attribute__((format(printf, 5, 6))) void Log_PrintFormatString(int level, const char* file, unsigned line,
                                                                 const char* function, const char* format, ...);
