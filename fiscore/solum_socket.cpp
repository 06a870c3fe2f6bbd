// TCP sockets of the fiscal core: the command server of the main port and the
// OFD client. Nothing here logs; callers catch SolumException and log .message.
#include "solum_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Room for one pending connection is enough here, because the server serves one accepted client at
// a time and a newly accepted one replaces the client before it.
const int kServerBacklog = 1;
// ServerTCPSocket::writeTimeout passes this in place of its own argument, so a client that stops
// reading holds up the writing thread's wait for buffer room for 5 seconds at most.
const long kServerWriteTimeoutSeconds = 5;

// Marked noreturn so that value-returning methods such as read may end in a Fail call without a
// return after it.
[[noreturn]] void Fail(const std::string& text) { throw SolumException(text); }

std::string ErrorText(int err) { return std::strerror(err); }

// FD_SET past FD_SETSIZE writes outside the set.
bool FitsSelect(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

} // namespace

// ---------------------------------------------------------------- BaseSocket

int BaseSocket::__socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
// The wrappers from here to __close add nothing to the system calls and leave errno as the call
// set it; the callers read errno straight afterwards.
int BaseSocket::__connect(int fd, const struct sockaddr* address, socklen_t length) { return ::connect(fd, address, length); }
int BaseSocket::__bind(int fd, const struct sockaddr* address, socklen_t length) { return ::bind(fd, address, length); }
int BaseSocket::__listen(int fd, int backlog) { return ::listen(fd, backlog); }
int BaseSocket::__accept(int fd, struct sockaddr* address, socklen_t* length) { return ::accept(fd, address, length); }
ssize_t BaseSocket::__recv(int fd, void* buffer, size_t size, int flags) { return ::recv(fd, buffer, size, flags); }
ssize_t BaseSocket::__send(int fd, const void* bytes, size_t size, int flags) { return ::send(fd, bytes, size, flags); }
int BaseSocket::__select(int count, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, struct timeval* timeout)
{
    return ::select(count, readSet, writeSet, errorSet, timeout);
}
int BaseSocket::__shutdown(int fd, int how) { return ::shutdown(fd, how); }
int BaseSocket::__close(int fd) { return ::close(fd); }

// ----------------------------------------------------------- ClientTCPSocket

ClientTCPSocket::ClientTCPSocket() : fd_(-1), hostResult_(nullptr)
{
    // The structures are zeroed because they have no initialisers of their own; fd_ == -1 is the
    // one mark of "no socket" that every method tests.
    std::memset(&peer_, 0, sizeof peer_);
    std::memset(&hostEntry_, 0, sizeof hostEntry_);
    std::memset(resolverWork_, 0, sizeof resolverWork_);
}

// Delegates first, so the resolver fields start out zeroed although an accepted client does no
// host lookup.
ClientTCPSocket::ClientTCPSocket(int acceptedFd, const struct sockaddr_in& peerAddress) : ClientTCPSocket()
{
    fd_ = acceptedFd;
    peer_ = peerAddress;
}

// Calls the non-virtual helper. Inside a destructor virtual calls stop at this class, so a __close
// overridden in a derived class is not reached from here.
ClientTCPSocket::~ClientTCPSocket() { closeDescriptor(); }

// Resetting fd_ makes a second close harmless. Without it the number could be closed again after
// the system had given it to another socket or file.
void ClientTCPSocket::closeDescriptor()
{
    if (fd_ != -1) {
        __close(fd_);
        fd_ = -1;
    }
}

void ClientTCPSocket::close() { closeDescriptor(); }

void ClientTCPSocket::open()
{
    // Reopening drops the previous descriptor first; overwriting fd_ would leak it.
    close();
    fd_ = __socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd_ < 0) {
        // Brings any negative result back to -1, the value the other methods compare with.
        fd_ = -1;
        Fail("Can't allocatei TCP socket");
    }
}

// Resolves the host, makes a fresh socket and fills peer_, but does not connect. Both connect
// methods go through it, so they share its parameter and lookup errors.
void ClientTCPSocket::prepare(const char* host, uint16_t port)
{
    if (!host || !*host || port == 0)
        Fail("Connect parameters error");

    int herr = 0;
    hostResult_ = nullptr;
    // The reentrant lookup keeps its results in this object's own buffers rather than in static
    // storage shared by threads. If the answer does not fit resolverWork_, the call returns
    // non-zero and is handled as a failed lookup.
    int rc = ::gethostbyname_r(host, &hostEntry_, resolverWork_, sizeof resolverWork_, &hostResult_, &herr);
    if (rc != 0 || !hostResult_ || hostResult_->h_addrtype != AF_INET || !hostResult_->h_addr_list ||
        !hostResult_->h_addr_list[0]) {
        hostResult_ = nullptr;
        // A lookup can succeed and still give no usable IPv4 address. herr is then 0, which would
        // print as a success text, so it is replaced by "host not found".
        if (rc == 0 && herr == 0)
            herr = HOST_NOT_FOUND;
        Fail(std::string("gethostbyname_r error: ") + ::hstrerror(herr));
    }

    // The socket is made after the lookup has succeeded, so a failed lookup leaves no new
    // descriptor behind.
    open();
    std::memset(&peer_, 0, sizeof peer_);
    peer_.sin_family = AF_INET;
    peer_.sin_port = htons(port);
    // The first address is used and the copy is limited to the 4 bytes of sin_addr, whatever
    // length the resolver reports.
    size_t len = static_cast<size_t>(hostResult_->h_length);
    if (len > sizeof peer_.sin_addr)
        len = sizeof peer_.sin_addr;
    std::memcpy(&peer_.sin_addr, hostResult_->h_addr_list[0], len);
}

void ClientTCPSocket::connect(const char* host, uint16_t port)
{
    // An open descriptor counts as connected, even if host and port differ from the last call or
    // the peer has since gone. After a failed read or write the caller must close() before
    // connecting again.
    if (fd_ != -1)
        return;
    prepare(host, port);
    if (__connect(fd_, reinterpret_cast<const struct sockaddr*>(&peer_), sizeof peer_) < 0) {
        // A half-made socket left open would pass for a connection next time.
        close();
        Fail("Error connecting socket " + std::string(host) + ":" + std::to_string(port));
    }
}

// Bounds the connect by switching the socket to non-blocking mode, starting it, and waiting in
// select until the socket becomes writable. Errors are gathered in err so that one place at the
// end closes the socket and throws. The host lookup in prepare is outside the time limit.
void ClientTCPSocket::connectTimeout(const char* host, uint16_t port, long microseconds)
{
    if (fd_ != -1)
        return;
    prepare(host, port);

    int err = 0;
    int flags = ::fcntl(fd_, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
        err = errno;
    } else if (__connect(fd_, reinterpret_cast<const struct sockaddr*>(&peer_), sizeof peer_) < 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect that has begun; another errno
        // is final.
        if (errno != EINPROGRESS) {
            err = errno;
        } else if (!FitsSelect(fd_)) {
            err = EBADF;
        } else {
            fd_set writeSet;
            FD_ZERO(&writeSet);
            FD_SET(fd_, &writeSet);
            struct timeval tv;
            // select wants whole seconds and a remainder below one million: 2500000 becomes 2 s
            // and 500000 us.
            tv.tv_sec = microseconds / 1000000;
            tv.tv_usec = microseconds % 1000000;
            int ready = __select(fd_ + 1, nullptr, &writeSet, nullptr, &tv);
            if (ready < 0) {
                err = errno;
            } else if (ready == 0) {
                err = ETIMEDOUT;
            } else {
                // Writable means that the attempt has ended, not that it succeeded. SO_ERROR holds
                // the outcome, 0 for a connection or an errno value such as ECONNREFUSED.
                int pending = 0;
                socklen_t plen = sizeof pending;
                if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &plen) < 0)
                    err = errno;
                else
                    err = pending;
            }
        }
    }
    // Back to the original blocking mode, which read and write rely on to wait inside recv and
    // send. A failure here counts as a failed connect.
    if (err == 0 && ::fcntl(fd_, F_SETFL, flags) < 0)
        err = errno;

    if (err != 0) {
        // A half-made socket left open would pass for a connection next time.
        close();
        Fail("Connect error " + std::to_string(err) + " " + ErrorText(err));
    }
}

// Blocks until something arrives and returns the number of bytes, which may be less than size. The
// end of the connection is thrown rather than returned as 0, so a normal return is positive.
ssize_t ClientTCPSocket::read(void* buffer, size_t size)
{
    if (fd_ == -1)
        Fail("Error recv packet socket close");
    ssize_t n = __recv(fd_, buffer, size, 0);
    if (n > 0)
        return n;
    if (n == 0)
        Fail("Error recv packet server shutdown");
    Fail("Error recv packet " + ErrorText(errno));
}

ssize_t ClientTCPSocket::readTimeout(void* buffer, size_t size, long seconds, long microseconds)
{
    struct timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = microseconds;
    return readReady(buffer, size, &tv);
}

ssize_t ClientTCPSocket::readWait(void* buffer, size_t size) { return readReady(buffer, size, nullptr); }

void ClientTCPSocket::stopReading()
{
    // A shut read side wakes every wait on the descriptor and reads as the end.
    if (fd_ != -1)
        __shutdown(fd_, SHUT_RD);
}

// Shared by readTimeout and readWait. 0 means that the wait ran out; a closed peer, which recv
// also reports as 0, is thrown instead, so the two cannot be confused. size must not be 0, since
// an empty recv would look like a closed peer.
ssize_t ClientTCPSocket::readReady(void* buffer, size_t size, struct timeval* timeout)
{
    if (fd_ == -1)
        Fail("Error readTimeout packet socket close");
    if (!FitsSelect(fd_))
        Fail("Error recv packet " + ErrorText(EBADF));

    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(fd_, &readSet);
    int ready = __select(fd_ + 1, &readSet, nullptr, nullptr, timeout);
    if (ready == 0)
        return 0;
    if (ready < 0)
        Fail("Error recv packet " + ErrorText(errno));

    ssize_t n;
    // A signal or a wake-up without data is not the end of the connection, so recv is tried again
    // rather than reported.
    do {
        n = __recv(fd_, buffer, size, 0);
    } while (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
    if (n == 0)
        Fail("Error recv packet server shutdown");
    if (n < 0)
        Fail("Error recv packet " + ErrorText(errno));
    return n;
}

// May send fewer bytes than asked; the caller must go on from the returned count. An empty write
// returns 0 without a send, but still throws on a closed socket.
ssize_t ClientTCPSocket::write(const void* bytes, size_t size)
{
    if (fd_ == -1)
        Fail("Error send packet socket close");
    if (size == 0)
        return 0;
    // A peer that has gone must give an error here, not kill the process.
    ssize_t n = __send(fd_, bytes, size, MSG_NOSIGNAL);
    if (n < 0)
        Fail("Error send packet " + ErrorText(errno));
    return n;
}

// Waits up to the given seconds for room in the send buffer, then sends once. Unlike readReady, a
// time-out throws here, so a return of 0 means that size was 0.
ssize_t ClientTCPSocket::writeTimeout(const void* bytes, size_t size, long seconds)
{
    if (fd_ == -1)
        Fail("Error writeTimeout packet socket close");
    if (size == 0)
        return 0;
    if (!FitsSelect(fd_))
        Fail("Error recv packet " + ErrorText(EBADF));

    fd_set writeSet;
    FD_ZERO(&writeSet);
    FD_SET(fd_, &writeSet);
    struct timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    int ready = __select(fd_ + 1, nullptr, &writeSet, nullptr, &tv);
    if (ready == 0)
        Fail("Error recv packet server shutdown");
    if (ready < 0)
        Fail("Error recv packet " + ErrorText(errno));

    ssize_t n;
    do {
        // Same as write: a reset peer is an error, never SIGPIPE.
        n = __send(fd_, bytes, size, MSG_NOSIGNAL);
    } while (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
    if (n == 0)
        Fail("Error recv packet server shutdown");
    if (n < 0)
        Fail("Error recv packet " + ErrorText(errno));
    return n;
}

// ----------------------------------------------------------- ServerTCPSocket

ServerTCPSocket::ServerTCPSocket() : fd_(-1) { std::memset(&address_, 0, sizeof address_); }

ServerTCPSocket::~ServerTCPSocket() { close(); }

// The caller holds mutex_, as close and listen do; taking it here would deadlock, since std::mutex
// is not recursive.
void ServerTCPSocket::closeListening()
{
    if (fd_ != -1) {
        // On Linux the shutdown wakes a thread blocked in accept on this descriptor; close alone
        // would leave it waiting.
        __shutdown(fd_, SHUT_RDWR);
        __close(fd_);
        fd_ = -1;
    }
}

void ServerTCPSocket::close()
{
    // Declared before the guard on purpose: locals are destroyed in reverse order, so the mutex is
    // released before the client's destructor can run.
    std::shared_ptr<ClientTCPSocket> old;
    std::lock_guard<std::mutex> lk(mutex_);
    old.swap(client_);
    if (old)
        old->stopReading();
    closeListening();
    // old goes after the lock: its descriptor closes unless a read or write
    // still holds it, in which case that call closes it on return.
}

void ServerTCPSocket::listen(uint16_t port, const char* bindAddr)
{
    // Drops the old listener and its client before anything can fail. It must come before the
    // guard below, because close takes the same mutex.
    close();

    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Accepts dotted IPv4 text, not host names: "localhost" fails. The result is checked further
    // down, so a bad address is reported with the bind error.
    bool addrOk = bindAddr && ::inet_pton(AF_INET, bindAddr, &addr.sin_addr) == 1;

    std::lock_guard<std::mutex> lk(mutex_);
    address_ = addr;
    fd_ = __socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd_ < 0) {
        fd_ = -1;
        Fail("Can't open server socket");
    }
    // A restarted core must be able to listen again at once, even while the
    // previous connection lingers in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!addrOk || __bind(fd_, reinterpret_cast<const struct sockaddr*>(&address_), sizeof address_) < 0) {
        closeListening();
        Fail("Can't bind server socket");
    }
    if (__listen(fd_, kServerBacklog) < 0) {
        closeListening();
        Fail("Error listening socket");
    }
}

void ServerTCPSocket::accept()
{
    int listenFd;
    {
        // The descriptor is copied under the lock and the wait runs without it; otherwise close
        // and closeClientSocket would block until a client came.
        std::lock_guard<std::mutex> lk(mutex_);
        listenFd = fd_;
    }
    if (listenFd == -1)
        Fail("Error accept socket close");

    struct sockaddr_in peer;
    int fd;
    do {
        std::memset(&peer, 0, sizeof peer);
        socklen_t len = sizeof peer;
        fd = __accept(listenFd, reinterpret_cast<struct sockaddr*>(&peer), &len);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        Fail("Error accepting socket");

    // The accepted client is a plain ClientTCPSocket, so it uses the standard wrappers even when
    // the server object overrides its own.
    auto fresh = std::make_shared<ClientTCPSocket>(fd, peer);
    std::lock_guard<std::mutex> lk(mutex_);
    fresh.swap(client_);
    // The previous client (now in fresh) goes after the lock; its descriptor
    // closes then unless a read or write in flight still holds it.
}

int ServerTCPSocket::acceptTimeout(long seconds)
{
    int listenFd;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        listenFd = fd_;
    }
    if (listenFd == -1)
        Fail("Error accept socket close");
    if (!FitsSelect(listenFd))
        Fail("Error recv packet " + ErrorText(EBADF));

    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(listenFd, &readSet);
    struct timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    int ready = __select(listenFd + 1, &readSet, nullptr, nullptr, &tv);
    if (ready < 0)
        Fail("Error recv packet " + ErrorText(errno));
    if (ready == 0)
        return 0;
    // accept reads fd_ again under the lock, so a listener closed after the select is reported as
    // a closed socket.
    accept();
    return 1;
}

void ServerTCPSocket::closeClientSocket()
{
    std::shared_ptr<ClientTCPSocket> old;
    std::lock_guard<std::mutex> lk(mutex_);
    old.swap(client_);
    // The reader may wait on it without a time limit: it must see the drop.
    if (old)
        old->stopReading();
}

// Returns a second owner of the client, so the caller can do slow input and output without the
// mutex while another thread drops or replaces it.
std::shared_ptr<ClientTCPSocket> ServerTCPSocket::currentClient()
{
    std::lock_guard<std::mutex> lk(mutex_);
    return client_;
}

ssize_t ServerTCPSocket::read(void* buffer, size_t size)
{
    std::shared_ptr<ClientTCPSocket> c = currentClient();
    if (!c)
        Fail("Error read socket close");
    return c->read(buffer, size);
}

ssize_t ServerTCPSocket::readTimeout(void* buffer, size_t size, long seconds, long microseconds)
{
    return readClient(buffer, size, seconds, microseconds, false);
}

ssize_t ServerTCPSocket::readWait(void* buffer, size_t size) { return readClient(buffer, size, 0, 0, true); }

ssize_t ServerTCPSocket::readClient(void* buffer, size_t size, long seconds, long microseconds, bool unlimited)
{
    std::shared_ptr<ClientTCPSocket> c = currentClient();
    if (!c)
        Fail("Error readTimeout socket close");
    try {
        return unlimited ? c->readWait(buffer, size) : c->readTimeout(buffer, size, seconds, microseconds);
    } catch (const SolumException&) {
        // A client dropped under the read reads as no client, whatever its
        // stopped descriptor said.
        if (currentClient() != c)
            Fail("Error readTimeout socket close");
        // The client is still the current one, so the error is its own and goes on unchanged.
        throw;
    }
}

ssize_t ServerTCPSocket::write(const void* bytes, size_t size)
{
    std::shared_ptr<ClientTCPSocket> c = currentClient();
    if (!c)
        Fail("Error write socket close");
    return c->write(bytes, size);
}

ssize_t ServerTCPSocket::writeTimeout(const void* bytes, size_t size, long /*seconds*/)
{
    std::shared_ptr<ClientTCPSocket> c = currentClient();
    if (!c)
        Fail("Error writeTimeout socket close");
    return c->writeTimeout(bytes, size, kServerWriteTimeoutSeconds);
}
