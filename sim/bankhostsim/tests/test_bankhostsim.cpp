#include "bankhostsim/bankhostsim.h"

#include "testsupport/testroot.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using bankhostsim::BankHostSim;
using bankhostsim::Mode;
using bankhostsim::Options;

int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Everything the host sends until it closes, or `count` bytes.
std::string ReadBytes(int fd, size_t count)
{
    std::string out;
    char buf[4096];
    while (out.size() < count) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

struct ModeCase {
    Mode mode;
    bool answers;
    bool closesAfterAnswer;
};

class BankHostModes : public ::testing::TestWithParam<ModeCase> {};

// The request is recorded in every listening mode; the answer and the close
// follow the mode. Our own shutdown ends the silent host's connection, so a
// silent host is seen sending nothing without a wait for time.
TEST_P(BankHostModes, RecordsTheRequestAndAnswersByMode)
{
    TestRoot root;
    Options options;
    options.mode = GetParam().mode;
    options.recordDir = root.at("/bankhostsim");
    BankHostSim host(options);
    ASSERT_TRUE(host.Start()) << host.error();
    const int fd = Connect(host.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "AUTH;1;150\n", 11, 0), 11);
    ASSERT_TRUE(host.WaitForRequests(1, std::chrono::seconds(10)));
    EXPECT_EQ(host.requests().at(0), "AUTH;1;150\n");
    EXPECT_EQ(root.readFile("/bankhostsim/requests.log"), "1 415554483B313B3135300A\n");
    EXPECT_EQ(root.readFile("/bankhostsim/port"), std::to_string(host.port()) + "\n");

    if (!GetParam().answers) {
        ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(ReadBytes(fd, 1), "");
    } else {
        EXPECT_EQ(ReadBytes(fd, options.answer.size()), options.answer);
        if (GetParam().closesAfterAnswer) {
            EXPECT_EQ(ReadBytes(fd, 1), "");
        } else {
            // Still open: a second request is answered on the same connection.
            ASSERT_EQ(::send(fd, "AGAIN\n", 6, 0), 6);
            EXPECT_EQ(ReadBytes(fd, options.answer.size()), options.answer);
        }
    }
    ::close(fd);
    EXPECT_EQ(host.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, BankHostModes,
                         ::testing::Values(ModeCase{Mode::Answer, true, false}, ModeCase{Mode::Close, true, true},
                                           ModeCase{Mode::Silent, false, false}));

TEST(BankHost, RefuseModeLeavesNothingListening)
{
    Options options;
    options.mode = Mode::Refuse;
    BankHostSim host(options);
    ASSERT_TRUE(host.Start()) << host.error();
    ASSERT_GT(host.port(), 0);
    EXPECT_EQ(Connect(host.port()), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

// A large scripted answer (bigger than a socket's buffer) arrives whole.
TEST(BankHost, PadsTheAnswerToTheAskedSize)
{
    Options options;
    options.mode = Mode::Close;
    options.answerBytes = 70000;
    BankHostSim host(options);
    ASSERT_TRUE(host.Start()) << host.error();
    const int fd = Connect(host.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "X\n", 2, 0), 2);
    const std::string got = ReadBytes(fd, 100000);
    ::close(fd);
    ASSERT_EQ(got.size(), 70000u);
    EXPECT_EQ(got.substr(0, 6), "RC=00 ");
    EXPECT_EQ(got.back(), '.');
}

} // namespace
