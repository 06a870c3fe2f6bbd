// The printer and display libraries' own progress and error lines on standard
// output ("WARN ...", "ERR ..."). Each text is printed as given; one that does
// not already end with a new line gets one, so that every message is a line of
// its own.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstring>

__attribute__((format(printf, 1, 2))) inline void Lib_Line(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    size_t n = std::strlen(format);
    if (n == 0 || format[n - 1] != '\n')
        std::fputc('\n', stdout);
    std::fflush(stdout);
}
