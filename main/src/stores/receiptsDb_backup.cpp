// The receipts store's purchase backups, single deletions, cancelled
// document numbers and the removal of old receipts.
#include "receiptsDb.h"

#include "convert.h"
#include "logstore/logstore.h"

#include <ctime>

int ReceiptsDb::loadPurchaseBackup(Receipt_new& receipt)
{
    std::lock_guard<std::mutex> lock(mutex_);
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    return loadFirstReceipt("IS_BACKUP!=0 LIMIT 1", __PRETTY_FUNCTION__, &receipt);
}

int ReceiptsDb::deleteAllPurchasesBackup()
{
    logWARN_c(0, "%s", __PRETTY_FUNCTION__);
    for (;;) {
        Receipt_new backup;
        const int loaded = loadPurchaseBackup(backup);
        if (loaded < 1)
            return loaded;
        // Another operation may run between the load and the deletion.
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string id = std::to_string(backup.ID);
        // Lines and receipt go together, in one commit.
        receiptsRequest_.set("DELETE FROM POSITIONS WHERE ID=?; DELETE FROM RECEIPTS WHERE ID=?;", {id, id});
        if (runRequest(Runner::RECEIPTS, receiptsRequest_, true) != 0) {
            logERR_c(0, "Failed to delete position!");
            return -1;
        }
    }
}

int ReceiptsDb::deleteReceipt(const Receipt_new& receipt)
{
    std::lock_guard<std::mutex> lock(mutex_);
    logDBG_c(0, "Delete receipt method!");
    receiptsRequest_.set("DELETE FROM POSITIONS WHERE ID=?;", {std::to_string(receipt.ID)});
    if (runReceipts() != 0) {
        logERR_c(0, "Failed to delete position!");
        return -1;
    }
    receiptsRequest_.set("DELETE FROM RECEIPTS WHERE FS_NUMBER=? AND SHIFT_NUM=? AND RECEIPT_NUM=?;",
                         {receipt.FS_NUMBER, std::to_string(receipt.SHIFT_NUM), std::to_string(receipt.RECEIPT_NUM)});
    if (runReceipts() != 0) {
        logERR_c(0, "Failed to delete receipt!");
        return -1;
    }
    return 0;
}

int ReceiptsDb::updateCanceledDoc(uint64_t number)
{
    std::lock_guard<std::mutex> lock(mutex_);
    receiptsRequest_.set("INSERT INTO CANCELED VALUES(?);", {std::to_string(number)});
    if (runReceipts() != 0) {
        logERR_c(0, "Failed to update canceled document!");
        return -1;
    }
    return 0;
}

bool ReceiptsDb::isReceiptCanceled(uint64_t number)
{
    std::lock_guard<std::mutex> lock(mutex_);
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    foundReceipt.clear();
    foundPositions.clear();
    const int rc = queryRows(opGetReceipt, "SELECT ID FROM CANCELED WHERE ID=?; SELECT COUNT(*) FROM RECEIPTS;",
                             {std::to_string(number)});
    if (rc != 0) {
        logERR_c(0, "Failed to execute query!");
        return false;
    }
    if (foundReceipt.empty()) {
        logDBG_c(0, "This receipt not found!");
        return false;
    }
    return true;
}

int ReceiptsDb::removeOldReceipts()
{
    std::lock_guard<std::mutex> lock(mutex_);
    idReceiptTime.clear();
    // Only the two columns the age needs; backups never go by age.
    const int rc = queryRows(opGetTimeAndId, "SELECT ID, RECEIPT_CREATE_DATE FROM RECEIPTS WHERE IS_BACKUP=0; "
                                             "SELECT COUNT(*) FROM RECEIPTS;");
    if (rc != 0) {
        logERR_c(0, "Failed to remove receipts!");
        return -1;
    }
    if (idReceiptTime.empty())
        return 0;
    if (idReceiptTime.size() % 2 != 0) {
        logERR_c(0, "idReceiptTime is incorrect, size = %d", static_cast<int>(idReceiptTime.size()));
        return -1;
    }
    const std::vector<std::string> rows = idReceiptTime;
    for (size_t i = 0; i + 1 < rows.size(); i += 2) {
        if (!convert_) {
            logERR_c(0, "%s, convert == nullprt!!!", __PRETTY_FUNCTION__);
            return -1;
        }
        tm now{};
        convert_->getDateTime(now);
        // Not reported to the cabinet is no reason to keep it: the fiscal
        // storage and the OFD hold every receipt.
        if (!Convert::date_difference(Convert::tmToStr(now), rows[i + 1], OLD_RECEIPT_MINUTES))
            continue;
        logINFO_c(0, "DELETE OLD RECEIPT");
        receiptsRequest_.set("DELETE FROM RECEIPTS WHERE ID=?;", {rows[i]});
        if (runReceipts() != 0) {
            logERR_c(0, "Failed to remove receipts!");
            return -1;
        }
        receiptsRequest_.set("DELETE FROM POSITIONS WHERE ID=?;", {rows[i]});
        if (runReceipts() != 0) {
            logERR_c(0, "Failed to remove positions!");
            return -1;
        }
    }
    return 0;
}
