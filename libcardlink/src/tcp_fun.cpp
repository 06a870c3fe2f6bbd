// The socket layer (see tcp_fun.h). A pass calls each slot's handlers for
// the events its socket shows; handlers may close their own slot.
#include "cardlink/tcp_fun.h"

#include "cardlink/flog.h"
#include "cardlink/sa_com.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Keeps a fixed table of sockets and drives them from tcp_task_wait, which polls them and calls
// the handlers stored in each slot. An opened slot starts unconnected and uses rd0 or wr0;
// connect_handler or accept_handler sets connected, and from then on rd and wr apply. Sending
// fills the slot's buffer and sets wr, so bytes move only while somebody keeps running passes. A
// slot is free when its sock is negative, and numbers are reused after tcp_close, so a caller must
// drop the number of a closed slot.
TcpSlot mtcp[kTcpSlots];

// Forgets the socket and the file without closing them; the caller has to close them first, or
// they leak.
void clear_slot(TcpSlot& t)
{
    t.sock = -1;
    t.connected = 0;
    t.close_after_send = 0;
    t.rd0 = t.wr0 = t.ex0 = t.rd = t.wr = t.ex = t.pass = nullptr;
    t.rlen = t.slen = 0;
    t.local_port = 0;
    std::memset(&t.peer, 0, sizeof t.peer);
    t.file = nullptr;
    t.user = 0;
}

// A fresh slot for socket `s` with its handlers once connected.
TcpSlot& fill_slot(int slot, int s, tcp_handler rd, tcp_handler wr, tcp_handler ex, tcp_handler pass, int user)
{
    // connected stays 0, so rd and wr lie idle until the connection is up; the openers add rd0 or
    // wr0 themselves.
    TcpSlot& t = mtcp[slot];
    clear_slot(t);
    t.sock = s;
    t.rd = rd;
    t.wr = wr;
    t.ex = ex;
    t.pass = pass;
    t.user = user;
    return t;
}

bool valid(int slot) { return slot >= 0 && slot < kTcpSlots; }

int free_slot()
{
    for (int i = 0; i < kTcpSlots; ++i)
        if (mtcp[i].sock < 0)
            return i;
    return -1;
}

// Sends what is buffered; false when the slot was closed for an error.
bool send_buffered(int slot)
{
    TcpSlot& t = mtcp[slot];
    // MSG_NOSIGNAL makes a write to a vanished peer return an error instead of raising SIGPIPE,
    // which ends the process by default. Callers must come with slen above 0: a send of nothing
    // returns 0 and would close the slot below.
    const ssize_t n = ::send(t.sock, t.sbuf, static_cast<size_t>(t.slen), MSG_NOSIGNAL);
    if (n > 0) {
        outlog(2, "TCP -> [%d]", static_cast<int>(n));
        // The socket may take a part: with 100 bytes buffered and 60 taken, the last 40 move to
        // the front and wait for the next pass.
        std::memmove(t.sbuf, t.sbuf + n, static_cast<size_t>(t.slen - n));
        t.slen -= static_cast<int>(n);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    outlog(1, "tcp_wr %d s=%d errno=%d", slot, t.sock, errno);
    tcp_close(slot);
    return false;
}

// The end of a send: the writable handler cleared, the close flag honoured.
void sent_all(int slot)
{
    // With wr left set, poll would report the idle socket as writable on each pass. A null wr is
    // also what tcp_test_send reads as done.
    mtcp[slot].wr = nullptr;
    if (mtcp[slot].close_after_send)
        tcp_close(slot);
}

void buffer_writer(int slot)
{
    // send_buffered may return true with bytes left, so slen is tested again. After false the slot
    // is already closed and sent_all must not run.
    if (mtcp[slot].slen == 0 || (send_buffered(slot) && mtcp[slot].slen == 0))
        sent_all(slot);
}

void file_writer(int slot)
{
    TcpSlot& t = mtcp[slot];
    // Reads in behind the bytes still waiting, so data queued before the file goes out first.
    if (t.file && t.slen < kTcpBuf)
        t.slen += static_cast<int>(std::fread(t.sbuf + t.slen, 1, static_cast<size_t>(kTcpBuf - t.slen), t.file));
    if (t.slen > 0) {
        send_buffered(slot);
        // Ends the pass even if the buffer has just emptied; a later pass reads on, and the file
        // is done when nothing is left to read or send.
        return;
    }
    outlog(1, "Sent file ok");
    if (t.file)
        std::fclose(t.file);
    // Null before sent_all, whose tcp_close would otherwise close the file a second time.
    t.file = nullptr;
    sent_all(slot);
}

void connect_handler(int slot)
{
    TcpSlot& t = mtcp[slot];
    sockaddr_in peer;
    socklen_t len = sizeof peer;
    // A socket also turns writable when the connect has failed; getpeername fails without a peer,
    // so it decides.
    if (::getpeername(t.sock, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        outlog(1, "Connect error");
        // Saved first, as tcp_close resets user to 0 and sa_tcp_on_connect picks the side by it.
        const int user = t.user;
        tcp_close(slot);
        sa_tcp_on_connect(0, user);
        return;
    }
    // Set before the callback, so that whoever it informs already finds the slot ready for
    // sending.
    t.connected = 1;
    t.peer = peer;
    char addr[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
    outlog(1, "Connected to: %s %d s=%d", addr, ntohs(peer.sin_port), t.sock);
    sa_tcp_on_connect(1, t.user);
}

void accept_handler(int slot)
{
    TcpSlot& l = mtcp[slot];
    sockaddr_in from;
    socklen_t len = sizeof from;
    const int ns = ::accept(l.sock, reinterpret_cast<sockaddr*>(&from), &len);
    if (ns < 0) {
        outlog(1, "Error Accept s=%d (%d) errno=%d", l.sock, ns, errno);
        return;
    }
    char addr[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
    outlog(1, "accept: ns=%d %s:%d", ns, addr, ntohs(from.sin_port));
    set_sock(ns);
    int target = slot;
    // Copied because a listener for one connection is cleared just below, while its handlers are
    // still needed.
    TcpSlot copy = l;
    // On a listener the flag means one connection only: the listening socket goes and the accepted
    // one takes over the slot, so the caller's number stays valid.
    if (l.close_after_send) {
        ::close(l.sock);
        clear_slot(l);
    } else {
        target = free_slot();
        // A full table costs the new connection, not the listener, which stays open.
        if (target < 0) {
            ::close(ns);
            outlog(1, "Error Accept: not free tcp");
            return;
        }
    }
    TcpSlot& t = mtcp[target];
    clear_slot(t);
    t.sock = ns;
    t.connected = 1;
    t.rd = copy.rd;
    t.ex = copy.ex;
    t.pass = copy.pass;
    t.user = copy.user;
    t.peer = from;
    outlog(1, "Accepted connection for port:%d from: %s nh=%d s=%d u=%d", copy.local_port, addr, target, ns, t.user);
}

short events_of(const TcpSlot& t)
{
    short ev = 0;
    // Asks for an event only if the current state has a handler for it; otherwise poll would
    // return at once for data or room that nobody uses.
    if (t.connected ? t.rd : t.rd0)
        ev |= POLLIN;
    if (t.connected ? t.wr : t.wr0)
        ev |= POLLOUT;
    return ev;
}

} // namespace

extern "C" {

int tcp_ini()
{
    // Closes nothing, so it belongs at start-up or after tcp_clr.
    for (auto& t : mtcp)
        clear_slot(t);
    return 1;
}

int tcp_clr()
{
    for (int i = 0; i < kTcpSlots; ++i)
        if (mtcp[i].sock >= 0)
            tcp_close(i);
    return 0;
}

TcpSlot* tcp_slot(int slot) { return valid(slot) ? &mtcp[slot] : nullptr; }

int set_sock(int s)
{
    int on = 1;
    // One loop serves the whole table, so a blocking socket would hold up all the others.
    if (::ioctl(s, FIONBIO, &on) != 0) {
        outlog(1, "S=%d err: ioctl (non-block) errno=%d", s, errno);
        return 0;
    }
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        outlog(1, "err: setsockopt (SO_REUSEADDR)");
    return 1;
}

int set_sock_b(int s)
{
    int off = 0;
    if (::ioctl(s, FIONBIO, &off) != 0)
        return 0;
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return 1;
}

int tcp_resolve(const char* host, in_addr* out)
{
    // A dotted address needs no lookup. For a name getaddrinfo blocks until the resolver answers,
    // and its first IPv4 result is taken.
    if (::inet_pton(AF_INET, host, out) == 1)
        return 1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return 0;
    *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return 1;
}

int tcp_open_cli(const char* host, uint16_t port, tcp_handler rd, tcp_handler wr, tcp_handler ex, tcp_handler pass,
                 int user)
{
    const int slot = free_slot();
    if (slot < 0) {
        outlog(1, "Free HTCP not found");
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (!tcp_resolve(host, &addr.sin_addr)) {
        outlog(1, "Cannot resolve: %s", host);
        return -1;
    }
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        outlog(1, "Error open socket errno=%d", errno);
        return -1;
    }
    if (!set_sock(s)) {
        ::close(s);
        return -1;
    }
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        // Refused at once: reported like a refusal seen later.
        outlog(1, "connect errno=%d", errno);
    }
    TcpSlot& t = fill_slot(slot, s, rd, wr, ex, pass, user);
    // Success or failure comes through connect_handler on a later pass, so the caller can store
    // the returned slot number before sa_tcp_on_connect runs.
    t.wr0 = connect_handler;
    t.peer = addr;
    outlog(0, "Connecting to: %s:%u", host, port);
    return slot;
}

int tcp_open_srv(uint16_t port, tcp_handler rd, tcp_handler wr, tcp_handler ex, tcp_handler pass, int closeFlag,
                 int user)
{
    const int slot = free_slot();
    if (slot < 0) {
        outlog(1, "Free HTCP not found");
        return -1;
    }
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        outlog(1, "Error open socket errno=%d", errno);
        return -1;
    }
    // Has to come before bind, where SO_REUSEADDR takes effect: a restart can then take the port
    // while old connections are still in TIME_WAIT.
    set_sock(s);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        outlog(1, "Error bind socket %d to port=%d err=%d", s, port, errno);
        ::close(s);
        return -1;
    }
    if (::listen(s, 1) != 0) {
        outlog(1, "Error listen");
        ::close(s);
        return -1;
    }
    TcpSlot& t = fill_slot(slot, s, rd, wr, ex, pass, user);
    // A listener keeps connected at 0, so its readable event goes to rd0, while rd waits to be
    // copied to the accepted slot.
    t.rd0 = accept_handler;
    t.close_after_send = static_cast<uint8_t>(closeFlag != 0);
    t.local_port = port;
    outlog(1, "Listen port: %u  (%d s=%u %u)", port, slot, static_cast<unsigned>(s), port);
    return slot;
}

int tcp_close(int slot)
{
    // A number out of range is ignored, and a second call for the same slot finds sock at -1 and
    // closes no socket.
    if (!valid(slot))
        return 0;
    TcpSlot& t = mtcp[slot];
    if (t.sock >= 0) {
        const int rc = ::close(t.sock);
        outlog(3, "soclose nh=%d s=%d rc=%d errno=%d", slot, t.sock, rc, rc ? errno : 0);
    } else {
        outlog(3, "tcp_close nh=%d S=%d", slot, t.sock);
    }
    if (t.file)
        std::fclose(t.file);
    clear_slot(t);
    return 0;
}

// Lets a caller watch these sockets in a poll of its own. Slots that wait for nothing are left
// out, and so are those beyond max.
int tcp_poll_fds(struct pollfd* fds, int max)
{
    int n = 0;
    for (const auto& t : mtcp) {
        if (t.sock < 0 || n >= max)
            continue;
        const short ev = events_of(t);
        if (!ev)
            continue;
        fds[n].fd = t.sock;
        fds[n].events = ev;
        fds[n].revents = 0;
        ++n;
    }
    return n;
}

int tcp_task_wait(int waitMs)
{
    // Run before the table is read, so whatever these handlers open, close or queue counts in this
    // poll.
    for (int i = 0; i < kTcpSlots; ++i)
        if (mtcp[i].sock >= 0 && mtcp[i].pass)
            mtcp[i].pass(i);
    pollfd fds[kTcpSlots];
    int index[kTcpSlots];
    int n = 0;
    for (int i = 0; i < kTcpSlots; ++i) {
        if (mtcp[i].sock < 0)
            continue;
        const short ev = events_of(mtcp[i]);
        fds[n] = {mtcp[i].sock, ev, 0};
        // Free slots are skipped, so index leads from a poll entry back to its slot: with slots 0
        // and 3 open, index[1] is 3.
        index[n++] = i;
    }
    // Without an open slot it returns at once and does not wait for waitMs.
    if (n == 0 || ::poll(fds, static_cast<nfds_t>(n), waitMs) <= 0)
        return 0;
    for (int k = 0; k < n; ++k) {
        const int i = index[k];
        const short re = fds[k].revents;
        // Each handler may have closed the slot or changed its state.
        auto handler = [&](bool readable) -> tcp_handler {
            TcpSlot& t = mtcp[i];
            // A slot closed by the first handler has sock -1 and no longer matches the polled
            // descriptor, so the second is not called.
            if (t.sock != fds[k].fd)
                return nullptr;
            return readable ? (t.connected ? t.rd : t.rd0) : (t.connected ? t.wr : t.wr0);
        };
        // Hang-up and error go to the reader, whose recv then sees the end, and to the writer
        // below, which is how a failed connect reaches connect_handler.
        if (re & (POLLIN | POLLHUP | POLLERR))
            if (tcp_handler h = handler(true))
                h(i);
        if (re & (POLLOUT | POLLHUP | POLLERR))
            if (tcp_handler h = handler(false))
                h(i);
        if (re & POLLPRI) {
            TcpSlot& t = mtcp[i];
            if (t.sock == fds[k].fd)
                if (tcp_handler h = t.connected ? t.ex : t.ex0)
                    h(i);
        }
    }
    return 0;
}

int tcp_task() { return tcp_task_wait(0); }

} // extern "C"

namespace {
// Slots start free ("none" is -1, not the zero of static storage).
[[maybe_unused]] const bool s_slots_ready = (tcp_ini(), true);
} // namespace

extern "C" {

int tcp_send(int slot, const uint8_t* data, int count)
{
    if (!valid(slot) || mtcp[slot].sock < 0 || count < 0)
        return -1;
    TcpSlot& t = mtcp[slot];
    // Data that does not fit is refused whole; no part of it is queued.
    if (count > kTcpBuf - t.slen) {
        outlog(1, "TCP[%d] send buffer full: %d + %d", slot, t.slen, count);
        return -1;
    }
    std::memcpy(t.sbuf + t.slen, data, static_cast<size_t>(count));
    t.slen += count;
    // Nothing is sent here. On a slot still connecting the bytes wait, because wr0 is used until
    // connected is set.
    t.wr = buffer_writer;
    return 0;
}

int tcp_puts(int slot, const char* text)
{
    outlog(3, "PUTS[%d]: %s", slot, text);
    return tcp_send(slot, reinterpret_cast<const uint8_t*>(text), static_cast<int>(std::strlen(text)));
}

int tcp_send_char(int slot, uint8_t byte)
{
    outlog(3, "PUTCH[%d]: %02X", slot, byte);
    return tcp_send(slot, &byte, 1);
}

int tcp_test_send(int slot)
{
    // Bounded: a peer that stops reading for good ends by the slot closing
    // or by this limit of passes, each waiting for the socket to take bytes.
    for (int pass = 0; pass < 1000; ++pass) {
        if (!valid(slot) || mtcp[slot].sock < 0 || !mtcp[slot].connected)
            return 0;
        // The writers clear wr through sent_all once the socket has taken the last byte, which
        // does not prove that the peer has read it.
        if (!mtcp[slot].wr)
            return 1;
        // Serves all slots, so handlers of other connections run during this wait as well. At up
        // to 5 ms of polling each, 1000 passes wait about 5 seconds.
        tcp_task_wait(5);
    }
    return 0;
}

int tcp_send_file(int slot, const char* path)
{
    outlog(3, "tcp_send_file(%d,%s)", slot, path);
    if (!valid(slot) || mtcp[slot].sock < 0)
        return 0;
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        outlog(0, "Error open file: %s", path);
        return 0;
    }
    // The old file is given up once the new one is open, so a bad path leaves a running transfer
    // alone.
    if (mtcp[slot].file)
        std::fclose(mtcp[slot].file);
    // The slot owns the file from here: file_writer closes it at the end, or tcp_close if the slot
    // goes earlier.
    mtcp[slot].file = f;
    mtcp[slot].wr = file_writer;
    return 1;
}

} // extern "C"
