// The technical report, taxation system and ENVD items of a Menu with its
// whole object graph against the real fiscal core, FN simulator and printer
// simulator: the report's pages are read from printsim, the organisation
// data from the core's settings table 30 through the protocol, the stage
// from the configuration database and from a second start of a Menu on the
// same root.
#include "ami.h"
#include "fake_cloud.h"
#include "bios_fixture.h"
#include "bsp.h"
#include "constants.h"
#include "countdown_ticks.h"
#include "EncodeConvertor.h"
#include "fcclient/fclib.h"
#include "menu.h"
#include "counters.h"
#include "menu_core.h"
#include "screen_lines.h"
#include "sqlWrapper.h"
#include "testsupport/logdb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

void Press(uint8_t key)
{
    KeyDown(key);
    KeyUp(key);
}

void PressAll(std::initializer_list<uint8_t> keys)
{
    for (uint8_t k : keys)
        Press(k);
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A register whose core runs with a registered or an unregistered FN, and a
// Menu linked to it.
template <bool Registered>
class MenuTaxCoreBase : public PrintedRegister {
protected:
    bool fiscal() const override { return Registered; }
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        beforeMenu();
        if (HasFatalFailure())
            return;
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        set_keypad_mode(KEYPAD_MODE_FREE);
        conn_.close();  // the core serves one client: the menu's takes over
        start();
    }
    void TearDown() override
    {
        menu_.reset();
        AmI::releaseInstance();
        libSetTimeouts(3000, 30000);
        setLogLevel_c(LOGSTORE_INFO);
    }
    // What the test does on the fixture's connection before the Menu takes it.
    virtual void beforeMenu() {}
    void start()
    {
        MakeMenuOnCore(menu_, port_);
        if (HasFatalFailure())
            return;
        reboots_ = 0;
        menu_->systemCalls.reboot = [this] { ++reboots_; };
        menu_->user = Users::User(fiscal::kCashier, "1234567", "770123456789", "3", Users::RIGHTS_CASHIER);
        ASSERT_TRUE(menu_->bios->rus()->fs_status_get());
    }
    // The item run on the menu thread while the keys given before it wait.
    void runItem(int n) { EXPECT_EQ(-1, RunMenuFlow([&] { return menu_->item_action_by_id(static_cast<Lcd::MENU_ID>(n)); })); }
    // The same for an item that ends in the restart's countdown, whose
    // seconds the clock moved by hand skips.
    void runItemToRestart(int n)
    {
        EXPECT_EQ(-1, RunThroughCountdown(*menu_, "\"Перезагрузка\"",
                                          [&] { return menu_->item_action_by_id(static_cast<Lcd::MENU_ID>(n)); }));
    }
    std::string events() { return MenuEventsText(*menu_); }
    std::string logText() { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }
    void store(const DYNAMIC_MASK& mask) { ASSERT_EQ(0, menu_->sqlWrapper->updateOptimized(0, mask, &menu_->config)); }
    // One stored key through a record of its own.
    template <class T>
    static T stored(const DYNAMIC_MASK& key, T Config::*field)
    {
        sqlWrapper db;
        Config c;
        EXPECT_EQ(0, db.updateOptimized(1, key, &c));
        return c.*field;
    }
    // A text of the core's settings table 30 read through the protocol,
    // waiting for a core that restarts.
    std::string table30(int index)
    {
        std::string value;
        // Polls the core, which listens again after its restart.
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard<std::mutex> g(BIOS::commandMutex());
                if (getStrFromSettingsTable(value, 30, index, 0) == 0)
                    return value;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "table 30 index " << index << " not read";
        return value;
    }
    std::string paperWith(const std::string& text, size_t times)
    {
        std::string paper;
        // Polls printsim's pages, written from its process.
        for (int i = 0; i < 200 && Count(paper, text) < times; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            paper = PaperText(root_);
        }
        return paper;
    }
    uint32_t coreLastFd()
    {
        EXPECT_TRUE(menu_->bios->rus()->last_fd_num_ask());
        return menu_->bios->rus()->getLastFdNum();
    }
    std::unique_ptr<Menu> menu_;
    int reboots_ = 0;  // the restarts the menu started last asked for
};

using MenuTaxCore = MenuTaxCoreBase<false>;
using MenuTaxCoreRegistered = MenuTaxCoreBase<true>;

// A registered register in the autonomous mode whose FN the core has closed.
class MenuTaxCoreClosedFn : public MenuTaxCoreRegistered {
protected:
    uint8_t workModes() const override { return 0x02; }
    void beforeMenu() override { ASSERT_EQ(0, command(0x71, {fiscal::kCashier, "Shop"}).error); }
};

const std::string kReport = "ТЕХНИЧЕСКИЙ ОТЧЁТ";
const std::string kServicePage = "СОСТОЯНИЕ НАСТРОЕК ККТ";

}  // namespace

TEST_F(MenuTaxCore, TechnicalReportIsPrintedAfterTheCoresPageAndOnlyOnTheStandardEdition)
{
    ASSERT_FALSE(AmI::_busArticles.empty());
    ASSERT_FALSE(AmI::_courierArticles.empty());
    // The bus and courier editions show the report on the screen, closed with Enter.
    const auto shownReport = [&] {
        size_t n = 0;
        for (const std::string& lines : ScrollScreenLines(TakeEvents(*menu_->testApi)))
            n += lines.rfind("Дата и время:|", 0) == 0;
        return n;
    };
    for (const std::string& article : {AmI::_busArticles.front(), AmI::_courierArticles.front()}) {
        AmI::releaseInstance();
        ASSERT_TRUE(AmI::instance(article)->aBus() || AmI::instance("")->aCourier());
        PressAll({KEY_ENTER});
        runItem(132);
        EXPECT_EQ(1u, shownReport()) << article;
    }
    AmI::releaseInstance();
    ASSERT_FALSE(AmI::instance("")->aBus() || AmI::instance("")->aCourier());
    runItem(132);
    // The standard edition's one print is the only one: the others printed nothing.
    const std::string paper = paperWith(kReport, 1);
    EXPECT_EQ(1u, Count(paper, kServicePage)) << paper;
    EXPECT_EQ(1u, Count(paper, kReport)) << paper;
    EXPECT_LT(paper.find(kServicePage), paper.find(kReport)) << paper;
    EXPECT_EQ(0u, shownReport());
}

TEST_F(MenuTaxCore, TaxSystemChoiceOpensAtTheStudyStageWithoutTheFn)
{
    Menu& m = *menu_;
    m.config.STAGE = 0;
    m.config.TAX_SYSTEMS = 1 | 2;
    m.config.CUR_TAX_SYSTEM = 1;
    store(::STAGE | SETTINGS_TAXS_MASK);
    m.printer->tax_systems = m.config.TAX_SYSTEMS;
    fnsim_.stop();  // nothing is asked of the storage
    PressAll({KEY_2, KEY_ENTER});
    runItem(133);
    EXPECT_NE(std::string::npos, events().find("2.УСН доход"));
    EXPECT_EQ(2, stored(::CUR_TAX_SYSTEM, &Config::CUR_TAX_SYSTEM));
    PressAll({KEY_1, KEY_CANCEL});
    runItem(133);
    EXPECT_EQ(2, stored(::CUR_TAX_SYSTEM, &Config::CUR_TAX_SYSTEM));
    EXPECT_EQ(2, m.config.CUR_TAX_SYSTEM);
}

TEST_F(MenuTaxCoreRegistered, TaxSystemChoiceOfAFiscalRegisterIsStored)
{
    Menu& m = *menu_;
    m.fn_test();
    ASSERT_TRUE(m.bios->rus()->isFiscalMode_get());
    m.config.STAGE = 2;
    m.config.TAX_SYSTEMS = 1 | 4;
    m.config.CUR_TAX_SYSTEM = 1;
    store(::STAGE | SETTINGS_TAXS_MASK);
    m.printer->tax_systems = m.config.TAX_SYSTEMS;
    PressAll({KEY_2, KEY_ENTER});
    runItem(133);
    EXPECT_EQ(4, stored(::CUR_TAX_SYSTEM, &Config::CUR_TAX_SYSTEM));
    EXPECT_EQ(4, m.printer->cur_tax_system);
}

TEST_F(MenuTaxCoreClosedFn, TaxSystemChoiceOnAClosedFnShowsOnlyThatItIsClosed)
{
    Menu& m = *menu_;
    m.fn_test();
    ASSERT_TRUE(m.bios->rus()->isFiscalMode_get());
    ASSERT_TRUE(m.bios->rus()->isPostFiscalMode_get());
    m.config.STAGE = 2;
    m.config.TAX_SYSTEMS = 1 | 4;
    m.config.CUR_TAX_SYSTEM = 1;
    store(::STAGE | SETTINGS_TAXS_MASK);
    m.printer->tax_systems = m.config.TAX_SYSTEMS;
    PressAll({KEY_2, KEY_ENTER});
    runItem(133);
    const std::string shown = events();
    EXPECT_NE(std::string::npos, shown.find("\"ФН\"")) << shown;
    EXPECT_NE(std::string::npos, shown.find("\"закрыт\"")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("listScreen")) << shown;
    EXPECT_EQ(1, stored(::CUR_TAX_SYSTEM, &Config::CUR_TAX_SYSTEM));
}

TEST_F(MenuTaxCore, EnvdStageSurvivesTheRestartAndLeavingItRestoresTheStartRecord)
{
    {
        Menu& m = *menu_;
        m.config.STAGE = 0;
        m.config.SHIFT_TIMER = 0;
        m.config.ORGANIZATION_NAME = "ENVD Shop";
        m.config.CALCULATION_ADDRESS = "Tver";
        m.config.OPEN_SHIFT_DATE = "01.02.26";
        m.config.TAX_SYSTEMS = 1;
        m.config.CUR_TAX_SYSTEM = 1;
        m.config.KKT_PLANT_NUM = serial();  // as the start-up reads it from the core
        store(CONFIG_FIELDS);
        ASSERT_EQ(0, m.counters->startUp());
        ASSERT_EQ(0, m.counters->set(::CASH_IN_FINAL, 70000));
        ASSERT_EQ(0, m.counters->update(DOWNLOAD));
        auto cloud = std::make_shared<FakeCloud>();
        m.cloud = cloud;
        // ENVD; the name and the address as they stand; tax system 8 after the shown 0.
        PressAll({KEY_1, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_8, KEY_ENTER});
        runItemToRestart(191);
        const std::string shown = events();
        EXPECT_NE(std::string::npos, shown.find("Шаг 3/3 СНО")) << shown;
        EXPECT_EQ(std::string::npos, shown.find("не выполнен")) << shown;
        const std::string log = logText();
        EXPECT_GT(reboots_, 0) << log;
        EXPECT_EQ(0, cloud->cashInfoCalls.load());  // the restart sends it
        EXPECT_EQ(1, m.config.STAGE);
        EXPECT_EQ(1, stored(::STAGE, &Config::STAGE));
        EXPECT_EQ(8, stored(::TAX_SYSTEMS, &Config::TAX_SYSTEMS));
        EXPECT_EQ(1, stored(::CUR_TAX_SYSTEM, &Config::CUR_TAX_SYSTEM));  // not among the keys of the entry
        EXPECT_EQ("", stored(::OPEN_SHIFT_DATE, &Config::OPEN_SHIFT_DATE));
        EXPECT_EQ("ENVD Shop", stored(::ORGANIZATION_NAME, &Config::ORGANIZATION_NAME));
        Counters counters;  // what the store holds now
        ASSERT_EQ(0, counters.update(UNLOAD));
        EXPECT_EQ(0, counters.get(::CASH_IN_FINAL));
        // Read after the core's zeroing, which formats its settings.
        EXPECT_EQ(0u, table30(0).find("ENVD Shop")) << table30(0);
        EXPECT_EQ(0u, table30(2).find("Tver")) << table30(2);
    }

    // The restart: a new Menu on the same root reads the stage at start-up.
    menu_.reset();
    libSetTimeouts(3000, 1500);  // the core leaves a few start-up requests unanswered
    start();
    ASSERT_FALSE(HasFatalFailure());
    Menu& m = *menu_;
    m.startupConfigLoad();
    m.startupFiscalStage();
    m.startupConfigSave();
    EXPECT_EQ(1, m.config.STAGE);
    EXPECT_EQ(1, stored(::STAGE, &Config::STAGE));
    EXPECT_EQ(0u, m.config.KKT_PLANT_NUM.find(serial()));  // the zeroing kept the register's number
    libSetTimeouts(3000, 30000);

    // Leaving ENVD: the start record's data and the general system.
    m.config.CUR_TAX_SYSTEM = 8;
    store(::CUR_TAX_SYSTEM);
    FreshLogDb(root_.at("/Varno/logDb.db"));
    PressAll({KEY_2, KEY_ENTER});
    runItemToRestart(191);
    EXPECT_GT(reboots_, 0);
    EXPECT_EQ(0, stored(::STAGE, &Config::STAGE));
    EXPECT_EQ(1, stored(::TAX_SYSTEMS, &Config::TAX_SYSTEMS));
    EXPECT_EQ(1, stored(::CUR_TAX_SYSTEM, &Config::CUR_TAX_SYSTEM));
    EXPECT_EQ(m.startConfig.ORGANIZATION_NAME, stored(::ORGANIZATION_NAME, &Config::ORGANIZATION_NAME));
    EXPECT_EQ(m.startConfig.CALCULATION_ADDRESS, stored(::CALCULATION_ADDRESS, &Config::CALCULATION_ADDRESS));
    EXPECT_EQ(0u, table30(0).find(m.startConfig.ORGANIZATION_NAME));
    EXPECT_EQ(0u, table30(2).find(m.startConfig.CALCULATION_ADDRESS));
}

TEST_F(MenuTaxCoreRegistered, EnvdDataTheCoreRefusesAreToldAsAFailureAndNothingChanges)
{
    Menu& m = *menu_;
    // A stage the database holds wrongly: the core is fiscal and refuses the data.
    m.config.STAGE = 0;
    m.config.ORGANIZATION_NAME = "ENVD Shop";
    m.config.CALCULATION_ADDRESS = "Tver";
    m.config.TAX_SYSTEMS = 1;
    store(CONFIG_FIELDS);
    const std::string name = table30(0);
    const uint32_t last = coreLastFd();
    auto cloud = std::make_shared<FakeCloud>();
    m.cloud = cloud;
    PressAll({KEY_1, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER});  // the last ends the failure message
    runItem(191);
    const std::string shown = events();
    EXPECT_NE(std::string::npos, shown.find("\"не выполнен!\"")) << shown;
    const std::string log = logText();
    EXPECT_EQ(1, cloud->cashInfoCalls.load());
    EXPECT_EQ(0, reboots_);
    EXPECT_EQ(0, stored(::STAGE, &Config::STAGE));
    EXPECT_EQ(1, stored(::TAX_SYSTEMS, &Config::TAX_SYSTEMS));
    EXPECT_EQ(0, m.editConfig.STAGE);
    EXPECT_EQ(name, table30(0));
    EXPECT_EQ(last, coreLastFd());
}
