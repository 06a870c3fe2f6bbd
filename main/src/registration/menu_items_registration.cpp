// The registration items and the replacement and closing of the fiscal
// storage. Each branch is a few guards that end in a confirmed message, or
// one registration with a fixed set of wizard steps and the reason the
// fiscal core carries into it. A reason a branch sets is cleared again
// before the branch ends, so no later registration inherits it.
#include "EncodeConvertor.h"
#include "bios.h"
#include "constants.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "platform/ticks.h"
#include "sqlWrapper.h"

#include <string>

namespace {

using Rus = BIOS::RUS;

// The wizard steps of each registration.
constexpr unsigned kFullRegistration = 0x387FBF;
constexpr unsigned kReportOnly = 0x200000;
constexpr unsigned kRequisitesSteps = 0x300700;
constexpr unsigned kOfdSteps = 0x30003E;
constexpr unsigned kSettingsSteps = 0x386000;
constexpr unsigned kTransferOffSteps = 0x300000;

// The states of a cloud application for the OFD.
constexpr int32_t kCloudWaiting = 2;
constexpr int32_t kCloudNeedReport = 4;
constexpr int32_t kCloudRegistered = 5;

constexpr uint8_t kAutonomous = 1;
// A failed emergency command stays on the screen this long before the
// replacement message takes its place.
constexpr uint64_t kEmergencyErrorMs = 2000;

std::string cp(const char* text) { return toCp866(text); }

void tell(Menu& m, const char* l1, const char* l2, const char* l3 = " ", const char* l4 = " ")
{
    m.confirmedMessage(cp(l1), cp(l2), cp(l3), cp(l4));
}

void tellOfdBlocked(Menu& m) { tell(m, "Документы", "не уходят в ОФД", "30 дней,", "проверьте настройки"); }

// The reason set, the other three of requisites, OFD, settings and mode
// cleared; the storage replacement reason is not touched.
void setReason(Rus& rus, Rus::REG_REASON reason)
{
    for (Rus::REG_REASON r : {Rus::REASON_REQUISITES, Rus::REASON_OFD, Rus::REASON_SETTINGS, Rus::REASON_MODE})
        rus.fnFlags[r] = r == reason;
}

bool ofdBlocked(const Rus& rus) { return rus.ofdDisconnect30DaysShown; }

// Not fiscal, or fiscal with the storage closed: told, true.
bool notFiscalOrClosed(Menu& m, const Rus& rus)
{
    if (!rus.isFiscalMode_get()) {
        if (rus.isPostFiscalMode_get())
            tell(m, "ФН", "закрыт");
        else
            tell(m, "Не фискальный", "режим");
        return true;
    }
    if (rus.isPostFiscalMode_get()) {
        tell(m, "ФН", "закрыт");
        return true;
    }
    return false;
}

// The registration with `reason` set around it.
void registerFor(Menu& m, Rus& rus, Rus::REG_REASON reason, unsigned steps)
{
    m.reg_kkt(steps);
    rus.fnFlags[reason] = false;
}

void firstRegistration(Menu& m, Rus& rus)
{
    if (!m.fsOk) {
        logERR_c(0, "%s", "FS DOESNT FOUND!!!\nEXIT REGISTRATION!!!");
        tell(m, "Ошибка", "выполнения", "операции");
        return;
    }
    m.valid_fn_test();
    if (m.config.FS_REPLACE_MODE == 1) {
        // The new storage of a replacement registers through its own item.
        tell(m, "ККТ уже", "зарегестрирована");
        return;
    }
    if (rus.isFiscalMode_get() && m.config.CLOUD_REG_STATUS <= 0) {
        if (rus.isPostFiscalMode_get())
            tell(m, "ФН", "закрыт");
        else
            tell(m, "Фискальный", "режим");
        return;
    }
    for (Rus::REG_REASON r : {Rus::REASON_REQUISITES, Rus::REASON_OFD, Rus::REASON_SETTINGS, Rus::REASON_MODE})
        rus.fnFlags[r] = false;
    unsigned steps = kFullRegistration;
    if (m.config.CLOUD_REG_STATUS > 0) {
        m.cloud_reg_status_set();
        switch (m.config.CLOUD_REG_STATUS) {
        case kCloudWaiting: return;
        case kCloudRegistered:
            m.config.CLOUD_REG_STATUS = 0;
            m.sqlWrapper->updateOptimized(0, ::CLOUD_REG_STATUS, &m.config);
            return;
        case kCloudNeedReport: steps = kReportOnly; break;
        default: break;
        }
    }
    m.reg_kkt(steps);
    // A shift of the study stage does not outlive a registration made
    // through the cloud.
    if (m.config.SHIFT_TIMER != 0 && m.config.CLOUD_REG_STATUS > 0) {
        m.config.SHIFT_TIMER = 0;
        m.config.OPEN_SHIFT_DATE.clear();
        m.sqlWrapper->updateOptimized(0, ::SHIFT_TIMER | ::OPEN_SHIFT_DATE, &m.config);
    }
}

// Items 70 and 78.
void reRegistration(Menu& m, Rus& rus, Rus::REG_REASON reason, unsigned steps)
{
    m.fsPreCheck();
    if (notFiscalOrClosed(m, rus))
        return;
    if (rus.isShiftOpen_get()) {
        tell(m, "Смена", "открыта");
        return;
    }
    setReason(rus, reason);
    if (ofdBlocked(rus)) {
        tellOfdBlocked(m);
        rus.fnFlags[reason] = false;
        return;
    }
    registerFor(m, rus, reason, steps);
}

void ofdChange(Menu& m, Rus& rus)
{
    m.fsPreCheck();
    if (m.config.KKT_MODE == kAutonomous) {
        tell(m, "Автономный", "режим");
        return;
    }
    m.regKktMode = m.config.KKT_MODE;
    if (notFiscalOrClosed(m, rus))
        return;
    // Documents the old OFD did not take do not hold the change up.
    if (rus.isShiftOpen_get() && !ofdBlocked(rus)) {
        tell(m, "Смена", "открыта");
        return;
    }
    if (m.config.KKT_MODE != 0) {
        tell(m, "Автономный", "режим");
        return;
    }
    setReason(rus, Rus::REASON_OFD);
    if (ofdBlocked(rus))
        tellOfdBlocked(m);
    registerFor(m, rus, Rus::REASON_OFD, kOfdSteps);
}

void ofdTransfer(Menu& m, Rus& rus)
{
    m.fsPreCheck();
    if (!rus.isFiscalMode_get() || rus.isPostFiscalMode_get()) {
        tell(m, "Не фискальный", "режим");
        return;
    }
    if (rus.isShiftOpen_get()) {
        tell(m, "Смена", "открыта");
        return;
    }
    if (m.choose_offline_mode() == 130)
        return;
    if (m.regKktMode == 0) {
        setReason(rus, Rus::REASON_OFD);
        if (ofdBlocked(rus)) {
            tellOfdBlocked(m);
            rus.fnFlags[Rus::REASON_OFD] = false;
            return;
        }
        registerFor(m, rus, Rus::REASON_OFD, kOfdSteps);
        return;
    }
    if (m.config.KKT_MODE != kAutonomous) {
        // The autonomous mode is refused while documents wait for the OFD.
        const uint32_t unsent = rus.getUndelegatedDocsCnt();
        if (unsent > 0) {
            m.lcd->lcd_draw_mess(cp("Документов"), cp("непереданно"), cp("в ОФД: ") + std::to_string(unsent),
                                 cp("[Отмена]"), 0);
            m.wait(KEY_ENTER, KEY_CANCEL, 0);
            m.regKktMode = m.config.KKT_MODE;
            if (m.printer)
                m.printer->fiscal_data.offline_mode = false;
            return;
        }
    }
    setReason(rus, Rus::REASON_MODE);
    registerFor(m, rus, Rus::REASON_MODE, kTransferOffSteps);
}

void cloudApplicationCancel(Menu& m)
{
    if (m.confirmedMessage(cp("Отменить"), cp("регистрацию"), " ", " ") != KEY_ENTER)
        return;
    m.config.CLOUD_REG_STATUS = 0;
    m.config.STAGE = 0;
    m.sqlWrapper->updateOptimized(0, ::STAGE | ::CLOUD_REG_STATUS, &m.config);
}

void replacementMessage(Menu& m) { m.message(cp("Замените ФН"), cp("на новый"), cp("Выкл. ККТ"), " "); }

// Item 73: the first run closes the old storage and powers off; the run
// after the new storage is in registers it.
void plannedReplacement(Menu& m, Rus& rus)
{
    m.fsPreCheck();
    if (m.config.FS_REPLACE_MODE == 1) {
        if (rus.isFiscalMode_get()) {
            if (rus.isPostFiscalMode_get())
                tell(m, "ФН", "закрыт");
            else
                tell(m, "Фискальный", "режим");
            return;
        }
        rus.fnFlags[Rus::REASON_FN] = true;
        if (ofdBlocked(rus)) {
            tellOfdBlocked(m);
            rus.fnFlags[Rus::REASON_FN] = false;
            return;
        }
        registerFor(m, rus, Rus::REASON_FN, kFullRegistration);
        return;
    }
    if (!m.fsCloseMode())
        return;
    m.config.FS_NUMBER.clear();
    m.config.FS_REPLACE_MODE = 1;
    m.sqlWrapper->updateOptimized(0, ::FS_REPLACE_MODE, &m.config);
    replacementMessage(m);
    m.wait(KEY_ENTER, 0);
    m.shutdown();
}

// Item 74: the path of a damaged storage. It goes on to the power-off
// whatever the core answers, but a refused command is named in the log and
// on the screen, so that it is never taken for a replacement that worked.
void emergencyReplacement(Menu& m, Rus& rus)
{
    logINFO_c(0, "%s", "EMERGENCY FS REPACE!");
    if (m.confirmedMessage(cp("Аварийная"), cp("замена ФН!"), cp("Продолжить?"), " ") != KEY_ENTER)
        return;
    m.loader(true);
    bool failed = false;
    if (rus.isShiftOpen_get()) {
        m.lcd->lcdSetLoaderStrings(cp("Аварийное"), cp("закрытие"), cp("смены"), NOTIFICATION_LOADING);
        Platform_SleepTicks(Platform_MsToTicks(10));
        std::lock_guard<std::mutex> lock(m.cabinetTaskMutex);
        if (!rus.closeEmegencyShift()) {
            logERR_c(0, "%s: closeEmegencyShift failed", "EMERGENCY FS REPACE");
            failed = true;
        }
        m.config.SHIFT_TIMER = 0;
        m.config.OPEN_SHIFT_DATE.clear();
    }
    m.config.FS_NUMBER.clear();
    m.config.FS_REPLACE_MODE = 1;
    m.sqlWrapper->updateOptimized(0, SETTINGS_ID_OFD_FS_DAMAGED, &m.config);
    rus.postFiscalMode = true;
    m.lcd->lcdSetLoaderStrings(cp("Аварийное"), cp("закрытие"), cp("ФН"), NOTIFICATION_LOADING);
    Platform_SleepTicks(Platform_MsToTicks(10));
    if (!rus.closeEmegencyFN()) {
        logERR_c(0, "%s: closeEmegencyFN failed", "EMERGENCY FS REPACE");
        failed = true;
    }
    m.loader(false);
    if (failed) {
        m.message(cp("Ошибка"), cp("выполнения"), cp("операции"), " ");
        Platform_SleepTicks(Platform_MsToTicks(kEmergencyErrorMs));
    }
    replacementMessage(m);
    m.shutdown();
}

}  // namespace

void Menu::registrationItems(Lcd::MENU_ID id)
{
    const std::shared_ptr<Rus> rus = bios ? bios->rus() : nullptr;
    if (!rus) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return;
    }
    switch (static_cast<int>(id)) {
    case 69: firstRegistration(*this, *rus); break;
    case 70: reRegistration(*this, *rus, Rus::REASON_REQUISITES, kRequisitesSteps); break;
    case 71: ofdChange(*this, *rus); break;
    case 72: ofd_settings(); break;
    case 76: ofdTransfer(*this, *rus); break;
    case 77: cloudApplicationCancel(*this); break;
    case 78: reRegistration(*this, *rus, Rus::REASON_SETTINGS, kSettingsSteps); break;
    case 79: setKpp(); break;
    default: break;
    }
}

void Menu::fsReplacementItems(Lcd::MENU_ID id)
{
    const std::shared_ptr<Rus> rus = bios ? bios->rus() : nullptr;
    if (!rus) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return;
    }
    switch (static_cast<int>(id)) {
    case 73: plannedReplacement(*this, *rus); break;
    case 74: emergencyReplacement(*this, *rus); break;
    case 75: fsCloseMode(); break;
    default: break;
    }
}
