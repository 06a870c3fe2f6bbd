// Steps of the menu thread's start-up that have a screen or a marker file of
// their own, and the first login's step into the sale screen, on a Menu
// without a fiscal core (its link state set by hand) and on the manual clock.
#include "EncodeConvertor.h"
#include "events_peek.h"
#include "test_menu_fixture.h"
#include "bios.h"

#include <unistd.h>

namespace {

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool Exists(const std::string& boardPath)
{
    return ::access(LcdRoot().at(boardPath).c_str(), F_OK) == 0;
}

class MenuWorkTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        LcdRoot().mkdirs("/flags");
        LcdRoot().mkdirs("/download");
        for (const char* p : {"/flags/backupWas", "/flags/revertWas", "/download/varnoUpdate.tar"})
            ::unlink(LcdRoot().at(p).c_str());
    }
    // Runs `call` and moves the clock a tick (10 ms) at a time until it
    // returns; the ticks it took.
    template <class F>
    uint32_t ticksOf(F call)
    {
        auto f = std::async(std::launch::async, call);
        uint32_t ticks = 0;
        while (f.wait_for(std::chrono::milliseconds(ticks == 0 ? 20 : 1)) != std::future_status::ready &&
               ticks < 3000) {
            Platform_TicksAdvance(1);
            ++ticks;
        }
        f.get();
        return ticks;
    }
};

}  // namespace

TEST_F(MenuWorkTest, StartUpScreenLinesAreTheLoadersOwn)
{
    Menu& m = make();
    m.startupLoaderLines();
    std::string l1, l2, l3;
    m.lcd->lcd_get_custom_loader_strings(l1, l2, l3);
    EXPECT_EQ(toCp866("Идёт запуск"), l1);
    EXPECT_EQ(toCp866("ККТ"), l2);
    EXPECT_EQ(".", l3);
}

TEST_F(MenuWorkTest, RestoreNoticeIsShownAtMostFiveSecondsReportedOnceAndRemoved)
{
    LcdRoot().mkdirs("/flags");
    // A key ends the notice (and the keypad of this process has started).
    LcdRoot().writeFile("/flags/backupWas", "");
    Menu& first = make();
    press(KEY_ENTER);
    ticksOf([&] { first.startupRestoreNotice(); });
    EXPECT_FALSE(Exists("/flags/backupWas"));
    first.loader(false);

    FreshLogDb(logPath());
    LcdRoot().writeFile("/flags/backupWas", "");
    Menu& m = make();
    const uint32_t ticks = ticksOf([&] { m.startupRestoreNotice(); });
    // No key: the notice goes after 5 s of the platform clock.
    EXPECT_GE(ticks, 490u);
    EXPECT_LE(ticks, 600u);
    EXPECT_TRUE(EventsPeek::queued(*m.testApi, "восстановлена"));
    EXPECT_FALSE(Exists("/flags/backupWas"));
    EXPECT_EQ(1u, Count(logText(), "Menu::sendStatistics not built"));
    // The loader is back with the start-up's lines.
    std::string l1, l2, l3;
    m.lcd->lcd_get_custom_loader_strings(l1, l2, l3);
    EXPECT_EQ(toCp866("Идёт запуск"), l1);
    m.loader(false);

    // The next start finds no marker: nothing shown, nothing reported.
    TakeEvents(*m.testApi);
    ticksOf([&] { m.startupRestoreNotice(); });
    EXPECT_FALSE(EventsPeek::queued(*m.testApi, "восстановлена"));
    EXPECT_EQ(1u, Count(logText(), "Menu::sendStatistics not built"));
}

TEST_F(MenuWorkTest, ManualRevertMarkerIsReportedOnlyWithAVersionAndAlwaysRemoved)
{
    struct Case {
        bool present;
        std::string text;
        std::string logLine;  // empty: nothing reported
    } cases[] = {
        {false, "", ""},
        {true, "", ""},
        {true, "2.29.4", "MANUAL REVERT FROM VERSION= 2.29.4"},
    };
    for (const Case& c : cases) {
        FreshLogDb(logPath());
        if (c.present)
            LcdRoot().writeFile("/flags/revertWas", c.text);
        Menu& m = make();
        m.startupManualRevert();
        const std::string log = logText();
        EXPECT_FALSE(Exists("/flags/revertWas")) << c.text;
        EXPECT_EQ(c.logLine.empty() ? 0u : 1u, Count(log, "Menu::sendStatistics not built")) << c.text;
        EXPECT_EQ(c.logLine.empty() ? 0u : 1u, Count(log, "MANUAL REVERT")) << log;
        if (!c.logLine.empty()) {
            EXPECT_EQ(1u, Count(log, c.logLine)) << log;
        }
    }
}

TEST_F(MenuWorkTest, UpdateArchiveWhileUpdatesAreDisabledIsToldForAtMostFiveSeconds)
{
    // The update service (not built) answers that updates are disabled.
    for (bool archive : {false, true}) {
        if (archive)
            LcdRoot().writeFile("/download/varnoUpdate.tar", "x");
        Menu& m = make();
        const uint32_t ticks = ticksOf([&] { m.startupUpdateNotice(); });
        EXPECT_EQ(archive ? 1 : 0, m.updateLoaded.load());
        EXPECT_EQ(archive, EventsPeek::queued(*m.testApi, "для обновления"));
        if (archive) {
            EXPECT_GE(ticks, 490u);
            EXPECT_LE(ticks, 700u);
        } else {
            EXPECT_LT(ticks, 10u);
        }
    }
}

TEST_F(MenuWorkTest, FirstStartGoesToTheSaleScreenOnlyWithAShiftOpen)
{
    struct Case {
        const char* name;
        bool linked;
        bool coreShift;
        int64_t stage;
        uint8_t shiftTimer;
        size_t sales;
        bool toRoot;
    } cases[] = {
        {"no link", false, true, 0, 1, 0, false},
        {"open in the core", true, true, 2, 0, 1, false},
        {"training shift", true, false, 0, 1, 1, false},
        {"ENVD shift", true, false, 1, 1, 1, false},
        {"fiscal, shift timer only", true, false, 2, 1, 0, true},
        {"closed", true, false, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        FreshLogDb(logPath());
        Menu& m = make();
        m.createMenu();
        // Without its goods store the sale screen answers -1 at once.
        m.goodsNew.reset();
        MenuItem* away = m.mainTree.root->children.front();
        m.mainTree.current = away;
        m.bios->setConnected(c.linked);
        m.bios->rus()->shiftOpen = c.coreShift;
        m.config.STAGE = c.stage;
        m.config.SHIFT_TIMER = c.shiftTimer;
        m.first_start();
        const std::string log = logText();
        EXPECT_EQ(c.sales, Count(log, "Menu::sale Null ptr!")) << c.name;
        EXPECT_EQ(c.sales, Count(log, "restorePurchaseBackup: no purchase backup")) << c.name;
        EXPECT_EQ(c.linked ? 0u : 1u, Count(log, "FS ERROR!")) << c.name;
        // The sale screen answered -1, not 4: the menu stays where it was.
        EXPECT_EQ(c.toRoot ? m.mainTree.root : away, m.mainTree.current) << c.name;
        EXPECT_EQ(0, m.scanToInput.load()) << c.name;
        if (c.sales) {
            EXPECT_EQ(Receipt_new::SALE, m.receipt.TYPE) << c.name;
        }
        m.bios->setConnected(false);
    }
}
