/*
 * Runs each test inside its own root directory with the tick clock under manual control, so tick
 * deadlines pass when the test advances them. Log() reads the daily log under a name built from
 * the local date, and WaitLog() polls it to follow the library's progress on another thread. The
 * writers put the configuration under the same root.
 */
#include "cardlink_fixture.h"

#include "platform/ticks.h"
#include "testsupport/poll.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

void CardlinkTest::SetUp()
{
    Platform_TicksSetManual(true);
    char buf[4096];
    cwd_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    ASSERT_EQ(::chdir(root_.path().c_str()), 0);
    setlog("", 2);
}

void CardlinkTest::TearDown()
{
    // Released while the root is still the working directory, so whatever this logs stays in the
    // root.
    freeResources();
    setlog("", 0);
    if (::chdir(cwd_.c_str()) != 0)
        ADD_FAILURE() << "chdir back";
}

std::string CardlinkTest::Log() const
{
    const time_t now = std::time(nullptr);
    struct tm lt;
    ::localtime_r(&now, &lt);
    char name[16];
    // tm_mon counts from 0, so 5 March gives 0305.log.
    std::snprintf(name, sizeof name, "%02d%02d.log", lt.tm_mon + 1, lt.tm_mday);
    std::ifstream in(root_.path() + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool CardlinkTest::WaitLog(const std::string& text, int count) const
{
    // The log is a file the library appends to.
    return PollUntil(
        [&] {
            const std::string log = Log();
            int seen = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++seen;
            return seen >= count;
        },
        10000);
}

std::string CardlinkTest::WriteIni(const std::string& body) const
{
    const std::string path = root_.path() + "/ss.cfg";
    std::ofstream(path) << body;
    return path;
}

std::string CardlinkTest::SerialIni(const std::string& device) const
{
    return WriteIni("[Terminal]\nDevName = " + device + "\nBaudRate = 115200\nId = 00012345\n");
}

void CardlinkTest::AllowHosts(const std::string& list) const
{
    root_.mkdirs("/Varno");
    root_.writeFile("/Varno/deploy.conf", "bankHostAllow=" + list + "\n");
}
