// The in-test card terminal and its packet helpers (see terminal.h).
#include "terminal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The port is left at 0, so the kernel picks a free one and getsockname() reads it back. Listening
// starts here, so a peer may connect before the test calls accept().
int ListenLoopback(int* port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0)
        throw std::runtime_error("listen");
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

// Waits for `fd` to be readable: the peer's bytes, not time, end the wait.
bool Readable(int fd, int boundMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, boundMs) > 0;
}

// A timeout gives -1, the same as a failed accept4(), so callers test one value.
int AcceptOne(int listenFd, int boundMs)
{
    if (!Readable(listenFd, boundMs))
        return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

} // namespace

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Each record is the number, a two-byte length with the low byte first, then the data: {25, "21"}
// becomes 19 02 00 32 31.
Bytes Records(const Fields& fields)
{
    Bytes out;
    for (const auto& f : fields) {
        out.push_back(static_cast<uint8_t>(f.first));
        out.push_back(static_cast<uint8_t>(f.second.size() & 0xFF));
        out.push_back(static_cast<uint8_t>(f.second.size() >> 8));
        out.insert(out.end(), f.second.begin(), f.second.end());
    }
    return out;
}

namespace {

// The CRC covers the start byte and the length as well as the body, and goes out high byte first,
// unlike the length. A frame is thus the body plus 5 bytes, the sum readUnit() relies on.
Bytes Frame(uint8_t start, const Bytes& body)
{
    Bytes p{start, static_cast<uint8_t>(body.size() & 0xFF), static_cast<uint8_t>(body.size() >> 8)};
    p.insert(p.end(), body.begin(), body.end());
    const uint16_t crc = cardlink::Crc16(p.data(), static_cast<int>(p.size()));
    p.push_back(static_cast<uint8_t>(crc >> 8));
    p.push_back(static_cast<uint8_t>(crc & 0xFF));
    return p;
}

} // namespace

Bytes Stx(const Fields& fields) { return Frame(cardlink::STX, Records(fields)); }

Bytes SohPart(int part, const Bytes& rest)
{
    // The body opens with the header's own length. Part 2 gives the header 02 01 00 32, so the
    // body starts 04 00 02 01 00 32; part 0 gives just 00 00.
    const Bytes header = part ? Records({{2, std::to_string(part)}}) : Bytes{};
    Bytes body{static_cast<uint8_t>(header.size() & 0xFF), static_cast<uint8_t>(header.size() >> 8)};
    body.insert(body.end(), header.begin(), header.end());
    body.insert(body.end(), rest.begin(), rest.end());
    return Frame(cardlink::SOH, body);
}

// Walks the body between the 3 leading bytes and the 2 CRC bytes, without checking the CRC. A
// record that would run past the body ends the walk, and the records before it are kept.
Fields RecordsOf(const Bytes& pkt)
{
    Fields out;
    if (pkt.size() < 5)
        return out;
    size_t at = 3;
    const size_t end = pkt.size() - 2;
    while (at + 3 <= end) {
        const size_t n = pkt[at + 1] | (pkt[at + 2] << 8);
        // With the one record 19 02 00 32 31 the packet has 10 bytes and end is 8: 3 + 3 + 2 = 8
        // just fits.
        if (at + 3 + n > end)
            break;
        out.emplace_back(pkt[at], std::string(pkt.begin() + static_cast<long>(at) + 3,
                                              pkt.begin() + static_cast<long>(at + 3 + n)));
        at += 3 + n;
    }
    return out;
}

std::string FieldOf(const Bytes& pkt, int number)
{
    for (const auto& f : RecordsOf(pkt))
        if (f.first == number)
            return f.second;
    // Keeps a missing field distinct from one that is present but empty.
    return "<absent>";
}

Bytes SwapCrc(Bytes pkt)
{
    std::swap(pkt[pkt.size() - 1], pkt[pkt.size() - 2]);
    return pkt;
}

// One read may bring several units or part of one, so bytes are collected in pending_ and cut off
// the front a unit at a time. What remains there serves the next call.
Bytes Terminal::readUnit(int boundMs)
{
    // Real time, not the manual ticks, bounds the wait, and the bound covers the whole unit: bytes
    // trickling in don't extend it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        if (!pending_.empty()) {
            const uint8_t first = pending_[0];
            size_t need = 1;
            // A packet's size is known once 3 bytes are here: length bytes 05 00 mean 5 + 5 = 10.
            // Until then need stays at 3, which keeps a lone start byte from passing as a control
            // byte.
            if (first == cardlink::STX || first == cardlink::SOH)
                need = pending_.size() >= 3 ? static_cast<size_t>((pending_[1] | (pending_[2] << 8)) + 5) : 3;
            if (pending_.size() >= need && (need > 1 || (first != cardlink::STX && first != cardlink::SOH))) {
                Bytes unit(pending_.begin(), pending_.begin() + static_cast<long>(need));
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(need));
                return unit;
            }
        }
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0 || !Readable(fd_, left))
            return {};
        uint8_t buf[8192];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            return {};
        pending_.insert(pending_.end(), buf, buf + n);
    }
}

// pending_ counts too, since an earlier read may have taken in more than the unit it returned.
bool Terminal::quiet() { return pending_.empty() && !Readable(fd_, 0); }

void Terminal::send(const Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        // A full line or an interrupted call is retried after waiting up to 1 s for room; other
        // failures throw.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        if (n <= 0)
            throw std::runtime_error("terminal write");
        done += static_cast<size_t>(n);
    }
}

Bytes Terminal::readAnswer()
{
    Bytes answer = readUnit();
    // Just a packet is acknowledged. A control byte or an empty result goes back to the test as it
    // came.
    if (!answer.empty() && answer[0] == cardlink::STX)
        sendByte(cardlink::ACK);
    return answer;
}

Bytes Terminal::userCommand(int cmd, int mode, const std::string& data70, bool with70)
{
    Fields f{{25, "63"}, {64, std::to_string(mode)}, {65, std::to_string(cmd)}};
    // with70 sends field 70 even when it is empty, which differs from leaving it out.
    if (with70 || !data70.empty())
        f.emplace_back(70, data70);
    send(Stx(f));
    const Bytes ack = readUnit();
    // Anything but a lone ACK gives an empty packet, so FieldOf() on it yields "<absent>" and the
    // test's comparison fails.
    if (ack != Bytes{cardlink::ACK})
        return {};
    return readAnswer();
}

PtyTerminal::PtyTerminal(const std::string& rootPath, const std::string& name) : name_(name)
{
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave side can be opened only after grantpt() and unlockpt().
    if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0)
        throw std::runtime_error("pty");
    const std::string slave = ::ptsname(fd_);
    // Held open, so that the line never hangs up between the library's opens.
    slave_ = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::mkdir((rootPath + "/dev").c_str(), 0755);
    link_ = rootPath + "/dev/" + name;
    ::unlink(link_.c_str());
    // symlink() fails on an existing name, hence the unlink before it.
    if (::symlink(slave.c_str(), link_.c_str()) != 0)
        throw std::runtime_error("link");
}

PtyTerminal::~PtyTerminal()
{
    ::unlink(link_.c_str());
    ::close(slave_);
    ::close(fd_);
}

TcpTerminal::TcpTerminal() { listen_ = ListenLoopback(&port_); }

TcpTerminal::~TcpTerminal()
{
    if (fd_ >= 0)
        ::close(fd_);
    ::close(listen_);
}

bool TcpTerminal::accept(int boundMs)
{
    if (fd_ >= 0)
        ::close(fd_);
    // Bytes left from the previous connection must not be taken for the start of this one.
    pending_.clear();
    fd_ = AcceptOne(listen_, boundMs);
    return fd_ >= 0;
}

HostServer::HostServer() { listen_ = ListenLoopback(&port_); }

HostServer::~HostServer()
{
    close();
    ::close(listen_);
}

bool HostServer::accept(int boundMs)
{
    conn_ = AcceptOne(listen_, boundMs);
    return conn_ >= 0;
}

// The bound applies to each wait, not to the whole read. A timeout or a closed connection returns
// what came so far, and bytes past n stay in the socket.
std::string HostServer::read(size_t n, int boundMs)
{
    std::string out;
    while (out.size() < n && Readable(conn_, boundMs)) {
        char buf[4096];
        const ssize_t r = ::read(conn_, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

void HostServer::write(const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // Without MSG_NOSIGNAL a connection closed by the relay would end the test process with
        // SIGPIPE.
        const ssize_t n = ::send(conn_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void HostServer::close()
{
    if (conn_ >= 0)
        ::close(conn_);
    // Lets close() be called again, as the destructor does after RelayRound(), without closing a
    // descriptor number reused since.
    conn_ = -1;
}

void RelayRound(Terminal& t, HostServer& host, const std::string& request, const std::string& answer, bool probe)
{
    // Field 67 of the answer is "0" when the command succeeded and "1" when it failed.
    EXPECT_EQ(FieldOf(t.userCommand(16, 1, "127.0.0.1;" + std::to_string(host.port())), 67), "0");
    ASSERT_TRUE(host.accept());
    EXPECT_EQ(FieldOf(t.userCommand(17, 0, request), 67), "0");
    EXPECT_EQ(host.read(request.size()), request);
    if (probe) {
        EXPECT_EQ(FieldOf(t.userCommand(17, 1), 67), "1");
    }
    host.write(answer);
    // Closed before the fetch, so the relay must still hand over bytes whose sender has already
    // gone.
    host.close();
    const Bytes fetched = t.userCommand(17, 1);
    EXPECT_EQ(FieldOf(fetched, 67), "0");
    EXPECT_EQ(FieldOf(fetched, 70), answer);
    if (probe) {
        EXPECT_EQ(FieldOf(t.userCommand(17, 1), 67), "1");
    }
    EXPECT_EQ(FieldOf(t.userCommand(16, 0), 67), "0");
}
