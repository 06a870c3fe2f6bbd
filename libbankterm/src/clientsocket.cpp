/*
 * Opens, uses and closes one TCP connection whose waits are bounded in seconds. connect() makes
 * the socket non-blocking just for the connection attempt and then blocking again, so that send()
 * and receive() can rely on the kernel's socket time-outs. The shared state is the descriptor in
 * sock: -1 means none is open, and the paths that close it set it back to -1, so it is not closed
 * twice.
 */
#include "clientsocket.h"

#include "CLogHelper.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

ClientSocket::~ClientSocket()
{
    if (sock != -1) {
        ::shutdown(sock, SHUT_WR);
        ::shutdown(sock, SHUT_RD);
        ::close(sock);
        sock = -1;
    }
}

// Callers log errno before they come here, since close() may change it. The fixed -1 lets an error
// path clean up and return in one statement.
int ClientSocket::fail()
{
    if (sock != -1)
        ::close(sock);
    sock = -1;
    return -1;
}

int ClientSocket::connect(const std::string& hostText, uint16_t portNumber, uint32_t timeout)
{
    // A descriptor left from an earlier call would leak if it were overwritten. disconnect() is
    // not virtual, so an IpOnCash object runs the base version here too, and its connected flag is
    // not touched.
    disconnect();
    host = hostText;
    port = portNumber;
    CLOG(LOG_DEBUG, "try to connect to %s %u", host.c_str(), static_cast<unsigned>(port));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        CLOG(LOG_ERROR, "Error connecting: not an IPv4 address: %s", host.c_str());
        return -1;
    }
    sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0) {
        CLOG(LOG_ERROR, "Error connecting %d %s", errno, std::strerror(errno));
        return fail();
    }
    int flags = ::fcntl(sock, F_GETFL, 0);
    if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) {
        CLOG(LOG_DEBUG, "can not set blocking");
        return fail();
    }
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            CLOG(LOG_ERROR, "Error connecting %d %s", errno, std::strerror(errno));
            return fail();
        }
        CLOG(LOG_DEBUG, "EINPROGRESS in connect() - selecting");
        fd_set wset;
        FD_ZERO(&wset);
        FD_SET(sock, &wset);
        timeval tv{static_cast<time_t>(timeout), 0};
        // A pending connect makes the socket writable when it ends, whether it worked or not. A
        // timeout of 0 polls once, and EINTR ends the attempt just as a time-out does.
        const int rc = ::select(sock + 1, nullptr, &wset, nullptr, &tv);
        if (rc < 0 && errno != EINTR) {
            CLOG(LOG_ERROR, "Error connecting %d %s", errno, std::strerror(errno));
            return fail();
        }
        if (rc <= 0) {
            CLOG(LOG_INFO, "Timeout in select() - Cancelling!");
            return fail();
        }
        int pending = 0;
        socklen_t len = sizeof pending;
        // Writable does not yet mean connected: SO_ERROR holds the outcome of the delayed connect,
        // 0 on success.
        if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &len) < 0) {
            CLOG(LOG_ERROR, "Error in getsockopt() %d  %s", errno, std::strerror(errno));
            return fail();
        }
        if (pending != 0) {
            CLOG(LOG_ERROR, "Error in delayed connection() %d %s", pending, std::strerror(pending));
            return fail();
        }
    }
    flags = ::fcntl(sock, F_GETFL, 0);
    if (flags < 0) {
        CLOG(LOG_ERROR, "Error fcntl(..., F_GETFL) %s", std::strerror(errno));
        return fail();
    }
    if (::fcntl(sock, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        CLOG(LOG_ERROR, "Error fcntl(..., F_SETFL) %s", std::strerror(errno));
        return fail();
    }
    CLOG(LOG_INFO, "connected to: %s %u", host.c_str(), static_cast<unsigned>(port));
    return 0;
}

int ClientSocket::send(const void* bytes, size_t count, uint32_t timeout) const
{
    timeval tv{static_cast<time_t>(timeout), 0};
    // For SO_SNDTIMEO a value of 0 means no limit, unlike in the select() of connect().
    if (::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0)
        CLOG(LOG_ERROR, "setsockopt SO_SNDTIMEO failed");
    // There is one send() and no loop, so the result can be less than count and the rest is left
    // to the caller. MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE.
    const int rc = static_cast<int>(::send(sock, bytes, count, MSG_NOSIGNAL));
    CLOG(LOG_DEBUG, "send return %d of %zu", rc, count);
    return rc;
}

int ClientSocket::receive(void* buffer, size_t size, uint32_t timeout) const
{
    timeval tv{static_cast<time_t>(timeout), 0};
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0)
        CLOG(LOG_ERROR, "setsockopt SO_RCVTIMEO failed");
    // Returns whatever has arrived, up to size, which need not be a whole message.
    const int rc = static_cast<int>(::recv(sock, buffer, size, 0));
    if (rc == 0)
        CLOG(LOG_DEBUG, "socket received 0");
    else
        CLOG(LOG_DEBUG, "recv return %d", rc);
    return rc;
}

int ClientSocket::disconnect()
{
    if (sock != -1) {
        const int wr = ::shutdown(sock, SHUT_WR);
        const int rd = ::shutdown(sock, SHUT_RD);
        CLOG(LOG_DEBUG, "shutdown %d %d", wr, rd);
        CLOG(LOG_DEBUG, "close socket:%d", sock);
        const int rc = ::close(sock);
        CLOG(LOG_DEBUG, "close return %d", rc);
    }
    sock = -1;
    return 0;
}
