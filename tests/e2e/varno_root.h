// The main program on a PC: a root laid out for Varno (framebuffer file, the
// display's icons and font in its working directory /Varno, /run), the
// program started in it as a child process, its log database read back and
// its screen compared with the golden pictures.
#pragma once
#include "process.h"
#include "testsupport/log_db.h"
#include "testsupport/testroot.h"
#include "varno_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// What the board has for Varno; "/var/log" is left to the program.
inline void LayOutVarnoRoot(const TestRoot& root)
{
    root.mkdirs("/var");
    root.mkdirs("/run");
    LayOutVarnoDisplay(root, LCD_ICO_PARENT);
}

// The log lines Varno has written to its database so far.
inline std::string VarnoLog(const TestRoot& root) { return testsupport::LogDbText(root.at("/Varno/logDb.db")); }

// Waits (real time, a minute at most: a registered register's start-up
// reads the storage's format three times, each with the module's 6-s pause)
// until the log holds `text`.
inline bool WaitForVarnoLog(const TestRoot& root, const std::string& text, int ms = 60000)
{
    for (int i = 0; i < ms / 20; ++i) {
        if (VarnoLog(root).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Moves the platform clock of the root's running programs forward.
inline void JumpClock(const TestRoot& root, int seconds)
{
    std::string out;
    ASSERT_EQ(0, RunToEnd("regclock", {"--root", root.path(), "--jump", std::to_string(seconds)}, root.path(), {}, out));
}

// The framebuffer's picture against the golden one (the clock box masked, or
// the given box).
inline void ExpectVarnoScreen(const TestRoot& root, const std::string& name, const std::string& mask = "432,0,48,30")
{
    ExpectGoldenFramebuffer(root, BinPath("fbshot"), LCD_GOLDEN, name, mask);
}

// The same for a screen that a running Varno may still be drawing when its
// event comes (its threads draw at their own pace on a loaded machine): the
// framebuffer must come to equal the golden picture within `seconds`.
inline void ExpectVarnoScreenSettles(const TestRoot& root, const std::string& name, const std::string& mask,
                                     int seconds = 10)
{
    const std::string fbshot = BinPath("fbshot");
    const std::string shot = root.at("/" + name + ".png");
    const std::string golden = std::string(LCD_GOLDEN) + "/" + name + ".png";
    const std::string take = "'" + fbshot + "' --fb '" + root.at("/dev/fb0") + "' '" + shot + "'";
    const std::string compare =
        "'" + fbshot + "' --compare '" + golden + "' '" + shot + "' --mask " + mask + " >/dev/null";
    for (int i = 0; i < seconds * 5; ++i) {
        if (std::system(take.c_str()) == 0 && std::system(compare.c_str()) == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ExpectVarnoScreen(root, name, mask);
}

// Varno run from the build, in the root's /Varno, its standard output kept
// in the root. Its exit status is read here (ChildProcess does not keep it).
class VarnoProcess {
public:
    ~VarnoProcess() { kill(); }
    bool start(const TestRoot& root, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env)
    {
        std::vector<std::string> argv{BinPath("Varno")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv)
            cargv.push_back(&a[0]);
        cargv.push_back(nullptr);
        const std::string dir = root.at("/Varno");
        const std::string out = root.at("/varno.out");
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::chdir(dir.c_str()) != 0)
                ::_exit(127);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            for (const auto& kv : env)
                ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        return pid_ > 0;
    }
    // The exit status once the program has ended within `ms`; -1 while it runs
    // on (128 + the signal when a signal ended it).
    int exitCode(int ms)
    {
        if (pid_ <= 0)
            return status_;
        for (int i = 0; i <= ms / 10; ++i) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};
