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
    ASSERT_EQ(Platform_SetClock(::time(nullptr)), 0);
}

TEST(PlatformSystem, RebootUnderRootIsRecordedAndEndsTheProcess)
{
    TestRoot root;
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
