// The Varno program's command line, each case in a root laid out for Varno
// (the Menu and its display are built before the options are read): version,
// bad options and log levels end at once; the cases that start the program
// link to a fake core and go on.
#include "fcfake/fcfake.h"
#include "test_lcd_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct VarnoRun {
    pid_t pid = -1;
    std::string outPath;
};

// Starts Varno with `args` in the test's root, its standard output in a file.
VarnoRun startVarno(const std::vector<std::string>& args, int fiscorePort, bool jumpTicks = false)
{
    VarnoRun r;
    r.outPath = LcdRoot().at("/Varno/varno.out");
    std::vector<std::string> argv{VARNO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    const std::string port = std::to_string(fiscorePort);
    r.pid = ::fork();
    if (r.pid == 0) {
        const int out = ::open(r.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        if (out < 0 || null < 0)
            ::_exit(127);
        ::dup2(out, 1);
        ::dup2(null, 2);
        ::setenv("FISCORE_PORT", port.c_str(), 1);
        if (jumpTicks)
            ::setenv("REGISTER_TICKS", "jump", 1);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    return r;
}

// Waits (a few seconds at most) for the program's end; -1 while it runs on.
int exitCode(const VarnoRun& r, int waitMs)
{
    // Polls waitpid: the program is another process.
    for (int i = 0; i <= waitMs / 10; ++i) {
        int status = 0;
        if (::waitpid(r.pid, &status, WNOHANG) == r.pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

const std::string kUsage = std::string("Usage : ") + VARNO_BIN +
                           " [COMMAND] \n"
                           "\t-v \t- get current Varno release version\n"
                           "\t-t \t- start thread test API\n"
                           "\t-n \t- disable use NTPD to synchronize time\n"
                           "\t-l \t- set log level [ERROR | WARNING | INFO | DEBUG]\n";

}  // namespace

TEST(VarnoOptions, VersionAndBadOptionsEndAtOnce)
{
    LcdRoot().mkdirs("/var/log");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    } cases[] = {
        {{"-v"}, 0, "Varno release version : 2.30.0\n"},
        {{"-t", "-v"}, 0, "Varno release version : 2.30.0\n"},
        {{"-x"}, 1, kUsage},
        {{"-h"}, 1, kUsage},
        {{"-l"}, 1, kUsage},
        {{"-l", "TRACE"}, 1, kUsage},
    };
    for (const Case& c : cases) {
        const VarnoRun r = startVarno(c.args, 1);
        ASSERT_GT(r.pid, 0);
        EXPECT_EQ(c.code, exitCode(r, 20000)) << c.args[0];
        // The Menu's devices print their own start lines before it.
        const std::string out = ReadWholeFile(r.outPath);
        ASSERT_GE(out.size(), c.out.size()) << c.args[0];
        EXPECT_EQ(c.out, out.substr(out.size() - c.out.size())) << c.args[0];
        EXPECT_EQ(std::string::npos, out.find(c.code == 0 ? "Usage : " : "release version : ")) << c.args[0];
    }
}

TEST(VarnoOptions, StartingOptionsLinkToTheCoreAndGoOn)
{
    LcdRoot().mkdirs("/var/log");
    fcfake::FakeCore fake;
    ASSERT_TRUE(fake.start());
    fake.setDefault(0x10, {});
    const std::vector<std::string> cases[] = {{"-l", "DEBUG", "-n", "-t"}, {"-l", "ERROR"}};
    for (const std::vector<std::string>& args : cases) {
        fake.clearRecord();
        const VarnoRun r = startVarno(args, fake.port());
        ASSERT_GT(r.pid, 0);
        bool linked = false;
        // Polls the fake core's record: the program is another process.
        for (int i = 0; i < 1000 && !linked; ++i) {
            for (const fcfake::Received& f : fake.received())
                linked = linked || f.code == 0x10;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(linked) << args[1];
        EXPECT_EQ(-1, exitCode(r, 500)) << args[1];  // it goes on
        ::kill(r.pid, SIGKILL);
        exitCode(r, 5000);
        EXPECT_EQ(std::string::npos, ReadWholeFile(r.outPath).find("Usage : ")) << args[1];
    }
}

TEST(VarnoOptions, StartWithoutTheCoreShowsTheNoticeAndEndsWithOne)
{
    const TestRoot& root = LcdRoot();
    RemoveTree(root.at("/var/log"));
    fcfake::FakeCore closed;  // a port that nobody listens on
    ASSERT_TRUE(closed.start());
    const uint16_t port = closed.port();
    closed.stop();
    const VarnoRun r = startVarno({"-n"}, port, true);
    ASSERT_GT(r.pid, 0);
    EXPECT_EQ(-1, exitCode(r, 1500));  // waiting for the link
    // The system log was missing: made empty during start-up.
    EXPECT_EQ("", ReadWholeFile(root.at("/var/log/messages")));
    ASSERT_EQ(0, Platform_TicksJump(300 * 100 + 100));
    const int code = exitCode(r, 10000);
    EXPECT_EQ(1, code);
    if (code == -1) {  // still running: not reaped, so the pid is still ours
        ::kill(r.pid, SIGKILL);
        exitCode(r, 5000);
    }
}
