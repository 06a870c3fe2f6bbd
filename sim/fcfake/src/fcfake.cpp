/*
 * Runs a small TCP server on a thread of its own: it accepts a client, cuts the incoming bytes
 * into frames, checks each frame, finds an answer and sends it back, spoiled on request. Tests
 * steer it from other threads by queueing answers, setting defaults or loading a script, and read
 * back what arrived. The mutex guards this shared state and is held for short copies and lookups,
 * not during socket calls or delays. Call `start` before connecting; `stop` ends the thread.
 */
#include "fcfake/fcfake.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace fcfake {
namespace {

constexpr char kStx = 0x02, kEtx = 0x03, kFs = 0x1C;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string hex2(unsigned v)
{
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// Request: STX pw(4) id code(2) data ETX sum(2), the sum the XOR of all after STX up to ETX.
struct Request {
    std::string password;
    uint8_t id = 0;
    int code = -1;  // -1: the digits were not hex
    std::string data;
    bool sumOk = false;
};

// Takes one whole request off the front of `buf`; false while incomplete.
bool takeRequest(std::string& buf, Request& r)
{
    // Bytes ahead of the start mark are noise: they go when the frame is erased, or at once if
    // there is no start mark at all.
    size_t stx = buf.find(kStx);
    if (stx == std::string::npos) {
        buf.clear();
        return false;
    }
    size_t etx = buf.find(kEtx, stx + 1);
    // The two checksum digits follow the end mark, so the frame is whole only when both have
    // arrived.
    if (etx == std::string::npos || buf.size() < etx + 3)
        return false;
    std::string body = buf.substr(stx + 1, etx - stx - 1);
    unsigned sum = 0;
    // The loop takes in the end mark but not the start mark.
    for (size_t i = stx + 1; i <= etx; ++i)
        sum ^= static_cast<uint8_t>(buf[i]);
    int h = hexDigit(buf[etx + 1]), l = hexDigit(buf[etx + 2]);
    r.sumOk = h >= 0 && l >= 0 && static_cast<unsigned>(h * 16 + l) == sum && body.size() >= 7;
    // Seven bytes are the password (4), the identifier (1) and the code (2). A shorter body still
    // counts as taken, but `sumOk` stays false, so `serve` refuses it instead of waiting for more.
    if (body.size() >= 7) {
        r.password = body.substr(0, 4);
        r.id = static_cast<uint8_t>(body[4]);
        int c1 = hexDigit(body[5]), c2 = hexDigit(body[6]);
        r.code = c1 >= 0 && c2 >= 0 ? c1 * 16 + c2 : -1;
        r.data = body.substr(7);
    }
    buf.erase(0, etx + 3);
    return true;
}

// A separator ends a field, so an empty field between two separators is kept. A last piece without
// a separator counts if it is not empty.
std::vector<std::string> fieldsOf(const std::string& data)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : data) {
        if (c == kFs) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

std::string replyFrame(uint8_t id, uint8_t code, uint8_t error, const std::vector<std::string>& fields, bool badSum)
{
    std::string body;
    body.push_back(static_cast<char>(id));
    body += hex2(code);
    body += hex2(error);
    for (const std::string& f : fields) {
        body += f;
        body.push_back(kFs);
    }
    body.push_back(kEtx);
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<uint8_t>(c);
    // XOR with a non-zero value changes the sum whatever it was, so the digits are certain to be
    // wrong.
    if (badSum)
        sum ^= 0x5A;
    return std::string(1, kStx) + body + hex2(sum);
}

bool sendAll(int fd, const std::string& s)
{
    size_t off = 0;
    while (off < s.size()) {
        // One call may send just part of the frame, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

bool readable(int fd)
{
    // A zero timeout: this looks at the socket without waiting.
    struct pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

}  // namespace

FakeCore::~FakeCore() { stop(); }

bool FakeCore::start(uint16_t port)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return false;
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 4) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    // With port 0 the system picks the port, so the real one is read back for `port()`.
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Must be cleared before the thread starts, or after an earlier `stop` the new thread would
    // leave its loop at once.
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void FakeCore::stop()
{
    stop_ = true;
    // The thread is joined before the listening socket is closed, because it still polls that
    // descriptor. Its polls last at most 50 ms, but a Slow answer is slept out in full. A second
    // call finds nothing to do.
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    listenFd_ = -1;
}

void FakeCore::setPassword(const std::string& pw)
{
    std::lock_guard<std::mutex> g(mu_);
    password_ = pw;
}

void FakeCore::push(uint8_t code, const Answer& a)
{
    std::lock_guard<std::mutex> g(mu_);
    queues_[code].push_back(a);
}

void FakeCore::setDefault(uint8_t code, const Answer& a)
{
    std::lock_guard<std::mutex> g(mu_);
    defaults_[code] = a;
}

// A line reads, for example, "reply C9 00 fields=0|4|0|0", with code and error in hex. Lines ahead
// of a bad one have already taken effect when false is returned. Words are split at white space,
// so a field cannot hold a space.
bool FakeCore::loadScript(const std::string& text, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string kind, code, err, rest;
        words >> kind >> code >> err;
        Answer a;
        unsigned c = 0, e = 0;
        bool ok = (kind == "reply" || kind == "default") && std::sscanf(code.c_str(), "%x", &c) == 1 && c <= 0xFF &&
                  std::sscanf(err.c_str(), "%x", &e) == 1 && e <= 0xFF;
        std::string word;
        // An answer holds a single fault, so a later fault word replaces an earlier one.
        while (ok && words >> word) {
            if (word.rfind("fields=", 0) == 0) {
                std::string list = word.substr(7);
                std::string cur;
                // The added bar closes the last field: "a|b" gives two fields, and "fields=" with
                // nothing after it gives one empty field.
                for (char ch : list + "|") {
                    if (ch == '|') {
                        a.fields.push_back(cur);
                        cur.clear();
                    } else {
                        cur.push_back(ch);
                    }
                }
            } else if (word == "noreply") {
                a.fault = Fault::NoReply;
            } else if (word == "badsum") {
                a.fault = Fault::BadChecksum;
            } else if (word == "wrongid") {
                a.fault = Fault::WrongId;
            } else if (word == "wrongcode") {
                a.fault = Fault::WrongCode;
            } else if (word == "drop") {
                a.fault = Fault::Drop;
            } else if (word.rfind("slow=", 0) == 0) {
                a.fault = Fault::Slow;
                a.delayMs = std::atoi(word.c_str() + 5);
            } else {
                ok = false;
            }
        }
        if (!ok) {
            error = "line " + std::to_string(n) + ": " + line;
            return false;
        }
        a.error = static_cast<uint8_t>(e);
        if (kind == "reply")
            push(static_cast<uint8_t>(c), a);
        else
            setDefault(static_cast<uint8_t>(c), a);
    }
    return true;
}

std::vector<Received> FakeCore::received() const
{
    std::lock_guard<std::mutex> g(mu_);
    return received_;
}

std::vector<std::string> FakeCore::log() const
{
    std::lock_guard<std::mutex> g(mu_);
    return log_;
}

void FakeCore::clearRecord()
{
    std::lock_guard<std::mutex> g(mu_);
    received_.clear();
    log_.clear();
}

// Takes the lock itself, so it must not be called with the lock held. For that reason `answerFor`
// hands its line back to the caller.
void FakeCore::note(const std::string& line)
{
    std::fprintf(stderr, "fcfake: %s\n", line.c_str());
    std::lock_guard<std::mutex> g(mu_);
    log_.push_back(line);
}

void FakeCore::enableBelarus()
{
    std::lock_guard<std::mutex> g(mu_);
    belMode_ = true;
    // Drops all earlier state of the model, including its tape and injections. Scripted answers
    // and defaults stay.
    bel_ = BelModel{};
}

bool FakeCore::answerFor(uint8_t code, const std::vector<std::string>& fields, Answer& out, std::string& noteLine)
{
    std::lock_guard<std::mutex> g(mu_);
    auto q = queues_.find(code);
    if (q != queues_.end() && !q->second.empty()) {
        out = q->second.front();
        q->second.pop_front();
        return true;
    }
    if (belMode_) {
        Answer a;
        // The model runs under the lock, so a function passed to `belarus` sees the state before
        // or after a command, not halfway. For a code that is not the model's, the search goes on
        // to the defaults.
        if (bel_.handle(code, fields, a.error, a.fields, noteLine)) {
            out = a;
            return true;
        }
    }
    auto d = defaults_.find(code);
    if (d != defaults_.end()) {
        out = d->second;
        return true;
    }
    return false;
}

void FakeCore::run()
{
    while (!stop_) {
        struct pollfd p{listenFd_, POLLIN, 0};
        // The short timeout lets the loop notice `stop_`. While `serve` runs nothing is accepted,
        // so a second client waits in the listen queue.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serve(fd);
        ::close(fd);
    }
}

void FakeCore::serve(int fd)
{
    std::string buf;
    uint8_t lastCode = 0;
    while (!stop_) {
        Request r;
        // The buffer is tried before the socket, since one read may bring several frames. Waiting
        // for data first could leave a whole frame unanswered.
        if (!takeRequest(buf, r)) {
            struct pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char chunk[4096];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            buf.append(chunk, static_cast<size_t>(n));
            continue;
        }
        std::string pw;
        {
            std::lock_guard<std::mutex> g(mu_);
            pw = password_;
        }
        // A refused frame: identifier space, the last accepted code.
        if (!r.sumOk || r.code < 0) {
            // A refused frame leaves a log line but no entry in `received_`, and it uses up no
            // scripted answer.
            note("frame with a bad checksum");
            sendAll(fd, replyFrame(0x20, lastCode, 0x07, {}, false));
            continue;
        }
        if (r.password != pw) {
            note("frame with a wrong password");
            sendAll(fd, replyFrame(0x20, lastCode, 0x06, {}, false));
            continue;
        }
        const auto code = static_cast<uint8_t>(r.code);
        lastCode = code;
        Received rec;
        rec.id = r.id;
        rec.code = code;
        rec.password = r.password;
        rec.fields = fieldsOf(r.data);
        Answer a;
        std::string noteLine;
        const bool answered = answerFor(code, rec.fields, a, noteLine);
        if (!noteLine.empty())
            note(noteLine);
        if (!answered) {
            note("no answer scripted for command " + hex2(code));
            a = Answer{};
            a.error = 0x02;
        }
        if (a.fault == Fault::Slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
        // Looked at after the delay, so a request sent while a Slow answer is pending counts as
        // overlapping.
        rec.overlapped = !buf.empty() || readable(fd);
        {
            std::lock_guard<std::mutex> g(mu_);
            // Recorded before the reply is sent, so a client that has its answer will find the
            // request in `received()`. Requests that get no reply or a dropped connection are
            // recorded too.
            received_.push_back(rec);
        }
        uint8_t id = r.id;
        uint8_t echoed = code;
        switch (a.fault) {
        // This `continue` goes on with the outer loop, so the connection stays open for the next
        // request.
        case Fault::NoReply: continue;
        case Fault::Drop: return;
        // The identifier moves up by one, and 0x7E wraps to 0x21, which avoids the 0x20 used for
        // refused frames.
        case Fault::WrongId: id = static_cast<uint8_t>(r.id == 0x7E ? 0x21 : r.id + 1); break;
        case Fault::WrongCode: echoed = static_cast<uint8_t>(code ^ 0x01); break;
        default: break;
        }
        if (!sendAll(fd, replyFrame(id, echoed, a.error, a.fields, a.fault == Fault::BadChecksum)))
            return;
    }
}

}  // namespace fcfake
