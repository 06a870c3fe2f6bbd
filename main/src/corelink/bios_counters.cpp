// BIOS: the fiscal core's counters and reports, the technological zeroing,
// the writing of the core's state record image and three small validators
// of registration entries.
#include "EncodeConvertor.h"
#include "bios.h"
#include "convert.h"
#include "counters.h"
#include "logstore/logstore.h"
#include "platform/system.h"

#include <algorithm>
#include <ctime>

namespace {

// Judges a reader's code; a critical one is logged with the reader's name.
bool readerResult(const char* name, int code)
{
    // Zero is accepted without calling isCommandComplete; only a non-zero code is passed to it, at
    // level 2.
    if (code == 0 || isCommandComplete(code, FB_OPERATION_LEVEL_2))
        return true;
    logERR_c(0, CP866_TEXT("%s():: \tERROR, Ошибка выгрузки счётчиков!"), name);
    return false;
}

}  // namespace

// The whole body of a reader: it declares `code` and returns, so nothing can follow it in a
// function. The inner braces release cmdMutex_ before readerResult judges and logs, so the mutex
// covers just the core call. CALL is pasted in as text and therefore runs under the lock.
#define COUNTERS_READER(NAME, CALL)                  \
    int code;                                        \
    {                                                \
        std::lock_guard<std::mutex> g(cmdMutex_);    \
        code = CALL;                                 \
    }                                                \
    return readerResult(NAME, code)

// Like the readers after it, this hands the caller's object straight to the core call with no copy
// between. After false its contents should not be used.
bool BIOS::getCounters_SaleSumByPay(OPERATION<double>& s)
{
    COUNTERS_READER("getCounters_SaleSumByPay", libGetCounters_SaleSumByPay(s));
}
bool BIOS::getCounters_SaleCntByPay(OPERATION<unsigned long long>& c)
{
    COUNTERS_READER("getCounters_SaleCntByPay", libGetCounters_SaleCntByPay(c));
}
bool BIOS::getCounters_RetSaleSumByPay(OPERATION<double>& s)
{
    COUNTERS_READER("getCounters_RetSaleSumByPay", libGetCounters_RetSaleSumByPay(s));
}
bool BIOS::getCounters_RetSaleCntByPay(OPERATION<unsigned long long>& c)
{
    COUNTERS_READER("getCounters_RetSaleCntByPay", libGetCounters_RetSaleCntByPay(c));
}
bool BIOS::getCounters_SaleSumByType(OPERATION<double>& s)
{
    COUNTERS_READER("getCounters_SaleSumByType", libGetCounters_SaleSumByType(s));
}
bool BIOS::getCounters_RetSumByType(OPERATION<double>& s)
{
    COUNTERS_READER("getCounters_RetSumByType", libGetCounters_RetSumByType(s));
}
bool BIOS::getCounters_RecSumsByType(REC_SUMS& s)
{
    COUNTERS_READER("getCounters_RecSumsByType", libGetCounters_RecSumsByType(s));
}
bool BIOS::getCounters_RecCntsByType(REC_CNTS& c)
{
    COUNTERS_READER("getCounters_RecCntsByType", libGetCounters_RecCntsByType(c));
}
bool BIOS::getCounters_DiscountSums(DISCOUNT_SUMS& s)
{
    COUNTERS_READER("getCounters_DiscountSums", libGetCounters_DiscountSums(s));
}
bool BIOS::getCounters_TaxSumsSale(TAX_SUMS& s)
{
    COUNTERS_READER("getCounters_TaxSumsSale", libGetCounters_TaxSumsSale(s));
}
bool BIOS::getCounters_TaxSumsRets(TAX_SUMS& s)
{
    COUNTERS_READER("getCounters_TaxSumsRets", libGetCounters_TaxSumsRets(s));
}
bool BIOS::getCounters_XZ(X_Z_DATA& d)
{
    COUNTERS_READER("getCounters_XZ", libGetCounters_XZ(d));
}
bool BIOS::getCounters_CorData(COR_DATA& d)
{
    COUNTERS_READER("getCounters_CorData", libGetCounters_CorData(d));
}
// The parameter is a reference to an array of exactly 16, so a shorter array does not compile; a
// plain pointer would lose that check.
bool BIOS::getCounters_depSaleSum(double (&sums)[16])
{
    COUNTERS_READER("getCounters_depSaleSum", libGetCounters_depSaleSum(sums));
}
bool BIOS::getCounters_depRetSum(double (&sums)[16])
{
    COUNTERS_READER("getCounters_depRetSum", libGetCounters_depRetSum(sums));
}
// Two counters come from one call, and so under one lock; the first argument takes purchases, the
// second their returns.
bool BIOS::getCounters_RecCount(unsigned long long& purchases, unsigned long long& purchaseReturns)
{
    COUNTERS_READER("getCounters_RecCount", libGetCounters_RecCount(purchases, purchaseReturns));
}
bool BIOS::getCounters_CurShiftNum(unsigned long long& n)
{
    COUNTERS_READER("getCounters_CurShiftNum", libGetCounters_CurShiftNum(n));
}
bool BIOS::getCounters_NextRecNum(unsigned long long& n)
{
    COUNTERS_READER("getCounters_NextRecNum", libGetCounters_NextRecNum(n));
}

#undef COUNTERS_READER

// Every code goes to isCommandComplete here, zero too, whereas readerResult settles zero by
// itself.
bool BIOS::printXReport(const std::string& cashier)
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    const int code = libPrintXReport(cashier.c_str());
    return isCommandComplete(code, FB_OPERATION_LEVEL_2);
}

bool BIOS::printFnDocs(unsigned docNumber)
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    const int code = libPrintDocumentFromECT(docNumber);
    const bool ok = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    // The text is fetched once, while the mutex is still held, and serves whichever of the two log
    // lines is chosen.
    const std::string message = rus_->strFromErrCode(code);
    if (ok)
        logDBG_c(0, CP866_TEXT("Печать регистарций/перерегистраций ВЫПОЛНЕНО. Код ответа = %d. Сообщение ='%s'"), code,
                 message.c_str());
    else
        logERR_c(0, CP866_TEXT("Печать регистарций/перерегистраций НЕ ВЫПОЛНЕНО. Код ответа = %d. Сообщение ='%s'"),
                 code, message.c_str());
    return ok;
}

// Returns nothing: the code and its message go to the log, and a caller cannot tell from here
// whether the report was printed.
void BIOS::printLastFiscalReport()
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    const int code = libPrintCopyReportFiscalization();
    // Called for its handling of the code; the verdict is dropped on purpose of the void result.
    isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0,
             CP866_TEXT("printLastFiscalReport(): Печать последнего отчёта о регистрации/перерегистрации. Код ответа = "
                        "%d. Сообщение ='%s'"),
             code, rus_->strFromErrCode(code).c_str());
}

void BIOS::printBIOSTechReport()
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    const int code = libPrintServiceData();
    isCommandComplete(code, FB_OPERATION_LEVEL_2);
    logDBG_c(0, CP866_TEXT("printBIOSTechReport(): Печать Тех. отчёта BIOS. Код ответа = %d. Сообщение ='%s'"), code,
             rus_->strFromErrCode(code).c_str());
}

// Sends the current local date and time with the plant number to the core. The number must be
// exactly 14 characters, and any other length is refused before a command goes out; the characters
// themselves are not examined.
bool BIOS::techZeroing(const std::string& plantNumber)
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    if (plantNumber.size() != 14) {
        logERR_c(0, CP866_TEXT("techZeroing(): Ошибка! Неверная длина зав. номера = %d"),
                 static_cast<int>(plantNumber.size()));
        return false;
    }
    const time_t now = Platform_Time();
    struct tm t;
    localtime_r(&now, &t);
    // The core's structure wants the calendar year and months from 1, while tm counts from 1900
    // and from 0.
    DateTimeStruct when;
    when.date.year = t.tm_year + 1900;
    when.date.month = static_cast<uint8_t>(t.tm_mon + 1);
    when.date.day = static_cast<uint8_t>(t.tm_mday);
    when.time.hour = static_cast<uint8_t>(t.tm_hour);
    when.time.minute = static_cast<uint8_t>(t.tm_min);
    when.time.second = static_cast<uint8_t>(t.tm_sec);
    const int code = libAuthorization(when, plantNumber.c_str());
    const bool ok = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("techZeroing() %s Тех. обнуление BIOS. Зав. номер = '%s'. Результат = %d"),
             ok ? "" : CP866_TEXT(" НЕ ВЫПОЛНЕНО!"), plantNumber.c_str(), code);
    return ok;
}

// Sends the image in pieces of up to 64 bytes, in rising order, and stops at the first refusal.
// Pieces sent before it are not taken back, and a new call starts again from offset 0.
bool BIOS::RUS::setNVR(const NVR& nvr)
{
    // The guard starts out empty and takes the mutex only if one has been set; without it the
    // sending goes on unlocked.
    std::unique_lock<std::mutex> g;
    if (cmdMutex)
        g = std::unique_lock<std::mutex>(*cmdMutex);
    const unsigned total = static_cast<unsigned>(NVR::SIZE);
    logWARN_c(0, CP866_TEXT("%s:: Необходимо отправить NVR размером %u байт!"), "setNVR", total);
    unsigned offset = 0;
    while (offset < total) {
        // The last piece is whatever remains: a total of 130 would go as 64, 64 and 2 bytes, to
        // 0xF000, 0xF040 and 0xF080.
        const unsigned size = std::min(64u, total - offset);
        // The address has 16 bits, so the image may take up to 4096 bytes from 0xF000; beyond that
        // the cast would wrap round to 0.
        const auto address = static_cast<uint16_t>(0xF000 + offset);
        logDBG_c(0, "%s Address: 0x%04x", "setNVR", address);
        logDBG_c(0, "%s Offset: %u", "setNVR", offset);
        logDBG_c(0, "%s Size: %u", "setNVR", size);
        SetNVRcmd chunk;
        chunk.address = address;
        chunk.text = Convert::hex2ASCII(nvr.bytes.data() + offset, size);
        // The length is that of the converted text and not the number of image bytes, which is why
        // `offset` advances by `size` instead.
        chunk.len = static_cast<uint16_t>(chunk.text.size());
        if (libSetNVR(chunk) != 0) {
            logERR_c(0, CP866_TEXT("%s:: Ошибка! выход из цикла отправки пакетов NVR в Мордикс!"), "setNVR");
            return false;
        }
        offset += size;
    }
    logWARN_c(0, CP866_TEXT("%s:: Отправка NVR успешно выполнена!"), "setNVR");
    return true;
}

// Looks at the shape only: something before the '@', something after it, and a dot inside the
// domain. Which characters are used is not checked.
bool BIOS::is_email_valid(const std::string& email)
{
    if (email.empty())
        return false;
    const size_t at = email.find('@');
    if (at == std::string::npos || at == 0 || at == email.size() - 1)
        return false;
    // One well-placed dot is enough. In "a@.b.c" the dot right after '@' is passed over and the
    // next one accepts the address; in "a@b." the only dot is the last character, so it is
    // refused.
    for (size_t dot = email.find('.', at + 1); dot != std::string::npos; dot = email.find('.', dot + 1))
        if (dot != at + 1 && dot != email.size() - 1)
            return true;
    return false;
}

// Judges February alone and lets other months through: 29 February passes for 2024 and fails for
// 2023. It completes day_month_valid, so a full check needs both.
bool BIOS::leap_valid(int day, int month, int year)
{
    if (month != 2)
        return true;
    return year % 4 == 0 ? day <= 29 : day <= 28;
}

// February falls into the 31-day case here, so 30 February passes and is left to leap_valid. Only
// the upper limit is tested: a day below 1 or a month outside 1 to 12 has to be caught by the
// caller.
bool BIOS::day_month_valid(int day, int month)
{
    if (month == 4 || month == 6 || month == 9 || month == 11)
        return day <= 30;
    return day <= 31;
}
