// Ntpd against a test root: the zone table, the local-time link with its
// fallback and the program's TZ that follows it, ntpdate and hwclock (the
// stand-ins) and the daemon's init script. The clock is the root's only.
#include "EncodeConvertor.h"
#include "log_root_test.h"
#include "ntpd.h"
#include "platform/system.h"
#include "standins.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the tests a public constructor, so each can build its own Ntpd and see what construction
// itself does.
class FreshNtpd : public Ntpd {
public:
    FreshNtpd() = default;
};

class NtpdTest : public LogRootTest {
protected:
    void SetUp() override
    {
        LogRootTest::SetUp();
        const char* tz = std::getenv("TZ");
        // Unset and empty are different settings of TZ, so the fact that it was set is kept apart
        // from its text.
        hadTz_ = tz != nullptr;
        oldTz_ = tz ? tz : "";
        root_.mkdirs("/etc");
        standIns_.installTime();
        // Starts each test with an empty list, since the tests compare the whole list of calls and
        // not just its end.
        standIns_.clearCalls();
    }
    void TearDown() override
    {
        // The zone a test chose must not decide the local time of the next.
        if (hadTz_)
            ::setenv("TZ", oldTz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        LogRootTest::TearDown();
    }
    // Gives the target text of the local-time link, or an empty string when there is no link or
    // something else stands in its place. readlink() adds no terminating zero, so the string is
    // built from the returned length.
    std::string link() const
    {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(root_.at(Ntpd::kLocaltime).c_str(), buf, sizeof buf);
        return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
    }
    // Link targets carry the root's path in front, unlike the plain paths held in the zone table.
    std::string zoneFile(const char* city) const { return root_.at("/usr/share/zoneinfo/posix/") + city; }

    StandIns standIns_{root_.path()};
    bool hadTz_ = false;
    std::string oldTz_;
};

}  // namespace

TEST_F(NtpdTest, TheTableHoldsTheElevenZonesOfTheRegisterInOrder)
{
    FreshNtpd ntpd;
    const std::vector<TimeZone> zones = ntpd.getZoneinfo();
    ASSERT_EQ(11u, zones.size());
    const struct {
        size_t index;
        const char* gmt;
        const char* name;
        const char* file;
        int offset;
    } rows[] = {
        {0, "GMT+2", "Калининградский", "/usr/share/zoneinfo/posix/Europe/Kaliningrad", 2},
        {1, "GMT+3", "Московский", "/usr/share/zoneinfo/posix/Europe/Moscow", 3},
        {2, "GMT+4", "Самарский", "/usr/share/zoneinfo/posix/Europe/Samara", 4},
        {3, "GMT+5", "Екатеринбургский", "/usr/share/zoneinfo/posix/Asia/Yekaterinburg", 5},
        {8, "GMT+10", "Владивостокский", "/usr/share/zoneinfo/posix/Asia/Vladivostok", 10},
        {10, "GMT+12", "Камчатский", "/usr/share/zoneinfo/posix/Asia/Kamchatka", 12},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.gmt, zones[r.index].gmt) << r.index;
        // The table keeps its names in CP866, so the literal is converted before it is compared.
        EXPECT_EQ(toCp866(r.name), zones[r.index].name) << r.index;
        EXPECT_EQ(r.file, zones[r.index].file) << r.index;
        EXPECT_EQ(r.offset, zones[r.index].offset) << r.index;
    }
    // Checks the rows not listed above as well: the offset is the index plus 2, from 0 giving 2 up
    // to 10 giving 12.
    for (size_t i = 0; i < zones.size(); ++i)
        EXPECT_EQ(static_cast<int>(i) + 2, zones[i].offset) << i;
}

TEST_F(NtpdTest, TheConstructorRemovesTheTzFile)
{
    // Written before the object exists, because the removal is part of construction.
    root_.writeFile(Ntpd::kTzFile, "MSK-3\n");
    FreshNtpd ntpd;
    EXPECT_NE(0, ::access(root_.at(Ntpd::kTzFile).c_str(), F_OK));
}

TEST_F(NtpdTest, AZoneChangePointsTheLinkAtTheZoneAndTheLocalTimeFollowsIt)
{
    FreshNtpd ntpd;
    ntpd.setFlagNtpdUse(false);
    // The rows depend on their order: each starts from the link the row before it left. The
    // refused index 11 therefore still expects Kamchatka, and the third row replaces an existing
    // link.
    const struct {
        const char* name;
        uint32_t index;
        bool ok;
        const char* linkTo;  // the link afterwards
    } cases[] = {
        {"Kamchatka, no link before", 10, true, "Asia/Kamchatka"},
        {"index 11 is refused", 11, false, "Asia/Kamchatka"},
        {"Kaliningrad over Kamchatka", 0, true, "Europe/Kaliningrad"},
        {"Kamchatka again", 10, true, "Asia/Kamchatka"},
    };
    for (const auto& c : cases) {
        // A new log for each row, otherwise the refusal of index 11 would still be found in the
        // rows after it.
        FreshLogDb(logPath());
        EXPECT_EQ(c.ok, ntpd.changeTimeZone(c.index)) << c.name;
        EXPECT_EQ(zoneFile(c.linkTo), link()) << c.name;
        EXPECT_EQ(!c.ok, logged("incorrect index")) << c.name;
        // A refused index leaves the current zone alone, so 11 still reads back as 10.
        EXPECT_EQ(c.index == 11 ? 10u : c.index, ntpd.getCurrentZoneIndex()) << c.name;
    }
    EXPECT_TRUE(standIns_.calls().empty());  // NTP use off: no ntpdate
    // 2026-12-28 00:00 UTC is noon at UTC+12.
    const time_t t = 1798416000;
    // The test calls no tzset() itself, and localtime_r() need not look at TZ again. The noon
    // below therefore shows that the last changeTimeZone(10) also put the zone into effect for the
    // running program.
    tm local{};
    localtime_r(&t, &local);
    EXPECT_EQ(12, local.tm_hour);
    EXPECT_EQ(12 * 3600, local.tm_gmtoff);
}

// Index 0 has two meanings: the link names Kaliningrad, or the zone is not known. A caller cannot
// tell them apart from the index alone.
TEST_F(NtpdTest, TheCurrentZoneOfALinkOutsideTheTableOrNoneIsTheFirst)
{
    FreshNtpd ntpd;
    EXPECT_EQ(0u, ntpd.getCurrentZoneIndex());  // no link
    // Minsk gets a real file, so its case fails only for not being in the table. Atlantis gets
    // none and its link dangles.
    root_.mkdirs("/usr/share/zoneinfo/posix/Europe");
    root_.writeFile("/usr/share/zoneinfo/posix/Europe/Minsk", "TZif");
    const struct {
        const char* name;
        std::string target;
    } cases[] = {
        {"outside the table", zoneFile("Europe/Minsk")},
        {"dangling", zoneFile("Europe/Atlantis")},
        {"the table's path off the root", "/usr/share/zoneinfo/posix/Asia/Kamchatka_off_root"},
    };
    for (const auto& c : cases) {
        ::unlink(root_.at(Ntpd::kLocaltime).c_str());
        // Asserted, because with no link the answer would be 0 too and the case would pass without
        // testing its target.
        ASSERT_EQ(0, ::symlink(c.target.c_str(), root_.at(Ntpd::kLocaltime).c_str())) << c.name;
        EXPECT_EQ(0u, ntpd.getCurrentZoneIndex()) << c.name;
    }
    ::unlink(root_.at(Ntpd::kLocaltime).c_str());
    ASSERT_EQ(0, ::symlink(zoneFile("Asia/Omsk").c_str(), root_.at(Ntpd::kLocaltime).c_str()));
    // A target from the table gives its own index, here 4 for the zone at offset 6, which shows
    // that the zeros above are the fallback and not a fixed answer.
    EXPECT_EQ(4u, ntpd.getCurrentZoneIndex());
}

TEST_F(NtpdTest, ALinkThatCannotBeMadeFallsBackToMoscowOneThatCannotBeRemovedStays)
{
    FreshNtpd ntpd;
    ntpd.setFlagNtpdUse(false);
    // A target longer than a path can be: the link is not made.
    EXPECT_FALSE(ntpd.updateZone("/" + std::string(PATH_MAX + 10, 'z')));
    // The call returned false although a link now exists: the result speaks of the zone asked for,
    // and Moscow, index 1, was put in its place.
    EXPECT_EQ(zoneFile("Europe/Moscow"), link());
    EXPECT_TRUE(logged("failed create symlink"));
    EXPECT_EQ(1u, ntpd.getCurrentZoneIndex());
    EXPECT_FALSE(ntpd.updateZone(""));
    EXPECT_EQ(zoneFile("Europe/Moscow"), link());

    // A directory in the link's place is not removed, and nothing replaces it.
    ::unlink(root_.at(Ntpd::kLocaltime).c_str());
    // The inner directory keeps localtime from being empty, so neither unlink() nor remove() can
    // take it away.
    root_.mkdirs("/etc/localtime/inside");
    // The first half of the test has already logged the symlink failure, so the log must be new
    // for its absence to mean anything.
    FreshLogDb(logPath());
    EXPECT_FALSE(ntpd.changeTimeZone(10));
    // No such line means the change ended at the removal and did not go on to make a link, nor to
    // the Moscow fallback.
    EXPECT_FALSE(logged("failed create symlink"));
    struct stat st{};
    // lstat() looks at the entry itself, so a link pointing to a directory would not pass for the
    // directory.
    ASSERT_EQ(0, ::lstat(root_.at(Ntpd::kLocaltime).c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ::rmdir(root_.at("/etc/localtime/inside").c_str());
    ::rmdir(root_.at(Ntpd::kLocaltime).c_str());
}

// The order is ntpdate first and hwclock second. A failing ntpdate ends the run before hwclock,
// and a failure of either makes the whole synchronisation return false.
TEST_F(NtpdTest, NtpSynchronisationRunsNtpdateIntoItsLogThenTheHardwareClock)
{
    const std::string ntpdate = std::string("ntpdate -u ") + Ntpd::ntpServer();
    const struct {
        const char* name;
        bool use;
        const char* fail;  // the stand-in planned to fail
        bool ok;
        std::vector<std::string> calls;
        const char* logLine;  // in ntpd.log
        const char* logged;   // in the program's log
    } cases[] = {
        {"NTP use off", false, nullptr, false, {}, nullptr, nullptr},
        {"both succeed", true, nullptr, true, {ntpdate, "hwclock -w -u"}, "adjust time server", nullptr},
        {"ntpdate fails", true, "ntpdate", false, {ntpdate}, "no server suitable",
         "FAILED! \"/usr/bin/ntpdate -u "},
        {"hwclock fails", true, "hwclock", false, {ntpdate, "hwclock -w -u"}, "adjust time server",
         "FAILED! \"hwclock -w -u\" EXIT WITH CODE: 1"},
    };
    for (const auto& c : cases) {
        // Each row gets a new object, no planned failures, an empty call list and new logs, so
        // nothing from the row before can satisfy its checks.
        FreshNtpd ntpd;
        ntpd.setFlagNtpdUse(c.use);
        standIns_.clearCalls();
        standIns_.remove("ntpdate.fail");
        standIns_.remove("hwclock.fail");
        ::unlink(root_.at(Ntpd::kNtpLog).c_str());
        if (c.fail)
            standIns_.set(std::string(c.fail) + ".fail", "always\n");
        FreshLogDb(logPath());
        EXPECT_EQ(c.ok, ntpd.forceTimeSync()) << c.name;
        EXPECT_EQ(c.calls, standIns_.calls()) << c.name;
        // The file was removed before the run, so its text belongs to this row. With NTP use off
        // nothing writes it and the read gives an empty string.
        const std::string log = ReadWholeFile(root_.at(Ntpd::kNtpLog));
        if (c.logLine) {
            EXPECT_NE(std::string::npos, log.find(c.logLine)) << c.name << ": " << log;
        } else {
            EXPECT_TRUE(log.empty()) << c.name;
        }
        if (c.logged) {
            EXPECT_TRUE(logged(c.logged)) << c.name << ": " << logText();
        }
    }
    standIns_.remove("ntpdate.fail");
    standIns_.remove("hwclock.fail");
}

TEST_F(NtpdTest, AZoneChangeSynchronisesOverNtpWhenItIsUsed)
{
    // The flag is not set here: a new object has NTP use switched on, as the calls below show.
    // Tests that want only the link switch it off first.
    FreshNtpd ntpd;
    EXPECT_TRUE(ntpd.changeTimeZone(2));
    EXPECT_EQ((std::vector<std::string>{std::string("ntpdate -u ") + Ntpd::ntpServer(), "hwclock -w -u"}),
              standIns_.calls());
    // A failed synchronisation does not undo the zone.
    standIns_.clearCalls();
    standIns_.set("ntpdate.fail", "1\n");
    // The result reports the zone change alone; the failed ntpdate does not show in it.
    EXPECT_TRUE(ntpd.changeTimeZone(3));
    EXPECT_EQ(3u, ntpd.getCurrentZoneIndex());
    // The one call is the failed ntpdate; hwclock was not reached.
    EXPECT_EQ(1u, standIns_.calls().size());
}

// The use flag guards the start only. Stopping ignores it, so a daemon started earlier can still
// be stopped after NTP use has been switched off.
TEST_F(NtpdTest, TheDaemonStartsOnlyWhenUsedAndAlwaysStops)
{
    FreshNtpd ntpd;
    ntpd.setFlagNtpdUse(false);
    ntpd.startNtpd();
    EXPECT_TRUE(standIns_.calls().empty());
    // 0 means that no daemon is running.
    EXPECT_EQ(0, standIns_.daemon("ntpd"));

    ntpd.setFlagNtpdUse(true);
    ntpd.startNtpd();
    EXPECT_EQ((std::vector<std::string>{"S49ntp start"}), standIns_.calls());
    EXPECT_NE(0, standIns_.daemon("ntpd"));

    standIns_.clearCalls();
    ntpd.setFlagNtpdUse(false);
    EXPECT_EQ(1, ntpd.stopNtpd());  // killall finds no ntpd left: the script stopped it
    EXPECT_EQ((std::vector<std::string>{"S49ntp stop", "killall ntpd"}), standIns_.calls());
    EXPECT_EQ(0, standIns_.daemon("ntpd"));

    standIns_.clearCalls();
    ntpd.setFlagNtpdUse(true);
    // A restart is the full stop followed by the start, so with NTP use off it would end with the
    // daemon stopped.
    ntpd.restartNtpd();
    EXPECT_EQ((std::vector<std::string>{"S49ntp stop", "killall ntpd", "S49ntp start"}), standIns_.calls());
    EXPECT_NE(0, standIns_.daemon("ntpd"));
}

TEST_F(NtpdTest, TheSystemClockIsTheRootsAndTheHardwareClockIsHwclock)
{
    FreshNtpd ntpd;
    // 172800 seconds ahead of the host's clock. The checks below allow 5 seconds for the time that
    // passes between the readings.
    const time_t twoDaysOn = ::time(nullptr) + 2 * 86400;
    EXPECT_EQ(0, ntpd.setSystemClock(twoDaysOn));
    EXPECT_NEAR(2 * 86400, Platform_ClockOffset(), 5);
    EXPECT_NEAR(static_cast<double>(twoDaysOn), static_cast<double>(Platform_Time()), 5);
    EXPECT_EQ(0, ntpd.setHardwareClock());
    standIns_.set("hwclock.fail", "1\n");
    EXPECT_EQ(1, ntpd.setHardwareClock());
    // The failed run is in the list too: a call is recorded whatever its exit code.
    EXPECT_EQ((std::vector<std::string>{"hwclock -w -u", "hwclock -w -u"}), standIns_.calls());
    // Brings the offset back to about zero, so the shifted clock does not outlast this test.
    EXPECT_EQ(0, ntpd.setSystemClock(::time(nullptr)));
}
