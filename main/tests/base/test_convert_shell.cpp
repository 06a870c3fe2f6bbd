// Convert: running commands through the shell (fixed lines) and from an
// argument vector (lines with outside data). Commands are small shell
// built-ins and coreutils; nothing outside the test's root is written.
#include "convert.h"

#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

TEST(ConvertShell, ExecAnswersOnePrintableLine)
{
    const struct {
        const char* command;
        std::string want;
    } cases[] = {
        {"printf 'abc\\ndef\\n'", "abcdef"},
        {"printf 'a\\tb\\r\\n'", "ab"},
        // UTF-8 "При" between ASCII letters: only the ASCII stays
        {"printf 'x\\320\\237\\321\\200\\320\\270y'", "xy"},
        {"printf '%0300d' 0", std::string(300, '0')},  // read in several chunks
        {"printf 'partial'; exit 4", "partial"},
        {"true", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert::exec(c.command), c.want) << c.command;
    EXPECT_EQ(Convert::exec(nullptr), "");
}

TEST(ConvertShell, OnlyPrintableKeepsTheAsciiRange)
{
    const std::string all = std::string("\x1f !~\x7f") + "\x80\xff" + "Az";
    EXPECT_EQ(Convert::onlyPrintable(all), " !~Az");
    EXPECT_EQ(Convert::onlyPrintable(std::string()), "");
}

TEST(ConvertShell, ExitStatus)
{
    const struct {
        const char* command;
        int want;
    } cases[] = {{"exit 3", 3}, {"true", 0}, {"false", 1}, {"kill -9 $$", -1}, {"exit 255", 255}};
    for (const auto& c : cases)
        EXPECT_EQ(Convert::systemExec(c.command), c.want) << c.command;
}

TEST(ConvertShell, ArgumentVectorIsNeverShellText)
{
    TestRoot root;
    const std::string marker = root.at("/marker");
    const std::vector<std::string> args = {"printf", "[%s]", "a b", "$(touch " + marker + ")", "; touch " + marker,
                                           "'\"`touch " + marker + "`"};
    EXPECT_EQ(Convert::execArgv(args),
              "[a b][$(touch " + marker + ")][; touch " + marker + "]['\"`touch " + marker + "`]");
    EXPECT_FALSE(exists(marker));

    // A file name with shell syntax in it is one file name.
    const std::string oddName = root.at("/it's a; touch marker $(x)");
    EXPECT_EQ(Convert::systemExecArgv({"touch", oddName}), 0);
    EXPECT_TRUE(exists(oddName));
    EXPECT_FALSE(exists(marker));
}

TEST(ConvertShell, ArgumentVectorStatusAndFailures)
{
    const struct {
        std::vector<std::string> args;
        int want;
    } cases[] = {
        {{"sh", "-c", "exit 7"}, 7},
        {{"true"}, 0},
        {{"sh", "-c", "kill -9 $$"}, -1},
        {{"no-such-program-of-the-register"}, -1},
        {{}, -1},
        {{""}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert::systemExecArgv(c.args), c.want) << (c.args.empty() ? "(empty)" : c.args[0]);
    EXPECT_EQ(Convert::execArgv({"no-such-program-of-the-register"}), "");
    EXPECT_EQ(Convert::execArgv({"printf", "%0300d\\n%s", "0", "\xd0\x9f" "end"}), std::string(300, '0') + "end");
}

} // namespace
