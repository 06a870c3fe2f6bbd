// The technical report, taxation system and ENVD mode items.
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "constants.h"
#include "filesvo.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "sqlWrapper.h"

#include <mutex>
#include <vector>

namespace {

constexpr long long kFiveSecondsUs = 5000000;
// The ENVD item switches only between these two stages and refuses any other as fiscal mode.
constexpr int64_t kStageStudy = 0;
constexpr int64_t kStageEnvd = 1;

// Keys written when the register enters ENVD, and when it leaves it.
const DYNAMIC_MASK& envdEntryMask()
{
    // Built on the first call, so the masks it joins are not read during static initialisation.
    // The same set serves for writing, for reading back and for undoing a failed entry; a field
    // newly changed on entry has to be added here.
    static const DYNAMIC_MASK mask = ::ORGANIZATION_NAME | ::CALCULATION_ADDRESS | ::CALCULATION_PLACE |
                                     ::TAX_SYSTEMS | ::STAGE | ::SHIFT_TIMER | ::OPEN_SHIFT_DATE;
    return mask;
}

const DYNAMIC_MASK& envdLeaveMask()
{
    // Differs from the entry set in one key: the current taxation system, which leaving resets,
    // stands in place of the shift opening date, which only entering clears.
    static const DYNAMIC_MASK mask = ::ORGANIZATION_NAME | ::CALCULATION_ADDRESS | ::CALCULATION_PLACE |
                                     ::TAX_SYSTEMS | ::CUR_TAX_SYSTEM | ::STAGE | ::SHIFT_TIMER;
    return mask;
}

// The core's technical zeroing formats its settings, the organisation data
// just written among them: they are written once more after it.
void rewriteEnvdData(BIOS::RUS& rus, const Config& c)
{
    // A failure is only logged, because the new stage is already in the database by then and the
    // restart follows in any case.
    if (!rus.setENVDRegData(c.ORGANIZATION_NAME, c.CALCULATION_ADDRESS))
        logERR_c(0, "%s:: organisation data not written again after the zeroing", "item_action_by_id");
}

}  // namespace

void Menu::techReportTaxItems(Lcd::MENU_ID id)
{
    // Every id other than 132 opens the taxation dialog, so the dispatcher must send only these
    // items here.
    if (static_cast<int>(id) == 132)
        technicalReportItem();
    else
        taxSystemItem();
}

void Menu::technicalReportItem()
{
    if (!bios || !printer) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return;
    }
    lcd->lcdSetLoaderStrings(CP866_TEXT("Загрузка"), CP866_TEXT("технического"), CP866_TEXT("отчёта"),
                             NOTIFICATION_PRINT);
    loader(true);
    Printer::TechnicalReport report;
    fillTechnicalReportData(report);
    const AmI* edition = AmI::instance("");
    // The data is collected before this branch, so both ways show the same report. The loader has
    // to go before the screen version is drawn.
    if (edition->aBus() || edition->aCourier()) {
        // These editions have no use for a printed report.
        loader(false);
        screenTechnicalReport(report);
        return;
    }
    lcd->lcdSetLoaderStrings(CP866_TEXT("Печать"), CP866_TEXT("технического"), CP866_TEXT("отчёта"),
                             NOTIFICATION_PRINT);
    bios->printBIOSTechReport();
    printer->printTechnicalReport(report);
    loader(false);
}

void Menu::taxSystemItem()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus || !printer) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return;
    }
    // Below the fiscal stage the storage's state does not matter, and the taxation system can be
    // chosen without these guards.
    if (!belowFiscalStage()) {
        const bool fiscal = rus->isFiscalMode_get();
        const bool closed = rus->isPostFiscalMode_get();
        if (fiscal && closed) {
            confirmedMessage(CP866_TEXT("ФН"), CP866_TEXT("закрыт"), " ", " ");
            return;
        }
        // A storage that is closed and no longer fiscal gets two messages in a row, with one wait
        // for both.
        if (!fiscal) {
            message(CP866_TEXT("Не фискальный"), CP866_TEXT("режим"), " ", " ");
            if (closed)
                message(CP866_TEXT("ФН"), CP866_TEXT("закрыт"), " ", " ");
            wait(KEY_ENTER, KEY_CANCEL, 0);
            return;
        }
    }
    // The stored systems are read again first, and the printer is given the current one before the
    // dialog opens.
    sqlWrapper->updateOptimized(1, SETTINGS_TAXS_MASK, &config);
    printer->cur_tax_system = config.CUR_TAX_SYSTEM;
    dialogHeader = CP866_TEXT("Система налогоо-бложения");
    if (tax_sys_cor_rec() != KEY_ENTER)
        return;
    // The dialog leaves its answer in the printer's chosen_tax_system. From there it goes to the
    // printer's current value, the configuration and the database; a cancel above changes none of
    // them.
    printer->cur_tax_system = printer->chosen_tax_system;
    config.CUR_TAX_SYSTEM = printer->chosen_tax_system;
    sqlWrapper->updateOptimized(0, ::CUR_TAX_SYSTEM, &config);
}

void Menu::envdModeItem(Lcd::MENU_ID)
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return;
    }
    sqlWrapper->updateOptimized(1, ::STAGE, &config);
    DYNAMIC_MASK all(ALL_FIELDS);
    FilesVO::cfg_data_copy(&editConfig, &config, all);
    // The cast makes one comparison enough for both ends: a negative stage turns into a huge
    // number, -1 into 18446744073709551615, and is refused like any stage above 1.
    if (static_cast<uint64_t>(config.STAGE) > 1) {
        confirmedMessage("", CP866_TEXT("ККТ в фискальном"), CP866_TEXT("режиме!"), " ");
        return;
    }
    // Both directions set SHIFT_TIMER to 0 further down, so an open shift has to be closed first.
    if (config.SHIFT_TIMER == 1) {
        message(CP866_TEXT("Закройте"), CP866_TEXT("смену!"), " ", " ");
        wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
        return;
    }

    std::vector<Lcd::item_selection> items = {{CP866_TEXT("1.Вкл."), 0}, {CP866_TEXT("2.Откл."), 0}};
    // Stage 0 preselects "off" and stage 1 "on"; nothing else gets past the check above.
    unsigned choice = config.STAGE == kStageStudy ? 2 : 1;
    if (choose_radio_button(CP866_TEXT("Режим ЕНВД"), items, choice) != KEY_ENTER)
        return;
    const bool toEnvd = choice == 1;
    // Both sides are true when ENVD is chosen in ENVD, and both false when "off" is chosen in
    // study mode. Nothing is switched then, and only the report goes out.
    if (toEnvd == (config.STAGE == kStageEnvd)) {
        envdCashInfoReport();
        return;
    }

    if (toEnvd) {
        editConfig.TAX_SYSTEMS = 0;
        // A non-zero result leaves before the stage is changed or the core is addressed.
        if (registration_all(0x2300) != 0)
            return;
        loader(true);
        editConfig.STAGE = kStageEnvd;
        editConfig.SHIFT_TIMER = 0;
        editConfig.OPEN_SHIFT_DATE.clear();
        // The core has to accept the name and address first; only then is the new stage stored, so
        // a refusal needs no repair in the database.
        if (rus->setENVDRegData(editConfig.ORGANIZATION_NAME, editConfig.CALCULATION_ADDRESS)) {
            logERR_c(0, CP866_TEXT("%s:: Переход в ЕНВД прошел успешно!"), "item_action_by_id");
            sqlWrapper->updateOptimized(0, envdEntryMask(), &editConfig);
            // Reading the keys back brings the working configuration up to date. It must happen
            // before rewriteEnvdData(), which takes the name and address from config.
            sqlWrapper->updateOptimized(1, envdEntryMask(), &config);
            countersReset();
            rewriteEnvdData(*rus, config);
            loader(false);
            reboot();
            return;
        }
        logERR_c(0,
                 CP866_TEXT("%s:: Ошибка! Переход в ЕНВД не завершен, поля адрес и наименование орг-ии не заданы!"),
                 "item_action_by_id");
        // The database still has the old values, so reading them drops the attempted stage and
        // organisation data from the edit copy.
        sqlWrapper->updateOptimized(1, envdEntryMask(), &editConfig);
        loader(false);
        message(CP866_TEXT("Переход в"), CP866_TEXT("режим ЕНВД"), CP866_TEXT("не выполнен!"), " ");
        wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
        envdCashInfoReport();
        return;
    }

    loader(true);
    // Leaving works on the configuration itself and asks for no data: the name and address come
    // from startConfig.
    config.STAGE = kStageStudy;
    config.ORGANIZATION_NAME = startConfig.ORGANIZATION_NAME;
    config.CALCULATION_ADDRESS = startConfig.CALCULATION_ADDRESS;
    if (rus->setENVDRegData(config.ORGANIZATION_NAME, config.CALCULATION_ADDRESS)) {
        logERR_c(0, CP866_TEXT("%s:: Переход в Учебный Успешно завершен!"), "item_action_by_id");
        // The taxation and shift values are reset only after the core accepted the data; one write
        // then stores them together with the stage.
        config.TAX_SYSTEMS = startConfig.TAX_SYSTEMS;
        config.CUR_TAX_SYSTEM = 1;
        config.SHIFT_TIMER = 0;
        sqlWrapper->updateOptimized(0, envdLeaveMask(), &config);
        countersReset();
        rewriteEnvdData(*rus, config);
        loader(false);
        reboot();
        return;
    }
    logERR_c(0,
             CP866_TEXT("%s:: Ошибка! Переход в Учебный не завершен, поля адрес и наименование орг-ии не заданы!"),
             "item_action_by_id");
    // The stage, name and address were overwritten in memory before the core was asked, so the
    // stored values are read back to undo that.
    sqlWrapper->updateOptimized(1, envdLeaveMask(), &config);
    loader(false);
    message(CP866_TEXT("Переход в"), CP866_TEXT("режим Учебный"), CP866_TEXT("не выполнен!"), " ");
    wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
    envdCashInfoReport();
}

void Menu::envdCashInfoReport()
{
    // Held until the report call returns, so the two fields and the report belong together.
    // std::mutex is not recursive: a caller must not hold it already, and nothing called from here
    // may lock it again.
    std::lock_guard<std::mutex> lock(cabinetMutex);
    // The date is refreshed when the core gives it; the report goes either way.
    bios->rus()->getDateFNValidBefore(config.fnValidBefore);
    config.fiscalMode = bios->rus()->isFiscalMode_get() ? 1 : 0;
    cashInfoReportLocked();
}
