// The start-up's preparation of the configuration and the stores, run once
// by the menu thread before any flow touches them. Each step logs its own
// failures and lets the start-up go on.
//
// A store is recreated only when its file or table is really missing or
// empty; a damaged file (one bad page is enough) is kept aside under a
// time-stamped name and replaced by a fresh one with its whole schema; a
// busy or locked file is left as it is, since its data may well be sound.
// The cashier is told once of each store replaced, and of one that could not
// be made for want of space. Nothing here runs a shell.
#include "menu.h"

#include "EncodeConvertor.h"
#include "agentsDB.h"
#include "ami.h"
#include "bios.h"
#include "constants.h"
#include "counters.h"
#include "filesvo.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "privileges.h"
#include "receiptsDb.h"
#include "sqlWrapper.h"
#include "sqlite_store.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kConfigVersion = 35;

// The register stages of STAGE.
constexpr int64_t kStageStudy = 0;
constexpr int64_t kStageEnvd = 1;
constexpr int64_t kStageFiscal = 2;

// Exactly one of the tax-system bits 1, 2, 4, 8, 16, 32 and no other.
bool singleTaxSystem(uint8_t systems)
{
    return systems != 0 && (systems & 0xC0) == 0 && (systems & (systems - 1)) == 0;
}

// The store's name as the cashier reads it ("База <name>").
struct StoreName {
    const char* file;
    const char* name;
};
const StoreName kStoreNames[] = {
    {"receiptsDb.db", "чеков"},      {"countersDb.db", "счётчиков"}, {"goodsDb.db", "товаров"},
    {"usersDb.db", "пользователей"}, {"configDb.db", "настроек"},    {"hotkeyDb.db", "горячих клавиш"},
    {"privileges.sqlite3", "льгот"},
};

const char* storeName(const std::string& path)
{
    const std::string file = path.substr(path.find_last_of('/') + 1);
    for (const StoreName& s : kStoreNames)
        if (file == s.file)
            return s.name;
    return "данных";
}

int64_t kopecks(double roubles) { return static_cast<int64_t>(std::llround(roubles * 100)); }

}  // namespace

void Menu::startupHotkeys()
{
    const std::string path = ::sqlWrapper::hotkeyDbPath();
    const DbState state = sqlWrapper->hotkeyDbState();
    if (!SqliteStore::usableAtStart(state, path))
        return;
    if (state != DbState::OK) {
        // Missing, empty or just moved aside: a new table, no hot key yet.
        SqliteStore::removeEmpty(path);
        if (sqlWrapper->createHotkeyDb() < 0) {
            logERR_c(0, "MENU: failed to create hotkeyDb");
            SqliteStore::noteNotMade(path);
        }
        return;
    }
    if (!sqlWrapper->getAllHotkeysFromDB()) {
        logERR_c(0, "getAllHotkeysFromDB ERROR!!!!!");
        return;
    }
    if (sqlWrapper->hotkeyNumKeys.size() != sqlWrapper->hotkeyActions.size() ||
        sqlWrapper->hotkeyNumKeys.size() != sqlWrapper->hotkeyData.size()) {
        logERR_c(0, "HotkeyDb:: Abnormal count of hotkey fields! getAllHotkeysFromDB() Aborted.");
        sqlWrapper->hotkeyNumKeys.clear();
        sqlWrapper->hotkeyActions.clear();
        sqlWrapper->hotkeyData.clear();
        return;
    }
    for (size_t i = 0; i < sqlWrapper->hotkeyNumKeys.size(); ++i) {
        // A scanned code finds its goods by itself; that action is no key's.
        if (sqlWrapper->hotkeyActions[i] == "PositionByBarcode")
            continue;
        keypad->hotkey_add(sqlWrapper->hotkeyNumKeys[i], sqlWrapper->hotkeyActions[i], sqlWrapper->hotkeyData[i]);
    }
}

void Menu::startupConfigUpgrade()
{
    const std::string path = configDbPath();
    const DbState state = sqlWrapper->configDbState();
    if (!SqliteStore::usableAtStart(state, path))
        return;
    // A register without a configuration (none yet, or the damaged one just
    // moved aside) starts from the blank one; an existing table without its
    // row gets the blank row.
    if (state == DbState::CORRUPT || state == DbState::MISSING) {
        if (sqlWrapper->createConfigDb() != 0) {
            logERR_c(0, "MENU: failed to create configDb");
            SqliteStore::noteNotMade(path);
            return;
        }
    } else if (state == DbState::EMPTY && sqlWrapper->createBlankConfig() != 0) {
        logERR_c(0, "MENU: failed to create configDb");
        SqliteStore::noteNotMade(path);
        return;
    }
    if (sqlWrapper->updateOptimized(1, ::CONFIG_VER | ::UUID, &config) != 0) {
        logERR_c(0, "%s:: CONFIG VERSION NOT READ, NO UPGRADE", "work");
        return;
    }
    if (testApi)
        testApi->setUuid(config.UUID);
    uint64_t lastFd = 0;
    if (config.CONFIG_VER < kConfigVersion) {
        sqlWrapper->updateOptimized(1, ::CURRENT_AGENT, &config);
        int32_t newAgent = -1;
        if (agentsDb && agentsDb->migrationAgents(config.CURRENT_AGENT, newAgent)) {
            if (newAgent < 0) {
                logERR_c(0, "%s:: ERROR WHILE GETTING CUR AGENT!", "work");
            } else {
                logERR_c(0, "%s:: SAVE NEW CUR AGENT = %d", "work", newAgent);
                config.CURRENT_AGENT = newAgent;
                sqlWrapper->updateOptimized(0, ::CURRENT_AGENT, &config);
            }
        } else {
            logERR_c(0, "%s:: ERROR WHILE MIGRATION AGENTS!", "work");
        }
        Platform_SleepTicks(100);
        lastFd = getLastPurchaseNumBios();
    }
    // Every start checks the columns, so one whose addition failed is added
    // now; CONFIG_VER is written only once all of them are there.
    ::sqlWrapper::fieldNamesInit();
    if (sqlWrapper->upgradeConfigSchema(config, lastFd) != 0)
        logERR_c(0, "%s:: CONFIG UPGRADE NOT COMPLETE", "work");
}

void Menu::startupConfigLoad()
{
    if (sqlWrapper->updateOptimized(1, CONFIG_FIELDS, &config) != 0)
        logERR_c(0, "%s:: CONFIG NOT READ", "work");
    if (config.STAGE == kStageStudy && config.INTERNET_RECIEPT == 0) {
        config.INTERNET_RECIEPT = 1;
        sqlWrapper->updateOptimized(0, ::INTERNET_RECIEPT, &config);
    }
}

void Menu::startupStores()
{
    const AmI* edition = AmI::instance(config.ARTICLE);
    // The receipt tables gain their TAGS columns here too.
    if (receiptsDb)
        receiptsDb->startUp(edition);
    if (goodsNew && goodsNew->makeGoodsDbReady() != 0)
        logERR_c(0, "Error DB =============>");
    if (edition && edition->aBus()) {
        // Opened now, so that a damaged benefit store is replaced and told
        // at this start rather than met by the first menu.
        try {
            Privileges::instance();
        } catch (const ActiveRecord::ActiveRecordException& e) {
            logERR_c(0, "Privileges::%s exception:\t%s %ld %s", "instance", e.what(), e.line(), e.file().c_str());
        }
    }

    const std::string usersPath = Users::dbPath();
    if (!SqliteStore::usableAtStart(SqliteStore::probe(usersPath, Users::tableName.c_str()), usersPath))
        return;
    Users* users = Users::instance();
    const bool migrated = users->migrationUsers();
    // Made anew only when there is really nothing in it: a failed migration
    // of a table with accounts keeps them for the next start.
    const DbState after = SqliteStore::probe(usersPath, Users::tableName.c_str());
    if (after == DbState::EMPTY || after == DbState::MISSING) {
        if (after == DbState::EMPTY)
            SqliteStore::removeEmpty(usersPath);
        if (!users->createDB() || !users->clearAllUsers()) {
            logERR_c(0, "MENU: failed to create clear usersDb");
            SqliteStore::noteNotMade(usersPath);
        } else {
            logERR_c(0, "MENU: usersDb made anew with the default accounts");
        }
    } else if (!migrated) {
        logERR_c(0, "MENU: users store left as it is: migration failed");
    }
}

void Menu::startupVersionChange()
{
    if (config.VARNO_VERSION != varno_cur_version) {
        sendStatistics(JSON::UpdateInfo{"INSTALLED", sqlWrapper->getLastUpdVersion()});
        int64_t cash = 0;
        if (bios && bios->rus() && bios->rus()->getCashInDrawer(cash) && counters) {
            // Only counters really loaded are saved back: a failed load would
            // otherwise overwrite the stored totals with zeros.
            if (counters->update(UNLOAD) == 0) {
                counters->set(::CASH_IN_FINAL, cash);
                counters->set(::CASH_ON_TOP, cash);
                if (counters->update(DOWNLOAD) != 0)
                    logERR_c(0, "%s:: CASH IN DRAWER NOT SAVED", "work");
            } else {
                logERR_c(0, "%s:: COUNTERS NOT LOADED, CASH IN DRAWER NOT SET", "work");
            }
        }
    }
    config.START_TIME = static_cast<long>(convert->cur_unixtime_get());
    config.VARNO_VERSION = varno_cur_version;
    DYNAMIC_MASK mask(MASK_FLAGS, DYNAMIC_MASK::NO_INDEX);
    mask = ::VARNO_VERSION | ::START_TIME;
    sqlWrapper->updateOptimized(0, mask, &config);
}

void Menu::startupFiscalStage()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus) {
        logERR_c(0, "%s, nullptr!", "startupFiscalStage");
        return;
    }
    fn_test();
    rus->getKKTPlantNum(config.KKT_PLANT_NUM);
    const bool statusRead = rus->fs_status_get();
    if (statusRead)
        config.FS_NUMBER = rus->fs_number_get();
    config.fiscalMode = rus->isFiscalMode_get() ? 1 : 0;

    if (config.FS_REPLACE_MODE != 1) {
        if (!statusRead && !fsOk) {
            // The core did not answer: its mode is unknown, the stage stays.
            logERR_c(0, "%s:: FISCAL MODE UNKNOWN, STAGE %lld KEPT", "work", static_cast<long long>(config.STAGE));
        } else if (config.fiscalMode) {
            config.STAGE = kStageFiscal;
        } else if (config.STAGE != kStageEnvd) {
            // The ENVD stage is the register's own choice, not the core's.
            config.STAGE = kStageStudy;
        }
    }

    if (config.STAGE == kStageFiscal) {
        rus->getSettingsFromSolum(config);
        sqlWrapper->updateOptimized(1, FS_CONFIG_MASK, &regConfig);
        if (!config.FS_NUMBER.empty() && regConfig.FS_NUMBER_COUNT == 0)
            fs_num_wite_in_table(config.FS_NUMBER);
        config.FS_NUMBER_COUNT = regConfig.FS_NUMBER_COUNT;
        config.FS_NUMBERS_TABLE = regConfig.FS_NUMBERS_TABLE;
    }

    if (config.CUR_TAX_SYSTEM == 0 && singleTaxSystem(config.TAX_SYSTEMS)) {
        config.CUR_TAX_SYSTEM = config.TAX_SYSTEMS;
        logERR_c(0, "%s:: autofilling CUR_TAX_SYSTEM! tax_systems = %d", "work", config.TAX_SYSTEMS);
    }
}

void Menu::startupConfigSave()
{
    if (sqlWrapper->updateOptimized(0, CONFIG_FIELDS, &config) != 0)
        logERR_c(0, "%s:: CONFIG NOT SAVED", "work");
    config_display(config);
    DYNAMIC_MASK all(ALL_FIELDS);
    FilesVO::cfg_data_copy(&regConfig, &config, all);
    regKktMode = config.KKT_MODE;
    if (cloud)
        cloud->urlsInit(config.CONNECT_TO == 0);
    agents = agentsDb ? agentsDb->getAllAgents() : std::vector<Agent>();
    if (agents.empty())
        logERR_c(0, CP866_TEXT("%s:: Ошибка чтения агентов из базы!!!"), "work");
    else
        agents_display(agents);
}

void Menu::startupCountersStore()
{
    // The store's own start-up; the caller loads the counters afterwards.
    if (counters) {
        counters->prepareStore();
        if (counters->storeLost())
            startupCountersFromCore();
    }
}

void Menu::startupCountersFromCore()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus || !rus->isShiftOpen_get()) {
        logERR_c(0, "%s:: COUNTERS LOST, NO OPEN SHIFT IN THE CORE TO TAKE THEM FROM", "work");
        return;
    }
    OPERATION<double> saleSums, retSums;
    OPERATION<unsigned long long> saleCounts, retCounts;
    REC_SUMS moved;
    REC_CNTS movedCounts;
    unsigned long long shift = 0, next = 0;
    int64_t drawer = 0;
    if (!bios->getCounters_SaleSumByPay(saleSums) || !bios->getCounters_SaleCntByPay(saleCounts) ||
        !bios->getCounters_RetSaleSumByPay(retSums) || !bios->getCounters_RetSaleCntByPay(retCounts) ||
        !bios->getCounters_RecSumsByType(moved) || !bios->getCounters_RecCntsByType(movedCounts) ||
        !bios->getCounters_CurShiftNum(shift) || !bios->getCounters_NextRecNum(next) ||
        !rus->getCashInDrawer(drawer)) {
        logERR_c(0, "%s:: COUNTERS LOST, THE CORE'S SHIFT TOTALS NOT READ", "work");
        return;
    }
    CoreShiftTotals core;
    const auto byPay = [](const OPERATION<double>& sums, const OPERATION<unsigned long long>& counts) {
        CoreShiftTotals::ByPay p;
        p.cashSum = kopecks(sums.CASH);
        p.cashCount = static_cast<int64_t>(counts.CASH);
        p.cardSum = kopecks(sums.CARD);
        p.cardCount = static_cast<int64_t>(counts.CARD);
        return p;
    };
    core.sales = byPay(saleSums, saleCounts);
    core.saleReturns = byPay(retSums, retCounts);
    core.insertions = kopecks(moved.INSERT);
    core.insertionCount = static_cast<int64_t>(movedCounts.INSERT);
    core.withdrawals = kopecks(moved.RESERVE);
    core.withdrawalCount = static_cast<int64_t>(movedCounts.RESERVE);
    core.cashInDrawer = drawer;
    core.shiftNumber = static_cast<int64_t>(shift);
    core.nextReceiptNumber = static_cast<int64_t>(next);
    if (rus->last_fd_num_ask()) {
        core.fnNumber = rus->fs_number_get();
        core.lastFd = rus->getLastFdNum();
    }
    if (counters->takeShiftFromCore(core) != 0) {
        logERR_c(0, "%s:: COUNTERS TAKEN FROM THE CORE NOT SAVED", "work");
        return;
    }
    logERR_c(0, "%s:: COUNTERS OF SHIFT %llu TAKEN FROM THE CORE: %lld SALES", "work", shift,
             static_cast<long long>(core.sales.cashCount + core.sales.cardCount));
}

void Menu::startupStoreNotices()
{
    const std::vector<SqliteStore::StoreNote> notes = SqliteStore::takeNotes(storeNotesFrom);
    if (notes.empty())
        return;
    // The start-up's busy indicator comes back after the notices; one that
    // was not running stays off.
    const bool loading = lcd && lcd->loaderActive;
    loader(false);
    for (const SqliteStore::StoreNote& n : notes) {
        const std::string name = toCp866(storeName(n.path));
        if (n.kind == SqliteStore::StoreNote::NO_SPACE) {
            logERR_c(0, "MENU: told the cashier: no space for %s", n.path.c_str());
            lcd->lcd_draw_info_mess(toCp866("Нет места"), toCp866("для базы"), name, " ", "");
        } else {
            logERR_c(0, "MENU: told the cashier: %s replaced, the old file kept as %s", n.path.c_str(),
                     n.aside.empty() ? "(nothing to keep)" : n.aside.c_str());
            // An empty catalogue is loaded again from the cabinet.
            const bool goods = std::strcmp(storeName(n.path), "товаров") == 0;
            lcd->lcd_draw_info_mess(toCp866("База"), name, toCp866("восстановлена"),
                                    goods ? toCp866("Загрузите товары") : std::string(" "), "");
        }
        wait(KEY_ENTER, KEY_CANCEL, kStartupNoticeUs);
    }
    if (!loading)
        return;
    startupLoaderLines();
    loader(true);
}

void Menu::agents_display(std::vector<Agent> list)
{
    static const char* const kLine = "----------------------------------------------";
    struct Label {
        Agent::AGENT_ATTRIBUTES attr;
        const char* text;
    };
    static const std::vector<Label> kBank = {{Agent::ATTR_TRANSFER_OPERATOR_TEL_NUM, "TRANSFER OPERATOR TEL NUM"},
                                             {Agent::ATTR_PAYING_AGENT_OPERATION, "PAYING AGENT OPERATION"},
                                             {Agent::ATTR_AGENT_TEL_NUM, "AGENT TEL NUM"},
                                             {Agent::ATTR_TRANSFER_OPERATOR_NAME, "TRANSFER OPERATOR NAME"},
                                             {Agent::ATTR_TRANSFER_OPERATOR_ADRESS, "TRANSFER OPERATOR ADRESS"},
                                             {Agent::ATTR_TRANSFER_OPERATOR_INN, "TRANSFER OPERATOR INN"},
                                             {Agent::ATTR_PROVIDER_TEL_NUM, "PROVIDER TEL NUM"}};
    static const std::vector<Label> kPaying = {{Agent::ATTR_AGENT_TEL_NUM, "AGENT TEL NUM"},
                                               {Agent::ATTR_BILLING_OPERATOR_TEL_NUM, "BILLING OPERATOR TEL NUM"},
                                               {Agent::ATTR_PROVIDER_TEL_NUM, "PROVIDER TEL NUM"}};
    static const std::vector<Label> kSimple = {{Agent::ATTR_PROVIDER_TEL_NUM, "PROVIDER TEL NUM"}};
    struct Kind {
        Agent::AGENT_TYPE type;
        const char* heading;
        const std::vector<Label>* labels;
    };
    static const Kind kKinds[] = {
        {Agent::BANK_PAYING_AGENT, "BANK PAYING AGENT", &kBank},
        {Agent::BANK_PAYING_SUBAGENT, "BANK PAYING SUBAGENT", &kBank},
        {Agent::PAYING_AGENT, "PAYING AGENT", &kPaying},
        {Agent::PAYING_SUBAGENT, "PAYING SUBAGENT", &kPaying},
        {Agent::ATTORNEY_AGENT, "ATTORNEY AGENT", &kSimple},
        {Agent::COMMISION_AGENT, "COMMISSION AGENT", &kSimple},
        {Agent::SIMPLE_AGENT, "AGENT", &kSimple},
    };
    if (list.empty())
        return;
    std::printf("%s\nAGENTS\n%s\n", kLine, kLine);
    for (const Agent& agent : list) {
        const Kind* kind = nullptr;
        for (const Kind& k : kKinds)
            if (k.type == agent.getAgentType())
                kind = &k;
        if (!kind) {
            std::printf("%s\n--------- ERROR, EMPTY AGENT IN BASE----------\n%s\n", kLine, kLine);
            continue;
        }
        std::printf("%s\n%s\n%s\n", kLine, kind->heading, kLine);
        for (const Label& l : *kind->labels)
            std::printf("  %s\n\t'%s'\n", l.text, agent.get(l.attr).c_str());
        const std::string inn = agent.get(Agent::ATTR_PROVIDER_INN);
        if (!inn.empty())
            std::printf("  %s\n\t'%s'\n", "PROVIDER INN", inn.c_str());
    }
    std::printf("%s\n", kLine);
    std::fflush(stdout);
}

uint64_t Menu::getLastPurchaseNumBios()
{
    logDBG_c(0, "%s", "getLastPurchaseNumBios");
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (rus && rus->last_fd_num_ask())
        return rus->getLastFdNum();
    return 0;
}

void Menu::startupPrinterSettings()
{
    if (printer) {
        printer->tax_systems = config.TAX_SYSTEMS;
        printer->cur_tax_system = config.CUR_TAX_SYSTEM;
        Receipt::Fiscal_data& data = printer->fiscal_data;
        data.offline_mode = config.KKT_MODE == 1;
        data.encryption_sign = config.ENCRYPTION_SIGN != 0;
        data.excisable_sign = config.EXCISABLE_SIGN != 0;
        data.clc_service_sign = config.CLC_SERVICE_SIGN != 0;
        data.gambling_sign = config.GAMBLING_SIGN != 0;
        data.lottery_sign = config.LOTTERY_SIGN != 0;
        data.paying_agent_sign = config.PAYING_AGENT_SIGN != 0;
    }
    if (bios && bios->rus())
        bios->rus()->fsReplaceMode = config.FS_REPLACE_MODE == 1;
    // The last step after the stores: what they could not keep is told now,
    // before the menus.
    startupStoreNotices();
}
