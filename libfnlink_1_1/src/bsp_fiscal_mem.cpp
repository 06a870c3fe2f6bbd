// The storage module's device: open, write one frame, read one answer, close.
// On the board "/dev/i2c-0" is the I2C adapter and the module is slave 2. On a
// PC the same path inside the register's root is a Unix socket of the storage
// simulator; only this file knows the difference (see bsp_fiscal_mem.h).
//
// One handle per process (`fm_handle`); callers serialise exchanges. The
// pauses between tries go through the platform ticks, so tests run them at
// once in manual tick mode. A caller's deadline (bsp_fiscal_mem_set_deadline)
// bounds the whole exchange: no retry starts after it, and a wait on the
// simulator's socket passes it by a short floor at most.
//
// The simulator's connection outlives an exchange whose answer was read
// whole without a failed try, when the simulator said at the connect that it
// serves many exchanges on one ('K'): a new socket per exchange cost the core
// more than the exchange itself. A try that failed may leave an answer on its way
// in the link, and a refused answer leaves the module's state to its caller,
// so any other close drops the connection; the next exchange connects again,
// as it does when the simulator went away or its socket file was laid anew
// (a restarted fnsim).
#include "fnlink_1_1/bsp_fiscal_mem.h"
#include "bsp_link.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "fnlink_1_1/fs_frame.h"
#include "fnlink_1_1/fs_log.h"
#include "platform/cp866.h"
#include "platform/root.h"
#include "platform/ticks.h"

extern "C" {
int fm_handle = -1;
}

namespace {

constexpr unsigned long kI2cRetries = 0x0701;
constexpr unsigned long kI2cTimeout = 0x0702;
constexpr unsigned long kI2cSlave = 0x0703;
constexpr long kSlaveAddress = 2;
constexpr long kBusTimeout = 100000;
constexpr long kBusRetries = 2000000;

constexpr int kTries = 30;
constexpr uint32_t kTryPauseTicks = 10;      // 100 ms
constexpr uint32_t kFormatPauseTicks = 600;  // 6 s after command 0x3A
constexpr int kSimulatorTimeoutMs = 2000;    // a hung simulator must not hang the register
constexpr int kMinWaitMs = 100;              // one wait even past the caller's deadline

bool g_socket = false;  // fm_handle is the simulator's socket
bool g_hasDeadline = false;
uint32_t g_deadline = 0;  // in platform ticks

// The simulator's connection between exchanges, and the socket file it was
// made through.
struct KeptLink {
    int fd = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    int timeoutMs = -1;  // the waits last set on it
    bool answered = false;  // a read was answered on it
    bool keeps = false;     // the simulator said it serves many exchanges on it
};
KeptLink g_link;
bool g_clean = true;      // no try of this exchange failed: nothing of it is left in the link
bool g_answered = false;  // the library read this exchange's answer whole

// The start of the current answer as the simulator last gave it. A read from
// the simulator asks for a whole frame's room: the head's read brings the
// frame with it and the frame's read that follows is served from here, one
// round trip fewer per exchange. A peer that answers with fewer bytes than a
// read wants is asked again, as before.
unsigned char g_taken[FS_FRAME_MAX];
size_t g_takenLength = 0;
bool g_readAsked = false;  // the read of a frame's room was sent with the request

// The simulator's read message of `length` bytes.
void ReadRequest(unsigned char* request, int length)
{
    request[0] = 'R';
    request[1] = static_cast<unsigned char>(length & 0xFF);
    request[2] = static_cast<unsigned char>((length >> 8) & 0xFF);
}

// Ticks left before the caller's deadline (INT32_MAX without one; 0 once passed).
int32_t TicksLeft()
{
    if (!g_hasDeadline)
        return INT32_MAX;
    const int32_t left = static_cast<int32_t>(g_deadline - Platform_Ticks());
    return left > 0 ? left : 0;
}

// One wait on the simulator: its own limit, cut to what the deadline leaves
// but never below a short floor, so that a module that answers at once is
// never failed by a clock that runs fast (tests run their ticks so).
void SetSocketTimeouts(int fd)
{
    const int64_t leftMs = static_cast<int64_t>(TicksLeft()) * 10;
    int64_t ms = leftMs < kSimulatorTimeoutMs ? leftMs : kSimulatorTimeoutMs;
    if (ms < kMinWaitMs)
        ms = kMinWaitMs;
    if (fd == g_link.fd && ms == g_link.timeoutMs)
        return;  // set so already
    if (fd == g_link.fd)
        g_link.timeoutMs = static_cast<int>(ms);
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The CP866 form of a UTF-8 text, for the log lines the board writes in CP866.
std::string ToCp866(const char* utf8)
{
    std::string out;
    return Cp866_FromUtf8Text(utf8, &out) ? out : std::string(utf8);
}

int ConnectSimulator(const std::string& path)
{
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string target = path;
    if (target.size() >= sizeof addr.sun_path) {
        // A deep temporary root: the resolved socket path may still fit.
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved))
            return -1;
        target = resolved;
        if (target.size() >= sizeof addr.sun_path)
            return -1;
    }
    std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Set before the connect: a simulator that stopped accepting must not
    // hold the connect either.
    SetSocketTimeouts(fd);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void DropLink()
{
    if (g_link.fd >= 0)
        ::close(g_link.fd);
    g_link = KeptLink();
}

// The kept connection when it still leads to the simulator at `path`: the
// same socket file, and nothing in it (an answer nobody asked for, or the
// simulator's end closed). Otherwise it is dropped and -1 returned.
int KeptSimulator(const std::string& path, const struct stat& st)
{
    if (g_link.fd < 0)
        return -1;
    struct pollfd pfd = {g_link.fd, POLLIN, 0};
    if (g_link.path == path && g_link.device == st.st_dev && g_link.inode == st.st_ino && ::poll(&pfd, 1, 0) == 0)
        return g_link.fd;
    DropLink();
    return -1;
}

int OpenSimulator(const std::string& path, const struct stat& st)
{
    int fd = KeptSimulator(path, st);
    if (fd >= 0)
        return fd;
    fd = ConnectSimulator(path);
    if (fd >= 0) {
        g_link.fd = fd;
        g_link.path = path;
        g_link.device = st.st_dev;
        g_link.inode = st.st_ino;
        // Asks to keep the connection; a peer that does not know 'K' ignores it
        // and gets a connection per exchange, as it always did.
        const unsigned char keep = 'K';
        ::send(fd, &keep, 1, MSG_NOSIGNAL);
    }
    return fd;
}

// The first message a connection brings is the simulator's 'K' when it keeps
// connections: it comes before any answer, and no answer is one byte long.
bool TakeKeepReply(const unsigned char* buffer, int length, ssize_t got)
{
    if (fm_handle != g_link.fd || g_link.answered || got < 0)
        return false;
    g_link.answered = true;
    g_link.keeps = got == 1 && length != 1 && buffer[0] == 'K';
    return g_link.keeps;
}

// One write try: the count of frame bytes written, or -1.
long WriteOnce(const unsigned char* frame, int length, bool askRead)
{
    g_takenLength = 0;  // a new request: the answer to come is another
    g_readAsked = false;
    if (!g_socket)
        return ::write(fm_handle, frame, static_cast<size_t>(length));
    SetSocketTimeouts(fm_handle);
    unsigned char tag = 'W';
    struct iovec iov[3];
    iov[0].iov_base = &tag;
    iov[0].iov_len = 1;
    iov[1].iov_base = const_cast<unsigned char*>(frame);
    iov[1].iov_len = static_cast<size_t>(length);
    // The first read's request goes with the frame, in one call: the
    // simulator takes both messages in turn as it would one after the other.
    unsigned char read[3];
    ReadRequest(read, static_cast<int>(sizeof g_taken));
    iov[2].iov_base = read;
    iov[2].iov_len = sizeof read;
    struct mmsghdr msgs[2];
    std::memset(msgs, 0, sizeof msgs);
    msgs[0].msg_hdr.msg_iov = iov;
    msgs[0].msg_hdr.msg_iovlen = 2;
    msgs[1].msg_hdr.msg_iov = iov + 2;
    msgs[1].msg_hdr.msg_iovlen = 1;
    const int count = ::sendmmsg(fm_handle, msgs, askRead ? 2 : 1, MSG_NOSIGNAL);
    if (count < 1 || msgs[0].msg_len < 1)
        return -1;
    g_readAsked = count == 2;
    return static_cast<long>(msgs[0].msg_len - 1);
}

// One read try: the count of answer bytes the module gave, or -1. From the
// simulator a longer answer than asked is cut to the buffer but still counts
// as a wrong size.
long ReadOnce(unsigned char* buffer, int length)
{
    if (!g_socket)
        return ::read(fm_handle, buffer, static_cast<size_t>(length));
    const size_t want = static_cast<size_t>(length);
    if (want <= g_takenLength) {
        std::memcpy(buffer, g_taken, want);
        return length;
    }
    g_takenLength = 0;
    // A longer read than a frame goes as it is, into the caller's buffer.
    const bool whole = want <= sizeof g_taken;
    const int ask = whole ? static_cast<int>(sizeof g_taken) : length;
    unsigned char* into = whole ? g_taken : buffer;
    SetSocketTimeouts(fm_handle);
    const bool asked = whole && g_readAsked;
    g_readAsked = false;
    unsigned char request[3];
    ReadRequest(request, ask);
    if (!asked && ::send(fm_handle, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request))
        return -1;
    // A wait with a time-out is not restarted after the process was stopped
    // and continued: the answer to the request already sent may be waiting,
    // and a new request would queue a second one behind it.
    ssize_t got = -1;
    for (int interrupted = 0; interrupted < 3;) {
        got = ::recv(fm_handle, into, static_cast<size_t>(ask), MSG_TRUNC);
        if (TakeKeepReply(into, ask, got))
            continue;  // the answer is the next message
        if (got >= 0 || errno != EINTR)
            break;
        ++interrupted;
    }
    if (!whole || got < 0)
        return got;
    if (got > ask)
        return got;  // longer than a frame: a wrong size
    std::memcpy(buffer, g_taken, std::min(want, static_cast<size_t>(got)));
    if (static_cast<size_t>(got) < want)
        return got;
    g_takenLength = static_cast<size_t>(got);
    return length;
}

// True when the caller's deadline has passed: the exchange gives up.
bool DeadlinePassed()
{
    if (TicksLeft() > 0)
        return false;
    FS_LOG(3, "FISCAL MEM DEADLINE PASSED!");
    return true;
}

}  // namespace

void Bsp_ExchangeAnswered() { g_answered = true; }

extern "C" {

void bsp_fiscal_mem_set_deadline(unsigned int ticks)
{
    g_hasDeadline = ticks != 0;
    g_deadline = Platform_Ticks() + ticks;
}

int bsp_fiscal_mem_init(void)
{
    // An exchange left open by its caller ends here, and its connection with it.
    if (fm_handle >= 0 && fm_handle == g_link.fd)
        DropLink();
    fm_handle = -1;
    g_socket = false;
    g_clean = true;
    g_answered = false;
    g_takenLength = 0;
    g_readAsked = false;
    const std::string path = Platform_Path("/dev/i2c-0");
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        fm_handle = OpenSimulator(path, st);
        g_socket = fm_handle >= 0;
    } else {
        DropLink();
        fm_handle = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fm_handle < 0) {
        FS_LOG(3, "CAN'T OPEN FILE I2C0!");
        return -1;
    }
    if (fm_handle == 0) {
        int err = errno;
        std::string text = ToCp866("утверждение (fm_handle != 0) == 0 провалено: %s");
        FS_LOG(3, text.c_str(), std::strerror(err));
    }
    if (g_socket)
        return fm_handle;
    if (::ioctl(fm_handle, kI2cSlave, kSlaveAddress) < 0) {
        FS_LOG(3, "FAIL TO SET I2C DEVICE SLAVE ADDRESS!");
        bsp_fiscal_mem_close();
        return -1;
    }
    if (::ioctl(fm_handle, kI2cTimeout, kBusTimeout) < 0) {
        FS_LOG(3, "FAIL TO SET I2C DEVICE TIMEOUT!");
        bsp_fiscal_mem_close();
        return -1;
    }
    if (::ioctl(fm_handle, kI2cRetries, kBusRetries) < 0) {
        FS_LOG(3, "FAIL TO SET I2C DEVICE RETRY COUNT!");
        bsp_fiscal_mem_close();
        return -1;
    }
    return fm_handle;
}

int bsp_fiscal_mem_write(const unsigned char* frame, int length)
{
    FS_LOG(7, "BSP FISCAL MEM WRITE");
    if (!frame || length <= 0 || static_cast<unsigned>(length) > FS_FRAME_MAX)
        return -1;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // The deadline ends the retries; the first try always runs.
        if (attempt) {
            Platform_SleepTicks(kTryPauseTicks);
            if (DeadlinePassed())
                break;
        }
        // The module needs its pause after the format query before it is read.
        const bool formatQuery = length > 3 && frame[3] == 0x3A;
        if (WriteOnce(frame, length, !formatQuery) == length) {
            FS_LOG(7, "WRITE SUCCESS");
            // The module needs time after the format query before it answers;
            // that wait is the module's, not the caller's.
            if (formatQuery) {
                Platform_SleepTicks(kFormatPauseTicks);
                g_deadline += kFormatPauseTicks;
            }
            return 0;
        }
        g_clean = false;
        FS_LOG(3, "WRITE ERROR!");
    }
    FS_LOG(3, "FISCAL MEM CONNECT ERROR!");
    return -1;
}

int bsp_fiscal_mem_read(unsigned char* buffer, int length)
{
    if (!buffer || length <= 0 || length > 0xFFFF)
        return -1;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // The deadline ends the retries; the first try always runs.
        if (attempt) {
            Platform_SleepTicks(kTryPauseTicks);
            if (DeadlinePassed())
                break;
        }
        if (ReadOnce(buffer, length) == length)
            return 0;
        g_clean = false;
        FS_LOG(3, "READ ERROR!");
    }
    FS_LOG(3, "FISCAL MEM CONNECT ERROR!");
    return -1;
}

int bsp_fiscal_mem_close(void)
{
    // Forget the handle even when close fails: the number may be reused by
    // another file at once, and closing it twice would close that file.
    int handle = fm_handle;
    const bool keep = g_socket && g_clean && g_answered && handle >= 0 && handle == g_link.fd && g_link.keeps;
    fm_handle = -1;
    g_socket = false;
    if (keep)
        return 0;  // the simulator's connection waits for the next exchange
    if (handle >= 0 && handle == g_link.fd)
        g_link = KeptLink();
    if (handle < 0 || ::close(handle) != 0) {
        FS_LOG(3, "FISCAL MEM CONNECT ERROR!");
        return -1;
    }
    return 0;
}

}  // extern "C"
