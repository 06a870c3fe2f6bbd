// smssim's HTTP serving and its message book. One request per connection
// (the answer closes it), read and answered by the serving thread in turn;
// a connection that the mode keeps open goes to a thread of its own.
#include "smssim/server.h"
#include "simcommon/sockets.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace smssim {

namespace {

using simcommon::Lower;
using simcommon::SendAll;

// Accepts connections on the loopback address and reads one request from each. Start() opens the
// socket and the stop pipe, then starts Serve(), which passes accepted connections to Handle().
// That parses the head, adds the message to the list under the mutex, has it written to a file and
// answers as the mode says. Silent and endless connections move on to Hold() threads. Stop() sets
// a flag and writes to the pipe, which the serving thread and the held ones watch.
constexpr size_t kMaxRequest = 64 * 1024;
// Limits one wait for data, not the whole request.
constexpr int kReadTimeoutMs = 5000;
constexpr size_t kLongLine = 20 * 1024;  // beyond the 16 KiB a client may take

void LogLine(const std::string& text)
{
    std::printf("smssim: %s\n", text.c_str());
    // Flushed per line, so a reader at the other end of a pipe sees it at once.
    std::fflush(stdout);
}

// The request head, up to and with its empty line; false on end, error,
// time-out or a head beyond the bound.
bool ReadHead(int fd, std::string& head)
{
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // The size is tested before a read, so a head can pass the bound by up to one chunk.
        if (head.size() > kMaxRequest || ::poll(&p, 1, kReadTimeoutMs) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        head.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

// The value of a hex digit, 15 for both 'f' and 'F', or -1 for another character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Reads the request head into the message; the reason when it cannot.
bool ParseRequest(const std::string& head, const std::string& expectedHost, Message& m, std::string& reason)
{
    // ReadHead has found the empty line, so there is a line end to find here.
    const size_t lineEnd = head.find("\r\n");
    m.requestLine = head.substr(0, lineEnd);
    std::vector<std::string> parts;
    // Two spaces in a row, or one at the end, yield an empty part, which upsets the count of three
    // below.
    for (size_t at = 0; at <= m.requestLine.size();) {
        const size_t space = m.requestLine.find(' ', at);
        parts.push_back(m.requestLine.substr(at, space == std::string::npos ? std::string::npos : space - at));
        if (space == std::string::npos)
            break;
        at = space + 1;
    }
    const std::string prefix = "/sys/send.php?";
    // The count is tested first, as the tests after it index the parts.
    if (parts.size() != 3 || parts[0] != "GET" || parts[2] != "HTTP/1.1" || parts[1].compare(0, prefix.size(), prefix) != 0) {
        reason = "unparsable request line: " + m.requestLine;
        return false;
    }
    std::map<std::string, std::string> query;
    const std::string q = parts[1].substr(prefix.size());
    // An empty query or a trailing "&" yields an empty pair, which has no "=" and is refused.
    for (size_t at = 0; at <= q.size();) {
        const size_t amp = q.find('&', at);
        const std::string pair = q.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        const size_t eq = pair.find('=');
        std::string value;
        // Keys are compared as received, without decoding; a repeated key is refused rather than
        // overwritten.
        if (eq == std::string::npos || !PercentDecode(pair.substr(eq + 1), value) || query.count(pair.substr(0, eq))) {
            reason = "bad query value: " + pair;
            return false;
        }
        query[pair.substr(0, eq)] = value;
        if (amp == std::string::npos)
            break;
        at = amp + 1;
    }
    for (const char* key : {"login", "psw", "phones", "mes"}) {
        if (!query.count(key)) {
            reason = std::string("no ") + key + " in the query";
            return false;
        }
    }
    // The four keys are known to be present by now, so another size means an extra one.
    if (query.size() != 4) {
        reason = "unknown keys in the query";
        return false;
    }
    m.login = query["login"];
    m.password = query["psw"];
    m.phones = query["phones"];
    m.text = query["mes"];
    // The header lines after the request line.
    bool haveHost = false;
    for (size_t at = lineEnd + 2; at < head.size();) {
        const size_t end = head.find("\r\n", at);
        const std::string line = head.substr(at, end - at);
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(line.substr(0, colon)) == "host") {
            m.host = line.substr(colon + 1);
            // With nothing but spaces the search gives npos, and erase then empties the value.
            m.host.erase(0, m.host.find_first_not_of(' '));
            haveHost = true;
        }
        at = end + 2;
    }
    // The comparison is exact, so a port after the name counts as a difference. An empty expected
    // name takes any value but still needs the header.
    if (!haveHost || (!expectedHost.empty() && m.host != expectedHost)) {
        reason = "Host header \"" + m.host + "\" is not \"" + expectedHost + "\"";
        return false;
    }
    return true;
}

// extraHeader must bring its own line end. Content-Length counts the body's bytes: "ERROR = Bad
// Request" and its newline make 20.
std::string Answer(int status, const char* reason, const std::string& extraHeader = "")
{
    const std::string body = status == 200 ? "OK - 1 SMS, ID - 1\n" : std::string("ERROR = ") + reason + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/html; charset=utf-8\r\n" +
           extraHeader + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The rename puts the full content in place in one step, so a test waiting for the path does not
// read half a file. The inner block closes the stream first.
bool WriteFileAtomically(const std::string& path, const std::string& bytes)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

// An unknown name leaves out as it was.
bool ModeFromText(const std::string& text, Mode& out)
{
    static const std::map<std::string, Mode> modes = {
        {"normal", Mode::Normal},       {"status400", Mode::Status400},   {"status500", Mode::Status500},
        {"not-http", Mode::NotHttp},    {"close", Mode::Close},           {"silent", Mode::Silent},
        {"endless", Mode::Endless},     {"long-status", Mode::LongStatus}, {"long-header", Mode::LongHeader},
    };
    const auto it = modes.find(text);
    if (it == modes.end())
        return false;
    out = it->second;
    return true;
}

// "%2B" gives 2 * 16 + 11 = 43, a plus sign, while a bare "+" stays a plus and does not become a
// space. A "%4" at the end counts as broken. On false, out holds what was decoded so far.
bool PercentDecode(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int hi = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

Server::Server(Config config) : config_(std::move(config)) {}

Server::~Server() { Stop(); }

bool Server::Start()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(config_.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // getsockname puts the real port into addr, which matters when port 0 was asked for. After a
    // failure the descriptors stay open until Stop().
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        error_ = std::string("cannot listen: ") + std::strerror(errno);
        return false;
    }
    port_ = ntohs(addr.sin_port);
    if (!config_.dir.empty()) {
        const std::string dir = config_.dir + "/smssim";
        ::mkdir(dir.c_str(), 0755);
        // Written once the socket listens, so a test that finds the file can connect. Just the
        // last directory level is made above; the configured one must exist.
        if (!WriteFileAtomically(dir + "/port", std::to_string(port_) + "\n")) {
            error_ = "cannot write " + dir + "/port";
            return false;
        }
    }
    // Started last, since the thread uses the socket and the pipe set up above.
    thread_ = std::thread(&Server::Serve, this);
    return true;
}

void Server::Stop()
{
    // A failed Start() leaves no thread to join, but the descriptors below still need closing.
    if (thread_.joinable()) {
        stopping_ = true;
        const char byte = 1;
        // The byte is not read by anyone, so the pipe stays readable and wakes the held threads as
        // well as the serving one.
        if (::write(stopPipe_[1], &byte, 1) != 1)
            LogLine("cannot wake the serving thread");
        // Joined before the held threads, because the serving thread is the one that adds to
        // held_.
        thread_.join();
        for (std::thread& t : held_)
            t.join();
        held_.clear();
    }
    // Closed after the joins, as the threads poll these descriptors; -1 makes a second Stop() do
    // nothing.
    for (int* fd : {&listenFd_, &stopPipe_[0], &stopPipe_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

std::vector<Message> Server::messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

void Server::Serve()
{
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        // Looked at before the listening socket, so a waiting connection is not taken once the
        // stop has begun. An interrupted poll leaves both revents at 0 and goes round again.
        if (p[1].revents != 0)
            return;
        if (p[0].revents == 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            Handle(fd);
    }
}

// Owns fd and closes it itself, except in the two modes where Hold() takes it over.
void Server::Handle(int fd)
{
    ++connections_;
    std::string head;
    if (!ReadHead(fd, head)) {
        LogLine("no complete request head");
        ::close(fd);
        return;
    }
    Message m;
    std::string reason;
    if (!ParseRequest(head, config_.host, m, reason)) {
        LogLine(reason);
        SendAll(fd, Answer(400, "Bad Request"));
        ::close(fd);
        return;
    }
    size_t number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(m);
        // Read under the same lock as the push, so it is this message's place in the list, counted
        // from 1.
        number = messages_.size();
    }
    // Done before the mode is looked at, so a client that has its answer can already find the
    // message, even in the modes that answer with an error.
    Keep(m, number);
    switch (config_.mode) {
    case Mode::Normal: SendAll(fd, Answer(200, "OK")); break;
    case Mode::Status400: SendAll(fd, Answer(400, "Bad Request")); break;
    case Mode::Status500: SendAll(fd, Answer(500, "Internal Server Error")); break;
    case Mode::NotHttp: SendAll(fd, "OK - 1 SMS, ID - 1\r\n\r\n"); break;
    case Mode::Close: break;
    // Status 200 keeps the body short; the long text stands in the status line alone.
    case Mode::LongStatus: SendAll(fd, Answer(200, std::string(kLongLine, 'K').c_str())); break;
    case Mode::LongHeader: SendAll(fd, Answer(200, "OK", "X-Pad: " + std::string(kLongLine, 'p') + "\r\n")); break;
    case Mode::Silent: Hold(fd, false); return;
    case Mode::Endless:
        // Sent without a Content-Length, so the client has to read on until the connection closes.
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
        Hold(fd, true);
        return;
    }
    ::close(fd);
}

// Keeps the connection on a thread of its own until the peer closes it or
// the server stops: silent, or sending a body without end.
void Server::Hold(int fd, bool endless)
{
    const int stop = stopPipe_[0];
    // A finished thread stays in held_ until Stop() joins it.
    held_.emplace_back([this, fd, endless, stop] {
        const std::string chunk(1024, 'x');
        while (!stopping_) {
            pollfd p[2] = {{fd, static_cast<short>(endless ? POLLOUT : POLLIN), 0}, {stop, POLLIN, 0}};
            // The wait ends after 100 ms at the latest, and the loop then looks at stopping_
            // again.
            if (::poll(p, 2, 100) < 0 || p[1].revents != 0)
                break;
            if (p[0].revents == 0)
                continue;
            if (endless) {
                if (!SendAll(fd, chunk))
                    break;
                continue;
            }
            char sink[256];
            // What the peer sends is dropped; 0 means it has closed its side.
            if (::recv(fd, sink, sizeof sink, 0) <= 0)
                break;
        }
        ::close(fd);
    });
}

void Server::Keep(const Message& m, size_t number) const
{
    if (config_.dir.empty())
        return;
    char name[32];
    // Message 7 becomes message-0007.txt; from 10000 on the name grows longer.
    std::snprintf(name, sizeof name, "/message-%04zu.txt", number);
    // The text goes last, since it may hold line ends of its own.
    WriteFileAtomically(config_.dir + "/smssim" + name, "login=" + m.login + "\nphones=" + m.phones + "\nhost=" +
                                                             m.host + "\nrequest=" + m.requestLine + "\ntext=" + m.text);
    LogLine("message " + std::to_string(number) + " to " + m.phones);
}

}  // namespace smssim
