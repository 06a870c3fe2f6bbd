// The keyboard library's stand-in: an in-process queue fed by insertion and by
// the root's injection socket (see keyboard_api.h).
#include "keyboard/keyboard_api.h"

#include "keyboard/key_datagram.h"

#include "logstore/logstore.h"
#include "platform/root.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_mutex;
std::deque<Keyboard_KeyEvent_t> g_queue;
std::vector<Keyboard_KeyEvent_t> g_handedOut;  // owned until the next fetch
int g_socket = -1;
std::string g_socketPath;  // where g_socket is bound
std::mutex g_notifyMutex;  // held over each call of the wake, never with g_mutex
void (*g_wake)(void*) = nullptr;
void* g_wakeArg = nullptr;

// Tells the waiter that an event was queued; called without g_mutex.
void notifyQueued()
{
    std::lock_guard<std::mutex> g(g_notifyMutex);
    if (g_wake != nullptr)
        g_wake(g_wakeArg);
}

// What the keypad takes from a fetch: a press, a hold, or a release of 4, 16, 29.
bool takeable(const Keyboard_KeyEvent_t& e)
{
    const uint32_t code = e.code & 0xFF;
    if (e.kind == KEYBOARD_EVENT_PRESS)
        return code != 4 && code != 16;
    if (e.kind == KEYBOARD_EVENT_RELEASE)
        return code == 4 || code == 16 || code == 29;
    return e.kind == KEYBOARD_EVENT_HOLD;
}

// Moves the waiting datagrams into the queue; bad ones are dropped and logged.
// Whether any was queued.
bool drainSocket()
{
    const size_t before = g_queue.size();
    if (g_socket < 0)
        return false;
    for (;;) {
        unsigned char buf[64];
        const ssize_t n = ::recv(g_socket, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return g_queue.size() != before;
        }
        if (n != static_cast<ssize_t>(KEYBOARD_DATAGRAM_SIZE)) {
            logERR_c(0, "KEYBOARD: datagram of %zd bytes dropped (8 expected)", n);
            continue;
        }
        const Keyboard_KeyEvent_t e = Keyboard_UnpackEvent(buf);
        if (e.kind < KEYBOARD_EVENT_PRESS || e.kind > KEYBOARD_EVENT_HOLD) {
            logERR_c(0, "KEYBOARD: event of unknown kind %u dropped", e.kind);
            continue;
        }
        if (e.code > 255) {
            logERR_c(0, "KEYBOARD: event with key code %u dropped (0..255)", e.code);
            continue;
        }
        g_queue.push_back(e);
    }
}

// The socket at the root's path; a stale socket file is replaced, anything
// else at that path is left alone.
int openSocket()
{
    const std::string path = Platform_Path(KEYBOARD_SOCKET_PATH);
    sockaddr_un addr{};
    if (!Keyboard_SocketAddress(path, addr)) {
        logERR_c(0, "KEYBOARD: socket path too long: %s", path.c_str());
        return -1;
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            logERR_c(0, "KEYBOARD: %s exists and is not a socket", path.c_str());
            return -1;
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logERR_c(0, "KEYBOARD: socket: %s", std::strerror(errno));
        return -1;
    }
    // Created 0600 from the start: no moment when others may send.
    const mode_t old = ::umask(0177);
    const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0) {
        logERR_c(0, "KEYBOARD: bind %s: %s", path.c_str(), std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Moves datagrams into the queue as they come, so that a sender never waits
// for the keypad's next poll (the socket's own queue is short).
class Listener {
public:
    ~Listener() { stop(); }
    void start(int fd)
    {
        stop();
        if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
            return;
        thread_ = std::thread([this, fd] { run(fd); });
    }
    void stop()
    {
        if (!thread_.joinable())
            return;
        const char one = 1;
        if (::write(stopPipe_[1], &one, 1) < 0)
            logERR_c(0, "KEYBOARD: listener stop: %s", std::strerror(errno));
        thread_.join();
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
    }

private:
    void run(int fd)
    {
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            if (p[1].revents != 0)
                return;
            if (p[0].revents == 0)
                continue;
            bool queued;
            {
                std::lock_guard<std::mutex> g(g_mutex);
                queued = drainSocket();
            }
            if (queued)
                notifyQueued();
        }
    }
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

Listener g_listener;

}  // namespace

extern "C" {

int Keyboard_API_Init(const char* /*device*/, int /*flags*/)
{
    std::unique_lock<std::mutex> g(g_mutex);
    if (Platform_Root().empty())
        return 0;
    const std::string path = Platform_Path(KEYBOARD_SOCKET_PATH);
    if (g_socket >= 0 && path == g_socketPath)
        return 0;
    // A new root (tests run one after another in one process): its own socket.
    if (g_socket >= 0) {
        g.unlock();
        g_listener.stop();
        g.lock();
        ::close(g_socket);
    }
    g_socket = openSocket();
    g_socketPath = g_socket >= 0 ? path : std::string();
    if (g_socket < 0)
        return -1;
    g_listener.start(g_socket);
    return 0;
}

int Keyboard_API_SetTimeSettings(int, int, int, int) { return 0; }

int Keyboard_API_GetKeyEvents(Keyboard_KeyEvent_t** events, int* count, int* reserved)
{
    std::lock_guard<std::mutex> g(g_mutex);
    drainSocket();
    g_handedOut.clear();
    while (!g_queue.empty()) {
        g_handedOut.push_back(g_queue.front());
        g_queue.pop_front();
        if (takeable(g_handedOut.back()))
            break;
    }
    if (events != nullptr)
        *events = g_handedOut.data();
    if (count != nullptr)
        *count = static_cast<int>(g_handedOut.size());
    if (reserved != nullptr)
        *reserved = 0;
    return 0;
}

int Keyboard_API_InsertKeyEvent(const Keyboard_KeyEvent_t* event)
{
    if (event == nullptr)
        return -1;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        // The socket's earlier datagrams go first.
        drainSocket();
        g_queue.push_back(*event);
    }
    notifyQueued();
    return 0;
}

void Keyboard_API_SetEventNotify(void (*wake)(void*), void* arg)
{
    std::lock_guard<std::mutex> g(g_notifyMutex);
    g_wake = wake;
    g_wakeArg = arg;
}
}
