// Socket classes over real loopback connections on ephemeral ports, plus
// stand-in system calls where the kernel cannot be made to fail on demand.
#include "solum_socket.h"

#include "testsupport/testroot.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const char kLoopback[] = "127.0.0.1";
const long kConnectUs = 1500000;

uint16_t LocalPort(int fd)
{
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    std::memset(&a, 0, sizeof a);
    if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

std::string LocalAddress(int fd)
{
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    std::memset(&a, 0, sizeof a);
    if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len) != 0)
        return "";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// Runs f and returns the message of the SolumException it throws ("" if none).
std::string Thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (const SolumException& e) {
        EXPECT_EQ(e.code, 999);
        return e.message;
    }
    return "";
}

// A server that remembers its listening descriptor, so a test can learn the
// ephemeral port, and whose system calls can be made to fail a number of times.
class TestServer : public ServerTCPSocket {
public:
    int socketFails = 0;
    int bindFails = 0;
    int listenFails = 0;
    int acceptFails = 0;
    int acceptErrno = EINTR;
    int acceptCalls = 0;

    uint16_t port() const { return LocalPort(listenFd_); }
    std::string address() const { return LocalAddress(listenFd_); }

    int __socket(int domain, int type, int protocol) override
    {
        if (socketFails > 0) {
            --socketFails;
            errno = EMFILE;
            return -1;
        }
        return ServerTCPSocket::__socket(domain, type, protocol);
    }
    int __bind(int fd, const struct sockaddr* a, socklen_t len) override
    {
        if (bindFails > 0) {
            --bindFails;
            errno = EADDRINUSE;
            return -1;
        }
        return ServerTCPSocket::__bind(fd, a, len);
    }
    int __listen(int fd, int backlog) override
    {
        listenFd_ = fd;
        if (listenFails > 0) {
            --listenFails;
            errno = EOPNOTSUPP;
            return -1;
        }
        return ServerTCPSocket::__listen(fd, backlog);
    }
    int __accept(int fd, struct sockaddr* a, socklen_t* len) override
    {
        ++acceptCalls;
        if (acceptFails > 0) {
            --acceptFails;
            errno = acceptErrno;
            return -1;
        }
        acceptedFd = ServerTCPSocket::__accept(fd, a, len);
        return acceptedFd;
    }
    int acceptedFd = -1;  // the last client accepted, for waits on its state

private:
    int listenFd_ = -1;
};

// A client whose receive and wait calls can be made to fail.
class TestClient : public ClientTCPSocket {
public:
    int recvFails = 0;
    int recvErrno = EINTR;
    int recvCalls = 0;
    int selectResult = 1;  // 1: the real select
    int selectErrno = 0;
    int connectErrno = 0;  // 0: the real connect
    int fd = -1;           // the descriptor it connected, for waits on its state

    ssize_t __recv(int fd, void* buffer, size_t size, int flags) override
    {
        ++recvCalls;
        if (recvFails > 0) {
            --recvFails;
            errno = recvErrno;
            return -1;
        }
        return ClientTCPSocket::__recv(fd, buffer, size, flags);
    }
    int __select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv) override
    {
        if (selectResult != 1) {
            errno = selectErrno;
            return selectResult;
        }
        return ClientTCPSocket::__select(n, r, w, e, tv);
    }
    int __connect(int fd, const struct sockaddr* a, socklen_t len) override
    {
        this->fd = fd;
        if (connectErrno != 0) {
            errno = connectErrno;
            return -1;
        }
        return ClientTCPSocket::__connect(fd, a, len);
    }
};

// A port that is bound but not listening: a connect there is refused, and no
// other program can take the port while the test runs.
class ClosedPort {
public:
    ClosedPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
        port_ = LocalPort(fd_);
    }
    ~ClosedPort() { ::close(fd_); }
    uint16_t port() const { return port_; }

private:
    int fd_;
    uint16_t port_;
};

// A listening server with one client connected and accepted.
class Connected : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.listen(0);
        ASSERT_NE(server.port(), 0);
        client.connectTimeout(kLoopback, server.port(), kConnectUs);
        server.accept();
    }
    // Reads on the server until n bytes came or a second passed.
    std::string serverReads(size_t n)
    {
        std::string got;
        auto end = Clock::now() + std::chrono::seconds(1);
        while (got.size() < n && Clock::now() < end) {
            char buf[512];
            ssize_t k = server.readTimeout(buf, sizeof buf, 0, 5000);
            got.append(buf, static_cast<size_t>(k));
        }
        return got;
    }
    TestServer server;
    TestClient client;
};

// ---------------------------------------------------------------- main paths

TEST_F(Connected, BytesTravelBothWays)
{
    ASSERT_EQ(client.write("hello", 5), 5);
    EXPECT_EQ(serverReads(5), "hello");

    ASSERT_EQ(server.write("ok", 2), 2);
    char buf[16];
    ssize_t n = client.readTimeout(buf, sizeof buf, 1, 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::string(buf, 2), "ok");

    ASSERT_EQ(server.writeTimeout("again", 5, 0), 5);
    n = client.read(buf, sizeof buf);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(buf, 5), "again");
}

TEST_F(Connected, ReadTimeoutOnIdleSocketReturnsZeroAfterAboutFiveMs)
{
    char buf[16];
    auto start = Clock::now();
    EXPECT_EQ(client.readTimeout(buf, sizeof buf, 0, 5000), 0);
    auto ms = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() / 1000.0;
    EXPECT_GE(ms, 4.5);
    EXPECT_LT(ms, 500.0);  // loose: a loaded CI machine may be slow to wake us

    start = Clock::now();
    EXPECT_EQ(server.readTimeout(buf, sizeof buf, 0, 5000), 0);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count(), 4500);
}

TEST_F(Connected, ZeroByteWritesSendNothing)
{
    EXPECT_EQ(client.write("x", 0), 0);
    EXPECT_EQ(client.writeTimeout("x", 0, 1), 0);
    char buf[4];
    EXPECT_EQ(server.readTimeout(buf, sizeof buf, 0, 20000), 0);
}

// ------------------------------------------------------------- peer closing

struct ReadKind {
    const char* name;
    std::function<ssize_t(BaseSocket&, char*, size_t)> read;
};

void PrintTo(const ReadKind& c, std::ostream* os) { *os << c.name; }

class PeerCloses : public Connected, public ::testing::WithParamInterface<ReadKind> {};

TEST_P(PeerCloses, ReadThrowsServerShutdown)
{
    auto read = GetParam().read;
    client.close();
    char buf[16];
    EXPECT_EQ(Thrown([&] { read(server, buf, sizeof buf); }), "Error recv packet server shutdown");

    // The other direction: the server drops its client, the client's read sees it.
    server.closeClientSocket();
    TestClient other;
    other.connectTimeout(kLoopback, server.port(), kConnectUs);
    server.accept();
    server.close();
    EXPECT_EQ(Thrown([&] { read(other, buf, sizeof buf); }), "Error recv packet server shutdown");
}

INSTANTIATE_TEST_SUITE_P(
    Reads, PeerCloses,
    ::testing::Values(ReadKind{"read", [](BaseSocket& s, char* b, size_t n) { return s.read(b, n); }},
                      ReadKind{"readTimeout",
                               [](BaseSocket& s, char* b, size_t n) { return s.readTimeout(b, n, 1, 0); }}),
    [](const ::testing::TestParamInfo<ReadKind>& i) { return std::string(i.param.name); });

// A peer that reset the connection gives an exception on write, never SIGPIPE
// (which would end this test program).
TEST_F(Connected, WritesToAResetPeerThrowInsteadOfSignalling)
{
    // Unread data at close makes the peer answer with a reset.
    ASSERT_EQ(server.write("unread", 6), 6);
    // Polls the client's receive queue: the kernel tells of it only on request.
    auto queued = [&] {
        int n = 0;
        return ::ioctl(client.fd, FIONREAD, &n) == 0 && n == 6;
    };
    for (auto end = Clock::now() + std::chrono::seconds(5); !queued() && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(queued());
    client.close();
    // The reset has reached the server's end once it reports a hang-up.
    struct pollfd reset = {server.acceptedFd, POLLHUP, 0};
    ASSERT_EQ(::poll(&reset, 1, 5000), 1);

    std::string writeMsg, timeoutMsg;
    for (int i = 0; i < 50 && writeMsg.empty(); ++i)
        writeMsg = Thrown([&] { server.write("x", 1); });
    for (int i = 0; i < 50 && timeoutMsg.empty(); ++i)
        timeoutMsg = Thrown([&] { server.writeTimeout("x", 1, 1); });
    EXPECT_EQ(writeMsg.rfind("Error send packet ", 0), 0u) << writeMsg;
    EXPECT_EQ(timeoutMsg.rfind("Error recv packet ", 0), 0u) << timeoutMsg;
}

// ---------------------------------------------------------------- connecting

TEST(ClientConnect, RefusedPortThrowsConnectErrorWithErrno)
{
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const std::string expected = "Connect error " + std::to_string(ECONNREFUSED) + " " + std::strerror(ECONNREFUSED);

    ClientTCPSocket c;
    EXPECT_EQ(Thrown([&] { c.connectTimeout(kLoopback, closed.port(), kConnectUs); }), expected);
    // A failed attempt leaves no half-open socket behind that would pass for a
    // connection on the next try.
    EXPECT_EQ(Thrown([&] { c.connectTimeout(kLoopback, closed.port(), kConnectUs); }), expected);
    EXPECT_EQ(Thrown([&] { c.write("x", 1); }), "Error send packet socket close");

    ClientTCPSocket blocking;
    EXPECT_EQ(Thrown([&] { blocking.connect(kLoopback, closed.port()); }),
              "Error connecting socket 127.0.0.1:" + std::to_string(closed.port()));
    EXPECT_EQ(Thrown([&] { blocking.connect(kLoopback, closed.port()); }),
              "Error connecting socket 127.0.0.1:" + std::to_string(closed.port()));
}

TEST(ClientConnect, UnansweredConnectTimesOut)
{
    TestServer server;
    server.listen(0);
    TestClient c;
    c.connectErrno = EINPROGRESS;
    c.selectResult = 0;
    EXPECT_EQ(Thrown([&] { c.connectTimeout(kLoopback, server.port(), 1000); }),
              "Connect error " + std::to_string(ETIMEDOUT) + " " + std::strerror(ETIMEDOUT));
    c.selectResult = -1;
    c.selectErrno = EINTR;
    EXPECT_EQ(Thrown([&] { c.connectTimeout(kLoopback, server.port(), 1000); }),
              "Connect error " + std::to_string(EINTR) + " " + std::strerror(EINTR));
}

TEST(ClientConnect, MissingHostOrPortIsAParameterError)
{
    ClientTCPSocket c;
    EXPECT_EQ(Thrown([&] { c.connectTimeout(nullptr, 21101, kConnectUs); }), "Connect parameters error");
    EXPECT_EQ(Thrown([&] { c.connectTimeout("", 21101, kConnectUs); }), "Connect parameters error");
    EXPECT_EQ(Thrown([&] { c.connectTimeout(kLoopback, 0, kConnectUs); }), "Connect parameters error");
    EXPECT_EQ(Thrown([&] { c.connect(kLoopback, 0); }), "Connect parameters error");
}

TEST(ClientConnect, ConnectedSocketStaysBlockingAndIgnoresASecondConnect)
{
    TestServer server;
    server.listen(0);
    ClientTCPSocket c;
    c.connectTimeout(kLoopback, server.port(), kConnectUs);
    // Already connected: nothing happens, even with parameters that would fail.
    c.connectTimeout(nullptr, 0, kConnectUs);
    c.connect(nullptr, 0);
    server.accept();

    // A blocking read waits for data instead of failing with EAGAIN.
    const int reader = CurrentThreadId();
    std::thread later([&] {
        // Writes once the read below waits in the kernel.
        EXPECT_TRUE(ThreadBlocked(reader));
        server.write("z", 1);
    });
    char buf[4];
    EXPECT_EQ(c.read(buf, sizeof buf), 1);
    later.join();
}

// ------------------------------------------------------------ no connection

struct Unconnected {
    const char* name;
    std::function<void(ServerTCPSocket&)> serverCall;
    const char* serverMessage;
    std::function<void(ClientTCPSocket&)> clientCall;
    const char* clientMessage;
};

void PrintTo(const Unconnected& c, std::ostream* os) { *os << c.name; }

class NoConnection : public ::testing::TestWithParam<Unconnected> {};

TEST_P(NoConnection, ThrowsSocketClose)
{
    const Unconnected& u = GetParam();
    ServerTCPSocket server;
    EXPECT_EQ(Thrown([&] { u.serverCall(server); }), u.serverMessage);

    // A server whose client was accepted and then dropped is the same.
    TestServer listening;
    listening.listen(0);
    ClientTCPSocket peer;
    peer.connectTimeout(kLoopback, listening.port(), kConnectUs);
    listening.accept();
    listening.closeClientSocket();
    EXPECT_EQ(Thrown([&] { u.serverCall(listening); }), u.serverMessage);

    ClientTCPSocket client;
    EXPECT_EQ(Thrown([&] { u.clientCall(client); }), u.clientMessage);
}

char g_buf[8];

INSTANTIATE_TEST_SUITE_P(
    Calls, NoConnection,
    ::testing::Values(
        Unconnected{"read", [](ServerTCPSocket& s) { s.read(g_buf, sizeof g_buf); }, "Error read socket close",
                    [](ClientTCPSocket& c) { c.read(g_buf, sizeof g_buf); }, "Error recv packet socket close"},
        Unconnected{"readTimeout", [](ServerTCPSocket& s) { s.readTimeout(g_buf, sizeof g_buf, 0, 5000); },
                    "Error readTimeout socket close",
                    [](ClientTCPSocket& c) { c.readTimeout(g_buf, sizeof g_buf, 0, 5000); },
                    "Error readTimeout packet socket close"},
        Unconnected{"readWait", [](ServerTCPSocket& s) { s.readWait(g_buf, sizeof g_buf); },
                    "Error readTimeout socket close", [](ClientTCPSocket& c) { c.readWait(g_buf, sizeof g_buf); },
                    "Error readTimeout packet socket close"},
        Unconnected{"write", [](ServerTCPSocket& s) { s.write("x", 1); }, "Error write socket close",
                    [](ClientTCPSocket& c) { c.write("x", 1); }, "Error send packet socket close"},
        Unconnected{"writeTimeout", [](ServerTCPSocket& s) { s.writeTimeout("x", 1, 1); },
                    "Error writeTimeout socket close", [](ClientTCPSocket& c) { c.writeTimeout("x", 1, 1); },
                    "Error writeTimeout packet socket close"}),
    [](const ::testing::TestParamInfo<Unconnected>& i) { return std::string(i.param.name); });

TEST(ServerAccept, WithoutListeningThrows)
{
    ServerTCPSocket server;
    EXPECT_EQ(Thrown([&] { server.accept(); }), "Error accept socket close");
    EXPECT_EQ(Thrown([&] { server.acceptTimeout(0); }), "Error accept socket close");
}

// -------------------------------------------------------------- listening

TEST(ServerListen, BindsLoopbackByDefaultOrTheGivenAddress)
{
    TestServer loop;
    loop.listen(0);
    EXPECT_EQ(loop.address(), "127.0.0.1");
    TestServer any;
    any.listen(0, "0.0.0.0");
    EXPECT_EQ(any.address(), "0.0.0.0");
}

struct ListenFault {
    const char* name;
    std::function<void(TestServer&)> arm;
    const char* bindAddr;
    const char* message;
};

void PrintTo(const ListenFault& c, std::ostream* os) { *os << c.name; }

class ServerListenFails : public ::testing::TestWithParam<ListenFault> {};

TEST_P(ServerListenFails, ThrowsAndLeavesNothingListening)
{
    const ListenFault& f = GetParam();
    TestServer server;
    f.arm(server);
    EXPECT_EQ(Thrown([&] { server.listen(0, f.bindAddr); }), f.message);
    EXPECT_EQ(Thrown([&] { server.accept(); }), "Error accept socket close");
    // The retry of start-up listens again on the same object.
    server.listen(0);
    EXPECT_NE(server.port(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServerListenFails,
    ::testing::Values(ListenFault{"socket", [](TestServer& s) { s.socketFails = 1; }, "127.0.0.1",
                                  "Can't open server socket"},
                      ListenFault{"bind", [](TestServer& s) { s.bindFails = 1; }, "127.0.0.1",
                                  "Can't bind server socket"},
                      ListenFault{"badAddress", [](TestServer&) {}, "not-an-address", "Can't bind server socket"},
                      ListenFault{"listen", [](TestServer& s) { s.listenFails = 1; }, "127.0.0.1",
                                  "Error listening socket"}),
    [](const ::testing::TestParamInfo<ListenFault>& i) { return std::string(i.param.name); });

TEST(ServerListen, PortHeldByAnotherListenerCannotBeBound)
{
    TestServer first;
    first.listen(0);
    TestServer second;
    EXPECT_EQ(Thrown([&] { second.listen(first.port()); }), "Can't bind server socket");
}

// The server closes first, so its side of the connection lingers; listening
// again on the same port must still work at once.
TEST(ServerListen, RestartListensAgainOnTheSamePortAtOnce)
{
    TestServer server;
    server.listen(0);
    uint16_t port = server.port();
    ClientTCPSocket c;
    c.connectTimeout(kLoopback, port, kConnectUs);
    server.accept();
    server.write("bye", 3);
    server.close();
    char buf[8];
    c.read(buf, sizeof buf);
    c.close();

    server.listen(port);
    EXPECT_EQ(server.port(), port);
    ClientTCPSocket again;
    again.connectTimeout(kLoopback, port, kConnectUs);
    EXPECT_EQ(server.acceptTimeout(1), 1);
}

// ----------------------------------------------------------------- accepting

TEST(ServerAccept, RepeatsWhenInterruptedAndFailsOtherwise)
{
    TestServer server;
    server.listen(0);
    ClientTCPSocket c;
    c.connectTimeout(kLoopback, server.port(), kConnectUs);
    server.acceptFails = 2;
    server.acceptErrno = EINTR;
    server.accept();
    EXPECT_EQ(server.acceptCalls, 3);
    EXPECT_EQ(server.write("k", 1), 1);

    server.acceptFails = 1;
    server.acceptErrno = EMFILE;
    EXPECT_EQ(Thrown([&] { server.accept(); }), "Error accepting socket");
}

TEST(ServerAccept, AcceptTimeoutReportsWhetherAClientCame)
{
    TestServer server;
    server.listen(0);
    EXPECT_EQ(server.acceptTimeout(0), 0);
    ClientTCPSocket c;
    c.connectTimeout(kLoopback, server.port(), kConnectUs);
    EXPECT_EQ(server.acceptTimeout(1), 1);
    EXPECT_EQ(server.write("k", 1), 1);
}

TEST(ServerAccept, NewClientReplacesAndClosesThePrevious)
{
    TestServer server;
    server.listen(0);
    ClientTCPSocket first;
    first.connectTimeout(kLoopback, server.port(), kConnectUs);
    server.accept();
    ClientTCPSocket second;
    second.connectTimeout(kLoopback, server.port(), kConnectUs);
    server.accept();

    char buf[8];
    EXPECT_EQ(Thrown([&] { first.readTimeout(buf, sizeof buf, 1, 0); }), "Error recv packet server shutdown");
    ASSERT_EQ(server.write("2", 1), 1);
    ASSERT_EQ(second.readTimeout(buf, sizeof buf, 1, 0), 1);
    EXPECT_EQ(buf[0], '2');
}

// One client at a time: a second one waits in the backlog, unserved, until the
// first leaves and the server accepts again.
TEST_F(Connected, SecondClientWaitsInTheBacklog)
{
    TestClient second;
    second.connectTimeout(kLoopback, server.port(), kConnectUs);
    ASSERT_EQ(second.write("B", 1), 1);
    ASSERT_EQ(client.write("A", 1), 1);

    EXPECT_EQ(serverReads(1), "A");
    char buf[8];
    EXPECT_EQ(server.readTimeout(buf, sizeof buf, 0, 50000), 0);
    EXPECT_EQ(server.write("a", 1), 1);
    EXPECT_EQ(second.readTimeout(buf, sizeof buf, 0, 50000), 0);
    ASSERT_EQ(client.readTimeout(buf, sizeof buf, 1, 0), 1);  // unread data would make close a reset

    client.close();
    EXPECT_EQ(Thrown([&] { server.readTimeout(buf, sizeof buf, 1, 0); }), "Error recv packet server shutdown");
    server.closeClientSocket();
    server.accept();
    EXPECT_EQ(serverReads(1), "B");
    EXPECT_EQ(server.write("b", 1), 1);
    ASSERT_EQ(second.readTimeout(buf, sizeof buf, 1, 0), 1);
    EXPECT_EQ(buf[0], 'b');
}

// ------------------------------------------------------- waits without limit

// The command reader's wait: it sleeps until something happens, and each of
// these ends it at once, from another thread, whenever it comes.
struct WaitEnd {
    const char* name;
    std::function<void(TestServer&, TestClient&)> act;
    const char* thrown;  // "": the wait returns the byte
};

void PrintTo(const WaitEnd& c, std::ostream* os) { *os << c.name; }

class ReadWaitEnds : public Connected, public ::testing::WithParamInterface<WaitEnd> {};

TEST_P(ReadWaitEnds, WhenItsEventComesAndNotBefore)
{
    const WaitEnd& c = GetParam();
    std::atomic<bool> acted{false};
    bool actedFirst = false;
    std::string got, thrown;
    std::thread reader([&] {
        const int tid = CurrentThreadId();
        std::thread actor([&] {
            // Acts once the wait sleeps in the kernel: a wait that has begun.
            EXPECT_TRUE(ThreadBlocked(tid));
            acted = true;
            c.act(server, client);
        });
        char buf[16];
        thrown = Thrown([&] { got.assign(buf, static_cast<size_t>(server.readWait(buf, sizeof buf))); });
        actedFirst = acted;
        actor.join();
    });
    reader.join();
    EXPECT_TRUE(actedFirst) << "the wait ended before its event";
    EXPECT_EQ(thrown, c.thrown);
    if (!*c.thrown) {
        EXPECT_EQ(got, "x");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, ReadWaitEnds,
    ::testing::Values(
        WaitEnd{"aByteAlone", [](TestServer&, TestClient& cl) { ASSERT_EQ(cl.write("x", 1), 1); }, ""},
        WaitEnd{"thePeerClosing", [](TestServer&, TestClient& cl) { cl.close(); }, "Error recv packet server shutdown"},
        // The main thread drops the client after a failed reply; the reader
        // must see it as it saw the dropped client before.
        WaitEnd{"theServerDroppingItsClient", [](TestServer& sv, TestClient&) { sv.closeClientSocket(); },
                "Error readTimeout socket close"},
        WaitEnd{"theServerClosing", [](TestServer& sv, TestClient&) { sv.close(); }, "Error readTimeout socket close"}),
    [](const ::testing::TestParamInfo<WaitEnd>& i) { return std::string(i.param.name); });

// Stopping the reading sends the peer nothing: it sees the end only when the
// descriptor closes.
TEST_F(Connected, StoppedReadingReadsAsTheEndAndSendsNothing)
{
    client.stopReading();
    char buf[8];
    EXPECT_EQ(Thrown([&] { client.readWait(buf, sizeof buf); }), "Error recv packet server shutdown");
    EXPECT_EQ(server.readTimeout(buf, sizeof buf, 0, 50000), 0);
    ASSERT_EQ(client.write("w", 1), 1);  // the other direction still works
    EXPECT_EQ(serverReads(1), "w");
    client.close();
    EXPECT_EQ(Thrown([&] { server.readTimeout(buf, sizeof buf, 1, 0); }), "Error recv packet server shutdown");
}

// ------------------------------------------------------------ stand-in calls

TEST_F(Connected, ReadTimeoutRepeatsAnInterruptedOrWouldBlockReceive)
{
    ASSERT_EQ(server.write("data", 4), 4);
    char buf[8];
    for (int err : {EINTR, EAGAIN}) {
        client.recvFails = 2;
        client.recvErrno = err;
        client.recvCalls = 0;
        ASSERT_EQ(server.write("d", 1), 1);
        ssize_t n = client.readTimeout(buf, sizeof buf, 1, 0);
        EXPECT_GT(n, 0);
        EXPECT_EQ(client.recvCalls, 3);
    }
    client.recvFails = 1;
    client.recvErrno = ECONNRESET;
    ASSERT_EQ(server.write("d", 1), 1);
    EXPECT_EQ(Thrown([&] { client.readTimeout(buf, sizeof buf, 1, 0); }),
              std::string("Error recv packet ") + std::strerror(ECONNRESET));
    client.recvFails = 1;
    client.recvErrno = EINTR;
    EXPECT_EQ(Thrown([&] { client.read(buf, sizeof buf); }),
              std::string("Error recv packet ") + std::strerror(EINTR));
}

TEST_F(Connected, FailedWaitThrowsWithTheSystemText)
{
    char buf[8];
    client.selectResult = -1;
    client.selectErrno = EINTR;
    const std::string expected = std::string("Error recv packet ") + std::strerror(EINTR);
    EXPECT_EQ(Thrown([&] { client.readTimeout(buf, sizeof buf, 0, 5000); }), expected);
    EXPECT_EQ(Thrown([&] { client.writeTimeout("x", 1, 1); }), expected);
    client.selectResult = 0;
    EXPECT_EQ(Thrown([&] { client.writeTimeout("x", 1, 1); }), "Error recv packet server shutdown");
}

// ------------------------------------------------------------ two threads

// The server thread accepts, reads and drops clients while the main thread
// writes replies and drops the client after a failed write, as the command
// channel does. Nothing may crash, leak or touch a closed client.
TEST(ServerThreads, AcceptAndCloseRaceWithWrites)
{
    const int kClients = 500;
    TestServer server;
    server.listen(0);
    const uint16_t port = server.port();
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};

    std::thread connector([&] {
        int connects = 0;
        for (int ok = 0; ok < kClients && !done;) {
            // At most one waiting connection: a full backlog would only add
            // SYN retransmission delays.
            while (!done && accepted < connects)
                std::this_thread::yield();
            ClientTCPSocket c;
            try {
                c.connectTimeout(kLoopback, port, kConnectUs);
                ++connects;
                c.write("q", 1);
                char buf[64];
                c.readTimeout(buf, sizeof buf, 0, 1000);
                ++ok;
            } catch (const SolumException&) {
            }
        }
    });

    std::thread serverThread([&] {
        char buf[64];
        while (accepted < kClients) {
            try {
                if (server.acceptTimeout(5) == 0)
                    break;
                ++accepted;
                server.readTimeout(buf, sizeof buf, 0, 2000);
            } catch (const SolumException&) {
            }
            server.closeClientSocket();
        }
        done = true;
    });

    int written = 0, failed = 0;
    while (!done) {
        try {
            written += server.write("reply", 5) > 0;
            server.writeTimeout("reply", 5, 0);
        } catch (const SolumException&) {
            ++failed;
            server.closeClientSocket();
        }
    }
    serverThread.join();
    done = true;
    connector.join();
    EXPECT_EQ(accepted.load(), kClients);
    EXPECT_GT(written + failed, 0);
    server.close();
    EXPECT_EQ(Thrown([&] { server.write("x", 1); }), "Error write socket close");
}

} // namespace
