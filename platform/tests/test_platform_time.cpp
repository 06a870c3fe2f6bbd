// The platform clock: tick waits in manual mode, forward jumps of running
// programs, and one wall clock for every program of a root.
#include "platform/system.h"
#include "platform/ticks.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// A program of the root with its stdin and stdout on pipes.
class Probe {
public:
    // Starts the program named by args[0], an absolute or relative path as execv does no search.
    // If the pipes cannot be made, pid_ and both descriptors stay -1, and the destructor then has
    // nothing to end.
    Probe(const std::vector<std::string>& args, bool jumpTicks)
    {
        int in[2], out[2];
        // Close-on-exec keeps the pipe ends out of other programs started later, which could
        // otherwise hold them open. The copies dup2 makes on 0 and 1 do not carry the flag and
        // survive the exec.
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC))
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            // Set in the child only, so the test process keeps its own tick mode.
            if (jumpTicks)
                ::setenv("REGISTER_TICKS", "jump", 1);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Probe()
    {
        if (in_ >= 0)
            ::close(in_);
        if (out_ >= 0)
            ::close(out_);
        // The check matters: kill with -1 would signal every process the user may signal. The wait
        // afterwards leaves no zombie behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The next line of output; "" at its end or after a safety limit of 10 s.
    std::string line()
    {
        for (;;) {
            // One read may bring several lines or a part of one, so whole lines are first served
            // from what is left in buf_, and more is read only when none is complete.
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            struct pollfd p{out_, POLLIN, 0};
            // The limit applies to each wait for data and keeps a silent program from hanging the
            // test.
            if (::poll(&p, 1, 10000) <= 0)
                return "";
            char b[256];
            ssize_t n = ::read(out_, b, sizeof b);
            if (n <= 0)
                return "";
            buf_.append(b, static_cast<size_t>(n));
        }
    }
    void send(const std::string& s) { ASSERT_EQ(::write(in_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_;
};

// Runs the clock tool through the shell and returns its exit code, or -1 if it did not exit
// normally. The quotes keep empty arguments and those with spaces whole; an argument must not
// contain a single quote itself.
int regclock(const std::vector<std::string>& args)
{
    std::string cmd = REGCLOCK_BIN;
    for (const std::string& a : args)
        cmd += " '" + a + "'";
    cmd += " 2>/dev/null";
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Restores normal ticks in the destructor, so a test that leaves early through an ASSERT does not
// pass manual mode on to the next.
struct ManualTicks {
    ManualTicks() { Platform_TicksSetManual(true); }
    ~ManualTicks() { Platform_TicksSetManual(false); }
};
} // namespace

// A tick is 10 ms and a started tick counts in full: 10 ms make 1 tick, 11 ms make 2, and 10001 us
// also make 2. Rounding down would let a wait end early.
TEST(PlatformTicks, DurationsRoundUpToWholeTicks)
{
    struct {
        uint64_t ms, us;
        uint32_t fromMs, fromUs;
    } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {10, 10000, 1, 1}, {11, 10001, 2, 2}, {300000, 300000000, 30000, 30000}};
    for (const auto& c : cases) {
        EXPECT_EQ(Platform_MsToTicks(c.ms), c.fromMs) << c.ms;
        EXPECT_EQ(Platform_UsToTicks(c.us), c.fromUs) << c.us;
    }
}

TEST(PlatformTicks, ManualTickWaitEndsAtItsDeadlineAndNotBefore)
{
    ManualTicks manual;
    auto realStart = std::chrono::steady_clock::now();
    std::mutex m;
    std::condition_variable cv;
    // Counts how often the predicate ran, which is how the test sees from outside that the waiter
    // has started or woken.
    std::atomic<int> checks{0};
    std::atomic<bool> finished{false};
    bool result = true;
    uint32_t t0 = Platform_Ticks();
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lk(m);
        result = Platform_TickWaitFor(cv, lk, 30000, [&] {
            ++checks;
            return false;
        });
        finished = true;
    });
    auto waitChecks = [&](int n) {
        while (checks.load() < n)
            std::this_thread::yield();
    };
    // The first check shows that the wait has begun; advancing earlier could move the ticks before
    // the waiter had fixed its deadline.
    waitChecks(1);
    // 29900 of the 30000 ticks leave 100 to go, so the waiter has to wake, check again and go on
    // waiting.
    Platform_TicksAdvance(29900);  // 299 s
    waitChecks(2);
    {
        std::lock_guard<std::mutex> lk(m);  // the waiter holds it until it waits again
        EXPECT_FALSE(finished.load());
    }
    // The last 100 ticks reach the deadline exactly, and the false predicate becomes the result.
    Platform_TicksAdvance(100);
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(Platform_Ticks(), t0 + 30000);
    // 300 s of ticks pass in under two real seconds, so nothing slept for them.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
}

TEST(PlatformTicks, ManualTickWaitEndsWhenThePredicateHolds)
{
    ManualTicks manual;
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lk(m);
        EXPECT_TRUE(Platform_TickWaitFor(cv, lk, 30000, [&] { return ready; }));
    });
    {
        std::lock_guard<std::mutex> lk(m);
        // Changed under the mutex, so the waiter either sees it at its first check or is already
        // waiting when the notice comes. No tick is advanced, so only the predicate can end the
        // wait.
        ready = true;
    }
    cv.notify_all();
    waiter.join();
}

TEST(PlatformTicks, JumpWakesARunningProgramsTickWaitAtItsDeadlineOnly)
{
    TestRoot root;
    Probe p({TIMEPROBE_BIN, "wait", "30000"}, true);
    // Reading the first check makes sure that the program is already in its wait before the ticks
    // jump.
    ASSERT_EQ(p.line(), "check");
    // 299 s are 29900 ticks, which leaves about one second of the 30000.
    ASSERT_EQ(regclock({"--root", root.path(), "--jump", "299"}), 0);
    ASSERT_EQ(p.line(), "check");  // woken, re-checked, still waiting
    auto t = std::chrono::steady_clock::now();
    ASSERT_EQ(regclock({"--root", root.path(), "--jump", "1"}), 0);
    // The predicate is checked once more at the deadline before the wait gives up, hence one more
    // check and then done.
    EXPECT_EQ(p.line(), "check");
    EXPECT_EQ(p.line(), "done");
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(1));
}

// The same wait ended by a single jump of its full length: 300 s are 30000 ticks.
TEST(PlatformTicks, JumpOf300SecondsEndsA300SecondWaitWithinASecond)
{
    TestRoot root;
    Probe p({TIMEPROBE_BIN, "wait", "30000"}, true);
    ASSERT_EQ(p.line(), "check");
    auto t = std::chrono::steady_clock::now();
    ASSERT_EQ(regclock({"--root", root.path(), "--jump", "300"}), 0);
    EXPECT_EQ(p.line(), "check");
    EXPECT_EQ(p.line(), "done");
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(1));
}

TEST(PlatformClock, AClockSetByOneProgramIsSeenByTheOthersOfTheRoot)
{
    TestRoot root;
    time_t hostBefore = ::time(nullptr);
    // Both programs start before the clock is changed, so they have to notice the change while
    // running. Each prints its time once for every line it is sent.
    Probe a({TIMEPROBE_BIN, "clock"}, false), b({TIMEPROBE_BIN, "clock"}, false);
    a.send("\n");
    b.send("\n");
    ASSERT_NEAR(std::stoll(a.line()), hostBefore, 5);
    ASSERT_NEAR(std::stoll(b.line()), hostBefore, 5);

    ASSERT_EQ(regclock({"--root", root.path(), "--set", "2031-03-04 05:06:07"}), 0);
    // Years count from 1900 and months from 0, so 131 and 2 mean March 2031. With tm_isdst at -1,
    // mktime itself works out whether summer time applies, as the time given to the tool is local.
    struct tm tm{};
    tm.tm_year = 131;
    tm.tm_mon = 2;
    tm.tm_mday = 4;
    tm.tm_hour = 5;
    tm.tm_min = 6;
    tm.tm_sec = 7;
    tm.tm_isdst = -1;
    time_t set = mktime(&tm);
    a.send("\n");
    b.send("\n");
    EXPECT_NEAR(std::stoll(a.line()), set, 5);
    EXPECT_NEAR(std::stoll(b.line()), set, 5);

    // A program of the root sets it back: the others follow again.
    ASSERT_EQ(Platform_SetClock(hostBefore + 3600), 0);
    a.send("\n");
    b.send("\n");
    EXPECT_NEAR(std::stoll(a.line()), hostBefore + 3600, 5);
    EXPECT_NEAR(std::stoll(b.line()), hostBefore + 3600, 5);
    EXPECT_NEAR(::time(nullptr), hostBefore, 5);  // the host's clock is untouched
}

TEST(PlatformClock, RegclockRefusesBadValuesAndChangesNothing)
{
    // Neither file exists in a new root, so finding one afterwards would mean that a refused value
    // had still been written.
    TestRoot root;
    const std::vector<std::vector<std::string>> bad = {
        {"--jump", "-5"}, {"--jump", "abc"}, {"--jump", ""},   {"--jump", "1.5"},
        {"--jump", "+3"}, {"--set", "2031-13-01 00:00:00"},   {"--set", "tomorrow"},
        {"--show", "x"},  {"--jump"},
    };
    for (const auto& args : bad) {
        std::vector<std::string> full = {"--root", root.path()};
        full.insert(full.end(), args.begin(), args.end());
        EXPECT_EQ(regclock(full), 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    }
    struct stat st;
    EXPECT_NE(::stat(root.at("/run/register_ticks_jump").c_str(), &st), 0);
    EXPECT_NE(::stat(root.at("/var/lib/register_clock_offset").c_str(), &st), 0);
    // The same root with a valid request succeeds, so the refusals above came from the values and
    // not from the root argument.
    EXPECT_EQ(regclock({"--root", root.path(), "--show"}), 0);
}

TEST(PlatformClock, AnOffsetFileHoldingGarbageIsIgnoredWithOneLogLine)
{
    TestRoot root;
    time_t now = ::time(nullptr);
    // Gives the clock a good offset to fall back on: when the file turns unreadable, the two hours
    // stay in force instead of dropping to zero.
    ASSERT_EQ(Platform_SetClock(now + 7200), 0);
    EXPECT_NEAR(Platform_Time(), now + 7200, 5);
    root.writeFile("/var/lib/register_clock_offset", "twelve o'clock\n");
    testing::internal::CaptureStderr();
    time_t a = Platform_Time();
    // The second reading meets the same bad content and must not log it again.
    time_t b = Platform_Time();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NEAR(a, now + 7200, 5);
    EXPECT_NEAR(b, now + 7200, 5);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("register_clock_offset"), std::string::npos);
}

// The clock follows every way a program or a test changes the offset file,
// also a rewrite in place of the same size right after a reading, which
// leaves the file's size and (within one tick of the file clock) its time.
TEST(PlatformClock, EveryChangeOfTheOffsetFileIsFollowedAtOnce)
{
    TestRoot root;
    const std::string file = "/var/lib/register_clock_offset";
    const time_t now = ::time(nullptr);
    EXPECT_NEAR(Platform_Time(), now, 5);  // no file yet
    // The steps build on each other and keep their order. The first three texts are all five bytes
    // long, so size alone cannot reveal the change; removing the file brings the offset back to 0.
    struct Step {
        const char* what;
        std::function<void()> change;
        long long offset;
    } steps[] = {
        {"first file", [&] { root.writeFile(file, "3600\n"); }, 3600},
        {"same size in place", [&] { root.writeFile(file, "7200\n"); }, 7200},
        {"again in place", [&] { root.writeFile(file, "1800\n"); }, 1800},
        {"set by this program", [&] { ASSERT_EQ(Platform_SetClock(now + 86400), 0); }, 86400},
        {"removed", [&] { ::unlink(root.at(file).c_str()); }, 0},
        {"back", [&] { root.writeFile(file, "-600\n"); }, -600},
        {"directory replaced", [&] {
             ::unlink(root.at(file).c_str());
             ::rmdir(root.at("/var/lib").c_str());
             // The file now lies in a newly made directory, so whatever was tied to the old one no
             // longer sees it; the step after this checks that later changes are followed there
             // too.
             root.writeFile(file, "900\n");
         }, 900},
        {"in place after that", [&] { root.writeFile(file, "300\n"); }, 300},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        // The time is compared within five seconds because the test itself takes time, while the
        // offset has to match exactly.
        EXPECT_NEAR(Platform_Time(), now + s.offset, 5);
        EXPECT_EQ(Platform_ClockOffset(), s.offset);
    }
}
