// The register's, the storage's, the shift's and the OFD exchange's state,
// and the shift and storage commands.
#include "bios.h"
#include "convert.h"
#include "EncodeConvertor.h"
#include "logstore/logstore.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const char* yes(bool v)
{
    return v ? "YES" : "NO";
}

// Fills the %s in front of "ВЫПОЛНЕНО": empty on success, the negation on failure. It is converted
// to CP866 because the log patterns around it are.
const char* ok(bool good)
{
    return good ? "" : CP866_TEXT("НЕ ");
}

// Code 0 gives an empty text without looking at the error snapshot. The result is a temporary:
// c_str() on it is valid until the end of the log statement, so the pointer must not be stored.
std::string message(int code)
{
    return code ? fbErrorSnapshot().errMess : std::string();
}

// The common gate of the shift and storage commands. It sends nothing to the core, but looks at
// the connection flag that getStatusBIOS refreshes through setFnConnected, and logs the refused
// command under `who`.
bool linked(const BIOS::RUS& rus, const char* who)
{
    if (rus.isFnConnected())
        return true;
    logERR_c(0, CP866_TEXT("%s  Ошибка! Соединение не проинициализированно!"), who);
    return false;
}

}  // namespace

// Asks the core for three status words in one call, spreads their bits over the atomic flags, and
// passes part of the result on to rus_. The flags are written whatever the code was; the return
// value alone tells whether the core accepted the request.
bool BIOS::getStatusBIOS()
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    int fatal = 0, flags = 0, doc = 0;
    const int code = getStatusFlags(fatal, flags, doc);
    // A zero code is a success at once; isCommandComplete is called only for a nonzero one.
    const bool good = code == 0 || isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, "getStatusBIOS():  fatalStatus = %d \n\tcurrentFlagsStatus = %d \n\tdocumentStatus = %d", fatal, flags,
             doc);
    logDBG_c(0, CP866_TEXT("getStatusBIOS(): Получение флагов BIOS. Код ответа = %d. Сообщение ='%s'"), code,
             message(code).c_str());
    struct Bit {
        std::atomic<bool>* flag;
        int word;
        int bit;
        const char* name;
    };
    // Each row ties a flag to one bit: word 0 is the fatal word, word 1 the current flags. To
    // follow another bit, add a row; the loop needs no change.
    const Bit bits[] = {
        {&FATAL_WRONG_SUM_NVR, 0, 0, "FATAL_WRONG_SUM_NVR"}, {&FATAL_WRONG_SUM_KONF, 0, 1, "FATAL_WRONG_SUM_KONF"},
        {&FATAL_FS_NOT_ATH, 0, 5, "FATAL_FS_NOT_ATH"},       {&FATAL_FS_ERR, 0, 6, "FATAL_FS_ERR"},
        {&FATAL_SD_ERR, 0, 8, "FATAL_SD_ERR"},               {&KKT_NOT_INITED, 1, 0, "KKT_NOT_INITED"},
        {&KKT_NOT_FISCAL, 1, 1, "KKT_NOT_FISCAL"},           {&KKT_IS_SHIFT_OPEN, 1, 2, "KKT_IS_SHIFT_OPEN"},
        {&KKT_IS_SHIFT_24H, 1, 3, "KKT_IS_SHIFT_24H"},       {&KKT_FS_CLOSE, 1, 4, "KKT_FS_CLOSE"},
        {&KKT_NOT_REGISTERED, 1, 5, "KKT_NOT_REGISTERED"},   {&KKT_CLOSE_SHIFT_NEED, 1, 8, "KKT_CLOSE_SHIFT_NEED"},
        {&KKT_CL_ERR, 1, 9, "KKT_CL_ERR"},
    };
    for (const Bit& b : bits) {
        // Shifts the wanted bit to the lowest place and tests it. With flags = 0x104, bits 2 and 8
        // are set, so KKT_IS_SHIFT_OPEN and KKT_CLOSE_SHIFT_NEED become true and the other flags
        // of that word false.
        const bool v = (((b.word == 0 ? fatal : flags) >> b.bit) & 1) != 0;
        *b.flag = v;
        logDBG_c(0, "%s \t%01x\n", b.name, v ? 1 : 0);
    }
    // The low four bits are the document's type and the rest its state, left unshifted. For doc =
    // 0x23 the type is 3 and the state 0x20.
    docType = doc % 16;
    docState = doc - docType;
    logDBG_c(0, "\ndocumentType \t%01x\n", docType.load());
    logDBG_c(0, "documentState \t%01x\n", docState.load());
    // This has to follow the loop, since it uses the flags just set. openShift, closeShift and the
    // other commands that check the connection rely on this value.
    rus_->setFnConnected(!FATAL_FS_ERR);
    rus_->shiftOver24h = KKT_IS_SHIFT_24H.load();
    // openShift, closeShift, calcStateReport and closeFN cancel a document first when this is
    // true.
    rus_->documentOpen = docState != 0;
    return good;
}

bool BIOS::getBatteryVoltage(int& millivolts)
{
    if (!connected_) {
        logERR_c(0, CP866_TEXT("%s:  Ошибка! Соединение не проинициализированно!"), "getBatteryVoltage");
        return false;
    }
    logDBG_c(0, "%s", CP866_TEXT("getBatteryVoltage:: Запрос напряжения батарейки..."));
    std::lock_guard<std::mutex> g(cmdMutex_);
    // Zeroed before the request, so a refused one leaves 0. The early return above, without a
    // connection, leaves the caller's value alone.
    millivolts = 0;
    char buf[32] = {0};
    const int code = libGetBatteryVoltage(buf, sizeof buf);
    if (!isCommandComplete(code, FB_OPERATION_LEVEL_2))
        return false;
    // atoi takes the leading whole number; a text without one gives 0 and still counts as a
    // success.
    millivolts = std::atoi(buf);
    logWARN_c(0, CP866_TEXT("%s:\t\tVбатарейки = %s mV"), "getBatteryVoltage", buf);
    return true;
}

bool BIOS::RUS::fs_number_ask()
{
    std::lock_guard<std::mutex> g(*cmdMutex);
    char buf[64] = {0};
    const int code = libGetFN_Number(buf, sizeof buf);
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    if (good) {
        // At most 16 characters are kept; substr copes with a shorter text. After a failed request
        // the number from the last success stays.
        fnNumber = std::string(buf).substr(0, 16);
        logDBG_c(0, CP866_TEXT("getFnNumber(): Номер ФН = %s"), fnNumber.c_str());
    } else {
        logERR_c(0, "GET RF NYMBER ERROR!!!");
    }
    logDBG_c(0, CP866_TEXT("getFnNumber(): Результат операции = %d"), code);
    return good;
}

bool BIOS::RUS::fs_status_get()
{
    // This must come before the lock: fs_number_ask takes the same non-recursive mutex and would
    // block on it otherwise. Its result is ignored, so the status is read even when the number was
    // refused.
    fs_number_ask();
    std::lock_guard<std::mutex> g(*cmdMutex);
    int state = 0, doc = 0, warnings = 0;
    const int code = libGetCurFNState(state, doc, warnings);
    // Leaving here keeps the flags of the last successful read as a whole, never a mix of old and
    // new.
    if (!isCommandComplete(code, FB_OPERATION_LEVEL_1))
        return false;
    // The state word is taken apart by masks. For state = 0x23, readyToFiscal, fiscalMode and
    // shiftOpen are true and postFiscalMode is false.
    readyToFiscal = state & 0x01;
    fiscalMode = state & 0x02;
    postFiscalMode = state & 0x04;
    shiftOpen = state & 0x20;
    documentOpen = doc != 0;
    // The warnings are a separate word with its own masks: 0x84 sets memoryOverflow and
    // criticalFnError and clears the other two.
    immediateReplacement = warnings & 0x01;
    resourcesExhaustion = warnings & 0x02;
    memoryOverflow = warnings & 0x04;
    criticalFnError = warnings & 0x80;
    // Runs with the command mutex still held, so nothing called from info may lock it.
    info(FS_INFO_ALL);
    return true;
}

// Reads the last fiscal document's number as text and accepts it only as a plain decimal. On any
// failure lastFdNumber keeps its earlier value.
bool BIOS::RUS::last_fd_num_ask()
{
    std::lock_guard<std::mutex> g(*cmdMutex);
    char buf[32] = {0};
    const int code = libLastFiscDoc_Number(buf, sizeof buf);
    logDBG_c(0, CP866_TEXT("getLastFiscDocNumber(): Код ответа = %d. Сообщение ='%s'"), code, message(code).c_str());
    if (!isCommandComplete(code, FB_OPERATION_LEVEL_1)) {
        logERR_c(0, "GET LAST FISC DOC NUMBER ERROR!!!");
        return false;
    }
    char* end = nullptr;
    const unsigned long v = std::strtoul(buf, &end, 10);
    // strtoul alone would skip leading blanks and accept a sign, so the first character must be a
    // digit, and parsing must reach the end of the text. "123" passes; "-1", "12a" and an empty
    // text are refused.
    if (buf[0] < '0' || buf[0] > '9' || *end != '\0')
        return false;
    lastFdNumber = static_cast<uint32_t>(v);
    logDBG_c(0, CP866_TEXT("getLastFiscDocNumber(): Номер  Последнего фискального документа = '%u'"), lastFdNumber);
    return true;
}

bool BIOS::RUS::getFSshiftParam()
{
    std::lock_guard<std::mutex> g(*cmdMutex);
    int shift = 0, open = 0, receipt = 0;
    const int code = libGetCurShiftState(shift, open, receipt);
    logDBG_c(0, CP866_TEXT("getShiftStatus(): Код ответа = %d. Сообщение ='%s'"), code, message(code).c_str());
    if (!isCommandComplete(code, FB_OPERATION_LEVEL_1)) {
        logERR_c(0, "GET SHIFT STATUS ERROR!!!");
        return false;
    }
    logDBG_c(0, CP866_TEXT("getShiftStatus(): Номер тек смены    = %d"), shift);
    logDBG_c(0, CP866_TEXT("getShiftStatus(): Смена открыта      = %d"), open);
    logDBG_c(0, CP866_TEXT("getShiftStatus(): Номер чека в смене = %d"), receipt);
    // The members are written only after the core accepted the request; until then the numbers sit
    // in locals.
    shiftNumber = static_cast<uint32_t>(shift);
    receiptInShift = static_cast<uint16_t>(receipt);
    if (open)
        shiftOpen = true;
    return true;
}

bool BIOS::RUS::getStatusOfd(OFD_STATUS& status)
{
    static const char* const kWho = "getStatusOfd";
    if (!convert_) {
        logERR_c(0, "%s, convert == nullprt!!!", kWho);
        return false;
    }
    // fiscalMode holds what fs_status_get last read, so that call has to come earlier. Both checks
    // return before the lock is taken and before anything is sent.
    if (!fiscalMode) {
        logERR_c(0, "%s\t\tKKT IS NOT FISCAL", kWho);
        return false;
    }
    std::lock_guard<std::mutex> g(*cmdMutex);
    char date[100] = {0};
    // The core writes straight into the caller's structure, so after a false result its numbers
    // must not be relied on. The date goes through a buffer, which is zero-filled and gives an
    // empty text if nothing was written.
    const int code = libGetStatusOFD(status.state, status.count, status.firstNumber, date, sizeof date);
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    status.firstDate = date;
    logDBG_c(0, CP866_TEXT("%s\t\t%sВЫПОЛНЕНО"), kWho, ok(good));
    logDBG_c(0, "%s\t\tOFD stage\t\t%d", kWho, status.state);
    logDBG_c(0, "%s\t\tUndelegated doc count\t\t%d", kWho, status.count);
    logDBG_c(0, "%s\t\tFirst undelegated doc numbert\t\t%d", kWho, status.firstNumber);
    logDBG_c(0, "%s\t\tFirst undelegated doc date\t\t%s", kWho, status.firstDate.c_str());
    return good;
}

// Asks how many documents are still unsent and turns the age of the oldest into warning flags. The
// mutex is held for the request only; the date work after it needs no exchange with the core.
bool BIOS::RUS::getOfdDisconnectStatus()
{
    static const char* const kWho = "getOfdDisconnectStatus";
    if (!convert_) {
        logERR_c(0, "%s, convert == nullprt!!!", kWho);
        return false;
    }
    int state = 0, count = 0, first = 0;
    char date[100] = {0};
    int code;
    {
        std::lock_guard<std::mutex> g(*cmdMutex);
        logDBG_c(0, "OFD DISCONNECT STATUS");
        if (!fiscalMode) {
            logERR_c(0, "%s KKT IS NOT FISCAL", kWho);
            return false;
        }
        code = libGetStatusOFD(state, count, first, date, sizeof date);
    }
    // Cleared before the code is judged, so after a refused request no warning from an earlier
    // call remains in these four. The returns above leave them as they were.
    ofdDisconnect5Days = ofdDisconnect20Days = ofdDisconnect30Days = ofdDisconnect30DaysShown = false;
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("getOfdDisconnectStatus() %sВЫПОЛНЕНО. dateStr = '%s'"), ok(good), date);
    if (!good)
        return false;
    ofdExchangeState = state;
    ofdUnsentCount = static_cast<uint32_t>(count);
    ofdFirstUnsentNumber = static_cast<uint32_t>(first);
    // Four zeros are added to the core's date, so the member holds the form that is compared with
    // `now` below, not the core's own text.
    ofdFirstUnsentDate = std::string(date) + "0000";
    const std::string now = convert_->time_str_get(convert_->cur_unixtime_get());
    logERR_c(0, "UNDELEGATES DOCS COUNT %d", count);
    // With nothing unsent there is no date to compare, so the method ends as a success with the
    // four warnings cleared.
    if (count == 0) {
        logDBG_c(0, "NOTHING SEND TO OFD");
        return true;
    }
    logDBG_c(0, "UNDELEGATED DOC DATE %s", ofdFirstUnsentDate.c_str());
    logDBG_c(0, "CURRENT DATE %s", now.c_str());
    // The limits are in minutes: 5 × 24 × 60 = 7200, 20 days give 28800 and 30 days 43200. The
    // three checks are separate, not an else chain, so a gap beyond the longest limit raises all
    // three warnings.
    if (Convert::date_difference(now, ofdFirstUnsentDate, 7200)) {
        logERR_c(0, "OFD_DISCONNECT_05D!!!");
        ofdDisconnect5Days = true;
    }
    if (Convert::date_difference(now, ofdFirstUnsentDate, 28800)) {
        logERR_c(0, "OFD_DISCONNECT_20D!!!");
        ofdDisconnect20Days = true;
    }
    if (Convert::date_difference(now, ofdFirstUnsentDate, 43200)) {
        logERR_c(0, "OFD_DISCONNECT_30D!!!");
        ofdDisconnect30Days = true;
        ofdDisconnect30DaysShown = true;
    }
    if (!ofdDisconnect20Days && !ofdDisconnect30Days)
        ofdDisconnectOther = true;
    return true;
}

bool BIOS::RUS::getFNDateTime(Convert::DATE_ISO_8601& out)
{
    static const char* const kWho = "getFNDateTime";
    if (!convert_) {
        logERR_c(0, "%s Null ptr!", kWho);
        return false;
    }
    std::string date, time;
    {
        // One lock covers both requests, so no other command under this mutex comes between the
        // date and the time. The || stops at the first refusal.
        std::lock_guard<std::mutex> g(*cmdMutex);
        if (!isCommandComplete(getStrFromInfoFN(202, 1, date), FB_OPERATION_LEVEL_2) ||
            !isCommandComplete(getStrFromInfoFN(202, 2, time), FB_OPERATION_LEVEL_2)) {
            logERR_c(0, CP866_TEXT("%s\t\tНЕ ВЫПОЛНЕНО!"), kWho);
            return false;
        }
    }
    // The two texts are joined without a separator before parsing. A text that cannot be parsed
    // gives false, though the exchange itself succeeded.
    if (!convert_->DateISO8601Create(out, date + time, true))
        return false;
    logDBG_c(0, CP866_TEXT("%s\t\tВЫПОЛНЕНО!  Дата и время ФН = %s"), kWho, (date + time).c_str());
    return true;
}

bool BIOS::RUS::setFNDateTime(time_t t)
{
    static const char* const kWho = "setFNDateTime";
    if (!convert_) {
        logERR_c(0, "%s Null ptr!", kWho);
        return false;
    }
    // The time is split up before the lock is taken, so the mutex covers only the command to the
    // storage.
    const DateTime d = convert_->getDateTime(&t);
    logDBG_c(0, "%s Set date to FS\t:\t%02d.%02d.%04d  %02d:%02d:%02d", kWho, d.day, d.month, d.year, d.hour, d.minute,
             d.second);
    DateTimeStruct dt;
    // The year goes in just as getDateTime gives it, while setDateTimeToBIOS(time_t) counts it
    // from 2000.
    dt.date.year = d.year;
    dt.date.month = static_cast<uint8_t>(d.month);
    dt.date.day = static_cast<uint8_t>(d.day);
    dt.time.hour = static_cast<uint8_t>(d.hour);
    dt.time.minute = static_cast<uint8_t>(d.minute);
    dt.time.second = static_cast<uint8_t>(d.second);
    std::lock_guard<std::mutex> g(*cmdMutex);
    if (!isCommandComplete(libSetFnDateTime(dt), FB_OPERATION_LEVEL_2)) {
        logERR_c(0, CP866_TEXT("%s\t\tНЕ ВЫПОЛНЕНО!"), kWho);
        return false;
    }
    return true;
}

bool BIOS::RUS::fsTypeGet(int& type)
{
    std::lock_guard<std::mutex> g(*cmdMutex);
    // Field 2 of the same request 14 that getFNVer reads with field 1 and fnInfoText with fields 4
    // to 6. The core writes directly into the caller's variable.
    if (!isCommandComplete(getIntFromInfoFN(14, 2, type), FB_OPERATION_LEVEL_1))
        return false;
    logDBG_c(0, CP866_TEXT("%s\t\t\tВЫПОЛНЕНО!  Тип ФН = '%d'"), "fsTypeGet", type);
    return true;
}

bool BIOS::RUS::getFNVer(std::string& version)
{
    std::lock_guard<std::mutex> g(*cmdMutex);
    if (!isCommandComplete(getStrFromInfoFN(14, 1, version), FB_OPERATION_LEVEL_1))
        return false;
    logDBG_c(0, CP866_TEXT("%s\t\t\tВЫПОЛНЕНО!  Версия прошивки FN = '%s'"), "getFNVer", version.c_str());
    return true;
}

// The amount comes as text in roubles and is returned in kopecks. Rounding matters because decimal
// fractions are inexact in a double: 0.29 * 100 is slightly below 29, and a plain cast would give
// 28. "-5.50" becomes -550, and an empty answer 0. The caller's variable is written even when the
// request fails, so check the result first.
bool BIOS::RUS::getCashInDrawer(int64_t& kopecks)
{
    std::lock_guard<std::mutex> g(*cmdMutex);
    char buf[100] = {0};
    const int code = getKKTInfo(7, buf, sizeof buf);
    // The core's amount is signed: kept with its sign, rounded to the kopeck.
    kopecks = buf[0] ? static_cast<int64_t>(std::llround(std::strtod(buf, nullptr) * 100.0)) : 0;
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("getCashInDrawer:: %sВЫПОЛНЕНО! Сумма в денежном ящике в копейках = %lld"), ok(good),
             static_cast<long long>(kopecks));
    return good;
}

bool BIOS::RUS::getDateTimeLastFiscalDoc(std::string& out)
{
    static const char* const kWho = "getDateTimeLastFiscalDoc";
    // Held over both requests, so the date and the time are not split by another command that
    // could add a document.
    std::lock_guard<std::mutex> g(*cmdMutex);
    char date[32] = {0};
    char time[32] = {0};
    // Either request refused: a failure, and the caller's text stays as it was.
    const bool good = isCommandComplete(getKKTInfoNum(5, 1, date, sizeof date), FB_OPERATION_LEVEL_1) &&
                      isCommandComplete(getKKTInfoNum(5, 2, time, sizeof time), FB_OPERATION_LEVEL_1);
    // Date and time are joined directly, unlike getDateTimeOpenShift, which puts a blank between
    // them.
    if (good)
        out = std::string(date) + time;
    logERR_c(0, CP866_TEXT("%s\t%sВЫПОЛНЕНО!   Дата и время последней фискальной операции = %s"), kWho, ok(good),
             out.c_str());
    return good;
}

bool BIOS::RUS::getDateFNValidBefore(std::string& out)
{
    std::lock_guard<std::mutex> g(*cmdMutex);
    char buf[32] = {0};
    // The log below prints buf, which is what the core returned this time; out changes only on
    // success and may differ from it after a failure.
    const bool good = isCommandComplete(getKKTInfo(14, buf, sizeof buf), FB_OPERATION_LEVEL_1);
    if (good)
        out = buf;
    logDBG_c(0, CP866_TEXT("%s\t%sВЫПОЛНЕНО!    Дата окончания временного ресурса ФН = %s"), "getDateFNValidBefore",
             ok(good), buf);
    return good;
}

bool BIOS::RUS::openShift(const std::string& cashier)
{
    logDBG_c(0, CP866_TEXT("Открытие смены.... isConnected = %01x"), isFnConnected() ? 1 : 0);
    if (!isFnConnected()) {
        logERR_c(0, "%s", CP866_TEXT("BIOS::openShift()  Ошибка! Соединение не проинициализированно!"));
        return false;
    }
    std::lock_guard<std::mutex> g(*cmdMutex);
    // An unfinished document is cancelled before the shift command. cancelDoc runs with the mutex
    // held, so it must not take it. The return value depends on libOpenShift alone.
    if (documentOpen)
        cancelDoc();
    const int code = libOpenShift(cashier.c_str());
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Смена %sоткрыта! Код ответа = %d"), ok(good), code);
    // shiftOpen is not changed here; a later fs_status_get or getFSshiftParam picks up the new
    // state from the core.
    return good;
}

bool BIOS::RUS::closeShift(const std::string& cashier)
{
    logWARN_c(0, CP866_TEXT("Закрытие смены... isConnected = %01x"), isFnConnected() ? 1 : 0);
    if (!linked(*this, "BIOS::closeShift()"))
        return false;
    std::lock_guard<std::mutex> g(*cmdMutex);
    if (documentOpen)
        cancelDoc();
    // The shift is closed by printing the Z report, so there is no separate closing command after
    // it.
    const int code = libPrintZReport(cashier.c_str(), 0);
    if (!isCommandComplete(code, FB_OPERATION_LEVEL_1)) {
        logERR_c(0, CP866_TEXT("Смена НЕ закрыта!Код ответа = %d. Сообщение ='%s'"), code, message(code).c_str());
        return false;
    }
    // Cleared only after the core accepted the report. A refused one returns earlier and leaves
    // the shift marked as open.
    shiftOpen = false;
    logDBG_c(0, CP866_TEXT("Смена закрыта!Код ответа = %d. Сообщение ='%s'"), code, message(code).c_str());
    return true;
}

// Prints the current status report. It passes the same gate as closeShift, connection first and
// then an open document cancelled, but leaves the shift state alone.
bool BIOS::RUS::calcStateReport(const std::string& cashier)
{
    if (!linked(*this, "calcStateReport"))
        return false;
    std::lock_guard<std::mutex> g(*cmdMutex);
    if (documentOpen)
        cancelDoc();
    if (!isCommandComplete(libCurrentStatusReport(cashier.c_str()), FB_OPERATION_LEVEL_1)) {
        logERR_c(0, "CALC STATE REPORT ERROR!!!");
        return false;
    }
    return true;
}

bool BIOS::RUS::closeFN(const std::string& cashier, std::string& dateTime, uint32_t& fd, uint32_t& fp)
{
    if (!linked(*this, "closeFN"))
        return false;
    std::lock_guard<std::mutex> g(*cmdMutex);
    if (documentOpen)
        cancelDoc();
    // fd, fp and dateTime are the caller's variables, filled by the core while closing. They have
    // a meaning only when the method returns true.
    if (!isCommandComplete(libCloseFN(cashier.c_str(), fd, fp, dateTime), FB_OPERATION_LEVEL_1)) {
        logERR_c(0, "%s", CP866_TEXT("closeFN():: \tERROR, Не удалось закрыть ФН!"));
        return false;
    }
    logDBG_c(0, "%s", CP866_TEXT("closeFN():: \t ******** ФН УСПЕШНО ЗАКРЫТ! ********"));
    return true;
}

// Sends the same libCloseFN command as closeFN, but the document's numbers and time go into locals
// and are dropped. A caller that needs them has to use closeFN.
bool BIOS::RUS::closeFS(const std::string& cashier)
{
    if (!linked(*this, "closeFS"))
        return false;
    std::lock_guard<std::mutex> g(*cmdMutex);
    uint32_t fd = 0, fp = 0;
    std::string dateTime;
    if (!isCommandComplete(libCloseFN(cashier.c_str(), fd, fp, dateTime), FB_OPERATION_LEVEL_1)) {
        logERR_c(0, "CLOSE RF ERROR!!!");
        return false;
    }
    return true;
}

// The emergency command takes no cashier and gives back no document data, so true or false is the
// whole result.
bool BIOS::RUS::closeEmegencyFN()
{
    if (!linked(*this, "closeEmegencyFN"))
        return false;
    std::lock_guard<std::mutex> g(*cmdMutex);
    if (!isCommandComplete(libEmegencyCloseFN(), FB_OPERATION_LEVEL_1)) {
        logERR_c(0, "%s", CP866_TEXT("closeFN():: \tERROR, АВАРИЙНО ЗАКРЫТЬ ФН НЕ УДАЛОСЬ!!!"));
        return false;
    }
    logDBG_c(0, "%s", CP866_TEXT("closeFN():: \t ******** ФН ЗАКРЫТ АВАРИЙНО! ********"));
    return true;
}

bool BIOS::RUS::closeEmegencyShift()
{
    if (!linked(*this, "closeEmegencyShift"))
        return false;
    std::lock_guard<std::mutex> g(*cmdMutex);
    if (!isCommandComplete(libEmergencyCloseShift(), FB_OPERATION_LEVEL_1)) {
        logERR_c(0, "%s", CP866_TEXT("closeFN():: \tERROR, АВАРИЙНО ЗАКРЫТЬ СМЕНУ НЕ УДАЛОСЬ!!!"));
        return false;
    }
    // Kept in step with closeShift: the flag falls only after the core confirmed the emergency
    // closing.
    shiftOpen = false;
    logDBG_c(0, "%s", CP866_TEXT("closeFN():: \t ******** СМЕНА ЗАКРЫТА АВАРИЙНО! ********"));
    return true;
}

int BIOS::RUS::fs_reset()
{
    logERR_c(0, "%s RESET FISCAL MEMORY ...", "fs_reset");
    std::lock_guard<std::mutex> g(*cmdMutex);
    // The raw code is returned without isCommandComplete and without the connection check of the
    // closing commands, so the caller has to judge it.
    return command0x9B();
}

bool BIOS::RUS::setDateTimeToBIOS()
{
    tagPLDate date;
    tagPLTime time;
    // The current time is taken before the lock, so waiting for another command delays the value
    // that is sent.
    getCurMPTime(date, time);
    std::lock_guard<std::mutex> g(*cmdMutex);
    const int code = libSetSolumDateTime(date, time);
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0,
             CP866_TEXT("setDateTimeToBIOS() Установка в БИОС новой Даты и Времени.Код ответа = %d. Сообщение ='%s'"),
             code, message(code).c_str());
    return good;
}

bool BIOS::RUS::setDateTimeToBIOS(time_t t)
{
    struct tm lt;
    // localtime_r fills the caller's own structure, where localtime would share a static one
    // between threads. The result is in the system's time zone.
    localtime_r(&t, &lt);
    tagPLDate date;
    tagPLTime time;
    // tm_year counts from 1900, so subtracting 100 gives years since 2000: for 2024 it is 124 -
    // 100 = 24. tm_mon starts at 0 for January, hence the + 1 on the month.
    date.year = lt.tm_year - 100;
    date.month = static_cast<uint8_t>(lt.tm_mon + 1);
    date.day = static_cast<uint8_t>(lt.tm_mday);
    time.hour = static_cast<uint8_t>(lt.tm_hour);
    time.minute = static_cast<uint8_t>(lt.tm_min);
    time.second = static_cast<uint8_t>(lt.tm_sec);
    getCurMPTime(date, time);
    std::lock_guard<std::mutex> g(*cmdMutex);
    const int code = libSetSolumDateTime(date, time);
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0,
             CP866_TEXT("setDateTimeToBIOS() Установка в БИОС новой Даты и Времени.Код ответа = %d. Сообщение ='%s'"),
             code, message(code).c_str());
    return good;
}

// Logs the members picked by the mask bits, and asks the core for nothing. The lines show what the
// last reads left behind. It takes no lock, because fs_status_get calls it with the command mutex
// held.
void BIOS::RUS::info(uint32_t mask)
{
    logDBG_c(0, "<<<<<<<<<<<<<<<<<<<RF INFO>>>>>>>>>>>>>>>>>>>");
    if (mask & FS_INFO_CONNECT)
        logDBG_c(0, "IS CONNECT %s", yes(isFnConnected()));
    if (mask & FS_INFO_RF_NUMBER)
        logDBG_c(0, "RF NUMBER %s", fnNumber.c_str());
    if (mask & FS_INFO_READY_TO_FISCAL)
        logDBG_c(0, "IS READY TO FISCAL %s", yes(readyToFiscal));
    if (mask & FS_INFO_FISCAL_MODE)
        logDBG_c(0, "IS FISAL MODE %s", yes(fiscalMode));
    if (mask & FS_INFO_POST_FISCAL_MODE)
        logDBG_c(0, "IS POST FISAL MODE %s", yes(postFiscalMode));
    if (mask & FS_INFO_DOC_OPEN)
        logDBG_c(0, "IS DOC OPEN %s", yes(documentOpen));
    // The cast makes the argument match %lu whatever the width of the member's type.
    if (mask & FS_INFO_LAST_FD)
        logDBG_c(0, "LAST FD NUMBER %lu", static_cast<unsigned long>(fdNumber));
    if (mask & FS_INFO_SHIFT_OPEN)
        logDBG_c(0, "IS SHIFT OPEN %s", yes(shiftOpen));
    // The shift and receipt numbers come from getFSshiftParam and the 24-hour flag from
    // getStatusBIOS. fs_status_get does not refresh them before its own call of info.
    if (mask & FS_INFO_SHIFT_NUMBER)
        logDBG_c(0, "SHIFT NUMBER %u", shiftNumber);
    if (mask & FS_INFO_SHIFT_24H)
        logDBG_c(0, "IS SHIFT 24H %s", yes(shiftOver24h));
    if (mask & FS_INFO_RECEIPT_NUM)
        logDBG_c(0, "RECEIPT NUM %d", receiptInShift);
    if (mask & FS_INFO_IMMEDIATE_REPLACEMENT)
        logDBG_c(0, "IMMEDIATE REPLACEMENT %s", yes(immediateReplacement));
    if (mask & FS_INFO_RESOURCES_EXHAUSTION)
        logDBG_c(0, "RESOURCES EXHAUSTION %s", yes(resourcesExhaustion));
    if (mask & FS_INFO_MEMORY_OVERFLOW)
        logDBG_c(0, "MEMORY OVERFLOW FLG %s", yes(memoryOverflow));
    // From here down the values are those of the last getOfdDisconnectStatus, so run it first if
    // the log is to show the current exchange state.
    if (mask & FS_INFO_UNSENT_COUNT)
        logDBG_c(0, "UNDELEGATED DOCS CNT %u", ofdUnsentCount);
    if (mask & FS_INFO_FIRST_UNSENT_NUM)
        logDBG_c(0, "FIRST UNDELEGATED DOC NUM %u", ofdFirstUnsentNumber);
    if (mask & FS_INFO_FIRST_UNSENT_DATE)
        logDBG_c(0, "FIRST UNDELEGATED DOC DATE %s", ofdFirstUnsentDate.c_str());
    if (mask & FS_INFO_OFD_05D)
        logDBG_c(0, "OFD DISCONNECT 05D %s", yes(ofdDisconnect5Days));
    if (mask & FS_INFO_OFD_20D)
        logDBG_c(0, "OFD DISCONNECT 20D %s", yes(ofdDisconnect20Days));
    if (mask & FS_INFO_OFD_30D)
        logDBG_c(0, "OFD DISCONNECT 30D %s", yes(ofdDisconnect30Days));
    logDBG_c(0, "<<<<<<<<<<<<<<<<<<<<<<>>>>>>>>>>>>>>>>>>>>>>>");
}
