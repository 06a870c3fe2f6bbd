// The start-up's steps of a Menu with its whole object graph against the
// real fiscal core and FN simulator: the register stage taken from the
// core's fiscal mode, the fiscal storage number, the last document number of
// the schema upgrade and the cash in the drawer after a software change.
#include "bios_fixture.h"
#include "constants.h"
#include "menu.h"
#include "counters.h"
#include "sqlWrapper.h"
#include "sqlite_rows.h"
#include "testsupport/logdb.h"
#include "varno_display.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

namespace {

// A register whose core runs with a registered or an unregistered FN.
template <bool Registered>
class MenuStartupCoreBase : public FiscalRegister {
protected:
    // Registers the module: the link's waits after its format queries are jumped over.
    bool jumpsFormatPauses() const override { return true; }
    bool fiscal() const override { return Registered; }
    void SetUp() override
    {
        FiscalRegister::SetUp();
        if (HasFatalFailure())
            return;
        LayOutVarnoDisplay(root_, LCD_ICO_PARENT);
        root_.mkdirs("/run");
        root_.mkdirs("/var/log");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        ASSERT_EQ(::chdir(root_.at("/Varno").c_str()), 0);
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
    }
    void TearDown() override
    {
        menu_.reset();
        libSetTimeouts(3000, 30000);
        setLogLevel_c(LOGSTORE_INFO);
    }
    // The Menu takes the core over from the fixture's connection.
    Menu& start()
    {
        menu_ = std::make_unique<Menu>();
        conn_.close();
        ConnectBios(*menu_->bios, port_);
        // The core leaves a few registration-data requests unanswered; each
        // would hold the start-up for the whole reply time.
        libSetTimeouts(3000, 1500);
        return *menu_;
    }
    void setConfig(const std::string& assignments)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(configDbPath().c_str(), &db));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, ("UPDATE CONFIG SET " + assignments + ";").c_str(), nullptr, nullptr,
                                          nullptr));
        sqlite3_close(db);
    }
    std::string stored(const std::string& column)
    {
        return SqliteRows(configDbPath(), "SELECT " + column + " FROM CONFIG;");
    }
    // The fiscal-data steps of the start-up between load and save.
    void settleStage(Menu& m)
    {
        m.startupConfigLoad();
        m.startupFiscalStage();
        m.startupConfigSave();
    }
    std::unique_ptr<Menu> menu_;
};

using MenuStartupRegistered = MenuStartupCoreBase<true>;
using MenuStartupUnregistered = MenuStartupCoreBase<false>;

struct StageCase {
    int stored;
    int expected;
};

// One start per case: a request the core leaves unanswered spoils the link
// for the next start of the same connection.
class MenuStartupRegisteredStage : public MenuStartupRegistered, public ::testing::WithParamInterface<int> {};

TEST_P(MenuStartupRegisteredStage, StageBecomesFiscalAndTheStorageIsListed)
{
    setConfig("STAGE=" + std::to_string(GetParam()) + ", FS_NUMBER_COUNT=0, FS_NUMBERS_TABLE=''");
    Menu& m = start();
    settleStage(m);
    EXPECT_EQ(2, m.config.STAGE);
    EXPECT_EQ("2\n", stored("STAGE"));
    EXPECT_EQ(1, m.config.fiscalMode);
    EXPECT_EQ(fiscal::kFnNumber, m.config.FS_NUMBER);
    EXPECT_EQ(1, m.config.FS_NUMBER_COUNT);
    EXPECT_EQ(std::vector<std::string>{fiscal::kFnNumber}, m.regConfig.FS_NUMBERS_TABLE);
    EXPECT_EQ("1\n", stored("FS_NUMBER_COUNT"));
    EXPECT_NE(std::string::npos, stored("FS_NUMBERS_TABLE").find(fiscal::kFnNumber));
    // The registration data come from the core: general taxation, and with
    // it the current tax system.
    EXPECT_EQ(1, m.config.TAX_SYSTEMS);
    EXPECT_EQ(1, m.config.CUR_TAX_SYSTEM);
}

INSTANTIATE_TEST_SUITE_P(StoredStage, MenuStartupRegisteredStage, ::testing::Values(0, 1));

TEST_F(MenuStartupUnregistered, OnlyTheCoresFiscalModeMovesTheStage)
{
    for (const StageCase& c : {StageCase{0, 0}, StageCase{2, 0}, StageCase{1, 1}}) {
        SCOPED_TRACE("stored STAGE " + std::to_string(c.stored));
        menu_.reset();
        libSetTimeouts(3000, 30000);
        setConfig("STAGE=" + std::to_string(c.stored) + ", FS_REPLACE_MODE=0");
        Menu& m = start();
        settleStage(m);
        EXPECT_EQ(0, m.config.fiscalMode);
        EXPECT_EQ(c.expected, m.config.STAGE);
        EXPECT_EQ(std::to_string(c.expected) + "\n", stored("STAGE"));
    }
}

TEST_F(MenuStartupUnregistered, ReplacementModeKeepsTheStoredStage)
{
    setConfig("STAGE=2, FS_REPLACE_MODE=1");
    Menu& m = start();
    settleStage(m);
    EXPECT_EQ(2, m.config.STAGE);
    EXPECT_EQ("2\n", stored("STAGE"));
}

TEST_F(MenuStartupRegistered, UpgradeTakesTheLastDocumentNumberFromTheCore)
{
    stopCore();
    const uint32_t last = lastFd();
    ASSERT_LT(0u, last);
    startCoreD();
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(configDbPath().c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "ALTER TABLE CONFIG DROP COLUMN LAST_FD; UPDATE CONFIG SET CONFIG_VER=34;",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
    Menu& m = start();
    EXPECT_EQ(last, m.getLastPurchaseNumBios());
    m.startupConfigUpgrade();
    EXPECT_EQ(std::to_string(last) + "\n", stored("LAST_FD"));
    EXPECT_EQ("35\n", stored("CONFIG_VER"));
}

TEST_F(MenuStartupRegistered, SoftwareChangeSetsTheDrawerCountersFromTheCore)
{
    sale();  // 15.00 in cash stays in the drawer
    setConfig("VARNO_VERSION='0.0.1'");
    Menu& m = start();
    ASSERT_EQ(0, m.counters->createCountersBase());
    m.startupConfigLoad();
    m.startupVersionChange();

    ASSERT_EQ(0, m.counters->update(UNLOAD));
    EXPECT_EQ(1500, m.counters->get(CASH_IN_FINAL));
    EXPECT_EQ(1500, m.counters->get(CASH_ON_TOP));
    EXPECT_EQ(varno_cur_version + "\n", stored("VARNO_VERSION"));

    // The same version at the next start leaves the counters alone.
    m.counters->set(CASH_IN_FINAL, 7);
    ASSERT_EQ(0, m.counters->update(DOWNLOAD));
    m.startupConfigLoad();
    m.startupVersionChange();
    ASSERT_EQ(0, m.counters->update(UNLOAD));
    EXPECT_EQ(7, m.counters->get(CASH_IN_FINAL));
}

}  // namespace
