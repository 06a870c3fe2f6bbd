// The storage library's log: one library-wide level, lines to standard output
// and to the system log. Called from any thread; the level is a plain atomic.
// Under REGISTER_ROOT (a PC run) the system log belongs to the host, so lines
// go to standard output only.
#include "fnlink_1_1/fs_log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace {
std::atomic<int> g_level{3};

bool SystemLogAllowed()
{
    const char* root = std::getenv("REGISTER_ROOT");
    return !root || !*root;
}

// The call site's file name without its directories.
const char* BaseName(const char* file)
{
    if (!file)
        return "";
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}
}  // namespace

extern "C" {

int setLogLevelLib_1_1(int level)
{
    g_level.store(std::min(7, std::max(0, level)));
    return level;
}

int getLogLevel_1_1(void) { return g_level.load(); }

void g_log_init_lib_1_1(void)
{
    if (SystemLogAllowed())
        openlog(nullptr, 0, 6);
    g_level.store(7);
}

void g_log_lib_1_1(int level, const char* file, unsigned line, const char* function, const char* format, ...)
{
    if (g_level.load() >= level && format) {
        char lineFormat[400];
        std::snprintf(lineFormat, sizeof lineFormat, "%.*s:%u:%.*s(): %.*s\n", 32, BaseName(file),
                      std::min(line, 9999u), 32, function ? function : "", 256, format);
        va_list args;
        va_start(args, format);
        va_list copy;
        va_copy(copy, args);
        std::vprintf(lineFormat, args);
        std::fflush(stdout);
        if (SystemLogAllowed())
            vsyslog(level, lineFormat, copy);
        va_end(copy);
        va_end(args);
    }
    if (level == 3)
        ::sync();
}

void g_log_buf_printf_lib_1_1(int level, const char* file, unsigned line, const char* function,
                              const char* itemFormat, const unsigned char* bytes, unsigned count)
{
    if (!SystemLogAllowed() || !itemFormat || (!bytes && count))
        return;
    char text[32 * 20 + 128];
    for (unsigned first = 0; first < count; first += 20) {
        int used = std::snprintf(text, sizeof text, "%.*s:%u:%.*s():\n", 32, BaseName(file), std::min(line, 9999u),
                                 32, function ? function : "");
        for (unsigned i = first; i < count && i < first + 20; ++i) {
            if (used < 0 || static_cast<size_t>(used) >= sizeof text - 1)
                break;
            used += std::snprintf(text + used, sizeof text - used, itemFormat, bytes[i]);
        }
        syslog(level, "%s", text);
    }
}

}  // extern "C"
