// The report of every stored receipt to the cabinet: the receipt query that
// loads the next one, the purchase report step that posts it and marks it
// sent, and the readiness check of the fiscal storage for a cabinet's
// purchase.
#include "EncodeConvertor.h"
#include "bios.h"
#include "https_exchange.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "receiptsDb.h"

#include <algorithm>
#include <cstdio>

namespace {

// Asks the storage afresh; an unreadable answer counts as documents still due.
bool stillUnsent(BIOS::RUS& rus)
{
    return !rus.getOfdDisconnectStatus() || rus.getUndelegatedDocsCnt() != 0;
}

}  // namespace

int Menu::receipts_query()
{
    std::lock_guard<std::mutex> lock(cabinetMutex);
    logDBG_c(0, "RECEIPTS QUERY");
    if (receiptSendWait > 0) {
        logINFO_c(0, "RECEIPT SEND WAIT  %d", receiptSendWait);
        armCabinetStep(TASK_PURCHASE_REPORT);
        return 0;
    }
    cabinetReceipt.clear(Receipt_new::ALL_FIELDS);
    if (!receiptsDb) {
        logERR_c(0, "%s nullptr!", "int Menu::receipts_query()");
        return -1;
    }
    const int loaded = receiptPassedOver == 0
                           ? receiptsDb->updateReceiptsDb(&cabinetReceipt, 2)
                           : receiptsDb->loadReceiptNotSendedAfter(&cabinetReceipt, receiptPassedOver);
    if (loaded < 0) {
        logERR_c(0, "RECEIPT FOR CABINET LOAD ERROR!");
        return loaded;
    }
    logDBG_c(0, "COUNTERS AND RECEIPT LOAD SUCCESS");
    if (loaded == 0) {
        logDBG_c(0, "NOTHING TO SEND TO CABINET");
        return 0;
    }
    logDBG_c(0, "RECEIPT FOR CABINET READY");
    cabinetReceipt.display(Receipt_new::STANDARD_VIEW);
    receiptSendWait = 1;
    armCabinetStep(TASK_PURCHASE_REPORT);
    return 1;
}

int Menu::purchaseReport()
{
    logINFO_c(0, "PURCHASE REPORT");
    if (!cloud || !receiptsDb) {
        logERR_c(0, "%s nullptr!", "int Menu::purchaseReport()");
        return -1;
    }
    const auto done = [this] {
        receiptSendWait = 0;
        cabinetTask = TASK_IDLE;
    };
    // A receipt that cannot make a document never will: the ones after it go on.
    int refusal = 0;
    if (cloud->getTaxes())
        cloud->purchaseDocument(cabinetReceipt, refusal);
    if (refusal < 0) {
        logERR_c(0, "%s receipt ID = %llu passed over: %d", "purchaseReport",
                 static_cast<unsigned long long>(cabinetReceipt.ID), refusal);
        receiptPassedOver = std::max(receiptPassedOver, cabinetReceipt.ID);
        done();
        return refusal;
    }
    sendCounters();
    const int result = cloud->sendReceipt(&config, &cabinetReceipt);
    if (result != 0)
        return result;
    logINFO_c(0, "PURCHASE REPORT SUCCESS");
    cabinetReceipt.IS_CABINET_SEND = true;
    if (receiptsDb->updateReceiptsDb(&cabinetReceipt, 4) < 0)
        logERR_c(0, "RECEIPT UPDATE IN Db FAILED!");
    done();
    return 0;
}

bool Menu::isPurchaseAvailable(std::string& reason)
{
    static const char* const fn = "bool Menu::isPurchaseAvailable(std::string&)";
    logINFO_c(0, "%s", fn);
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus) {
        logERR_c(0, "%s nullptr!", fn);
        return false;
    }
    const auto refuse = [&reason](const char* utf8Text) { reason = toCp866(utf8Text); };
    if (!rus->fs_status_get()) {
        refuse("Обрыв связи с ФН");
    } else if (!rus->isFiscalMode_get()) {
        refuse("Нефискальный режим");
    } else if (rus->isPostFiscalMode_get()) {
        refuse("ФН закрыт");
    } else if (!ofdDisconnected30Days && rus->getOfdDisconnectStatus() && rus->getOFDdisconnect30days()) {
        refuse("Нет связи с ОФД 30 дней");
        ofdDisconnected30Days = true;
    } else if (ofdDisconnected30Days && stillUnsent(*rus)) {
        // Named once the 30 days were told; the purchases come back when the
        // storage has sent everything, not at the next start.
        char count[16];
        std::snprintf(count, sizeof count, "%u", rus->getUndelegatedDocsCnt());
        reason = toCp866("Необходимо отправить ") + count + toCp866(" документов в ОФД");
    } else if (rus->getMemOverflow()) {
        refuse("Память ФН переполнена");
    } else if (rus->getImmediateReplacement()) {
        refuse("Необходима срочная замена ФН");
    } else if (rus->getMemoryToOfdExhausted()) {
        refuse("Исчерпана память хранения ОФД");
    } else if (rus->getFSshiftParam()) {
        logINFO_c(0, "%s Success", fn);
        ofdDisconnected30Days = false;
        return true;
    }
    logERR_c(0, "%s", reason.c_str());
    int err = 0;
    reason = EncodeConvertor().CP866toUTF8(reason, &err);
    return false;
}
