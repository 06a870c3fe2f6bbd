// Frame building, CRC and library log of libfnlink_1_1, without a device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fnlink_1_1/fiscal_store_lib_1_1.h"
#include "fnlink_1_1/fs_frame.h"
#include "fnlink_1_1/fs_log.h"

namespace {

// The user's side of the exchange: the storage the object's pointers aim at.
struct Aimed {
    unsigned char start = 0x04, cmd = 0, code = 0;
    unsigned short crc = 0, wlen = 0, rlen = 0;
    unsigned char rbuf[FS_FRAME_MAX] = {};
    unsigned char wbuf[FS_FRAME_MAX] = {};
    std::vector<FS_ANSWER_LOG> log;

    // The object is handed the addresses of these members, not copies, so an Aimed has to stay in
    // place for as long as the object is used.
    void aim(Fiscal_store_lib_1_1& lib)
    {
        lib.rbuf = rbuf;
        lib.wbuf = wbuf;
        lib.pkg_start = &start;
        lib.pkg_cmd = &cmd;
        lib.pkg_crc = &crc;
        lib.wlen = &wlen;
        lib.rlen = &rlen;
        lib.answ_code = &code;
        lib.answ_log = &log;
    }
};

TEST(FsCrc, CheckValueOfDigits)
{
    const char* digits = "123456789";
    // 0x29B1 is the known check value for polynomial 0x1021 started from 0xFFFF, so a wrong start
    // value or bit order shows here.
    EXPECT_EQ(0x29B1, fs_crc16(reinterpret_cast<const unsigned char*>(digits), 9));
}

TEST(FsFrame, StatusRequestIsSixBytes)
{
    Fiscal_store_lib_1_1 lib;
    Aimed a;
    a.aim(lib);
    ASSERT_EQ(0, lib.pkg_crt(0x30, nullptr, 0));
    // Start byte, length 1 for the command alone, command 0x30, then the CRC 0xCDFF; length and
    // CRC go low byte first.
    const unsigned char expected[] = {0x04, 0x01, 0x00, 0x30, 0xFF, 0xCD};
    EXPECT_EQ(6, a.wlen);
    EXPECT_EQ(0, std::memcmp(expected, a.wbuf, sizeof expected));
    EXPECT_EQ(0x30, a.cmd);
    EXPECT_EQ(0xCDFF, a.crc);  // the running CRC is left in the user's member
}

class FsFrameLength : public ::testing::TestWithParam<unsigned> {};

TEST_P(FsFrameLength, LengthFieldCountsCommandAndData)
{
    const unsigned n = GetParam();
    Fiscal_store_lib_1_1 lib;
    Aimed a;
    a.aim(lib);
    std::vector<unsigned char> data(n);
    // The factor 7 is odd, so the pattern repeats only after 256 bytes and a shifted byte shows.
    for (unsigned i = 0; i < n; ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 1);
    ASSERT_EQ(0, lib.pkg_crt(0x07, data.data(), static_cast<unsigned short>(n)));
    EXPECT_EQ(n + 6, a.wlen);
    EXPECT_EQ(n + 1, static_cast<unsigned>(a.wbuf[1] | (a.wbuf[2] << 8)));
    EXPECT_EQ(data, std::vector<unsigned char>(a.wbuf + 4, a.wbuf + 4 + n));
    const unsigned short crc = fs_crc16(a.wbuf + 1, n + 3);  // never the start byte
    EXPECT_EQ(crc & 0xFF, a.wbuf[4 + n]);
    EXPECT_EQ(crc >> 8, a.wbuf[5 + n]);
    // Given the whole frame and its full length, the method has to leave out the start byte and
    // the two CRC bytes to reach the same value.
    EXPECT_EQ(crc, lib.crc_16_clc(a.wbuf, static_cast<unsigned short>(n + 6)));
}

// 255 data bytes make the length field 256, which needs its high byte; 1018 make a frame of 1024
// bytes, the longest accepted.
INSTANTIATE_TEST_SUITE_P(Sizes, FsFrameLength, ::testing::Values(0u, 1u, 5u, 255u, 256u, 1018u));

TEST(FsFrame, RequestPastTheBufferIsRefused)
{
    Fiscal_store_lib_1_1 lib;
    Aimed a;
    a.aim(lib);
    std::vector<unsigned char> data(1019, 0x55);
    EXPECT_EQ(-1, lib.pkg_crt(0x07, data.data(), 1019));
    EXPECT_EQ(-1, lib.cmd_send(0x07, data.data(), 1019));
    EXPECT_EQ(0, a.wbuf[0]);  // nothing built
}

TEST(FsFrame, UnaimedObjectRefusesToExchange)
{
    Fiscal_store_lib_1_1 lib;
    EXPECT_EQ(-1, lib.cmd_send(0x30, nullptr, 0));
    EXPECT_EQ("1.1.001", lib.version);
}

TEST(FsLog, LevelIsClamped)
{
    struct Case {
        int set, level;
    } cases[] = {{8, 7}, {100, 7}, {-1, 0}, {5, 5}, {0, 0}, {7, 7}};
    for (const Case& c : cases) {
        // The setter returns what it was asked for, not what it kept: 8 comes back as 8 while the
        // level in force is 7.
        EXPECT_EQ(c.set, setLogLevelLib_1_1(c.set));
        EXPECT_EQ(c.level, getLogLevel_1_1()) << c.set;
    }
    setLogLevelLib_1_1(3);
}

TEST(FsLog, LineShowsFileLineAndFunction)
{
    setLogLevelLib_1_1(6);
    ::testing::internal::CaptureStdout();
    g_log_lib_1_1(6, "src/some_file.cpp", 12345, "someFunction", "value %d", 42);
    g_log_lib_1_1(7, "src/some_file.cpp", 1, "hidden", "not shown");
    std::string out = ::testing::internal::GetCapturedStdout();
    setLogLevelLib_1_1(3);
    // The directory is dropped, 12345 is capped at 9999, and the second message is absent because
    // its level 7 lies above the 6 in force.
    EXPECT_EQ("some_file.cpp:9999:someFunction(): value 42\n", out);
}

TEST(FsLog, SetLevelPrintsTheLevel)
{
    Fiscal_store_lib_1_1 lib;
    ::testing::internal::CaptureStdout();
    lib.fs_set_log_level(5);
    EXPECT_EQ("Set Debug level to: 5\n\r", ::testing::internal::GetCapturedStdout());
    // Set through the object and read through the free function: both work on one setting, which
    // outlives the test and is therefore put back.
    EXPECT_EQ(5, getLogLevel_1_1());
    setLogLevelLib_1_1(3);
}

}  // namespace
