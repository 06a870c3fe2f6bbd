#include "CLogHelper.h"
#include "platform/system.h"
#include "testsupport/testroot.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>
#include <sys/syscall.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs each test in a fresh directory, where "mordix.log" is written.
class CoreLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(::chdir(root_.path().c_str()), 0);
        c_log_reset();
    }
    void TearDown() override
    {
        c_log_reset();
        ASSERT_EQ(::chdir(oldCwd_.c_str()), 0);
    }
    std::string log() { return ReadWholeFile("mordix.log"); }
    TestRoot root_;
    std::string oldCwd_;
};

} // namespace

TEST_F(CoreLog, WritesLinesUpToTheCurrentLevel)
{
    c_log_start();
    c_log_setLvl(LOG_INFO);
    CLOG(LOG_DEBUG, "debug %d", 1);
    CLOG(LOG_ERROR, "error %d", 2);
    std::string text = log();
    EXPECT_EQ(text.find("debug 1"), std::string::npos);
    EXPECT_NE(text.find("ERROR"), std::string::npos);
    EXPECT_NE(text.find("error 2"), std::string::npos);
    EXPECT_NE(text.find("@"), std::string::npos);  // function@line
}

TEST_F(CoreLog, LevelOutsideTheRangeIsWrittenAsNone)
{
    c_log_start();
    c_log_setLvl(LOG_FATAL);
    c_log("f", 1, 9, "odd level");
    EXPECT_NE(log().find("NONE  ["), std::string::npos);
}

TEST_F(CoreLog, LevelZeroSilencesEverything)
{
    c_log_start();
    c_log_setLvl(0);
    CLOG(LOG_FATAL, "fatal");
    EXPECT_EQ(log().find("fatal"), std::string::npos);
    c_log_setLvl(42);  // outside 1..6 means none
    EXPECT_EQ(c_log_getLvl(), 0);
}

TEST_F(CoreLog, ByteDumpUsesBracketedLowerCaseHex)
{
    c_log_start();
    c_log_setLvl(LOG_DEBUG);
    const uint8_t b[] = {0x01, 0xAB};
    CLOGB(LOG_DEBUG, b, 2);
    EXPECT_NE(log().find("bytes:[1][ab]"), std::string::npos);
}

// Dumps carry module data and client frames: never below debug level, whatever
// level the caller names.
TEST_F(CoreLog, ByteDumpsAreWrittenOnlyAtDebugLevel)
{
    c_log_start();
    const uint8_t b[] = {0x5A, 0xC3};
    for (int below : {LOG_ERROR, LOG_INFO}) {
        c_log_setLvl(below);
        for (int level : {LOG_NONE, LOG_ERROR, LOG_INFO, LOG_DEBUG})
            CLOGB(level, b, 2);
    }
    EXPECT_EQ(log().find("bytes:"), std::string::npos) << log();
    c_log_setLvl(LOG_DEBUG);
    CLOGB(LOG_INFO, b, 2);
    EXPECT_NE(log().find("bytes:[5a][c3]"), std::string::npos);
}

// The log is the owner's alone: created so, set so when an older file was
// readable by others, and its rolled file keeps it.
TEST_F(CoreLog, FilesAreTheOwnersAlone)
{
    ::umask(022);
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        c_log_reset();
        ::unlink("mordix.log");
        ::unlink("mordix.1.log");
        if (existing) {
            root_.writeFile("/mordix.log", "old line\n");
            ASSERT_EQ(0, ::chmod("mordix.log", 0644));
        }
        c_log_setLvl(LOG_INFO);
        c_log_addTxtFile("mordix.log", 4096, 2);
        struct stat st;
        ASSERT_EQ(0, ::stat("mordix.log", &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        std::string line(200, 'x');
        for (int i = 0; i < 40; ++i)
            CLOG(LOG_INFO, "%s %d", line.c_str(), i);
        ASSERT_EQ(0, ::stat("mordix.1.log", &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        ASSERT_EQ(0, ::stat("mordix.log", &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
    }
}

TEST_F(CoreLog, RollsOverAndKeepsAtMostTwoFiles)
{
    c_log_setLvl(LOG_INFO);
    c_log_addTxtFile("mordix.log", 4096, 2);
    std::string line(200, 'x');
    for (int i = 0; i < 100; ++i)
        CLOG(LOG_INFO, "%s %d", line.c_str(), i);
    struct stat st;
    ASSERT_EQ(::stat("mordix.log", &st), 0);
    EXPECT_LE(st.st_size, 4096);
    EXPECT_EQ(::stat("mordix.1.log", &st), 0);
    EXPECT_LE(st.st_size, 4096);
    EXPECT_NE(::stat("mordix.2.log", &st), 0);
    EXPECT_NE(log().find(" 99"), std::string::npos);
}

// Each line is "date time.ms LEVEL [tid] [function@line] message": the
// level padded to five, the time the register's clock showed when it was written.
TEST_F(CoreLog, LinesFollowTheTextLayout)
{
    c_log_start();
    c_log_setLvl(LOG_VERBOSE);
    const std::string longText(3000, 'y');
    const std::string longFunc(300, 'f');
    struct Case {
        int level;
        const char* func;
        int line;
        std::string message;
        const char* levelText;
    } cases[] = {
        {LOG_ERROR, "start", 7, "start 570.12.4", "ERROR"},
        {LOG_WARN, "load", 0, "", "WARN "},
        {LOG_INFO, "DoFunction", 12345, "DoFunction 00 Step=0", "INFO "},
        {LOG_VERBOSE, longFunc.c_str(), 1, longText, "VERB "},
        {LOG_DEBUG, "", -3, "%d 100% text", "DEBUG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levelText);
        ::unlink("mordix.log");
        c_log_reset();
        c_log_start();
        c_log_setLvl(LOG_VERBOSE);
        struct timespec before, after;
        Platform_Now(&before);
        c_log(c.func, c.line, c.level, "%s", c.message.c_str());
        Platform_Now(&after);
        const std::string text = log();
        ASSERT_GT(text.size(), 24u);
        struct tm tmv {};
        int ms = -1;
        ASSERT_EQ(7, std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d", &tmv.tm_year, &tmv.tm_mon,
                                 &tmv.tm_mday, &tmv.tm_hour, &tmv.tm_min, &tmv.tm_sec, &ms));
        EXPECT_EQ(text[4], '-');
        EXPECT_EQ(text[19], '.');
        EXPECT_EQ(text[23], ' ');
        tmv.tm_year -= 1900;
        tmv.tm_mon -= 1;
        tmv.tm_isdst = -1;
        const long long stamp = static_cast<long long>(std::mktime(&tmv)) * 1000 + ms;
        EXPECT_LE(static_cast<long long>(before.tv_sec) * 1000 + before.tv_nsec / 1000000, stamp);
        EXPECT_GE(static_cast<long long>(after.tv_sec) * 1000 + after.tv_nsec / 1000000, stamp);
        const std::string tid = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
        EXPECT_EQ(text.substr(23), std::string(" ") + c.levelText + " [" + tid + "] [" + c.func + "@" +
                                       std::to_string(c.line) + "] " + c.message + "\n");
    }
}

// A line's message is what printf makes of the format and its arguments,
// cut at 4095 bytes: for the conversions of the hot lines and for others.
TEST_F(CoreLog, MessagesAreWhatPrintfMakesOfTheirFormats)
{
    c_log_start();
    c_log_setLvl(LOG_INFO);
    std::vector<std::string> expected;
#define LOG_AND_EXPECT(...)                                                                                        \
    do {                                                                                                           \
        char text[4096];                                                                                           \
        std::snprintf(text, sizeof text, __VA_ARGS__);                                                             \
        expected.push_back(text);                                                                                  \
        CLOG(LOG_INFO, __VA_ARGS__);                                                                               \
    } while (0)
    const std::string longText(5000, 'z');
    LOG_AND_EXPECT("DoFunction %02X Step=%d", 0x0A, 0);
    LOG_AND_EXPECT("Send command %x size data %d", 0xAB, 7);
    LOG_AND_EXPECT("Status %u, FatalStatus %u", 34u, 4294967295u);
    LOG_AND_EXPECT("Command %02X - \"%s\"", 0x00, "Запрос флагов статуса");
    LOG_AND_EXPECT("%5d|%-5d|%05d|%d|%i", -42, -42, -42, INT_MIN, 0);
    LOG_AND_EXPECT("%ld %lu %lld %llu %lx %08lX", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX, 0xdeadbeefUL, 0xBEEFUL);
    LOG_AND_EXPECT("%c%3c%-3c|%x|%X", 'a', 'b', 'c', 0u, 255u);
    LOG_AND_EXPECT("%8s|%-8s|%s|", "ab", "cd", "");
    LOG_AND_EXPECT("100%% %i%%", 5);
    LOG_AND_EXPECT("%.2f %5.1s %hhu %zu %+d % d", 1.5, "xyz", static_cast<unsigned char>(200), size_t{5}, 3, 4);
    LOG_AND_EXPECT("%s", longText.c_str());
    LOG_AND_EXPECT("%d %s", 12, longText.c_str());
    LOG_AND_EXPECT("%s %4000d", "wide", 1);
#undef LOG_AND_EXPECT
    std::vector<std::string> got;
    const std::string text = log();
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const size_t msg = text.find("] ", text.find('@', at)) + 2;
        got.push_back(text.substr(msg, end - msg));
        at = end + 1;
    }
    EXPECT_EQ(got, expected);
}

// A clock set between two lines moves the time of the second one (the date
// and time of a second are worked out once, for the lines of that second).
TEST_F(CoreLog, LineAfterAClockChangeCarriesTheNewTime)
{
    c_log_start();
    c_log_setLvl(LOG_INFO);
    CLOG(LOG_INFO, "before");
    const time_t later = Platform_Time() + 3 * 86400 + 3600;
    ASSERT_EQ(0, Platform_SetClock(later));
    CLOG(LOG_INFO, "after");
    const std::string text = log();
    const size_t second = text.find('\n') + 1;
    ASSERT_LT(second, text.size());
    // The line may be written a second after the clock was set.
    auto minute = [](time_t t) {
        struct tm tmv {};
        localtime_r(&t, &tmv);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                      tmv.tm_mday, tmv.tm_hour, tmv.tm_min);
        return std::string(text);
    };
    const std::string got = text.substr(second, 16);
    EXPECT_TRUE(got == minute(later) || got == minute(later + 1)) << text;
    EXPECT_NE(text.substr(0, 10), got.substr(0, 10)) << text;
}

// Lines held by one thread reach the file together when the hold ends or is
// flushed, each whole and in the order logged; another thread that holds
// meanwhile takes them into its own hold, and they keep their order.
TEST_F(CoreLog, HeldLinesKeepTheirOrderAndGoOutAtTheEndOfTheHold)
{
    c_log_start();
    c_log_setLvl(LOG_INFO);
    auto count = [&](const char* text) {
        const std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    };
    {
        CLogHold hold;
        CLOG(LOG_INFO, "one");
        CLOG(LOG_INFO, "two");
        EXPECT_EQ(0u, count("] one")) << "written before the hold ended";
        c_log_flush();
        EXPECT_EQ(1u, count("] two"));
        CLOG(LOG_INFO, "three");
        {
            CLogHold inner;  // a hold within a hold ends with the outer one
            CLOG(LOG_INFO, "four");
        }
        EXPECT_EQ(0u, count("] four"));
        std::thread other([] {
            {
                CLogHold takesOver;  // this thread's hold takes the lines held so far
                CLOG(LOG_INFO, "other");
                EXPECT_EQ(std::string::npos, ReadWholeFile("mordix.log").find("] four"));
            }
            EXPECT_NE(std::string::npos, ReadWholeFile("mordix.log").find("] other"));
        });
        other.join();
        CLOG(LOG_INFO, "five");  // its hold was taken: written at once
        EXPECT_EQ(1u, count("] five"));
    }
    const std::string text = log();
    size_t at = 0;
    for (const char* line : {"] one\n", "] two\n", "] three\n", "] four\n", "] other\n", "] five\n"}) {
        const size_t next = text.find(line, at);
        ASSERT_NE(std::string::npos, next) << line << " missing or out of order:\n" << text;
        at = next;
    }
    // Each line is whole: a stamp at its start, one line break at its end.
    size_t lines = 0;
    for (size_t p = 0; p < text.size(); p = text.find('\n', p) + 1, ++lines)
        EXPECT_EQ('2', text[p]) << text.substr(p, 40);
    EXPECT_EQ(6u, lines);
}

// A clock another program of the root sets (its offset file rewritten) is
// in the lines written a tenth of a second later: the log reads the offset
// again after that long.
TEST_F(CoreLog, LineAfterAnotherProgramsClockChangeCarriesTheNewTime)
{
    c_log_start();
    c_log_setLvl(LOG_INFO);
    CLOG(LOG_INFO, "before");
    const auto offsetRead = std::chrono::system_clock::now();  // the log read the offset no later
    const long long ahead = 3 * 86400 + 3600;
    root_.writeFile("/var/lib/register_clock_offset", std::to_string(ahead) + "\n");
    // The log keeps the offset for 100 ms of the real clock, which no test can
    // move: the wait is the behaviour under test, not a synchronisation.
    std::this_thread::sleep_until(offsetRead + std::chrono::milliseconds(100));
    const time_t expected = ::time(nullptr) + ahead;
    CLOG(LOG_INFO, "after");
    const std::string text = log();
    const size_t second = text.find('\n') + 1;
    ASSERT_LT(second, text.size());
    struct tm tmv {};
    localtime_r(&expected, &tmv);
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
    EXPECT_EQ(day, text.substr(second, 10)) << text;
    EXPECT_NE(text.substr(0, 10), text.substr(second, 10)) << text;
}
