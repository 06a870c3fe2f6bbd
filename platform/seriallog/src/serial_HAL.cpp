// Serial port layer (see serial_HAL.h). Every call works on the descriptor it
// is given; the lock taken by Serial_Open or Serial_Lock is released by
// Serial_Unlock or Serial_Close.
// Writes wait for the port to take bytes only as long as the caller's limit
// allows, so that a device that stops reading cannot hold the caller.
#include "seriallog/serial_HAL.h"

#include "seriallog/lib_line.h"
#include "platform/root.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool SpeedOf(uint32_t baud, speed_t* speed)
{
    switch (baud) {
    case 9600: *speed = B9600; return true;
    case 19200: *speed = B19200; return true;
    case 38400: *speed = B38400; return true;
#if SERIALLOG_FAST_SPEEDS
    case 57600: *speed = B57600; return true;
#endif
    case 115200: *speed = B115200; return true;
#if SERIALLOG_FAST_SPEEDS
    case 230400: *speed = B230400; return true;
    case 460800: *speed = B460800; return true;
#endif
    default: return false;
    }
}

long ElapsedMs(const struct timespec& since)
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000L + (now.tv_nsec - since.tv_nsec) / 1000000L;
}

} // namespace

namespace {

int LockPort(int fd, uint32_t baud, bool waitForLock, const std::string& device);

int OpenPort(const char* path, uint32_t baud, bool waitForLock)
{
    if (!path)
        return -1;
    speed_t speed;
    if (!SpeedOf(baud, &speed)) {
        Lib_Line("ERR Warning: Baudrate not supported!\n");
        return -1;
    }
    std::string device = Platform_Path(path);
    // Non-blocking, so that a write tries the port first and waits (within
    // the caller's limit) only when the port cannot take the bytes. Not
    // inherited: a port kept open between exchanges must not outlive its
    // user in a child program.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Lib_Line("ERR Couldn't open port \"%s\": %s\n\n", device.c_str(), std::strerror(errno));
        return -1;
    }
    if (LockPort(fd, baud, waitForLock, device) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int Serial_Open(const char* path, uint32_t baud) { return OpenPort(path, baud, true); }

int Serial_OpenFree(const char* path, uint32_t baud) { return OpenPort(path, baud, false); }

int Serial_Lock(int fd, uint32_t baud) { return LockPort(fd, baud, true, std::string()); }

namespace {

int LockPort(int fd, uint32_t baud, bool waitForLock, const std::string& device)
{
    speed_t speed;
    if (fd < 0 || !SpeedOf(baud, &speed))
        return -1;
    int rc;
    do {
        rc = ::flock(fd, waitForLock ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (!waitForLock && errno == EWOULDBLOCK)
            Lib_Line("ERR Port \"%s\" is held by another user\n", device.c_str());
        return -1;
    }
    struct termios now;
    if (::tcgetattr(fd, &now) != 0) {
        ::flock(fd, LOCK_UN);
        return -1;
    }
    struct termios tio = now;
    tio.c_iflag = 0;
    tio.c_oflag = OPOST;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_lflag = IEXTEN;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // Set only when another user left the line otherwise: the settings
    // belong to the line, and the last lock set them already. Only the
    // fields set above can differ.
    const bool same = tio.c_iflag == now.c_iflag && tio.c_oflag == now.c_oflag && tio.c_cflag == now.c_cflag &&
                      tio.c_lflag == now.c_lflag && tio.c_cc[VMIN] == now.c_cc[VMIN] &&
                      tio.c_cc[VTIME] == now.c_cc[VTIME] && ::cfgetispeed(&tio) == ::cfgetispeed(&now) &&
                      ::cfgetospeed(&tio) == ::cfgetospeed(&now);
    if (!same && ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        ::flock(fd, LOCK_UN);
        return -1;
    }
    // Stale input goes; not the output queue: on a pseudo-terminal that is
    // the peer's unread input, the last bytes the previous user wrote.
    ::tcflush(fd, TCIFLUSH);
    return 0;
}

} // namespace

void Serial_Unlock(int fd)
{
    if (fd < 0)
        return;
    // What was written goes out first (a last ACK or EOT the peer waits
    // for); only what came in unread is dropped. Flushing the output queue
    // too lost those bytes when the port was closed right after a write.
    ::tcdrain(fd);
    ::tcflush(fd, TCIFLUSH);
    if (::flock(fd, LOCK_UN) != 0)
        Lib_Line("ERR Unlock tty ERROR\n");
}

void Serial_Close(int fd)
{
    if (fd < 0)
        return;
    Serial_Unlock(fd);
    ::close(fd);
}

bool Serial_HungUp(int fd)
{
    // Hang-up and errors are reported whatever is asked for.
    struct pollfd p = {fd, 0, 0};
    return fd < 0 || (::poll(&p, 1, 0) != 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0);
}

int selectRead(int fd, uint8_t* buffer, size_t size, uint32_t seconds)
{
    fd_set set;
    struct timeval tv;
    int rc;
    do {
        FD_ZERO(&set);
        FD_SET(fd, &set);
        tv.tv_sec = static_cast<time_t>(seconds);
        tv.tv_usec = 0;
        rc = ::select(fd + 1, &set, nullptr, nullptr, &tv);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return -1;
    if (rc == 0)
        return 0;
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
    return n < 0 ? -1 : static_cast<int>(n);
}

int Serial_ReadBuffer(int fd, uint8_t* buffer, size_t size, uint32_t seconds)
{
    size_t total = 0;
    while (total < size) {
        int n = selectRead(fd, buffer + total, size - total, seconds);
        if (n <= 0)
            break;
        total += static_cast<size_t>(n);
    }
    return static_cast<int>(total);
}

int Serial_WriteBuffer(int fd, const uint8_t* data, size_t length, uint32_t seconds)
{
    struct timespec begin;
    ::clock_gettime(CLOCK_MONOTONIC, &begin);
    const long limitMs = static_cast<long>(seconds) * 1000L;
    size_t written = 0;
    while (written < length) {
        if (ElapsedMs(begin) >= limitMs)
            break;
        ssize_t n = ::write(fd, data + written, length - written);
        if (n >= 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Lib_Line("ERR Error while writing: %s\n\n", std::strerror(errno));
            break;
        }
        // The port is full: wait for room, at most what is left of the limit.
        const long left = limitMs - ElapsedMs(begin);
        if (left <= 0)
            break;
        struct pollfd p = {fd, POLLOUT, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            break;
        // A hung-up or failed port is reported by the next write.
    }
    return static_cast<int>(written);
}

int Serial_ReadBufferInsideMarkers(int fd, uint8_t* buffer, size_t size, uint32_t seconds,
                                   uint8_t start, uint8_t end)
{
    // Takes what the port holds in one read, not a byte per wait: an answer
    // costs as many reads as the pieces it arrives in.
    uint8_t chunk[256];
    size_t count = 0;
    for (;;) {
        int n = selectRead(fd, chunk, sizeof chunk, seconds);
        if (n <= 0)
            return static_cast<int>(count);
        for (int i = 0; i < n; ++i) {
            const uint8_t b = chunk[i];
            if (b == start) {
                count = 0;
                continue;
            }
            if (b == end)
                return static_cast<int>(count);
            if (count >= size)
                return 0;
            buffer[count++] = b;
        }
    }
}

int Serial_GetTxByteCount(int fd)
{
    int n = 0;
    if (::ioctl(fd, TIOCOUTQ, &n) != 0)
        return -1;
    return n;
}

int Serial_GetRxByteCount(int fd)
{
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0)
        return -1;
    return n;
}
