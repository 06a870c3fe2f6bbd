// The built-in scanner's line: raw, so a code ends only at its CR or LF.
#include "scanlink/scanlink.h"

#include "platform/root.h"

#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <unistd.h>

namespace {
// Guards lineFd only. A read copies the descriptor and lets go before it blocks, so waiting for a
// code does not hold up the start and end calls.
std::mutex lineMutex;
int lineFd = -1;

int openLine()
{
    const int fd = ::open(Platform_Path("/dev/ttyS5").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios tio{};
    // Settings are applied where possible: if they cannot be read, the descriptor is still
    // returned as opened.
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        // A read waits without time limit for at least one byte.
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}
}  // namespace

extern "C" int LibScanlinkStartScan()
{
    std::lock_guard<std::mutex> lock(lineMutex);
    if (lineFd < 0)
        lineFd = openLine();
    return lineFd < 0 ? -1 : 0;
}

extern "C" int LibScanlinkEndScan()
{
    std::lock_guard<std::mutex> lock(lineMutex);
    if (lineFd < 0)
        return -1;
    ::close(lineFd);
    lineFd = -1;
    return 0;
}

extern "C" int LibScanlinkSerialRead(char* buffer, int size)
{
    if (buffer == nullptr || size < 1)
        return -1;
    buffer[0] = '\0';
    int fd;
    bool own = false;
    {
        std::lock_guard<std::mutex> lock(lineMutex);
        fd = lineFd;
    }
    // Without a started scan the read opens the line for itself.
    if (fd < 0) {
        fd = openLine();
        if (fd < 0)
            return -1;
        own = true;
    }
    int length = 0;
    bool tooLong = false;
    int result = -1;
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            break;
        if (c == '\r' || c == '\n') {
            // Skipping blank lines also absorbs the LF of a CR LF pair: the CR ends the code, and
            // the next call meets the LF first.
            if (length == 0 && !tooLong)
                continue;
            result = tooLong ? -2 : 0;
            break;
        }
        if (c == '\0')
            continue;
        // One place is kept for the NUL, so size 8 holds 7 characters. An eighth sets tooLong, and
        // reading goes on to the line end so that the next call starts on a fresh code.
        if (length + 1 < size)
            buffer[length++] = c;
        else
            tooLong = true;
    }
    buffer[result == 0 ? length : 0] = '\0';
    if (own)
        ::close(fd);
    return result;
}
