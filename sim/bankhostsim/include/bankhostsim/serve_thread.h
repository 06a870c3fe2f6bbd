// What the two card simulators' servers share: a listening socket on
// 127.0.0.1, a serving thread woken through a pipe, and the closing of
// their descriptors. Header only.
#pragma once
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <initializer_list>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bankhostsim {

// Closes every descriptor that is open and marks it -1.
inline void CloseAll(std::initializer_list<int*> fds)
{
    for (int* fd : fds)
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

// A socket bound to 127.0.0.1:`port` (0: any) with the port it took in
// `bound`; listening unless `backlog` is 0. -1 on failure (errno tells why).
inline int ListenLoopback(int port, int backlog, int& bound)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || (backlog > 0 && ::listen(fd, backlog) != 0)) {
        CloseAll({&fd});
        return -1;
    }
    bound = ntohs(addr.sin_port);
    return fd;
}

// The serving thread and the pipe that wakes it from its poll.
class ServeThread {
public:
    bool open() { return ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0; }
    int wakeFd() const { return wake_[0]; }
    bool running() const { return running_; }
    template <class F>
    void start(F&& serve)
    {
        running_ = true;
        thread_ = std::thread(std::forward<F>(serve));
    }
    void wake()
    {
        const char b = 0;
        (void)!::write(wake_[1], &b, 1);
    }
    void drain()
    {
        char buf[64];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
    }
    // False when it was not running.
    bool stop()
    {
        if (!running_.exchange(false)) {
            CloseAll({&wake_[0], &wake_[1]});
            return false;
        }
        wake();
        if (thread_.joinable())
            thread_.join();
        CloseAll({&wake_[0], &wake_[1]});
        return true;
    }

private:
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace bankhostsim
