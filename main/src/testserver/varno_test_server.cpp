// The test server's sockets, framing and state machine, and its events
// channel. Every wait runs on the tick source, so tests move time by hand.
#include "varno_test_api.h"

#include "logstore/logstore.h"
#include "platform/ticks.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint32_t kSecond = 100;  // ticks
constexpr uint32_t kAcceptWait = 180 * kSecond;
constexpr uint32_t kWriteRetry = 600 * kSecond;
constexpr uint32_t kSendWait = 10 * kSecond;
constexpr uint32_t kRequestQuiet = kSecond;
constexpr int kHandshakeGraceMs = 2;
// A client connects its events right after its commands: an events
// connection made later than this after the listener opened, while another
// client waits, is that client's.
constexpr int64_t kOwnEventsMs = 1000;
constexpr long kIdleSecondsMax = 86400;

uint32_t idleFromEnv()
{
    const char* value = std::getenv("VARNO_TEST_IDLE");
    if (value == nullptr || *value == '\0')
        return VARNO_TEST_API::DEFAULT_IDLE_SECONDS;
    char* end = nullptr;
    const long seconds = std::strtol(value, &end, 10);
    if (*end != '\0' || seconds < 1 || seconds > kIdleSecondsMax)
        return VARNO_TEST_API::DEFAULT_IDLE_SECONDS;
    return static_cast<uint32_t>(seconds);
}

// The kernel's monotonic clock in milliseconds: the ages TCP_INFO gives
// count on it, in real time whatever the ticks do.
int64_t monotonicMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// How long ago the last segment of a connection came in (its handshake for
// an events connection, which carries no data; the end for a closed one), in
// ms counted in the kernel's ticks; -1 unknown.
int64_t lastSegmentAge(int fd)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return -1;
    return static_cast<int64_t>(info.tcpi_last_ack_recv);
}

// When the last segment of a connection came in, on the monotonic clock (to
// within a tick of the kernel's); 0 unknown.
int64_t lastSegmentMs(int fd)
{
    const int64_t age = lastSegmentAge(fd);
    return age < 0 ? 0 : monotonicMs() - age;
}

// Whether the connection `fd` was made (its last segment came) in a tick of
// the kernel's clock before the one in which the peer of `closed` closed it;
// made in the same tick: after. Both ages are read within one tick: ages
// read either side of a tick, or turned into dates on another clock, order
// two segments of one tick at random. Unknown ages: before.
bool madeBeforeClose(int fd, int closed)
{
    constexpr int kTries = 8;
    for (int i = 0;; ++i) {
        const int64_t end = lastSegmentAge(closed);
        const int64_t made = lastSegmentAge(fd);
        const int64_t endAgain = lastSegmentAge(closed);
        if (end < 0 || made < 0 || endAgain < 0)
            return true;
        // A tick between the reads: read again. The last read of the end is
        // the later: an age above it is older still.
        if (end == endAgain || i + 1 == kTries)
            return made > endAgain;
    }
}

// Whether the peer of `fd` has closed its side (it opens nothing after that).
bool peerClosed(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLRDHUP) != 0;
}

uint16_t portFromEnv(const char* name, uint16_t fallback)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    char* end = nullptr;
    const long port = std::strtol(value, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535)
        return fallback;
    return static_cast<uint16_t>(port);
}

bool tickReached(uint32_t deadline) { return static_cast<int32_t>(Platform_Ticks() - deadline) >= 0; }

// Waits at most `ms` for `fd` to become readable (or writable); `wake`
// having something to read ends the wait early. A negative `fd` only waits.
bool pollFd(int fd, bool write, int wake = -1, int ms = 10)
{
    pollfd p[2] = {{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0}, {wake, POLLIN, 0}};
    const int n = ::poll(p, 2, ms);
    return n > 0 && fd >= 0 && p[0].revents != 0;
}

// How long one wait for a socket may block before its deadline is checked
// again. Following the clock it is the time that is left (at most a second,
// which bounds the lag after a forward jump of the ticks); in manual mode
// only a short slice sees a test move the ticks.
int sliceMs(uint32_t deadline)
{
    if (Platform_TicksManual())
        return 10;
    const int32_t left = static_cast<int32_t>(deadline - Platform_Ticks());
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<int32_t>(left, static_cast<int32_t>(kSecond))) * 10;
}

// The system error on standard error, before a log call can change errno.
void sysError(const char* prefix)
{
    const int saved = errno;
    std::fprintf(stderr, "%s: %s\n", prefix, std::strerror(saved));
}

void pauseMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Whether the peer of `fd` has closed the connection (or it was reset) with
// nothing left to read: bytes still pending keep it a client to serve.
bool peerGone(int fd)
{
    if (fd < 0)
        return false;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

VARNO_TEST_API::VARNO_TEST_API() : read_buf(BUF_SIZE + 1, '\0')
{
    port_ = portFromEnv("VARNO_TEST_PORT", DEFAULT_PORT);
    events_port_ = portFromEnv("VARNO_EVENTS_PORT", DEFAULT_EVENTS_PORT);
    idle_ticks_ = idleFromEnv() * kSecond;
    // An unauthenticated peer must not drive the register from the network:
    // loopback unless a test bench names its own address.
    const char* addr = std::getenv("VARNO_TEST_LISTEN");
    listen_addr_ = (addr != nullptr && *addr != '\0') ? addr : "127.0.0.1";
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    server_down();
    state = SERVER_UP;
}

VARNO_TEST_API::~VARNO_TEST_API()
{
    server_down();
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

void VARNO_TEST_API::setUuid(const std::string& value)
{
    std::lock_guard<std::mutex> g(uuid_mutex);
    uuid = value;
}

std::string VARNO_TEST_API::getUuid()
{
    std::lock_guard<std::mutex> g(uuid_mutex);
    return uuid;
}

void VARNO_TEST_API::setLastPurchase(std::shared_ptr<const Receipt_new> receipt)
{
    std::lock_guard<std::mutex> g(last_purchase_mutex);
    last_purchase.swap(receipt);
    // The one before is released with `receipt`, after the lock.
}

std::shared_ptr<const Receipt_new> VARNO_TEST_API::lastPurchase()
{
    std::lock_guard<std::mutex> g(last_purchase_mutex);
    return last_purchase;
}

void VARNO_TEST_API::shutdown()
{
    stopping_.store(true);
    // Ends a socket wait in progress; left readable, so later waits end too.
    if (wake_fd_ >= 0) {
        const uint64_t one = 1;
        if (::write(wake_fd_, &one, sizeof one) < 0)
            logERR_c(0, "SERVER WAKE FAILED!!!");
    }
}

std::mutex& VARNO_TEST_API::channelMutex(const int& socket)
{
    return (&socket == &events_client) ? events_mutex : command_mutex;
}

void VARNO_TEST_API::waitReadable(int fd, uint32_t ticks)
{
    const uint32_t deadline = Platform_Ticks() + ticks;
    while (!tickReached(deadline) && !stopping_.load()) {
        if (pollFd(fd, false, wake_fd_, sliceMs(deadline)))
            return;
    }
}

int VARNO_TEST_API::socket_create()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        sysError("socket");
        logERR_c(0, "REMOTE SOCKET CREATE ERROR!!!");
        return -1;
    }
    // SO_REUSEADDR, never SO_REUSEPORT: no other process may bind our port
    // and take the connections.
    const int one = 1;
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
        logERR_c(0, "REMOTE SO_REUSEADDR FAILED!!!");
        ::close(s);
        return -1;
    }
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) {
        logERR_c(0, "REMOTE SOCKET NON BLOCK SET ERROR!!!");
        ::close(s);
        return -1;
    }
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
    logDBG_c(0, "REMOTE SOCKET CREATE SUCCESS\n");
    return s;
}

int VARNO_TEST_API::address_init(sockaddr_in* addr, uint16_t port)
{
    if (addr == nullptr) {
        logERR_c(0, "SOCKADDR NULL POINTER!!!");
        return -7;
    }
    std::memset(addr, 0, sizeof(*addr));
    addr->sin_family = AF_INET;
    addr->sin_port = htons(port);
    if (::inet_pton(AF_INET, listen_addr_.c_str(), &addr->sin_addr) != 1) {
        logERR_c(0, "LISTEN ADDRESS INVALID!!!");
        return -7;
    }
    return 0;
}

int VARNO_TEST_API::bind_server(int socket, const sockaddr_in* addr)
{
    if (socket < 0 || addr == nullptr)
        return -2;
    if (::bind(socket, reinterpret_cast<const sockaddr*>(addr), sizeof(*addr)) != 0)
        return -2;
    return 0;
}

int VARNO_TEST_API::sock_listen(int socket)
{
    if (socket < 0)
        return -8;
    return ::listen(socket, backlog);
}

int VARNO_TEST_API::sock_close(int& socket)
{
    if (socket < 0)
        return -12;
    if (::close(socket) != 0) {
        logERR_c(0, "CLOSE ERROR!!!");
        socket = -1;
        return -12;
    }
    logDBG_c(0, "SOCKET/CONNECTION CLOSE SUCCESS");
    socket = -1;
    return 0;
}

int VARNO_TEST_API::server_up(int& socket, uint16_t port)
{
    socket = socket_create();
    if (socket < 0)
        return -1;
    sockaddr_in addr;
    if (address_init(&addr, port) != 0) {
        sock_close(socket);
        return -7;
    }
    if (bind_server(socket, &addr) != 0) {
        const int saved = errno;
        sysError("bind");
        logERR_c(0, "BIND ERROR!\n");
        logWARN_c(0, "test server: port %u cannot be bound: %s", static_cast<unsigned>(port), std::strerror(saved));
        sock_close(socket);
        return -2;
    }
    if (sock_listen(socket) < 0) {
        sock_close(socket);
        return -8;
    }
    logDBG_c(0, "SERVER INITIALISATION COMPLETE");
    Platform_SleepTicks(3 * kSecond);
    return 0;
}

int VARNO_TEST_API::sock_accept(int listener, int watch)
{
    if (listener < 0) {
        logERR_c(0, "INVALID REMOTE SOCKET!!!");
        return -3;
    }
    const uint32_t deadline = Platform_Ticks() + kAcceptWait;
    // A session's events wait: it gives way to a client waiting behind it.
    const bool events = watch >= 0;
    bool others = false;
    // Once the client has closed its side it opens nothing more: only a
    // connection made before that can be its own. The client's connection
    // from then on.
    int closed = -1;
    logDBG_c(0, "ACCEPT WAIT ...");
    sockaddr_in peer;
    int client = -1;
    while (client < 0) {
        if (tickReached(deadline) || stopping_.load()) {
            logERR_c(0, "REMOTE SELECT TIMEOUT!!!");
            return -11;
        }
        if (others && tickReached(session_tick_ + idle_ticks_)) {
            logERR_c(0, "REMOTE CLIENT IDLE!!!");
            return -11;
        }
        // With the client closed, what is queued is looked at at once.
        if (closed < 0) {
            // The command listener only until a client is seen there: it
            // stays readable while that client waits.
            pollfd p[4] = {{listener, POLLIN, 0},
                           {wake_fd_, POLLIN, 0},
                           {watch, POLLRDHUP, 0},
                           {events && !others ? server_socket : -1, POLLIN, 0}};
            const bool some = ::poll(p, 4, sliceMs(deadline)) > 0;
            // Checked before the listener: once the client has gone,
            // whatever reaches the listener belongs to the next one.
            if (peerGone(watch)) {
                logERR_c(0, "REMOTE CLIENT GONE!!!");
                return -11;
            }
            if (some && p[2].revents != 0) {
                // Closed for writing with a request still unread: served as
                // it is; watching it on would only spin.
                closed = peerClosed(watch) ? watch : -1;
                watch = -1;
            }
            if (some && p[3].revents != 0)
                others = true;
            if (closed < 0 && (!some || p[0].revents == 0))
                continue;
        }
        logDBG_c(0, "ACCEPT ...");
        socklen_t len = sizeof(peer);
        client = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
        if (client < 0 && closed >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            logERR_c(0, "REMOTE CLIENT CLOSED!!!");
            return -11;
        }
        if (client < 0) {
            sysError("accept");
            logERR_c(0, "REMOTE ACCEPT ERROR!!!");
            return -3;
        }
        const bool after = closed >= 0 && !madeBeforeClose(client, closed);
        if (events && (after || eventsOfAnother(client))) {
            others = true;
            if (events_waiting_.size() < static_cast<size_t>(backlog)) {
                events_waiting_.push_back(client);
                logINFO_c(0, "%s Events client kept for the next session", "eventsThreadStart");
            } else {
                ::close(client);
            }
            client = -1;
        }
    }
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    logINFO_c(0, "CLIENT ADDRESS: %s : %d", text, ntohs(peer.sin_port));
    const int flags = ::fcntl(client, F_GETFL, 0);
    ::fcntl(client, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(client, F_SETFD, FD_CLOEXEC);
    logDBG_c(0, "REMOTE CLIENT ACCEPT SUCCESS");
    return client;
}

int VARNO_TEST_API::rem_accept(int& client, int listener, int watch)
{
    logDBG_c(0, "ACCEPT REMOTE CLIENT ...");
    const int got = sock_accept(listener, watch);
    if (got < 0)
        return -11;
    client = got;
    logDBG_c(0, "ACCEPT REMOTE CLIENT SUCCESS");
    return 0;
}

int VARNO_TEST_API::sendall(int socket, const char* bytes, size_t length, size_t& sent, uint32_t deadline)
{
    logDBG_c(0, "SEND TO CLIENT >>>");
    if (socket < 0)
        return -6;
    if (length > BUF_SIZE) {
        logERR_c(0, "BUFFER OVERFLOW!!!");
        return -13;
    }
    // Goes on at the first unsent byte: sending from the start again would
    // duplicate data on the peer.
    while (sent < length) {
        const bool closing = (&socket == &events_client) ? events_closing.load() : command_closing.load();
        if (tickReached(deadline) || closing || stopping_.load()) {
            logERR_c(0, "SEND TIMEOUT!!!");
            return -4;
        }
        const int r = sendSome(socket, bytes, length, sent);
        if (r < 0)
            return r;
        if (r == 0)
            pollFd(socket, true);
    }
    logDBG_c(0, "SEND SUCCESS");
    return static_cast<int>(length);
}

int VARNO_TEST_API::sendSome(int socket, const char* bytes, size_t length, size_t& sent)
{
    const ssize_t n = ::send(socket, bytes + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
        sent += static_cast<size_t>(n);
        return 1;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        logERR_c(0, "SEND ERROR!!!");
        return -1;
    }
    return 0;
}

int VARNO_TEST_API::frame(const std::string& text, const int& socket, std::string& message)
{
    if (socket < 0) {
        logERR_c(0, "INVALID REMOTE SOCKET!!!");
        return -6;
    }
    if (text.empty()) {
        logERR_c(0, "%s Message is empty!", "int VARNO_TEST_API::msg_write(const std::string&, int&)");
        return -1;
    }
    message = text + DELIMITER;
    if (message.size() > BUF_SIZE) {
        logERR_c(0, "BUFFER OVERFLOW!!!");
        return -13;
    }
    // Messages are never logged whole: they carry typed digits and contacts.
    logINFO_c(0, "MESSAGE TO CLIENT : %zu bytes", message.size());
    return 0;
}

int VARNO_TEST_API::msg_write(const std::string& text, int& socket)
{
    logDBG_c(0, "%s", "msg_write");
    std::lock_guard<std::mutex> g(channelMutex(socket));
    std::string message;
    const int refused = frame(text, socket, message);
    return refused != 0 ? refused : writeFramed(message, socket);
}

long VARNO_TEST_API::writeEventNow(const std::string& event, std::string& message)
{
    // Never waits: a lock taken (a stop closing the channel) leaves the
    // event to the sender.
    std::unique_lock<std::mutex> g(events_mutex, std::try_to_lock);
    if (!g.owns_lock())
        return -1;
    logDBG_c(0, "%s", "msg_write");
    if (frame(event, events_client, message) != 0) {
        message.clear();
        return 0;  // dropped, as the sender would drop it
    }
    logDBG_c(0, "SEND TO CLIENT >>>");
    if (events_closing.load() || stopping_.load()) {
        logERR_c(0, "SEND TIMEOUT!!!");
        return static_cast<long>(message.size());
    }
    size_t sent = 0;
    if (sendSome(events_client, message.data(), message.size(), sent) < 0) {
        // The connection is gone, as the sender finds it.
        sock_close(events_client);
        events_open_.store(false);
        return static_cast<long>(message.size());
    }
    if (sent == message.size()) {
        logDBG_c(0, "SEND SUCCESS");
        logDBG_c(0, "MESSAGE TO REMOTE CLIENT SEND SUCCESS");
    }
    return static_cast<long>(sent);
}

int VARNO_TEST_API::writeFramed(const std::string& message, int& socket)
{
    const uint32_t deadline = Platform_Ticks() + kWriteRetry;
    size_t sent = 0;
    while (!tickReached(deadline)) {
        const uint32_t step = Platform_Ticks() + kSendWait;
        const int r = sendall(socket, message.data(), message.size(), sent,
                              static_cast<int32_t>(step - deadline) > 0 ? deadline : step);
        if (r >= 0) {
            logDBG_c(0, "MESSAGE TO REMOTE CLIENT SEND SUCCESS");
            return 0;
        }
        if (r == -1 || r == -6) {
            // A real send error: the connection is gone. The events channel
            // drops it here; the command channel's next read finds it gone.
            if (r == -1 && &socket == &events_client) {
                sock_close(socket);
                events_open_.store(false);
            }
            return r;
        }
        if (r == -13)
            return -13;
        const bool closing = (&socket == &events_client) ? events_closing.load() : command_closing.load();
        if (closing || stopping_.load())
            return -4;
        pauseMs();
    }
    logERR_c(0, "SEND TIMEOUT!!!");
    return -4;
}

int VARNO_TEST_API::socket_reset(int socket)
{
    logDBG_c(0, "SOCK BUFFER RESET >>>");
    if (socket < 0)
        return -6;
    while (::recv(socket, read_buf.data(), BUF_SIZE, MSG_DONTWAIT) > 0)
        pauseMs();
    return 0;
}

void VARNO_TEST_API::read_buf_clear()
{
    logDBG_c(0, "READ BUFFER CLEAR");
    std::fill(read_buf.begin(), read_buf.end(), '\0');
}

int VARNO_TEST_API::packet_reset()
{
    logDBG_c(0, "PACKET RESET ...");
    socket_reset(client_socket);
    read_buf_clear();
    state = MESSAGE_WAIT;
    packet.clear();
    pending_.clear();
    return 0;
}

// 0 with `packet` set when one complete JSON text has arrived, or 200000
// bytes, or bytes followed by a second of silence; -6 while waiting; -9 when
// the client has gone.
int VARNO_TEST_API::msg_read()
{
    logDBG_c(0, "REMOTE MESSAGE GET ...");
    std::lock_guard<std::mutex> g(command_mutex);
    if (client_socket < 0) {
        logERR_c(0, "INVALID REMOTE SOCKET!!!");
        return -6;
    }
    const size_t room = BUF_SIZE - pending_.size();
    const ssize_t n = ::recv(client_socket, read_buf.data(), room, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        logERR_c(0, "REMOTE CLIENT GONE!!!");
        pending_.clear();
        return -9;
    }
    bool take = false;
    if (n > 0) {
        if (!text_owed_) {
            text_owed_ = true;
            text_tick_ = Platform_Ticks();
        }
        pending_.append(read_buf.data(), static_cast<size_t>(n));
        pending_tick_ = Platform_Ticks();
        take = pending_.size() >= BUF_SIZE || nlohmann::json::accept(pending_);
    } else if (!pending_.empty() && tickReached(pending_tick_ + kRequestQuiet)) {
        take = true;
    }
    if (!take) {
        if (n > 0)
            logDBG_c(0, "REQUEST PART: %zu BYTES", pending_.size());
        return -6;
    }
    // The text ends at the first zero byte.
    packet.assign(pending_.c_str());
    logINFO_c(0, "MESSAGE FROM REMOTE CLIENT %zu BYTES", pending_.size());
    pending_.clear();
    return 0;
}

int VARNO_TEST_API::answer_send()
{
    logDBG_c(0, "ANSWER SEND ...");
    return msg_write(answer_create(), client_socket);
}

int VARNO_TEST_API::VarnoTestServer()
{
    for (;;) {
        if (stopping_.load())
            return SERVER_DOWN;
        const int current = state.load();
        switch (current) {
        case SERVER_UP:
            logDBG_c(0, "SERVER UP ...");
            state = server_up(server_socket, port_) == 0 ? ACCEPT : SERVER_DOWN;
            break;
        case ACCEPT:
            logDBG_c(0, "ACCEPT");
            if (rem_accept(client_socket, server_socket) == 0) {
                session_tick_ = Platform_Ticks();
                request_run_ = false;
                text_owed_ = false;
                eventsThreadStart();
                state = MESSAGE_WAIT;
            } else {
                sleep_next_ = ACCEPT;
                sleep_ticks_ = 10 * kSecond;
                state = SLEEP;
            }
            break;
        case MESSAGE_WAIT: {
            logDBG_c(0, "MESSAGE WAIT");
            const int r = msg_read();
            if (r == 0) {
                state = PARSE;
            } else if (r == -9) {
                // The client went away without CLOSE_SESSION: serve the next.
                client_disconnect();
                state = ACCEPT;
            } else if (sessionIdle()) {
                logERR_c(0, "REMOTE CLIENT IDLE, LET GO FOR THE NEXT!!!");
                client_disconnect();
                state = ACCEPT;
            } else {
                sleep_next_ = MESSAGE_WAIT;
                sleep_ticks_ = kSecond;
                state = SLEEP;
            }
            break;
        }
        case PARSE:
            logDBG_c(0, "PARSE");
            if (parse() == 0) {
                request_run_ = true;
                text_owed_ = false;
                state = GO_DOING_ACTIONS;
            } else {
                state = MESSAGE_WAIT;
            }
            break;
        case GO_DOING_ACTIONS:
            logDBG_c(0, "GO DOING ACTIONS ...");
            return ACTIONS_CODE;
        case ANSWER:
            logDBG_c(0, "ANSWER");
            answer_send();
            state = MESSAGE_WAIT;
            break;
        case SERVER_DOWN:
            logDBG_c(0, "SERVER DOWN");
            server_down();
            break;
        case SLEEP:
            logDBG_c(0, "SLEEP ...");
            // Wakes early when the awaited socket has something to read.
            waitReadable(sleep_next_ == ACCEPT ? server_socket : client_socket, sleep_ticks_);
            state = sleep_next_;
            continue;
        default:
            logERR_c(0, "UNKNOWN SERVER STATE!!!");
            return -15;
        }
        pauseMs();
    }
}

int VARNO_TEST_API::server_down()
{
    logDBG_c(0, "SERVER DOWN >>>");
    sock_close(server_socket);
    {
        command_closing.store(true);
        std::lock_guard<std::mutex> g(command_mutex);
        sock_close(client_socket);
        command_closing.store(false);
    }
    packet_reset();
    eventsThreadStop();
    // The command listener is gone with its backlog: nobody comes for them.
    eventsDropWaiting();
    state = SERVER_UP;
    logDBG_c(0, "SERVER DOWN COMPLETE");
    return SERVER_DOWN;
}

int VARNO_TEST_API::client_disconnect()
{
    logDBG_c(0, "CLIENT DISCONNECT ...");
    eventsThreadStop();
    command_closing.store(true);
    std::lock_guard<std::mutex> g(command_mutex);
    sock_close(client_socket);
    command_closing.store(false);
    pending_.clear();
    return 0;
}

int VARNO_TEST_API::reset_server()
{
    server_down();
    state = SERVER_UP;
    return SERVER_DOWN;
}

bool VARNO_TEST_API::anotherClientWaits()
{
    pollfd p{server_socket, POLLIN, 0};
    return server_socket >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool VARNO_TEST_API::sessionIdle()
{
    const bool owes = !events_open_.load() || !request_run_;
    const bool idle = (owes && tickReached(session_tick_ + idle_ticks_)) ||
                      (text_owed_ && tickReached(text_tick_ + idle_ticks_));
    return idle && anotherClientWaits();
}

bool VARNO_TEST_API::eventsOfAnother(int fd)
{
    const int64_t made = anotherClientWaits() ? lastSegmentMs(fd) : 0;
    return made != 0 && made - events_listen_ms_ > kOwnEventsMs;
}

void VARNO_TEST_API::eventsThreadStart()
{
    eventsOpen();
    events_listen_ms_ = monotonicMs();
    if (server_up(events_listener, events_port_) < 0) {
        logERR_c(0, "%s Events listener create failed!", "eventsThreadStart");
        return;
    }
    logINFO_c(0, "%s Events listener create success", "eventsThreadStart");
    // A connection kept from the session before is older than any on the new
    // listener. A client that has already gone takes none: they are the next
    // clients'.
    const int kept =
        peerGone(client_socket) ? -1 : eventsTakeWaiting(peerClosed(client_socket) ? client_socket : -1);
    if (kept >= 0) {
        events_client = kept;
        logINFO_c(0, "%s Events client kept from the session before", "eventsThreadStart");
    } else if (rem_accept(events_client, events_listener, client_socket) != 0) {
        logERR_c(0, "%s Events client accept failed!", "eventsThreadStart");
        return;
    }
    logINFO_c(0, "%s Events client accept success", "eventsThreadStart");
    events_open_.store(true);
    {
        std::lock_guard<std::mutex> g(sender_mutex);
        sender_alive = true;
    }
    std::thread([this] { eventsTransmitter(); }).detach();
}

int VARNO_TEST_API::eventsTransmitter()
{
    logINFO_c(0, "%s", "eventsTransmitter");
    while (events_running.load()) {
        std::string tail;
        const std::vector<std::string> texts = takeForSending(&tail);
        if (!tail.empty()) {
            // The rest of a message addEvent began: the peer has its start.
            std::lock_guard<std::mutex> g(events_mutex);
            if (events_client >= 0)
                writeFramed(tail, events_client);
        }
        for (const std::string& text : texts) {
            // A text that cannot be written is dropped.
            msg_write(text, events_client);
        }
        std::lock_guard<std::mutex> g(queue_mutex);
        events_writing_ = false;
    }
    std::lock_guard<std::mutex> g(sender_mutex);
    sender_alive = false;
    sender_cv.notify_all();
    return 0;
}

void VARNO_TEST_API::eventsThreadStop()
{
    // A write in progress gives up before the descriptor is closed under it.
    events_closing.store(true);
    events_open_.store(false);
    eventsClose();
    eventsKeepWaiting();
    sock_close(events_listener);
    {
        std::lock_guard<std::mutex> g(events_mutex);
        sock_close(events_client);
    }
    // The sender ends before the channel can be opened again.
    std::unique_lock<std::mutex> lock(sender_mutex);
    sender_cv.wait(lock, [this] { return !sender_alive; });
    lock.unlock();
    events_closing.store(false);
    std::lock_guard<std::mutex> g(queue_mutex);
    events.clear();
    events_tail_.clear();
    events_ready.store(false);
}

// The next client may connect while this session is still closing: its
// events connection then reaches this session's listener, and closing the
// listener would reset it while its request waits unread on the command
// port, for an events connection that never comes.
void VARNO_TEST_API::eventsKeepWaiting()
{
    if (events_listener < 0)
        return;
    // Before the close the listener drops the first packet (SYN without ACK)
    // of a new connection: its client sends it again a second later and is
    // then refused by the closed port, or served by the next listener. A
    // handshake already under way still completes and is taken off.
    static sock_filter kNoNewConnection[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),  // the TCP flags
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x10, 2, 0),  // ACK: let through
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x02, 0, 1),  // SYN: drop
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
    };
    const sock_fprog program = {sizeof kNoNewConnection / sizeof kNoNewConnection[0], kNoNewConnection};
    bool held = false;
    for (;;) {
        const int fd = ::accept4(events_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (events_waiting_.size() < static_cast<size_t>(backlog)) {
                events_waiting_.push_back(fd);
                logINFO_c(0, "%s Events client kept for the next session", "eventsThreadStop");
            } else {
                ::close(fd);
            }
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        // None queued. New connections are held off only now, so that few
        // clients pay the second; the last packet of a handshake under way
        // comes at once on loopback, and the grace (in real time: it waits
        // for the kernel, not for a peer) covers a loaded machine.
        if (!held) {
            held = ::setsockopt(events_listener, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
            if (held)
                continue;
        } else if (pollFd(events_listener, false, -1, kHandshakeGraceMs)) {
            continue;
        }
        return;
    }
}

int VARNO_TEST_API::eventsTakeWaiting(int closed)
{
    for (auto it = events_waiting_.begin(); it != events_waiting_.end();) {
        const int fd = *it;
        if (peerGone(fd)) {
            ::close(fd);
            it = events_waiting_.erase(it);
        } else if (closed < 0 || madeBeforeClose(fd, closed)) {
            events_waiting_.erase(it);
            return fd;
        } else {
            ++it;  // a later client's
        }
    }
    return -1;
}

void VARNO_TEST_API::eventsDropWaiting()
{
    for (const int fd : events_waiting_)
        ::close(fd);
    events_waiting_.clear();
}
