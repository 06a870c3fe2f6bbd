// Registration, shift and report services in their least form: what the
// start-up, the item dispatcher, the background checks and the cloud
// exchange rely on, each doing what its callers need and no more. Screens
// go through the menu's own dialogs; a document the fiscal core refuses is
// always told as a failure. Menu thread, unless a function says otherwise.
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "constants.h"
#include "counters.h"
#include "filesvo.h"
#include "fiscal_doc_db.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "not_built.h"
#include "platform/root.h"
#include "platform/system.h"
#include "platform/ticks.h"
#include "sqlWrapper.h"
#include "tax.h"
#include "varno_test_runner.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Milliseconds for hold(), and divided by 1000 where a dialog takes its own time: 2000 / 1000 = 2.
// The division is integral, so a value below 1000 would turn into 0, which is what shiftMessage()
// passes for a message that is not held.
constexpr uint32_t kMessageMs = 2000;

// Blocks the calling thread for the whole time, so whatever was drawn before the call stays
// readable.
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

// Changes regConfig in memory alone; the caller saves the count and the table. The newest number
// must go to the end, because fsNumberMatches() compares the core's storage with the last entry.
void Menu::fs_num_wite_in_table(const std::string& fsNumber)
{
    regConfig.FS_NUMBERS_TABLE.push_back(fsNumber);
    // The count is kept beside the table and saved with it, so the two have to grow together.
    ++regConfig.FS_NUMBER_COUNT;
}

void Menu::init_start_config(Config& cfg)
{
    // Has to come first: clearing after the assignments below would wipe the defaults they set.
    config_clear(&cfg);
    // What an unregistered register trades under until it is registered.
    cfg.STAGE = 0;
    cfg.ORGANIZATION_NAME = toCp866("Организация");
    cfg.CALCULATION_ADDRESS = toCp866("Адрес расчетов");
    cfg.CALCULATION_PLACE = toCp866("Место расчетов");
    // TAX_SYSTEMS is a bit mask and CUR_TAX_SYSTEM one bit out of it, as tax_sys_cor_rec() reads
    // them. With 1 in both, the current system is in the mask.
    cfg.TAX_SYSTEMS = 1;
    cfg.CUR_TAX_SYSTEM = 1;
}

// Takes the record as a parameter because both registration paths hand over editConfig before the
// core has accepted anything, while other callers may pass the configuration in force.
void Menu::requisites_data_update(const Config& cfg)
{
    // The printer works from its own copies of the tax fields; tax_sys_cor_rec() builds its list
    // from these and not from the configuration.
    if (printer) {
        printer->tax_systems = cfg.TAX_SYSTEMS;
        printer->cur_tax_system = cfg.CUR_TAX_SYSTEM;
    }
    // The receipt in progress otherwise held the requisites of before (none
    // after a start) until the next receipt, and was stored without them.
    receipt.requisites_update(&cfg);
    // Starts as an invalid agent, and currentAgent is replaced only when a default is set, so
    // without a default the agent chosen before stays.
    Agent agent;
    agent.setId(Agent::INVALID_ID);
    if (isDefaultAgentSet(agent))
        currentAgent = agent;
}

void Menu::countersReset()
{
    // Both services are checked before the first step, so a missing one leaves the counters and
    // the core alike untouched.
    if (!bios || !counters) {
        logERR_c(0, "%s : null pointer!", __func__);
        return;
    }
    // The counters are dealt with first, then the core is zeroed under the plant number, and the
    // restart comes last, once nothing else is left to do.
    counters->reset(ALL);
    counters->update(DOWNLOAD);
    bios->techZeroing(Printer::symbol_right_complite(config.KKT_PLANT_NUM, ' ', 14));
    bios->restartKKT();
}
// The day of a "DDMMYY..." date of the core, as seconds; false when the
// text is no such date.
static bool coreDay(const std::string& text, time_t& day)
{
    // The search returns npos, a huge value, for text of digits alone, so such text passes. A
    // stranger at position 6 or later passes as well: "150324 1015" is read by its first six
    // digits.
    if (text.size() < 6 || text.find_first_not_of("0123456789") < 6)
        return false;
    struct tm t{};
    // For "150324" this gives day 15, month index 2 (tm_mon counts from 0) and year 100 + 24 =
    // 124, which is 2024 because tm_year counts from 1900. The two digits therefore cover 2000 to
    // 2099.
    t.tm_mday = std::stoi(text.substr(0, 2));
    t.tm_mon = std::stoi(text.substr(2, 2)) - 1;
    t.tm_year = 100 + std::stoi(text.substr(4, 2));
    // Two dates read here both stand at noon, so their difference is a whole number of days.
    t.tm_hour = 12;
    if (t.tm_mday < 1 || t.tm_mday > 31 || t.tm_mon < 0 || t.tm_mon > 11)
        return false;
    // timegm() reads the fields as UTC, so the time zone of the device and its clock changes do
    // not shift the result. `day` is written on success alone, which fs36MonthTest() relies on.
    day = ::timegm(&t);
    return true;
}

// The rule: the shorter storages last 13 or 15 months from their
// registration, so a validity that ends more than 16 months after the
// registration day (after today for a storage not registered yet) is a
// 36-month storage's. Unreadable dates leave the flag clear.
void Menu::fs36MonthTest()
{
    // Cleared before the guards, so each early return leaves the flag at "not 36" and not at the
    // answer for a former storage.
    fs36Month = false;
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    std::string end;
    time_t endDay = 0;
    if (!rus || !rus->getDateFNValidBefore(end) || !coreDay(end, endDay))
        return;
    // Today is the starting value. coreDay() leaves it alone when it fails, so an unreadable
    // registration date falls back to today as well.
    time_t from = convert ? convert->cur_unixtime_get() : Platform_Time();
    std::string registered;
    if (rus->fs_status_get() && rus->isFiscalMode_get() && rus->getDateOfReg(registered))
        coreDay(registered, from);
    // Sixteen months at about 30.4 days each make 487 days. That lies above 15 months (about 457
    // days) and far below 36 (about 1096), so a few days either way do not change the answer.
    constexpr time_t kSixteenMonths = 487 * 86400;
    // A storage registered on 1 March 2024 and valid to 1 March 2027 has 1095 days and sets the
    // flag; one valid to 1 June 2025 has 457 and does not.
    fs36Month = endDay - from > kSixteenMonths;
    logINFO_c(0, "%s: %s", __func__, fs36Month ? "36" : "not 36");
}

// ---- shifts ----

void Menu::shiftEvent(VARNO_TEST_API::EVENT_SHIFT_STATUS status) { testRunner().shiftEvent(status); }

// Sends the shift report to the cabinet for an accepted command. The result is 0 in both cases, so
// it tells the caller nothing; the callers here settle success themselves and pass true.
int Menu::analyaze_cmd_result(bool accepted)
{
    if (accepted)
        send2CabShiftRep();
    return 0;
}

// Gives 0 as soon as one of the two checks is true and -1 when both are false. warning_draw() runs
// only after checkHardwareErr() has returned false.
int Menu::item_action_shift()
{
    if (checkHardwareErr() || warning_draw())
        return 0;
    logERR_c(0, "%s", "No paper! Shift can't be open!!!");
    return -1;
}

// Gives 1 after showing the message for two seconds, and 0 without bios, for a courier article or
// while the flag is clear. The flag is only read here; extCloseShift() clears it once the shift is
// closed.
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
    // The flag and the date change together and are saved in one call, so an open shift is stored
    // with its date and a closed one without.
    m.config.SHIFT_TIMER = open ? 1 : 0;
    if (open) {
        // The clock of `convert` is preferred and the platform's is the fallback, as in the other
        // places here that need the present time.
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

// The common gate of the shift and registration calls; `name` is the caller's, for the log. Behind
// it the callers use bios->rus(), counters, sqlWrapper, lcd and keypad unchecked. The printer is
// not covered, so whoever needs it tests it separately.
bool shiftServices(Menu& m, const char* name)
{
    if (m.bios && m.bios->rus() && m.counters && m.sqlWrapper && m.lcd && m.keypad)
        return true;
    logERR_c(0, "%s, nullptr!", name);
    return false;
}

}  // namespace

// Does not ask whether a shift is open already: both callers query the core first and come here
// only when it is closed.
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
    // The shift parameters are read back from the core before the event and the cabinet report go
    // out, so these follow the state after the opening.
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
    // The test comes before any change, so a second opening neither touches the counters nor
    // replaces the opening date. The callers tell "open already" by the false.
    if (m.config.SHIFT_TIMER != 0)
        return false;
    m.counters->open_shift();
    saveOwnShift(m, true);
    m.shiftEvent(VARNO_TEST_API::SHIFT_OPENED);
    m.analyaze_cmd_result(true);
    return true;
}

// True does not mean "opened". It comes back when the date check stops the call, when the core's
// shift was open already or when the core refused. A fresh opening gives false, and so do a
// missing service and the whole branch below the fiscal stage. external_action_open_shift() is the
// one that answers whether the shift is open.
bool Menu::action_open_shift()
{
    if (!shiftServices(*this, __func__))
        return false;
    showModifyBanner();
    if (!checkCurDate())
        return true;
    // A lambda, so that its several returns all lead to the one imageSendWake() below.
    const auto openShift = [this] {
        if (belowFiscalStage()) {
            if (openOwnShift(*this))
                shiftMessage(*this, NOTIFICATION_OPEN_SHIFT, "Смена", "открыта", false);
            else
                shiftMessage(*this, NOTIFICATION_WARNING, "Смена уже", "открыта", false);
            return false;
        }
        const std::shared_ptr<BIOS::RUS> rus = bios->rus();
        // The core is asked before the flag is read; otherwise the flag could date from an earlier
        // query.
        rus->getFSshiftParam();
        if (rus->isShiftOpen_get()) {
            shiftMessage(*this, NOTIFICATION_WARNING, "Смена уже", "открыта", true);
            return true;
        }
        return !fn_shift_open_action();
    };
    const bool reopened = openShift();
    // Only now: the image goes for an open shift alone.
    imageSendWake();
    return reopened;
}

// The opening for outside orders: no banner, no date check and no "already open" message. Its
// result is true whenever a shift is open at the end, whoever opened it.
bool Menu::external_action_open_shift()
{
    if (!shiftServices(*this, __func__))
        return false;
    bool opened = false;
    if (belowFiscalStage()) {
        // openOwnShift() gives false for a shift that was open already, so SHIFT_TIMER is looked
        // at as well to make that case a success.
        opened = openOwnShift(*this) || config.SHIFT_TIMER != 0;
    } else {
        const std::shared_ptr<BIOS::RUS> rus = bios->rus();
        rus->getFSshiftParam();
        // The opening runs only when the core reports no open shift, as || stops at the first
        // true.
        opened = rus->isShiftOpen_get() || fn_shift_open_action();
    }
    // Once the shift is open, as for the menu's opening.
    imageSendWake();
    return opened;
}

bool Menu::extOpenShift()
{
    logINFO_c(0, "%s open shift ...", __func__);
    const bool open = external_action_open_shift();
    // Runs for a refused opening too, so the item tree is brought in line with whatever state
    // resulted.
    Correct_tree_visibility(nullptr);
    return open;
}

// The closing both the menu and an outside order run.
static bool closeShiftCommon(Menu& m)
{
    int64_t cashOut = 0;
    if (m.belowFiscalStage()) {
        // Below the fiscal stage there is no document for a core to refuse, so this branch cannot
        // fail and books no withdrawal: cashOut stays 0.
        saveOwnShift(m, false);
    } else {
        const std::shared_ptr<BIOS::RUS> rus = m.bios->rus();
        // With bit 2 of its calculation mask the core withdraws the whole
        // cash in the drawer as it closes: the counters must follow.
        int mask = 0;
        // Must be read before closeShift(), which is what empties the drawer. Mask 5 has bit 2 set
        // (5 & 4 = 4), so the drawer is read; mask 3 does not, and the amount stays 0. A failed
        // query resets it to 0, and the shift then closes without a booking.
        if (!rus->getCalcMask(mask) || (mask & 4) == 0 || !rus->getCashInDrawer(cashOut))
            cashOut = 0;
        printing(m);
        if (!rus->closeShift(m.user.name)) {
            refused(m);
            return false;
        }
        // Booked only after the core has closed the shift, in the counters and in the cabinet with
        // the same amount. The test for more than 0 also keeps a negative amount out of the
        // unsigned casts.
        if (cashOut > 0) {
            m.counters->cash_in_out(::RESERVE, static_cast<uint64_t>(cashOut));
            m.money_rep_send_to_cab(static_cast<uint64_t>(cashOut), ::RESERVE);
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
    // The terminal is reconciled before the shift is closed. What it answers does not stop the
    // closing; in modes 2 and 3 it only decides whether the smart sale is reset.
    switch (config.TERMINAL_MODE) {
    case 2:
    case 3:
        // A call set in peripheryCalls takes the place of the built-in one, here and for mode 4
        // below. A result of 0 counts as success.
        if ((peripheryCalls.reconTotal ? peripheryCalls.reconTotal() : recon_total()) == 0)
            resetSmartSale();
        break;
    case 4: {
        const Brisel::TermFuncData reconciliation(Brisel::RECONCILIATION);
        if (peripheryCalls.briselWrapper)
            peripheryCalls.briselWrapper(reconciliation);
        else
            briselWrapper(reconciliation);
        break;
    }
    default: break;  // no terminal, or one the register does not drive
    }
    if (!closeShiftCommon(*this))
        return false;
    shiftMessage(*this, NOTIFICATION_CLOSE_SHIFT, "Смена", "закрыта", false);
    showModifyBanner();
    return true;
}

// Leaves out the terminal reconciliation and the closing message of action_close_shift(). The
// printing and refusal screens still appear, as they belong to closeShiftCommon().
bool Menu::externalActionCloseShift()
{
    if (!shiftServices(*this, __func__))
        return false;
    const bool closed = closeShiftCommon(*this);
    Correct_tree_visibility(nullptr);
    return closed;
}

// ---- the periodic fiscal checks (background thread) ----

void Menu::fs_shift_24h_test()
{
    // Raises the event on each pass for as long as the flag is set. It neither closes the shift
    // nor clears the flag; extCloseShift() does both.
    if (!bios || !bios->KKT_IS_SHIFT_24H)
        return;
    logWARN_c(0, "%s SHIFT IS 24 HOURS!!!", __func__);
    shiftEvent(VARNO_TEST_API::SHIFT_24);
}

void Menu::fs_warning_test()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus)
        return;
    // One of the four conditions is enough for a report. Nothing here remembers that one was sent,
    // so a lasting condition calls for it again on the next pass.
    if (rus->getImmediateReplacement() || rus->getResourcesExhastion() || rus->getMemOverflow() ||
        rus->getCriticalFNErr())
        sendStatistics(JSON::UpdateInfo{});
}

// The OFD-delay flags the shift items warn with are kept fresh once a
// minute: asking the core every pass would crowd its line.
void Menu::fs_ofd_disconnect_test()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus || belowFiscalStage() || !rus->isFiscalMode_get())
        return;
    const uint32_t now = Platform_Ticks();
    if (ofdCheckTick != 0 && now - ofdCheckTick < Platform_MsToTicks(60000))
        return;
    // 0 stands for "not asked yet", so a tick count of exactly 0 is stored as 1. One tick does not
    // matter within a minute, whereas a stored 0 would let the next pass ask again at once.
    ofdCheckTick = now == 0 ? 1 : now;
    rus->getOfdDisconnectStatus();
}

// The rule: the storage number the core reports now must equal the last
// entry of FS_NUMBERS_TABLE, where each registration stores its storage's
// number in the configuration database (read anew each time, so that a
// registration made meanwhile counts). A register whose table is empty
// (never registered here), or below the fiscal stage, passes; so does one
// waiting for a new storage (FS_REPLACE_MODE 1), whose number the table
// gets only from the registration that the test would otherwise bar.
bool Menu::fsNumberMatches()
{
    if (belowFiscalStage())
        return true;
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    // Without the core or the database nothing can be compared, and that counts as a mismatch:
    // valid_fn_test() goes on waiting and extCloseShift() leaves the shift alone.
    if (!rus || !sqlWrapper)
        return false;
    // A record of its own: the background thread must not write config.
    Config stored;
    // The first argument 1 reads the named fields into the record; the calls that save pass 0.
    sqlWrapper->updateOptimized(1, ::FS_NUMBER_COUNT | ::FS_NUMBERS_TABLE | ::FS_REPLACE_MODE, &stored);
    // Emptiness has to be settled before the comparison below, since back() on an empty vector is
    // undefined.
    if (stored.FS_NUMBERS_TABLE.empty() || stored.FS_REPLACE_MODE == 1)
        return true;
    // fs_number_ask() queries the core and fs_number_get() hands out the number. With the query
    // first, a failed one is a mismatch and an older number is not compared in its place.
    return rus->fs_number_ask() && rus->fs_number_get() == stored.FS_NUMBERS_TABLE.back();
}

// Returns only once the numbers match, so its result is false each time and carries no news. Until
// then it holds the calling thread, redraws the message every two seconds and queries both the
// table and the core anew.
bool Menu::valid_fn_test()
{
    while (!fsNumberMatches()) {
        logERR_c(0, "%s", "ERROR: WRONG FISCAL STORE NUMBER!");
        if (lcd)
            lcd->lcd_draw_info_mess({toCp866("Неверный"), toCp866("ФН")}, NOTIFICATION_WARNING, "");
        hold(kMessageMs);
    }
    return false;
}

void Menu::extCloseShift()
{
    if (!bios || !bios->KKT_IS_SHIFT_24H)
        return;
    logWARN_c(0, "%s SHIFT IS 24 HOURS!!!", __func__);
    // Checked once and given up on a mismatch, unlike in valid_fn_test(), whose loop would hold
    // the caller. The flag stays set, so a later call tries again.
    if (!fsNumberMatches()) {
        logERR_c(0, "%s", "ERROR: WRONG FISCAL STORE NUMBER!\n");
        return;
    }
    const std::shared_ptr<BIOS::RUS> rus = bios->rus();
    if (!rus || belowFiscalStage() || !rus->isFiscalMode_get() || rus->isPostFiscalMode_get())
        return;
    logWARN_c(0, "%s close shift ...", __func__);
    // Cleared only after a closing that worked. After a refusal the flag stays, and the closing is
    // tried again at the next call.
    if (externalActionCloseShift())
        bios->KKT_IS_SHIFT_24H = false;
}

void Menu::oldRegRep() { regRep(JSON::REG_REPORT_PENDING); }

// A time of 0 or below means that no date is set and is not due, however late it is. Otherwise the
// task is due from the very second named.
bool Menu::isTimeToDelayReg(int64_t regTime)
{
    const time_t now = convert ? convert->cur_unixtime_get() : Platform_Time();
    return regTime > 0 && static_cast<int64_t>(now) >= regTime;
}

// 1 means that a stored registration has come due, 0 that nothing blocks, which is also the answer
// without a database. `silent` drops the dialog and the wait for Enter but not the log line or the
// result.
int Menu::checkFiscalBlocker(bool silent)
{
    if (!sqlWrapper)
        return 0;
    JSON::JSON_REGISTRATION task;
    int64_t regTime = 0;
    // regTime is looked at only after the query has found a task; || keeps that order.
    if (!sqlWrapper->getLastDelayedRegistration(task, regTime) || !isTimeToDelayReg(regTime))
        return 0;
    logWARN_c(0, "%s:: block, it's time to delay reg!", __func__);
    if (!silent && lcd) {
        lcd->lcd_draw_info_mess({toCp866("Необходима перерегистрация кассы!"), toCp866("Закройте и откройте смену"),
                                 toCp866("для перерегистрации."), toCp866("[Ввод] - продолжить")},
                                NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, 0);
    }
    return 1;
}

// ---- registration reports to the cabinet ----

bool Menu::regRepToHub(HttpsExchange::EX_REG_RESULT& result)
{
    return cloud && cloud->sendRegistrationReport(&config, &result) == 0;
}

bool Menu::regRep(JSON::REG_REPORT_TYPE kind)
{
    // regReport() starts this on detached threads, so two reports can overlap. The lock lets them
    // go out one after the other.
    std::lock_guard<std::mutex> lock(regRepMutex);
    if (kind == JSON::REG_REPORT_PENDING) {
        if (!cloud || HttpsExchange::pendingRegistrationReports().empty())
            return false;
        logINFO_c(0, "%s Need send previous registration report", __func__);
        // Each report stays in its file until the cabinet has taken it.
        return cloud->sendPendingRegistrationReports() == 0;
    }
    if (kind != JSON::REG_REPORT_NEW) {
        logERR_c(0, "%s Unknown registration report type!!!", __func__);
        return false;
    }
    HttpsExchange::EX_REG_RESULT& result = exRegResult;
    // 26 is HUB_DONE. Kind 4, the storage closing, already has its number, sign and date from
    // taskClosing(); for the other kinds they are fetched from the core here. If the core cannot
    // give them, nothing is sent.
    if (result.resultCode == 26 && result.regType != 4) {
        const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
        uint32_t fd = 0;
        uint32_t sign = 0;
        std::string date;
        if (!rus || !rus->getFDandFPDofReg(fd, sign) || !rus->getDateOfReg(date))
            return false;
        result.numberFd = std::to_string(fd);
        result.fiscalSign = std::to_string(sign);
        // The core gives "DDMMYY hhmmss"; the date is read without the blank.
        date.erase(std::remove(date.begin(), date.end(), ' '), date.end());
        if (convert)
            convert->DateISO8601Create(result.date, date, true);
    }
    return regRepToHub(result);
}

// ---- reports and cash documents ----

namespace {

void notFound(Menu& m)
{
    if (m.lcd)
        m.lcd->lcd_draw_mess({toCp866("Документ"), toCp866("не найден")}, NOTIFICATION_WARNING, kMessageMs / 1000);
}

// The storage's last document number as the core reports it now; 0 when
// it cannot be read.
uint32_t lastDocument(Menu& m)
{
    const std::shared_ptr<BIOS::RUS> rus = m.bios ? m.bios->rus() : nullptr;
    // The callers treat the 0 of a failed query like an empty storage: "not found" on the screen,
    // or nothing to save.
    if (!rus || !rus->last_fd_num_ask())
        return 0;
    return rus->getLastFdNum();
}

// A document number typed by the cashier; false after Cancel.
bool askDocumentNumber(Menu& m, uint64_t& number)
{
    Menu::CorrectionData d;
    d.caption = toCp866("Номер документа");
    d.maxLength = 10;
    int64_t typed = 0;
    // A negative entry is turned down together with Cancel, so the cast to an unsigned number
    // below keeps the value.
    if (m.getNumberParam(d, typed) != KEY_ENTER || typed < 0)
        return false;
    number = static_cast<uint64_t>(typed);
    return true;
}

}  // namespace

bool Menu::xReport()
{
    if (!bios) {
        logERR_c(0, "%s, nullptr!", __func__);
        return false;
    }
    printing(*this);
    if (!bios->printXReport(user.name)) {
        refused(*this);
        return false;
    }
    return true;
}

bool Menu::res_insert(const DYNAMIC_MASK& kind)
{
    const bool insertion = kind == ::INSERTION;
    // Any kind other than the two cash operations ends here, before a dialog opens or a service is
    // touched.
    if (!insertion && kind != ::RESERVE)
        return false;
    if (!shiftServices(*this, __func__))
        return false;
    const std::string typed = get_cash(toCp866(insertion ? "Внесение" : "Изъятие"), "", 9);
    // An empty text must not go further, as std::stoull() throws on it; a plain "0" would be a
    // document that moves no money.
    if (typed.empty() || typed == "0")
        return false;
    // The entry is in kopecks. "12345" goes to the core as 12345 / 100.0 = 123.45, while the
    // counters and the cabinet get the whole number 12345 and no rounding.
    const uint64_t kopecks = std::stoull(typed);
    BIOS::RUS::OPEN_DOC doc;
    doc.cashier = user.name;
    doc.type = insertion ? 4 : 5;
    printing(*this);
    const bool accepted = bios->rus()->insRes(&doc, static_cast<double>(kopecks) / 100.0);
    // The counters, the terminal task and the drawer follow the core's acceptance, so a refused
    // document leaves the counted cash as it was.
    if (accepted) {
        counters->cash_in_out(kind, kopecks);
        setTerminalTask(static_cast<TASK>(6));
        openDrawer();
    } else {
        logERR_c(0, "%s", "INSERT/RESERVE ERROR!!!");
        refused(*this);
    }
    // A refused operation moved no cash: the cabinet must not book it.
    if (accepted)
        money_rep_send_to_cab(kopecks, kind);
    return accepted;
}

bool Menu::printFiscalDocFromDB(bool last)
{
    if (!printer) {
        logERR_c(0, "%s, nullptr!", __func__);
        return false;
    }
    FiscalDocDb* store = FiscalDocDb::instance();
    // Loaded before max_fd() is read, since that number is what gets printed when `last` is set.
    store->loadCountFiscalDoc();
    uint64_t number = store->max_fd();
    if (!last && !askDocumentNumber(*this, number))
        return false;
    // Emptied before loading, so that a load that fails cannot leave the previous document in the
    // buffer to be printed.
    printer->doc_buffer.clear();
    // 0 comes from an empty store as well as from a typed 0. It is caught first, so the store is
    // not asked for such a document.
    if (number == 0 || store->loadFiscalDoc(printer->doc_buffer, number) != 0 || printer->doc_buffer.empty()) {
        notFound(*this);
        return false;
    }
    printing(*this);
    if (printer->print_buffer(false) != 0) {
        refused(*this);
        return false;
    }
    return true;
}

bool Menu::fs_one_doc_unload_mode()
{
    if (!bios) {
        logERR_c(0, "%s, nullptr!", __func__);
        return false;
    }
    uint64_t number = 0;
    if (!askDocumentNumber(*this, number))
        return false;
    // With 120 documents in the storage, 121 is "not found". The check also bounds the number by a
    // 32-bit value before the cast below. If the last number cannot be read it is 0, and then each
    // entry is "not found".
    if (number == 0 || number > lastDocument(*this)) {
        notFound(*this);
        return false;
    }
    printing(*this);
    if (!bios->printFnDocs(static_cast<unsigned>(number))) {
        refused(*this);
        return false;
    }
    return true;
}

bool Menu::fs_all_doc_unload_mode()
{
    if (!bios) {
        logERR_c(0, "%s, nullptr!", __func__);
        return false;
    }
    const uint32_t last = lastDocument(*this);
    if (last == 0) {
        notFound(*this);
        return false;
    }
    if (confirmedMessage(toCp866("Печать"), toCp866("документов:"), std::to_string(last), " ") != KEY_ENTER)
        return false;
    // Numbers start at 1 and the last one is included. The first refusal ends the run, so a
    // failure at document n leaves 1 to n - 1 printed.
    for (uint32_t n = 1; n <= last; ++n) {
        if (lcd)
            lcd->lcd_draw_info_mess({toCp866("Идет"), toCp866("печать"), std::to_string(n) + "/" + std::to_string(last)},
                                    NOTIFICATION_PRINT, "");
        if (!bios->printFnDocs(n)) {
            refused(*this);
            return false;
        }
    }
    return true;
}

bool Menu::fiscal_result_all_mode()
{
    if (!bios) {
        logERR_c(0, "%s, nullptr!", __func__);
        return false;
    }
    printing(*this);
    // The same call as for a single document, but with 0 in place of the number;
    // fs_one_doc_unload_mode() turns a typed 0 away before it can get here.
    if (!bios->printFnDocs(0)) {
        refused(*this);
        return false;
    }
    return true;
}

namespace {

// Writes the file whole or not at all: a temporary beside it, renamed.
bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The temporary lies in the same directory because rename() replaces a file in one step only
    // within one file system.
    const std::string temp = path + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closed even after a short write, and its result counts: buffered bytes may reach the disk
    // only here, so a full disk can show up as a failed fclose().
    const bool closed = std::fclose(f) == 0;
    // The order matters: the contents are synced before the rename, so that after a power cut the
    // final name does not stand for data that was still unwritten. If one of the steps fails, the
    // ones after it are skipped and the temporary is removed.
    if (!written || !closed || !FilesVO::syncFile(temp) || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Gives -1 when the storage cannot be read, 0 when it is empty or the saving was declined, and
// otherwise the number of files written. After a failure partway the files already written stay,
// and their count is returned.
int Menu::fiscal_docs_bin_save_mode()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus || !rus->fs_status_get())
        return -1;
    const uint32_t last = lastDocument(*this);
    if (last == 0)
        return 0;
    if (confirmedMessage(toCp866("Сохранить"), toCp866("документов:"), std::to_string(last), " ") != KEY_ENTER)
        return 0;
    // The result of mkdir() is not looked at: it fails for a directory that exists, which is fine,
    // and a directory that is really missing shows when the first file cannot be written.
    const std::string dir = Platform_Path("/Varno/Fiscal_Docs_Bin/");
    ::mkdir(dir.c_str(), 0755);
    uint16_t saved = 0;
    for (uint32_t n = 1; n <= last; ++n) {
        std::vector<uint8_t> doc;
        bool confirmed = false;
        int type = 0;
        // The unloading has to come before the writing, as it fills in the type that goes into the
        // file name: document 7 of type 3 becomes "7_type3.bin".
        if (!rus->fiscalDocBinUnload(static_cast<int>(n), doc, confirmed, type) ||
            !writeWhole(dir + std::to_string(n) + "_type" + std::to_string(type) + ".bin", doc)) {
            logERR_c(0, "%s: document %u not saved", __func__, n);
            refused(*this);
            return saved;
        }
        ++saved;
    }
    return saved;
}

// ---- registration ----

int Menu::choose_offline_mode()
{
    std::vector<Lcd::item_selection> items = {{toCp866("1.Выкл"), 0}, {toCp866("2.Вкл"), 0}};
    // The present regKktMode is preselected, so whoever wants another default sets it before the
    // call.
    items[regKktMode ? 1 : 0].selected = 1;
    // 130 is the answer for a dialog left without Enter. regKktMode then stays as it was, and the
    // callers compare with this number.
    if (radio_button(items, toCp866("Автономный режим")) != KEY_ENTER)
        return 130;
    regKktMode = items[1].selected ? 1 : 0;
    return KEY_ENTER;
}

// The order of the tests decides when more than one reason is set: the OFD change goes before
// requisites, settings and mode. A storage replacement has no slip of its own and gets the test
// receipt, like a registration without any reason. editConfig is passed where a slip shows values,
// as it holds what has just been entered.
void Menu::regPrePrint()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus || !printer)
        return;
    // Reasons: storage replacement, requisites, OFD, settings, mode.
    const bool* reason = rus->fnFlags;
    if (reason[2])
        printer->ofd_data_change_print();
    else if (reason[1])
        printer->reg_data_change_print();
    else if (reason[3])
        printer->fs_change_kkt_mode_print(&editConfig);
    else if (reason[4])
        printer->fs_offline_mode_print();
    else
        printer->test_receipt_print(&editConfig);
}

namespace {

void wrongValue(Menu& m)
{
    if (m.lcd)
        m.lcd->lcd_draw_mess({toCp866("Неверное"), toCp866("значение")}, NOTIFICATION_WARNING, kMessageMs / 1000);
}

// What refused a registration.
enum RegRefusal { REG_TAKEN = 0, REG_CHECKS = 1, REG_CORE = 2 };

// The core's registration (a new storage or new parameters) with the
// record's requisites; the storage number goes into the table. Not
// REG_TAKEN after telling what refused it: the checks (nothing sent) or the
// core.
RegRefusal coreRegistration(Menu& m, const Config& c, bool newStorage)
{
    const std::shared_ptr<BIOS::RUS> rus = m.bios->rus();
    BIOS::RUS::registrationStruct r;
    // Type 1 stands for a new storage and 0 for new parameters on the registered one; the callers
    // decide which.
    r.type = newStorage ? 1 : 0;
    r.regNumber = c.KKT_REG_NUM;
    r.INN = c.ORGANIZATION_INN;
    r.systemTax = c.TAX_SYSTEMS;
    r.rej = c.KKT_MODE ? 2 : 0;  // autonomous
    r.cashierName = m.user.name;
    r.userName1 = c.ORGANIZATION_NAME;
    r.addressSettle1 = c.CALCULATION_ADDRESS;
    r.placeSettle = c.CALCULATION_PLACE;
    r.automatNumber = c.AUTO_PRINTER_NUM;
    r.OFDName = c.OFD_NAME;
    r.OFD_INN = c.OFD_INN;
    r.senderEMAIL = c.REC_SENDER_EMAIL;
    // Comes from the printer and not from the record, so the callers must have checked the
    // printer: shiftServices() does not do it for them.
    r.FNS_Site = m.printer->receiptCheckAddress;
    // Judged before anything is printed or sent. For a task from the cabinet the two kinds of
    // refusal end differently: this one as HUB_CFG_ERROR, the core's as HUB_FS_ERROR.
    if (!BIOS::RUS::checkRegistration(r)) {
        wrongValue(m);
        return REG_CHECKS;
    }
    printing(m);
    if (!rus->registerKKT_BIOS(r)) {
        refused(m);
        return REG_CORE;
    }
    // The core is asked for its number now, so that the entry added to the table is the storage
    // just registered.
    rus->fs_number_ask();
    m.fs_num_wite_in_table(rus->fs_number_get());
    // Saved at once, because fsNumberMatches() reads the table from the database. The caller still
    // has to copy both fields from regConfig into config before it saves the whole configuration.
    m.sqlWrapper->updateOptimized(0, ::FS_NUMBER_COUNT | ::FS_NUMBERS_TABLE, &m.regConfig);
    return REG_TAKEN;
}

// The entry dialogs shared by registration_all() and ofd_settings(). The caller sets `total` once
// and `index` before each step, and the caption shows both. A field is written only after its
// value was accepted, so leaving a dialog keeps the old one. It holds a reference, so the Menu
// must outlive it.
struct Wizard {
    Menu& m;
    unsigned index = 0;
    unsigned total = 0;

    std::string caption(const char* name) const
    {
        // Gives, for example, "Шаг 3/17 ИНН ОФД". The digits and the slash are ASCII, which CP866
        // shares, so only the Russian parts need converting.
        return toCp866("Шаг ") + std::to_string(index) + "/" + std::to_string(total) + " " + toCp866(name);
    }
    void wrong() { wrongValue(m); }
    // One text entry; `check` names the registration field the core's
    // checks judge it as (null: any text). KEY_ENTER once it is taken.
    int text(const char* name, std::string& field, uint32_t maxLength, bool digits, const char* check,
             bool secret = false)
    {
        for (;;) {
            Menu::CorrectionData d;
            d.caption = caption(name);
            // Each round starts from the field's stored value again, so a text that failed the
            // check is gone after the message.
            d.value = field;
            d.maxLength = maxLength;
            d.keypadMode = digits ? KEYPAD_MODE_DIGITS : KEYPAD_MODE_LATIN;
            // Switched on just for this dialog and off again before the key is looked at, so no
            // way out of the loop leaves the keypad in secret entry.
            if (secret)
                m.keypad->setSecretEntry(true);
            const int key = m.getDataPro(d, true);
            if (secret)
                m.keypad->setSecretEntry(false);
            if (key != KEY_ENTER)
                return key;
            if (check && !accepted(check, d.value)) {
                wrong();
                continue;
            }
            field = d.value;
            return KEY_ENTER;
        }
    }
    // A number entry; the text must read whole as a number.
    template <class T>
    int number(const char* name, T& field, const char* check)
    {
        std::string typed = std::to_string(static_cast<long long>(field));
        for (;;) {
            // `typed` serves as the field, so a number refused below is still there to be
            // corrected in the next round. The check is null here because the value is judged
            // after it has been parsed.
            const int key = text(name, typed, 10, true, nullptr);
            if (key != KEY_ENTER)
                return key;
            char* end = nullptr;
            const long long v = std::strtoll(typed.c_str(), &end, 10);
            // strtoll() stops at the first stranger, so "12a" leaves *end at 'a' and is refused.
            // An empty text would pass that test as 0 and needs its own. The check sees the number
            // written anew: "007" is judged as "7".
            if (typed.empty() || *end != '\0' || v < 0 || (check && !accepted(check, std::to_string(v)))) {
                wrong();
                continue;
            }
            field = static_cast<T>(v);
            return KEY_ENTER;
        }
    }
    // Fills one field of a blank registration and has the core's rules judge that field by its
    // name. A step with a new check name needs a branch here too; without it the blank field would
    // be judged in place of the entry.
    static bool accepted(const char* check, const std::string& value)
    {
        BIOS::RUS::registrationStruct r;
        const std::string name(check);
        if (name == "regNumber")
            r.regNumber = value;
        else if (name == "INN")
            r.INN = value;
        else if (name == "systemTax")
            r.systemTax = std::atoi(value.c_str());
        else if (name == "userName1")
            r.userName1 = value;
        else if (name == "addressSettle1")
            r.addressSettle1 = value;
        else if (name == "placeSettle")
            r.placeSettle = value;
        else if (name == "OFD_INN")
            r.OFD_INN = value;
        else if (name == "senderEMAIL")
            r.senderEMAIL = value;
        return BIOS::RUS::checkRegistration(r, check);
    }
};

}  // namespace

unsigned Menu::registration_all(unsigned steps)
{
    if (!shiftServices(*this, __func__) || !printer)
        return 1;
    Wizard w{*this};
    // Counts the chosen steps for the captions: 0x30003E has bits 1 to 5, 20 and 21, so it shows
    // seven steps, and 0x200000 shows one.
    for (unsigned bit = 0; bit < 22; ++bit)
        w.total += (steps >> bit) & 1u;
    Config& c = editConfig;
    std::string port = std::to_string(c.OFD_SERVER_PORT);
    std::string pin;
    // The steps run from the lowest bit up, whatever the mask. Printing (20) and the core's
    // registration (21) therefore come after all the entries, and leaving an earlier step sends
    // nothing to the core.
    for (unsigned bit = 0; bit < 22; ++bit) {
        if (((steps >> bit) & 1u) == 0)
            continue;
        ++w.index;
        int key = KEY_ENTER;
        switch (bit) {
        case 0:
            // choose_offline_mode() has its own code for leaving the dialog, translated here into
            // a key for the common test below.
            key = choose_offline_mode() == 130 ? KEY_CANCEL : KEY_ENTER;
            c.KKT_MODE = regKktMode;
            break;
        case 1: key = w.text("ОФД", c.OFD_NAME, 64, false, nullptr); break;
        case 2: key = w.text("ИНН ОФД", c.OFD_INN, 12, true, "OFD_INN"); break;
        case 3: key = w.text("Адрес сервера ОФД", c.OFD_SERVER_ADDRESS, 64, false, nullptr); break;
        case 4: key = w.number("Порт ОФД", c.OFD_SERVER_PORT, nullptr); break;
        case 5: key = w.text("Сайт проверки чека", c.CHECK_RECEIPT_ADDRESS, 64, false, nullptr); break;
        case 6: key = w.number("Тип подписи", c.ENCRYPTION_SIGN, nullptr); break;
        case 7: key = w.text("ИНН", c.ORGANIZATION_INN, 12, true, "INN"); break;
        case 8: key = w.text("Наименование", c.ORGANIZATION_NAME, 42, false, "userName1"); break;
        case 9: key = w.text("Адрес расчетов", c.CALCULATION_ADDRESS, 42, false, "addressSettle1"); break;
        case 10: key = w.text("Место расчетов", c.CALCULATION_PLACE, 112, false, "placeSettle"); break;
        case 11: key = w.text("РН ККТ", c.KKT_REG_NUM, 20, true, "regNumber"); break;
        case 12: key = w.number("Версия ФФД", c.FFD_KKT_VER, nullptr); break;
        case 13: key = w.number("СНО", c.TAX_SYSTEMS, "systemTax"); break;
        case 14: key = w.number("Признаки", c.KKT_SIGNS, nullptr); break;
        case 16: key = w.text("PIN подписи", pin, 8, true, nullptr, true); break;
        case 17: key = w.text("Рег. номер организации", c.CLOUD_ORG_FNS_NUM, 20, true, nullptr); break;
        case 18: key = w.text("Рег. номер ККТ", c.CLOUD_KKT_FNS_NUM, 20, true, nullptr); break;
        case 19: key = w.text("Адрес отправителя", c.REC_SENDER_EMAIL, 42, false, "senderEMAIL"); break;
        case 20: regPrePrint(); break;
        case 21: {
            const std::shared_ptr<BIOS::RUS> rus = bios->rus();
            rus->fs_status_get();
            // It counts as a new storage when the core is not fiscal or when the replacement
            // reason, flag 0, is set; otherwise as new parameters. The refusal has been shown by
            // then, so nothing more is told.
            if (coreRegistration(*this, c, !rus->isFiscalMode_get() || rus->fnFlags[0]) != REG_TAKEN)
                return 1;
            break;
        }
        default: break;  // bit 15 names no step
        }
        // The steps without an entry leave `key` at KEY_ENTER and go on. Any other key ends the
        // wizard, and reg_kkt() then drops what was typed.
        if (key != KEY_ENTER)
            return 1;
    }
    return 0;
}

int Menu::setKpp()
{
    if (!sqlWrapper)
        return 0;
    CorrectionData d;
    d.caption = toCp866("КПП");
    d.value = config.ORGANIZATION_KPP;
    d.minLength = 9;
    d.maxLength = 9;
    d.keypadMode = KEYPAD_MODE_DIGITS;
    const int key = getDataProWrapper(d);
    // The length and the digits are checked again after the dialog. A wrong value confirmed with
    // Enter gives 0, so that KEY_ENTER from this method means "saved"; other keys are passed on.
    if (key != KEY_ENTER || d.value.size() != 9 ||
        d.value.find_first_not_of("0123456789") != std::string::npos)
        return key == KEY_ENTER ? 0 : key;
    editConfig.ORGANIZATION_KPP = d.value;
    // The mask names this one field, so whatever else editConfig holds from an earlier edit is not
    // written.
    sqlWrapper->updateOptimized(0, ::ORGANIZATION_KPP, &editConfig);
    config.ORGANIZATION_KPP = d.value;
    return KEY_ENTER;
}

int Menu::tax_sys_cor_rec()
{
    if (!printer)
        return 0;
    std::vector<Lcd::item_selection> items;
    std::vector<uint8_t> systems;
    // Tries the six bits 1, 2, 4, 8, 16 and 32. A mask of 5 gives the systems 1 and 4, shown as
    // items 1 and 2: the numbers follow the list and not the bits.
    for (unsigned bit = 1; bit <= 32; bit <<= 1) {
        if ((printer->tax_systems & bit) == 0)
            continue;
        const uint8_t system = static_cast<uint8_t>(bit);
        items.emplace_back(std::to_string(items.size() + 1) + "." + Taxes::get_tax_sys_name(system),
                           system == printer->cur_tax_system ? 1 : 0);
        // Filled in step with `items`, since the chosen row is turned back into its system by the
        // index.
        systems.push_back(system);
    }
    if (items.empty())
        return 0;
    // The current system may be absent from the mask. The first row is then selected, so that
    // Enter has something to take.
    if (std::none_of(items.begin(), items.end(), [](const Lcd::item_selection& i) { return i.selected != 0; }))
        items[0].selected = 1;
    if (radio_button(items, dialogHeader) != KEY_ENTER)
        return 0;
    // The choice goes into chosen_tax_system alone; cur_tax_system stays as it was.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].selected)
            printer->chosen_tax_system = systems[i];
    return KEY_ENTER;
}

int Menu::ofd_settings()
{
    if (!shiftServices(*this, __func__))
        return 0;
    const std::shared_ptr<BIOS::RUS> rus = bios->rus();
    if (!rus->fs_status_get() || !rus->isFiscalMode_get()) {
        lcd->lcd_draw_fiscal_mode_err();
        hold(kMessageMs);
        return 0;
    }
    if (config.KKT_MODE) {
        shiftMessage(*this, NOTIFICATION_WARNING, "Автономный", "режим", true);
        return 0;
    }
    DYNAMIC_MASK all(ALL_FIELDS);
    // Starts from the configuration in force, so leftovers of an abandoned edit do not appear as
    // defaults. Until the core has accepted the new address, only editConfig changes.
    FilesVO::cfg_data_copy(&editConfig, &config, all);
    Wizard w{*this};
    w.total = 3;
    int key = KEY_ENTER;
    w.index = 1;
    key = w.text("Адрес сервера ОФД", editConfig.OFD_SERVER_ADDRESS, 64, false, nullptr);
    if (key == KEY_ENTER) {
        w.index = 2;
        key = w.number("Порт ОФД", editConfig.OFD_SERVER_PORT, nullptr);
    }
    if (key == KEY_ENTER) {
        w.index = 3;
        key = w.text("Сайт проверки чека", editConfig.CHECK_RECEIPT_ADDRESS, 64, false, nullptr);
    }
    if (key != KEY_ENTER)
        return key;
    // The server's address and port live in the core, the site here.
    if (editConfig.OFD_SERVER_PORT <= 0 ||
        !rus->setOFDSettings(editConfig.OFD_SERVER_ADDRESS, static_cast<unsigned>(editConfig.OFD_SERVER_PORT))) {
        refused(*this);
        return 0;
    }
    // Comes after the core's acceptance: a refused address leaves the database and config as they
    // were, including the receipt site typed in the same run.
    sqlWrapper->updateOptimized(0, ::CHECK_RECEIPT_ADDRESS, &editConfig);
    config.OFD_SERVER_ADDRESS = editConfig.OFD_SERVER_ADDRESS;
    config.OFD_SERVER_PORT = editConfig.OFD_SERVER_PORT;
    config.CHECK_RECEIPT_ADDRESS = editConfig.CHECK_RECEIPT_ADDRESS;
    return KEY_ENTER;
}

// 112 is returned after the wizard has run, whether it registered or was left early; 0 means that
// a guard stopped it before the first step.
int Menu::reg_kkt(unsigned steps)
{
    if (!shiftServices(*this, __func__))
        return 0;
    int year = 0;
    int month = 0;
    Convert::dateTimeToDDate(convert ? convert->cur_unixtime_get() : Platform_Time(), &year, &month, nullptr,
                             nullptr, nullptr, nullptr);
    // May 2019 is refused and June 2019 passes. The check stands before the wizard, so nobody goes
    // through its steps with a wrong clock.
    if (year < 2019 || (year == 2019 && month < 6)) {
        lcd->lcd_draw_mess({toCp866("Неверная"), toCp866("дата"), toCp866("Исправьте в"), toCp866("настройках")},
                           NOTIFICATION_WARNING, kMessageMs / 1000);
        return 0;
    }
    DYNAMIC_MASK all(ALL_FIELDS);
    // The wizard works on this copy, and config takes it back only after success, so an abandoned
    // registration leaves config as it was.
    FilesVO::cfg_data_copy(&editConfig, &config, all);
    requisites_data_update(editConfig);
    const std::shared_ptr<BIOS::RUS> rus = bios->rus();
    // For the OFD and mode reasons the menu item has already put the mode into regKktMode. This
    // has to follow the copy above, which would bring the old mode back.
    if (rus->fnFlags[2] || rus->fnFlags[4])
        editConfig.KKT_MODE = regKktMode;
    const unsigned left = registration_all(steps);
    // Asked again after a failure too, so the mode flags show what the core is now and not what it
    // was before the wizard.
    rus->fs_status_get();
    if (left == 0) {
        FilesVO::cfg_data_copy(&config, &editConfig, all);
        // Must come after the copy above, as editConfig still has the table of before. If A was
        // stored and B is registered now, regConfig holds A and B but editConfig only A; saving
        // that would make fsNumberMatches() refuse B.
        config.FS_NUMBER_COUNT = regConfig.FS_NUMBER_COUNT;
        config.FS_NUMBERS_TABLE = regConfig.FS_NUMBERS_TABLE;
        sqlWrapper->updateOptimized(0, CONFIG_FIELDS, &config);
        if (editConfig.IS_CABINET_ENABLE) {
            // cashInfoReportLocked() takes no lock itself and counts on the caller to hold this
            // one.
            std::lock_guard<std::mutex> lock(cabinetMutex);
            cashInfoReportLocked();
        }
    }
    return 112;
}

// The task's requisites and OFD over the working record: a blank register
// has them from nowhere else. False when a field does not fit.
static bool taskRequisites(const std::string& text, Config& c)
{
    JSON parser;
    JSONKKTRegInfoStr texts;
    JSONKKTRegInfo fixed;
    // A failed parse returns before the first field is written, so the record is then untouched.
    if (parser.parseKktRegistr(text, texts, fixed) != 0)
        return false;
    // An empty text leaves the present value, so a task can replace a field but not blank it. The
    // port and the tax systems below follow the same rule with 0.
    const auto put = [](const std::string& value, std::string& field) {
        if (!value.empty())
            field = value;
    };
    put(texts.legalName, c.ORGANIZATION_NAME);
    put(texts.address, c.CALCULATION_ADDRESS);
    put(texts.realAddress, c.CALCULATION_PLACE);
    put(texts.inn, c.ORGANIZATION_INN);
    put(texts.kpp, c.ORGANIZATION_KPP);
    put(texts.ofdName, c.OFD_NAME);
    put(texts.ofdServerHost, c.OFD_SERVER_ADDRESS);
    put(texts.ofdInn, c.OFD_INN);
    put(texts.checkUrl, c.CHECK_RECEIPT_ADDRESS);
    if (texts.ofdServerPort > 0)
        c.OFD_SERVER_PORT = texts.ofdServerPort;
    if (fixed.taxModes != 0)
        c.TAX_SYSTEMS = fixed.taxModes;
    return true;
}

// The stored task's own registration data over the working record; false
// when the data is not JSON or a field does not fit.
static bool delayedData(const std::string& text, Config& c)
{
    if (text.empty())
        return true;
    // With the last argument false the parser throws nothing and returns a discarded value for
    // broken text, which the next line tests.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return false;
    const auto info = doc.find("kkt_registration_info");
    // An object without this section is no error: the registration then goes ahead with the
    // working record as it stands.
    if (info == doc.end() || !info->is_object())
        return true;
    if (!taskRequisites(text, c))
        return false;
    // The type is tested before the value is taken, because get<std::string>() throws on a number
    // or an object.
    const auto put = [&](const char* key, std::string& field) {
        const auto v = info->find(key);
        if (v != info->end() && v->is_string() && !v->get<std::string>().empty())
            field = v->get<std::string>();
    };
    put("registry_number", c.KKT_REG_NUM);
    put("sender_email", c.REC_SENDER_EMAIL);
    const auto autonomic = info->find("autonomic");
    // Only a real boolean changes the mode; without one the register keeps the mode it has.
    if (autonomic != info->end() && autonomic->is_boolean())
        c.KKT_MODE = autonomic->get<bool>() ? 1 : 0;
    return true;
}

namespace {

// The configuration's stage of a registered register.
constexpr int64_t kFiscalStage = 2;

// Outcome codes of a registration the cabinet ordered.
enum HubCode : int32_t {
    HUB_NOT_FISCAL = 3,
    HUB_FS_ERROR = 4,
    HUB_ALREADY_FISCAL = 5,
    HUB_FN_CLOSED = 6,
    HUB_CFG_ERROR = 8,
    HUB_FN_LINK = 17,
    HUB_SHIFT_OPEN = 19,
    HUB_UNSENT = 20,
    // regRep() tests for this outcome with the plain number 26, so the two have to change
    // together.
    HUB_DONE = 26,
    HUB_DELAYED = 28,
};

// A task's registration (kinds 1 to 3) through the core with its data over
// the configuration and its cashier; the configuration saved once done.
int32_t taskRegistration(Menu& m, const JSON::JSON_REGISTRATION& task)
{
    const std::shared_ptr<BIOS::RUS> rus = m.bios->rus();
    DYNAMIC_MASK all(ALL_FIELDS);
    FilesVO::cfg_data_copy(&m.editConfig, &m.config, all);
    if (!delayedData(task.regData, m.editConfig)) {
        logERR_c(0, "%s registration data is not JSON", __func__);
        return HUB_CFG_ERROR;
    }
    m.requisites_data_update(m.editConfig);
    // Kept because the task's cashier stands in for the user during the registration. It is put
    // back right after the core's answer, before the returns that follow.
    const Users::User cashier = m.user;
    if (!task.cashierName.empty())
        m.user.name = task.cashierName;
    // Kind 2 alone asks for new parameters on the present storage; kinds 1 and 3 bring a new one.
    // A core that is not fiscal counts as new whatever the kind.
    const bool newStorage = !rus->isFiscalMode_get() || task.regType != 2;
    const RegRefusal refusal = coreRegistration(m, m.editConfig, newStorage);
    m.user = cashier;
    rus->fs_status_get();
    if (refusal != REG_TAKEN)
        return refusal == REG_CHECKS ? HUB_CFG_ERROR : HUB_FS_ERROR;
    FilesVO::cfg_data_copy(&m.config, &m.editConfig, all);
    // As in reg_kkt(): editConfig was copied before the new number was added, so the table has to
    // come from regConfig.
    m.config.FS_NUMBER_COUNT = m.regConfig.FS_NUMBER_COUNT;
    m.config.FS_NUMBERS_TABLE = m.regConfig.FS_NUMBERS_TABLE;
    // Fiscal from now on, not from the next start; and the core sends its
    // documents to the OFD the task names (the core keeps that address).
    if (rus->isFiscalMode_get())
        m.config.STAGE = kFiscalStage;
    // An autonomous register has no OFD to set. A refused address is only logged and the outcome
    // stays HUB_DONE, since the registration itself has gone through.
    if (!m.config.KKT_MODE && !m.config.OFD_SERVER_ADDRESS.empty() && m.config.OFD_SERVER_PORT > 0 &&
        !rus->setOFDSettings(m.config.OFD_SERVER_ADDRESS, static_cast<unsigned>(m.config.OFD_SERVER_PORT)))
        logERR_c(0, "%s the task's OFD address was refused by the core", __func__);
    m.sqlWrapper->updateOptimized(0, CONFIG_FIELDS | ::STAGE, &m.config);
    return HUB_DONE;
}

// Whether the core's storage is the one a task names (any, when none).
bool taskStorage(Menu& m, const JSON::JSON_REGISTRATION& task)
{
    if (task.fsNumber.empty())
        return true;
    const std::shared_ptr<BIOS::RUS> rus = m.bios->rus();
    // A number that cannot be read counts like a wrong one, so the task does not run on a storage
    // that was not identified.
    if (rus->fs_number_ask() && task.fsNumber == rus->fs_number_get())
        return true;
    logERR_c(0, "%s", "ERROR: WRONG FISCAL STORE NUMBER!");
    return false;
}

// The storage closing a task ordered; its document's number, sign and date
// into the outcome.
int32_t taskClosing(Menu& m, const JSON::JSON_REGISTRATION& task, HttpsExchange::EX_REG_RESULT& out)
{
    const std::shared_ptr<BIOS::RUS> rus = m.bios->rus();
    // Refreshes the core's OFD state before the count of unsent documents is read, as
    // fsCloseMode() does. One unsent document is enough to refuse the closing.
    rus->getOfdDisconnectStatus();
    if (rus->getUndelegatedDocsCnt() != 0)
        return HUB_UNSENT;
    std::string dateTime;
    uint32_t fd = 0;
    uint32_t sign = 0;
    const bool closed = rus->closeFN(task.cashierName.empty() ? m.user.name : task.cashierName, dateTime, fd, sign);
    rus->fs_status_get();
    if (!closed)
        return HUB_FS_ERROR;
    // The outcome is filled only after a successful closing. regRep() sends these values as they
    // stand for kind 4 and does not ask the core again.
    out.numberFd = std::to_string(fd);
    out.fiscalSign = std::to_string(sign);
    if (m.convert)
        m.convert->DateISO8601Create(out.date, dateTime, true);
    return HUB_DONE;
}

int32_t hubRegistration(Menu& m, const JSON::JSON_REGISTRATION& task, HttpsExchange::EX_REG_RESULT& out)
{
    if (!shiftServices(m, "regFromHub") || !m.printer)
        return HUB_CFG_ERROR;
    if (task.regType < 1 || task.regType > 4) {
        logERR_c(0, "%s unknown registration kind %d", "regFromHub", task.regType);
        return HUB_CFG_ERROR;
    }
    const std::shared_ptr<BIOS::RUS> rus = m.bios->rus();
    if (!rus->fs_status_get())
        return HUB_FN_LINK;
    if (!taskStorage(m, task))
        return HUB_CFG_ERROR;
    // A dated task is only stored. This comes before the checks of mode and shift, which would
    // describe today and not the day of the registration; the kind and the storage number have
    // been checked by now.
    if (!task.executeDate.empty())
        return m.sqlWrapper->storeDelayedRegistration(task) ? HUB_DELAYED : HUB_CFG_ERROR;
    if (rus->isPostFiscalMode_get())
        return HUB_FN_CLOSED;
    // A first registration wants a blank storage; new parameters and the
    // closing a registered one; a new storage may be either.
    const bool fiscal = rus->isFiscalMode_get();
    if (task.regType == 1 && fiscal)
        return HUB_ALREADY_FISCAL;
    if ((task.regType == 2 || task.regType == 4) && !fiscal)
        return HUB_NOT_FISCAL;
    // The shift state is fetched just before it is tested. An open shift stops all four kinds, the
    // closing included.
    rus->getFSshiftParam();
    if (rus->isShiftOpen_get())
        return HUB_SHIFT_OPEN;
    if (task.regType == 4)
        return taskClosing(m, task, out);
    return m.extRegister(task);
}

}  // namespace

// The common way for a task done at once and for a stored one that has come due. The callers have
// checked the services, the printer, the kind and the storage number before.
int Menu::extRegister(const JSON::JSON_REGISTRATION& task)
{
    imageSendWake();
    return taskRegistration(*this, task);
}

// The cabinet's thread calls it: the registration rewrites config,
// editConfig and user, so it runs on the menu thread, the caller waiting.
void Menu::regFromHub(JSON::JSON_REGISTRATION& task)
{
    // The caller waits until the lambda has run, so capturing the task by reference is sound;
    // without the wait the reference could outlive it.
    requests.call([this, &task] {
        HttpsExchange::EX_REG_RESULT& out = exRegResult;
        // Emptied first, so that the number, sign and date of an earlier outcome do not go out
        // with this one.
        out = HttpsExchange::EX_REG_RESULT{};
        out.regType = task.regType;
        out.resultCode = hubRegistration(*this, task, out);
        logINFO_c(0, "%s kind %d, result %d", "regFromHub", task.regType, out.resultCode);
    });
}

// Gives 1 only after a registration that went through; no task, one not due yet and a failed one
// all give 0.
int Menu::delayedRegistration()
{
    if (!shiftServices(*this, __func__) || !printer)
        return 0;
    JSON::JSON_REGISTRATION task;
    int64_t regTime = 0;
    if (!sqlWrapper->getLastDelayedRegistration(task, regTime) || !isTimeToDelayReg(regTime))
        return 0;
    // Registration, new parameters, new parameters and storage.
    if (task.regType < 1 || task.regType > 3) {
        logERR_c(0, "%s unknown registration kind %d", __func__, task.regType);
        return 0;
    }
    // Refreshes the mode before the registration, where isFiscalMode_get() decides between a new
    // storage and new parameters.
    bios->rus()->fs_status_get();
    if (!taskStorage(*this, task) || extRegister(task) != HUB_DONE)
        return 0;
    Correct_tree_visibility(nullptr);
    {
        std::lock_guard<std::mutex> lock(cabinetMutex);
        cashInfoReportLocked();
    }
    return 1;
}

// ---- closing the fiscal storage ----

bool Menu::fsCloseMode()
{
    if (!shiftServices(*this, __func__) || !printer)
        return false;
    const std::shared_ptr<BIOS::RUS> rus = bios->rus();
    // The three queries refresh what the guards below read: the mode, the shift and the unsent
    // documents. Without them a guard could decide on an older state.
    rus->fs_status_get();
    rus->getFSshiftParam();
    rus->getOfdDisconnectStatus();
    if (!rus->isFiscalMode_get()) {
        lcd->lcd_draw_fiscal_mode_err();
        hold(kMessageMs);
        return false;
    }
    if (rus->isPostFiscalMode_get()) {
        shiftMessage(*this, NOTIFICATION_WARNING, "ФН", "закрыт", true);
        return false;
    }
    if (rus->isShiftOpen_get()) {
        shiftMessage(*this, NOTIFICATION_WARNING, "Закройте", "смену", true);
        return false;
    }
    if (rus->getUndelegatedDocsCnt() != 0) {
        shiftMessage(*this, NOTIFICATION_WARNING, "Документы", "не переданы в ОФД", true);
        return false;
    }
    lcd->lcd_draw_info_mess({toCp866("Закрыть"), toCp866("ФН?")}, NOTIFICATION_WARNING, "");
    // The last way out: any key but Enter returns before a command has gone to the storage.
    if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
        return false;
    std::string dateTime;
    uint32_t fd = 0;
    uint32_t sign = 0;
    loader(true);
    const bool closed = rus->closeFN(user.name, dateTime, fd, sign);
    loader(false);
    if (!closed) {
        refused(*this);
        return false;
    }
    rus->fs_status_get();
    // Number and sign are kept both as numbers and as texts; the two forms must stay in step, so
    // they are set together.
    Receipt::Fiscal_data& f = printer->fiscal_data;
    f.fd_number = fd;
    f.fiscal_sign = sign;
    f.fd_number_text = std::to_string(fd);
    f.fiscal_sign_text = std::to_string(sign);
    f.fn_number = rus->fs_number_get();
    {
        std::lock_guard<std::mutex> lock(cabinetMutex);
        cashInfoReportLocked();
    }
    // plannedReplacement() takes this true as leave to mark the replacement and power off. All
    // other ways out give false, and the configuration is then left alone.
    return true;
}

// ---- cloud cabinet ----

int Menu::cabinet_passwd_get(std::string& pin)
{
    if (!lcd || !keypad)
        return 0;
    pin.clear();
    // The former setting is remembered and put back, so a caller that had secret entry on does not
    // lose it.
    const bool wasSecret = keypad->secretEntry();
    keypad->setSecretEntry(true);  // the key path logs no key values
    int result = 0;
    for (;;) {
        lcd->drawStars(toCp866("PIN"), static_cast<uint32_t>(pin.size()));
        const int key = keypad->key1_get(0);
        // Cancel empties the PIN and leaves the result at 0, so the digits typed so far do not
        // reach the caller.
        if (key == KEY_CANCEL) {
            pin.clear();
            break;
        }
        // Enter counts only with exactly five digits; before that the loop goes on. A sixth digit
        // is ignored below.
        if (key == KEY_ENTER && pin.size() == 5) {
            result = KEY_ENTER;
            break;
        }
        if (key == KEY_DELETE && !pin.empty())
            pin.pop_back();
        else if (keypad->isInteger(key) && pin.size() < 5)
            pin += std::to_string(keypad->cmd_code_to_int_convert(key, false));
    }
    keypad->setSecretEntry(wasSecret);
    return result;
}

// The caller must hold cabinetMutex. Locking it here would hang cabinetBinding(), which already
// runs under the lock when it calls this: std::mutex cannot be taken twice by one thread.
int Menu::cashInfoReportLocked()
{
    if (!cloud) {
        logERR_c(0, "%s, nullptr!", __func__);
        return -1;
    }
    return cloud->sendCashInfoReport(&config);
}

namespace {

// The binding or unbinding with cabinetMutex held.
int cabinetBinding(Menu& m, const std::string& pin, bool add)
{
    if (!m.cloud) {
        logERR_c(0, "%s, nullptr!", "registerInCabinet");
        return -1;
    }
    HttpsExchange& cloud = *m.cloud;
    // The handshake opens the exchange, and if it fails neither request is sent and its code is
    // what the caller gets.
    int result = cloud.sendHandshake(m.config);
    if (result != 0)
        return result;
    const std::shared_ptr<BIOS::RUS> rus = m.bios ? m.bios->rus() : nullptr;
    if (add) {
        cloud.requestValue = pin;
        cloud.fnNumber = rus ? rus->fs_number_get() : std::string();
        result = cloud.sendRequest(HttpsExchange::ADDTOCABINET, cloud.urlAddToCabinet, &m.config);
    } else {
        result = cloud.sendRequest(HttpsExchange::DELFROMCABINET, cloud.urlDelFromCabinet, &m.config);
    }
    // The answer may carry the cabinet's data: its size and result only.
    const std::string answer = cloud.getAnswer();
    const std::string summary = std::to_string(answer.size()) + " bytes, result " + std::to_string(result);
    logINFO_c(0, "JSON STR IS: %s", summary.c_str());
    if (result != 0)
        return result;
    // A request that succeeded but brought an empty answer gets this code of its own, so it is not
    // taken for a binding or unbinding that worked.
    if (answer.empty())
        return 187;
    // Unbinding ends here. A new binding goes on with a fresh status, a second handshake and the
    // cash information, and the result is that of this last report.
    if (!add)
        return 0;
    if (rus)
        rus->fs_status_get();
    cloud.sendHandshake(m.config);
    return m.cashInfoReportLocked();
}

}  // namespace

int Menu::registerInCabinet(const std::string& pin, bool add)
{
    loader(true);
    int result;
    {
        // Held over the whole exchange, both handshakes included, so that no other cabinet call
        // slips in between; the loader is switched outside the lock.
        std::lock_guard<std::mutex> lock(cabinetMutex);
        result = cabinetBinding(*this, pin, add);
    }
    loader(false);
    return result;
}

int Menu::registerInNalog(JSONKKTRegInfo* info, std::string& answer)
{
    if (!cloud || !info) {
        logERR_c(0, "%s, nullptr!", __func__);
        return -1;
    }
    std::lock_guard<std::mutex> lock(cabinetMutex);
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    // The number of the core's last status query: no command here.
    if (rus)
        cloud->fnNumber = rus->fs_number_get();
    const int result = cloud->sendHandshake(config);
    if (result != 0)
        return result;
    return cloud->sendKKTRegistrInfo(&config, info, answer);
}

namespace {

// One exchange of the OFD application under cabinetMutex.
template <class Record, class Send>
int ofdExchange(Menu& m, Record* record, const char* nullLine, Send send)
{
    // Both pointers are tested before the lock is taken, so a call that cannot be made does not
    // wait for an exchange in progress. cloud_reg_status_get() relies on the -1 for a null record.
    if (!record) {
        logERR_c(0, "%s", nullLine);
        return -1;
    }
    if (!m.cloud) {
        logERR_c(0, "%s, nullptr!", nullLine);
        return -1;
    }
    std::lock_guard<std::mutex> lock(m.cabinetMutex);
    return send(*m.cloud, record);
}

}  // namespace

int Menu::CloudOFDRegister(JSON::JSON_OFD_REGISTER* record)
{
    return ofdExchange(*this, record, "NULL OFD REGISTER POINTER!!!",
                       [](HttpsExchange& c, JSON::JSON_OFD_REGISTER* r) { return c.sendOFDRegister(r); });
}

int Menu::CloudRegistrationStatus(JSON::JSON_OFD_REGISTRATION_STATUS* record)
{
    return ofdExchange(*this, record, "NULL JSON OFD REG STATUS PONTER!!!",
                       [](HttpsExchange& c, JSON::JSON_OFD_REGISTRATION_STATUS* r) {
                           return c.sendOFDRegistrationStatus(r);
                       });
}

int Menu::CloudOfdSign(JSON::JSON_OFD_SIGN* record)
{
    return ofdExchange(*this, record, "NULL JSON OFD SIGN POINTER!!!",
                       [](HttpsExchange& c, JSON::JSON_OFD_SIGN* r) { return c.sendOFDSign(r); });
}

int Menu::cloud_reg_status_get(JSON::JSON_OFD_REGISTRATION_STATUS* record)
{
    if (record)
        record->uuid = config.UUID;
    // For a null record the call gives -1, and || then stops before record->result is read.
    if (CloudRegistrationStatus(record) != 0 || record->result != "OK")
        return -1;
    // These numbers are stored in CLOUD_REG_STATUS, decide the branch in firstRegistration() and
    // index the names in cloud_reg_status_set(), so all of them must agree. A status not listed
    // gives -1, like a failed query.
    static const std::pair<const char*, int> states[] = {
        {"WAITING", 2}, {"NEED_SIGN", 3}, {"NEED_REPORT", 4}, {"REGISTERED", 5}, {"NOT_REGISTERED", 1}, {"ERROR", 1},
    };
    for (const auto& s : states)
        if (record->status == s.first)
            return s.second;
    return -1;
}

void Menu::exRegErrDisplay(HttpsExchange::EX_REG_RESULT* result)
{
    if (!result || !lcd) {
        logERR_c(0, "%s, nullptr!", __func__);
        return;
    }
    if (result->resultCode == HUB_DONE || result->resultCode == HUB_DELAYED) {
        lcd->lcd_draw_info_mess({toCp866("Регистрация"),
                                 toCp866(result->resultCode == HUB_DONE ? "выполнена" : "отложена")},
                                NOTIFICATION_OK, "");
        return;
    }
    // The outcome's text in screen lines, broken at spaces.
    std::vector<std::string> lines{toCp866("Ошибка")};
    // Without a message from the registration the bare code is shown, so the screen does not stay
    // without a reason.
    std::string text = result->errorMessage.empty() ? toCp866("Код ") + std::to_string(result->resultCode)
                                                    : result->errorMessage;
    constexpr size_t kWidth = 20;
    // The heading is the first of four lines, which leaves three for the text; whatever does not
    // fit is dropped.
    while (!text.empty() && lines.size() < 4) {
        // The search starts at index 20, so a word that ends exactly at the width still fits. With
        // spaces at 8, 14, 17 and 19 in a text of 27 characters the cut is 19; the space goes too,
        // and 7 characters are left for the next line.
        size_t cut = text.size() <= kWidth ? text.size() : text.rfind(' ', kWidth);
        // No space within reach, or one at the very start, would give no usable cut, so the text
        // is broken hard at the width. This also makes sure that each round takes something off
        // and the loop ends.
        if (cut == std::string::npos || cut == 0)
            cut = std::min(kWidth, text.size());
        lines.push_back(text.substr(0, cut));
        text.erase(0, std::min(text.size(), cut + (cut < text.size() && text[cut] == ' ' ? 1 : 0)));
    }
    lcd->lcd_draw_info_mess(lines, NOTIFICATION_WARNING, "");
}

void Menu::cloud_reg_status_set()
{
    // States 0 and 1 are not asked about: with 0 no application is under way, and 1 means it was
    // turned down.
    if (config.CLOUD_REG_STATUS < 2)
        return;
    loader(true);
    JSON::JSON_OFD_REGISTRATION_STATUS record;
    const int state = cloud_reg_status_get(&record);
    loader(false);
    if (!lcd)
        return;
    // A failed query leaves the stored state as it is.
    if (state < 1) {
        lcd->lcd_draw_info_mess({toCp866("Нет связи"), toCp866("с Кабинетом")}, NOTIFICATION_WARNING, "");
        return;
    }
    // Indexed by the state. Only 1 to 5 get this far, because the test above has returned for -1;
    // the empty first entry just keeps the numbering.
    static const char* const names[] = {"", "отклонена", "ожидает", "нужна подпись", "нужен отчет", "принята"};
    lcd->lcd_draw_info_mess({toCp866("Заявка в ОФД"), toCp866(names[state])}, NOTIFICATION_INFO, "");
    config.CLOUD_REG_STATUS = state;
    if (sqlWrapper)
        sqlWrapper->updateOptimized(0, ::CLOUD_REG_STATUS, &config);
}

void Menu::regReport(JSON::REG_REPORT_TYPE kind)
{
    // Detached, so the caller neither waits for the network nor learns the result. The thread uses
    // this object, which must outlive it; `kind` is copied.
    std::thread([this, kind] { regRep(kind); }).detach();
}

// ---- delayed re-registration ----

void Menu::checkDaysBeforeDelayedReg()
{
    if (!sqlWrapper || !lcd)
        return;
    JSON::JSON_REGISTRATION task;
    int64_t regTime = 0;
    // A task that is due already is left out here, as checkFiscalBlocker() tells about it.
    if (!sqlWrapper->getLastDelayedRegistration(task, regTime) || regTime <= 0 || isTimeToDelayReg(regTime))
        return;
    const int64_t now = static_cast<int64_t>(convert ? convert->cur_unixtime_get() : Platform_Time());
    // Rounds up to whole days: one second left gives (1 + 86399) / 86400 = 1, exactly one day
    // gives 1 and one second more gives 2. As the time lies ahead here, the message does not say 0
    // days.
    const int64_t days = (regTime - now + 86399) / 86400;
    lcd->lcd_draw_mess({toCp866("Перерегистрация"), toCp866("через ") + std::to_string(days) + toCp866(" дн.")},
                       NOTIFICATION_WARNING, kMessageMs / 1000);
}
