// Registration, shift and report services in their least form: what the
// start-up, the item dispatcher, the background checks and the cloud
// exchange rely on, each doing what its callers need and no more. Screens
// go through the menu's own dialogs; a document the fiscal core refuses is
// always told as a failure. Menu thread, unless a function says otherwise.
#include "EncodeConvertor.h"
#include "ami.h"
#include "constants.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "not_built.h"
#include "platform/system.h"
#include "platform/ticks.h"

namespace {

constexpr uint32_t kMessageMs = 2000;

void hold(uint64_t ms) { Platform_SleepTicks(Platform_MsToTicks(ms)); }

}  // namespace

// ---- configuration helpers ----

void Menu::config_display(const Config& cfg)
{
    // The value readers take a mutable record; nothing here changes it.
    Config& record = const_cast<Config&>(cfg);
    logINFO_c(0, "%s", "CONFIGURATION:");
    for (int i = 0; i < CONFIG_KEYS; ++i)
        logINFO_c(0, "%s = %s", Config::keyName(i), ConfigDb_shownValue(record, i).c_str());
}

void Menu::fs_num_wite_in_table(const std::string& fsNumber)
{
    regConfig.FS_NUMBERS_TABLE.push_back(fsNumber);
    ++regConfig.FS_NUMBER_COUNT;
}

void Menu::requisites_data_update(const Config&) { notBuilt("Menu::requisites_data_update"); }
void Menu::fs36MonthTest() { notBuilt("Menu::fs36MonthTest"); }
void Menu::checkDaysBeforeDelayedReg() { notBuilt("Menu::checkDaysBeforeDelayedReg"); }

// ---- shifts ----

void Menu::shiftEvent(VARNO_TEST_API::EVENT_SHIFT_STATUS status) { testRunner().shiftEvent(status); }

int Menu::send2CabShiftRep()
{
    // The cabinet's shift report waits for the cloud exchange.
    notBuilt("Menu::send2CabShiftRep");
    return 255;
}

int Menu::analyaze_cmd_result(bool accepted)
{
    if (accepted)
        send2CabShiftRep();
    return 0;
}

int Menu::item_action_shift()
{
    if (checkHardwareErr() || warning_draw())
        return 0;
    logERR_c(0, "%s", "No paper! Shift can't be open!!!");
    return -1;
}

int Menu::valid_is_shift_24h()
{
    if (!bios || AmI::instance(config.ARTICLE)->aCourier() || !bios->KKT_IS_SHIFT_24H)
        return 0;
    logWARN_c(0, "%s", "SHIFT IS 24H!!!");
    if (lcd)
        lcd->lcd_draw_info_mess(std::vector<std::string>(), NOTIFICATION_SHIFT_IS_OVER, "");
    hold(kMessageMs);
    return 1;
}

// The register's own shift below the fiscal stage: SHIFT_TIMER stands for
// the core's shift flag there, so it is saved with the opening date.
static void saveOwnShift(Menu& m, bool open)
{
    m.config.SHIFT_TIMER = open ? 1 : 0;
    if (open) {
        const time_t now = m.convert ? m.convert->cur_unixtime_get() : Platform_Time();
        m.config.OPEN_SHIFT_DATE = Convert::getStrShortDateTime(now);
    } else {
        m.config.OPEN_SHIFT_DATE.clear();
    }
    m.sqlWrapper->updateOptimized(0, ::SHIFT_TIMER | ::OPEN_SHIFT_DATE, &m.config);
}

namespace {

void shiftMessage(Menu& m, NOTIFICATIONS kind, const char* l1, const char* l2, bool held)
{
    if (!m.lcd)
        return;
    m.lcd->lcd_draw_mess({toCp866(l1), toCp866(l2)}, kind, held ? kMessageMs / 1000 : 0);
}

void printing(Menu& m)
{
    if (m.lcd)
        m.lcd->lcd_draw_info_mess({toCp866("Идет"), toCp866("печать")}, NOTIFICATION_PRINT, "");
}

// The core did not accept the document: said so, never as done.
void refused(Menu& m)
{
    if (m.lcd)
        m.lcd->lcd_draw_mess({toCp866("Ошибка"), toCp866("выполнения"), toCp866("операции")}, NOTIFICATION_WARNING,
                             kMessageMs / 1000);
}

bool shiftServices(Menu& m, const char* name)
{
    if (m.bios && m.bios->rus() && m.counters && m.sqlWrapper && m.lcd && m.keypad)
        return true;
    logERR_c(0, "%s, nullptr!", name);
    return false;
}

}  // namespace

bool Menu::fn_shift_open_action()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus) {
        logERR_c(0, "%s, nullptr!", __func__);
        return false;
    }
    printing(*this);
    if (!rus->openShift(user.name)) {
        refused(*this);
        return false;
    }
    rus->getFSshiftParam();
    shiftEvent(VARNO_TEST_API::SHIFT_OPENED);
    analyaze_cmd_result(true);
    shiftMessage(*this, NOTIFICATION_OPEN_SHIFT, "Смена", "открыта", false);
    return true;
}

// Below the fiscal stage: the own counters and configuration; false when
// the shift was open already.
static bool openOwnShift(Menu& m)
{
    if (m.config.SHIFT_TIMER != 0)
        return false;
    m.counters->open_shift();
    saveOwnShift(m, true);
    m.shiftEvent(VARNO_TEST_API::SHIFT_OPENED);
    m.analyaze_cmd_result(true);
    return true;
}

bool Menu::action_open_shift()
{
    if (!shiftServices(*this, __func__))
        return false;
    if (!checkCurDate())
        return true;
    imageSendWake();
    if (belowFiscalStage()) {
        if (openOwnShift(*this))
            shiftMessage(*this, NOTIFICATION_OPEN_SHIFT, "Смена", "открыта", false);
        else
            shiftMessage(*this, NOTIFICATION_WARNING, "Смена уже", "открыта", false);
        return false;
    }
    const std::shared_ptr<BIOS::RUS> rus = bios->rus();
    rus->getFSshiftParam();
    if (rus->isShiftOpen_get()) {
        shiftMessage(*this, NOTIFICATION_WARNING, "Смена уже", "открыта", true);
        return true;
    }
    return !fn_shift_open_action();
}

bool Menu::external_action_open_shift()
{
    if (!shiftServices(*this, __func__))
        return false;
    imageSendWake();
    if (belowFiscalStage())
        return openOwnShift(*this) || config.SHIFT_TIMER != 0;
    const std::shared_ptr<BIOS::RUS> rus = bios->rus();
    rus->getFSshiftParam();
    return rus->isShiftOpen_get() || fn_shift_open_action();
}

bool Menu::extOpenShift()
{
    logINFO_c(0, "%s open shift ...", __func__);
    const bool open = external_action_open_shift();
    Correct_tree_visibility(nullptr);
    return open;
}

// The closing both the menu and an outside order run.
static bool closeShiftCommon(Menu& m)
{
    if (m.belowFiscalStage()) {
        saveOwnShift(m, false);
    } else {
        printing(m);
        if (!m.bios->rus()->closeShift(m.user.name)) {
            refused(m);
            return false;
        }
    }
    // The shift flag is clear by now: the event follows it.
    m.shiftEvent(VARNO_TEST_API::SHIFT_CLOSED);
    m.analyaze_cmd_result(true);
    return true;
}

bool Menu::action_close_shift()
{
    if (!shiftServices(*this, __func__))
        return false;
    recon_total();
    if (!closeShiftCommon(*this))
        return false;
    shiftMessage(*this, NOTIFICATION_CLOSE_SHIFT, "Смена", "закрыта", false);
    return true;
}

bool Menu::externalActionCloseShift()
{
    if (!shiftServices(*this, __func__))
        return false;
    const bool closed = closeShiftCommon(*this);
    Correct_tree_visibility(nullptr);
    return closed;
}
