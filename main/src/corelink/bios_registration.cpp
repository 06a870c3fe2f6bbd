// Registration of the register through the fiscal core and the data of its
// last registration.
#include "EncodeConvertor.h"
#include "bios.h"
#include "fcclient/doclib.h"
#include "logstore/logstore.h"
#include "platform/system.h"

#include <cstring>
#include <ctime>

namespace {

// With no shared mutex supplied, the calls in this file fall back to one static mutex and still
// run one at a time among themselves. Its initialisation is thread-safe under the language rules.
std::mutex& lockOf(std::mutex* m)
{
    static std::mutex own;
    return m ? *m : own;
}

// Both bounds are inclusive and count bytes, not characters, so the encoding of the text affects
// what fits.
bool textOk(const std::string& s, size_t min, size_t max) { return s.size() >= min && s.size() <= max; }

}  // namespace

// The field checks, before anything is sent; with `only` just that field.
bool BIOS::RUS::checkRegistration(const registrationStruct& r, const char* only)
{
    // A null `only` selects every field. Otherwise names are compared exactly, so a name that
    // matches no check makes the method return true. Checks run in order and the first failure
    // ends the method, so just one problem is logged per call.
    auto want = [only](const char* name) { return !only || std::strcmp(only, name) == 0; };
    if (want("type") && r.type > 1) {
        logERR_c(0, CP866_TEXT("registerKKT_BIOS():: Ошибка! Неверное значение поля type = 0x%02x, требуется 0x00 "
                               "или 0x01"),
                 r.type);
        return false;
    }
    // Exactly 16 bytes: a shorter number has to be padded by the caller before it gets here.
    if (want("regNumber") && r.regNumber.size() != 16) {
        logERR_c(0, CP866_TEXT("registerKKT_BIOS():: Ошибка! Неверная длина поля regNumber = %d, Требуется = 16"),
                 static_cast<int>(r.regNumber.size()));
        return false;
    }
    if (want("INN") && r.INN.empty()) {
        logERR_c(0, "%s", CP866_TEXT("registerKKT_BIOS():: Ошибка! Поле INN Не заполнено!"));
        return false;
    }
    // The mask has six bits, so 63 (all set) passes and 64 does not. Zero is accepted.
    if (want("systemTax") && (r.systemTax < 0 || r.systemTax > 63)) {
        logERR_c(0, CP866_TEXT("registerKKT_BIOS():: Ошибка! Неверная маска СНО! systemTax = '%d'"), r.systemTax);
        return false;
    }
    // The mode mask has to fit in 16 bits, which makes 65535 the largest value accepted.
    if (want("rej") && (r.rej < 0 || r.rej >= 65536)) {
        logERR_c(0, CP866_TEXT("registerKKT_BIOS():: Ошибка! Неверная маска режимов! rej = '%d'"), r.rej);
        return false;
    }
    // Each row holds a reference into r, not a copy, along with the allowed length range. OFDName
    // has a minimum of 0 and may be empty; the other rows need at least one byte. To limit another
    // text field, add a row with its name.
    const struct {
        const char* name;
        const std::string& value;
        size_t min, max;
    } texts[] = {
        {"cashierName", r.cashierName, 1, 64}, {"userName1", r.userName1, 1, 42},
        {"addressSettle1", r.addressSettle1, 1, 42}, {"placeSettle", r.placeSettle, 1, 112},
        {"OFDName", r.OFDName, 0, 64}, {"OFD_INN", r.OFD_INN, 1, 12},
        {"senderEMAIL", r.senderEMAIL, 1, 42}, {"FNS_Site", r.FNS_Site, 1, 64},
    };
    for (const auto& t : texts) {
        if (want(t.name) && !textOk(t.value, t.min, t.max)) {
            logERR_c(0, CP866_TEXT("registerKKT_BIOS():: Ошибка! Поле %s Не заполнено или неверная длина строки:'%s'"),
                     t.name, t.value.c_str());
            return false;
        }
    }
    return true;
}

// Validates first, so bad data never reaches the core. The registration time is the current local
// time, not a value from the caller.
bool BIOS::RUS::registerKKT_BIOS(const registrationStruct& reg)
{
    if (!checkRegistration(reg))
        return false;
    const time_t now = Platform_Time();
    struct tm t;
    localtime_r(&now, &t);
    logINFO_c(0, "registerKKT_BIOS()        Date: %02d.%02d.%4d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    logINFO_c(0, "registerKKT_BIOS()        Time: %02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    tagPLDateTime when;
    // tm_year counts from 1900 and this field from 2000, so 2025 arrives as 125 and is stored as
    // 25. tm_mon starts at zero, hence the one added to the month.
    when.year = t.tm_year - 100;
    when.month = static_cast<uint8_t>(t.tm_mon + 1);
    when.day = static_cast<uint8_t>(t.tm_mday);
    when.hour = static_cast<uint8_t>(t.tm_hour);
    when.minute = static_cast<uint8_t>(t.tm_min);
    when.second = static_cast<uint8_t>(t.tm_sec);
    int rc;
    {
        // One lock covers the status request, the cancel and the registration, so no command using
        // the same mutex can open a document between them.
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        // An open document would refuse the registration.
        int fatal = 0, status = 0, doc = 0;
        // The document flag is trusted only if the status request succeeded. If it failed, no
        // cancel is sent and the registration is tried anyway.
        if (getStatusFlags(fatal, status, doc) == 0 && doc != 0)
            libCancelDocument();
        // The braced values are matched by position, so their order must follow what
        // libRegistrationEx expects.
        rc = libRegistrationEx(reg.type, reg.regNumber, reg.INN, reg.systemTax, reg.rej, reg.cashierName, when,
                               {reg.userName1, reg.userName2, reg.addressSettle1, reg.addressSettle2, reg.placeSettle,
                                reg.automatNumber, reg.OFDName, reg.OFD_INN, reg.senderEMAIL, reg.FNS_Site},
                               reg.printerInAutomat);
    }
    const bool ok = isCommandComplete(rc, FB_OPERATION_LEVEL_1);
    const std::string message = ok ? std::string() : fbErrorSnapshot().errMess;
    const std::string line(55, '=');
    logINFO_c(0, "%s", line.c_str());
    logINFO_c(0, "%s", line.c_str());
    logINFO_c(0, CP866_TEXT("============ Результат регистрации = %d. Сообщение ='%s'"), rc, message.c_str());
    logINFO_c(0, "%s", line.c_str());
    logINFO_c(0, "%s", line.c_str());
    if (!ok) {
        logERR_c(0, "REGISTER KKT BIOS ERROR!!!");
        return false;
    }
    return true;
}

// Checks the link before taking the lock, and holds the lock only for the core call, not for
// judging or logging.
bool BIOS::RUS::getDateOfReg(std::string& date)
{
    logINFO_c(0, "%s", CP866_TEXT("Получение даты регистрации..."));
    if (!isFnConnected()) {
        logERR_c(0, "%s", CP866_TEXT("BIOS::getDateOfReg()::  Ошибка! Соединение не проинициализированно!"));
        return false;
    }
    // Zero-filled so that the buffer is a valid empty string if the core writes nothing into it.
    char buf[40] = {0};
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        rc = libGetRegDateTime(buf, sizeof buf);
    }
    // Assigned before the code is judged, so the caller's string is replaced even when the method
    // returns false.
    date = buf;
    if (!isCommandComplete(rc, FB_OPERATION_LEVEL_1)) {
        logERR_c(0, CP866_TEXT("BIOS::getDateOfReg()::НЕ ВЫПОЛНЕНО Дата регистрации:'%s'! Код ответа = %d"), buf, rc);
        return false;
    }
    logINFO_c(0, CP866_TEXT("BIOS::getDateOfReg()::ВЫПОЛНЕНО Дата регистрации:'%s'! Код ответа = %d"), buf, rc);
    return true;
}

// Makes the same core request as getLastRegInfo, but without testing the link first and without
// zeroing the outputs after a refusal. Use the values only when it returns true.
bool BIOS::RUS::getFDandFPDofReg(uint32_t& fd, uint32_t& fiscalSign)
{
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        rc = libGetLastRegData(fd, fiscalSign);
    }
    const bool ok = isCommandComplete(rc, FB_OPERATION_LEVEL_1);
    logINFO_c(0, ok ? "%s success" : "%s failed!", "getFDandFPDofReg");
    return ok;
}

// Stops before the core call when there is no link, and in that case fd and fiscalSign keep the
// caller's values.
bool BIOS::RUS::getLastRegInfo(uint32_t& fd, uint32_t& fiscalSign)
{
    logINFO_c(0, "getLastRegInfo... isConnected = %01x", isFnConnected() ? 1 : 0);
    if (!isFnConnected())
        return false;
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        rc = libGetLastRegData(fd, fiscalSign);
    }
    if (!isCommandComplete(rc, FB_OPERATION_LEVEL_1)) {
        logERR_c(0, CP866_TEXT("Данные Не выгружены! Код ответа = %d. Сообщение ='%s'"), rc,
                 fbErrorSnapshot().errMess.c_str());
        // After a refusal both outputs are zeroed, so a caller that ignores the result does not go
        // on with stale numbers.
        fd = 0;
        fiscalSign = 0;
        return false;
    }
    logINFO_c(0, "%s", CP866_TEXT("Данные выгружены! "));
    return true;
}

// The core writes straight into the caller's fd, and nothing resets it after a failure, so the
// number counts only when the result is true.
bool BIOS::RUS::getNumFDofReg(int& fd)
{
    logINFO_c(0, "%s", CP866_TEXT("Получение номера ФД регистрации..."));
    if (!isFnConnected()) {
        logERR_c(0, "%s", CP866_TEXT("BIOS::getNumFDofReg()::  Ошибка! Соединение не проинициализированно!"));
        return false;
    }
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        rc = libGetRegFDNumber(fd);
    }
    const bool ok = isCommandComplete(rc, FB_OPERATION_LEVEL_1);
    logINFO_c(0, CP866_TEXT("BIOS::getDateOfReg()::%s Номер ФД регистрации = %d. Код ответа = %d"),
              ok ? "" : CP866_TEXT("НЕ ВЫПОЛНЕНО!!!!"), fd, rc);
    return ok;
}
