// Russian receipts and cash documents through the fiscal core: open, fill,
// close, and on any failure the core's extended error text and a cancel.
#include "ami.h"
#include "bios.h"
#include "config.h"
#include "convert.h"
#include "EncodeConvertor.h"
#include "logstore/logstore.h"

#include <cstdio>

namespace {

// The RUS operations refuse to run without the storage link.
bool linked(const BIOS::RUS& rus, const char* who)
{
    if (rus.isFnConnected())
        return true;
    logERR_c(0, CP866_TEXT("%s  Ошибка! Соединение не проинициализированно!"), who);
    return false;
}

// The negative form carries its own trailing space, so a format such as "%sоткрыт" reads correctly
// with either result.
const char* ok(bool good)
{
    return good ? "" : CP866_TEXT("НЕ ");
}

// Error text is fetched only for a non-zero code, so a successful command does not log text left
// by an earlier failure. Call it after isCommandComplete, since judging the code is what records
// the error. The string is returned by value, and its c_str() in a log call lives until that call
// ends.
std::string message(int code)
{
    return code ? fbErrorSnapshot().errMess : std::string();
}

// The fixed buyer address of a cash document's close: none.
const char kCashDocBuyer[] = "";

}  // namespace

BiosOpenDoc::BiosOpenDoc() : cashier(CP866_TEXT("Кассир")) {}

// Defaults let a position that is only partly filled still go out with a name, number 1 and
// department 1. The barcode starts as eighteen '0' characters rather than an empty string.
BiosPosition::BiosPosition()
{
    name = CP866_TEXT("Товар не задан");
    barcode = std::string(18, '0');
    posNumber = 1;
    department = 1;
    discountKind = 0;
    calcMethod = 4;
    calcObject = 1;
}

// Takes no lock: the callers here, insRes and sendReceiptLocked, already hold the command mutex.
// documentOpen becomes true only when the core accepts the command, and the later cancel decisions
// depend on that flag. A refusal goes through fillErrorCodes and leaves the flag as it was.
bool BIOS::RUS::openDoc(const OPEN_DOC* doc)
{
    logDBG_c(0, "%s", CP866_TEXT("BIOS::openDoc()  Открытие Документа на заполнение..."));
    if (!linked(*this, "BIOS::openDoc()"))
        return false;
    if (!doc) {
        logERR_c(0, "OPEN DOC NULL POINTER!!!");
        return false;
    }
    const int code = libOpenDocument(doc->type, doc->format, doc->print, doc->department, doc->cashier.c_str(), 11,
                                     doc->taxSystem);
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    if (!good)
        fillErrorCodes(code);
    else
        documentOpen = true;
    logDBG_c(0, CP866_TEXT("Документ %sоткрыт! Код ответа = %d"), ok(good), code);
    return good;
}

// Sends the cancel without looking at documentOpen, so callers that care test the flag first. It
// takes no lock, which lets correctionReceipt, insRes and sendReceiptLocked call it while they
// hold the mutex. If the core refuses, documentOpen keeps its value and a later call can try the
// cancel again.
bool BIOS::RUS::cancelDoc()
{
    logWARN_c(0, "%s", CP866_TEXT("Аннулирование Документа..."));
    if (!linked(*this, "BIOS::cancelDoc()"))
        return false;
    const int code = libCancelDocument();
    if (!isCommandComplete(code, FB_OPERATION_LEVEL_1)) {
        logERR_c(0, CP866_TEXT("Документ НЕ анулирован! Код ответа = %d"), code);
        return false;
    }
    documentOpen = false;
    logDBG_c(0, CP866_TEXT("Документ анулирован! Код ответа = %d"), code);
    return true;
}

// Locking entry point for outside callers. Code that already holds cmdMutex_ must use
// rus_->cancelDoc() instead, because std::mutex cannot be locked twice by one thread.
bool BIOS::cancelDoc()
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    return rus_->cancelDoc();
}

// Conditional form of the cancel: with no document marked open it reports success and sends no
// cancel command. The status request runs before cmdMutex_ is taken here.
bool BIOS::cancelDocBIOS()
{
    rus_->fs_status_get();
    if (!rus_->documentOpen)
        return true;
    std::lock_guard<std::mutex> g(cmdMutex_);
    return rus_->cancelDoc();
}

bool BIOS::isDocCanceled()
{
    logWARN_c(0, "%s BIOS doc is %scanceled", "isDocCanceled", "not ");
    return false;
}

// Builds one AdditionalReq from the position and its agent and sends it ahead of the position
// itself. The agent type decides which agent fields are filled; the rest keep the defaults of
// AdditionalReq. An empty agent name or an unknown type ends the method before anything reaches
// the core.
bool BIOS::RUS::addExtraReq(const Position& pos)
{
    logERR_c(0, "%s", CP866_TEXT("Установка дополнительных реквизитов позиции..."));
    AdditionalReq req;
    req.productCode = pos.productCode;
    req.extraPosField = pos.extraField;
    const Agent& a = pos.agent;
    req.agentType = static_cast<uint16_t>(a.getAgentType());
    if (a.getAgentName().empty()) {
        logERR_c(0, "%s unknown agent name!", "addExtraReq");
        return false;
    }
    // The supplier's phone, name and INN are common to every agent kind handled below, so one
    // lambda fills them and the cases differ only in the operator fields.
    auto supplier = [&] {
        req.supplierPhone = a.get(Agent::ATTR_PROVIDER_TEL_NUM);
        req.supplierName = a.get(Agent::ATTR_PROVIDER_NAME);
        req.supplierInn = a.get(Agent::ATTR_PROVIDER_INN);
    };
    switch (a.getAgentType()) {
    // Not an error: the product code or the extra field alone can bring a position here, and those
    // still have to be sent.
    case Agent::WITHOUT_AGENT:
        logWARN_c(0, "%s agent is off!", "addExtraReq");
        break;
    case Agent::BANK_PAYING_AGENT:
    case Agent::BANK_PAYING_SUBAGENT:
        req.transferOperatorAddress = a.get(Agent::ATTR_TRANSFER_OPERATOR_ADRESS);
        req.transferOperatorInn = a.get(Agent::ATTR_TRANSFER_OPERATOR_INN);
        req.transferOperatorName = a.get(Agent::ATTR_TRANSFER_OPERATOR_NAME);
        req.transferOperatorPhone = a.get(Agent::ATTR_TRANSFER_OPERATOR_TEL_NUM);
        req.payingAgentOperation = a.get(Agent::ATTR_PAYING_AGENT_OPERATION);
        req.payingAgentPhone = a.get(Agent::ATTR_AGENT_TEL_NUM);
        supplier();
        break;
    // The paying kinds carry the billing operator's phone, while the bank kinds above carry the
    // transfer operator's address, INN, name and phone plus the operation.
    case Agent::PAYING_AGENT:
    case Agent::PAYING_SUBAGENT:
        req.payingAgentPhone = a.get(Agent::ATTR_AGENT_TEL_NUM);
        req.paymentOperatorPhone = a.get(Agent::ATTR_BILLING_OPERATOR_TEL_NUM);
        supplier();
        break;
    case Agent::ATTORNEY_AGENT:
    case Agent::COMMISION_AGENT:
    case Agent::SIMPLE_AGENT:
        supplier();
        break;
    default:
        logERR_c(0, CP866_TEXT("%s  Ошибка! Неизвестный тип агента на позицию! AgentType = %u"), "addExtraReq",
                 static_cast<unsigned>(a.getAgentType()));
        return false;
    }
    const int code = libSetPosAddReq(req);
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Установка доп реквизитов на позицию %s завершена!Код ответа = %d. Сообщение ='%s'"),
             pos.name.c_str(), code, message(code).c_str());
    return good;
}

// Sends a position in up to two commands, first the additional requisites and then the position.
// It expects the mutex to be held by the caller, as in sendReceiptLocked. The pointer is checked
// before any field is read.
bool BIOS::RUS::addPositionToCheck(const Position* pos)
{
    logDBG_c(0, "%s", CP866_TEXT("Добавление позиции..."));
    if (!linked(*this, "addPositionToCheck"))
        return false;
    if (!pos) {
        logERR_c(0, "NULL POSITION ERROR!!!");
        return false;
    }
    // Any one of the three is enough: a product code, an agent or an extra field. A plain position
    // skips the extra command. If the requisites are refused the position is not sent, so it
    // cannot enter the receipt without them.
    if (!pos->productCode.empty() || pos->agent.getAgentType() != Agent::WITHOUT_AGENT || !pos->extraField.empty())
        if (!addExtraReq(*pos))
            return false;
    const int code = SolumLib::libAddPosition(*pos);
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Добавление позиции %s завершено!Код ответа = %d. Сообщение ='%s'"),
             good ? "" : CP866_TEXT("НЕ"), code, message(code).c_str());
    return good;
}

// Text form of the requisite command for callers outside a receipt transaction. It locks *cmdMutex
// itself, so it must not be called while that mutex is held; addExtraReq uses the structured
// overload and takes no lock.
bool BIOS::RUS::setPosAddReq(const std::string& text)
{
    std::lock_guard<std::mutex> g(*cmdMutex);
    if (!linked(*this, "setPosAddReq"))
        return false;
    return isCommandComplete(libSetPosAddReq(text.c_str()), FB_OPERATION_LEVEL_1);
}

// Sends a single command and relies on the caller for locking. The code is judged before message()
// reads the error text, and that order has to stay.
bool BIOS::RUS::subTotal()
{
    logDBG_c(0, "%s", CP866_TEXT("Подытог чека..."));
    if (!linked(*this, "subTotal"))
        return false;
    const int code = libSubTotal();
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Подытог чека %s завершен!Код ответа = %d. Сообщение ='%s'"), ok(good), code,
             message(code).c_str());
    return good;
}

// The name is mandatory and is checked before the core is called. The amount is unsigned, so
// unlike addMarginRubles there is no sign to test.
bool BIOS::RUS::addDiscountRubles(const std::string& name, uint64_t amount)
{
    logDBG_c(0, "%s", CP866_TEXT("Добавление скидки на чек... "));
    if (!linked(*this, "addDiscountRubles"))
        return false;
    if (name.empty()) {
        logERR_c(0, CP866_TEXT("%s  Ошибка! Отсутствует название скидки!"), "addDiscountRubles");
        return false;
    }
    const int code = libAddDiscount(1, name.c_str(), amount);
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Скидка %s добавлена! Код ответа = %d. Сообщение ='%s'"), ok(good), code,
             message(code).c_str());
    return good;
}

// The amount is a signed int here, so a negative value is refused before the call. Zero passes the
// check and is left to the core.
bool BIOS::RUS::addMarginRubles(const std::string& name, int amount)
{
    logDBG_c(0, "%s", CP866_TEXT("Добавление наценки на чек... "));
    if (!linked(*this, "addMarginRubles"))
        return false;
    if (name.empty()) {
        logERR_c(0, CP866_TEXT("%s  Ошибка! Отсутствует название наценки!"), "addMarginRubles");
        return false;
    }
    if (amount < 0) {
        logERR_c(0, CP866_TEXT("%s  Ошибка! Неверная сумма = %d"), "addMarginRubles", amount);
        return false;
    }
    const int code = libAddMargin(1, name.c_str(), amount);
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logDBG_c(0, CP866_TEXT("Наценка %s добавлена! Код ответа = %d. Сообщение ='%s'"), ok(good), code,
             message(code).c_str());
    return good;
}

// Prints a text line about a discount; the sum reaches the core only as characters in that line.
// It does not lock, because sendReceiptLocked calls it with cmdMutex_ held.
bool BIOS::printDiscount(double sum, const std::string& name)
{
    logERR_c(0, CP866_TEXT("%s:: Добавление в ПФ суммарной скидки по всем позициям = %f"), "printDiscount", sum);
    if (name.empty()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка! текст скидки не был указан"), "printDiscount");
        return false;
    }
    // Written as a negated comparison so that NaN is refused too, along with zero, negative sums
    // and anything under 0.01.
    if (!(sum >= 0.01)) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка! Неадекватная сумма скидки = '%f'"), "printDiscount", sum);
        return false;
    }
    // The name is padded on the right to 24 bytes, then come a space and the sum right-aligned in
    // 16, which gives 41 bytes. For 12.5 the second column is eleven spaces and "12.50". A name
    // longer than 24 bytes pushes the sum to the right, and snprintf cuts the line at 127 bytes to
    // fit the buffer.
    char line[128];
    std::snprintf(line, sizeof line, "%-*s %*.2f", 24, name.c_str(), 16, sum);
    const int code = libPrintRequisite(0, 1, line, nullptr, nullptr, nullptr);
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_2);
    logDBG_c(0, CP866_TEXT("%s:: Добавление в ПФ скидки %sвыполнено! Код ответа = %d"), "printDiscount",
             good ? "" : CP866_TEXT(" НЕ "), code);
    return good;
}

// Tests connected_ because it belongs to the outer class, where the RUS link check is not used.
// The sum is in roubles: sendReceiptLocked divides its stored amounts by 100 before calling. It
// takes no lock of its own.
bool BIOS::addPaymentToCheck(const PAYMENT* payment)
{
    if (!connected_) {
        logERR_c(0, CP866_TEXT("%s  Ошибка! Соединение не проинициализированно!"), "addPaymentToCheck");
        return false;
    }
    logDBG_c(0, "%s", CP866_TEXT("Добавление оплаты... "));
    if (!payment) {
        logERR_c(0, "NULL PAYMENT POINTER!!!");
        return false;
    }
    const int code = libAddPayment(payment->index, payment->sum, payment->text.c_str());
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    logERR_c(0, CP866_TEXT("Оплата %s добавлена! Код ответа = %d. Сообщение ='%s'"), ok(good), code,
             message(code).c_str());
    return good;
}

// Returns zero for success, the reverse of the bool methods around it. No agent counts as success
// with nothing sent, and an unknown type returns 1. Otherwise the agent sign goes first, then the
// tags from the table chosen for the type, then the supplier's INN if there is one.
int BIOS::RUS::addAgentToCheck(const Agent& agent)
{
    const unsigned type = static_cast<unsigned>(agent.getAgentType());
    logDBG_c(0, CP866_TEXT("Добавление агентов на чек (маска): %d"), static_cast<int>(type));
    struct Tag {
        int tag;
        Agent::AGENT_ATTRIBUTES attr;
    };
    // Each table pairs a requisite tag with the agent attribute that supplies its value, and the
    // entries are sent in table order. A new tag for a kind needs only a new row, because the end
    // pointer is computed from the array size.
    static const Tag kBank[] = {{1075, Agent::ATTR_TRANSFER_OPERATOR_TEL_NUM}, {1044, Agent::ATTR_PAYING_AGENT_OPERATION},
                                {1073, Agent::ATTR_AGENT_TEL_NUM},             {1026, Agent::ATTR_TRANSFER_OPERATOR_NAME},
                                {1005, Agent::ATTR_TRANSFER_OPERATOR_ADRESS},  {1016, Agent::ATTR_TRANSFER_OPERATOR_INN},
                                {1171, Agent::ATTR_PROVIDER_TEL_NUM}};
    static const Tag kPaying[] = {{1073, Agent::ATTR_AGENT_TEL_NUM},
                                  {1074, Agent::ATTR_BILLING_OPERATOR_TEL_NUM},
                                  {1171, Agent::ATTR_PROVIDER_TEL_NUM}};
    static const Tag kSimple[] = {{1171, Agent::ATTR_PROVIDER_TEL_NUM}};
    // The supplier phone table is the default, so the attorney, commission and simple agents only
    // log their kind and leave the range as it is.
    const Tag* begin = kSimple;
    const Tag* end = kSimple + 1;
    switch (agent.getAgentType()) {
    case Agent::WITHOUT_AGENT:
        logDBG_c(0, "%s Without agent", "addAgentToCheck");
        return 0;
    case Agent::BANK_PAYING_AGENT:
    case Agent::BANK_PAYING_SUBAGENT:
        logDBG_c(0, type == 1 ? "%s\t\tBANK_PAYING_AGENT" : "%s\t\tBANK_PAYING_SUBAGENT", "addAgentToCheck");
        begin = kBank;
        end = kBank + sizeof kBank / sizeof kBank[0];
        break;
    case Agent::PAYING_AGENT:
    case Agent::PAYING_SUBAGENT:
        logDBG_c(0, type == 4 ? "%s\t\tPAYING_AGENT" : "%s\t\tPAYING_SUBAGENT", "addAgentToCheck");
        begin = kPaying;
        end = kPaying + sizeof kPaying / sizeof kPaying[0];
        break;
    case Agent::ATTORNEY_AGENT:
        logDBG_c(0, "%s\t\tATTORNEY_AGENT", "addAgentToCheck");
        break;
    case Agent::COMMISION_AGENT:
        logDBG_c(0, "%s\t\tCOMMISION_AGENT", "addAgentToCheck");
        break;
    case Agent::SIMPLE_AGENT:
        logDBG_c(0, "%s\t\tSIMPLE_AGENT", "addAgentToCheck");
        break;
    default:
        logDBG_c(0, "%s\t\tUnknown agent type!", "addAgentToCheck");
        return 1;
    }
    // The sign is the numeric type after a '#', so a type of 4 is sent as "#4".
    const std::string sign = "#" + std::to_string(type);
    // Each refusal is also judged, so the error globals name it.
    auto send = [](int tag, int kind, const std::string& value) {
        const int code = libPrintRequsitOFD(tag, kind, "", value.c_str());
        if (code)
            isCommandComplete(code, FB_OPERATION_LEVEL_1);
        return code;
    };
    // Codes are combined with OR and sending goes on after a refusal, so the final value only
    // tells zero from non-zero. Refusals 2 and 4 would give 6, which is the code of neither
    // command.
    int result = send(1057, 64, sign);
    for (const Tag* t = begin; t != end; ++t)
        result |= send(t->tag, 1, agent.get(t->attr));
    // The INN is left out when empty, while the table attributes above are sent even if their
    // value is empty.
    const std::string inn = agent.get(Agent::ATTR_PROVIDER_INN);
    if (!inn.empty())
        result |= send(1226, 1, inn);
    return result;
}

// Closes the document and brings the fiscal data back into the caller's receipt. The fields are
// copied only after the core accepts the close, so a failed attempt leaves the receipt unchanged
// and documentOpen set, and the caller can still cancel. Locking is the caller's job.
bool BIOS::RUS::closeDoc(RECEIPT& receipt)
{
    logDBG_c(0, "%s", CP866_TEXT("Закрытие Документа..."));
    if (!linked(*this, "closeDoc"))
        return false;
    CloseDocParam p;
    p.flags = 1;
    p.buyerAddress = receipt.buyerAddress;
    p.closeFlags = 0;
    p.placeSettle = receipt.place;
    p.automatNumber = receipt.automat;
    p.userReqName = receipt.userReqName;
    p.userReqValue = receipt.userReqValue;
    p.buyer = receipt.buyer;
    p.buyerInn = receipt.buyerInn;
    CloseDocResult r;
    const int code = libCloseDocument(p, r);
    if (!isCommandComplete(code, FB_OPERATION_LEVEL_1)) {
        logERR_c(0, CP866_TEXT("Документ НЕ закрыт! Код ответа = %d. Сообщение ='%s'"), code, message(code).c_str());
        fillErrorCodes(code);
        return false;
    }
    // These values exist only once the document is closed: the document and shift numbers, the
    // receipt number, the fiscal sign and the date and time.
    receipt.fdNumber = static_cast<uint32_t>(r.fdNumber);
    receipt.fiscalSign = r.fiscalSign;
    receipt.shiftNumber = static_cast<uint32_t>(r.shiftNumber);
    receipt.receiptNumber = static_cast<uint32_t>(r.receiptNumber);
    receipt.date = r.date;
    receipt.time = r.time;
    documentOpen = false;
    logDBG_c(0, CP866_TEXT("Документ закрыт! Код ответа = %d. Сообщение ='%s'"), code, message(code).c_str());
    return true;
}

// Short close for documents whose fiscal numbers are not needed; insRes uses it for cash
// documents. The result of the close is not handed back, but documentOpen and the error codes are
// handled as in the overload above.
bool BIOS::RUS::closeDoc(const std::string& buyerAddress)
{
    logDBG_c(0, "%s", CP866_TEXT("Закрытие Документа..."));
    if (!linked(*this, "closeDoc"))
        return false;
    const int code = libCloseDocumentLite(1, buyerAddress.c_str(), 0);
    if (!isCommandComplete(code, FB_OPERATION_LEVEL_1)) {
        logERR_c(0, CP866_TEXT("Документ НЕ закрыт! Код ответа = %d. Сообщение ='%s'"), code, message(code).c_str());
        fillErrorCodes(code);
        return false;
    }
    documentOpen = false;
    logDBG_c(0, CP866_TEXT("Документ закрыт! Код ответа = %d. Сообщение ='%s'"), code, message(code).c_str());
    return true;
}

// Holds the mutex over both the cancel and the correction, so another command using the same mutex
// cannot slip in between them.
bool BIOS::RUS::correctionReceipt(const CorrectionReceipt& c)
{
    std::lock_guard<std::mutex> g(*cmdMutex);
    if (!linked(*this, "correctionReceipt"))
        return false;
    // The result of this cancel is not checked. If it fails, the correction is still tried and its
    // own code decides the outcome.
    if (documentOpen)
        cancelDoc();
    if (!isCommandComplete(libCorrectionReceipt(c), FB_OPERATION_LEVEL_1)) {
        logERR_c(0, "CORRECTION RECEIPT ERROR!!!");
        return false;
    }
    return true;
}

// Runs a whole cash document under one lock: cancel a leftover document, open, move the cash,
// close. Once the open has succeeded, each failure path cancels, so the half-filled document does
// not block the next one. The helpers it calls must stay free of locking.
bool BIOS::RUS::insRes(const OPEN_DOC* doc, double sum)
{
    if (!doc) {
        logERR_c(0, "NULL DOC POINTER!!!");
        return false;
    }
    std::lock_guard<std::mutex> g(*cmdMutex);
    if (!linked(*this, "insRes"))
        return false;
    if (documentOpen) {
        logWARN_c(0, CP866_TEXT("%s: Закрытие ранее открытого документа!"), "insRes");
        cancelDoc();
    }
    if (!openDoc(doc)) {
        logERR_c(0, "OPEN DOC ERROR!!!");
        return false;
    }
    // The raw code decides the branch. isCommandComplete is called for its effect of recording the
    // error, so its return value is ignored.
    const int code = libCashInOut(CP866_TEXT("рубли"), sum);
    if (code != 0) {
        isCommandComplete(code, FB_OPERATION_LEVEL_1);
        logERR_c(0, "libCashInOut ERROR!!!");
        cancelDoc();
        return false;
    }
    // A refused close leaves documentOpen true; the cancel clears it if the core accepts.
    if (!closeDoc(std::string(kCashDocBuyer))) {
        cancelDoc();
        return false;
    }
    return true;
}

// Copies the last receipt's data only on success; after a refusal the caller's structure is
// untouched. The log lines below run in both cases, so after a failure they show whatever the
// caller passed in. The core's discounts value goes into sum2.
bool BIOS::RUS::rec_fis_data_get(RECEIPT_FIS_DATA& data)
{
    std::lock_guard<std::mutex> g(*cmdMutex);
    if (!linked(*this, "rec_fis_data_get"))
        return false;
    LastReceiptData d;
    const int code = libGetLastRecieptData(d);
    const bool good = isCommandComplete(code, FB_OPERATION_LEVEL_1);
    if (good) {
        data.type = d.type;
        data.counter = d.counter;
        data.purchase = d.purchase;
        data.docNumber = d.docNumber;
        data.sum = d.sum;
        data.sum2 = d.discounts;
        data.fiscalSign = d.fiscalSign;
        data.fdNumber = d.fdNumber;
    }
    logDBG_c(0, CP866_TEXT("RUS rec_fis_data_get():: %sВЫПОЛНЕНО! fpd = %s \t fd = %d"), ok(good),
             data.fiscalSign.c_str(), data.fdNumber);
    logDBG_c(0, "\tType: %d", data.type);
    logDBG_c(0, "\tCurrent operation counter: %s", data.counter.c_str());
    logDBG_c(0, "\tPurchase number: %d", data.purchase);
    logDBG_c(0, "\tDocument number: %d", data.docNumber);
    logDBG_c(0, "\tSum: %f", data.sum);
    logDBG_c(0, "\tFPD: %s", data.fiscalSign.c_str());
    logDBG_c(0, "\tFD: %d", data.fdNumber);
    return good;
}

bool BIOS::RUS::printQRcode(const std::string& text)
{
    std::lock_guard<std::mutex> g(*cmdMutex);
    if (!linked(*this, "printQRcode"))
        return false;
    // The print code is kept and judged after the two paper scrolls, so the paper moves even when
    // the barcode was refused and the result still reflects the print.
    const int code = libPrintBarCode(1, 8, 255, 8, text.c_str());
    scrollPaper();
    scrollPaper();
    return isCommandComplete(code, FB_OPERATION_LEVEL_2);
}

// Entry point for sending a receipt. It settles the cases that need no core command, then holds
// cmdMutex_ for the whole transaction, so commands that use the same mutex cannot land inside an
// open receipt.
bool BIOS::receipt_send_rf_bios(BiosReceipt* receipt, const Config& config)
{
    // This test comes before the null check, so in non-fiscal mode the call reports success
    // without looking at the receipt.
    AmI* ami = AmI::instance(config.ARTICLE, &config);
    if (ami && ami->aBus()) {
        logWARN_c(0, "%s NOT FISCAL MODE!", "receipt_send_rf_bios");
        return true;
    }
    logDBG_c(0, "RECEIPT SEND IN BIOS RUS ...");
    if (!receipt) {
        logERR_c(0, "%s: NULL RECEIPT POINTER!!!", "receipt_send_rf_bios");
        return false;
    }
    std::lock_guard<std::mutex> g(cmdMutex_);
    // Cleared under the lock before each attempt, so text found here afterwards belongs to this
    // receipt and not to an earlier one.
    lastExtendedError.clear();
    return sendReceiptLocked(*receipt);
}

// Requires cmdMutex_ to be held. After the open, failures do not return at once: they clear good,
// the later steps are skipped, and control reaches the common tail that reads the extended error
// and cancels. The order is positions, payments, total discount, agents, receipt requisite, close.
bool BIOS::sendReceiptLocked(BiosReceipt& receipt)
{
    static const char* const kWho = "receipt_send_rf_bios";
    RUS& rus = *rus_;
    if (rus.documentOpen) {
        logWARN_c(0, CP866_TEXT("%s: Анулирование ранее открытого документа!"), kWho);
        rus.cancelDoc();
    }
    // Overrides any format the caller put in the header, so the receipt is always opened as a
    // packet document.
    receipt.header.format = DOC_FORMAT_PACKET;
    // Returns directly, without the cancel at the end, because no document was opened by this
    // call.
    if (!rus.openDoc(&receipt.header)) {
        logERR_c(0, CP866_TEXT("%s: Не удалось открыть документ!"), kWho);
        return false;
    }
    bool good = true;
    double discount = 0;
    for (const BiosPosition& pos : receipt.positions) {
        if (!rus.addPositionToCheck(&pos)) {
            good = false;
            break;
        }
        // A non-zero discount below 0.01, a negative one included, is refused by printDiscount and
        // fails the whole receipt. Accepted ones are added up for the summary line: 10.50 and 4.50
        // later print as 15.00.
        if (pos.discountSum != 0) {
            if (!printDiscount(pos.discountSum, CP866_TEXT(" Скидка"))) {
                logERR_c(0, CP866_TEXT("%s: Ошибка добавления скидки на позицию: '%s'"), kWho, pos.discountText.c_str());
                good = false;
                break;
            }
            discount += pos.discountSum;
        }
    }
    if (good) {
        PAYMENT pay;
        // An index below 16 names one payment type for the whole sum. Amounts are stored in
        // hundredths, so a paySum of 12550 is sent as 125.50. From 16 up, the split is taken from
        // rus.payments.
        if (receipt.payIndex < 16) {
            pay.index = receipt.payIndex;
            pay.sum = receipt.paySum / 100.0;
            logDBG_c(0, CP866_TEXT("%s:: Добавление простой оплаты::    номер = %d сумма = %f"), kWho, pay.index,
                     pay.sum);
            if (!addPaymentToCheck(&pay)) {
                logERR_c(0, CP866_TEXT("%s:: ОШИБКА ПРИ ДОБАВЛЕНИИ ПРОСТОЙ ОПЛАТЫ!!!!! номер = %d сумма = %f"), kWho,
                         pay.index, pay.sum);
                good = false;
            }
        } else if (rus.payments.empty()) {
            logERR_c(0, CP866_TEXT("%s:: НЕИЗВЕСТНЫЙ ТИП ОПЛАТЫ! Некорректный индекс оплаты = %d"), kWho,
                     receipt.payIndex);
            good = false;
        } else {
            // Non-cash parts go first and cash, key 0, is held back until after the loop. With {0:
            // 5000, 1: 2500} the core gets index 1 with 25.00 and then index 0 with 50.00. Zero
            // amounts are skipped.
            for (const auto& p : rus.payments) {
                if (p.first == 0 || p.second == 0)
                    continue;
                pay.index = static_cast<uint8_t>(p.first);
                pay.sum = static_cast<double>(p.second) / 100.0;
                logDBG_c(0, CP866_TEXT("%s:: Добавление смешанной оплаты::    номер = %d сумма = %f"), kWho, pay.index,
                         pay.sum);
                if (!addPaymentToCheck(&pay)) {
                    logERR_c(0, CP866_TEXT("%s:: ОШИБКА ПРИ ДОБАВЛЕНИИ СМЕШАННОЙ ОПЛАТЫ!!!!! номер = %d сумма = %f"),
                             kWho, pay.index, pay.sum);
                    good = false;
                    break;
                }
            }
            // find() is used because operator[] would insert a zero cash entry, which would change
            // the size tested in the branch below.
            auto cash = rus.payments.find(0);
            if (good && cash != rus.payments.end() && cash->second != 0) {
                pay.index = 0;
                pay.sum = static_cast<double>(cash->second) / 100.0;
                logDBG_c(0, CP866_TEXT("%s:: Добавление наличных к смешанной оплате:: сумма = %f"), kWho, pay.sum);
                if (!addPaymentToCheck(&pay)) {
                    logERR_c(0,
                             CP866_TEXT("%s:: ОШИБКА ПРИ ДОБАВЛЕНИИ НАЛИЧНЫХ К СМЕШАННОЙ ОПЛАТЕ!!!!! номер = %d сумма = %f"),
                             kWho, pay.index, pay.sum);
                    good = false;
                }
            } else if (good && rus.payments.size() == 1 && rus.payments.begin()->second == 0) {
                // Reached when the only entry has a zero amount, such as {2: 0}. The loop and the
                // cash step both skip it, so without this line the receipt would reach its close
                // with no payment at all.
                pay.index = static_cast<uint8_t>(rus.payments.begin()->first);
                pay.sum = 0;
                logDBG_c(0, CP866_TEXT("%s:: Добавление ФИКТИВНОЙ оплаты на 0"), kWho);
                if (!addPaymentToCheck(&pay)) {
                    logERR_c(0, CP866_TEXT("%s:: ОШИБКА ПРИ ДОБАВЛЕНИИ НАЛИЧНЫХ(=НОЛЬ)!!!!! номер = %d сумма = %f"),
                             kWho, pay.index, pay.sum);
                    good = false;
                }
            }
        }
        // The summary line is printed after the payments, and only if some position had a
        // discount.
        if (good && discount != 0 && !printDiscount(discount, CP866_TEXT("ВАША СКИДКА"))) {
            logERR_c(0, CP866_TEXT("%s: Ошибка добавления скидки на чек: '%s'"), kWho, receipt.discountText.c_str());
            good = false;
        }
        if (good && rus.addAgentToCheck(receipt.agent) != 0) {
            logERR_c(0, CP866_TEXT("%s: Ошибка добавления агентов на чек!!!"), kWho);
            good = false;
        }
    }
    // The receipt requisite goes out whether or not the filling succeeded.
    if (!receipt.addReq.empty()) {
        // Cut to 16 bytes, so a 20-byte value loses its last four. Success here cannot hide an
        // earlier failure, because the result is combined with good, while a refusal alone is
        // enough to prevent the close.
        const std::string req = receipt.addReq.substr(0, 16);
        const int code = libPrintRequsitOFD(1192, 1, "", req.c_str());
        const bool sent = isCommandComplete(code, FB_OPERATION_LEVEL_1);
        logDBG_c(0, "%s print add purchase requisite %s", kWho, sent ? "success" : "falied!");
        good = good && sent;
    }
    // Shortens the caller's own receipt, and must come before closeDoc, which copies place into
    // the close parameters.
    if (receipt.place.size() > 256)
        receipt.place.resize(256);
    if (good) {
        logERR_c(0, "Start Measure close function");
        // The flag is true only while the close command runs. It is cleared before the result is
        // examined, so success and refusal both leave it false.
        IsCloseFunctionRun = true;
        good = rus.closeDoc(receipt);
        IsCloseFunctionRun = false;
        if (good) {
            logDBG_c(0, "%s", CP866_TEXT("УСПЕШНАЯ ОТПРАВКА ЧЕКА В БИОС"));
            return true;
        }
    }
    // Read before the cancel, which is another judged command and could replace the error that
    // explains this failure. The result of the cancel does not matter here, as the method returns
    // false either way.
    lastExtendedError = rus.getExtendedErrorCode();
    logERR_c(0, CP866_TEXT("%s:: Расширенное сообщение об ошибке: '%s'"), kWho,
             Convert::escapingOfQuotes(lastExtendedError).c_str());
    rus.cancelDoc();
    logERR_c(0, "%s", CP866_TEXT("ОШИБКА ОТПРАВКИ ЧЕКА В БИОС!!!"));
    return false;
}
