// The command server's thread, as a client of the main port sees it: its
// reader waits for bytes without a time limit, so each byte must still reach
// the queue on its own, the reader must end with its client, and the next
// client is served only after the server's pause.
#include "command_buffer_linux.h"
#include "cycle_state.h"
#include "network_linux.h"
#include "solum_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

uint16_t FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// One server for the test program: its thread runs for ever, as in the core.
uint16_t ServerPort()
{
    static const uint16_t port = [] {
        const uint16_t main = FreePort(), agent = FreePort();
        return Network_ServerInit(main, agent) == 0 ? main : static_cast<uint16_t>(0);
    }();
    return port;
}

class CommandServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        CommandBuffer_Init();
        CommandBuffer_Clear();
        SetRSActive(0);     // the TCP main port
        is_cmd_active = 1;  // only the main channel's bytes end a wait
        ASSERT_NE(0, ServerPort());
    }
    void TearDown() override
    {
        CommandBuffer_Clear();
        SetRSActive(1);
        is_cmd_active = 0;
    }
    // The next n bytes of the main port's queue, waiting for them as the main
    // thread does; fewer when 5 s pass.
    static std::string queued(size_t n)
    {
        std::string got;
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (got.size() < n && Clock::now() < end) {
            if (CommandBuffer_GetCount() > 0)
                got += static_cast<char>(CommandBuffer_GetChar());
            else
                CommandBuffer_WaitMain(10);
        }
        return got;
    }
};

TEST_F(CommandServer, EachByteReachesTheQueueAloneAndTheNextClientComesAfterThePause)
{
    ClientTCPSocket first;
    first.connectTimeout("127.0.0.1", ServerPort(), 1500000);
    // Each byte written once the one before is in the queue: it arrives alone.
    for (char c : std::string("abc")) {
        ASSERT_EQ(1, first.write(&c, 1));
        EXPECT_EQ(std::string(1, c), queued(1));
    }

    first.close();
    const auto left = Clock::now();
    // It waits in the backlog while the server pauses after the first.
    ClientTCPSocket second;
    second.connectTimeout("127.0.0.1", ServerPort(), 1500000);
    ASSERT_EQ(1, second.write("z", 1));
    EXPECT_EQ("z", queued(1)) << "the reader did not end with its client";
    EXPECT_GE(Clock::now() - left, std::chrono::milliseconds(500)) << "served before the pause ended";
}

} // namespace
