// The Belarusian document path: documents, positions, payments, cash
// documents, annulments, shifts and the next document number, through the
// client library's _By calls.
#include "EncodeConvertor.h"
#include "bios.h"
#include "constants.h"
#include "fcclient/solum_io.h"
#include "logstore/logstore.h"

#include <cstring>
#include <typeinfo>

namespace {

const char* notIf(bool good)
{
    return good ? "" : CP866_TEXT("НЕ ");
}

std::string message(int code)
{
    char buf[200] = {0};
    if (code)
        libFormatMessage(code, buf);
    return buf;
}

// A "link" operation refuses to run while the link flag is down.
bool linked(const BIOS::BEL& bel, const char* who)
{
    if (bel.linkUp)
        return true;
    logERR_c(0, CP866_TEXT("%s  Ошибка! Соединение не проинициализированно!"), who);
    return false;
}

// 0 succeeds; another code succeeds only when it is a warning at the level.
bool judged(int code, FB_OPERATION_CRITICAL_LEVEL level)
{
    return code == 0 || isCommandComplete(code, level);
}

}  // namespace

BelOpenDoc::BelOpenDoc() : cashier(CP866_TEXT("Кассир")) {}

BelPosition::BelPosition() : name(CP866_TEXT("Товар не задан")), code(18, '0') {}

bool BIOS::BEL::openDoc(OPEN_DOC* doc)
{
    logDBG_c(0, "%s", CP866_TEXT("BIOS::BEL::openDoc()  Открытие Документа на заполнение..."));
    if (!linkUp) {
        logERR_c(0, "%s", CP866_TEXT("BIOS::openDoc()  Ошибка! Соединение не проинициализированно!"));
        return false;
    }
    if (!doc) {
        logERR_c(0, "OPEN DOC NULL POINTER!!!");
        return false;
    }
    const std::string cashier = doc->cashier;
    const int code = libOpenDocument_By(doc->type, doc->format, doc->print, doc->department, cashier.c_str(), 11);
    // A warning is recorded, but a document opened with one is not used.
    if (code)
        isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Документ %sоткрыт! Код ответа = %d"), notIf(code == 0), code);
    return code == 0;
}

bool BIOS::BEL::addPositionToCheck(const POSITION* pos)
{
    logDBG_c(0, "%s", CP866_TEXT("Добавление позиции..."));
    if (!linked(*this, __PRETTY_FUNCTION__))
        return false;
    if (!pos) {
        logERR_c(0, "NULL POSITION ERROR!!!");
        return false;
    }
    const int code = libAddPositionLarge_By(pos->name.c_str(), pos->code.c_str(), pos->quantity, pos->price,
                                            pos->taxNumber, pos->posNumber, pos->extra);
    const bool good = judged(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Добавление позиции %s завершено!Код ответа = %d. Сообщение ='%s'"), notIf(good), code,
             message(code).c_str());
    return good;
}

bool BIOS::BEL::subTotal()
{
    logDBG_c(0, "%s", CP866_TEXT("Подытог чека..."));
    if (!linked(*this, __PRETTY_FUNCTION__))
        return false;
    const int code = libSubTotal();
    const bool good = judged(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Подытог чека %s завершен!Код ответа = %d. Сообщение ='%s'"), notIf(good), code,
             message(code).c_str());
    return good;
}

bool BIOS::BEL::addDiscountRubles(const std::string& name, uint64_t amount, uint8_t kind)
{
    logDBG_c(0, "%s", CP866_TEXT("Добавление скидки на позицию/чек... "));
    if (!linked(*this, __PRETTY_FUNCTION__))
        return false;
    if (name.empty()) {
        logERR_c(0, CP866_TEXT("%s  Ошибка! Отсутствует название скидки!"), __PRETTY_FUNCTION__);
        return false;
    }
    // The library takes a 32-bit amount.
    const int code = libAddDiscount(kind, name.c_str(), static_cast<uint32_t>(amount));
    const bool good = judged(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Скидка %s добавлена! Код ответа = %d. Сообщение ='%s'"), notIf(good), code,
             message(code).c_str());
    return good;
}

bool BIOS::BEL::addMarginRubles(const std::string& name, uint64_t amount)
{
    logDBG_c(0, "%s", CP866_TEXT("Добавление наценки на позицию/чек... "));
    if (!linked(*this, __PRETTY_FUNCTION__))
        return false;
    if (name.empty()) {
        logERR_c(0, CP866_TEXT("%s  Ошибка! Отсутствует название наценки!"), __PRETTY_FUNCTION__);
        return false;
    }
    const int code = libAddMargin(1, name.c_str(), static_cast<int>(static_cast<uint32_t>(amount)));
    const bool good = judged(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Наценка %s добавлена! Код ответа = %d. Сообщение ='%s'"), notIf(good), code,
             message(code).c_str());
    return good;
}

bool BIOS::BEL::closeDoc()
{
    logDBG_c(0, "%s", CP866_TEXT("Закрытие Документа..."));
    if (!linked(*this, __PRETTY_FUNCTION__))
        return false;
    CloseDocResult_By result;
    libCloseDocument_By(1, result);
    const int code = result.code;
    const bool good = judged(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Документ %s закрыт! Код ответа = %d. Сообщение ='%s'"), notIf(good), code,
             message(code).c_str());
    return good;
}

bool BIOS::BEL::cancelDoc()
{
    logWARN_c(0, "%s", CP866_TEXT("Аннулирование Документа..."));
    if (!linked(*this, __PRETTY_FUNCTION__))
        return false;
    const int code = libCancelDocument();
    const bool good = judged(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Документ %s закрыт! Код ответа = %d"), notIf(good), code);
    return good;
}

bool BIOS::BEL::insRes(OPEN_DOC* doc, double sum)
{
    if (!doc) {
        logERR_c(0, "NULL DOC POINTER!!!");
        return false;
    }
    std::lock_guard<std::mutex> g(*linkLock);
    if (docOpen) {
        cancelDoc();
        logWARN_c(0, CP866_TEXT("%s: Закрытие ранее открытого документа!"), __PRETTY_FUNCTION__);
    }
    if (!openDoc(doc)) {
        logERR_c(0, "OPEN DOC ERROR!!!");
        return false;
    }
    const int code = libCashInOut(CP866_TEXT("рубли"), sum);
    if (code != 0) {
        logERR_c(0, "libCashInOut ERROR!!!");
        cancelDoc();
        return false;
    }
    if (!closeDoc()) {
        cancelDoc();
        return false;
    }
    return true;
}

bool BIOS::BEL::cancelDocBel(uint32_t docNumber, const std::string& text, const double (&sums)[16])
{
    std::lock_guard<std::mutex> g(*linkLock);
    logDBG_c(0, CP866_TEXT("Аннулирование документа... isConnected = %01x"), linkUp ? 1 : 0);
    if (!linked(*this, __PRETTY_FUNCTION__))
        return false;
    const std::string copy = text;
    const int code = libCancelDocument_By(docNumber, copy.c_str(), sums);
    const bool good = judged(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Документ %s аннулирован! Код ответа = %d. Сообщение ='%s'"),
             good ? "" : CP866_TEXT("НЕ"), code, message(code).c_str());
    return good;
}

bool BIOS::BEL::rec_fis_data_get(RECEIPT_FIS_DATA& data)
{
    std::lock_guard<std::mutex> g(*linkLock);
    const int code = libGetLastRecieptData_By(data);
    const bool good = judged(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("BEL rec_fis_data_get():: %sВЫПОЛНЕНО!"), notIf(good));
    logWARN_c(0, "%s", "rec_fis_data_get");
    logWARN_c(0, "\tType: %d", data.type);
    logWARN_c(0, "\tCurrent operation counter: %s", data.counter.c_str());
    logINFO_c(0, "\tPurchase number: %d", data.purchase);
    logWARN_c(0, "\tDocument number: %d", data.docNumber);
    logINFO_c(0, "\tSum: %f", data.sum);
    logINFO_c(0, "\tDiscount: %f", data.discount);
    logINFO_c(0, "\tMarkup: %f", data.markup);
    return good;
}

bool BIOS::BEL::openShift()
{
    std::lock_guard<std::mutex> g(*linkLock);
    logDBG_c(0, CP866_TEXT("Открытие смены.... isConnected = %01x"), linkUp ? 1 : 0);
    if (!linkUp) {
        logERR_c(0, "%s", CP866_TEXT("BIOS::openShift()  Ошибка! Соединение не проинициализированно!"));
        return false;
    }
    // Not judged: any refusal fails and the error globals stay as they were.
    const int code = libOpenShift_By();
    logDBG_c(0, CP866_TEXT("Смена %sоткрыта! Код ответа = %d"), code == 0 ? "" : CP866_TEXT("не "), code);
    return code == 0;
}

bool BIOS::BEL::closeShift(const std::string& cashier)
{
    std::lock_guard<std::mutex> g(*linkLock);
    logDBG_c(0, CP866_TEXT("Закрытие смены... isConnected = %01x"), linkUp ? 1 : 0);
    if (!linked(*this, __PRETTY_FUNCTION__))
        return false;
    const int code = libPrintZReport_By(cashier.c_str());
    const bool good = judged(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Смена %s закрыта!Код ответа = %d. Сообщение ='%s'"), notIf(good), code,
             message(code).c_str());
    return good;
}

bool BIOS::BEL::curShiftNum(uint64_t& number)
{
    std::lock_guard<std::mutex> g(*linkLock);
    logDBG_c(0, CP866_TEXT("Запрос номера текущей смены... isConnected = %01x"), linkUp ? 1 : 0);
    if (!linked(*this, __PRETTY_FUNCTION__))
        return false;
    unsigned long long value = 0;
    const int code = libGetCounters_CurShiftNum(value);
    if (code == 0)
        number = value;
    const bool good = judged(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Номер смены %s получен! Код ответа = %d. Сообщение ='%s'"), good ? "" : CP866_TEXT("НЕ"),
             code, message(code).c_str());
    return good;
}

int BIOS::BEL::getNextDocNum()
{
    int result = -1;
    std::lock_guard<std::mutex> g(*linkLock);
    solum_io.makeFirstPartPacketToSend(0x02);
    solum_io.addByte(8);
    solum_io.makeEndPartPacket();
    int code = solum_io.connectSock();
    if (code == 0) {
        code = solum_io.sendData();
        if (code != 0)
            std::printf("%s::sendData FAILED!!!\n", "int ksaInfGet(KSA_INFORMATION, T&) [with T = int]");
        solum_io.disconnectSock();
    } else {
        std::printf("ksaInfGet:: connection to the fiscal core FAILED!!!\n");
    }
    if (code == 0 && typeid(int).hash_code() != INT_HASH_CODE)
        code = -1;
    if (code == 0) {
        std::string answer;
        const int size = solum_io.readData(answer);
        // Fields end at 0x1C; a last field without it still counts. A field
        // that would not fit the 128-byte buffer makes the answer unusable.
        char field[128];
        std::memset(field, 0, sizeof field);
        size_t len = 0;
        int fields = 0;
        bool overlong = false;
        auto endField = [&] {
            if (fields == 1 && !overlong)
                strToVal(std::string(field, len), result);
            ++fields;
            std::memset(field, 0, sizeof field);
            len = 0;
        };
        for (int i = 0; i < size; ++i) {
            const char c = answer[static_cast<size_t>(i)];
            if (c == '\x1C') {
                endField();
                continue;
            }
            if (len + 1 >= sizeof field) {
                overlong = true;
                continue;
            }
            field[len++] = c;
        }
        if (len > 0)
            endField();
        if (overlong) {
            std::printf("%s:: Error! Field longer than %zu bytes\n", "parseAnswerN", sizeof field - 1);
            result = -1;
            code = 2222;
        } else if (fields < 2) {
            std::printf("%s:: Error! Num of fields in packet = %d, try get SOLUM_PARAM_%d \n", "parseAnswerN", fields,
                        1);
            result = -1;
            code = 2222;
        }
    }
    if (code != 0) {
        result = -1;
        if (!isCommandComplete(code, FB_OPERATION_LEVEL_1)) {
            logERR_c(0, "%s code = %d", "getNextDocNum", code);
            return result;
        }
    }
    logINFO_c(0, "%s %d", "getNextDocNum", result);
    return result;
}

bool BIOS::receipt_send_rb_bios(BelReceipt* receipt)
{
    static const char* const kWho = "receipt_send_rb_bios";
    std::lock_guard<std::mutex> g(cmdMutex_);
    logDBG_c(0, "RECEIPT SEND IN BIOS RB ...");
    if (!receipt) {
        logERR_c(0, "%s: NULL RECEIPT POINTER!!!", __PRETTY_FUNCTION__);
        return false;
    }
    BEL& bel = *bel_;
    receipt->header.format = DOC_FORMAT_PACKET;
    if (!bel.openDoc(&receipt->header)) {
        logERR_c(0, CP866_TEXT("%s: Не удалось открыть документ!"), __PRETTY_FUNCTION__);
        return false;
    }
    auto fill = [&]() -> bool {
        for (const BelPosition& original : receipt->positions) {
            const BelPosition pos = original;
            if (!bel.addPositionToCheck(&pos)) {
                logERR_c(0, CP866_TEXT("%s: Ошибка добавления позиции в чек! '%s'"), __PRETTY_FUNCTION__,
                         pos.name.c_str());
                return false;
            }
            if (!pos.discountName.empty() &&
                !bel.addDiscountRubles(pos.discountName, pos.discountAmount, pos.discountKind)) {
                logERR_c(0, CP866_TEXT("%s: Ошибка добавления скидки на позицию: '%s'"), __PRETTY_FUNCTION__,
                         pos.discountName.c_str());
                return false;
            }
            if (!pos.marginName.empty() && !bel.addMarginRubles(pos.marginName, pos.marginAmount)) {
                logERR_c(0, CP866_TEXT("%s: Ошибка добавления надбавки на позицию: '%s'"), __PRETTY_FUNCTION__,
                         pos.marginName.c_str());
                return false;
            }
        }
        if (!bel.subTotal())
            return false;
        if (!receipt->discountName.empty() &&
            !bel.addDiscountRubles(receipt->discountName, receipt->discountAmount, receipt->discountKind))
            return false;
        if (!receipt->marginName.empty() && !bel.addMarginRubles(receipt->marginName, receipt->marginAmount))
            return false;
        if (receipt->payment.index < 16) {
            const bool paid = addPaymentToCheck(&receipt->payment);
            logERR_c(0, CP866_TEXT("%s:: Добавление простой оплаты::    номер = %d сумма = %f"), kWho,
                     receipt->payment.index, receipt->payment.sum);
            return paid;
        }
        if (bel.payments.empty()) {
            logERR_c(0, CP866_TEXT("%s:: НЕИЗВЕСТНЫЙ ТИП ОПЛАТЫ! Некорректный индекс оплаты = %d"), kWho,
                     receipt->payment.index);
            return false;
        }
        PAYMENT pay;
        for (const auto& entry : bel.payments) {
            if (entry.first == 0 || entry.second == 0)
                continue;
            pay.index = static_cast<uint8_t>(entry.first);
            pay.sum = static_cast<double>(entry.second) / 100.0;
            logERR_c(0, CP866_TEXT("%s:: Добавление смешанной оплаты::    номер = %d сумма = %f"), kWho, pay.index,
                     pay.sum);
            if (!addPaymentToCheck(&pay)) {
                logERR_c(0, CP866_TEXT("%s:: ОШИБКА ПРИ ДОБАВЛЕНИИ СМЕШАННОЙ ОПЛАТЫ!!!!! номер = %d сумма = %f"), kWho,
                         pay.index, pay.sum);
                return false;
            }
        }
        // Cash goes last, even with a zero sum.
        auto cash = bel.payments.find(0);
        if (cash != bel.payments.end()) {
            pay.index = 0;
            pay.sum = static_cast<double>(cash->second) / 100.0;
            logERR_c(0, CP866_TEXT("%s:: Добавление наличных к смешанной оплате:: сумма = %f"), kWho, pay.sum);
            if (!addPaymentToCheck(&pay)) {
                logERR_c(0,
                         CP866_TEXT("%s:: ОШИБКА ПРИ ДОБАВЛЕНИИ НАЛИЧНЫХ К СМЕШАННОЙ ОПЛАТЕ!!!!! номер = %d сумма = %f"),
                         kWho, pay.index, pay.sum);
                return false;
            }
        }
        return true;
    };
    if (fill() && bel.closeDoc()) {
        logDBG_c(0, "%s", CP866_TEXT("УСПЕШНАЯ ОТПРАВКА ЧЕКА В БИОС"));
        return true;
    }
    bel.cancelDoc();
    logERR_c(0, "%s", CP866_TEXT("ОШИБКА ОТПРАВКИ ЧЕКА В БИОС!!!"));
    return false;
}
