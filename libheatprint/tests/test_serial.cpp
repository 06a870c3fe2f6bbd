// Serial port layer and the packet exchange over a real pseudo-terminal
// linked inside a test root.
#include "heatprint/packet_sender.h"
#include "heatprint/serial_HAL.h"

#include "testsupport/testroot.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A pty whose slave is linked at /dev/ttyS10 of a fresh root; the test plays
// the printer on the master side.
class SerialPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/dev");
        linkNewLine();
    }

    // A new pty at /dev/ttyS10 in place of the last one (a restarted printer).
    void linkNewLine()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        char name[128];
        ASSERT_EQ(::ptsname_r(master_, name, sizeof name), 0);
        slave_ = name;
        const std::string link = root_.at("/dev/ttyS10");
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(name, link.c_str()), 0);
    }

    // This process's descriptors open on the line's device.
    int openOnLine() const
    {
        int n = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            char target[128];
            const ssize_t len = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
            if (len > 0 && std::string(target, static_cast<size_t>(len)) == slave_)
                ++n;
        }
        return n;
    }
    void TearDown() override
    {
        if (master_ >= 0)
            ::close(master_);
    }

    // Writes on the printer's side and waits until `fd` can read them all.
    void printerSends(int fd, const std::string& bytes)
    {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Polls the count: the pty hands the bytes over when it will.
        for (int i = 0; i < 500 && Serial_GetRxByteCount(fd) < static_cast<int>(bytes.size()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    TestRoot root_;
    int master_ = -1;
    std::string slave_;
};

using Clock = std::chrono::steady_clock;

// True once the kernel lists a lock request blocked on the file at `path`
// ("N: -> FLOCK ... MAJ:MIN:INODE ..." in /proc/locks); false after a few
// seconds. Polls: the request is made by another thread, and the kernel
// tells of it only through that list.
bool LockRequestBlocked(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    const std::string inode = id;
    for (int i = 0; i < 2500; ++i) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos)
                return true;
        // Polls /proc/locks: the kernel shows another's lock nowhere else.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

std::string Framed(const std::string& body) { return "\x02" + body + "\x03"; }

// A body with its check digits, as the printer sends it.
std::string WithCrc(const std::string& body)
{
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", Crc8(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    return body + digits;
}

// The exchange reads an answer however it is cut on the line: split at every
// position, or all at once. The waits stay per gap: an answer that pauses
// goes on being read, one that stops is refused after its wait, as with a
// reader of one byte at a time.
class AnswerPieces : public SerialPort {
protected:
    void SetUp() override
    {
        SerialPort::SetUp();
        // Keeps the line up between exchanges and shows what waits unread.
        observer_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(observer_, 0);
    }
    void TearDown() override
    {
        ::close(observer_);
        SerialPort::TearDown();
    }

    int unread() const
    {
        int n = 0;
        return ::ioctl(observer_, FIONREAD, &n) == 0 ? n : -1;
    }

    // The request as it reached the printer, up to its end marker.
    std::string takeRequest()
    {
        std::string request;
        char c = 0;
        while (request.empty() || request.back() != '\x03') {
            struct pollfd p = {master_, POLLIN, 0};
            if (::poll(&p, 1, 3000) != 1 || ::read(master_, &c, 1) != 1)
                break;
            request += c;
        }
        return request;
    }

    void send(const std::string& bytes)
    {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Until the reader has taken what was sent: the bytes show up in the
    // line's queue and leave it again.
    void waitTaken()
    {
        const auto start = Clock::now();
        while (unread() == 0 && Clock::now() - start < std::chrono::milliseconds(20))
            std::this_thread::yield();
        while (unread() > 0 && Clock::now() - start < std::chrono::seconds(3))
            std::this_thread::yield();
    }

    int observer_ = -1;
};

} // namespace

// The raw settings every lock of the port leaves it with.
void ExpectRawAt115200(int fd)
{
    struct termios tio;
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    EXPECT_EQ(tio.c_iflag, 0u);
    EXPECT_EQ(tio.c_oflag, static_cast<tcflag_t>(OPOST));
    EXPECT_EQ(tio.c_lflag, static_cast<tcflag_t>(IEXTEN));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(tio.c_cflag & CREAD);
    EXPECT_TRUE(tio.c_cflag & CLOCAL);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

TEST_F(SerialPort, OpensTheBoardPathInsideTheRootWithRawSettings)
{
    int fd = Serial_Open("/dev/ttyS10", 115200);
    ASSERT_GE(fd, 0);
    ExpectRawAt115200(fd);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);  // no child program inherits it
    Serial_Close(fd);
}

// A descriptor kept open between exchanges: each lock takes the line from
// whoever used it meanwhile, with their settings undone and their unread
// input dropped; the unlock hands it back; a hang-up is told.
TEST_F(SerialPort, AKeptDescriptorIsLockedAgainWithTheRawSettings)
{
    int fd = Serial_Open("/dev/ttyS10", 115200);
    ASSERT_GE(fd, 0);
    Serial_Unlock(fd);
    printerSends(fd, "keypad's");
    int keypad = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(keypad, 0);
    ASSERT_EQ(::flock(keypad, LOCK_EX | LOCK_NB), 0);
    struct termios other;
    ASSERT_EQ(::tcgetattr(keypad, &other), 0);
    other.c_iflag = ICRNL;
    other.c_lflag = ICANON | ECHO;
    other.c_cc[VMIN] = 1;
    ::cfsetispeed(&other, B9600);
    ::cfsetospeed(&other, B9600);
    ASSERT_EQ(::tcsetattr(keypad, TCSANOW, &other), 0);
    ASSERT_EQ(::flock(keypad, LOCK_UN), 0);

    ASSERT_EQ(Serial_Lock(fd, 115200), 0);
    ExpectRawAt115200(fd);
    EXPECT_EQ(Serial_GetRxByteCount(fd), 0);
    EXPECT_NE(::flock(keypad, LOCK_EX | LOCK_NB), 0);
    Serial_Unlock(fd);
    EXPECT_EQ(::flock(keypad, LOCK_EX | LOCK_NB), 0);
    ::flock(keypad, LOCK_UN);
    EXPECT_EQ(Serial_Lock(fd, 4800), -1);  // a speed not listed takes no lock
    EXPECT_EQ(::flock(keypad, LOCK_EX | LOCK_NB), 0);
    ::close(keypad);

    EXPECT_FALSE(Serial_HungUp(fd));
    ::close(master_);
    master_ = -1;
    EXPECT_TRUE(Serial_HungUp(fd));
    Serial_Close(fd);
}

TEST_F(SerialPort, AcceptsOnlyTheListedSpeeds)
{
    for (uint32_t baud : {9600u, 57600u, 460800u}) {
        int fd = Serial_Open("/dev/ttyS10", baud);
        EXPECT_GE(fd, 0) << baud;
        Serial_Close(fd);
    }
    EXPECT_EQ(Serial_Open("/dev/ttyS10", 4800), -1);
    EXPECT_EQ(Serial_Open("/dev/ttyS11", 115200), -1);  // no such device in the root
}

TEST_F(SerialPort, WaitsForTheLockHeldByAnotherUser)
{
    int keypad = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(keypad, 0);
    ASSERT_EQ(::flock(keypad, LOCK_EX), 0);
    std::atomic<int> fd{-2};
    std::thread opener([&] { fd = Serial_Open("/dev/ttyS10", 115200); });
    EXPECT_TRUE(LockRequestBlocked(slave_)) << "the opener never asked for the lock";
    EXPECT_EQ(fd.load(), -2);  // still waiting
    ::flock(keypad, LOCK_UN);
    opener.join();
    EXPECT_GE(fd.load(), 0);
    // And while we hold it, the keypad cannot take it.
    EXPECT_NE(::flock(keypad, LOCK_EX | LOCK_NB), 0);
    Serial_Close(fd);
    EXPECT_EQ(::flock(keypad, LOCK_EX | LOCK_NB), 0);
    ::close(keypad);
}

struct MarkerCase {
    const char* name;
    std::string arriving;
    size_t size;
    int expectedCount;
    std::string expected;
};

class MarkerReader : public SerialPort, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerReader, CollectsBetweenTheMarkers)
{
    int fd = Serial_Open("/dev/ttyS10", 115200);
    ASSERT_GE(fd, 0);
    printerSends(fd, GetParam().arriving);
    uint8_t buf[64] = {};
    int n = Serial_ReadBufferInsideMarkers(fd, buf, GetParam().size, 0, 0x02, 0x03);
    EXPECT_EQ(n, GetParam().expectedCount);
    if (n > 0) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)), GetParam().expected);
    }
    Serial_Close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    All, MarkerReader,
    ::testing::Values(MarkerCase{"plain", "\x02" "1308A\x03", 64, 5, "1308A"},
                      MarkerCase{"garbage_first", "xy\x02" "1308A\x03", 64, 5, "1308A"},
                      MarkerCase{"restart", "\x02" "12\x02" "1308A\x03", 64, 5, "1308A"},
                      MarkerCase{"too_long", "\x02" "1308A\x03", 4, 0, ""},
                      MarkerCase{"cut_short", "\x02" "130", 64, 3, "130"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialPort, WritesAndCountsQueues)
{
    int fd = Serial_Open("/dev/ttyS10", 115200);
    ASSERT_GE(fd, 0);
    const uint8_t data[] = {0x02, '1', '3', '5', '1', 0x03};
    EXPECT_EQ(Serial_WriteBuffer(fd, data, sizeof data, 2), 6);
    char got[16] = {};
    struct pollfd p = {master_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_EQ(::read(master_, got, sizeof got), 6);
    EXPECT_EQ(std::string(got, 6), std::string(reinterpret_cast<const char*>(data), 6));

    printerSends(fd, "abc");
    EXPECT_EQ(Serial_GetRxByteCount(fd), 3);
    uint8_t buf[8];
    EXPECT_EQ(Serial_ReadBuffer(fd, buf, sizeof buf, 0), 3);
    EXPECT_EQ(Serial_GetRxByteCount(fd), 0);
    EXPECT_GE(Serial_GetTxByteCount(fd), 0);
    Serial_Close(fd);
}

TEST_F(SerialPort, ClosingAndOpeningRightAfterAWriteKeepTheWrittenBytesAndDropTheUnread)
{
    int fd = Serial_Open("/dev/ttyS10", 115200);
    ASSERT_GE(fd, 0);
    printerSends(fd, "stale");
    // A last byte (an ACK) and the close at once: the peer still gets it.
    const uint8_t ack[] = {0x06, 0x04};
    ASSERT_EQ(Serial_WriteBuffer(fd, ack, sizeof ack, 2), 2);
    Serial_Close(fd);
    // The next user opening the port at once, before the peer read.
    fd = Serial_Open("/dev/ttyS10", 115200);
    ASSERT_GE(fd, 0);
    Serial_Close(fd);
    char got[8] = {};
    struct pollfd p = {master_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    ASSERT_EQ(::read(master_, got, sizeof got), 2);
    EXPECT_EQ(std::string(got, 2), "\x06\x04");
    // What the peer sent and nobody read is gone with the close.
    fd = Serial_Open("/dev/ttyS10", 115200);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Serial_GetRxByteCount(fd), 0);
    Serial_Close(fd);
}

TEST_F(SerialPort, AWriteToAPortNobodyReadsEndsAtItsLimit)
{
    // The port takes bytes until its queue is full; then the write waits for
    // room only as long as its limit, and says how much went out.
    int fd = Serial_Open("/dev/ttyS10", 115200);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> data(1 << 20, 'x');
    const auto begin = std::chrono::steady_clock::now();
    const int n = Serial_WriteBuffer(fd, data.data(), data.size(), 1);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(data.size()));
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(10));
    Serial_Close(fd);
}

TEST_F(AnswerPieces, AnAnswerSplitAtEveryPositionOrWholeIsReadRight)
{
    const std::string body = WithCrc("14\x1F" "0\x1F" "1\x1F" "0\x1F" "1\x1F" "0");
    const std::string wire = "xy" + Framed(body);  // line noise before the answer
    // 0: all at once; k: the first k bytes, then the rest once they are taken.
    for (size_t k = 0; k < wire.size(); ++k) {
        SCOPED_TRACE("split at " + std::to_string(k));
        std::thread printer([&] {
            EXPECT_EQ(takeRequest(), Framed(WithCrc("14")));
            if (k > 0) {
                send(wire.substr(0, k));
                waitTaken();
            }
            send(wire.substr(k));
        });
        uint8_t buffer[64];
        Packet packet;
        Packet_Init(&packet, buffer, sizeof buffer);
        Packet_InsertCommandCode(&packet, 0x14);
        Packet_InsertCrc(&packet);
        EXPECT_EQ(PacketSender_Exchange("/dev/ttyS10", &packet), PACKET_SENDER_OK);
        printer.join();
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), Packet_GetNumOfElements(&packet)), body);
    }
}

TEST_F(AnswerPieces, WhatHasArrivedIsTakenInOneRead)
{
    int fd = Serial_Open("/dev/ttyS10", 115200);
    ASSERT_GE(fd, 0);
    printerSends(fd, Framed("1308A") + "zz");
    uint8_t buffer[64];
    EXPECT_EQ(Serial_ReadBufferInsideMarkers(fd, buffer, sizeof buffer, 0, 0x02, 0x03), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "1308A");
    // One read took the answer and what followed it on the line.
    EXPECT_EQ(unread(), 0);
    Serial_Close(fd);
}

// Real waits of the line: a pause shorter than the 2-s wait is ridden out,
// an answer that stops is refused once the wait after its last byte ends.
TEST_F(AnswerPieces, TheWaitRunsFromTheLastPieceAsBefore)
{
    struct Case {
        const char* name;
        std::string first, second;
        int pauseMs;
        PacketSenderStatus expected;
        double minSeconds, maxSeconds;
    };
    const std::string body = WithCrc("130");
    const Case cases[] = {
        {"slow", "\x02" + body.substr(0, 2), body.substr(2) + "\x03", 1200, PACKET_SENDER_OK, 1.1, 3.0},
        {"cut_off", "\x02" + body.substr(0, 2), "", 0, PACKET_SENDER_BAD_CRC, 1.9, 3.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread printer([&] {
            takeRequest();
            send(c.first);
            if (!c.second.empty()) {
                // The slow printer's pause is the case itself, timed against
                // the library's real-time limits.
                std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
                send(c.second);
            }
        });
        uint8_t buffer[64];
        Packet packet;
        Packet_Init(&packet, buffer, sizeof buffer);
        Packet_InsertCommandCode(&packet, 0x13);
        Packet_InsertCrc(&packet);
        const auto start = Clock::now();
        EXPECT_EQ(PacketSender_Exchange("/dev/ttyS10", &packet), c.expected);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        printer.join();
        EXPECT_GE(seconds, c.minSeconds);
        EXPECT_LE(seconds, c.maxSeconds);
    }
}

// The port stays open between exchanges but is locked only during one, so
// the keypad may use the line between them; a line that hung up (the
// printer's side gone and laid anew) is opened again by the next exchange.
TEST_F(AnswerPieces, ThePortIsKeptOpenUnlockedBetweenExchangesAndOpenedAnewAfterAHangUp)
{
    PacketSender_Close();  // none kept from another test
    const std::string answer = Framed(WithCrc("14\x1F" "0"));
    auto exchange = [&] {
        std::thread printer([&] {
            EXPECT_EQ(takeRequest(), Framed(WithCrc("14")));
            send(answer);
        });
        uint8_t buffer[64];
        Packet packet;
        Packet_Init(&packet, buffer, sizeof buffer);
        Packet_InsertCommandCode(&packet, 0x14);
        Packet_InsertCrc(&packet);
        const PacketSenderStatus status = PacketSender_Exchange("/dev/ttyS10", &packet);
        printer.join();
        return status;
    };
    ASSERT_EQ(exchange(), PACKET_SENDER_OK);
    EXPECT_EQ(openOnLine(), 2);  // the observer's and the kept one
    int keypad = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(keypad, 0);
    EXPECT_EQ(::flock(keypad, LOCK_EX | LOCK_NB), 0);
    ::flock(keypad, LOCK_UN);
    ::close(keypad);
    ASSERT_EQ(exchange(), PACKET_SENDER_OK);
    EXPECT_EQ(openOnLine(), 2);  // no second open

    ::close(observer_);
    linkNewLine();
    observer_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(observer_, 0);
    EXPECT_EQ(exchange(), PACKET_SENDER_OK);
    EXPECT_EQ(openOnLine(), 2);
    PacketSender_Close();
    EXPECT_EQ(openOnLine(), 1);
}
