// Syslog front end of the printer and the display library (facility LOCAL0;
// identity "heatprint", starting level 6 in the printer library; "buyerdisp",
// starting level 3 in the display library). Built into each library like the
// serial layer: exported by the printer library, hidden in the display
// library. The libraries' own code prints its lines on standard output and
// does not call this. Syslog is opened on the first record. Not synchronised:
// set the level before threads start.
#pragma once

void Log_SetLevel(int level);  // clamped to 0..7
int Log_GetLevel();
void Log_Close();
__attribute__((format(printf, 5, 6))) void Log_PrintFormatString(int level, const char* file, unsigned line,
                                                                 const char* function, const char* format, ...);
