// The RS-232 command channel of a running fiscal core on a pseudo-terminal,
// at the debug log level so that both senders dump what they write: the
// port's reader thread acknowledges ENQ bytes at once while the main thread
// replies to the frames around them on the same port.
#include "fiscore_fixture.h"

#include <algorithm>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

class SerialCore : public Fiscore {
protected:
    void prepareRoot() override
    {
        root_.mkdirs("/solum_memory_files");
        root_.writeFile("/solum_memory_files/solum_log_options.bin", std::string("\x05\x00\x00\x00", 4));
    }
    void TearDown() override
    {
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    // Reads from the port until `done` holds or `ms` pass without a byte.
    template <typename Done>
    std::string readUntil(Done done, int ms)
    {
        std::string got;
        while (!done(got)) {
            struct pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                break;
            char b[512];
            ssize_t n = ::read(master_, b, sizeof b);
            if (n <= 0)
                break;
            got.append(b, static_cast<size_t>(n));
        }
        return got;
    }
    int master_ = -1, slave_ = -1;
};

TEST_F(SerialCore, EnqAcknowledgementsAndRepliesShareThePortWhole)
{
    char name[256];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    ASSERT_EQ(::symlink(name, root_.at("/dev/ttyS7").c_str()), 0);
    ASSERT_EQ(command(0x93, {"3", "/dev/ttyS7"}).error, 0);
    // Bytes written before the port is set up would be echoed or flushed.
    // Polls the core's log, written from its process.
    for (int i = 0; i < 300 && log().find("Open RS-232") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(std::string::npos, log().find("Open RS-232"));

    constexpr int kFrames = 20;
    std::string ids;
    for (int i = 0; i < kFrames; ++i) {
        const char id = static_cast<char>(0x30 + i);
        ids += id;
        const std::string bytes = "\x05" + frame(id, "65", "") + "\x05";
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    const std::string got = readUntil(
        [](const std::string& g) {
            return std::count(g.begin(), g.end(), '\x03') >= kFrames &&
                   std::count(g.begin(), g.end(), '\x06') >= 2 * kFrames;
        },
        3000);

    // Outside a reply only ACKs; each reply whole, from STX to ETX and its checksum.
    std::string replyIds;
    size_t acks = 0;
    size_t i = 0;
    while (i < got.size()) {
        if (got[i] == '\x06') {
            ++acks;
            ++i;
            continue;
        }
        ASSERT_EQ('\x02', got[i]) << "stray byte between replies at " << i;
        const size_t etx = got.find('\x03', i);
        ASSERT_NE(std::string::npos, etx);
        ASSERT_LE(etx + 3, got.size()) << "reply cut short";
        const std::string reply = got.substr(i, etx + 3 - i);
        EXPECT_EQ(std::string::npos, reply.find('\x06')) << "an ACK inside a reply";
        replyIds += reply[1];
        i = etx + 3;
    }
    EXPECT_EQ(ids, replyIds);
    EXPECT_EQ(2u * kFrames, acks);
}

}  // namespace
