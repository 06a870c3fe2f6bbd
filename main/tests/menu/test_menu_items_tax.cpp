// The technical report, taxation system and ENVD items through the item
// dispatcher, keys injected through the keyboard stand-in. No fiscal core
// runs: its client's flags are set by hand, and every command to it fails,
// which is how the core's refusal of the ENVD data is met here. Operations
// of later work log "... not built".
#include "EncodeConvertor.h"
#include "ami.h"
#include "constants.h"
#include "fcclient/fclib.h"
#include "key_text.h"
#include "screen_lines.h"
#include "test_menu_fixture.h"
#include "bios.h"
#include "counters.h"
#include "fake_cloud.h"
#include "sqlWrapper.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string Cp(const char* utf8) { return toCp866(utf8); }

// The screen layer leaves the message's empty first line out.
const std::string kFiscalMessage = "NOTIFICATION_WARNING:ККТ в фискальном|режиме!| ";
const std::string kCloseShift = "NOTIFICATION_WARNING:Закройте|смену!| | ";
const std::string kFnClosed = "NOTIFICATION_WARNING:ФН|закрыт| | ";
const std::string kNotFiscal = "NOTIFICATION_WARNING:Не фискальный|режим| | ";
const std::string kEnvdFailed = "NOTIFICATION_WARNING:Переход в|режим ЕНВД|не выполнен!| ";
const std::string kStudyFailed = "NOTIFICATION_WARNING:Переход в|режим Учебный|не выполнен!| ";

bool Has(const std::vector<std::string>& all, const std::string& one)
{
    return std::find(all.begin(), all.end(), one) != all.end();
}

bool AnyList(const std::vector<std::string>& shown)
{
    return std::any_of(shown.begin(), shown.end(), [](const std::string& s) { return s.rfind("LIST:", 0) == 0; });
}

}  // namespace

class MenuItemsTaxTest : public MenuTest {
protected:
    // No core listens: its client gives up soon.
    void SetUp() override
    {
        MenuTest::SetUp();
        libSetTimeouts(300, 500);
    }
    void TearDown() override
    {
        MenuTest::TearDown();
        AmI::releaseInstance();
        libSetTimeouts(3000, 30000);
    }
    // Presses the keys, then runs the item while the clock moves.
    void runItem(int n, const std::string& keys = "")
    {
        for (uint8_t k : KeysOfText(keys))
            press(k);
        EXPECT_EQ(-1, withClock([&] { return menu->item_action_by_id(static_cast<Lcd::MENU_ID>(n)); })) << n;
    }
    std::vector<std::string> events() { return TakeEvents(*menu->testApi); }
    std::string eventsText()
    {
        std::string all;
        for (const std::string& e : events())
            all += e + "\n";
        return all;
    }
    static int storedTax(const DYNAMIC_MASK& key, uint8_t Config::*field)
    {
        sqlWrapper db;
        Config c;
        EXPECT_EQ(0, db.updateOptimized(1, key, &c));
        return c.*field;
    }
    static void store(const DYNAMIC_MASK& mask, const Config& c)
    {
        sqlWrapper db;
        ASSERT_EQ(0, db.updateOptimized(0, mask, const_cast<Config*>(&c)));
    }
    // The stored requisites of an unregistered register in the stage given.
    Menu& makeAtStage(int64_t stage, uint8_t shiftTimer = 0)
    {
        Config c;
        c.STAGE = stage;
        c.SHIFT_TIMER = shiftTimer;
        c.ORGANIZATION_NAME = Cp("Магазин");
        c.CALCULATION_ADDRESS = Cp("Тверь");
        c.CALCULATION_PLACE = Cp("Зал");
        c.TAX_SYSTEMS = 5;
        c.CUR_TAX_SYSTEM = 4;
        c.OPEN_SHIFT_DATE = "01.02.26";
        store(::STAGE | ::SHIFT_TIMER | ::ORGANIZATION_NAME | ::CALCULATION_ADDRESS | ::CALCULATION_PLACE |
                  ::TAX_SYSTEMS | ::CUR_TAX_SYSTEM | ::OPEN_SHIFT_DATE,
              c);
        Menu& m = make();
        sqlWrapper db;
        db.updateOptimized(1, CONFIG_FIELDS, &m.config);
        reboots_ = 0;
        m.systemCalls.reboot = [this] { ++reboots_; };
        // The cash information report is counted, not sent.
        cloud = std::make_shared<FakeCloud>();
        m.cloud = cloud;
        return m;
    }
    // What item 191 may change: the stored keys of both masks.
    static std::string storedEnvdKeys()
    {
        sqlWrapper db;
        Config c;
        EXPECT_EQ(0, db.updateOptimized(1, ::STAGE | ::SHIFT_TIMER | ::ORGANIZATION_NAME | ::CALCULATION_ADDRESS |
                                               ::CALCULATION_PLACE | ::TAX_SYSTEMS | ::CUR_TAX_SYSTEM |
                                               ::OPEN_SHIFT_DATE,
                                        &c));
        return std::to_string(c.STAGE) + "|" + std::to_string(c.SHIFT_TIMER) + "|" + c.ORGANIZATION_NAME + "|" +
               c.CALCULATION_ADDRESS + "|" + c.CALCULATION_PLACE + "|" + std::to_string(c.TAX_SYSTEMS) + "|" +
               std::to_string(c.CUR_TAX_SYSTEM) + "|" + c.OPEN_SHIFT_DATE;
    }
    bool reported() { return cloud && cloud->cashInfoCalls > 0; }
    bool rebooted() { return reboots_ > 0; }
    int reboots_ = 0;  // the restarts the Menu made last asked for
    std::shared_ptr<FakeCloud> cloud;
};

// ---- item 132 ----

TEST_F(MenuItemsTaxTest, TechnicalReportIsPrintedExceptOnTheBusAndCourierEditions)
{
    ASSERT_FALSE(AmI::_busArticles.empty());
    ASSERT_FALSE(AmI::_courierArticles.empty());
    const struct {
        const char* name;
        std::string article;
        bool onScreen;
    } cases[] = {
        {"standard", "", false},
        {"bus", AmI::_busArticles.front(), true},
        {"courier", AmI::_courierArticles.front(), true},
    };
    for (const auto& c : cases) {
        Menu& m = make();
        AmI::releaseInstance();
        ASSERT_EQ(c.onScreen, AmI::instance(c.article)->aBus() || AmI::instance("")->aCourier()) << c.name;
        FreshLogDb(logPath());
        setLogLevel_c(LOGSTORE_DEBUG);
        // The record is filled first: the screen shows the configuration's start.
        m.config.START_TIME = 1764579600;
        TakeEvents(*m.testApi);
        if (c.onScreen)
            press(KEY_ENTER);
        runItem(132);
        const std::string log = logText();
        std::string shownLines;
        for (const std::string& l : ScrollScreenLines(TakeEvents(*m.testApi)))
            shownLines += l + "\n";
        const bool shown = shownLines.find("Время запуска:|" + Convert::getStrFullDateTime(time_t{1764579600})) !=
                           std::string::npos;
        const size_t printed = log.find("printBIOSTechReport():");
        EXPECT_EQ(c.onScreen, shown) << c.name << shownLines;
        EXPECT_EQ(!c.onScreen, printed != std::string::npos) << c.name;
        // The busy indicator is off in every case.
        EXPECT_FALSE(m.lcd->loaderActive) << c.name;
        menu.reset();
    }
}

// ---- item 133 ----

TEST_F(MenuItemsTaxTest, TaxSystemChoiceOpensOnlyWhereTheStageAndTheStorageAllowIt)
{
    const struct {
        const char* name;
        int64_t stage;
        bool fiscal, closed;
        std::vector<std::string> before;  // notifications instead of the list
    } cases[] = {
        // Below the fiscal stage the storage is not looked at.
        {"study, closed storage", 0, true, true, {}},
        {"envd, not fiscal", 1, false, false, {}},
        {"fiscal", 2, true, false, {}},
        {"fiscal, closed storage", 2, true, true, {kFnClosed}},
        {"not fiscal", 2, false, false, {kNotFiscal}},
        {"not fiscal, closed storage", 2, false, true, {kNotFiscal, kFnClosed}},
    };
    for (const auto& c : cases) {
        Menu& m = makeAtStage(c.stage);
        m.bios->rus()->fiscalMode = c.fiscal;
        m.bios->rus()->postFiscalMode = c.closed;
        m.printer->tax_systems = 5;
        m.config.CUR_TAX_SYSTEM = 1;  // the working record is stale: the stored 4 is read
        runItem(133, "1E");
        const std::vector<std::string> shown = ScreenLines(events());
        if (c.before.empty()) {
            EXPECT_TRUE(AnyList(shown)) << c.name;
            EXPECT_TRUE(Has(shown, "LIST:1.ОСН|>2.УСН доход-расход*")) << c.name << ::testing::PrintToString(shown);
            EXPECT_EQ(Cp("Система налогоо-бложения"), m.dialogHeader);
        } else {
            EXPECT_EQ(c.before, shown) << c.name;  // "1" is ignored, Enter ends the message
        }
        // "1" marked the first system and Enter stored it, or nothing was asked.
        EXPECT_EQ(c.before.empty() ? 1 : 4, storedTax(::CUR_TAX_SYSTEM, &Config::CUR_TAX_SYSTEM)) << c.name;
        menu.reset();
    }
}

TEST_F(MenuItemsTaxTest, TaxSystemIsStoredOnEnterAndKeptOnCancel)
{
    const struct {
        const char* keys;
        uint8_t stored;
    } cases[] = {
        {"1E", 1},  // a change
        {"E", 4},   // the current system again
        {"1C", 4},  // cancelled after moving the mark
    };
    for (const auto& c : cases) {
        Menu& m = makeAtStage(0);
        m.printer->tax_systems = 5;
        runItem(133, c.keys);
        EXPECT_EQ(c.stored, storedTax(::CUR_TAX_SYSTEM, &Config::CUR_TAX_SYSTEM)) << c.keys;
        EXPECT_EQ(c.stored, m.config.CUR_TAX_SYSTEM) << c.keys;
        EXPECT_EQ(c.stored, m.printer->cur_tax_system) << c.keys;
        EXPECT_EQ(5, storedTax(::TAX_SYSTEMS, &Config::TAX_SYSTEMS)) << c.keys;
        menu.reset();
    }
}

// ---- item 191 ----

TEST_F(MenuItemsTaxTest, EnvdRefusedInTheFiscalStageAndWithAnOpenShift)
{
    const struct {
        const char* name;
        int64_t stage;
        uint8_t shiftTimer;
        std::string shown;
        const char* keys;  // "" : the message must end by itself
    } cases[] = {
        {"fiscal", 2, 0, kFiscalMessage, "E"},
        {"fiscal, above 2", 3, 1, kFiscalMessage, "C"},
        {"study, open shift", 0, 1, kCloseShift, ""},
        {"envd, open shift", 1, 1, kCloseShift, ""},
    };
    for (const auto& c : cases) {
        Menu& m = makeAtStage(c.stage, c.shiftTimer);
        m.config.STAGE = 0;  // the stage is read from the database first
        const std::string before = storedEnvdKeys();
        FreshLogDb(logPath());
        runItem(191, c.keys);
        EXPECT_EQ(std::vector<std::string>{c.shown}, ScreenLines(events())) << c.name;
        EXPECT_EQ(before, storedEnvdKeys()) << c.name;
        EXPECT_FALSE(reported()) << c.name;
        menu.reset();
    }
}

TEST_F(MenuItemsTaxTest, EnvdCancelOrTheCurrentStageSavesNothing)
{
    const struct {
        const char* name;
        int64_t stage;
        const char* keys;
        bool report;
    } cases[] = {
        {"study, cancelled", 0, "C", false},
        {"envd, cancelled after a move", 1, "2C", false},
        {"study chosen in study", 0, "E", true},
        {"envd chosen in envd", 1, "E", true},
        {"envd chosen in envd by its digit", 1, "1E", true},
    };
    for (const auto& c : cases) {
        Menu& m = makeAtStage(c.stage);
        const std::string before = storedEnvdKeys();
        FreshLogDb(logPath());
        runItem(191, c.keys);
        const std::vector<std::string> shown = ScreenLines(events());
        EXPECT_TRUE(Has(shown, c.stage == 0 ? "LIST:1.Вкл.|>2.Откл.*" : "LIST:>1.Вкл.*|2.Откл."))
            << c.name << ::testing::PrintToString(shown);
        EXPECT_EQ(before, storedEnvdKeys()) << c.name;
        EXPECT_EQ(c.stage, m.config.STAGE) << c.name;
        EXPECT_EQ(c.report, reported()) << c.name;
        EXPECT_FALSE(rebooted()) << c.name;
        menu.reset();
    }
}

TEST_F(MenuItemsTaxTest, LeavingTheEnvdWizardSavesNothingAndSendsNoReport)
{
    Menu& m = makeAtStage(0);
    const std::string before = storedEnvdKeys();
    FreshLogDb(logPath());
    runItem(191, "1EEC");  // ENVD, the name confirmed, the address left
    const std::string shown = eventsText();
    EXPECT_NE(std::string::npos, shown.find("Шаг 1/3 Наименование")) << shown;
    EXPECT_NE(std::string::npos, shown.find("Шаг 2/3 Адрес расчетов")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("Шаг 3/3")) << shown;
    EXPECT_EQ(before, storedEnvdKeys());
    EXPECT_EQ(0, m.editConfig.TAX_SYSTEMS);  // until the next read
    EXPECT_EQ(0, m.config.STAGE);
    EXPECT_EQ(5, m.config.TAX_SYSTEMS);
    EXPECT_FALSE(reported());
    EXPECT_FALSE(rebooted());
}

TEST_F(MenuItemsTaxTest, AnEmptyOrganisationNameIsRefusedAtItsStep)
{
    Menu& m = makeAtStage(0);
    m.config.ORGANIZATION_NAME.clear();
    const std::string before = storedEnvdKeys();
    FreshLogDb(logPath());
    runItem(191, "1EEC");  // ENVD, the empty name, leave when asked again
    const std::vector<std::string> shown = ScreenLines(events());
    EXPECT_TRUE(Has(shown, "NOTIFICATION_WARNING:Неверное|значение")) << ::testing::PrintToString(shown);
    EXPECT_EQ(before, storedEnvdKeys());
    EXPECT_FALSE(logged("setENVDRegData"));  // nothing went to the core
    EXPECT_FALSE(reported());
}

TEST_F(MenuItemsTaxTest, EnvdDataTheCoreRefusesChangeNothingAndAreToldAsAFailure)
{
    const struct {
        const char* name;
        int64_t stage;
        const char* keys;
        std::string shown;
        const char* logLine;
    } cases[] = {
        {"entry", 0, "1EEEE", kEnvdFailed, "Переход в ЕНВД не завершен"},
        {"leave", 1, "2E", kStudyFailed, "Переход в Учебный не завершен"},
    };
    for (const auto& c : cases) {
        Menu& m = makeAtStage(c.stage);
        ASSERT_EQ(0, m.counters->startUp());
        ASSERT_EQ(0, m.counters->set(::CASH_IN_FINAL, 700));
        const std::string before = storedEnvdKeys();
        FreshLogDb(logPath());
        runItem(191, c.keys);  // the failure message ends by itself
        const std::vector<std::string> shown = ScreenLines(events());
        EXPECT_EQ(c.shown, shown.back()) << c.name << ::testing::PrintToString(shown);
        EXPECT_TRUE(logged(c.logLine)) << c.name;
        EXPECT_EQ(before, storedEnvdKeys()) << c.name;
        // Both records as they were: what the branch set is read back.
        EXPECT_EQ(c.stage, m.config.STAGE) << c.name;
        EXPECT_EQ(Cp("Магазин"), m.config.ORGANIZATION_NAME) << c.name;
        EXPECT_EQ(5, m.config.TAX_SYSTEMS) << c.name;
        EXPECT_EQ(4, m.config.CUR_TAX_SYSTEM) << c.name;
        EXPECT_EQ(c.stage, m.editConfig.STAGE) << c.name;
        EXPECT_EQ(5, m.editConfig.TAX_SYSTEMS) << c.name;
        EXPECT_EQ("01.02.26", m.editConfig.OPEN_SHIFT_DATE) << c.name;
        EXPECT_EQ(700, m.counters->get(::CASH_IN_FINAL)) << c.name;
        EXPECT_TRUE(reported()) << c.name;
        EXPECT_FALSE(rebooted()) << c.name;
        EXPECT_FALSE(m.lcd->loaderActive) << c.name;
        menu.reset();
    }
}
