// The display library's own serial port and log layers.
#include "seriallog/log.h"
#include "seriallog/serial_HAL.h"

#include "testsupport/testroot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A pty whose slave is linked at /dev/ttyACM0 of a fresh root.
class DisplayPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The master must be opened, granted and unlocked before Serial_Open can reach the slave
        // through the link. O_NOCTTY keeps the pty from becoming the test program's controlling
        // terminal.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        char name[128];
        ASSERT_EQ(::ptsname_r(master_, name, sizeof name), 0);
        root_.mkdirs("/dev");
        ASSERT_EQ(::symlink(name, root_.at("/dev/ttyACM0").c_str()), 0);
    }
    void TearDown() override
    {
        // A value of -1 means that the pty could not be opened or that the test has already closed
        // it.
        if (master_ >= 0)
            ::close(master_);
    }

    TestRoot root_;
    int master_ = -1;
};

} // namespace

TEST_F(DisplayPort, AcceptsOnlyTheDisplaySpeeds)
{
    struct Row {
        uint32_t baud;
        bool opens;
        speed_t speed;
    };
    const Row rows[] = {{9600, true, B9600},      {19200, true, B19200}, {38400, true, B38400},
                        {115200, true, B115200},  {57600, false, 0},     {230400, false, 0},
                        {460800, false, 0},       {4800, false, 0}};
    for (const Row& r : rows) {
        int fd = Serial_Open("/dev/ttyACM0", r.baud);
        EXPECT_EQ(fd >= 0, r.opens) << r.baud;
        if (fd >= 0) {
            struct termios tio;
            ASSERT_EQ(::tcgetattr(fd, &tio), 0);
            EXPECT_EQ(::cfgetospeed(&tio), r.speed);
            // Exact equality: canonical input, echo and signal characters must all be off, with
            // IEXTEN the one local flag left on.
            EXPECT_EQ(tio.c_lflag, static_cast<tcflag_t>(IEXTEN));
            Serial_Close(fd);
        }
    }
    EXPECT_EQ(Serial_Open("/dev/ttyACM1", 9600), -1);  // no such node in the root
}

TEST_F(DisplayPort, WriteToAHungUpLineIsShort)
{
    int fd = Serial_Open("/dev/ttyACM0", 9600);
    ASSERT_GE(fd, 0);
    const uint8_t bytes[] = {0x0B, 0x18, 'H', 'i'};
    EXPECT_EQ(Serial_WriteBuffer(fd, bytes, sizeof bytes, 1), 4);
    uint8_t got[8];
    EXPECT_EQ(::read(master_, got, sizeof got), 4);
    ::close(master_);  // the display is pulled out
    // Keeps TearDown from closing the same number again, when it could by then belong to another
    // open file.
    master_ = -1;
    // With the master gone, a short count and a negative result both pass.
    EXPECT_LT(Serial_WriteBuffer(fd, bytes, sizeof bytes, 1), 4);
    Serial_Close(fd);
}

TEST(DisplayLog, LevelStartsAtThreeAndIsClamped)
{
    // Holds only while nothing earlier in the process has set the level, so it must come before
    // the calls below; the last of them puts 3 back.
    EXPECT_EQ(Log_GetLevel(), 3);
    Log_SetLevel(9);
    EXPECT_EQ(Log_GetLevel(), 7);
    Log_SetLevel(-1);
    EXPECT_EQ(Log_GetLevel(), 0);
    Log_SetLevel(3);
    EXPECT_EQ(Log_GetLevel(), 3);
}
