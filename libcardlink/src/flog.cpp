// Serial port, daily log and dumps, INI dictionary wrappers (see flog.h).
// The port is the platform's serial layer (paths through the root, raw
// termios, non-blocking); the log file is opened and closed per line so that
// it may be rotated or removed between lines.
#include "cardlink/flog.h"

#include "seriallog/serial_HAL.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <iniparser.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

char s_pname[256];
int s_log_level = 0;
char s_msg[2048];

} // namespace

extern "C" {

int com_port_open(const char* path, int baud, int dataBits, char parity, int stopBits)
{
    // The line is always 8N1; the platform layer knows no other framing.
    (void)dataBits;
    (void)parity;
    (void)stopBits;
    // A line another device of the register holds is no pinpad: the search
    // goes on to the next one instead of waiting for it for ever.
    const int fd = Serial_OpenFree(path, static_cast<uint32_t>(baud));
    if (fd < 0) {
        outlog(1, "com_port_open() for %s  failed: %s", path ? path : "", std::strerror(errno));
        return -1;
    }
    outlog(1, "com_port_open() OK:");
    return fd;
}

int com_port_close(int fd)
{
    if (fd >= 0) {
        Serial_Close(fd);
        outlog(1, "Com port closed");
    }
    return 0;
}

int com_port_send_buf(int fd, const uint8_t* data, int count)
{
    if (fd < 0 || count <= 0)
        return 0;
    const int n = Serial_WriteBuffer(fd, data, static_cast<size_t>(count), 1);
    if (n != 0) {
        outlog(4, "-> sent: %d", n);
        // Longer writes carry card and host data: their length alone is logged.
        if (n == 1)
            out_pkt(4, data, 1);
    }
    return n;
}

int com_port_recv_buf(int fd, uint8_t* buffer, int size)
{
    if (fd < 0 || size <= 0)
        return 0;
    if (size > 65535)
        size = 65535;
    const int n = selectRead(fd, buffer, static_cast<size_t>(size), 0);
    return n > 0 ? n : 0;
}

int com_port_send(int fd, uint8_t byte) { return com_port_send_buf(fd, &byte, 1); }

int com_port_recv(int fd)
{
    uint8_t b;
    return com_port_recv_buf(fd, &b, 1) == 1 ? b : 0xFFFF;
}

void setlog(const char* name, int level)
{
    size_t n = 0;
    if (name)
        while (name[n] && name[n] != '_' && n < sizeof s_pname - 1)
            ++n;
    std::memcpy(s_pname, name ? name : "", n);
    s_pname[n] = 0;
    s_log_level = level;
}

int get_log_level() { return s_log_level; }

int outlog(int level, const char* format, ...)
{
    if (level > s_log_level)
        return 0;
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    struct tm lt;
    ::localtime_r(&tv.tv_sec, &lt);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", lt.tm_hour, lt.tm_min, lt.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(s_msg, sizeof s_msg, format, ap);
    va_end(ap);
    char file[300];
    std::snprintf(file, sizeof file, "%s%02d%02d.log", s_pname, lt.tm_mon + 1, lt.tm_mday);
    if (FILE* f = std::fopen(file, "a+b")) {
        std::fprintf(f, "%s [L%d] %s\n", stamp, level, s_msg);
        std::fclose(f);
    }
    if (level == 0) {
        std::printf(" %s\n", s_msg);
        std::fflush(stdout);
    }
    return 0;
}

int out_pkt(int level, const uint8_t* data, int count)
{
    if (level > s_log_level)
        return 0;
    char row[16 * 3 + 3 + 16 + 1];
    for (int at = 0; at < count; at += 16) {
        const int n = count - at < 16 ? count - at : 16;
        int w = 0;
        for (int i = 0; i < n; ++i)
            w += std::snprintf(row + w, sizeof row - static_cast<size_t>(w), "%02X ", data[at + i]);
        for (int i = n; i < 16; ++i)
            w += std::snprintf(row + w, sizeof row - static_cast<size_t>(w), "   ");
        w += std::snprintf(row + w, sizeof row - static_cast<size_t>(w), "   ");
        for (int i = 0; i < n; ++i)
            row[w++] = data[at + i] < 32 ? '.' : static_cast<char>(data[at + i]);
        row[w] = 0;
        outlog(level, "%s", row);
    }
    return 0;
}

int out_txt(int level, const char* text)
{
    if (!text || level > s_log_level)
        return 0;
    char line[256];
    const char* p = text;
    for (;;) {
        const char* cr = std::strchr(p, '\r');
        const size_t len = cr ? static_cast<size_t>(cr - p) : std::strlen(p);
        if (!cr && len == 0)
            break;
        const size_t n = len < sizeof line - 1 ? len : sizeof line - 1;
        std::memcpy(line, p, n);
        line[n] = 0;
        outlog(level, "%s", line);
        if (!cr)
            break;
        p = cr + 1;
        if (*p == '\n')
            ++p;
    }
    return 0;
}

int out_file(const char* path, const uint8_t* data, int count)
{
    FILE* f = std::fopen(path, "w+b");
    if (!f)
        return 0;
    const size_t n = count > 0 ? std::fwrite(data, 1, static_cast<size_t>(count), f) : 0;
    std::fclose(f);
    return static_cast<int>(n);
}

_dictionary_* dc_open()
{
    dictionary* d = dictionary_new(0);
    if (!d)
        outlog(0, "Cannot make dictionary");
    return d;
}

void dc_close(_dictionary_* d)
{
    if (d)
        dictionary_del(d);
}

void dc_dump(_dictionary_*, FILE*) {}

} // extern "C"
