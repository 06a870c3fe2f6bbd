// Syslog front end (see log.h). One record per call: "file:line:function(): "
// followed by the caller's formatted text.
#include "seriallog/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <syslog.h>

namespace {

// Each library that builds this names its own identity and starting level.
int logLevel = SERIALLOG_START_LEVEL;
bool syslogOpened = false;

// Copies at most `limit` characters of `text`, doubling '%' so that a file or
// function name can never act as a conversion of the record's format.
void AppendLiteral(std::string& out, const char* text, size_t limit)
{
    for (size_t i = 0; text && text[i] && i < limit; ++i) {
        out += text[i];
        if (text[i] == '%')
            out += '%';
    }
}

} // namespace

void Log_SetLevel(int level)
{
    logLevel = level < 0 ? 0 : (level > 7 ? 7 : level);
}

int Log_GetLevel() { return logLevel; }

void Log_Close()
{
    if (syslogOpened) {
        closelog();
        syslogOpened = false;
    }
}

void Log_PrintFormatString(int level, const char* file, unsigned line, const char* function, const char* format, ...)
{
    if (!syslogOpened) {
        openlog(SERIALLOG_IDENT, LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL0);
        syslogOpened = true;
    }
    if (level > logLevel)
        return;
    std::string record;
    AppendLiteral(record, file, 32);
    char lineText[16];
    std::snprintf(lineText, sizeof lineText, ":%u:", line > 9999 ? 9999u : line);
    record += lineText;
    AppendLiteral(record, function, 32);
    record += "(): ";
    for (size_t i = 0; format && format[i] && i < 256; ++i)
        record += format[i];
    record += '\n';
    va_list ap;
    va_start(ap, format);
    vsyslog(level, record.c_str(), ap);
    va_end(ap);
}
