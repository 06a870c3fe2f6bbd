/*
 * Checks that a program run under a substitute root stays inside it: file paths, time zone, clock
 * and reboot all follow REGISTER_ROOT instead of the host. Tests that need a root make a TestRoot
 * first, since the calls look the variable up in the environment. Environment, zone, tick mode and
 * clock offset are shared by the whole process, so the tests that change them also put them back.
 */
#include "platform/root.h"
#include "platform/system.h"
#include "platform/ticks.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(PlatformRoot, PrefixesAbsolutePathsOnly)
{
    TestRoot root;
    EXPECT_EQ(Platform_Path("/dev/ttyS10"), root.path() + "/dev/ttyS10");
    EXPECT_EQ(Platform_Path("mordix.log"), "mordix.log");
    EXPECT_EQ(Platform_Path("./Backup/x"), "./Backup/x");
}

TEST(PlatformRoot, UnsetRootLeavesPathsAlone)
{
    std::string saved = std::getenv("REGISTER_ROOT") ? std::getenv("REGISTER_ROOT") : "";
    ::unsetenv("REGISTER_ROOT");
    EXPECT_EQ(Platform_Path("/solum_memory_files/"), "/solum_memory_files/");
    ::setenv("REGISTER_ROOT", saved.c_str(), 1);
}

// The local time follows the root's zone link as it is made and changed;
// without a link or a root the zone in force stays.
TEST(PlatformRoot, LocalTimeFollowsTheRootsZoneLink)
{
    TestRoot root;
    const char* saved = std::getenv("TZ");
    // Copied at once, because setenv may invalidate the pointer; afterwards saved only tells
    // whether TZ was set.
    const std::string before = saved ? saved : "";
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    const auto hourAt = [](time_t when) {
        struct tm t;
        localtime_r(&when, &t);
        return t.tm_hour;
    };
    // Moscow is three hours ahead of UTC and Omsk six, so noon reads as 15 and 18.
    const time_t noonUtc = 1805112000;  // 2027-03-15 12:00 UTC
    EXPECT_FALSE(Platform_FollowRootZone());
    EXPECT_EQ(12, hourAt(noonUtc));
    root.mkdirs("/etc");
    const struct {
        const char* zone;
        int hour;
    } zones[] = {{"Europe/Moscow", 15}, {"Asia/Omsk", 18}};
    for (const auto& z : zones) {
        ::unlink(root.at("/etc/localtime").c_str());
        ASSERT_EQ(0, ::symlink((std::string("/usr/share/zoneinfo/") + z.zone).c_str(), root.at("/etc/localtime").c_str()));
        EXPECT_TRUE(Platform_FollowRootZone()) << z.zone;
        EXPECT_EQ(z.hour, hourAt(noonUtc)) << z.zone;
    }
    const std::string rootDir = std::getenv("REGISTER_ROOT");
    ::unsetenv("REGISTER_ROOT");
    EXPECT_FALSE(Platform_FollowRootZone());
    // Without a root the last zone, Omsk, stays in force.
    EXPECT_EQ(18, hourAt(noonUtc));
    ::setenv("REGISTER_ROOT", rootDir.c_str(), 1);
    if (saved)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(PlatformTicks, ManualModeMovesOnlyWhenAdvanced)
{
    Platform_TicksSetManual(true);
    uint32_t t0 = Platform_Ticks();
    Platform_SleepTicks(1000);  // returns at once
    EXPECT_EQ(Platform_Ticks(), t0);
    Platform_TicksAdvance(201);
    EXPECT_EQ(Platform_Ticks(), t0 + 201);
    Platform_TicksSetManual(false);
}

TEST(PlatformClock, SetClockUnderRootKeepsAnOffsetAndNeverTouchesTheHost)
{
    TestRoot root;
    time_t before = ::time(nullptr);
    ASSERT_EQ(Platform_SetClock(before + 86400), 0);
    EXPECT_NEAR(static_cast<double>(Platform_Time()), static_cast<double>(before + 86400), 2.0);
    EXPECT_NEAR(static_cast<double>(::time(nullptr)), static_cast<double>(before), 2.0);
    // Setting the host's own time takes the one-day shift back.
    ASSERT_EQ(Platform_SetClock(::time(nullptr)), 0);
}

TEST(PlatformSystem, RebootUnderRootIsRecordedAndEndsTheProcess)
{
    TestRoot root;
    // The call ends its process, so a child makes it and the parent checks the exit status and the
    // recorded event.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        Platform_Reboot();
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadWholeFile(Platform_EventFile()), "reboot\n");
}
