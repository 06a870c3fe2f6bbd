// Net::sendSMSreq: the receipt text to the buyer's telephone through the SMS
// gateway, one plain HTTP GET with the account in the query, as the gateway
// takes it. Every wait is bounded on the tick source (resolving, connecting
// and each read 10 s, the whole exchange 30 s) and every status or header
// line to 16 KiB, so a silent or endless gateway cannot hold the sale. The
// password never reaches a log.
#include "net.h"

#include "logstore/logstore.h"
#include "platform/deploy.h"
#include "platform/ticks.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const uint32_t kStepTicks = 10 * 100;
const uint32_t kExchangeTicks = 30 * 100;
const size_t kMaxLine = 16 * 1024;
const size_t kMaxHead = 64 * 1024;  // many short header lines end too

struct Gateway {
    std::string host;
    std::string port;
    std::string login;
    std::string password;
};

// The gateway of the deployment's settings; the host a placeholder that
// reaches nobody until the owner names the gateway.
Gateway gatewaySettings()
{
    std::map<std::string, std::string> v = Platform_DeploySettings(
        {{"smsGatewayHost", "sms.invalid"}, {"smsGatewayPort", "80"}, {"smsLogin", "trebolk"}, {"smsPassword", "vanoq482"}},
        [](const std::string& line) { logWARN_c(0, "%s", line.c_str()); });
    return Gateway{v["smsGatewayHost"], v["smsGatewayPort"], v["smsLogin"], v["smsPassword"]};
}

// A URI query value: unreserved characters as they are, every other byte
// as %XX.
std::string queryValue(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool reached(uint32_t deadline) { return static_cast<int32_t>(Platform_Ticks() - deadline) >= 0; }

// The nearer of the step's bound and the exchange's.
uint32_t stepDeadline(uint32_t exchange)
{
    const uint32_t step = Platform_Ticks() + kStepTicks;
    return static_cast<int32_t>(step - exchange) < 0 ? step : exchange;
}

// Waits for the socket in short slices, so that the tick deadline (moved
// by a test's jumps too) is looked at between them.
bool waitSocket(int fd, short events, uint32_t deadline)
{
    while (!reached(deadline)) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, 50);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
    return false;
}

// The resolver has no time-out of its own: it runs on a thread of its own,
// which frees its answer itself when the caller stopped waiting.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    addrinfo* result = nullptr;
};

using AddrList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

AddrList resolve(const Gateway& g, uint32_t deadline)
{
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host = g.host, port = g.port] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
            found = nullptr;
        std::lock_guard<std::mutex> lock(lookup->mutex);
        if (lookup->abandoned) {
            if (found)
                ::freeaddrinfo(found);
        } else {
            lookup->result = found;
        }
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    Platform_TickWaitUntil(lookup->done, lock, deadline, [&] { return lookup->finished; });
    lookup->abandoned = true;
    AddrList list(lookup->result, &::freeaddrinfo);
    lookup->result = nullptr;
    return list;
}

// A socket connected to one of the addresses, in turn; -1 when none took it.
int connectTo(const addrinfo* list, uint32_t exchange)
{
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int error = 0;
        socklen_t len = sizeof error;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ||
            (errno == EINPROGRESS && waitSocket(fd, POLLOUT, stepDeadline(exchange)) &&
             ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0))
            return fd;
        ::close(fd);
    }
    return -1;
}

bool sendAll(int fd, const std::string& bytes, uint32_t exchange)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else if (n < 0 && errno == EAGAIN && !waitSocket(fd, POLLOUT, stepDeadline(exchange)))
            return false;
    }
    return true;
}

// Appends what arrives: the count, 0 at the end of the stream, -1 on an
// error or when a bound ran out.
ssize_t readMore(int fd, std::string& buffer, uint32_t exchange)
{
    for (;;) {
        if (!waitSocket(fd, POLLIN, stepDeadline(exchange)))
            return -1;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0)
            buffer.append(chunk, static_cast<size_t>(n));
        if (n >= 0 || (errno != EAGAIN && errno != EINTR))
            return n;
    }
}

// "HTTP/..." , a space, a decimal code, the rest: the code, or -1.
long statusCode(const std::string& line)
{
    const size_t space = line.find(' ');
    if (line.compare(0, 5, "HTTP/") != 0 || space == std::string::npos)
        return -1;
    size_t at = space + 1;
    long code = 0;
    size_t digits = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 9; ++at, ++digits)
        code = code * 10 + (line[at] - '0');
    return digits == 0 || (at < line.size() && line[at] != ' ') ? -1 : code;
}

// The answer read to the end of the connection: 0 for a 200 read whole.
int readAnswer(int fd, uint32_t exchange)
{
    std::string buffer;
    size_t statusEnd;
    while ((statusEnd = buffer.find("\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxLine || readMore(fd, buffer, exchange) <= 0)
            return 1;
    }
    if (statusEnd > kMaxLine || statusCode(buffer.substr(0, statusEnd)) != 200)
        return 1;
    size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n", statusEnd)) == std::string::npos) {
        const size_t lastEnd = buffer.rfind("\r\n");
        if (buffer.size() - (lastEnd + 2) > kMaxLine || buffer.size() > kMaxHead || readMore(fd, buffer, exchange) <= 0)
            return 1;
    }
    for (size_t at = statusEnd + 2; at < headEnd + 2;) {
        const size_t end = buffer.find("\r\n", at);
        if (end - at > kMaxLine)
            return 1;
        std::fwrite(buffer.data() + at, 1, end - at, stdout);
        std::fputc('\n', stdout);
        at = end + 2;
    }
    std::fputc('\n', stdout);
    std::fwrite(buffer.data() + headEnd + 4, 1, buffer.size() - headEnd - 4, stdout);
    for (;;) {
        std::string body;
        const ssize_t n = readMore(fd, body, exchange);
        if (n < 0)
            return 1;
        if (n == 0)
            break;
        std::fwrite(body.data(), 1, body.size(), stdout);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int Net::sendSMSreq(std::string phones, std::string mes)
{
    const uint32_t exchange = Platform_Ticks() + kExchangeTicks;
    const Gateway g = gatewaySettings();
    const AddrList addresses = resolve(g, stepDeadline(exchange));
    if (!addresses) {
        logERR_c(0, "ERROR, no such host\n\r");
        return 1;
    }
    const int fd = connectTo(addresses.get(), exchange);
    if (fd < 0)
        return 1;
    const std::string request = "GET /sys/send.php?login=" + queryValue(g.login) + "&psw=" + queryValue(g.password) +
                                "&phones=" + queryValue(phones) + "&mes=" + queryValue(mes) + " HTTP/1.1\r\nHost: " +
                                g.host + "\r\nAccept: text/html\r\nConnection: close\r\n\r\n";
    const int result = sendAll(fd, request, exchange) ? readAnswer(fd, exchange) : 1;
    ::close(fd);
    logINFO_c(0, "%s result %d", "Net::sendSMSreq", result);
    return result;
}
