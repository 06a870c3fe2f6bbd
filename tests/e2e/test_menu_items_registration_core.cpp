// The registration items and the replacement and closing of the fiscal
// storage, run through the item dispatcher of a Menu with its whole object
// graph against the real fiscal core, FN simulator and printer simulator:
// keys on the keyboard stand-in, the documents read back from the storage's
// archive and printsim's pages, the configuration from its database, and
// the power-offs the menu asks for counted.
#include "bios_fixture.h"
#include "bsp.h"
#include "constants.h"
#include "countdown_ticks.h"
#include "events_peek.h"
#include "fn_link.h"
#include "menu.h"
#include "menu_core.h"
#include "platform/system.h"
#include "printer_events.h"
#include "screen_lines.h"
#include "sqlWrapper.h"
#include "testsupport/logdb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kNewFn = "9999078900005678";

void Press(uint8_t key)
{
    KeyDown(key);
    KeyUp(key);
}

void Presses(uint8_t key, int n)
{
    for (int i = 0; i < n; ++i)
        Press(key);
}

// The configuration keys these items save, as the database holds them.
struct Stored {
    int64_t stage = 0;
    int32_t cloud = 0;
    uint8_t replaceMode = 0;
    uint8_t shiftTimer = 0;
    std::string shiftDate;
};

Stored ReadStored()
{
    Config c;
    sqlWrapper db;
    EXPECT_EQ(0, db.updateOptimized(1, ::STAGE | ::CLOUD_REG_STATUS | ::FS_REPLACE_MODE | ::SHIFT_TIMER |
                                           ::OPEN_SHIFT_DATE,
                                    &c));
    return {c.STAGE, c.CLOUD_REG_STATUS, c.FS_REPLACE_MODE, c.SHIFT_TIMER, c.OPEN_SHIFT_DATE};
}

// A register with the Menu on its core; registered unless a subclass says
// otherwise. The FN answered, so the FN-OK flag is set.
class MenuItemsRegistrationCore : public PrintedRegister {
protected:
    // Registers the module: the link's waits after its format queries are jumped over.
    bool jumpsFormatPauses() const override { return true; }
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        if (fiscal())
            restartWithSettlementPlace();
        if (HasFatalFailure())
            return;
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        set_keypad_mode(KEYPAD_MODE_FREE);
        startMenu();
    }
    void TearDown() override
    {
        menu_.reset();
        libSetTimeouts(3000, 30000);
        setLogLevel_c(LOGSTORE_INFO);
    }
    void startMenu()
    {
        conn_.close();  // the core serves one client: the menu's takes over
        MakeMenuOnCore(menu_, port_);
        if (HasFatalFailure())
            return;
        Menu& m = *menu_;
        m.systemCalls.shutdown = [this] { ++powerOffs_; };
        ::sqlWrapper::fieldNamesInit();  // the columns the start-up's upgrade adds
        ASSERT_EQ(0, m.sqlWrapper->upgradeConfigSchema(m.config, 0));
        m.user = Users::User(fiscal::kCashier, "1234567", "770123456789", "3", Users::RIGHTS_CASHIER);
        ASSERT_TRUE(m.bios->rus()->fs_status_get());
        m.fsOk = 1;
        m.config.STAGE = m.bios->rus()->isFiscalMode_get() ? 2 : 0;
        requisites(m.config);
        if (m.config.STAGE == 2) {
            m.config.KKT_REG_NUM = fiscal::kRegNumber;
            m.config.FS_NUMBER = fiscal::kFnNumber;
            m.config.FS_NUMBERS_TABLE = {fiscal::kFnNumber};
            m.config.FS_NUMBER_COUNT = 1;
        }
        ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, CONFIG_FIELDS, &m.config));
        m.regConfig.FS_NUMBERS_TABLE = m.config.FS_NUMBERS_TABLE;
        m.regConfig.FS_NUMBER_COUNT = m.config.FS_NUMBER_COUNT;
    }
    // The requisites a blank register is registered with.
    void requisites(Config& c)
    {
        c.OFD_SERVER_ADDRESS = "ofd.example";
        c.OFD_SERVER_PORT = 7777;
        c.ORGANIZATION_INN = "7701234567";
        c.ORGANIZATION_NAME = "Shop Ltd";
        c.CALCULATION_ADDRESS = "Moscow";
        c.KKT_REG_NUM = fiscal::IssuedRegNumber("0000000001", "7701234567", serial());
        c.FFD_KKT_VER = 2;
        c.TAX_SYSTEMS = 1;
        c.KKT_SIGNS = 0;
        c.OFD_NAME = "OFD";
        c.OFD_INN = "7704358518";
        c.CHECK_RECEIPT_ADDRESS = "check.example";
        c.REC_SENDER_EMAIL = "shop@example.com";
        c.CALCULATION_PLACE = "Shop";
    }
    void item(int n)
    {
        RunMenuFlow([&] { return menu_->item_action_by_id(static_cast<Lcd::MENU_ID>(n)); }, 60);
    }
    // The same for an item that ends in the power-off's countdown, whose
    // seconds the clock moved by hand skips.
    void itemToPowerOff(int n)
    {
        RunThroughCountdown(*menu_, kPowerOffCountdown,
                            [&] { return menu_->item_action_by_id(static_cast<Lcd::MENU_ID>(n)); });
    }
    static constexpr const char* kPowerOffCountdown = "\"Выключение\"";
    // Real time, for what the core prints and signs meanwhile.
    bool queued(const std::string& text)
    {
        // Polls the event queue, filled by the menu's thread.
        for (int i = 0; i < 600 && !EventsPeek::queued(*menu_->testApi, text); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return EventsPeek::queued(*menu_->testApi, text);
    }
    // What the screen showed since the last look: the events' text, and
    // their notifications as "TYPE:line|line".
    struct Shown {
        std::string raw;
        std::vector<std::string> screens;
        // Where the warning of these lines (given whole, or padded with
        // blank lines to four) first stands; npos when it was not shown.
        size_t at(const std::vector<std::string>& lines) const
        {
            std::vector<std::string> four = lines;
            four.resize(4, " ");
            for (size_t i = 0; i < screens.size(); ++i)
                if (screens[i] == warning(lines) || screens[i] == warning(four))
                    return i;
            return std::string::npos;
        }
        bool has(const std::vector<std::string>& lines) const { return at(lines) != std::string::npos; }
        bool shows(const std::string& text) const { return raw.find(text) != std::string::npos; }
        static std::string warning(const std::vector<std::string>& lines)
        {
            std::string text = "NOTIFICATION_WARNING:";
            for (size_t i = 0; i < lines.size(); ++i)
                text += (i ? "|" : "") + lines[i];
            return text;
        }
    };
    Shown events() { return ShownOf(*menu_); }
    static Shown ShownOf(Menu& m)
    {
        const std::vector<std::string> all = TakeEvents(*m.testApi);
        Shown s;
        for (const std::string& e : all)
            s.raw += e + "\n";
        s.screens = ScreenLines(all);
        return s;
    }
    std::string logText() { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }
    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    }
    uint32_t coreLastFd()
    {
        EXPECT_TRUE(menu_->bios->rus()->last_fd_num_ask());
        return menu_->bios->rus()->getLastFdNum();
    }
    bool printed(const std::string& text, size_t from = 0)
    {
        // Polls printsim's pages, written from its process.
        for (int i = 0; i < 200; ++i) {
            const std::string paper = PaperText(root_);
            if (paper.size() > from && paper.find(text, from) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    std::vector<bool> reasons() const
    {
        const bool* f = menu_->bios->rus()->fnFlags;
        return {f[0], f[1], f[2], f[3], f[4]};
    }
    // The start-up's fiscal steps of a Menu started again on the core.
    void restartMenu()
    {
        menu_.reset();
        MakeMenuOnCore(menu_, port_);
        if (HasFatalFailure())
            return;
        libSetTimeouts(3000, 1500);  // a few registration-data requests stay unanswered
        menu_->startupConfigLoad();
        menu_->startupFiscalStage();
        menu_->startupConfigSave();
        libSetTimeouts(3000, 30000);
        // Those unanswered requests spoil the link: only what was stored
        // is looked at after it.
    }
    // A Menu started again with the configuration stored, on a fresh link
    // (the start-up's own steps are the start-up tests' matter).
    void reloadMenu()
    {
        menu_.reset();
        MakeMenuOnCore(menu_, port_);
        if (HasFatalFailure())
            return;
        menu_->startupConfigLoad();
        menu_->sqlWrapper->updateOptimized(1, FS_CONFIG_MASK, &menu_->regConfig);
    }
    std::unique_ptr<Menu> menu_;
    std::atomic<int> powerOffs_{0};  // the power-offs the menu asked for
};

class MenuItemsRegistrationBlank : public MenuItemsRegistrationCore {
protected:
    bool fiscal() const override { return false; }
};

// Autonomous: nothing waits for an OFD, so the storage may be closed.
class MenuItemsRegistrationAutonomous : public MenuItemsRegistrationCore {
protected:
    uint8_t workModes() const override { return 0x02; }
    void SetUp() override
    {
        MenuItemsRegistrationCore::SetUp();
        if (HasFatalFailure())
            return;
        menu_->config.KKT_MODE = 1;
    }
};

}  // namespace

TEST_F(MenuItemsRegistrationBlank, Item69RegistersABlankRegisterAndTheRestartFindsTheFiscalStage)
{
    Menu& m = *menu_;
    m.bios->rus()->fnFlags[3] = true;  // a reason left from elsewhere is not carried
    Presses(KEY_ENTER, 15);  // every entry confirmed as it stands
    item(69);
    const Shown shown = events();
    EXPECT_TRUE(shown.shows("Шаг 2/17 ОФД")) << shown.raw;
    EXPECT_EQ((std::vector<bool>{false, false, false, false, false}), reasons());
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    EXPECT_TRUE(m.bios->rus()->isFiscalMode_get()) << logText();
    EXPECT_TRUE(printed("ОТЧЕТ О РЕГ")) << PaperText(root_);

    restartMenu();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(2, menu_->config.STAGE);
    EXPECT_EQ(2, ReadStored().stage);

    menu_.reset();
    stopCore();
    uint16_t type = 0;
    const std::vector<fiscal::Tlv> report = archived(1, &type);
    EXPECT_EQ(1u, type);
    const fiscal::Tlv* number = fiscal::Find(report, 1037);
    ASSERT_NE(nullptr, number);
    EXPECT_EQ(fiscal::IssuedRegNumber("0000000001", "7701234567", serial()),
              std::string(number->value.begin(), number->value.end()).substr(0, 16));
}

TEST_F(MenuItemsRegistrationBlank, Item69LeftAtItsFirstStepRegistersNothing)
{
    Menu& m = *menu_;
    const uint32_t last = coreLastFd();
    const Stored before = ReadStored();
    Press(KEY_CANCEL);
    item(69);
    EXPECT_TRUE(events().shows("1.Выкл"));  // the wizard's first step
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    EXPECT_FALSE(m.bios->rus()->isFiscalMode_get());
    EXPECT_EQ(last, coreLastFd());
    const Stored after = ReadStored();
    EXPECT_EQ(before.stage, after.stage);
}

TEST_F(MenuItemsRegistrationBlank, Item74NamesTheCommandsTheCoreRefusesAndStillPowersOff)
{
    // The menu still believes in a shift that the core has not got, and the
    // core refuses to close a storage that was never fiscal: both emergency
    // commands are refused by the core itself.
    Menu& m = *menu_;
    m.bios->rus()->shiftOpen = true;
    m.config.SHIFT_TIMER = 1;
    m.config.OPEN_SHIFT_DATE = "01.02.26 10:00";
    Press(KEY_ENTER);
    itemToPowerOff(74);  // no key after the confirmation: a wait would hold the flow
    const Shown shown = events();
    const size_t error = shown.at({"Ошибка", "выполнения", "операции"});
    const size_t replace = shown.at({"Замените ФН", "на новый", "Выкл. ККТ"});
    ASSERT_NE(std::string::npos, error) << shown.raw;
    ASSERT_NE(std::string::npos, replace) << shown.raw;
    EXPECT_LT(error, replace);
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("EMERGENCY FS REPACE: closeEmegencyShift failed"));
    EXPECT_NE(std::string::npos, log.find("EMERGENCY FS REPACE: closeEmegencyFN failed"));
    EXPECT_GT(powerOffs_.load(), 0);
    const Stored after = ReadStored();
    EXPECT_EQ(1, after.replaceMode);
    EXPECT_EQ(0, after.shiftTimer);
    EXPECT_EQ("", after.shiftDate);
}

TEST_F(MenuItemsRegistrationCore, RefusedItemsChangeNothingInTheStorageOrTheConfiguration)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    const struct {
        const char* what;
        int item;
        std::function<void(Menu&)> set;
        std::vector<uint8_t> keys;
        std::vector<std::string> message;
    } cases[] = {
        {"69 fiscal", 69, [](Menu&) {}, {KEY_ENTER}, {"Фискальный", "режим"}},
        {"70 shift open", 70, [](Menu&) {}, {KEY_ENTER}, {"Смена", "открыта"}},
        {"78 shift open", 78, [](Menu&) {}, {KEY_ENTER}, {"Смена", "открыта"}},
        {"76 shift open", 76, [](Menu&) {}, {KEY_ENTER}, {"Смена", "открыта"}},
        {"71 mode 2", 71, [](Menu& x) { x.config.KKT_MODE = 2; }, {KEY_ENTER}, {"Смена", "открыта"}},
        {"73 old storage still fiscal", 73, [](Menu& x) { x.config.FS_REPLACE_MODE = 1; }, {KEY_ENTER},
         {"Фискальный", "режим"}},
        {"73 shift open", 73, [](Menu&) {}, {}, {"Закройте", "смену"}},
        {"75 shift open", 75, [](Menu&) {}, {}, {"Закройте", "смену"}},
        {"74 cancelled", 74, [](Menu&) {}, {KEY_CANCEL}, {"Аварийная", "замена ФН!", "Продолжить?"}},
        {"77 cancelled", 77, [](Menu&) {}, {KEY_CANCEL}, {"Отменить", "регистрацию"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m.config.KKT_MODE = 0;
        m.config.FS_REPLACE_MODE = 0;
        c.set(m);
        const uint32_t last = coreLastFd();
        const Stored before = ReadStored();
        for (uint8_t k : c.keys)
            Press(k);
        item(c.item);
        const Shown shown = events();
        EXPECT_TRUE(shown.has(c.message)) << shown.raw;
        EXPECT_FALSE(shown.shows("Шаг")) << shown.raw;
        EXPECT_EQ(last, coreLastFd());
        ASSERT_TRUE(m.bios->rus()->fs_status_get());
        EXPECT_TRUE(m.bios->rus()->isFiscalMode_get());
        EXPECT_FALSE(m.bios->rus()->isPostFiscalMode_get());
        EXPECT_TRUE(m.bios->rus()->isShiftOpen_get());
        const Stored after = ReadStored();
        EXPECT_EQ(before.stage, after.stage);
        EXPECT_EQ(before.cloud, after.cloud);
        EXPECT_EQ(before.replaceMode, after.replaceMode);
        EXPECT_EQ((std::vector<bool>{false, false, false, false, false}), reasons());
    }
    EXPECT_EQ(0, powerOffs_.load());
}

TEST_F(MenuItemsRegistrationCore, Item76WithThreeDocumentsForTheOfdRefusesTheAutonomousMode)
{
    Menu& m = *menu_;
    // The registration report, the opening and the closing of a shift.
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    ASSERT_TRUE(m.bios->rus()->closeShift(fiscal::kCashier));
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    ASSERT_TRUE(m.bios->rus()->getOfdDisconnectStatus());
    ASSERT_EQ(3u, m.bios->rus()->getUndelegatedDocsCnt());
    const uint32_t last = coreLastFd();
    m.regKktMode = 0;
    Press(KEY_2);  // "2.Вкл"
    Press(KEY_ENTER);
    Press(KEY_ENTER);
    item(76);
    const Shown shown = events();
    EXPECT_TRUE(shown.has({"Документов", "непереданно", "в ОФД: 3", "[Отмена]"})) << shown.raw;
    EXPECT_FALSE(shown.shows("Шаг"));
    EXPECT_EQ(m.config.KKT_MODE, m.regKktMode);
    EXPECT_FALSE(m.printer->fiscal_data.offline_mode);
    EXPECT_EQ(last, coreLastFd());
    EXPECT_EQ((std::vector<bool>{false, false, false, false, false}), reasons());
}

TEST_F(MenuItemsRegistrationCore, Item71GoesOnAfterThe30DayMessageWithTheShiftOpen)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    ASSERT_EQ(0, Platform_SetClock(::time(nullptr) + 31 * 86400L));
    ASSERT_TRUE(m.bios->rus()->getOfdDisconnectStatus());
    ASSERT_TRUE(m.bios->rus()->ofdDisconnect30DaysShown);  // the OFD-block flag
    const uint32_t last = coreLastFd();
    const size_t paper = PaperText(root_).size();

    // Items 70 and 78 stop at the open shift.
    for (int n : {70, 78}) {
        Press(KEY_ENTER);
        item(n);
        EXPECT_TRUE(events().has({"Смена", "открыта"})) << n;
    }
    // The 30-day message, the five OFD entries; the core refuses a
    // re-registration in an open shift, and says so.
    Presses(KEY_ENTER, 6);
    item(71);
    const Shown shown = events();
    EXPECT_TRUE(shown.has({"Документы", "не уходят в ОФД", "30 дней,", "проверьте настройки"})) << shown.raw;
    EXPECT_TRUE(shown.shows("Шаг 1/7 ОФД")) << shown.raw;
    EXPECT_TRUE(shown.shows("\"Ошибка\"")) << shown.raw;
    EXPECT_TRUE(printed("Перерегистрация ККТ в ОФД", paper)) << PaperText(root_).substr(paper);
    EXPECT_EQ(last, coreLastFd());
    EXPECT_EQ((std::vector<bool>{false, false, false, false, false}), reasons());
    Platform_SetClock(::time(nullptr));
}

TEST_F(MenuItemsRegistrationCore, Item69WithTheCloudApplicationWaitingForItsReportSendsOnlyTheRegistration)
{
    Menu& m = *menu_;
    m.config.CLOUD_REG_STATUS = 4;  // the cloud cannot be asked: it stays 4
    m.config.SHIFT_TIMER = 1;
    m.config.OPEN_SHIFT_DATE = "01.02.26 10:00";
    const uint32_t last = coreLastFd();
    item(69);
    const Shown shown = events();
    EXPECT_FALSE(shown.shows("Шаг")) << shown.raw;
    EXPECT_EQ(last + 1, coreLastFd()) << shown.raw << logText();
    const Stored after = ReadStored();
    EXPECT_EQ(0, after.shiftTimer);
    EXPECT_EQ("", after.shiftDate);
    EXPECT_EQ(0, m.config.SHIFT_TIMER);

    menu_.reset();
    stopCore();
    uint16_t type = 0;
    archived(last + 1, &type);
    EXPECT_EQ(11u, type);  // the report on the changed registration
}

TEST_F(MenuItemsRegistrationCore, Item74ClosesTheShiftAndTheStorageAndPowersOffWithoutAKey)
{
    Menu& m = *menu_;
    ASSERT_TRUE(m.bios->rus()->openShift(fiscal::kCashier));
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    m.config.SHIFT_TIMER = 1;
    m.config.OPEN_SHIFT_DATE = "01.02.26 10:00";
    Press(KEY_ENTER);
    itemToPowerOff(74);
    const Shown shown = events();
    EXPECT_FALSE(shown.has({"Ошибка", "выполнения", "операции"})) << shown.raw;
    EXPECT_TRUE(shown.has({"Замените ФН", "на новый", "Выкл. ККТ"})) << shown.raw;
    const std::string log = logText();
    EXPECT_EQ(std::string::npos, log.find("failed"));
    EXPECT_GT(powerOffs_.load(), 0);
    EXPECT_TRUE(m.bios->rus()->isPostFiscalMode_get());
    ASSERT_TRUE(m.bios->rus()->getFSshiftParam());
    EXPECT_FALSE(m.bios->rus()->isShiftOpen_get());
    EXPECT_NE(std::string::npos, this->log().find("storage marked closed without its commands"));
    const Stored after = ReadStored();
    EXPECT_EQ(1, after.replaceMode);
    EXPECT_EQ(0, after.shiftTimer);
    EXPECT_EQ("", after.shiftDate);
    EXPECT_TRUE(m.config.FS_NUMBER.empty());
}

TEST_F(MenuItemsRegistrationAutonomous, Item75ClosesTheStorageAndLeavesTheReplaceModeAlone)
{
    Menu& m = *menu_;
    Press(KEY_ENTER);  // "Закрыть ФН?"
    item(75);
    ASSERT_TRUE(m.bios->rus()->fs_status_get());
    EXPECT_TRUE(m.bios->rus()->isPostFiscalMode_get() || !m.bios->rus()->isFiscalMode_get());
    EXPECT_EQ(0, ReadStored().replaceMode);
    EXPECT_EQ(0, m.config.FS_REPLACE_MODE);
    EXPECT_EQ(0, powerOffs_.load());

    menu_.reset();
    stopCore();
    uint16_t type = 0;
    archived(lastFd(), &type);
    EXPECT_EQ(6u, type);  // the closing report
}

TEST_F(MenuItemsRegistrationAutonomous, Item73ClosesTheStoragePowersOffOnEnterAndRegistersTheNewOne)
{
    Menu& m = *menu_;
    Press(KEY_ENTER);  // "Закрыть ФН?"
    std::atomic<int> tid{0};
    auto run = AsyncTracked(tid, [&] { return m.item_action_by_id(static_cast<Lcd::MENU_ID>(73)); });
    const bool told = queued("\"Замените ФН\"");
    EXPECT_TRUE(told) << logText();
    if (told) {
        EXPECT_EQ(std::future_status::timeout, run.wait_for(std::chrono::milliseconds(300)));
        EXPECT_EQ(0, powerOffs_.load());  // not before the key
        EXPECT_EQ(1, ReadStored().replaceMode);
        EXPECT_TRUE(m.config.FS_NUMBER.empty());
    }
    Press(KEY_ENTER);
    ASSERT_TRUE(FinishThroughCountdown(m, kPowerOffCountdown, run, tid));
    EXPECT_GT(powerOffs_.load(), 0);

    // A new module in place of the old one, and the programs started again.
    menu_.reset();
    stopCore();
    uint16_t type = 0;
    archived(lastFd(), &type);
    EXPECT_EQ(6u, type);  // the old storage's closing report
    fnsim_.stop();
    ::unlink(root_.at("/fnsim.state").c_str());
    startFnWith({"--fn", kNewFn}, root_.at("/fnsim2.log"));
    ASSERT_FALSE(HasFatalFailure());
    startCoreD();
    conn_.close();
    reloadMenu();
    ASSERT_FALSE(HasFatalFailure());
    Menu& again = *menu_;
    again.user = Users::User(fiscal::kCashier, "1234567", "770123456789", "3", Users::RIGHTS_CASHIER);
    again.fsOk = 1;
    requisites(again.config);  // the core's, which the start-up reads from it
    again.config.KKT_MODE = 1;
    ASSERT_EQ(1, again.config.FS_REPLACE_MODE);
    EXPECT_EQ(2, again.config.STAGE);
    ASSERT_TRUE(again.bios->rus()->fs_status_get());
    ASSERT_FALSE(again.bios->rus()->isFiscalMode_get());

    const size_t paper = PaperText(root_).size();
    Presses(KEY_ENTER, 15);
    auto second = std::async(std::launch::async, [&] { return again.item_action_by_id(static_cast<Lcd::MENU_ID>(73)); });
    if (second.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the registration did not end: " << ShownOf(again).raw << logText();
        while (second.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            Press(KEY_CANCEL);
    }
    const Shown shown = ShownOf(again);
    EXPECT_TRUE(shown.shows("Шаг 2/17 ОФД")) << shown.raw;
    EXPECT_FALSE(again.bios->rus()->fnFlags[0]);
    ASSERT_TRUE(again.bios->rus()->fs_status_get());
    EXPECT_TRUE(again.bios->rus()->isFiscalMode_get()) << logText();
    EXPECT_EQ(kNewFn, again.bios->rus()->fs_number_get());
    ASSERT_FALSE(again.config.FS_NUMBERS_TABLE.empty());
    EXPECT_EQ(kNewFn, again.config.FS_NUMBERS_TABLE.back());
    EXPECT_TRUE(printed("ОТЧЕТ", paper)) << PaperText(root_).substr(paper);

    menu_.reset();
    stopCore();
    const std::vector<fiscal::Tlv> report = archived(1, &type);
    EXPECT_EQ(11u, type);  // the new storage's first document: the registration with it
    const fiscal::Tlv* fn = fiscal::Find(report, 1041);
    ASSERT_NE(nullptr, fn);
    EXPECT_EQ(kNewFn, std::string(fn->value.begin(), fn->value.end()));
}
