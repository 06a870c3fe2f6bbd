// The Menu object on a fresh register root with real databases: its graph
// built and released (the sanitizer stage runs this), its fresh values, the
// log level operations, the fiscal data refresh against the fake core and
// the status bar clock of the device editions.
#include "ami.h"
#include "fcfake/fcfake.h"
#include "fcclient/fclib.h"
#include "test_menu_fixture.h"
#include "ugfx.h"
#include "equipment.h"
#include "standins.h"
#include "timeSync.h"
#include "sqlWrapper.h"

#include <sys/stat.h>

TEST_F(MenuTest, FreshMenuHoldsItsDefaultsAndBuildsItsGraph)
{
    Menu& m = make();
    EXPECT_EQ(2, m.logLevel);
    EXPECT_TRUE(m.useNtpd);
    EXPECT_FALSE(m.testApiEnabled);
    EXPECT_EQ(244, m.curRootId);
    EXPECT_EQ(0, m.menuReady.load());
    EXPECT_EQ(31, m.asyncKey.load());
    EXPECT_FALSE(m.asyncKeyRun.load());
    EXPECT_FALSE(m.asyncKeyReady.load());
    EXPECT_EQ(0, m.ofdMemoryExhausted.load());
    EXPECT_EQ("2.30.0", m.softwareVersion);
    EXPECT_EQ("/userScripts/net_ip/net_ip", m.netIpScript);
    EXPECT_EQ(60, m.pollPeriod);
    EXPECT_EQ(1, m.scrollWrapMask);
    EXPECT_EQ(1, m.regPending);
    EXPECT_EQ(1, m.cabHandshakeNeeded);
    EXPECT_EQ(-1, m.poll.result);
    EXPECT_EQ(-1, m.jsonUpdate.status);

    // The shared services and who holds a second reference.
    ASSERT_TRUE(m.lcd && m.keypad && m.printer && m.bios && m.taxes && m.cloud && m.timeSync && m.net);
    EXPECT_EQ(m.testApi, m.lcd->testApi);
    EXPECT_EQ(m.keypad.get(), Keypad::keypad);
    EXPECT_EQ(m.taxes, m.cloud->getTaxes());
    EXPECT_EQ(m.testApi, m.timeSync->getFtapi());
    EXPECT_EQ(nullptr, m.loaderRunner);
    EXPECT_EQ(nullptr, m.markingCode);

    // The stores made their files.
    struct stat st {};
    for (const char* db : {"/Varno/agentsDb.db"})
        EXPECT_EQ(0, ::stat(LcdRoot().at(db).c_str(), &st)) << db;

    // The eight self-tests, by module: the NAND and the drawer work in this
    // root (its files, the drawer's record), the printer's only prints its
    // page (the operator judges it); the keyboard test is given up by a long
    // Cancel, the others find no device.
    ASSERT_EQ(8u, m.checkFunc.size());
    uint8_t id = 0;
    for (const auto& entry : m.checkFunc) {
        EXPECT_EQ(id++, entry.first);
        if (entry.first == Equipment::USB) {
            // The stick check searches on the tick source (blkid's stand-in
            // lists no stick), then asks: Cancel.
            StandIns standIns(LcdRoot().path());
            standIns.remove("blkid.out");
            press(KEY_CANCEL);
            EXPECT_FALSE(withClock([&] { return entry.second(); }));
            continue;
        }
        if (entry.first == Equipment::KEYBOARD_BEEPER)
            KeyHold(KEY_CANCEL);
        const bool works = entry.first == Equipment::NAND || entry.first == Equipment::PRINTER ||
                           entry.first == Equipment::DRAWER;
        EXPECT_EQ(works, entry.second()) << int(entry.first);
    }
}

TEST_F(MenuTest, UpdateLogLevelTakesOnlyTheFourUpperCaseWords)
{
    Menu& m = make();
    struct Case {
        const char* text;
        bool accepted;
        int level;  // logLevel afterwards
    } cases[] = {
        {"ERROR", true, 1}, {"debug", false, 1}, {"WARNING", true, 2}, {"INFO", true, 3},
        {"Info", false, 3}, {"DEBUG", true, 4},  {"", false, 4},       {"DEBUG ", false, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.accepted, m.updateLogLevel(c.text)) << '"' << c.text << '"';
        EXPECT_EQ(c.level, m.logLevel) << '"' << c.text << '"';
    }
}

TEST_F(MenuTest, LogLevelChooseStoresTheLevelAndEndsWithEnterEvenWhenTheLogCannotBeEmptied)
{
    Menu& m = make();
    const std::string messages = LcdRoot().at("/var/log/messages");
    struct Case {
        LOG_LEVELS level;
        bool logWritable;
    } cases[] = {{LOG_LEVEL_INFO, true}, {LOG_LEVEL_ERROR, false}};
    for (const Case& c : cases) {
        ::unlink(messages.c_str());
        ::rmdir(messages.c_str());
        if (c.logWritable)
            LcdRoot().writeFile("/var/log/messages", "old lines\n");
        else
            ASSERT_EQ(0, ::mkdir(messages.c_str(), 0755));  // a directory cannot be emptied as a file
        setLogLevel_c(LOGSTORE_DEBUG);

        EXPECT_EQ(KEY_ENTER, m.log_level_choose(c.level));

        EXPECT_EQ(static_cast<int>(c.level), getLogLevel_c());
        EXPECT_EQ(c.level, m.config.LOG_TYPE);
        sqlWrapper db;
        Config back;
        ASSERT_EQ(0, db.updateOptimized(1, ::LOG_TYPE, &back));
        EXPECT_EQ(c.level, back.LOG_TYPE);
        if (c.logWritable) {
            EXPECT_EQ("\n", LcdRoot().readFile("/var/log/messages"));
        }
        setLogLevel_c(LOGSTORE_DEBUG);
        EXPECT_EQ(!c.logWritable, logged("Failed to clear log from menu.cpp"));
    }
    ::rmdir(messages.c_str());

    // Without the configuration database nothing is stored.
    m.sqlWrapper.reset();
    EXPECT_EQ(0, m.log_level_choose(LOG_LEVEL_DEBUG));
    EXPECT_TRUE(logged("log_level_choose, nullptr!"));
}

TEST_F(MenuTest, FiscalDataInitAsksTheCoreOnlyInTheFiscalStage)
{
    Menu& m = make();
    fcfake::FakeCore fake;
    ASSERT_TRUE(fake.start());
    linkToFakeCore(m, fake);
    m.printer->shiftNumber = 5;

    struct Case {
        int64_t stage;
        uint8_t coreError;  // the answer to the shift state query
        bool result;
        size_t frames;
        uint16_t shift;  // printer's shift number afterwards
    } cases[] = {
        {0, 0, true, 0, 5},   // STUDY
        {1, 0, true, 0, 5},   // ENVD
        {2, 0, true, 1, 17},  // FISCAL: the shift number is copied
        {2, 1, false, 1, 17}, // FISCAL, the core refuses: nothing copied
    };
    for (const Case& c : cases) {
        fake.clearRecord();
        if (c.frames > 0)
            fake.push(0x78, {c.coreError, {"6", "17", "1", "3"}});
        m.config.STAGE = c.stage;
        EXPECT_EQ(c.result, withClock([&] { return m.fiscal_data_init(); })) << c.stage;
        const std::vector<fcfake::Received> got = fake.received();
        EXPECT_EQ(c.frames, got.size()) << c.stage;
        for (const fcfake::Received& r : got)
            EXPECT_EQ(0x78, r.code);
        EXPECT_EQ(c.shift, m.printer->shiftNumber) << c.stage;
    }
    libSetTimeouts(3000, 30000);
}

TEST_F(MenuTest, BusAndCourierEditionsShowNoClockInTheStatusBar)
{
    ASSERT_FALSE(AmI::_busArticles.empty());
    ASSERT_FALSE(AmI::_courierArticles.empty());
    struct Case {
        std::string article;
        bool clock;
    } cases[] = {{"", true}, {AmI::_busArticles.front(), false}, {AmI::_courierArticles.front(), false}};
    for (const Case& c : cases) {
        storeArticle(c.article);
        Menu& m = make();
        EXPECT_EQ(c.article, m.config.ARTICLE);
        EXPECT_EQ(c.clock, Ugfx::getNeedDrawTime()) << c.article;
        menu.reset();
    }
}

TEST(MenuPollRecord, ClearModesEmptyTheirParts)
{
    auto filled = [] {
        JSON::JSON_POLL_ p;
        p.taskResults.push_back(JSON::JSON_TASK_RESULTS{});
        p.tasks.push_back(JSON::JSON_TASK{});
        p.taskData.registrations.push_back(JSON::JSON_REGISTRATION{});
        p.taskData.modifyBanner.taskId = 9;
        p.result = 0;
        return p;
    };
    struct Case {
        int mode;  // -1: the one-argument clear
        bool results, tasks, data;  // still there afterwards
        int32_t result;
    } cases[] = {{-1, false, false, false, -1}, {1, true, false, false, -1}, {2, false, true, true, 0}, {3, true, true, true, 0}};
    for (const Case& c : cases) {
        JSON::JSON_POLL_ p = filled();
        if (c.mode < 0)
            JSON::json_poll_clear(&p);
        else
            JSON::json_poll_clear(&p, c.mode);
        EXPECT_EQ(c.results, !p.taskResults.empty()) << c.mode;
        EXPECT_EQ(c.tasks, !p.tasks.empty()) << c.mode;
        EXPECT_EQ(c.data, !p.taskData.registrations.empty()) << c.mode;
        EXPECT_EQ(c.data ? 9u : 0u, p.taskData.modifyBanner.taskId) << c.mode;
        EXPECT_EQ(c.result, p.result) << c.mode;
    }
    JSON::json_poll_clear(nullptr);  // nothing to clear, no crash
    JSON::json_poll_clear(nullptr, 1);
}
