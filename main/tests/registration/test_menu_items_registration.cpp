// The registration items and the fiscal storage replacement items on a Menu
// whose fiscal-core client flags are set by hand (the core is not reached):
// the guards' messages, the wizard each item starts (told by the caption of
// its first step, where the test leaves it), the reasons left behind, and
// the configuration kept or saved.
#include "EncodeConvertor.h"
#include "fcclient/fclib.h"
#include "test_menu_fixture.h"
#include "bios.h"
#include "sqlWrapper.h"

#include <string>
#include <vector>

namespace {

// Counts the storage test instead of running it. The refusal table compares the count to see how
// far an item got: 0 when it stops at a missing storage, 1 when it stops at a later guard.
class CountingMenu : public Menu {
public:
    bool valid_fn_test() override
    {
        ++fnTests;
        return false;
    }
    int fnTests = 0;
};

// What the fiscal-core client and the configuration say before an item.
struct State {
    // The defaults describe a fiscal register with its shift closed and nothing blocking it, so a
    // test sets only the fields its case is about.
    bool fiscal = true;
    bool postFiscal = false;
    bool shiftOpen = false;
    bool ofdBlocked = false;
    uint8_t kktMode = 0;
    uint8_t replaceMode = 0;
    int32_t cloud = 0;
    uint8_t fsOk = 1;
};

State Blank()
{
    State s;
    // start() also derives the stage from this flag, so a blank register gets STAGE 0 and a fiscal
    // one gets 2.
    s.fiscal = false;
    return s;
}

std::vector<std::string> Lines(std::vector<std::string> lines)
{
    // A notification has four lines and unused ones hold a single space, so {"Смена", "открыта"}
    // becomes those two lines and two spaces. A longer list would be cut to four.
    lines.resize(4, " ");
    return lines;
}

const std::vector<std::string> kOfdBlocked = {"Документы", "не уходят в ОФД", "30 дней,", "проверьте настройки"};

// The configuration keys these items save.
struct Stored {
    int64_t stage;
    int32_t cloud;
    uint8_t replaceMode;
    uint8_t shiftTimer;
    std::string shiftDate;
    bool operator==(const Stored& o) const
    {
        return stage == o.stage && cloud == o.cloud && replaceMode == o.replaceMode && shiftTimer == o.shiftTimer &&
               shiftDate == o.shiftDate;
    }
};

}  // namespace

// Each case goes through the same steps: start() builds a new menu and brings the client flags,
// the configuration in memory and the saved one to the given state, run() queues the keys and
// carries out the item, and shown() collects what was displayed. stored() can be called before and
// after to compare what was saved.
class RegistrationItemsTest : public MenuTest {
protected:
    // The power-offs the items asked for, over the whole test.
    size_t shutdowns_ = 0;
    // No core listens: a request fails at once instead of after the link's
    // default time-outs.
    void SetUp() override
    {
        MenuTest::SetUp();
        libSetTimeouts(100, 200);
    }
    void TearDown() override
    {
        MenuTest::TearDown();
        // The time-outs are set through a free function and not on the menu, so they would stay
        // short for later tests if they were not put back here.
        libSetTimeouts(3000, 30000);
    }
    CountingMenu& start(const State& s)
    {
        CountingMenu& m = make<CountingMenu>();
        // Replaces the real power-off with a counter. The count belongs to the fixture, so it goes
        // on growing when a test starts several menus.
        m.systemCalls.shutdown = [this] { ++shutdowns_; };
        ::sqlWrapper::fieldNamesInit();  // the columns the start-up's upgrade adds
        // Has to come before the save below, which writes columns that this upgrade adds.
        EXPECT_EQ(0, m.sqlWrapper->upgradeConfigSchema(m.config, 0));
        const std::shared_ptr<BIOS::RUS> rus = m.bios->rus();
        rus->fiscalMode = s.fiscal;
        rus->postFiscalMode = s.postFiscal;
        rus->shiftOpen = s.shiftOpen;
        rus->ofdDisconnect30DaysShown = s.ofdBlocked;
        m.fsOk = s.fsOk;
        m.config.STAGE = s.fiscal ? 2 : 0;
        m.config.KKT_MODE = s.kktMode;
        m.config.FS_REPLACE_MODE = s.replaceMode;
        m.config.CLOUD_REG_STATUS = s.cloud;
        // The timer and the date are set even when the case has no open shift, so that a test can
        // tell "cleared" from "kept".
        m.config.SHIFT_TIMER = 1;
        m.config.OPEN_SHIFT_DATE = "01.02.26 10:00";
        // The mask names the columns to write, and the first argument is 0 for writing and 1 for
        // reading, as in stored(). KKT_MODE is not in the mask, so it is set in memory only.
        EXPECT_EQ(0, m.sqlWrapper->updateOptimized(0, ::STAGE | ::CLOUD_REG_STATUS | ::FS_REPLACE_MODE | ::SHIFT_TIMER |
                                                          ::OPEN_SHIFT_DATE,
                                                   &m.config));
        return m;
    }
    Stored stored()
    {
        // Reads into a fresh Config so that the values come from the database and not from the
        // menu's own copy, which an item may have changed without saving.
        Config c;
        EXPECT_EQ(0, menu->sqlWrapper->updateOptimized(1, ::STAGE | ::CLOUD_REG_STATUS | ::FS_REPLACE_MODE |
                                                              ::SHIFT_TIMER | ::OPEN_SHIFT_DATE,
                                                       &c));
        return {c.STAGE, c.CLOUD_REG_STATUS, c.FS_REPLACE_MODE, c.SHIFT_TIMER, c.OPEN_SHIFT_DATE};
    }
    // The keys are queued before the item starts, because the call returns only when the item is
    // finished. The list must hold every key the item will wait for, including the one that leaves
    // a wizard.
    void run(int item, std::initializer_list<uint8_t> keys)
    {
        for (uint8_t k : keys)
            press(k);
        withClock([&] { return menu->item_action_by_id(static_cast<Lcd::MENU_ID>(item)); });
    }
    std::string shown()
    {
        std::string all;
        // Taking the events empties the list, so a test that needs the text twice keeps it in a
        // variable. The transfer test relies on this: its second call must not see the first
        // message again.
        for (const std::string& e : TakeEvents(*menu->testApi))
            all += e + "\n";
        return all;
    }
    static bool has(const std::string& events, const std::vector<std::string>& lines)
    {
        // Compares the complete notification, padding included, so a message with an extra line or
        // another type does not match.
        return events.find(NotificationEvent("NOTIFICATION_WARNING", Lines(lines))) != std::string::npos;
    }
    static size_t count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    std::vector<bool> reasons() const
    {
        // Five reason flags, copied so that they can be compared as a whole. The first is the
        // storage replacement reason.
        const bool* f = menu->bios->rus()->fnFlags;
        return {f[0], f[1], f[2], f[3], f[4]};
    }
};

TEST_F(RegistrationItemsTest, EachRefusalIsItsMessageAndChangesNothing)
{
    State fiscalShift;
    fiscalShift.shiftOpen = true;
    // Both obstacles at once: items 70 and 78 must answer with the open shift, which shows that it
    // is checked before the OFD block.
    State shiftAndBlock = fiscalShift;
    shiftAndBlock.ofdBlocked = true;
    State blocked;
    blocked.ofdBlocked = true;
    State closed;
    closed.postFiscal = true;
    State closedBlank = Blank();
    closedBlank.postFiscal = true;
    State noFs = Blank();
    noFs.fsOk = 0;
    State replacing = Blank();
    replacing.replaceMode = 1;
    State replacingFiscal;
    replacingFiscal.replaceMode = 1;
    State replacingClosed = closed;
    replacingClosed.replaceMode = 1;
    State replacingBlocked = replacing;
    replacingBlocked.ofdBlocked = true;
    State autonomous;
    autonomous.kktMode = 1;
    State modeTwo;
    modeTwo.kktMode = 2;
    const struct {
        const char* what;
        int item;
        State state;
        std::vector<std::string> message;
        // The expected number of storage tests. Only the case without a storage stops before the
        // test.
        int fnTests;
    } cases[] = {
        {"69 without a storage", 69, noFs, {"Ошибка", "выполнения", "операции"}, 0},
        {"69 waiting for a new storage", 69, replacing, {"ККТ уже", "зарегестрирована"}, 1},
        {"69 fiscal, no cloud application", 69, State{}, {"Фискальный", "режим"}, 1},
        {"69 storage closed", 69, closed, {"ФН", "закрыт"}, 1},
        {"70 not fiscal", 70, Blank(), {"Не фискальный", "режим"}, 1},
        {"70 closed, not fiscal", 70, closedBlank, {"ФН", "закрыт"}, 1},
        {"70 closed", 70, closed, {"ФН", "закрыт"}, 1},
        {"70 shift open", 70, shiftAndBlock, {"Смена", "открыта"}, 1},
        {"70 OFD blocked", 70, blocked, kOfdBlocked, 1},
        {"78 not fiscal", 78, Blank(), {"Не фискальный", "режим"}, 1},
        {"78 shift open", 78, shiftAndBlock, {"Смена", "открыта"}, 1},
        {"78 OFD blocked", 78, blocked, kOfdBlocked, 1},
        {"71 autonomous", 71, autonomous, {"Автономный", "режим"}, 1},
        {"71 mode 2", 71, modeTwo, {"Автономный", "режим"}, 1},
        {"71 not fiscal", 71, Blank(), {"Не фискальный", "режим"}, 1},
        {"71 closed", 71, closed, {"ФН", "закрыт"}, 1},
        {"71 shift open", 71, fiscalShift, {"Смена", "открыта"}, 1},
        {"76 not fiscal", 76, Blank(), {"Не фискальный", "режим"}, 1},
        {"76 closed", 76, closed, {"Не фискальный", "режим"}, 1},
        {"76 shift open", 76, fiscalShift, {"Смена", "открыта"}, 1},
        {"73 old storage still fiscal", 73, replacingFiscal, {"Фискальный", "режим"}, 1},
        {"73 old storage closed", 73, replacingClosed, {"ФН", "закрыт"}, 1},
        {"73 OFD blocked", 73, replacingBlocked, kOfdBlocked, 1},
    };
    for (const auto& c : cases) {
        // Each case runs with the replacement reason clear and then already set, so a refusal is
        // caught both when it leaves a reason behind and when it wipes one that was there.
        for (const bool fnReason : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (fnReason ? ", storage reason set" : ""));
            CountingMenu& m = start(c.state);
            const Stored before = stored();
            m.bios->rus()->fnFlags[0] = fnReason;
            run(c.item, {KEY_ENTER});
            const std::string events = shown();
            EXPECT_TRUE(has(events, c.message)) << events;
            // Every wizard step from the second on is captioned with this word, so its absence
            // means that no wizard was reached.
            EXPECT_EQ(std::string::npos, events.find("Шаг")) << events;
            EXPECT_EQ(std::string::npos, events.find("1.Выкл")) << events;  // the wizard's first step
            EXPECT_EQ(c.fnTests, m.fnTests);
            // Item 73 clears the replacement reason once it has set it.
            const bool clearedByItem = c.item == 73 && c.message == kOfdBlocked;
            // For example, item 73 stopped by the OFD block ends with the flag false even if it
            // was true before, while item 73 stopped by a closed storage leaves it true.
            EXPECT_EQ((std::vector<bool>{fnReason && !clearedByItem, false, false, false, false}), reasons());
            EXPECT_TRUE(before == stored());
            // The database is compared above; this checks the copy in memory as well, since an
            // item could change one without the other.
            EXPECT_EQ(c.state.replaceMode, m.config.FS_REPLACE_MODE);
            EXPECT_EQ(0u, shutdowns_);
        }
    }
    EXPECT_TRUE(logged("FS DOESNT FOUND!!!\nEXIT REGISTRATION!!!"));
}

TEST_F(RegistrationItemsTest, EachItemStartsTheWizardWithItsSteps)
{
    State cloudSigning;
    // With this status item 69 opens the wizard on a register that is already fiscal. With status
    // 0 the same item is refused, as the table above shows.
    cloudSigning.cloud = 3;  // the status query leaves it as it is
    State replacing = Blank();
    replacing.replaceMode = 1;
    State shiftAndBlock;
    // Item 71 refuses an open shift alone, but when the OFD is blocked as well it shows the block
    // message and goes on to the wizard. Items 70 and 78 refuse this same state.
    shiftAndBlock.shiftOpen = true;
    shiftAndBlock.ofdBlocked = true;
    const struct {
        const char* what;
        int item;
        State state;
        // Items 70, 71 and 78 open on their step 1, so one CANCEL is enough. For 69 and 73 an
        // ENTER first passes the opening choice and the caption seen is step 2. For 76 it accepts
        // the transfer choice, and for a blocked 71 it closes the message.
        std::vector<uint8_t> keys;  // the last one leaves the wizard
        const char* firstStep;
        bool ofdMessage;
    } cases[] = {
        {"69 blank", 69, Blank(), {KEY_ENTER, KEY_CANCEL}, "Шаг 2/17 ОФД", false},
        {"69 cloud application", 69, cloudSigning, {KEY_ENTER, KEY_CANCEL}, "Шаг 2/17 ОФД", false},
        {"73 new storage", 73, replacing, {KEY_ENTER, KEY_CANCEL}, "Шаг 2/17 ОФД", false},
        {"70", 70, State{}, {KEY_CANCEL}, "Шаг 1/5 Наименование", false},
        {"78", 78, State{}, {KEY_CANCEL}, "Шаг 1/5 СНО", false},
        {"71", 71, State{}, {KEY_CANCEL}, "Шаг 1/7 ОФД", false},
        {"71 OFD blocked in an open shift", 71, shiftAndBlock, {KEY_ENTER, KEY_CANCEL}, "Шаг 1/7 ОФД", true},
        {"76 transfer on", 76, State{}, {KEY_ENTER, KEY_CANCEL}, "Шаг 1/7 ОФД", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingMenu& m = start(c.state);
        for (uint8_t k : c.keys)
            press(k);
        withClock([&] { return m.item_action_by_id(static_cast<Lcd::MENU_ID>(c.item)); });
        const std::string events = shown();
        EXPECT_NE(std::string::npos, events.find(c.firstStep)) << events;
        EXPECT_EQ(c.ofdMessage, has(events, kOfdBlocked));
        // Leaving the wizard by CANCEL must also take back the reason that the item set when it
        // started.
        EXPECT_EQ((std::vector<bool>{false, false, false, false, false}), reasons());
        EXPECT_EQ(0u, shutdowns_);
    }
}

TEST_F(RegistrationItemsTest, FirstRegistrationFollowsTheCloudApplication)
{
    // Each row gives the cloud status before the item, the status saved after it, whether the
    // wizard opens, and the shift timer afterwards. Status 5 is reset to 0 without a wizard;
    // status 3 stays and clears the timer.
    const struct {
        int32_t cloud;
        int32_t storedAfter;
        bool wizard;
        uint8_t shiftTimerAfter;
    } cases[] = {
        {2, 2, false, 1},  // still waiting: nothing
        {5, 0, false, 1},  // registered: the application is done with
        {3, 3, true, 0},   // registered through the cloud: the study shift ends
        {0, 0, true, 1},   // a blank register's own registration keeps it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cloud);
        State s = Blank();
        s.cloud = c.cloud;
        CountingMenu& m = start(s);
        // Without a wizard no keys are queued, so these cases also show that the item returns
        // without waiting for the user.
        if (c.wizard)
            run(69, {KEY_ENTER, KEY_CANCEL});
        else
            run(69, {});
        const std::string events = shown();
        EXPECT_EQ(c.wizard, events.find("Шаг 2/17") != std::string::npos) << events;
        const Stored after = stored();
        EXPECT_EQ(c.storedAfter, after.cloud);
        EXPECT_EQ(c.shiftTimerAfter, after.shiftTimer);
        // The date goes with the timer: it is emptied when the timer is cleared and otherwise
        // keeps the value that start() saved.
        EXPECT_EQ(c.shiftTimerAfter ? "01.02.26 10:00" : "", after.shiftDate);
        EXPECT_EQ(c.shiftTimerAfter, m.config.SHIFT_TIMER);
    }
}

TEST_F(RegistrationItemsTest, TransferOffIsRefusedWhileDocumentsWaitForTheOfd)
{
    CountingMenu& m = start(State{});
    // The message must quote this number, so "в ОФД: 3" proves that it comes from the client's
    // counter.
    m.bios->rus()->ofdUnsentCount = 3;
    m.printer->fiscal_data.offline_mode = true;
    // KEY_2 picks "transfer off", the first ENTER confirms it and the second answers the refusal
    // message.
    run(76, {KEY_2, KEY_ENTER, KEY_ENTER});
    const std::string events = shown();
    EXPECT_TRUE(has(events, {"Документов", "непереданно", "в ОФД: 3", "[Отмена]"})) << events;
    EXPECT_EQ(std::string::npos, events.find("Шаг"));
    EXPECT_EQ(0, m.regKktMode);  // back to KKT_MODE
    // It was set to true above, so the refusal does not merely leave it alone: the item puts it
    // back in line with KKT_MODE, which is 0 here.
    EXPECT_FALSE(m.printer->fiscal_data.offline_mode);
    EXPECT_EQ((std::vector<bool>{false, false, false, false, false}), reasons());

    // Cancelled at the choice: nothing at all.
    m.regKktMode = 0;
    // Set to true again because the refusal left it false. If it is still true after the cancel,
    // the item has not touched it.
    m.printer->fiscal_data.offline_mode = true;
    const Stored before = stored();
    run(76, {KEY_2, KEY_CANCEL});
    EXPECT_EQ(std::string::npos, shown().find("в ОФД"));
    EXPECT_EQ(0, m.regKktMode);
    EXPECT_TRUE(m.printer->fiscal_data.offline_mode);
    EXPECT_TRUE(before == stored());
    EXPECT_EQ((std::vector<bool>{false, false, false, false, false}), reasons());
}

TEST_F(RegistrationItemsTest, AnOfdChangeStoppedByTheModeTakesTheModeAsTheChoice)
{
    State s;
    // Mode 2 makes item 71 refuse with the "autonomous" message, and regKktMode starts at 0, so
    // the 2 found at the end can only have been copied from KKT_MODE by the refused item.
    s.kktMode = 2;
    CountingMenu& m = start(s);
    m.regKktMode = 0;
    run(71, {KEY_ENTER});
    EXPECT_EQ(2, m.regKktMode);
}

TEST_F(RegistrationItemsTest, CancellingTheCloudApplicationAsksFirst)
{
    // Both answers are tried. CANCEL keeps stage 2 and cloud status 2 as start() saved them, and
    // ENTER sets both to 0.
    for (const KEYS key : {KEY_CANCEL, KEY_ENTER}) {
        State s;
        s.cloud = 2;
        CountingMenu& m = start(s);
        run(77, {static_cast<uint8_t>(key)});
        EXPECT_TRUE(has(shown(), {"Отменить", "регистрацию"}));
        const Stored after = stored();
        EXPECT_EQ(key == KEY_ENTER ? 0 : 2, after.stage) << key;
        EXPECT_EQ(key == KEY_ENTER ? 0 : 2, after.cloud) << key;
        // The stage in memory has to follow the saved one for either answer.
        EXPECT_EQ(after.stage, m.config.STAGE);
    }
}

TEST_F(RegistrationItemsTest, EmergencyReplacementCancelledChangesNothing)
{
    State s;
    // With an open shift a replacement that went ahead would clear the shift timer, so the checks
    // below would notice it.
    s.shiftOpen = true;
    CountingMenu& m = start(s);
    const Stored before = stored();
    run(74, {KEY_CANCEL});
    EXPECT_TRUE(has(shown(), {"Аварийная", "замена ФН!", "Продолжить?"}));
    EXPECT_TRUE(before == stored());
    EXPECT_EQ(1, m.config.SHIFT_TIMER);
    EXPECT_FALSE(m.bios->rus()->isPostFiscalMode_get());
    // The item logs this line before it asks, so it is there even though the user cancelled.
    EXPECT_TRUE(logged("EMERGENCY FS REPACE!"));
    EXPECT_EQ(0u, shutdowns_);
}

TEST_F(RegistrationItemsTest, EmergencyReplacementTellsTheRefusedCommandsAndStillPowersOff)
{
    // Without the core both emergency commands fail.
    size_t runs = 0;
    // The shift is closed by a command of its own, which is sent only if a shift is open. Both
    // passes are needed to see the item with and without it.
    for (const bool shiftOpen : {false, true}) {
        // The log and the shutdown counter carry over from pass to pass, so their expected counts
        // grow with this number. The failed shift close is found 0 times after the first pass and
        // once after the second.
        ++runs;
        SCOPED_TRACE(shiftOpen);
        State s;
        s.shiftOpen = shiftOpen;
        CountingMenu& m = start(s);
        // Set in memory only, to give the item a number to erase.
        m.config.FS_NUMBER = "9999078900001234";
        run(74, {KEY_ENTER});  // no key after the confirmation: a wait would fail the run
        const std::string events = shown();
        const size_t error = events.find(NotificationEvent("NOTIFICATION_WARNING", {"Ошибка", "выполнения", "операции", " "}));
        const size_t replace =
            events.find(NotificationEvent("NOTIFICATION_WARNING", {"Замените ФН", "на новый", "Выкл. ККТ", " "}));
        ASSERT_NE(std::string::npos, error) << events;
        ASSERT_NE(std::string::npos, replace) << events;
        // The error has to be shown before the request to change the storage, which is the last
        // thing the user sees before the power-off.
        EXPECT_LT(error, replace);
        const std::string log = logText();
        EXPECT_EQ(shiftOpen ? 1u : 0u, count(log, "EMERGENCY FS REPACE: closeEmegencyShift failed"));
        EXPECT_EQ(runs, count(log, "EMERGENCY FS REPACE: closeEmegencyFN failed"));
        EXPECT_EQ(runs, shutdowns_);
        const Stored after = stored();
        // The replacement mode is saved although the commands failed, so the register will know
        // after the restart that it is waiting for a new storage.
        EXPECT_EQ(1, after.replaceMode);
        // The timer and the date are cleared only when a shift was open, and this too happens even
        // though the close command failed.
        EXPECT_EQ(shiftOpen ? 0 : 1, after.shiftTimer);
        EXPECT_EQ(shiftOpen ? "" : "01.02.26 10:00", after.shiftDate);
        EXPECT_TRUE(m.config.FS_NUMBER.empty());
        EXPECT_TRUE(m.bios->rus()->isPostFiscalMode_get());
        EXPECT_TRUE(m.cabinetTaskMutex.try_lock());  // held only around the shift close
        // A successful try_lock takes the mutex, so it is released again before the next pass.
        m.cabinetTaskMutex.unlock();
        EXPECT_EQ(nullptr, m.loaderRunner);
    }
}
