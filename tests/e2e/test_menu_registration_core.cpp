// Registration of a blank register by a Menu with its whole object graph
// against the real fiscal core, FN simulator and printer simulator: the
// wizard's steps are confirmed on the keyboard stand-in, the registration
// report is read back from the storage's archive and printsim's pages.
#include "bios_fixture.h"
#include "menu_core.h"
#include "bsp.h"
#include "constants.h"
#include "events_peek.h"
#include "fake_cloud.h"
#include "fcclient/fclib.h"
#include "menu.h"
#include "counters.h"
#include "platform/system.h"
#include "printer_events.h"
#include "sqlWrapper.h"
#include "testsupport/logdb.h"
#include "varno_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Leaves one keystroke in the keypad's queue. The tests mostly call it before the flow starts, so
// the number and order of presses must match what the steps will read; a press too many stays for
// the next flow.
void Press(uint8_t key)
{
    KeyDown(key);
    KeyUp(key);
}

// Fixture of a blank register: the core and both simulators come from the base, the menu is
// attached to the core, and the config and its edit copy get the same acceptable requisites. A
// test then spoils or replaces only what it is about.
class MenuRegistrationCore : public PrintedRegister {
protected:
    // Registers the module: the link's waits after its format queries are jumped over.
    bool jumpsFormatPauses() const override { return true; }
    // The base must not register the storage itself: SetUp asserts below that the register is not
    // in the fiscal mode, and the tests start from there.
    bool fiscal() const override { return false; }
    void SetUp() override
    {
        PrintedRegister::SetUp();
        // A fatal assertion in a called function returns only from that function, so the failure
        // has to be asked for after each preparing step; otherwise the next one would run on a
        // half-made register.
        if (HasFatalFailure())
            return;
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        StartMenuOnCore(conn_, port_, menu_);
        if (HasFatalFailure())
            return;
        menu_->user = Users::User(fiscal::kCashier, "1234567", "770123456789", "3", Users::RIGHTS_CASHIER);
        // The mode getters read the status the menu holds, so fs_status_get comes first to bring
        // it from the core. The tests keep this order wherever they check the mode.
        ASSERT_TRUE(menu_->bios->rus()->fs_status_get());
        ASSERT_FALSE(menu_->bios->rus()->isFiscalMode_get());
        requisites(menu_->config);
        requisites(menu_->editConfig);
    }
    void TearDown() override
    {
        menu_.reset();
        setLogLevel_c(LOGSTORE_INFO);
    }
    // Fills a config with requisites that each wizard step accepts as they stand. The refusal test
    // calls it again before every case, so that a case has just its own bad field.
    void requisites(Config& c)
    {
        c.OFD_NAME = "OFD";
        c.OFD_INN = "7704358518";
        c.OFD_SERVER_ADDRESS = "ofd.example";
        c.OFD_SERVER_PORT = 7777;
        c.CHECK_RECEIPT_ADDRESS = "check.example";
        c.ORGANIZATION_INN = "7701234567";
        c.ORGANIZATION_NAME = "Shop Ltd";
        c.CALCULATION_ADDRESS = "Moscow";
        c.CALCULATION_PLACE = "Shop";
        // The number is worked out from the INN and the serial number, so it must change together
        // with ORGANIZATION_INN above; the archive check of the wizard test makes the same call
        // with the same arguments.
        c.KKT_REG_NUM = fiscal::IssuedRegNumber("0000000001", "7701234567", serial());
        c.FFD_KKT_VER = 2;
        c.TAX_SYSTEMS = 1;
        c.KKT_SIGNS = 0;
        c.REC_SENDER_EMAIL = "shop@example.com";
    }
    // Runs a flow on its own thread, so that one waiting for a key fails the test instead of
    // hanging it. It returns whatever the call returns; calls returning void work as well.
    template <class F>
    auto flow(F call) -> decltype(call())
    {
        auto f = std::async(std::launch::async, call);
        if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the flow did not end: " << events();
            // The future's get would block until the flow ends, so Cancel is pressed every 100 ms
            // until the flow has left all its steps. The failure is already recorded by then.
            while (f.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
                Press(KEY_CANCEL);
        }
        return f.get();
    }
    std::string events() { return MenuEventsText(*menu_); }
    // Asks the core anew and then reads the number the answer left. Equal values before and after
    // an action show that no fiscal document was made. EXPECT is used because a function with a
    // return value cannot hold an ASSERT.
    uint32_t coreLastFd()
    {
        EXPECT_TRUE(menu_->bios->rus()->last_fd_num_ask());
        return menu_->bios->rus()->getLastFdNum();
    }
    std::unique_ptr<Menu> menu_;
};

}  // namespace

// The whole way of a registration: keys queued, the wizard run, then the result looked up in the
// menu's config, the config database, the printed pages and finally the storage's archive.
TEST_F(MenuRegistrationCore, TheWizardRegistersABlankRegisterWithTheEnteredRequisites)
{
    Menu& m = *menu_;
    auto cloud = std::make_shared<FakeCloud>();
    m.cloud = cloud;
    m.config.IS_CABINET_ENABLE = 1;
    for (int i = 0; i < 15; ++i)  // every entry confirmed as it stands
        Press(KEY_ENTER);
    // The mask has 17 bits set (0 to 5, 7 to 14 and 19 to 21), which gives the "/17" in the step
    // titles checked below.
    EXPECT_EQ(112, flow([&] { return m.reg_kkt(0x387FBF); }));
    EXPECT_EQ(1, cloud->cashInfoCalls.load());  // the register is bound to the cabinet
    const std::string shown = events();
    EXPECT_NE(std::string::npos, shown.find("Шаг 2/17 ОФД")) << shown;
    EXPECT_NE(std::string::npos, shown.find("Шаг 15/17")) << shown;

    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    EXPECT_TRUE(m.bios->rus()->isFiscalMode_get()) << FlushedLogDbText(root_.at("/Varno/logDb.db"));
    ASSERT_EQ(1u, m.config.FS_NUMBERS_TABLE.size());
    EXPECT_EQ(fiscal::kFnNumber, m.config.FS_NUMBERS_TABLE[0]);
    {
        // A fresh Config filled from the database shows that the storage number was saved, not
        // just set in the menu's memory. The mask limits the reading to the number table and its
        // count.
        Config stored;
        sqlWrapper db;
        ASSERT_EQ(0, db.updateOptimized(1, ::FS_NUMBER_COUNT | ::FS_NUMBERS_TABLE, &stored));
        ASSERT_EQ(1u, stored.FS_NUMBERS_TABLE.size());
        EXPECT_EQ(fiscal::kFnNumber, stored.FS_NUMBERS_TABLE[0]);
    }
    std::string paper;
    // Polls printsim's pages, written from its process.
    for (int i = 0; i < 200 && paper.find("ОТЧЕТ О РЕГ") == std::string::npos; ++i) {
        // 200 rounds of 25 ms give the printer's process five seconds at most; the check after the
        // loop reports the text found so far.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        paper = PaperText(root_);
    }
    EXPECT_NE(std::string::npos, paper.find("ОТЧЕТ О РЕГ")) << paper;

    // The order matters: the menu is the core's client and goes first, then the core is stopped,
    // and only then is the archive read, when the core no longer works with the storage.
    menu_.reset();
    stopCore();
    uint16_t type = 0;
    // Document 1 is the first one of a storage that was blank, so it has to be the registration
    // report; its type comes back through the second argument.
    const std::vector<fiscal::Tlv> report = archived(1, &type);
    EXPECT_EQ(1u, type);
    const fiscal::Tlv* number = fiscal::Find(report, 1037);
    ASSERT_NE(nullptr, number);
    // The archived field can be longer than the number because of padding, so only its first 16
    // characters are compared. The INN below is likewise checked as a prefix: find must return 0.
    EXPECT_EQ(fiscal::IssuedRegNumber("0000000001", "7701234567", serial()), std::string(number->value.begin(), number->value.end()).substr(0, 16));
    const fiscal::Tlv* inn = fiscal::Find(report, 1018);
    ASSERT_NE(nullptr, inn);
    EXPECT_EQ(0u, std::string(inn->value.begin(), inn->value.end()).find("7701234567"));
}

// The refusal comes before the first step: no key is queued, the flow still ends by itself, and no
// step title is shown.
TEST_F(MenuRegistrationCore, ADateBeforeJune2019IsRefused)
{
    Menu& m = *menu_;
    struct tm may{};
    // Years count from 1900 and months from 0, so 119 and 4 mean May 2019; with the 15th at noon,
    // no time zone can move the date into June.
    may.tm_year = 119;
    may.tm_mon = 4;
    may.tm_mday = 15;
    may.tm_hour = 12;
    ASSERT_EQ(0, Platform_SetClock(::mktime(&may)));
    EXPECT_EQ(0, flow([&] { return m.reg_kkt(0x387FBF); }));
    const std::string shown = events();
    for (const char* text : {"\"Неверная\"", "\"Исправьте в\"", "\"настройках\""})
        EXPECT_NE(std::string::npos, shown.find(text)) << text << shown;
    EXPECT_EQ(std::string::npos, shown.find("Шаг"));
}

// A mask of three bits must give three steps numbered from 1 to 3, and a zero result must mean
// that all of them were confirmed.
TEST_F(MenuRegistrationCore, TheMaskRunsExactlyItsSteps)
{
    Menu& m = *menu_;
    for (int i = 0; i < 3; ++i)
        Press(KEY_ENTER);
    // 0x2300 is 0x100, 0x200 and 0x2000. The last is the tax system step, which the refusal test
    // below also runs alone.
    EXPECT_EQ(0u, flow([&] { return m.registration_all(0x2300); }));
    const std::string shown = events();
    for (const char* step : {"Шаг 1/3 Наименование", "Шаг 2/3 Адрес расчетов", "Шаг 3/3 СНО"})
        EXPECT_NE(std::string::npos, shown.find(step)) << step << shown;
    EXPECT_EQ(std::string::npos, shown.find("Шаг 4/")) << shown;

    // The first step is confirmed and the second cancelled, so the third is never reached and the
    // result is not zero.
    Press(KEY_ENTER);
    Press(KEY_CANCEL);  // the second step left
    EXPECT_NE(0u, flow([&] { return m.registration_all(0x2300); }));
}

// Each mask holds a single bit, so only the step under test is asked. The lengths lie just beside
// the accepted ones: 15 and 17 around a number of 16, and a cashier's name of 65.
TEST_F(MenuRegistrationCore, RefusedEntriesAreToldAtTheirStepAndNothingIsSent)
{
    Menu& m = *menu_;
    const uint32_t last = coreLastFd();
    const struct {
        const char* what;
        unsigned steps;
        std::function<void(Menu&)> set;
    } cases[] = {
        {"registration number of 15", 0x800, [](Menu& x) { x.editConfig.KKT_REG_NUM = "000000000101234"; }},
        {"registration number of 17", 0x800, [](Menu& x) { x.editConfig.KKT_REG_NUM = "00000000010123456"; }},
        {"tax system 64", 0x2000, [](Menu& x) { x.editConfig.TAX_SYSTEMS = 64; }},
        {"empty OFD INN", 0x4, [](Menu& x) { x.editConfig.OFD_INN.clear(); }},
        {"empty cashier", 0x200000, [](Menu& x) { x.user.name.clear(); }},
        {"cashier of 65", 0x200000, [](Menu& x) { x.user.name = std::string(65, 'a'); }},
    };
    for (const auto& c : cases) {
        // Undoes the bad value of the case before, the cashier's name included, since that lives
        // in the user and not in the config.
        requisites(m.editConfig);
        m.user.name = fiscal::kCashier;
        c.set(m);
        // Drops the events of earlier cases, so that the error text looked for below can come only
        // from this one.
        TakeEvents(*m.testApi);
        Press(KEY_ENTER);   // the entry as it stands
        Press(KEY_CANCEL);  // leave when it is asked again
        EXPECT_NE(0u, flow([&] { return m.registration_all(c.steps); })) << c.what;
        const std::string shown = events();
        EXPECT_NE(std::string::npos, shown.find("\"Неверное\"")) << c.what << shown;
        EXPECT_EQ(last, coreLastFd()) << c.what;
        ASSERT_TRUE(m.bios->rus()->fs_status_get());
        EXPECT_FALSE(m.bios->rus()->isFiscalMode_get()) << c.what;
        // A step-21 case leaves its Cancel unread: take it away.
        if (c.steps == 0x200000)
            m.wait(KEY_CANCEL, 100000);
    }
}

TEST_F(MenuRegistrationCore, GoldenPictureOfARegistrationStep)
{
    Menu& m = *menu_;
    // Started without flow() and with no key queued: the first step has to stay on the screen
    // while the picture is taken, and the Cancel afterwards ends it.
    auto run = std::async(std::launch::async, [&] { return m.registration_all(0x2300); });
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "Шаг 1/3"));
    ExpectGoldenFramebuffer(root_, BinPath("fbshot"), LCD_GOLDEN, "registration_step");
    Press(KEY_CANCEL);
    ASSERT_EQ(std::future_status::ready, run.wait_for(std::chrono::seconds(10)));
    EXPECT_NE(0u, run.get());
}

// The reset must reach three places: the menu's counters in memory, their stored copy, and the
// core, which takes over the factory number.
TEST_F(MenuRegistrationCore, CountersResetZeroesTheCountersAndTheCoreWithThePaddedFactoryNumber)
{
    Menu& m = *menu_;
    ASSERT_EQ(0, m.counters->startUp());
    ASSERT_EQ(0, m.counters->set(::CASH_IN_FINAL, 70000));
    // DOWNLOAD writes the counters in memory to the store, and UNLOAD below reads them back.
    // Without this write the stored value would not be the 70000 that the reset has to clear.
    ASSERT_EQ(0, m.counters->update(DOWNLOAD));
    // Ten characters, so the reset has to add four to reach the 14 that the core takes.
    m.config.KKT_PLANT_NUM = "0010000777";
    m.countersReset();
    EXPECT_EQ(0, m.counters->get(::CASH_IN_FINAL));
    {
        Counters stored;  // what the store holds now
        ASSERT_EQ(0, stored.update(UNLOAD));
        EXPECT_EQ(0, stored.get(::CASH_IN_FINAL));
    }
    char number[32] = {};
    for (int i = 0; i < 100; ++i) {  // the core comes back after its restart
        // The query goes to the core directly, not through the menu's BIOS object, so it takes the
        // command mutex to keep off other commands on the link.
        std::lock_guard<std::mutex> g(BIOS::commandMutex());
        if (getKKTInfo(1, number, sizeof number) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The core takes only a 14-character number; it answers without the
    // padding spaces.
    EXPECT_STREQ("0010000777", number);
}

// No key is queued: on a blank register the call must return 0 by itself, without showing a step.
TEST_F(MenuRegistrationCore, TheOfdSettingsAreRefusedBelowTheFiscalMode)
{
    Menu& m = *menu_;
    EXPECT_EQ(0, flow([&] { return m.ofd_settings(); }));
    EXPECT_EQ(std::string::npos, events().find("Шаг"));
}

// Goes through the states of a stored task in turn: none, one for a future date, a due one with
// unreadable data, and a due one that registers. Only the last may return 1.
TEST_F(MenuRegistrationCore, ADueDelayedRegistrationRegistersWithItsTasksData)
{
    Menu& m = *menu_;
    EXPECT_EQ(0, flow([&] { return m.delayedRegistration(); }));  // none stored

    JSON::JSON_REGISTRATION later;
    later.regType = 1;
    later.executeDate = "2037-12-01";
    ASSERT_TRUE(m.sqlWrapper->storeDelayedRegistration(later));
    EXPECT_EQ(0, flow([&] { return m.delayedRegistration(); }));  // not due yet

    const uint32_t last = coreLastFd();
    JSON::JSON_REGISTRATION due;
    due.regType = 1;
    due.executeDate = "2020-01-01";
    due.regData = "{not json";
    ASSERT_TRUE(m.sqlWrapper->storeDelayedRegistration(due));
    EXPECT_EQ(0, flow([&] { return m.delayedRegistration(); }));
    EXPECT_EQ(last, coreLastFd());  // nothing sent
    JSON::JSON_REGISTRATION read;
    int64_t when = 0;
    ASSERT_TRUE(m.sqlWrapper->getLastDelayedRegistration(read, when));
    // The broken task is marked as failed under the time the store returned for it, so that it is
    // out of the way before the good one is stored.
    ASSERT_TRUE(m.sqlWrapper->updateDelayRegStatus(when, sqlWrapper::DELAY_REG_FAILED));

    due.executeDate = "2020-02-01";
    due.regData = R"({"kkt_registration_info":{"sender_email":"later@example.com"}})";
    ASSERT_TRUE(m.sqlWrapper->storeDelayedRegistration(due));
    EXPECT_EQ(1, flow([&] { return m.delayedRegistration(); }));
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    EXPECT_TRUE(m.bios->rus()->isFiscalMode_get());
    EXPECT_EQ("later@example.com", m.config.REC_SENDER_EMAIL);
    ASSERT_EQ(1u, m.config.FS_NUMBERS_TABLE.size());
    EXPECT_EQ(fiscal::kFnNumber, m.config.FS_NUMBERS_TABLE[0]);
}

// Sends the cabinet's tasks in the order of a register's life: refused while blank, put off by
// date, refused for bad data, registered, then checked against the open and the closed shift. Each
// outcome is read from exRegResult, and the last document number tells whether the core was used.
TEST_F(MenuRegistrationCore, TheCabinetsOrdersRunForRealAfterTheirChecksOrAreStoredForLater)
{
    Menu& m = *menu_;
    auto cloud = std::make_shared<FakeCloud>();
    m.cloud = cloud;
    const uint32_t last = coreLastFd();
    const struct {
        const char* what;
        int32_t kind;
        const char* fsNumber;
        const char* executeDate;
        int32_t code;
    } refused[] = {
        {"another storage named", 1, "9999000000000001", "", 8},
        {"new parameters of a blank storage", 2, "", "", 3},
        {"closing a blank storage", 4, "", "", 3},
        {"unknown kind", 9, "", "", 8},
        {"an execute date", 1, fiscal::kFnNumber, "2037-12-01", 28},
    };
    for (const auto& c : refused) {
        JSON::JSON_REGISTRATION task;
        task.regType = c.kind;
        task.fsNumber = c.fsNumber;
        task.executeDate = c.executeDate;
        flow([&] { m.regFromHub(task); });
        EXPECT_EQ(c.code, m.exRegResult.resultCode) << c.what;
        EXPECT_EQ(c.kind, m.exRegResult.regType) << c.what;
        EXPECT_EQ(last, coreLastFd()) << c.what;  // nothing sent
    }
    EXPECT_FALSE(m.imageSendPending);
    // A requisite of the task's data that does not fit its field refuses
    // the whole data: nothing is sent with half of it.
    for (const char* data : {R"({"shop_info":{"inn":"77012345678901234"},"kkt_registration_info":{}})",
                             R"({"kkt_registration_info":{"ofd_provider":{"inn":"77043585180000000"}}})"}) {
        // Both INNs have 17 digits, while an INN has 10 or 12. The rest of the data is acceptable,
        // so the length alone causes the refusal.
        JSON::JSON_REGISTRATION task;
        task.regType = 1;
        task.regData = data;
        flow([&] { m.regFromHub(task); });
        EXPECT_EQ(8, m.exRegResult.resultCode) << data;
        EXPECT_EQ(last, coreLastFd()) << data;
    }
    JSON::JSON_REGISTRATION stored;
    int64_t when = 0;
    // The task dated 2037 was answered with 28 and must now be found in the store, with the time
    // it is due.
    ASSERT_TRUE(m.sqlWrapper->getLastDelayedRegistration(stored, when));
    EXPECT_EQ(1, stored.regType);
    EXPECT_GT(when, 0);

    // Run now: the core registers the register with the task's data.
    JSON::JSON_REGISTRATION now;
    // No execute date is set, so the task runs at once, and the storage it names is the one in the
    // register.
    now.regType = 1;
    now.fsNumber = fiscal::kFnNumber;
    now.regData = R"({"kkt_registration_info":{"sender_email":"hub@example.com"}})";
    flow([&] { m.regFromHub(now); });
    EXPECT_EQ(26, m.exRegResult.resultCode);
    EXPECT_TRUE(m.imageSendPending);  // the image sending woken
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    EXPECT_TRUE(m.bios->rus()->isFiscalMode_get());
    EXPECT_EQ("hub@example.com", m.config.REC_SENDER_EMAIL);
    ASSERT_EQ(1u, m.config.FS_NUMBERS_TABLE.size());
    EXPECT_EQ(fiscal::kFnNumber, m.config.FS_NUMBERS_TABLE[0]);
    const uint32_t registered = coreLastFd();
    EXPECT_GT(registered, last);

    // Registered now: the checks of the other kinds.
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    // Opening the shift makes a document of its own, so the number is taken again here; comparing
    // with the earlier one would fail although the refused tasks sent nothing.
    const uint32_t opened = coreLastFd();
    const struct {
        const char* what;
        int32_t kind;
        int32_t code;
    } after[] = {
        {"registration of a registered one", 1, 5},
        {"new parameters in an open shift", 2, 19},
        {"closing in an open shift", 4, 19},
    };
    for (const auto& c : after) {
        JSON::JSON_REGISTRATION task;
        task.regType = c.kind;
        flow([&] { m.regFromHub(task); });
        EXPECT_EQ(c.code, m.exRegResult.resultCode) << c.what;
        EXPECT_EQ(opened, coreLastFd()) << c.what;
    }
    // With the shift open this task was answered with 19 just above; only after the closing does
    // the check of the unsent reports get its turn.
    ASSERT_TRUE(m.bios->rus()->closeShift(fiscal::kCashier));
    JSON::JSON_REGISTRATION closing;
    closing.regType = 4;
    flow([&] { m.regFromHub(closing); });
    EXPECT_EQ(20, m.exRegResult.resultCode);  // the reports wait for the OFD
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    EXPECT_FALSE(m.bios->rus()->isPostFiscalMode_get());
    EXPECT_EQ(0, cloud->cashInfoCalls.load());  // the task manager sends it, not the flow
}

TEST_F(MenuRegistrationCore, TheRegistrationsTellTheCabinetTheCashInfo)
{
    Menu& m = *menu_;
    auto cloud = std::make_shared<FakeCloud>();
    m.cloud = cloud;
    JSON::JSON_REGISTRATION due;
    due.regType = 1;
    due.executeDate = "2020-02-01";
    ASSERT_TRUE(m.sqlWrapper->storeDelayedRegistration(due));
    EXPECT_EQ(1, flow([&] { return m.delayedRegistration(); }));
    EXPECT_EQ(1, cloud->cashInfoCalls.load());
    // The flow ran on another thread that has finished, so a successful try_lock shows that it
    // gave the mutex back. It is released at once for the menu's own use.
    EXPECT_TRUE(m.cabinetMutex.try_lock());
    m.cabinetMutex.unlock();
}

// Three years are about 1095 days. After 400 days some 695 are left and the flag must be set;
// after 700 only some 395 are left and it must be clear.
TEST_F(MenuRegistrationCore, TheThirtySixMonthStorageIsToldByItsValidity)
{
    Menu& m = *menu_;
    // fnsim's storage is valid three years from the day it was made; while
    // it is not registered, the validity left from today counts.
    const time_t today = Platform_Time();
    const struct {
        time_t clock;
        bool flag;
    } cases[] = {
        {today, true},
        {today + 400 * 86400, true},
        {today + 700 * 86400, false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, Platform_SetClock(c.clock));
        // Starts from the opposite value, so that the expected one can come only from
        // fs36MonthTest and not from the case before.
        m.fs36Month = !c.flag;
        m.fs36MonthTest();
        EXPECT_EQ(c.flag, m.fs36Month.load()) << (c.clock - today) / 86400 << " days on";
    }
}
