// LogServant over a system log inside the test's root: the 20 MiB limit, a
// missing log, and clearing, also under a root whose path holds shell syntax.
#include "log_servant.h"

#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LogServantTest : public ::testing::Test {
protected:
    void makeLog(off_t size)
    {
        root.mkdirs("/var/log");
        root.writeFile("/var/log/messages", "");
        ASSERT_EQ(::truncate(root.at("/var/log/messages").c_str(), size), 0);
    }
    TestRoot root;
    LogServant servant;
};

TEST_F(LogServantTest, LimitIsTwentyMebibytes)
{
    const struct {
        off_t size;
        bool tooBig;
    } cases[] = {{0, false}, {LogServant::kLimit - 1, false}, {LogServant::kLimit, true}, {LogServant::kLimit + 1, true}};
    for (const auto& c : cases) {
        makeLog(c.size);
        EXPECT_EQ(servant.getLogSize(), c.size);
        EXPECT_EQ(servant.isLogTooBig(), c.tooBig) << c.size;
    }
}

TEST_F(LogServantTest, MissingLogIsNotTooBig)
{
    EXPECT_FALSE(servant.isLogTooBig());
    EXPECT_EQ(servant.getLogSize(), -1);
    // Without its directory the log cannot be emptied.
    EXPECT_EQ(servant.clearLog(), 0);
}

TEST_F(LogServantTest, ClearingLeavesOneLineFeed)
{
    makeLog(LogServant::kLimit + 100);
    ASSERT_TRUE(servant.isLogTooBig());
    EXPECT_EQ(servant.clearLog(), 1);
    EXPECT_EQ(servant.getLogSize(), 1);
    EXPECT_EQ(root.readFile("/var/log/messages"), "\n");
    EXPECT_FALSE(servant.isLogTooBig());

    // A missing log in an existing directory is created.
    ASSERT_EQ(::unlink(root.at("/var/log/messages").c_str()), 0);
    EXPECT_EQ(servant.clearLog(), 1);
    EXPECT_EQ(root.readFile("/var/log/messages"), "\n");
}

TEST_F(LogServantTest, RootPathIsNeverShellText)
{
    const std::string odd = root.path() + "/it's a \"$(false)\" `false` ;dir";
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((odd + "/var").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((odd + "/var/log").c_str(), 0755), 0);
    ::setenv("REGISTER_ROOT", odd.c_str(), 1);
    EXPECT_EQ(LogServant::logPath(), odd + "/var/log/messages");
    const int cleared = servant.clearLog();
    const int64_t size = servant.getLogSize();
    ::setenv("REGISTER_ROOT", root.path().c_str(), 1);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(size, 1);
}

} // namespace
