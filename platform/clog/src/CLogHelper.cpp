// The rolling text log. Lines follow the usual text layout:
//   2024-01-15 12:34:56.789 INFO  [tid] [function@line] message
// When the file would pass its size limit it is renamed to "<name>.1<ext>"
// (the older roll is dropped), so at most `maxFiles` files exist.
#include "CLogHelper.h"

#include "platform/system.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// Each line goes out whole with one write(2) on an O_APPEND descriptor:
// nothing is buffered in the process, so a crash loses no line.
struct Appender {
    std::string name;
    size_t maxSize;
    int maxFiles;
    int fd = -1;
    size_t size = 0;
    bool console = false;
};

struct Logger {
    int level = 0;
    std::vector<Appender> appenders;
};

std::mutex g_mutex;
std::unique_ptr<Logger> g_logger;
// The logger's level (0 without a logger), read without the lock so that a
// line above it costs no more than the comparison.
std::atomic<int> g_level{0};

const char* levelName(int lvl)
{
    static const char* names[] = {"NONE", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "VERB"};
    return (lvl >= 0 && lvl <= 6) ? names[lvl] : "NONE";
}

std::string rollName(const std::string& name, int n)
{
    size_t dot = name.rfind('.');
    std::string suffix = "." + std::to_string(n);
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// The log carries what buyers and cashiers typed: it is the owner's alone,
// also when an older file was left readable by others.
void openAppender(Appender& a)
{
    a.fd = -1;
    a.size = 0;
    int fd = ::open(a.name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat st;
    if (::fchmod(fd, 0600) != 0 || ::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    a.fd = fd;
    a.size = static_cast<size_t>(st.st_size);
}

void closeAppender(Appender& a)
{
    if (a.fd >= 0 && !a.console)
        ::close(a.fd);
    a.fd = -1;
}

void rollIfNeeded(Appender& a, size_t incoming)
{
    if (a.console || a.size + incoming <= a.maxSize || a.size == 0)
        return;
    closeAppender(a);
    if (a.maxFiles > 1) {
        std::remove(rollName(a.name, a.maxFiles - 1).c_str());
        for (int i = a.maxFiles - 2; i >= 1; --i)
            std::rename(rollName(a.name, i).c_str(), rollName(a.name, i + 1).c_str());
        std::rename(a.name.c_str(), rollName(a.name, 1).c_str());
    } else {
        std::remove(a.name.c_str());
    }
    openAppender(a);
}

int clampLevel(int lvl) { return (lvl < 1 || lvl > 6) ? 0 : lvl; }

// The thread's id, asked of the kernel once per thread.
long threadId()
{
    thread_local const long tid = static_cast<long>(::syscall(SYS_gettid));
    return tid;
}

// Writes v in decimal with at least `width` characters, zeros after any
// sign (what "%0*ld" writes), and returns the end. Room: 21 + width bytes.
char* putDecimal(char* out, long v, int width)
{
    char digits[24];
    int n = 0;
    unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) {
        *out++ = '-';
        --width;
    }
    for (int i = n; i < width; ++i)
        *out++ = '0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// Broken-down local time of the last second logged: lines of the same
// second (most of them) skip the conversion. Guarded by g_mutex.
bool g_tmValid = false;
time_t g_tmSecond = 0;
char g_stamp[32];  // "YYYY-MM-DD HH:MM:SS." of that second
size_t g_stampLength = 0;

// The register clock's offset, kept for 100 ms of real time: reading it
// looks at a file of the root, which costs more than the rest of a line.
// A clock this process sets is seen at once. Guarded by g_mutex.
bool g_offsetValid = false;
long long g_offset = 0;
unsigned g_offsetChanges = 0;
struct timespec g_offsetRead {};

void registerNow(struct timespec* ts)
{
    clock_gettime(CLOCK_REALTIME, ts);
    const unsigned changes = Platform_ClockChanges();
    const long long sinceNs = (static_cast<long long>(ts->tv_sec) - g_offsetRead.tv_sec) * 1000000000LL +
                              (ts->tv_nsec - g_offsetRead.tv_nsec);
    if (!g_offsetValid || changes != g_offsetChanges || sinceNs < 0 || sinceNs >= 100000000LL) {
        g_offsetChanges = changes;
        g_offset = Platform_ClockOffset();
        g_offsetRead = *ts;
        g_offsetValid = true;
    }
    ts->tv_sec += static_cast<time_t>(g_offset);
}

// Lines held by one thread (see c_log_hold). Guarded by g_mutex.
constexpr size_t HELD_LIMIT = 8192;
int g_holdDepth = 0;
long g_holder = 0;
std::string g_held;

void writeBytes(const char* bytes, size_t size)
{
    for (auto& a : g_logger->appenders) {
        rollIfNeeded(a, size);
        if (a.fd < 0)
            continue;
        ssize_t w = ::write(a.fd, bytes, size);
        if (w > 0)
            a.size += static_cast<size_t>(w);
    }
}

void writeHeld()
{
    if (!g_held.empty() && g_logger)
        writeBytes(g_held.data(), g_held.size());
    g_held.clear();
}

// The line, rebuilt for each record without formatting calls: the layout is
// "%04d-%02d-%02d %02d:%02d:%02d.%03ld %-5s [%ld] [%s@%d] %s\n".
std::string g_record;

void writeRecord(int level, const char* func, int line, const char* msg)
{
    // Caller holds g_mutex.
    struct timespec ts;
    registerNow(&ts);
    if (!g_tmValid || ts.tv_sec != g_tmSecond) {
        struct tm tmv {};
        localtime_r(&ts.tv_sec, &tmv);
        char* d = g_stamp;
        d = putDecimal(d, tmv.tm_year + 1900L, 4);
        *d++ = '-';
        d = putDecimal(d, tmv.tm_mon + 1L, 2);
        *d++ = '-';
        d = putDecimal(d, tmv.tm_mday, 2);
        *d++ = ' ';
        d = putDecimal(d, tmv.tm_hour, 2);
        *d++ = ':';
        d = putDecimal(d, tmv.tm_min, 2);
        *d++ = ':';
        d = putDecimal(d, tmv.tm_sec, 2);
        *d++ = '.';
        g_stampLength = size_t(d - g_stamp);
        g_tmSecond = ts.tv_sec;
        g_tmValid = true;
    }
    // The date, time, level and thread: at most 23 + 1 + 5 + 2 + 21 + 3 bytes
    // (a year past 9999 takes a few more, within the stamp's room).
    char head[104];
    char* p = head;
    std::memcpy(p, g_stamp, g_stampLength);
    p += g_stampLength;
    const long ms = ts.tv_nsec / 1000000L;
    *p++ = static_cast<char>('0' + ms / 100);
    *p++ = static_cast<char>('0' + ms / 10 % 10);
    *p++ = static_cast<char>('0' + ms % 10);
    *p++ = ' ';
    const char* name = levelName(level);
    const size_t nameLength = std::strlen(name);
    std::memcpy(p, name, nameLength);
    p += nameLength;
    for (size_t i = nameLength; i < 5; ++i)
        *p++ = ' ';
    *p++ = ' ';
    *p++ = '[';
    thread_local char tidText[24];
    thread_local size_t tidLength = 0;
    if (tidLength == 0)
        tidLength = size_t(putDecimal(tidText, threadId(), 0) - tidText);
    std::memcpy(p, tidText, tidLength);
    p += tidLength;
    *p++ = ']';
    *p++ = ' ';
    *p++ = '[';
    char tail[32];
    char* q = tail;
    *q++ = '@';
    q = putDecimal(q, line, 0);
    *q++ = ']';
    *q++ = ' ';
    const char* fn = func ? func : "";
    const size_t fnLength = std::strlen(fn), msgLength = std::strlen(msg);
    std::string& rec = g_record;
    rec.clear();
    rec.reserve(size_t(p - head) + fnLength + size_t(q - tail) + msgLength + 1);
    rec.append(head, p);
    rec.append(fn, fnLength);
    rec.append(tail, q);
    rec.append(msg, msgLength);
    rec += '\n';
    if (g_holdDepth > 0 && g_holder == threadId()) {
        g_held += rec;
        if (g_held.size() >= HELD_LIMIT)
            writeHeld();
        return;
    }
    if (!g_held.empty()) {
        // Another thread's line: the held ones were logged first.
        g_held += rec;
        writeHeld();
        return;
    }
    writeBytes(rec.data(), rec.size());
}

// The conversions the log's lines use (%d %i %u %x %X %c %s, flags '-' and
// '0', a width, the l and ll lengths), written as vsnprintf writes them;
// false for anything else, and for a message longer than `size` - 1 bytes,
// which vsnprintf then writes. The hot lines skip its set-up this way.
bool formatSimple(char* out, size_t size, const char* fmt, va_list ap)
{
    char* p = out;
    char* const last = out + size - 1;
    auto put = [&](const char* text, size_t n, bool left, bool zeros, int width, size_t signLength) {
        const size_t pad = width > 0 && size_t(width) > n ? size_t(width) - n : 0;
        if (size_t(last - p) < n + pad)
            return false;
        if (!left && !zeros)
            p = std::fill_n(p, pad, ' ');
        p = std::copy_n(text, signLength, p);
        if (!left && zeros)
            p = std::fill_n(p, pad, '0');
        p = std::copy_n(text + signLength, n - signLength, p);
        if (left)
            p = std::fill_n(p, pad, ' ');
        return true;
    };
    for (const char* f = fmt; *f; ++f) {
        if (*f != '%') {
            if (p == last)
                return false;
            *p++ = *f;
            continue;
        }
        ++f;
        if (*f == '%') {
            if (p == last)
                return false;
            *p++ = '%';
            continue;
        }
        bool left = false, zeros = false;
        for (;; ++f) {
            if (*f == '-')
                left = true;
            else if (*f == '0')
                zeros = true;
            else
                break;
        }
        int width = 0;
        while (*f >= '0' && *f <= '9' && width < 1000)
            width = width * 10 + (*f++ - '0');
        int longs = 0;
        while (*f == 'l' && longs < 2) {
            ++longs;
            ++f;
        }
        char digits[24];
        char* const end = digits + sizeof digits;
        char* d = end;
        size_t signLength = 0;
        switch (*f) {
        case 'd':
        case 'i': {
            const long long v = longs == 2 ? va_arg(ap, long long) : longs == 1 ? va_arg(ap, long) : va_arg(ap, int);
            unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            do
                *--d = static_cast<char>('0' + u % 10);
            while ((u /= 10) != 0);
            if (v < 0) {
                *--d = '-';
                signLength = 1;
            }
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long u = longs == 2   ? va_arg(ap, unsigned long long)
                                   : longs == 1 ? va_arg(ap, unsigned long)
                                                : va_arg(ap, unsigned);
            const unsigned base = *f == 'u' ? 10 : 16;
            const char* const set = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            do
                *--d = set[u % base];
            while ((u /= base) != 0);
            break;
        }
        case 'c':
            if (longs != 0 || zeros)
                return false;
            *--d = static_cast<char>(va_arg(ap, int));
            break;
        case 's': {
            const char* text = longs == 0 && !zeros ? va_arg(ap, const char*) : nullptr;
            if (!text)
                return false;
            if (!put(text, std::strlen(text), left, false, width, 0))
                return false;
            continue;
        }
        default:
            return false;
        }
        if (!put(d, size_t(end - d), left, zeros && !left, width, signLength))
            return false;
    }
    *p = '\0';
    return true;
}

} // namespace

void c_log_start()
{
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        if (!g_logger)
            g_logger = std::make_unique<Logger>();
        g_logger->level = LOG_ERROR;
        g_level = LOG_ERROR;
    }
    c_log_addTxtFile("mordix.log", 3145728, 2);
}

void c_log_addTxtFile(const char* fileName, size_t maxFileSize, int maxFiles)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!g_logger)
        g_logger = std::make_unique<Logger>();
    Appender a;
    a.name = fileName ? fileName : "mordix.log";
    a.maxSize = maxFileSize;
    a.maxFiles = maxFiles < 1 ? 1 : maxFiles;
    openAppender(a);
    g_logger->appenders.push_back(a);
}

void c_log_addConsole()
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!g_logger)
        g_logger = std::make_unique<Logger>();
    Appender a;
    a.name = "stdout";
    a.maxSize = 0;
    a.maxFiles = 1;
    a.fd = STDOUT_FILENO;
    a.console = true;
    g_logger->appenders.push_back(a);
}

void c_log_setLvl(int level)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!g_logger)
        g_logger = std::make_unique<Logger>();
    g_logger->level = clampLevel(level);
    g_level = g_logger->level;
}

int c_log_getLvl() { return g_level.load(std::memory_order_relaxed); }

void c_log_hold()
{
    std::lock_guard<std::mutex> lk(g_mutex);
    const long self = threadId();
    if (g_holdDepth > 0 && g_holder != self) {
        // Another thread's hold ends here: its lines go with this one's.
        g_holder = self;
        g_holdDepth = 1;
        return;
    }
    g_holder = self;
    ++g_holdDepth;
}

void c_log_release()
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_holdDepth == 0 || g_holder != threadId())
        return;
    if (--g_holdDepth == 0)
        writeHeld();
}

void c_log_flush()
{
    // Whoever holds them: the caller's lines may be among them.
    std::lock_guard<std::mutex> lk(g_mutex);
    writeHeld();
}

void c_log_reset()
{
    std::lock_guard<std::mutex> lk(g_mutex);
    writeHeld();
    g_holdDepth = 0;
    if (g_logger)
        for (auto& a : g_logger->appenders)
            closeAppender(a);
    g_logger.reset();
    g_level = 0;
    g_tmValid = false;
    g_offsetValid = false;
}

void c_log(const char* func, int line, int level, const char* fmt, ...)
{
    if (clampLevel(level) > g_level.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!g_logger)
        return;
    level = clampLevel(level);
    if (level > g_logger->level)
        return;
    char buf[4096];
    if (!std::strchr(fmt, '%') && std::strlen(fmt) < sizeof buf) {  // a fixed text needs no formatting
        writeRecord(level, func, line, fmt);
        return;
    }
    va_list ap, simple;
    va_start(ap, fmt);
    va_copy(simple, ap);
    if (!formatSimple(buf, sizeof buf, fmt, simple))
        std::vsnprintf(buf, sizeof buf, fmt, ap);  // longer messages are cut at the buffer
    va_end(simple);
    va_end(ap);
    writeRecord(level, func, line, buf);
}

void c_logb(const char* func, int line, int level, const uint8_t* bytes, size_t count)
{
    if (std::max(clampLevel(level), static_cast<int>(LOG_DEBUG)) > g_level.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!g_logger)
        return;
    // Dumps carry the module's data and the clients' frames (buyers' phone
    // numbers and e-mail addresses among them): debug level at the least.
    level = std::max(clampLevel(level), static_cast<int>(LOG_DEBUG));
    if (level > g_logger->level)
        return;
    std::string msg = "bytes:";
    char one[8];
    for (size_t i = 0; i < count && bytes; ++i) {
        std::snprintf(one, sizeof one, "[%x]", bytes[i]);
        msg += one;
    }
    writeRecord(level, func, line, msg.c_str());
}
