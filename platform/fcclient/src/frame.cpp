/*
 * Builds, sends and checks the framed messages of a command protocol over TCP. A command's fields
 * are joined, wrapped with password, id, code and an XOR check, and written to the socket.
 * Received bytes gather in pending_, from which parseReply takes one frame at a time, so a reply
 * may arrive in pieces and several may arrive together. Replies are matched to commands by id and
 * code, and a failed exchange leaves its cause in failure_. There is no locking here: callers
 * sharing a connection must take turns, after connect has succeeded.
 */
#include "fcclient/frame.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fcclient {
namespace {

const char kHex[] = "0123456789ABCDEF";

void putHex(std::string& s, uint8_t b)
{
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
}

long long nowMs()
{
    using namespace std::chrono;
    // The steady clock keeps the deadlines right when the system time is changed.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool fromHex(const std::string& hex, std::vector<uint8_t>& out)
{
    // An odd length is refused before out is touched, but a bad digit further on leaves the bytes
    // decoded so far in it. "4A" gives 4 * 16 + 10 = 74.
    if (hex.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int h = hexValue(hex[i]), l = hexValue(hex[i + 1]);
        if (h < 0 || l < 0)
            return false;
        out.push_back(static_cast<uint8_t>(h * 16 + l));
    }
    return true;
}

std::string buildFrameRaw(const std::string& password, uint8_t id, uint8_t code, const std::string& data)
{
    std::string f;
    f.push_back(static_cast<char>(STX));
    f += password;
    f.push_back(static_cast<char>(id));
    putHex(f, code);
    f += data;
    f.push_back(static_cast<char>(ETX));
    uint8_t x = 0;
    // The check starts after STX and takes in ETX; parseReply sums the same range, so the two must
    // change together.
    for (size_t i = 1; i < f.size(); ++i)
        x ^= static_cast<uint8_t>(f[i]);
    putHex(f, x);
    return f;
}

std::string joinFields(const std::vector<std::string>& fields)
{
    std::string data;
    // Each field is closed by FS, the last and the empty ones too, so positions survive: two
    // fields "a" and "" give a, FS, FS. An empty list gives no data at all.
    for (const auto& f : fields) {
        data += f;
        data.push_back(static_cast<char>(FS));
    }
    return data;
}

std::string buildFrame(const std::string& password, uint8_t id, uint8_t code,
                       const std::vector<std::string>& fields)
{
    return buildFrameRaw(password, id, code, joinFields(fields));
}

std::vector<std::string> splitFields(const std::string& data)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : data) {
        if (static_cast<uint8_t>(c) == FS) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // A closing FS adds no extra empty field, while a last field without its FS is still kept.
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// A reply has the id at offset 1 from STX, the code in hex at 2 and 3, the error in hex at 4 and
// 5, then the data up to ETX and two check digits. Bytes before STX are skipped and counted in
// used.
ParseResult parseReply(const std::string& buf, Reply& out, size_t& used)
{
    size_t start = buf.find(static_cast<char>(STX));
    if (start == std::string::npos)
        return ParseResult::Incomplete;
    size_t etx = buf.find(static_cast<char>(ETX), start + 1);
    // ETX alone doesn't end the frame: both check digits after it must have arrived too.
    if (etx == std::string::npos || etx + 2 >= buf.size() + 0 || buf.size() < etx + 3)
        return ParseResult::Incomplete;
    // With ETX at offset 6 the data is empty; any nearer, and the header digits would run into
    // ETX.
    if (etx - start < 6)
        return ParseResult::Bad;
    uint8_t x = 0;
    for (size_t i = start + 1; i <= etx; ++i)
        x ^= static_cast<uint8_t>(buf[i]);
    int h = hexValue(buf[etx + 1]), l = hexValue(buf[etx + 2]);
    int c1 = hexValue(buf[start + 2]), c2 = hexValue(buf[start + 3]);
    int e1 = hexValue(buf[start + 4]), e2 = hexValue(buf[start + 5]);
    // Set before the check is compared, so that the caller can drop a frame whose check is wrong.
    used = etx + 3;
    if (h < 0 || l < 0 || ((h << 4) | l) != x || c1 < 0 || c2 < 0 || e1 < 0 || e2 < 0)
        return ParseResult::Bad;
    out.id = static_cast<uint8_t>(buf[start + 1]);
    out.code = static_cast<uint8_t>((c1 << 4) | c2);
    out.error = static_cast<uint8_t>((e1 << 4) | e2);
    out.data = buf.substr(start + 6, etx - start - 6);
    out.fields = splitFields(out.data);
    return ParseResult::Ok;
}

Connection::~Connection() { close(); }

void Connection::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // Bytes of the old connection must not be parsed as replies on the next one.
    pending_.clear();
}

bool Connection::connect(const std::string& host, uint16_t port, int timeoutMs)
{
    close();
    struct addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
        return false;
    // The time starts after the name lookup and is looked at only between attempts, which follow
    // each other after a 50 ms pause. A timeout of zero makes no attempt.
    long long deadline = nowMs() + timeoutMs;
    bool ok = false;
    while (!ok && nowMs() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (::connect(fd, res->ai_addr, res->ai_addrlen) == 0) {
            int one = 1;
            // Sends small frames at once and doesn't hold them back to be merged with later ones.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            ok = true;
        } else {
            ::close(fd);
            ::usleep(50 * 1000);
        }
    }
    freeaddrinfo(res);
    return ok;
}

bool Connection::sendRaw(const std::string& bytes)
{
    if (fd_ < 0)
        return false;
    size_t off = 0;
    while (off < bytes.size()) {
        // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
        // an error return where SIGPIPE could end the process.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

std::string Connection::readRaw(int timeoutMs, size_t atMost)
{
    std::string out;
    // Bytes left by an earlier read are handed over whole and at once, without waiting and without
    // regard to atMost.
    if (!pending_.empty()) {
        out.swap(pending_);
        return out;
    }
    if (fd_ < 0)
        return out;
    long long deadline = nowMs() + timeoutMs;
    while (out.size() < atMost) {
        long long left = deadline - nowMs();
        if (left < 0)
            break;
        struct pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r <= 0)
            break;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        // After the first bytes, a gap of 20 ms ends the read. Each new piece starts the gap
        // again, so a steady stream can go on past timeoutMs.
        if (!out.empty())
            deadline = nowMs() + 20;
    }
    return out;
}

bool Connection::readReply(Reply& reply, int timeoutMs)
{
    long long deadline = nowMs() + timeoutMs;
    for (;;) {
        size_t used = 0;
        // Parsing comes before the time is checked, so a frame already in pending_ is returned
        // even with a timeout of 0.
        ParseResult r = parseReply(pending_, reply, used);
        if (r == ParseResult::Ok) {
            pending_.erase(0, used);
            return true;
        }
        if (r == ParseResult::Bad) {
            pending_.erase(0, used);
            failure_ = Failure::BadFrame;
            return false;
        }
        long long left = deadline - nowMs();
        if (fd_ < 0) {
            failure_ = Failure::NotOpen;
            return false;
        }
        if (left <= 0) {
            failure_ = Failure::Timeout;
            return false;
        }
        struct pollfd p{fd_, POLLIN, 0};
        int pr = ::poll(&p, 1, static_cast<int>(left));
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr <= 0) {
            failure_ = Failure::Timeout;
            return false;
        }
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure_ = Failure::Closed;
            return false;
        }
        pending_.append(buf, static_cast<size_t>(n));
    }
}

bool Connection::peerClosed()
{
    if (fd_ < 0)
        return true;
    struct pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char b;
    // Peeks, so the byte stays for the next real read. A socket that is ready but yields 0 bytes
    // has been closed by the other side.
    ssize_t n = ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool isFrameErrorReply(const Reply& reply)
{
    // Id 0x20 lies just below 0x21, where the command ids start again, so such a reply can't be
    // taken for a command's own.
    return reply.id == 0x20 && reply.error >= 0x04 && reply.error <= 0x07;
}

bool Connection::commandRaw(uint8_t code, const std::string& data, Reply& reply, int timeoutMs, bool expectReply)
{
    failure_ = Failure::None;
    if (fd_ < 0) {
        failure_ = Failure::NotOpen;
        return false;
    }
    uint8_t id = nextId_++;
    // Ids wrap from 0x7E to 0x21 and so stay printable, apart from the control characters that
    // mark the frame.
    if (nextId_ > 0x7E)
        nextId_ = 0x21;
    // Bytes left from an earlier exchange belong to no command of ours.
    pending_.clear();
    // Empties the socket as well: a late reply to a command that timed out would otherwise be read
    // as this one's and fail the id check.
    for (;;) {
        struct pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            break;
        char junk[4096];
        if (::recv(fd_, junk, sizeof junk, MSG_DONTWAIT) <= 0)
            break;
    }
    if (!sendRaw(buildFrameRaw(password_, id, code, data))) {
        failure_ = Failure::Send;
        return false;
    }
    if (!expectReply)
        return true;
    if (!readReply(reply, timeoutMs))
        return false;
    // Such a reply doesn't carry our id, so it must be let through before the id check. The caller
    // gets true and has to look at reply.error.
    if (isFrameErrorReply(reply))
        return true;
    if (reply.id != id) {
        failure_ = Failure::WrongId;
        return false;
    }
    if (reply.code != code) {
        failure_ = Failure::WrongCode;
        return false;
    }
    return true;
}

bool Connection::sendOnly(uint8_t code, const std::string& data, uint8_t& id)
{
    failure_ = Failure::None;
    if (fd_ < 0) {
        failure_ = Failure::NotOpen;
        return false;
    }
    // Unlike commandRaw, this keeps pending_ and the socket as they are, because replies to
    // earlier commands may still be on the way. The id goes back to the caller for matching.
    id = nextId_++;
    if (nextId_ > 0x7E)
        nextId_ = 0x21;
    if (!sendRaw(buildFrameRaw(password_, id, code, data))) {
        failure_ = Failure::Send;
        return false;
    }
    return true;
}

// Appends the frames already received to out and reports no errors; waitMs counts only while a
// frame is incomplete.
void Connection::collect(std::vector<Reply>& out, int waitMs)
{
    long long deadline = nowMs() + waitMs;
    for (;;) {
        size_t used = 0;
        Reply r;
        ParseResult pr = parseReply(pending_, r, used);
        if (pr == ParseResult::Ok) {
            pending_.erase(0, used);
            out.push_back(r);
            continue;
        }
        if (pr == ParseResult::Bad) {
            pending_.erase(0, used);
            continue;
        }
        if (fd_ < 0)
            return;
        // Wait only for the rest of a frame already begun.
        long long left = pending_.find(static_cast<char>(STX)) == std::string::npos ? 0 : deadline - nowMs();
        struct pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        char buf[4096];
        ssize_t got = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (got <= 0)
            return;
        pending_.append(buf, static_cast<size_t>(got));
    }
}

bool Connection::commandAmid(uint8_t code, const std::string& data, Reply& reply, int timeoutMs,
                             const std::function<bool(const Reply&)>& absorb)
{
    uint8_t id = 0;
    if (!sendOnly(code, data, id))
        return false;
    // One deadline covers the whole wait, so absorbed frames don't prolong it.
    long long deadline = nowMs() + timeoutMs;
    for (;;) {
        long long left = deadline - nowMs();
        if (!readReply(reply, static_cast<int>(left > 0 ? left : 0)))
            return false;
        if (isFrameErrorReply(reply))
            return true;
        if (reply.id == id && reply.code == code)
            return true;
        // A frame that is not the answer is offered to absorb. If it is taken, the wait goes on;
        // if it is refused or there is no absorb, the command fails.
        if (absorb && absorb(reply))
            continue;
        failure_ = reply.id != id ? Failure::WrongId : Failure::WrongCode;
        return false;
    }
}

bool Connection::command(uint8_t code, const std::vector<std::string>& fields, Reply& reply, int timeoutMs)
{
    return commandRaw(code, joinFields(fields), reply, timeoutMs);
}

} // namespace fcclient
