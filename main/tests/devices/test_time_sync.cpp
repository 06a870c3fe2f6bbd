// The time synchronisation of a Menu over the scripted fake core (which
// answers the start of the link and refuses the storage's state unless the
// test scripts it), a ready Ethernet link in the root's /sys, and a clock
// control that records what it was asked. The stamp is the file "timestamp"
// of the program's directory.
#include "ami.h"
#include "fcfake/fcfake.h"
#include "key_text.h"
#include "ntpd.h"
#include "printer_events.h"
#include "sqlWrapper.h"
#include "test_menu_fixture.h"
#include "timeSync.h"
#include "ux.h"

#include <algorithm>
#include <filesystem>

namespace {

// Drives the menu's time synchronisation with a clock control that changes nothing and just
// appends every request to a list, so both the steps and their order can be checked. start()
// builds the menu on the fake core and installs the recorder in TimeSync and in UX; sync() then
// queues the user's keys, discards older events and runs one synchronisation. The tests compare
// the recorded calls with the stamp file, the events sent and the offset kept by sqlWrapper.
// start() has to come before sync(), and a test that builds several menus first drops the old menu
// and stops the core.
class RecordingClock : public Ntpd {
public:
    void startNtpd() override { calls.push_back("start"); }
    int stopNtpd() override
    {
        calls.push_back("stop");
        return 0;
    }
    // Records the attempt and answers with ntpWorks, so a test chooses between the NTP path and
    // the fallback to stamp and user without a network.
    bool forceTimeSync() override
    {
        calls.push_back("ntpdate");
        return ntpWorks;
    }
    int setSystemClock(const time_t& t) override
    {
        // The value is part of the text, so a test can look for the exact time set, for example
        // "system 1700000000".
        calls.push_back("system " + std::to_string(t));
        return 0;
    }
    int setHardwareClock() override
    {
        calls.push_back("hardware");
        return 0;
    }
    bool changeTimeZone(uint32_t index) override
    {
        calls.push_back("zone " + std::to_string(index));
        return true;
    }
    bool ntpWorks = true;
    std::vector<std::string> calls;
};

class TimeSyncTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // start() hands its article to AmI::instance(), so an instance kept from an earlier test
        // could bring along that test's article and its timeSynchronised flag.
        AmI::releaseInstance();
        ::unlink(stampPath().c_str());
        LcdRoot().mkdirs("/sys/class/net/eth0");
        LcdRoot().writeFile("/sys/class/net/eth0/carrier", "1\n");
        LcdRoot().writeFile("/sys/class/net/eth0/operstate", "up\n");
    }
    void TearDown() override
    {
        // The recorder is a member of this fixture and dies with it, while the UX instance lives
        // on; both holders have to drop the pointer first.
        UX::instance()->setNtpd(nullptr);
        // A test may have ended before start() made a menu.
        if (menu)
            menu->timeSync->setNtpd(nullptr);
        std::filesystem::remove_all(LcdRoot().at("/sys/class/net/eth0"));
        ::unlink(stampPath().c_str());
        AmI::releaseInstance();
        libSetTimeouts(3000, 30000);
        MenuTest::TearDown();
    }
    static std::string stampPath() { return LcdRoot().at("/Varno/timestamp"); }
    // The order matters: AmI gets its article before the menu is built, the core runs before the
    // menu is linked to it, and the recorder is in place before a synchronisation can ask for a
    // clock change.
    Menu& start(const std::string& article = "")
    {
        AmI::instance(article);
        Menu& m = make();
        EXPECT_TRUE(fake.start());
        linkToFakeCore(m, fake);
        m.timeSync->setNtpd(&clock);
        UX::instance()->setNtpd(&clock);  // the zone chooser's
        return m;
    }
    // Runs one synchronisation with the keys pressed first; the events it sent.
    std::vector<std::string> sync(const std::string& keys, const std::string& fn = "9999078900001234")
    {
        // The keys go in beforehand because sync() holds the test's thread until it is finished,
        // so nothing could press them later.
        for (uint8_t k : KeysOfText(keys))
            press(k);
        // Throws away what the start and the key presses produced; the list returned below then
        // belongs to this synchronisation.
        TakeEvents(*menu->testApi);
        // True is demanded even when ntpWorks is false: a failed NTP attempt shows in the calls,
        // events and stamp, not in this result.
        EXPECT_TRUE(withClock([&] { return menu->timeSync->sync(fn, false); }));
        return TakeEvents(*menu->testApi);
    }
    // Searches the raw JSON text for both members, so the match depends on the single blank after
    // each colon. A TIME event from another source is not counted.
    static int timeEvents(const std::vector<std::string>& events, const std::string& source)
    {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
            return e.find("\"type\": \"TIME\"") != std::string::npos &&
                   e.find("\"source\": \"" + source + "\"") != std::string::npos;
        }));
    }
    long storedOffset(const std::string& fn)
    {
        // Starts at -1 so that an offset left unfilled cannot pass for a stored 0.
        long offset = -1;
        EXPECT_TRUE(menu->sqlWrapper->getFsTime(fn, offset));
        return offset;
    }

    // Members of this class are destroyed before those of MenuTest, so after TearDown() nothing in
    // the base may still use the core or the clock.
    fcfake::FakeCore fake;
    RecordingClock clock;
};

}  // namespace

// Follows the longest path: zone, NTP, system clock, hardware clock, stamp. The system clock and
// the stamp have to carry one and the same time, the one getWorkTime() reports.
TEST_F(TimeSyncTest, FirstStartChoosesTheZoneTakesNtpTimeStoresTheOffsetAndTheStamp)
{
    Menu& m = start();
    ASSERT_TRUE(m.timeSync->isFirstStart());
    const std::vector<std::string> events = sync("EE");  // the zone as preselected, then the result
    // Fatal on purpose: the lines below index up to calls[5] and would read past the end of a
    // shorter list.
    ASSERT_GE(clock.calls.size(), 6u);
    EXPECT_EQ("zone 0", clock.calls[0]);
    // ntpdate cannot use the NTP port while the daemon holds it, hence the stop before it and the
    // start after it.
    EXPECT_EQ((std::vector<std::string>{"stop", "ntpdate", "start"}),
              std::vector<std::string>(clock.calls.begin() + 1, clock.calls.begin() + 4));
    const time_t set = m.timeSync->getWorkTime();
    EXPECT_EQ("system " + std::to_string(set), clock.calls[4]);
    EXPECT_EQ("hardware", clock.calls[5]);
    EXPECT_EQ(std::to_string(set), LcdRoot().readFile("/Varno/timestamp"));
    EXPECT_EQ(1, timeEvents(events, "NTPD"));
    // The storage's clock was not read (the core refused): offset 0, stored.
    EXPECT_EQ(0, storedOffset("9999078900001234"));
    EXPECT_TRUE(logged("offset = 0"));
    // The zone is offered once: the next run goes straight to NTP.
    EXPECT_FALSE(m.timeSync->isFirstStart());
    clock.calls.clear();
    // No key is queued this time, and the first call is already the stop of the daemon instead of
    // a zone change.
    sync("");
    EXPECT_EQ("stop", clock.calls.at(0));
}

// A stamp an hour behind the clock is accepted without a question. One a day ahead shows that the
// clock has fallen back, so it is moved to the stamp before the user is asked. An unreadable stamp
// leads to the question alone.
TEST_F(TimeSyncTest, WithoutNtpTheStampAndTheClockDecide)
{
    // Taken once for all cases; the margins of 3600 and 86400 seconds are far larger than the run
    // time of the test, so no stamp changes sides.
    const time_t now = ::time(nullptr);
    const struct {
        const char* name;
        std::string stamp;  // "" : none
        const char* keys;   // the user's entry when asked
        bool asked;
        bool clockToStamp;  // the clock set to the stamp before the entry
    } cases[] = {
        {"a stamp behind the clock", std::to_string(now - 3600), "", false, false},
        {"a stamp ahead of the clock", std::to_string(now + 86400), "EE", true, true},
        {"a damaged stamp", "12ab", "EE", true, false},
        {"a stamp with a blank", " " + std::to_string(now - 3600), "EE", true, false},
    };
    for (const auto& c : cases) {
        // The menu goes before the core it is linked to is stopped; start() below sets up both
        // again.
        menu.reset();
        fake.stop();
        LcdRoot().writeFile("/Varno/timestamp", c.stamp);
        Menu& m = start();
        // The recorder outlives the menus, so the calls of the previous case would still be in the
        // list.
        clock.calls.clear();
        clock.ntpWorks = false;
        const std::vector<std::string> events = sync(c.keys, "");
        EXPECT_EQ(c.asked ? 1 : 0, timeEvents(events, "USER")) << c.name;
        EXPECT_EQ(0, timeEvents(events, "NTPD")) << c.name;
        // Searches the whole list, since the position depends on the path taken. For a damaged
        // stamp the text is "system 12ab", which a printed number never equals.
        const bool toStamp =
            std::find(clock.calls.begin(), clock.calls.end(), "system " + c.stamp) != clock.calls.end();
        EXPECT_EQ(c.clockToStamp, toStamp) << c.name;
        // Saved in every case: the stamp is the time set.
        EXPECT_EQ(std::to_string(m.timeSync->getWorkTime()), LcdRoot().readFile("/Varno/timestamp")) << c.name;
        // The hardware clock is written last, after the system clock has its final value.
        EXPECT_EQ("hardware", clock.calls.back()) << c.name;
    }
}

// Both runs get no keys, so these editions must finish without asking anybody. Success gives one
// event, a new stamp and the timeSynchronised flag; failure leaves the old stamp and both clocks
// untouched.
TEST_F(TimeSyncTest, TheTransportEditionsSaveAtOnceOnNtpAndNothingWithout)
{
    for (bool works : {false, true}) {
        menu.reset();
        fake.stop();
        // Releasing the instance lets the bus article take effect and keeps the flag of one run
        // out of the next.
        AmI::releaseInstance();
        LcdRoot().writeFile("/Varno/timestamp", "1700000000");
        Menu& m = start(AmI::_busArticles.front());
        clock.calls.clear();
        clock.ntpWorks = works;
        // 77 differs from the 0 stored after a refused storage clock and from the -1 of
        // storedOffset(), so finding it again proves that the row was not written.
        ASSERT_TRUE(m.sqlWrapper->setFsTime("9999078900001234", 77));
        const std::vector<std::string> events = sync("");
        EXPECT_EQ(works, AmI::instance("")->timeSynchronised.load()) << works;
        EXPECT_EQ(works ? 1 : 0, timeEvents(events, "NTPD")) << works;
        if (works) {
            EXPECT_EQ(std::to_string(m.timeSync->getWorkTime()), LcdRoot().readFile("/Varno/timestamp"));
            EXPECT_EQ("hardware", clock.calls.back());
        } else {
            EXPECT_EQ("1700000000", LcdRoot().readFile("/Varno/timestamp"));
            // The complete list is compared, which rules out any call to set the system or
            // hardware clock.
            EXPECT_EQ((std::vector<std::string>{"stop", "ntpdate", "start"}), clock.calls);
        }
        EXPECT_EQ(77, storedOffset("9999078900001234")) << works;  // the offset is left alone
    }
}

TEST_F(TimeSyncTest, AShiftOpenAtTheFirstSyncKeepsNtpOff)
{
    // A stamp one minute behind the clock lets the run finish without keys once NTP is ruled out.
    LcdRoot().writeFile("/Varno/timestamp", std::to_string(::time(nullptr) - 60));
    Menu& m = start();
    // Ready, fiscal mode, a shift open.
    fake.push(0x78, {0, {"1", "9999078900001234"}});
    fake.push(0x78, {0, {"2", "35", "0", "0"}});
    EXPECT_TRUE(m.timeSync->isNtpAllowed());  // not decided before the first sync
    sync("");
    EXPECT_FALSE(m.timeSync->isNtpAllowed());
    // ntpWorks is still true here, so the missing attempt comes from the open shift and not from a
    // failed NTP run.
    EXPECT_EQ(clock.calls.end(), std::find(clock.calls.begin(), clock.calls.end(), "ntpdate"));
    EXPECT_TRUE(logged("Синхронизация времени недоступна при открытой смене!!"));
    EXPECT_EQ("hardware", clock.calls.back());
}

TEST_F(TimeSyncTest, TheTimeEventNamesItsSourceAndTheZone)
{
    Menu& m = start();
    // 0, 1 and 2 are the known sources; 7 stands for a number outside them, for which an event
    // still goes out, with an error status.
    const struct {
        int source;
        const char* member;
    } cases[] = {
        {0, "\"source\": \"NTPD\""},
        {1, "\"source\": \"FS\""},
        {2, "\"source\": \"USER\""},
        {7, "\"status\": \"ERROR\""},
    };
    const int zone = m.convert->getTimeZone();
    for (const auto& c : cases) {
        TakeEvents(*m.testApi);
        m.timeSync->dateTimeEvent(c.source, 1000);
        const std::vector<std::string> events = TakeEvents(*m.testApi);
        ASSERT_EQ(1u, events.size()) << c.source;
        EXPECT_NE(std::string::npos, events[0].find(c.member)) << events[0];
        // The event carries local time: the seconds passed in plus 3600 per hour of the zone. In
        // zone 3 the value is 1000 + 10800 = 11800.
        EXPECT_NE(std::string::npos, events[0].find("\"dateUnix\": " + std::to_string(1000 + 3600 * zone)))
            << events[0];
        EXPECT_NE(std::string::npos, events[0].find("\"timezone\": " + std::to_string(zone))) << events[0];
    }
    m.timeSync->setFtapi(nullptr);
    m.timeSync->dateTimeEvent(0, 1000);  // no server: nothing built
    EXPECT_TRUE(TakeEvents(*m.testApi).empty());
    // Puts the pointer back so that the menu enters TearDown() as start() left it.
    m.timeSync->setFtapi(m.testApi);
}

TEST_F(TimeSyncTest, OnlyAWhollyDecimalStampIsRead)
{
    Menu& m = start();
    // -1 means no usable stamp and is kept apart from the valid time 0. A plain strtol would take
    // " 12" and "-5" and read "12ab" as 12; here the blank, the sign, the trailing letters and a
    // number beyond the range are all refused.
    const struct {
        const char* text;  // nullptr: no file
        time_t read;
    } cases[] = {
        {nullptr, -1}, {"1700000000", 1700000000}, {"12ab", -1}, {"", -1}, {" 12", -1},
        {"-5", -1},    {"99999999999999999999", -1}, {"0", 0},
    };
    for (const auto& c : cases) {
        ::unlink(stampPath().c_str());
        // nullptr leaves the file absent while "" writes an empty one; both have to read as -1.
        if (c.text)
            LcdRoot().writeFile("/Varno/timestamp", c.text);
        EXPECT_EQ(c.read, m.timeSync->getTimeStamp()) << (c.text ? c.text : "(none)");
    }
}
