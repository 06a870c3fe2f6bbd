// The rolling text log of the fiscal core. Lines follow the usual text layout:
//   2024-01-15 12:34:56.789 INFO  [tid] [function@line] message
// When the file would pass its size limit it is renamed to "<name>.1<ext>"
// (the older roll is dropped), so at most `maxFiles` files exist.
#include "CLogHelper.h"

#include "platform/system.h"

#include <algorithm>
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
};

struct Logger {
    int level = 0;
    std::vector<Appender> appenders;
};

std::mutex g_mutex;
std::unique_ptr<Logger> g_logger;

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
    if (a.fd >= 0)
        ::close(a.fd);
    a.fd = -1;
}

void rollIfNeeded(Appender& a, size_t incoming)
{
    if (a.size + incoming <= a.maxSize || a.size == 0)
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
struct tm g_tm {};

// The line, rebuilt for each record without formatting calls: the layout is
// "%04d-%02d-%02d %02d:%02d:%02d.%03ld %-5s [%ld] [%s@%d] %s\n".
std::string g_record;

void writeRecord(int level, const char* func, int line, const char* msg)
{
    // Caller holds g_mutex.
    struct timespec ts;
    Platform_Now(&ts);
    if (!g_tmValid || ts.tv_sec != g_tmSecond) {
        localtime_r(&ts.tv_sec, &g_tm);
        g_tmSecond = ts.tv_sec;
        g_tmValid = true;
    }
    // The date, time, level and thread: at most 23 + 1 + 5 + 2 + 21 + 3 bytes.
    char head[96];
    char* p = head;
    p = putDecimal(p, g_tm.tm_year + 1900L, 4);
    *p++ = '-';
    p = putDecimal(p, g_tm.tm_mon + 1L, 2);
    *p++ = '-';
    p = putDecimal(p, g_tm.tm_mday, 2);
    *p++ = ' ';
    p = putDecimal(p, g_tm.tm_hour, 2);
    *p++ = ':';
    p = putDecimal(p, g_tm.tm_min, 2);
    *p++ = ':';
    p = putDecimal(p, g_tm.tm_sec, 2);
    *p++ = '.';
    p = putDecimal(p, ts.tv_nsec / 1000000L, 3);
    *p++ = ' ';
    const char* name = levelName(level);
    const size_t nameLength = std::strlen(name);
    std::memcpy(p, name, nameLength);
    p += nameLength;
    for (size_t i = nameLength; i < 5; ++i)
        *p++ = ' ';
    *p++ = ' ';
    *p++ = '[';
    p = putDecimal(p, threadId(), 0);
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
    for (auto& a : g_logger->appenders) {
        rollIfNeeded(a, rec.size());
        if (a.fd < 0)
            continue;
        ssize_t w = ::write(a.fd, rec.data(), rec.size());
        if (w > 0)
            a.size += static_cast<size_t>(w);
    }
}

} // namespace

void c_log_start()
{
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        if (!g_logger)
            g_logger = std::make_unique<Logger>();
        g_logger->level = LOG_ERROR;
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

void c_log_setLvl(int level)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!g_logger)
        g_logger = std::make_unique<Logger>();
    g_logger->level = clampLevel(level);
}

int c_log_getLvl()
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_logger ? g_logger->level : 0;
}

void c_log_reset()
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_logger)
        for (auto& a : g_logger->appenders)
            closeAppender(a);
    g_logger.reset();
    g_tmValid = false;
}

void c_log(const char* func, int line, int level, const char* fmt, ...)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!g_logger)
        return;
    level = clampLevel(level);
    if (level > g_logger->level)
        return;
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);  // longer messages are cut at the buffer
    va_end(ap);
    writeRecord(level, func, line, buf);
}

void c_logb(const char* func, int line, int level, const uint8_t* bytes, size_t count)
{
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
