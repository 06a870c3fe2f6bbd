// The Varno program's command line: version, bad options and log levels.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

// Runs the built program through a shell and compares its exit code and standard output with a
// table of command lines. runVarno gives back both in a VarnoRun, where code -1 means the program
// did not start or did not exit normally.
struct VarnoRun {
    int code;
    std::string out;
};

VarnoRun runVarno(const std::string& args)
{
    VarnoRun r{-1, std::string()};
    // Standard error is dropped, so log lines there cannot upset the comparison of the output.
    const std::string cmd = std::string(VARNO_BIN) + " " + args + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[256];
    size_t n;
    // The pipe is read to its end before pclose, so a long output cannot leave the program blocked
    // on a full pipe.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The usage text names the program by the path it was started with.
const std::string kUsage = std::string("Usage : ") + VARNO_BIN +
                           " [COMMAND] \n"
                           "\t-v \t- get current Varno release version\n"
                           "\t-t \t- start thread test API\n"
                           "\t-n \t- disable use NTPD to synchronize time\n"
                           "\t-l \t- set log level [ERROR | WARNING | INFO | DEBUG]\n";

TEST(VarnoOptions, VersionAndBadOptions)
{
    struct Case {
        const char* args;
        int code;
        std::string out;
    } cases[] = {
        {"-v", 0, "Varno release version : 2.30.0\n"},
        {"-t -v", 0, "Varno release version : 2.30.0\n"},
        {"-x", 1, kUsage},
        {"-h", 1, kUsage},
        {"-l", 1, kUsage},
        {"-l TRACE", 1, kUsage},
        {"-l DEBUG -n -t", 0, ""},
        {"-l ERROR", 0, ""},
    };
    for (const Case& c : cases) {
        const VarnoRun r = runVarno(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
}

} // namespace
