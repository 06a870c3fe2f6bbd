// The levelled logger: level clamping and filtering, line layout, and the hex
// dump's grouping. Under the test root everything goes to standard output,
// which the tests capture.
#include "g_log.h"

#include <gtest/gtest.h>

#include <string>
#include <syslog.h>
#include <vector>

namespace {

// Captures standard output around calls to the logger and compares it byte for byte with the
// expected text. The log level is shared by the whole process, so this fixture saves it before
// each test and puts it back afterwards. The hex dump cases use a fixture of their own without
// that step, since a dump is printed whatever the level is.
class GLog : public ::testing::Test {
protected:
    void SetUp() override { saved_ = getLogLevel(); }
    void TearDown() override { setLogLevel(saved_); }
    int saved_ = 0;
};

// Counts matches that do not overlap by stepping over each one found. The part must not be empty,
// or the search would stay on the same spot forever.
size_t countOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST_F(GLog, LevelIsClampedToSyslogPriorities)
{
    // Values outside 0..7 move to the nearest end: 9 and 1000 become 7, -1 becomes 0.
    struct Case {
        int set;
        int get;
    } cases[] = {{9, 7}, {-1, 0}, {0, 0}, {7, 7}, {3, 3}, {1000, 7}};
    for (const Case& c : cases) {
        setLogLevel(c.set);
        EXPECT_EQ(getLogLevel(), c.get) << c.set;
    }
}

TEST_F(GLog, PrintsOnlyLinesAtOrBelowTheLevel)
{
    // Syslog priorities fall as severity rises: with the level at LOG_ERR (3), LOG_CRIT (2) passes
    // and LOG_INFO (6) is held back.
    setLogLevel(LOG_ERR);
    ::testing::internal::CaptureStdout();
    g_log(LOG_INFO, "file.cpp", 12, "quiet", "not shown %d", 1);
    g_log(LOG_ERR, "file.cpp", 34, "loud", "shown %d %s", 2, "x");
    g_log(LOG_CRIT, "file.cpp", 56, "louder", "also shown");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "34:loud(): shown 2 x\n56:louder(): also shown\n");
}

TEST_F(GLog, LineNumberAndNamesAreCut)
{
    setLogLevel(LOG_DEBUG);
    const std::string longName(40, 'f');
    // Passed as an argument of "%s", these 300 characters come out whole; the limit applies to the
    // format itself.
    const std::string longFormat(300, 'm');
    ::testing::internal::CaptureStdout();
    g_log(LOG_DEBUG, "f.cpp", 20000, "fn", "x");
    g_log(LOG_DEBUG, "f.cpp", 1, longName.c_str(), "%s", longFormat.c_str());
    // A cut that splits a conversion drops the unfinished conversion.
    const std::string cutInConversion = std::string(255, 'm') + "%d";
    // The percent sign is the 256th character of this format. It is dropped with its conversion,
    // so the 5 is not printed.
    g_log(LOG_DEBUG, "f.cpp", 2, "fn", cutInConversion.c_str(), 5);
    // A percent sign in the function name is printed as it stands, not read as a conversion.
    g_log(LOG_DEBUG, "f.cpp", 3, "100%", "done");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string expected = "9999:fn(): x\n1:" + std::string(32, 'f') + "(): " + longFormat + "\n" + "2:fn(): " +
                                 std::string(255, 'm') + "\n" + "3:100%(): done\n";
    EXPECT_EQ(out, expected);
}

struct DumpCase {
    unsigned length;
    std::vector<unsigned> groups;  // bytes in each message
};

class HexDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(HexDump, TwentyBytesPerMessage)
{
    const DumpCase& c = GetParam();
    std::vector<unsigned char> data(c.length);
    for (unsigned i = 0; i < c.length; ++i)
        data[i] = static_cast<unsigned char>(i);
    ::testing::internal::CaptureStdout();
    g_log_buf_printf(LOG_DEBUG, "src/tlv.cpp", 77, "build", "%02x ", data.data(), c.length);
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::string header = "src/tlv.cpp:77:build():\n";
    std::string expected;
    // Runs on across the groups. As each data byte equals its position, a lost or repeated byte at
    // a group boundary shows up.
    unsigned at = 0;
    for (unsigned n : c.groups) {
        expected += header;
        for (unsigned i = 0; i < n; ++i, ++at) {
            // Two hex digits, a space and the terminator fill the buffer exactly.
            char b[4];
            std::snprintf(b, sizeof b, "%02x ", at);
            expected += b;
        }
        expected += "\n";
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(countOf(out, header), c.groups.size());
}

// A message with fewer than 20 bytes ends the dump, even an empty one: 45 bytes give 20, 20 and 5,
// while 20 bytes give a full message and an empty one.
INSTANTIATE_TEST_SUITE_P(Cases, HexDump,
                         ::testing::Values(DumpCase{45, {20, 20, 5}}, DumpCase{0, {0}}, DumpCase{20, {20, 0}},
                                           DumpCase{3, {3}}));

TEST_F(GLog, HexDumpIgnoresTheLevelAndTakesWideByteFormats)
{
    // The lowest level would silence a LOG_DEBUG line from g_log, yet the dump still appears.
    setLogLevel(0);
    const unsigned char data[2] = {1, 2};
    ::testing::internal::CaptureStdout();
    g_log_buf_printf(LOG_DEBUG, "f", 1, "g", "<%03u>", data, 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "f:1:g():\n<001><002>\n");
}

} // namespace
