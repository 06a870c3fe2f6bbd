// The library's own progress and error lines on standard output ("WARN ...",
// "ERR ..."), printed as given; a text without a final new line gets one.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstring>

__attribute__((format(printf, 1, 2))) inline void Disp_Line(const char* format, ...)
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
