// The shift flows of a Menu with its whole object graph against the real
// fiscal core, FN simulator and printer simulator of a registered register:
// the date is confirmed on the keyboard stand-in, the shift state is read
// back from the core and the storage's archive, the reports from printsim's
// pages and the shift events from the test server's queue.
#include "ami.h"
#include "bios_fixture.h"
#include "menu_core.h"
#include "bsp.h"
#include "constants.h"
#include "drawer/drawer_api.h"
#include "events_peek.h"
#include "fake_cloud.h"
#include "fiscal_doc_db.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "counters.h"
#include "platform/system.h"
#include "printer_events.h"
#include "sqlWrapper.h"
#include "testsupport/logdb.h"
#include "varno_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Tests queue their keys with this before the flow starts, so the keys must be pressed in the
// order in which the dialogs will ask for them.
void Press(uint8_t key)
{
    KeyDown(key);
    KeyUp(key);
}

// Each test gets a Menu joined to a running core. A shift is opened through the menu's own flows,
// or straight through menu_->bios->rus() where the opening is only a precondition and its dialogs
// would get in the way.
class MenuShiftCore : public PrintedRegister {
protected:
    void SetUp() override
    {
        PrintedRegister::SetUp();
        // A failed ASSERT leaves only the function it stands in, so SetUp has to ask after each
        // step. Without the return, the later steps would work on a half-built fixture.
        if (HasFatalFailure())
            return;
        restartWithSettlementPlace();
        if (HasFatalFailure())
            return;
        // The files the Menu needs are laid out before it is constructed, and it is started last,
        // on the core that has just been restarted.
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        StartMenuOnCore(conn_, port_, menu_);
        if (HasFatalFailure())
            return;
        // The stage picks the shift logic: at 2 the shift belongs to the core, while the test that
        // sets 0 gets a shift kept in the config and counters.
        menu_->config.STAGE = 2;
        menu_->user = Users::User(fiscal::kCashier, "1234567", "770123456789", "3", Users::RIGHTS_CASHIER);
        ASSERT_TRUE(menu_->bios->rus()->fs_status_get());
    }
    void TearDown() override
    {
        // Some tests have already dropped the Menu in order to stop the core; reset on an empty
        // unique_ptr does nothing, so both cases end here.
        menu_.reset();
        setLogLevel_c(LOGSTORE_INFO);
        // The edition test swaps this singleton. Releasing it here keeps a courier instance out of
        // the next test, even when an ASSERT ended the test early.
        AmI::releaseInstance();
    }
    // The return type follows the call, so flows that return bool, int or nothing all pass through
    // the same helper.
    template <class F>
    auto flow(F call) -> decltype(call())
    {
        return RunMenuFlow(call);
    }
    // Reading takes the events out of the queue: after one SHIFT_OPENED was read, the next call
    // counts none. Keep the text in a variable when several checks need it.
    std::string events() { return MenuEventsText(*menu_); }
    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        // The search goes on one byte after the last hit, so overlapping hits count too: "aa"
        // occurs twice in "aaa".
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    }
    // The flag behind isShiftOpen_get is renewed from the core first. A failed request is recorded
    // as a test failure, but the flag is still returned.
    bool coreShiftOpen()
    {
        EXPECT_TRUE(menu_->bios->rus()->getFSshiftParam());
        return menu_->bios->rus()->isShiftOpen_get();
    }
    // Waits until printsim's pages hold `text` (after the first `from` bytes).
    bool printed(const std::string& text, size_t from = 0)
    {
        // Polls printsim's pages, written from its process.
        for (int i = 0; i < 200; ++i) {
            // The whole paper is read again on each round. `from` is a byte offset, normally the
            // size of the paper taken before the action under test.
            const std::string paper = PaperText(root_);
            if (paper.size() > from && paper.find(text, from) != std::string::npos)
                return true;
            // 200 rounds of 25 ms give the printer about five seconds before the answer is false,
            // so a missing text costs that whole wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // Whether `text` is on paper (after the first `from` bytes) once
    // everything printed so far is: a service line printed now comes out
    // after it, and is waited for.
    bool printedSoFar(const std::string& text, size_t from = 0)
    {
        // The marker lets a test prove that something was not printed without waiting for a
        // timeout. A second call in one test needs a `from` beyond the first marker, or the wait
        // would end on the old one.
        EXPECT_EQ(0, menu_->printer->message_print("PAPER SO FAR"));
        EXPECT_TRUE(printed("PAPER SO FAR", from));
        // The paper is read only after the marker has come out; an earlier copy could lack lines
        // that were still on their way.
        const std::string paper = PaperText(root_);
        return paper.size() > from && paper.find(text, from) != std::string::npos;
    }
    std::string logText() { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }
    std::unique_ptr<Menu> menu_;
};

}  // namespace

TEST_F(MenuShiftCore, FiscalStageOpensTheShiftOnceAndClosesItWithTheZReport)
{
    Menu& m = *menu_;
    ASSERT_FALSE(coreShiftOpen());

    Press(KEY_ENTER);  // the date is right
    // False here means that the shift was opened; at this stage true comes back when it was open
    // already or the date was refused. Below the fiscal stage both outcomes give false, so the
    // tests judge by the core, the events and the counters as well.
    EXPECT_FALSE(flow([&] { return m.action_open_shift(); }));
    EXPECT_TRUE(coreShiftOpen());
    EXPECT_TRUE(printed("ОТЧЕТ ОБ ОТКР. СМ.")) << PaperText(root_);
    std::string shown = events();
    EXPECT_EQ(1u, count(shown, "SHIFT_OPENED")) << shown;
    EXPECT_NE(std::string::npos, shown.find("NOTIFICATION_OPEN_SHIFT")) << shown;
    EXPECT_TRUE(m.imageSendPending);
    // Kept to show that the second attempt leaves the same shift in place: a close and reopen
    // would also end with an open shift, but under another number.
    const uint32_t shift = m.bios->rus()->shift_num_get();

    // Again with the shift open: the message held, nothing opened.
    Press(KEY_ENTER);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(flow([&] { return m.action_open_shift(); }));
    // The flow has to hold the message for about two seconds; 1900 ms leaves a little room for
    // timing. Below the fiscal stage the same message must return in under 1500 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    shown = events();
    EXPECT_NE(std::string::npos, shown.find("\"Смена уже\"")) << shown;
    EXPECT_NE(std::string::npos, shown.find("\"открыта\"")) << shown;
    EXPECT_EQ(0u, count(shown, "SHIFT_OPENED")) << shown;
    EXPECT_EQ(shift, m.bios->rus()->shift_num_get());

    // The PAX terminal's reconciliation, while the shift is still open.
    m.config.TERMINAL_MODE = 3;
    bool reconciledOpen = false;
    // Stands in for the terminal call and records the shift state at the moment it is made, which
    // is the only way to see the order of the two steps afterwards. It returns -1, and the closing
    // is still expected to succeed.
    m.peripheryCalls.reconTotal = [&] {
        reconciledOpen = m.bios->rus()->isShiftOpen_get();
        logINFO_c(0, "%s", "Menu::recon_total reconciled");
        return -1;
    };
    EXPECT_TRUE(flow([&] { return m.action_close_shift(); }));
    // The menu's own flag is checked before the core is asked, because coreShiftOpen renews that
    // flag and would hide a stale one.
    EXPECT_FALSE(m.bios->rus()->isShiftOpen_get());
    EXPECT_FALSE(coreShiftOpen());
    EXPECT_TRUE(printed("ОТЧ. О ЗАКР. СМ.")) << PaperText(root_);
    shown = events();
    EXPECT_EQ(1u, count(shown, "SHIFT_CLOSED")) << shown;
    EXPECT_TRUE(logText().find("Menu::recon_total reconciled") != std::string::npos);
    EXPECT_TRUE(reconciledOpen);  // reconciliation first

    // The storage holds the opening and the closing report, in that order.
    menu_.reset();
    // The menu goes first, since it is the core's client, then the core, and only then is the
    // archive read.
    stopCore();
    const uint32_t last = lastFd();
    uint16_t type = 0;
    archived(last, &type);
    EXPECT_EQ(5u, type);
    // Being exactly one number before the closing report also proves that no other document was
    // made between the two.
    archived(last - 1, &type);
    EXPECT_EQ(2u, type);
}

TEST_F(MenuShiftCore, ARefusedDateOpensNothing)
{
    Menu& m = *menu_;
    Press(KEY_0);
    EXPECT_TRUE(flow([&] { return m.action_open_shift(); }));
    EXPECT_FALSE(coreShiftOpen());
    EXPECT_EQ(std::string::npos, events().find("SHIFT_OPENED"));
    // A plain !printed(...) would wait out its full five seconds; the marker settles the absence
    // as soon as the printer has caught up.
    EXPECT_FALSE(printedSoFar("ОТЧЕТ ОБ ОТКР. СМ."));
}

TEST_F(MenuShiftCore, TheCoresRefusalToCloseIsToldAsAFailure)
{
    Menu& m = *menu_;  // no shift is open: the core refuses the Z report
    // Three things must agree on a refusal: the false result, the error on the screen and the
    // absence of a closing event, so that nobody downstream takes the shift for closed.
    EXPECT_FALSE(flow([&] { return m.action_close_shift(); }));
    const std::string shown = events();
    EXPECT_NE(std::string::npos, shown.find("\"Ошибка\"")) << shown;
    EXPECT_NE(std::string::npos, shown.find("\"выполнения\"")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("SHIFT_CLOSED")) << shown;
}

TEST_F(MenuShiftCore, BelowTheFiscalStageTheRegisterKeepsItsOwnShift)
{
    Menu& m = *menu_;
    m.config.STAGE = 0;
    // This field is the register's own shift flag: 0 is closed, 1 is open. The test starts from a
    // known closed state and follows the flag through the opening and the closing.
    m.config.SHIFT_TIMER = 0;
    // The number is compared with its starting value, so the test does not depend on what the
    // counter held before.
    const long long before = m.counters->get(CURR_SHIFT_NUM);

    Press(KEY_ENTER);
    EXPECT_FALSE(flow([&] { return m.action_open_shift(); }));
    EXPECT_EQ(1, m.config.SHIFT_TIMER);
    EXPECT_FALSE(m.config.OPEN_SHIFT_DATE.empty());
    EXPECT_EQ(before + 1, m.counters->get(CURR_SHIFT_NUM));
    EXPECT_FALSE(coreShiftOpen());
    {
        // A fresh Config and its own connection make sure that the values come from the database
        // and not from the menu's memory. The first argument 1 reads, where StoreFsNumber passes 0
        // to write, and the ORed masks choose the fields.
        Config stored;
        sqlWrapper db;
        ASSERT_EQ(0, db.updateOptimized(1, ::SHIFT_TIMER | ::OPEN_SHIFT_DATE, &stored));
        EXPECT_EQ(1, stored.SHIFT_TIMER);
        EXPECT_EQ(m.config.OPEN_SHIFT_DATE, stored.OPEN_SHIFT_DATE);
    }
    EXPECT_EQ(1u, count(events(), "SHIFT_OPENED"));

    // Open already: the message without a wait, nothing counted.
    Press(KEY_ENTER);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(flow([&] { return m.action_open_shift(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    const std::string shown = events();
    EXPECT_NE(std::string::npos, shown.find("\"Смена уже\"")) << shown;
    EXPECT_EQ(0u, count(shown, "SHIFT_OPENED"));
    EXPECT_EQ(before + 1, m.counters->get(CURR_SHIFT_NUM));

    EXPECT_TRUE(flow([&] { return m.action_close_shift(); }));
    EXPECT_EQ(0, m.config.SHIFT_TIMER);
    EXPECT_EQ(1u, count(events(), "SHIFT_CLOSED"));
    // This shift never reached the core, so its closing must leave no fiscal closing report on the
    // paper.
    EXPECT_FALSE(printedSoFar("ОТЧ. О ЗАКР. СМ."));
}

TEST_F(MenuShiftCore, OutsideOrdersOpenAndCloseWithoutDialogs)
{
    Menu& m = *menu_;
    // No key is queued in this test: these entry points must not wait for a cashier.
    EXPECT_TRUE(flow([&] { return m.extOpenShift(); }));
    EXPECT_TRUE(coreShiftOpen());
    EXPECT_TRUE(flow([&] { return m.external_action_open_shift(); }));  // open already
    // The events are read once after both calls, so a count of one covers them together: the
    // second call returned true without announcing another opening.
    EXPECT_EQ(1u, count(events(), "SHIFT_OPENED"));
    EXPECT_TRUE(flow([&] { return m.externalActionCloseShift(); }));
    EXPECT_FALSE(coreShiftOpen());
    EXPECT_EQ(1u, count(events(), "SHIFT_CLOSED"));
}

TEST_F(MenuShiftCore, ThePrinterCheckStopsOnlyWhenThePaperIsOut)
{
    Menu& m = *menu_;
    root_.writeFile("/run/board_status", "0 1250");
    EXPECT_EQ(0, flow([&] { return m.item_action_shift(); }));
    // This has to be checked before the status changes, because the second call writes the very
    // line that must be absent here.
    EXPECT_EQ(std::string::npos, logText().find("No paper! Shift can't be open!!!"));

    // Only the first figure differs from the earlier status: with 0 the check returns 0, with 8 it
    // returns -1. The file is rewritten under a running menu, so the status must be read anew on
    // each check.
    root_.writeFile("/run/board_status", "8 1250");
    Press(KEY_0);  // the "insert paper" message waits for 0
    EXPECT_EQ(-1, flow([&] { return m.item_action_shift(); }));
    EXPECT_NE(std::string::npos, logText().find("No paper! Shift can't be open!!!"));
}

TEST_F(MenuShiftCore, AShiftOlderThan24HoursIsToldExceptOnTheCourierEdition)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    ASSERT_TRUE(m.bios->getStatusBIOS());
    EXPECT_EQ(0, m.valid_is_shift_24h());

    // 25 hours are 90000 seconds, safely past the limit of 86400. Moving the clock is not enough
    // by itself: the status has to be asked again for KKT_IS_SHIFT_24H to follow.
    ASSERT_EQ(0, Platform_SetClock(::time(nullptr) + 25 * 3600L));
    ASSERT_TRUE(m.bios->getStatusBIOS());
    ASSERT_TRUE(m.bios->KKT_IS_SHIFT_24H);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(0, flow([&] { return m.valid_is_shift_24h(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_NE(std::string::npos, events().find("NOTIFICATION_SHIFT_IS_OVER"));
    EXPECT_NE(std::string::npos, logText().find("SHIFT IS 24H!!!"));

    AmI::releaseInstance();
    AmI::instance(AmI::_courierArticles[0]);
    // The shift and the clock are as they were for the non-zero answer above, so the 0 can come
    // only from the edition.
    EXPECT_EQ(0, m.valid_is_shift_24h());
    AmI::releaseInstance();
}

namespace {

// Stores a table of two numbers with the given one last; the count must match the table's length,
// so both are written in one update. A failed ASSERT here ends only this helper, and the calling
// test goes on.
void StoreFsNumber(const std::string& number)
{
    Config c;
    c.FS_NUMBERS_TABLE = {"9999078900000001", number};
    c.FS_NUMBER_COUNT = 2;
    sqlWrapper db;
    ASSERT_EQ(0, db.updateOptimized(0, ::FS_NUMBER_COUNT | ::FS_NUMBERS_TABLE, &c));
}

}  // namespace

TEST_F(MenuShiftCore, TheBackgroundChecksTellAnOverdueShiftEachTimeAndCloseItForTheRightStorage)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    ASSERT_EQ(0, Platform_SetClock(::time(nullptr) + 25 * 3600L));
    ASSERT_TRUE(m.bios->getStatusBIOS());
    ASSERT_TRUE(m.bios->KKT_IS_SHIFT_24H);

    // Called twice on purpose: the notice is repeated on each check and not remembered as told, so
    // both the events and the log must hold two.
    m.fs_shift_24h_test();
    m.fs_shift_24h_test();
    EXPECT_EQ(2u, count(events(), "SHIFT_24"));
    EXPECT_EQ(2u, count(logText(), "fs_shift_24h_test SHIFT IS 24 HOURS!!!"));

    // The mismatch comes first, because the matching number closes the shift and would leave
    // nothing to refuse. Changing the database alone is enough, so the stored number is read again
    // on each call.
    StoreFsNumber("9999078900009999");  // another storage than the core's
    m.extCloseShift();
    EXPECT_NE(std::string::npos, logText().find("ERROR: WRONG FISCAL STORE NUMBER!"));
    EXPECT_TRUE(coreShiftOpen());

    StoreFsNumber(fiscal::kFnNumber);
    flow([&] { m.extCloseShift(); });
    EXPECT_FALSE(coreShiftOpen());
    EXPECT_NE(std::string::npos, logText().find("extCloseShift close shift ..."));
    EXPECT_EQ(1u, count(events(), "SHIFT_CLOSED"));
    EXPECT_TRUE(printed("ОТЧ. О ЗАКР. СМ."));
}

TEST_F(MenuShiftCore, TheStorageNumberTestRetriesUntilTheStoredNumberMatches)
{
    Menu& m = *menu_;
    StoreFsNumber("9999078900009999");
    m.config.STAGE = 0;
    // False means that the test passed. The wrong number is already stored, so only the stage can
    // be the reason.
    EXPECT_FALSE(flow([&] { return m.valid_fn_test(); }));  // passes at once below the fiscal stage
    EXPECT_EQ(std::string::npos, logText().find("ERROR: WRONG FISCAL STORE NUMBER!"));

    m.config.STAGE = 2;
    // The check does not return while the numbers differ, so it runs on its own thread and this
    // one corrects the stored number. m stays valid for that thread, because a future from
    // std::async waits for it before being destroyed.
    auto run = std::async(std::launch::async, [&] { return m.valid_fn_test(); });
    bool told = false;
    // Polls the event queue, filled by the check's thread.
    for (int i = 0; i < 500 && !told; ++i) {
        told = EventsPeek::queued(*m.testApi, "\"Неверный\"") && EventsPeek::queued(*m.testApi, "\"ФН\"");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(told);
    // Still running 100 ms after the message was seen: the check keeps trying and does not give up
    // once it has told the cashier.
    EXPECT_EQ(std::future_status::timeout, run.wait_for(std::chrono::milliseconds(100)));
    StoreFsNumber(fiscal::kFnNumber);
    // The wait is bounded because get() alone would block for as long as the check kept retrying.
    ASSERT_EQ(std::future_status::ready, run.wait_for(std::chrono::seconds(10)));
    EXPECT_FALSE(run.get());
    EXPECT_NE(std::string::npos, logText().find("ERROR: WRONG FISCAL STORE NUMBER!"));
}

TEST_F(MenuShiftCore, ADelayedRegistrationBlocksOnceItsDayHasCome)
{
    Menu& m = *menu_;
    const time_t now = Platform_Time();
    // Zero and negative times count as no delayed registration, although they lie in the past. Of
    // the real times, one second ago is due and an hour ahead is not.
    const struct {
        int64_t time;
        bool due;
    } cases[] = {{0, false}, {-5, false}, {now - 1, true}, {now + 3600, false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.due, m.isTimeToDelayReg(c.time)) << c.time;

    EXPECT_EQ(0, m.checkFiscalBlocker(true));  // nothing stored
    flow([&] { m.checkDaysBeforeDelayedReg(); });
    EXPECT_EQ(std::string::npos, events().find("Перерегистрация"));
    JSON::JSON_REGISTRATION task;
    task.taskId = 7;
    task.regType = 2;
    task.regData = "{}";
    char day[16];
    // The task stores a calendar day and not a moment, so tomorrow is formatted in local time; a
    // UTC date could be a day off around midnight.
    const time_t tomorrow = now + 86400;
    struct tm t;
    localtime_r(&tomorrow, &t);
    std::strftime(day, sizeof day, "%Y-%m-%d", &t);
    task.executeDate = day;
    ASSERT_TRUE(m.sqlWrapper->storeDelayedRegistration(task));
    EXPECT_EQ(0, m.checkFiscalBlocker(true));
    // Drops what has been queued so far, so that the reminder found below can come only from the
    // next call.
    TakeEvents(*m.testApi);
    flow([&] { m.checkDaysBeforeDelayedReg(); });
    EXPECT_NE(std::string::npos, events().find("\"через 1 дн.\""));

    // Two days on, the task's day is past by one, so the blocker's answer turns from 0 to 1.
    ASSERT_EQ(0, Platform_SetClock(now + 2 * 86400L));
    EXPECT_EQ(1, m.checkFiscalBlocker(true));
    EXPECT_NE(std::string::npos, logText().find("checkFiscalBlocker:: block, it's time to delay reg!"));
    EXPECT_EQ(std::string::npos, events().find("перерегистрация"));  // silent
    Press(KEY_ENTER);
    // With false the same block is also shown on the screen, and the key queued above answers that
    // message.
    EXPECT_EQ(1, flow([&] { return m.checkFiscalBlocker(false); }));
    EXPECT_NE(std::string::npos, events().find("\"Необходима перерегистрация кассы!\""));
}

namespace {

void Type(std::initializer_list<uint8_t> keys)
{
    for (uint8_t k : keys)
        Press(k);
}

// Each opening adds one line to the file, so the line ends are counted; a last line without its
// end would not count.
size_t DrawerOpenings(const TestRoot& root)
{
    const std::string text = root.readFile(DRAWER_OPENINGS_PATH);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

TEST_F(MenuShiftCore, TheXReportIsPrintedInAnOpenShift)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    const size_t before = PaperText(root_).size();
    EXPECT_TRUE(flow([&] { return m.xReport(); }));
    EXPECT_TRUE(printed("ОТЧЕТ X 00001")) << PaperText(root_).substr(before);
}

TEST_F(MenuShiftCore, CashInRaisesTheCountersAndCashOutBeyondTheDrawerIsRefused)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    // The starting values are kept so that the checks below measure the change made by each
    // operation.
    const long long inserted = m.counters->get(INSERTION);
    const long long drawer = m.counters->get(CASH_IN_FINAL);

    // The amount is typed in roubles and counted in kopecks: 500 becomes 50000.
    Type({KEY_5, KEY_0, KEY_0, KEY_ENTER});
    EXPECT_TRUE(flow([&] { return m.res_insert(INSERTION); }));
    EXPECT_EQ(inserted + 50000, m.counters->get(INSERTION));
    EXPECT_EQ(1, m.counters->get(INSERTION_CNT));
    EXPECT_EQ(drawer + 50000, m.counters->get(CASH_IN_FINAL));
    EXPECT_EQ(1u, DrawerOpenings(root_));
    EXPECT_TRUE(printed("ВНЕСЕНИЕ")) << PaperText(root_);
    int64_t coreCash = 0;
    ASSERT_TRUE(m.bios->rus()->getCashInDrawer(coreCash));
    EXPECT_EQ(50000, coreCash);

    // More than the drawer holds: the core refuses, nothing changes.
    TakeEvents(*m.testApi);
    // 900 roubles are 90000 kopecks against the 50000 in the drawer. The counters may move only
    // after the core has accepted the operation, or the register and the core would disagree about
    // the cash.
    Type({KEY_9, KEY_0, KEY_0, KEY_ENTER});
    EXPECT_FALSE(flow([&] { return m.res_insert(RESERVE); }));
    EXPECT_NE(std::string::npos, logText().find("INSERT/RESERVE ERROR!!!"));
    const std::string shown = events();
    EXPECT_NE(std::string::npos, shown.find("\"Ошибка\"")) << shown;
    EXPECT_EQ(0, m.counters->get(RESERVE));
    EXPECT_EQ(0, m.counters->get(RESERVE_CNT));
    EXPECT_EQ(drawer + 50000, m.counters->get(CASH_IN_FINAL));
    EXPECT_EQ(1u, DrawerOpenings(root_));
    // Nor is a money document made of it: the last one is the cash-in's.
    ASSERT_EQ(1u, m.moneyReport.documents.size());
    EXPECT_EQ("MONEY_IN", m.moneyReport.documents[0].type);
    EXPECT_EQ(50000u, m.moneyReport.documents[0].sum);
    ASSERT_TRUE(m.bios->rus()->getCashInDrawer(coreCash));
    EXPECT_EQ(50000, coreCash);

    // Within it: accepted.
    Type({KEY_2, KEY_0, KEY_0, KEY_ENTER});
    EXPECT_TRUE(flow([&] { return m.res_insert(RESERVE); }));
    EXPECT_EQ(20000, m.counters->get(RESERVE));
    // 50000 put in less 20000 taken out leaves 30000 above the starting value.
    EXPECT_EQ(drawer + 30000, m.counters->get(CASH_IN_FINAL));
    EXPECT_EQ(2u, DrawerOpenings(root_));
}

TEST_F(MenuShiftCore, StorageDocumentsArePrintedByNumberOrAllAndAnUnknownNumberIsNotFound)
{
    Menu& m = *menu_;
    // getLastFdNum returns the number fetched by this request, so the request has to come first,
    // and again after new documents when the fresh number is needed.
    ASSERT_TRUE(m.bios->rus()->last_fd_num_ask());
    const uint32_t last = m.bios->rus()->getLastFdNum();
    ASSERT_GE(last, 1u);

    Type({KEY_1, KEY_ENTER});
    EXPECT_TRUE(flow([&] { return m.fs_one_doc_unload_mode(); }));
    EXPECT_TRUE(printed("ОТЧЕТ О РЕГ")) << PaperText(root_);

    for (uint8_t k : {KEY_9, KEY_0}) {  // 9 is beyond the last, 0 names none
        // Emptied on each round; otherwise the message for 9 would also satisfy the check for 0.
        TakeEvents(*m.testApi);
        Type({k, KEY_ENTER});
        EXPECT_FALSE(flow([&] { return m.fs_one_doc_unload_mode(); }));
        const std::string shown = events();
        EXPECT_NE(std::string::npos, shown.find("\"Документ\"")) << shown;
        EXPECT_NE(std::string::npos, shown.find("\"не найден\"")) << shown;
    }

    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));  // one more document
    TakeEvents(*m.testApi);
    // The registration report is already on the paper from the single print above, so only what
    // comes after this offset proves that the full run printed it again.
    const size_t before = PaperText(root_).size();
    Press(KEY_ENTER);
    EXPECT_TRUE(flow([&] { return m.fs_all_doc_unload_mode(); }));
    // `last` was read before the shift was opened, so the opening report has the number last + 1,
    // and the run must reach it.
    EXPECT_NE(std::string::npos, events().find("\"" + std::to_string(last + 1) + "\""));
    EXPECT_TRUE(printed("ОТЧЕТ О РЕГ", before));
    EXPECT_TRUE(printed("ОТЧЕТ ОБ ОТКР. СМ.", before));

    EXPECT_TRUE(flow([&] { return m.fiscal_result_all_mode(); }));
}

TEST_F(MenuShiftCore, StorageDocumentsAreSavedOneFileEachOrNotAtAll)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    ASSERT_TRUE(m.bios->rus()->last_fd_num_ask());
    // Taken after the opening of the shift, so its report is included; this number is also the
    // count of files expected below.
    const uint32_t last = m.bios->rus()->getLastFdNum();
    const std::string dir = root_.at("/Varno/Fiscal_Docs_Bin");
    namespace fs = std::filesystem;

    Press(KEY_CANCEL);
    EXPECT_EQ(0, flow([&] { return m.fiscal_docs_bin_save_mode(); }));
    EXPECT_FALSE(fs::exists(dir));

    // The folder's place is taken by a file: nothing can be written.
    root_.writeFile("/Varno/Fiscal_Docs_Bin", "x");
    TakeEvents(*m.testApi);
    Press(KEY_ENTER);
    // A failed save returns 0 just as a cancelled one does; the error message is what tells them
    // apart.
    EXPECT_EQ(0, flow([&] { return m.fiscal_docs_bin_save_mode(); }));
    EXPECT_NE(std::string::npos, events().find("\"Ошибка\""));
    // A failed save must not leave partly written files behind, wherever under the folder they
    // were being made.
    for (const auto& e : fs::recursive_directory_iterator(root_.at("/Varno")))
        EXPECT_EQ(std::string::npos, e.path().string().find(".part")) << e.path();
    // The file in the way has to go before the folder of the same name can be created.
    fs::remove(dir);

    Press(KEY_ENTER);
    // The result is the number of documents saved, one for each number from 1 to the last, and the
    // files are then counted independently.
    EXPECT_EQ(static_cast<int>(last), flow([&] { return m.fiscal_docs_bin_save_mode(); }));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        ++files;
        EXPECT_GT(fs::file_size(e.path()), 0u) << e.path();
        EXPECT_EQ(".bin", e.path().extension().string());
    }
    EXPECT_EQ(last, files);
    // A file is named by document number and type: the first is the registration report, type 1,
    // and the last is the shift opening, type 2.
    EXPECT_TRUE(fs::exists(dir + "/1_type1.bin"));
    EXPECT_TRUE(fs::exists(dir + "/" + std::to_string(last) + "_type2.bin"));

    menu_->bios->setConnected(false);
    stopCore();  // the status can no longer be read
    // An unreadable status gives -1, distinct from the 0 of a cancelled or failed save. No key is
    // queued, since the call must end before it asks anything.
    EXPECT_EQ(-1, m.fiscal_docs_bin_save_mode());
}

TEST_F(MenuShiftCore, AStoredDocumentIsReprintedAndAMissingOneIsNotFound)
{
    Menu& m = *menu_;
    FiscalDocDb* store = FiscalDocDb::instance();
    store->createTable();
    std::vector<fiscal_doc> lines(1);
    // The stored lines are in the CP866 encoding, so the text is converted before it is saved.
    lines[0].text = toCp866("КОПИЯ ЧЕКА 17");
    ASSERT_EQ(0, store->saveFiscalDoc(lines, 17));

    // With true no number is asked for, and the one stored document is printed. With false the
    // number is typed, and 18 has no document.
    EXPECT_TRUE(flow([&] { return m.printFiscalDocFromDB(true); }));
    EXPECT_TRUE(printed("КОПИЯ ЧЕКА 17")) << PaperText(root_);

    Type({KEY_1, KEY_8, KEY_ENTER});
    EXPECT_FALSE(flow([&] { return m.printFiscalDocFromDB(false); }));
    const std::string shown = events();
    EXPECT_NE(std::string::npos, shown.find("\"не найден\"")) << shown;
    FiscalDocDb::releaseInstance();
}

TEST_F(MenuShiftCore, AReRegistrationForAnOfdChangePrintsTheOfdDocumentFirst)
{
    Menu& m = *menu_;
    m.bios->rus()->fnFlags[2] = true;  // the OFD reason
    // Marks where the old paper ends, so that only a document printed by this call can match.
    const size_t before = PaperText(root_).size();
    EXPECT_EQ(0u, flow([&] { return m.registration_all(1u << 20); }));
    EXPECT_TRUE(printed("Перерегистрация ККТ в ОФД", before)) << PaperText(root_).substr(before);
}

TEST_F(MenuShiftCore, TheStorageIsNotClosedWithAShiftOpenOrDocumentsForTheOfd)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    // The open shift is tested first and then closed, so the second refusal can come only from the
    // documents still waiting.
    EXPECT_FALSE(flow([&] { return m.fsCloseMode(); }));
    EXPECT_NE(std::string::npos, events().find("\"Закройте\""));
    ASSERT_TRUE(m.bios->rus()->closeShift(fiscal::kCashier));

    // The registration report and the shift reports wait for the OFD.
    EXPECT_FALSE(flow([&] { return m.fsCloseMode(); }));
    EXPECT_NE(std::string::npos, events().find("\"не переданы в ОФД\""));
    // The mode flags are renewed before they are read, so they show the storage's real state after
    // both refusals.
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    EXPECT_TRUE(m.bios->rus()->isFiscalMode_get());
    EXPECT_FALSE(m.bios->rus()->isPostFiscalMode_get());
}

namespace {

// Autonomous: nothing waits for an OFD.
class MenuShiftCoreAutonomous : public MenuShiftCore {
protected:
    // The only difference from MenuShiftCore: the whole SetUp is inherited and works with this
    // mode.
    uint8_t workModes() const override { return 0x02; }
};

}  // namespace

TEST_F(MenuShiftCoreAutonomous, TheStorageIsClosedOnceTheCashierConfirms)
{
    Menu& m = *menu_;
    // The test keeps its own share of the object, so it can read the call counter while the menu
    // uses the same one.
    auto cloud = std::make_shared<FakeCloud>();
    m.cloud = cloud;
    Press(KEY_CANCEL);
    EXPECT_FALSE(flow([&] { return m.fsCloseMode(); }));
    const std::string shown = events();
    EXPECT_NE(std::string::npos, shown.find("\"Закрыть\"")) << shown;
    EXPECT_NE(std::string::npos, shown.find("\"ФН?\"")) << shown;
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    EXPECT_FALSE(m.bios->rus()->isPostFiscalMode_get());

    Press(KEY_ENTER);
    EXPECT_TRUE(flow([&] { return m.fsCloseMode(); }));
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    // Either sign of a closed storage is accepted: it is in the post-fiscal mode, or it is no
    // longer in the fiscal one.
    EXPECT_TRUE(m.bios->rus()->isPostFiscalMode_get() || !m.bios->rus()->isFiscalMode_get());
    EXPECT_EQ(fiscal::kFnNumber, m.printer->fiscal_data.fn_number);
    EXPECT_NE(0u, m.printer->fiscal_data.fd_number);
    EXPECT_EQ(1, cloud->cashInfoCalls.load());  // after the closing only
    // Getting the lock shows that the flow has let go of it on its way out. It is given back at
    // once, as the mutex is destroyed together with the menu.
    EXPECT_TRUE(m.cabinetMutex.try_lock());
    m.cabinetMutex.unlock();

    menu_.reset();
    stopCore();
    uint16_t type = 0;
    archived(lastFd(), &type);
    EXPECT_EQ(6u, type);  // the closing report
}

TEST_F(MenuShiftCore, GoldenPictureOfTheShiftAlreadyOpenMessage)
{
    Menu& m = *menu_;
    // Opened straight through the core, so no opening screens are drawn before the message that is
    // compared.
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    Press(KEY_ENTER);
    // The message stays on the screen after its hold.
    EXPECT_TRUE(flow([&] { return m.action_open_shift(); }));
    ExpectGoldenFramebuffer(root_, BinPath("fbshot"), LCD_GOLDEN, "shift_already_open");
}

TEST_F(MenuShiftCore, TheOfdSettingsAreSavedOnAFiscalRegister)
{
    Menu& m = *menu_;
    m.config.KKT_MODE = 0;
    m.config.OFD_SERVER_ADDRESS = "ofd.example";
    m.config.OFD_SERVER_PORT = 7779;
    m.config.CHECK_RECEIPT_ADDRESS = "check.example";
    // One Enter for each of the three steps, accepting the values preset in the config.
    for (int i = 0; i < 3; ++i)
        Press(KEY_ENTER);
    EXPECT_EQ(KEY_ENTER, flow([&] { return m.ofd_settings(); }));
    const std::string shown = events();
    EXPECT_NE(std::string::npos, shown.find("Шаг 3/3 Сайт проверки чека")) << shown;
    std::string address;
    int port = 0;
    // The settings end up in two places: the server's address and port are read back from the
    // core, the receipt-check site from the database.
    ASSERT_TRUE(m.bios->rus()->getOFDSettings(address, port));
    EXPECT_EQ("ofd.example", address);
    EXPECT_EQ(7779, port);
    Config stored;
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(1, ::CHECK_RECEIPT_ADDRESS, &stored));
    EXPECT_EQ("check.example", stored.CHECK_RECEIPT_ADDRESS);
}

TEST_F(MenuShiftCoreAutonomous, TheOfdSettingsAreRefusedInTheAutonomousMode)
{
    Menu& m = *menu_;
    m.config.KKT_MODE = 1;
    m.config.OFD_SERVER_ADDRESS = "changed.example";
    // No key is queued: the refusal must come before the first step, so neither a step's screen
    // nor the changed address may appear.
    EXPECT_EQ(0, flow([&] { return m.ofd_settings(); }));
    const std::string shown = events();
    EXPECT_NE(std::string::npos, shown.find("\"Автономный\"")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("Шаг")) << shown;
    std::string address;
    int port = 0;
    ASSERT_TRUE(m.bios->rus()->getOFDSettings(address, port));
    EXPECT_NE("changed.example", address);
}

TEST_F(MenuShiftCore, TheCoresAutomaticCashOutAtTheClosingIsCounted)
{
    Menu& m = *menu_;
    int mask = 0;
    // The original mask is kept and put back at the end; only the bit 4 is changed in between.
    ASSERT_TRUE(m.bios->rus()->getCalcMask(mask));
    // The rounds build on each other. The first puts in 30000 and leaves it in the drawer. The
    // second adds another 30000, and the automatic cash-out takes all 60000, leaving 0.
    const struct {
        bool automatic;
        long long withdrawn;
        long long drawer;
    } cases[] = {{false, 0, 30000}, {true, 30000 + 30000, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(m.bios->rus()->setCalcMask(c.automatic ? (mask | 4) : (mask & ~4)));
        ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
        Type({KEY_3, KEY_0, KEY_0, KEY_ENTER});
        ASSERT_TRUE(flow([&] { return m.res_insert(INSERTION); }));
        EXPECT_TRUE(flow([&] { return m.action_close_shift(); })) << c.automatic;
        EXPECT_FALSE(coreShiftOpen());
        EXPECT_EQ(c.withdrawn, m.counters->get(RESERVE)) << c.automatic;
        int64_t coreCash = -1;
        ASSERT_TRUE(m.bios->rus()->getCashInDrawer(coreCash));
        EXPECT_EQ(c.drawer, coreCash) << c.automatic;
    }
    // One cash-out over both rounds: the closing without the automatic one must not count an empty
    // withdrawal.
    EXPECT_EQ(1, m.counters->get(RESERVE_CNT));
    ASSERT_TRUE(m.bios->rus()->setCalcMask(mask));
}

TEST_F(MenuShiftCore, TheThirtySixMonthStorageIsToldFromItsRegistrationDay)
{
    Menu& m = *menu_;
    // Registered today and valid for three years: the clock does not matter.
    const time_t today = Platform_Time();
    // 700 days are still within the three years, so both clocks must give the same answer. The
    // flag is cleared on each round so that the second cannot pass on the first one's result.
    for (time_t clock : {today, today + 700 * 86400}) {
        ASSERT_EQ(0, Platform_SetClock(clock));
        m.fs36Month = false;
        m.fs36MonthTest();
        EXPECT_TRUE(m.fs36Month) << (clock - today) / 86400 << " days on";
    }
}

TEST_F(MenuShiftCoreAutonomous, TheCabinetsClosingOfTheStorageRunsForRealAfterItsChecks)
{
    Menu& m = *menu_;
    auto cloud = std::make_shared<FakeCloud>();
    m.cloud = cloud;
    JSON::JSON_REGISTRATION wrong;
    wrong.regType = 4;
    wrong.fsNumber = "9999000000000001";
    // The order names another storage and is refused with 8. It runs first because the valid order
    // closes the storage for good.
    flow([&] { m.regFromHub(wrong); });
    EXPECT_EQ(8, m.exRegResult.resultCode);

    JSON::JSON_REGISTRATION closing;
    closing.regType = 4;
    closing.fsNumber = fiscal::kFnNumber;
    flow([&] { m.regFromHub(closing); });
    EXPECT_EQ(26, m.exRegResult.resultCode);
    EXPECT_EQ(4, m.exRegResult.regType);
    ASSERT_TRUE(m.bios->rus()->last_fd_num_ask());
    // The result must carry the closing report's own number, so the core is asked for its last
    // document after the closing.
    EXPECT_EQ(std::to_string(m.bios->rus()->getLastFdNum()), m.exRegResult.numberFd);
    EXPECT_FALSE(m.exRegResult.fiscalSign.empty());
    // Unlike the closing confirmed by the cashier, which makes one such call, the one ordered from
    // outside makes none.
    EXPECT_EQ(0, cloud->cashInfoCalls.load());
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    EXPECT_TRUE(m.bios->rus()->isPostFiscalMode_get() || !m.bios->rus()->isFiscalMode_get());

    // The same order once more: the storage is closed by now, so a repeated delivery must not be
    // reported as another success.
    JSON::JSON_REGISTRATION again = closing;
    flow([&] { m.regFromHub(again); });
    EXPECT_NE(26, m.exRegResult.resultCode);
}
