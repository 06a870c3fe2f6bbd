// The Belarusian control unit's settings tables (tax rates, payment types,
// departments), its control tape, the fixed-memory report, its status words
// and the SKNO's date and time.
#include "EncodeConvertor.h"
#include "bios.h"
#include "logstore/logstore.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The control unit's tables and the limits of their texts.
constexpr int kTablePayTypes = 32, kTableNdsNames = 40, kTableNdsValues = 41, kTableDeps = 50;
constexpr int kPayTypeMaxLen = 18;
// The fixed-memory report's code for a wrong report password.
constexpr int kWrongReportPassword = 13;

// Fills the "%s" slot in front of "ВЫПОЛНЕНО!" in the log lines below: empty on success, the CP866
// "НЕ " with its trailing blank on failure, so one format string serves both outcomes.
const char* notIf(bool good)
{
    return good ? "" : CP866_TEXT("НЕ ");
}

// True for an empty string, since the loop finds nothing to refuse. Both callers therefore test
// the exact length beside it.
bool allDigits(const std::string& s)
{
    // The cast matters: a CP866 letter lies above 0x7F and is negative where char is signed, and
    // isdigit is undefined for such a value.
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

}  // namespace

// Joins one rate from two tables that share an index, the names in 40 and the values in 41. `out`
// is written once both reads have succeeded, so a failed call leaves it as it was.
bool BIOS::BEL::nds_read(int index, NDS& out)
{
    logDBG_c(0, "NDS %d READ ...", index);
    if (index < 0 || index > 5) {
        logERR_c(0, "WRONG NDS INDEX!!!");
        return false;
    }
    // Taken here for one rate at a time. ndss_read must not hold linkLock around its loop, because
    // a std::mutex cannot be locked again by the thread that owns it.
    std::lock_guard<std::mutex> g(*linkLock);
    char name[40] = {0};
    char value[20] = {0};
    const int c1 = libGetSettingsKSA_By(kTableNdsNames, index, name, sizeof name);
    const int c2 = libGetSettingsKSA_By(kTableNdsValues, index, value, sizeof value);
    // Any non-zero code is a failure here; unlike the payment types and departments, no code is
    // passed to isCommandComplete for a second opinion.
    if (c1 || c2) {
        logERR_c(0, "%s", CP866_TEXT("ndss_read():: Ошибка чтения НДСов! :-("));
        return false;
    }
    out.name = Convert::charToString(name, sizeof name);
    // The unit keeps the rate as text. atof gives 0 for text that does not begin with a number, so
    // a blank value reads as a zero rate.
    out.value = std::atof(Convert::charToString(value, sizeof value).c_str());
    logDBG_c(0, "\ti = %d, \tname = '%s', \tval = %lf", index, out.name.c_str(), out.value);
    logDBG_c(0, "%s", CP866_TEXT("ndss_read():: Чтение НДС прошло успешно"));
    return true;
}

// All or nothing: after true the list holds indexes 0 to 5 in order, so a position in `ndss` is
// also the index in the unit's tables. After false it is empty, and nds_write then refuses every
// index.
bool BIOS::BEL::ndss_read()
{
    logDBG_c(0, "NDSS READ ...");
    // A new read replaces the list: the unit has six rates.
    ndss.clear();
    for (int i = 0; i <= 5; ++i) {
        NDS nds;
        if (!nds_read(i, nds)) {
            logERR_c(0, "NDSS READ ERROR!!!");
            ndss.clear();
            return false;
        }
        ndss.push_back(nds);
    }
    return true;
}

// Writes one rate into both tables. The index is held against the list last read, so ndss_read has
// to succeed first. `ndss` itself is not changed here; a caller passing a new rate must update or
// reread the list.
bool BIOS::BEL::nds_write(int index, const NDS& nds)
{
    if (index < 0 || index >= static_cast<int>(ndss.size())) {
        logERR_c(0, CP866_TEXT("ndss_write:: Ошибка! неверный индекс НДСа! i = %d"), index);
        return false;
    }
    std::lock_guard<std::mutex> g(*linkLock);
    char value[64];
    // The value travels as text with six decimals: 20 becomes "20.000000", which atof in nds_read
    // turns back into 20.
    std::snprintf(value, sizeof value, "%f", nds.value);
    // Name and value are two separate commands, and the second is sent even when the first failed.
    // A false result can thus mean that one of the two tables already has its new text.
    const int c1 = libSetSettingsKSA_By(kTableNdsNames, index, nds.name.c_str());
    const int c2 = libSetSettingsKSA_By(kTableNdsValues, index, value);
    if (c1 || c2) {
        logERR_c(0, CP866_TEXT("ndss_write():: Ошибка записи НДС. i = %d, name = %s, val = %s"), index,
                 nds.name.c_str(), value);
        return false;
    }
    logDBG_c(0, "%s", CP866_TEXT("ndss_write():: запись НДСа прошла успешно"));
    return true;
}

// Sends the list's own entry back to the unit. The index is tested before nds_write repeats the
// test, because the element is fetched from the vector in between.
bool BIOS::BEL::ndss_write(int index)
{
    if (index < 0 || index >= static_cast<int>(ndss.size())) {
        logERR_c(0, CP866_TEXT("ndss_write:: Ошибка! неверный индекс НДСа! i = %d"), index);
        return false;
    }
    const NDS nds = ndss[static_cast<size_t>(index)];
    return nds_write(index, nds);
}

// Counts the rates whose name is not empty once end_symbols_delete has dealt with the blanks;
// ndss.size() would be six after any good read. It is a count and not a last index: names at 0, 1
// and 3 give 3.
int BIOS::BEL::getNDSTableSize() const
{
    int n = 0;
    for (const NDS& nds : ndss)
        if (!Convert::end_symbols_delete(nds.name, ' ').empty())
            ++n;
    return n;
}

// Reads one of the 16 payment type names. `name` is assigned at the very end, so it keeps its old
// text on failure.
bool BIOS::BEL::readPayType(int index, std::string& name)
{
    if (index < 0 || index > 15) {
        logERR_c(0, CP866_TEXT("readPayType():: Ошибка! неверный индекс Типа платежа! num = %d"), index);
        return false;
    }
    std::lock_guard<std::mutex> g(*linkLock);
    // Room for 18 characters and the closing zero, 19 bytes in all.
    char buf[kPayTypeMaxLen + 1] = {0};
    const int code = libGetSettingsKSA_By(kTablePayTypes, index, buf, sizeof buf);
    // Zero is plain success. Another code goes to isCommandComplete, which decides whether the
    // command still counts as done.
    if (code && !isCommandComplete(code, FB_OPERATION_LEVEL_1)) {
        logERR_c(0, CP866_TEXT("readPayType():: Ошибка чтения Типа платежа № %d "), index);
        return false;
    }
    // With no zero in the 19 bytes the name fills the buffer to its end, and the assignment from
    // `buf` below would read beyond it.
    if (std::memchr(buf, 0, sizeof buf) == nullptr) {
        logERR_c(0, CP866_TEXT("readPayType():: Ошибка! Имя типа платежа № %d длиннее на %d"), index,
                 static_cast<int>(sizeof buf) - kPayTypeMaxLen);
        return false;
    }
    name = buf;
    logDBG_c(0, CP866_TEXT("readPayType()::    запись Типа платежа № %d прошла успешно"), index);
    return true;
}

// Rebuilds `payTypes` from the unit. Types without a name are left out, so a position in the list
// is not the type's number; use the index stored in each entry. A failed read stops the loop, and
// the types read before it stay in the list.
bool BIOS::BEL::readPayTypes()
{
    logDBG_c(0, "%s", CP866_TEXT("readPayTypes():: Чтение всех типов платежей ..."));
    payTypes.clear();
    for (int i = 0; i <= 15; ++i) {
        logDBG_c(0, CP866_TEXT("readPayTypes():: Чтение типа № %d ..."), i);
        std::string name;
        if (!readPayType(i, name)) {
            logERR_c(0, "%s%d", CP866_TEXT("readPayTypes():: ОШИБКА! Не удалось считать тип платежа № "), i);
            return false;
        }
        if (name.empty())
            continue;
        // A name of blanks keeps one of them.
        while (name.size() >= 2 && name.back() == ' ')
            name.pop_back();
        payTypes.push_back({static_cast<uint8_t>(i), name});
        logERR_c(0, CP866_TEXT(" \tИндекс = %d \t Тип оплаты = '%s'"), i, name.c_str());
    }
    logDBG_c(0, "%s", CP866_TEXT("readPayTypes():: Все платежи успешно считаны"));
    return true;
}

// Accepts 2 to 15, a narrower range than readPayType's 0 to 15: types 0 and 1 can be read but not
// renamed through here.
bool BIOS::BEL::writePayType(int index, const std::string& name)
{
    if (index < 2 || index > 15) {
        logERR_c(0, CP866_TEXT("writePayType():: Ошибка! неверный индекс Типа платежа! num = %d"), index);
        return false;
    }
    // The limit is in bytes and matches the buffer in readPayType: a name of 18 still leaves room
    // there for the closing zero.
    if (name.size() > static_cast<size_t>(kPayTypeMaxLen)) {
        logERR_c(0, CP866_TEXT("writePayType():: Ошибка! Длина Имени Типа платежа > %d ! \n\t name = '%s' \n\t len = '%d'"),
                 kPayTypeMaxLen, name.c_str(), static_cast<int>(name.size()));
        return false;
    }
    std::lock_guard<std::mutex> g(*linkLock);
    const int code = libSetSettingsKSA_By(kTablePayTypes, index, name.c_str());
    if (code && !isCommandComplete(code, FB_OPERATION_LEVEL_1)) {
        logERR_c(0, CP866_TEXT("writePayType():: Ошибка записи Типа платежа. \n\tnum = %d, \n\tname = %s,"), index,
                 name.c_str());
        return false;
    }
    logDBG_c(0, "%s", CP866_TEXT("writePayType():: запись Типа платежа прошла успешно"));
    return true;
}

// Departments are numbered from 1 to 16, with no entry 0, unlike the rates and payment types.
bool BIOS::BEL::dep_name_read(int index, std::string& name)
{
    if (index < 1 || index > 16) {
        logERR_c(0, CP866_TEXT("dep_name_read:: Ошибка! неверный индекс Наименования отдела! num = %d"), index);
        return false;
    }
    std::lock_guard<std::mutex> g(*linkLock);
    char buf[100] = {0};
    const int code = libGetSettingsKSA_By(kTableDeps, index, buf, sizeof buf);
    if (code && !isCommandComplete(code, FB_OPERATION_LEVEL_1)) {
        logERR_c(0, CP866_TEXT("dep_name_read():: Ошибка чтения Наименования %d отдела."), index);
        return false;
    }
    name = Convert::charToString(buf, sizeof buf);
    logDBG_c(0, CP866_TEXT("dep_name_read()::    запись Наименования %d отдела прошла успешно"), index);
    return true;
}

bool BIOS::BEL::dep_name_write(const std::string& name, int index)
{
    if (index < 1 || index > 16) {
        logERR_c(0, CP866_TEXT("dep_name_write:: Ошибка! неверный индекс Наименования отдела! num = %d"), index);
        return false;
    }
    std::lock_guard<std::mutex> g(*linkLock);
    const int code = libSetSettingsKSA_By(kTableDeps, index, name.c_str());
    if (code && !isCommandComplete(code, FB_OPERATION_LEVEL_1)) {
        logERR_c(0, CP866_TEXT("dep_name_write():: Ошибка записи Наименования отдела. num = %d, name = %s,"), index,
                 name.c_str());
        return false;
    }
    logDBG_c(0, "%s", CP866_TEXT("dep_name_write():: запись Наименования отдела прошла успешно"));
    return true;
}

// Rebuilds `deps` with all 16 departments, unnamed ones included, so after true department n
// stands at position n - 1. A failed read returns at once with the earlier departments still in
// the list.
bool BIOS::BEL::deps_read()
{
    logDBG_c(0, "DEPARTMENTS READ ...");
    deps.clear();
    for (unsigned i = 1; i <= 16; ++i) {
        logDBG_c(0, "%s %u DEPARTMENT READ ...", __PRETTY_FUNCTION__, i);
        std::string name;
        if (!dep_name_read(static_cast<int>(i), name))
            return false;
        // The first four departments get a default name when theirs is empty, so number 3 becomes
        // "Отдел 3", and it is written back to the unit. The result of that write is not looked
        // at: the list carries the default either way. Numbers 5 to 16 stay empty.
        if (i <= 4 && name.empty()) {
            name = CP866_TEXT("Отдел ") + std::to_string(i);
            dep_name_write(name, static_cast<int>(i));
        }
        deps.push_back({static_cast<uint8_t>(i), name});
    }
    logDBG_c(0, "READ %u DEPARTMENTS FROM BEL::BIOS", static_cast<unsigned>(deps.size()));
    return true;
}

bool BIOS::BEL::getDocFromKL(uint32_t docNumber, DocFromKL& doc)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    // linkLock is a pointer and is dereferenced just below, so it is tested before the lock,
    // together with the link's state.
    if (!linkLock || !linkUp) {
        logERR_c(0, CP866_TEXT("%s\tОшибка! Соединение не проинициализированно!"), __PRETTY_FUNCTION__);
        return false;
    }
    std::lock_guard<std::mutex> g(*linkLock);
    const int code = libGetDocFromKL(docNumber, doc);
    logDBG_c(0, CP866_TEXT("%s\tКод ответа = %d"), __PRETTY_FUNCTION__, code);
    return code == 0 || isCommandComplete(code, FB_OPERATION_LEVEL_1);
}

// Only code 0 is success for reading and printing a tape document; isCommandComplete is not
// consulted, unlike in getDocFromKL.
bool BIOS::BEL::KLDocRead(int docNumber, std::vector<std::string>& lines)
{
    std::lock_guard<std::mutex> g(*linkLock);
    const int code = libKLDocRead(docNumber, lines);
    logDBG_c(0, CP866_TEXT("BEL KLDocRead:: %sВЫПОЛНЕНО!"), notIf(code == 0));
    return code == 0;
}

bool BIOS::BEL::KLDocPrint(int docNumber)
{
    std::lock_guard<std::mutex> g(*linkLock);
    const int code = libKLDocPrint(docNumber);
    logDBG_c(0, CP866_TEXT("BEL KLDocPrint:: %sВЫПОЛНЕНО!"), notIf(code == 0));
    return code == 0;
}

// Prints the whole tape, with no document number. A non-zero code is judged at level 2, where the
// table commands above use level 1.
bool BIOS::BEL::print_report_ctrl_tape()
{
    std::lock_guard<std::mutex> g(*linkLock);
    const int code = libBLRPrintControlTapeFromECT();
    const bool good = code == 0 || isCommandComplete(code, FB_OPERATION_LEVEL_2);
    logDBG_c(0, CP866_TEXT("BEL print_report_kl():: %sВЫПОЛНЕНО!"), notIf(good));
    return good;
}

// Prints the report from `startDate` up to today. The start is six digits, day, month and year:
// "010224" gives 1 February 2024.
bool BIOS::BEL::print_report_fixed_mem_unit(const std::string& password, const std::string& startDate,
                                            const std::string& cashier)
{
    std::lock_guard<std::mutex> g(*linkLock);
    if (!convert_) {
        logERR_c(0, "%s, nullptr!", __PRETTY_FUNCTION__);
        return false;
    }
    // A start date that is not six digits is refused here rather than
    // thrown out of the substring into the menu.
    if (startDate.size() != 6 || !allDigits(startDate)) {
        logERR_c(0, CP866_TEXT("%s Ошибка! Некорректная дата начала = '%s'"), __PRETTY_FUNCTION__, startDate.c_str());
        return false;
    }
    // The end of the period is the current local date. tm counts months from 0 and years from
    // 1900, hence the + 1 and + 1900.
    const time_t now = convert_->cur_unixtime_get();
    struct tm today {};
    localtime_r(&now, &today);
    tagPLDate to;
    to.day = static_cast<uint8_t>(today.tm_mday);
    to.month = static_cast<uint8_t>(today.tm_mon + 1);
    to.year = today.tm_year + 1900;
    tagPLDate from;
    from.day = static_cast<uint8_t>(std::atoi(startDate.substr(0, 2).c_str()));
    from.month = static_cast<uint8_t>(std::atoi(startDate.substr(2, 2).c_str()));
    // Two digits of year are placed in 2000 to 2099.
    from.year = 2000 + std::atoi(startDate.substr(4, 2).c_str());
    const int code = libPrintFiscalReportByDate(1, from, to, password.c_str(), cashier.c_str());
    // The password code is sorted out first, so it never reaches isCommandComplete.
    bool good = false;
    if (code == kWrongReportPassword)
        good = false;  // the menu asks again; no error state
    else
        good = code == 0 || isCommandComplete(code, FB_OPERATION_LEVEL_2);
    logDBG_c(0, CP866_TEXT("BEL print_report_bep():: %sВЫПОЛНЕНО!"), notIf(good));
    return good;
}

// Reads four status words in one command and spreads them over the object's fields. The fields are
// stored as the checks proceed: when a document type, document state or SKNO word is refused, the
// flags set before that point already hold the new values.
bool BIOS::BEL::kca_flgs_get()
{
    std::lock_guard<std::mutex> g(*linkLock);
    int fatal = 0, current = 0, doc = 0, skno = 0;
    const int code = libGetStatusFlags_By(fatal, current, doc, skno);
    if (code && !isCommandComplete(code, FB_OPERATION_LEVEL_1)) {
        logERR_c(0, CP866_TEXT("kca_flgs_get():: Ошибка! результат команды libGetStatusFlags_By()  = %d "), code);
        return false;
    }
    logDBG_c(0, "kca_flgs_get():: \n\t\tstatusFatal = %d \tstatusCurrent = %d \tstatusDoc = %d ", fatal, current, doc);
    // Shifts bit n down to the lowest place and tests it. A `current` of 5 has bits 0 and 2 set,
    // so is_start_failed and is_shift_open become true and the other flags of that word false.
    auto bit = [](int word, int n) { return ((word >> n) & 1) != 0; };
    is_start_failed = bit(current, 0);
    is_study_mode = bit(current, 1);
    is_shift_open = bit(current, 2);
    is_shift_24h = bit(current, 3);
    is_buffer_is_not_empty = bit(current, 4);
    is_close_shift_mem_err = bit(current, 6);
    is_close_shift_err = bit(current, 8);
    is_wrong_NVR_sum = bit(fatal, 0);
    is_wrong_conf_sum = bit(fatal, 1);
    is_BEP_err = bit(fatal, 2);
    is_wrong_BEP_sum = bit(fatal, 3);
    is_BEP_write_err = bit(fatal, 4);
    is_BEP_not_auth = bit(fatal, 5);
    is_KL_mem_err = bit(fatal, 6);
    // One word carries both: the low four bits are the type, the bits above them the state. 0x23
    // gives type 3 and state 2; 0x03 gives type 3 with docOpen false.
    const int type = doc & 0x0F;
    const int state = doc >> 4;
    docOpen = state != 0;
    if (type > 12) {
        logERR_c(0, CP866_TEXT("Ошибка! Некорректный docOpenedType = %d"), type);
        return false;
    }
    docOpenedType = type;
    if (state > 4) {
        logERR_c(0, CP866_TEXT("Ошибка! Некорректный docOpenedState = %d"), state);
        return false;
    }
    docOpenedState = state;
    if (skno > 64) {
        logERR_c(0, CP866_TEXT("Ошибка! Некорректный statusSKNO = %d"), skno);
        return false;
    }
    scno_state = skno;
    logDBG_c(0, "%s", CP866_TEXT("ТЕКУЩИЕ:"));
    logDBG_c(0, "\tis_start_failed = %d\n\tis_study_mode = %d\n\tis_shift_open = %d\n\tis_shift_24h = %d",
             is_start_failed, is_study_mode, is_shift_open, is_shift_24h);
    logDBG_c(0, "\tis_buffer_is_not_empty = %d\n\tis_close_shift_mem_err = %d\n\tis_close_shift_err = %d",
             is_buffer_is_not_empty, is_close_shift_mem_err, is_close_shift_err);
    logDBG_c(0, "%s", CP866_TEXT("ФАТАЛЬНЫЕ:"));
    logDBG_c(0, "\tis_wrong_NVR_sum = %d\n\tis_wrong_conf_sum = %d\n\tis_BEP_err = %d\n\tis_wrong_BEP_sum = %d",
             is_wrong_NVR_sum, is_wrong_conf_sum, is_BEP_err, is_wrong_BEP_sum);
    logDBG_c(0, "\tis_BEP_write_err = %d\n\tis_BEP_not_auth = %d\n\tis_KL_mem_err = %d", is_BEP_write_err,
             is_BEP_not_auth, is_KL_mem_err);
    logDBG_c(0, "%s", CP866_TEXT("ДОКУМЕНТ:"));
    logDBG_c(0, "\tdocOpenedType = %d\n\tdocOpenedState = %d", docOpenedType, docOpenedState);
    logDBG_c(0, "%s%d", CP866_TEXT("СКНО: "), scno_state);
    return true;
}

// Asks for the date and the time separately and joins them into one string for DateISO8601Create.
// `out` is handed over only if the joined text is exactly 12 digits.
bool BIOS::BEL::getSKNODateTime(Convert::DATE_ISO_8601& out)
{
    if (!convert_) {
        logERR_c(0, "%s\t\t convert nullptr!", __PRETTY_FUNCTION__);
        return false;
    }
    std::string date, time;
    {
        std::lock_guard<std::mutex> g(*linkLock);
        for (int param : {1, 2}) {
            std::string& text = param == 1 ? date : time;
            const int code = getStrServiceInfoSKNO(100, param, text);
            if (code && !isCommandComplete(code, FB_OPERATION_LEVEL_2)) {
                logERR_c(0, CP866_TEXT("%s\t\tНЕ ВЫПОЛНЕНО!"), __PRETTY_FUNCTION__);
                return false;
            }
        }
    }
    const std::string joined = date + time;
    // The order matters: && stops at the first failure, so the converter is not called with text
    // of another length or with anything but digits.
    const bool good = joined.size() == 12 && allDigits(joined) && convert_->DateISO8601Create(out, joined, true);
    if (good)
        logERR_c(0, CP866_TEXT("%s\t\tВЫПОЛНЕНО!  Дата и время СКНО = %s"), __PRETTY_FUNCTION__, joined.c_str());
    else
        logERR_c(0, CP866_TEXT("%s\t\tОшибка! Некорректные Дата и время СКНО = %s"), __PRETTY_FUNCTION__,
                 joined.c_str());
    return good;
}
