// The RS-232 command channel on a real pseudo-terminal linked into the root.
#include "command_buffer_linux.h"
#include "cycle.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string readFor(int fd, int ms)
{
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char b[256];
            ssize_t n = ::read(fd, b, sizeof b);
            if (n > 0)
                out.append(b, static_cast<size_t>(n));
        } else if (!out.empty()) {
            break;
        }
    }
    return out;
}

} // namespace

TEST(Rs232Channel, EnqIsAcknowledgedAtOnceAlsoMidFrameAndBytesAreQueued)
{
    TestRoot root;
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    root.mkdirs("/dev");
    ASSERT_EQ(::symlink(name, root.at("/dev/ttyS6").c_str()), 0);

    CommandBuffer_Init();
    CommandBuffer_Clear();
    OnLineFlag = 0x80;
    ASSERT_EQ(RS232_ServerInit("/dev/ttyS6", 115200), 0);
    // The port is open, and its queues flushed, once a byte sent on it goes
    // through: an ENQ written before then could be flushed away.
    const uint8_t probe = 'p';
    for (int i = 0; i < 200 && RS232_Send(&probe, 1) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(readFor(master, 1000), "p");

    ASSERT_EQ(::write(master, "\x05", 1), 1);
    EXPECT_EQ(readFor(master, 1000), "\x06");

    // An ENQ in the middle of a frame is answered too; the chunk is queued whole.
    const std::string chunk = std::string("\x02TOVK") + "\x05" + "1";
    ASSERT_EQ(::write(master, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    EXPECT_EQ(readFor(master, 1000), "\x06");
    // Polls the queue: the port's thread fills it and tells nobody.
    for (int i = 0; i < 100 && CommandBuffer_GetRS232Count() < chunk.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(CommandBuffer_GetRS232Count(), chunk.size() + 1);  // with the first ENQ

    // A reply to a command from RS-232 goes back on the port.
    SetRSActive(1);
    const uint8_t reply[] = {'r', 'e', 'p'};
    EXPECT_EQ(RS232_Send(reply, 3), 3);
    EXPECT_EQ(readFor(master, 1000), "rep");

    // An unsupported speed closes the port.
    EXPECT_EQ(OpenPort("/dev/ttyS6", 230400), 1);
    EXPECT_EQ(RS232_Send(reply, 3), 0);
    SetRSActive(0);
    CommandBuffer_Clear();
    ::close(master);
    ::close(slave);
}
