// The fiscal core as a program: command line, start-up, and the command frame
// protocol over a real TCP connection.
#include "fcclient/frame.h"
#include "fiscore_fixture.h"
#include "process.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <chrono>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using fcclient::Reply;


TEST(FiscoreCommandLine, VersionPrintsAndExitsWithoutLogging)
{
    TestRoot root;
    std::string out;
    int st = RunToEnd("fiscore", {"-v"}, root.path(), {{"REGISTER_ROOT", root.path()}}, out);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(out, "version:570.12.4\n");
    struct stat s;
    EXPECT_NE(::stat((root.path() + "/mordix.log").c_str(), &s), 0);
}

TEST_F(Fiscore, StartsAndLogsToItsWorkingDirectory)
{
    // The fixture waits for "All Inited OK"; the status line is the core's
    // next write of its log.
    WaitUntil([this] { return log().find("FatalStatus ") != std::string::npos; }, 5000);
    std::string text = log();
    EXPECT_NE(text.find("start 570.12.4"), std::string::npos);
    EXPECT_NE(text.find("FatalStatus "), std::string::npos);
}

TEST_F(Fiscore, EachFrameGetsExactlyOneReplyWithItsIdentifier)
{
    Reply r = send(frame('k', "65", ""));
    EXPECT_EQ(r.id, 'k');
    EXPECT_EQ(r.code, 0x65);
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(r.data.empty());
    // Nothing else follows.
    EXPECT_EQ(conn_.readRaw(300), "");
}

// When a reply arrives, the lines of its command up to the reply are in the
// log, in order, also for a frame that comes in two pieces and for two frames
// in one write; the command's closing lines follow.
TEST_F(Fiscore, CommandLinesReachTheLogBeforeTheReply)
{
    const std::string first = frame('a', "00", ""), second = frame('b', "00", "");
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::string ids;
    } cases[] = {
        {"whole", {first}, "a"},
        {"two pieces", {first.substr(0, 5), first.substr(5)}, "a"},
        {"two frames in one write", {first + second}, "ab"},
    };
    const std::vector<std::string> upToReply = {"] START_BYTE\n", "] DoFunction 00 Step=0\n",
                                                "] Send command 0 size data ", "] send bytes "};
    const std::vector<std::string> closing = {"] DoFunction 00 done\n", "] Command 00 - ", "] Status "};
    // Where the lines follow one another from `at`, the end of the last; npos if not.
    auto inOrder = [](const std::string& text, size_t at, const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            at = text.find(line, at);
            if (at == std::string::npos)
                return at;
            at += line.size();
        }
        return at;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = log().size();
        for (size_t i = 0; i < c.writes.size(); ++i) {
            // A gap, so that the core reads the first piece alone: nothing
            // shows that read (its log line waits for the next one).
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_TRUE(conn_.sendRaw(c.writes[i]));
        }
        size_t at = from;
        for (char id : c.ids) {
            Reply r;
            ASSERT_TRUE(conn_.readReply(r, 3000));
            EXPECT_EQ(id, r.id);
            EXPECT_EQ(0, r.error);
            const std::string text = log();
            if (id == c.ids[0]) {
                EXPECT_NE(std::string::npos, text.find("] read bytes ", from)) << text.substr(from);
            }
            const size_t end = inOrder(text, at, upToReply);
            ASSERT_NE(std::string::npos, end) << text.substr(from);
            at = end;
        }
        std::string text = log();
        // Polls the core's log: its closing lines come after the reply.
        for (int i = 0; i < 300 && inOrder(text, at, closing) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            text = log();
        }
        EXPECT_NE(std::string::npos, inOrder(text, at, closing)) << text.substr(from);
    }
}

TEST_F(Fiscore, UnknownAndUnsupportedCodesGetError02)
{
    for (const char* code : {"07", "B6", "FF"}) {
        Reply r = send(frame('u', code, ""));
        EXPECT_EQ(r.error, 0x02) << code;
        EXPECT_EQ(r.id, 'u') << code;
    }
}

TEST_F(Fiscore, FrameErrorsOverTcp)
{
    send(frame('a', "65", ""));  // last accepted code 65
    Reply bad = send(frame('b', "66", "", 3));
    EXPECT_EQ(bad.error, 0x07);
    EXPECT_EQ(bad.id, 0x20);
    EXPECT_EQ(bad.code, 0x65);

    Reply pw = send(frame('c', "65", "", 0, "XXXX"));
    EXPECT_EQ(pw.error, 0x06);

    send(frame('d', "G5", ""), false);  // non-hex code: no reply at all

    Reply ok = send(frame('e', "65", std::string(4096, 'x')));
    EXPECT_EQ(ok.error, 0x00);
    Reply over = send(frame('f', "65", std::string(4097, 'x')));
    EXPECT_EQ(over.error, 0x04);
}

TEST_F(Fiscore, NoReplyCommandsStaySilent)
{
    send(frame('n', "A2", ""), false);
    Reply r = send(frame('o', "66", ""));
    EXPECT_EQ(r.id, 'o');
}

TEST_F(Fiscore, EnqOverTcpIsAcknowledged)
{
    ASSERT_TRUE(conn_.sendRaw("\x05"));
    EXPECT_EQ(conn_.readRaw(2000, 1), "\x06");
}

TEST_F(Fiscore, ListensOnLoopbackOnly)
{
    // The fixture's connection is in: the socket listens.
    std::string out;
    // The listening sockets of the process, from the kernel's table.
    std::string tcp = ReadWholeFile("/proc/net/tcp");
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port_);
    EXPECT_NE(tcp.find(want), std::string::npos);
    std::snprintf(want, sizeof want, "00000000:%04X", port_);
    EXPECT_EQ(tcp.find(want), std::string::npos);
}
