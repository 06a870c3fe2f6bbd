// The receipts store's purchase backups, single deletions, cancelled
// document numbers and the removal of old receipts.
#include "receiptsDb.h"

#include "convert.h"
#include "logstore/logstore.h"

#include <cstdio>
#include <ctime>

int ReceiptsDb::loadPurchaseBackup(Receipt_new& receipt)
{
    std::lock_guard<std::mutex> lock(mutex_);
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    return loadFirstReceipt("IS_BACKUP!=0 LIMIT 1", __PRETTY_FUNCTION__, &receipt);
}

int ReceiptsDb::hasPurchaseBackup()
{
    std::lock_guard<std::mutex> lock(mutex_);
    foundReceipt.clear();
    const int rc = queryRows(opGetReceipt, std::string("SELECT ID FROM RECEIPTS WHERE IS_BACKUP!=0 LIMIT 1;") +
                                               kReceiptsEndRow, {});
    if (rc != 0) {
        logERR_c(0, "%s Failed to execute query!", __PRETTY_FUNCTION__);
        return -1;
    }
    return foundReceipt.empty() ? 0 : 1;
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
    const int rc = queryRows(opGetReceipt, std::string("SELECT ID FROM CANCELED WHERE ID=?;") + kReceiptsEndRow,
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

namespace {

// A wall-clock time as the cleaner's key orders it, YYMMDDHHMM.
std::string ageKeyOf(const tm& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d", t.tm_year - 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min);
    return text;
}

}  // namespace

int ReceiptsDb::removeOldReceipts()
{
    std::lock_guard<std::mutex> lock(mutex_);
    idReceiptTime.clear();
    // Only the rows that may be old are read, through the index: those dated
    // up to ten minutes short of the limit, those dated after now (a clock
    // set back) and those whose date is not a plain one. Each is judged
    // below as every row was; the margin covers a pass that crosses a minute.
    std::string oldUpTo = "9999999999", after = oldUpTo;
    if (convert_) {
        tm now{};
        convert_->getDateTime(now);
        after = ageKeyOf(now);
        // Calendar arithmetic on the wall-clock fields, as the age is counted.
        tm fields = now;
        const time_t wall = timegm(&fields) - static_cast<time_t>(OLD_RECEIPT_MINUTES - 10) * 60;
        tm limit{};
        if (gmtime_r(&wall, &limit))
            oldUpTo = ageKeyOf(limit);
    }
    // Backups never go by age. Two ranges of the index, each searched on its
    // own (the planner would read the whole index for one OR of the two).
    const std::string rows = "SELECT ID, RECEIPT_CREATE_DATE FROM RECEIPTS WHERE IS_BACKUP=0 AND " + ageKey();
    const int rc = queryRows(opGetTimeAndId, rows + "<=? UNION ALL " + rows + ">? ORDER BY ID;" + kReceiptsEndRow,
                             {oldUpTo, after});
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
    const std::vector<std::string> found = idReceiptTime;
    for (size_t i = 0; i + 1 < found.size(); i += 2) {
        if (!convert_) {
            logERR_c(0, "%s, convert == nullprt!!!", __PRETTY_FUNCTION__);
            return -1;
        }
        tm now{};
        convert_->getDateTime(now);
        // Not reported to the cabinet is no reason to keep it: the fiscal
        // storage and the OFD hold every receipt.
        if (!Convert::date_difference(Convert::tmToStr(now), found[i + 1], OLD_RECEIPT_MINUTES))
            continue;
        logINFO_c(0, "DELETE OLD RECEIPT");
        receiptsRequest_.set("DELETE FROM RECEIPTS WHERE ID=?;", {found[i]});
        if (runReceipts() != 0) {
            logERR_c(0, "Failed to remove receipts!");
            return -1;
        }
        receiptsRequest_.set("DELETE FROM POSITIONS WHERE ID=?;", {found[i]});
        if (runReceipts() != 0) {
            logERR_c(0, "Failed to remove positions!");
            return -1;
        }
    }
    return 0;
}
