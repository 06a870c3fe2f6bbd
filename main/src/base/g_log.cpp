// The levelled logger (see g_log.h). The level is an atomic integer; the
// memory report keeps its last two figures in atomics. Texts are sized from
// their formatted length, so no line is cut by a buffer.
#include "g_log.h"

#include "logstore/logstore.h"
#include "platform/root.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/sysinfo.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Turns printf-style calls into log lines on stdout and, when the platform root is empty, in
// syslog too. g_log joins the line number, function name and caller's format into one format, and
// prints it only if the message level does not exceed the one held here. g_log_buf_printf dumps
// bytes through emit, which picks one of the two outputs and does not consult that level. showMem
// compares memory in use with the figure its previous call left in the atomics.
std::atomic<int> g_level{0};
std::atomic<long> g_usedLast{0};
std::atomic<long> g_usedBefore{0};

constexpr int kNameCut = 32;
constexpr size_t kFormatCut = 256;
constexpr unsigned kMaxLine = 9999;
constexpr unsigned kBytesPerMessage = 20;

bool hostSyslog() { return Platform_Root().empty(); }

// The caller's format cut to kFormatCut characters, without a conversion left
// unfinished by the cut.
std::string cutFormat(const char* fmt)
{
    std::string f(fmt ? fmt : "");
    if (f.size() <= kFormatCut)
        return f;
    f.resize(kFormatCut);
    for (size_t i = 0; i < f.size();) {
        if (f[i] != '%') {
            ++i;
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            i += 2;
            continue;
        }
        size_t j = i + 1;
        while (j < f.size() && std::strchr("-+ #0123456789.*hlLqjzt'I", f[j]))
            ++j;
        // The cut fell inside a conversion, as with "%-1" at the end, so the text from its '%' on
        // is dropped. A lone '%' in the last place ends here too; left in, it would join the
        // newline that g_log appends.
        if (j >= f.size()) {
            f.resize(i);
            break;
        }
        i = j + 1;
    }
    return f;
}

// A name as literal text inside a format.
std::string literal(const char* name, size_t cut)
{
    std::string out;
    // The cut counts characters of the name before doubling, so "a%b" comes out as "a%%b" and no
    // pair is split.
    for (size_t i = 0; name && name[i] && i < cut; ++i) {
        if (name[i] == '%')
            out += '%';
        out += name[i];
    }
    return out;
}

std::string cut(const char* name, size_t n) { return name ? std::string(name, strnlen(name, n)) : std::string(); }

void emit(int level, const std::string& text)
{
    if (hostSyslog()) {
        syslog(level, "%s", text.c_str());
    } else {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

} // namespace

void setLogLevel(int level) { g_level = std::min(std::max(level, 0), 7); }

int getLogLevel() { return g_level; }

void g_log(int level, const char* /*file*/, unsigned line, const char* func, const char* fmt, ...)
{
    if (level <= g_level) {
        const std::string lineFmt = std::to_string(std::min(line, kMaxLine)) + ":" + literal(func, kNameCut) + "(): " +
                                    cutFormat(fmt) + "\n";
        va_list ap;
        va_start(ap, fmt);
        va_list ap2;
        // vprintf uses up ap, so the syslog pass needs its own copy, taken before the first print.
        va_copy(ap2, ap);
        std::vprintf(lineFmt.c_str(), ap);
        std::fflush(stdout);
        if (hostSyslog())
            vsyslog(level, lineFmt.c_str(), ap2);
        va_end(ap2);
        va_end(ap);
    }
    // Stands outside the level test, so an error that was not printed still flushes the file
    // system buffers.
    if (level == LOG_ERR)
        ::sync();
}

void g_log_buf_printf(int level, const char* file, unsigned line, const char* func, const char* byteFormat,
                      const unsigned char* data, unsigned length)
{
    const std::string header = cut(file, kNameCut) + ":" + std::to_string(line) + ":" + cut(func, kNameCut) + "():\n";
    std::string text = header;
    for (unsigned i = 0; data && byteFormat && i < length; ++i) {
        // The first call only measures. The buffer gets one byte more for the terminator, which
        // the resize then drops.
        int n = std::snprintf(nullptr, 0, byteFormat, data[i]);
        if (n > 0) {
            std::string piece(static_cast<size_t>(n) + 1, '\0');
            std::snprintf(&piece[0], piece.size(), byteFormat, data[i]);
            piece.resize(static_cast<size_t>(n));
            text += piece;
        }
        // Each group of 20 bytes goes out under the same header: 45 bytes make messages of 20, 20
        // and 5.
        if ((i + 1) % kBytesPerMessage == 0) {
            emit(level, text + "\n");
            text = header;
        }
    }
    emit(level, text + "\n");
}

void showMem(const char* label)
{
    logDBG_c(0, "%s\n", label ? label : "");
    struct sysinfo info;
    if (sysinfo(&info) != 0) {
        logDBG_c(0, "error! couldn't get system info\n");
        return;
    }
    const long used = static_cast<long>(info.totalram - info.freeram);
    const long last = g_usedLast;
    // Only growth is reported, but the figure is stored either way: readings of 100, 80 and 90
    // report the first and third, the third with delta 10.
    if (used > last)
        logDBG_c(0, "total = %10lu free = %10lu used = %10d delta = %10d \n\n\n", info.totalram, info.freeram,
                 static_cast<int>(used), static_cast<int>(used - last));
    g_usedBefore = last;
    g_usedLast = used;
}

void g_log_init() {}

void closeLog() {}
