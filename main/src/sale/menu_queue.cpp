// The purchase queue with its worker, the purchase backup, the last
// purchase number, the paper watchdog and the clean-up of the receipt.
#include "ami.h"
#include "agentsDB.h"
#include "bios.h"
#include "constants.h"
#include "counters.h"
#include "goods.h"
#include "menu.h"
#include "platform/ticks.h"
#include "receiptsDb.h"
#include "sqlWrapper.h"

#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kStageFiscal = 2;
// A failed store write is tried this often in all, with this pause between.
constexpr int kSaveAttempts = 3;
constexpr uint32_t kSaveRetryTicks = 50;
// The paper watchdog: the poll for the closing, and the wait for its end.
constexpr uint32_t kClosePollTicks = 10;
constexpr uint64_t kPaperWaitMs = 10000;
// The receipt's TYPE in its field mask.
constexpr uint64_t kReceiptTypeField = 1ULL << 36;

}  // namespace

bool Menu::addPurchaseInQueue(Receipt_new receipt)
{
    logINFO_c(0, "%s", __PRETTY_FUNCTION__);
    std::lock_guard<std::mutex> lock(purchaseQueueMutex);
    // Checked first: a receipt that is refused must not push out queued ones.
    const bool valid = config.STAGE < kStageFiscal ||
                       (receipt.SHIFT_NUM != 0 && receipt.FD_NUMBER != 0 && receipt.FPD_NUMBER != 0);
    if (!valid) {
        logERR_c(0, "%s invalid purchase!", "addPurchaseInQueue");
        return false;
    }
    if (purchaseQueue.size() >= purchaseQueueLimit) {
        logERR_c(0, "%s Queue is overfill!", __PRETTY_FUNCTION__);
        while (!purchaseQueue.empty() && purchaseQueue.size() >= purchaseQueueLimit)
            purchaseQueue.pop_front();
    }
    purchaseQueue.push_back(std::move(receipt));
    purchaseQueueWake = true;
    purchaseQueueCv.notify_one();
    return true;
}

void Menu::queuePurchasesRoutine()
{
    logINFO_c(0, "%s", __PRETTY_FUNCTION__);
    while (purchaseQueueRun) {
        logINFO_c(0, "%s Sleep zzz", __PRETTY_FUNCTION__);
        std::unique_lock<std::mutex> lock(purchaseQueueMutex);
        purchaseQueueCv.wait(lock, [this] { return (purchaseQueueWake && !purchaseQueue.empty()) || !purchaseQueueRun; });
        logINFO_c(0, "%s Wake up!", __PRETTY_FUNCTION__);
        while (!purchaseQueue.empty()) {
            const Receipt_new& front = purchaseQueue.front();
            // The edition is fixed since the Menu was built; the worker
            // does not read the menu thread's configuration for it.
            if (AmI::instance(std::string())->aBus() && counters) {
                counters->set(CURR_RECEIPT_NUM, static_cast<int64_t>(front.RECEIPT_NUM) + 1);
                counters->sale_by_cash(front.TOTAL_SUM_RECEIPT);
            }
            saveReceiptData(front);
            purchaseQueue.pop_front();
        }
        purchaseQueueWake = false;
    }
    std::lock_guard<std::mutex> lock(purchaseQueueMutex);
    --purchaseQueueWorkers;
    purchaseQueueCv.notify_all();
}

void Menu::queuePurchasesUp()
{
    logINFO_c(0, "%s", __PRETTY_FUNCTION__);
    {
        std::lock_guard<std::mutex> lock(purchaseQueueMutex);
        purchaseQueueRun = true;
        // A receipt queued before the start is not left waiting for another.
        purchaseQueueWake = !purchaseQueue.empty();
        ++purchaseQueueWorkers;
    }
    std::thread(&Menu::queuePurchasesRoutine, this).detach();
}

void Menu::queuePurchasesDown()
{
    logINFO_c(0, "%s", __PRETTY_FUNCTION__);
    std::lock_guard<std::mutex> lock(purchaseQueueMutex);
    purchaseQueueRun = false;
    purchaseQueueWake = true;
    purchaseQueueCv.notify_one();
}

bool Menu::purchaseQueueWorkerEnded(uint32_t ticks)
{
    std::unique_lock<std::mutex> lock(purchaseQueueMutex);
    return Platform_TickWaitFor(purchaseQueueCv, lock, ticks, [this] { return purchaseQueueWorkers == 0; });
}

namespace {

// Test tooling for the full-disk tests: under a test root (REGISTER_ROOT),
// VARNO_STORE_FAULT names a file whose presence fails the store writes of
// fiscalized receipts as a full disk fails them. On the board nothing happens.
bool storeFaultPoint()
{
    if (!std::getenv("REGISTER_ROOT"))
        return false;
    const char* path = std::getenv("VARNO_STORE_FAULT");
    if (!path || !*path || ::access(path, F_OK) != 0)
        return false;
    logERR_c(0, "%s", "SQL error: database or disk is full (injected)");
    return true;
}

// A fiscalized receipt that misses the store never reaches the cloud
// report: a failed write is tried again before it is given up.
template <class Write>
bool writeWithRetries(const char* who, const Receipt_new& receipt, Write write)
{
    bool saved = false;
    for (int attempt = 1; !saved && attempt <= kSaveAttempts; ++attempt) {
        if (attempt > 1)
            Platform_SleepTicks(kSaveRetryTicks);
        saved = write() == 0;
        if (!saved)
            logERR_c(0, "%s", "Error insert receipt in base!!!");
    }
    if (saved)
        logDBG_c(0, "%s", "Save receipts in data base OK!");
    else
        logERR_c(0, "%s purchase # %lu is not saved after %d attempts!", who,
                 static_cast<unsigned long>(receipt.FD_NUMBER), kSaveAttempts);
    return saved;
}

// A store that lost its tables (a file moved aside, never made) gets them
// again before a receipt or its backup is written: neither is lost for want
// of a table. False without a store.
bool storeReady(ReceiptsDb* db)
{
    if (!db)
        return false;
    db->checkReceiptsDb();
    return true;
}

}  // namespace

bool Menu::saveReceiptData(Receipt_new receipt)
{
    logERR_c(0, "%s purchase # %lu\trem id :\t%s date :\t%02d.%02d.%02d %02d:%02d:%02d ...", __PRETTY_FUNCTION__,
             static_cast<unsigned long>(receipt.FD_NUMBER), receipt.REM_ID.c_str(), receipt.DAY, receipt.MONTH,
             receipt.YEAR, receipt.HOURS, receipt.MINUTES, receipt.SECONDS);
    receipt.display(Receipt_new::ALL_FIELDS);
    const bool saved = receiptsDb && writeWithRetries(__PRETTY_FUNCTION__, receipt, [&] {
                           return receiptsDb->updateReceiptsDb(&receipt, 0);
                       });
    if (testApi)
        testApi->setLastPurchase(std::make_shared<const Receipt_new>(receipt));
    return saved;
}

bool Menu::storeFiscalized(Receipt_new& rec, bool dropBackups)
{
    logERR_c(0, "%s purchase # %lu date :\t%02d.%02d.%02d %02d:%02d:%02d ...", __PRETTY_FUNCTION__,
             static_cast<unsigned long>(rec.FD_NUMBER), rec.DAY, rec.MONTH, rec.YEAR, rec.HOURS, rec.MINUTES,
             rec.SECONDS);
    const bool saved = storeReady(receiptsDb) && writeWithRetries(__PRETTY_FUNCTION__, rec, [&] {
                           return storeFaultPoint() ? -1 : receiptsDb->commitPurchase(rec, dropBackups);
                       });
    if (testApi)
        testApi->setLastPurchase(std::make_shared<const Receipt_new>(rec));
    return saved;
}

int Menu::createPurchaseBackup(Receipt_new rec)
{
    logDBG_c(0, "%s", "createPurchaseBackup");
    // The number the core knows now goes to LAST_FD first: after a restart a
    // newer number in the core tells that this backup's receipt was closed.
    // A backup's own number is the one its sender has just asked the core
    // for; without one the core is asked here. Without the link there is
    // nothing to ask (and no receipt to close).
    uint64_t lastFd = 0;
    if (bios && bios->isConnected())
        lastFd = rec.FD_NUMBER > 0 ? static_cast<uint64_t>(rec.FD_NUMBER) : getLastPurchaseNumBios();
    if (lastFd != 0 && lastFd != getLastPurchaseNumCfg())
        setLastPurchaseNum(lastFd);
    rec.IS_BACKUP = true;
    return storeReady(receiptsDb) ? receiptsDb->saveReceipt(rec) : -1;
}

uint64_t Menu::getLastPurchaseNumCfg()
{
    logDBG_c(0, "%s", "getLastPurchaseNumCfg");
    if (!sqlWrapper || sqlWrapper->updateOptimized(1, ::LAST_FD, &config) != 0)
        return 0;
    return config.LAST_FD;
}

int Menu::setLastPurchaseNum(uint64_t number)
{
    logDBG_c(0, "%s", "setLastPurchaseNum");
    config.LAST_FD = number;
    return sqlWrapper ? sqlWrapper->updateOptimized(0, ::LAST_FD, &config) : -1;
}

void Menu::setPrintReceiptLoaderMessage()
{
    if (!lcd)
        return;
    if (AmI::instance(config.ARTICLE)->aCourier())
        lcd->lcdSetLoaderStrings(toCp866("Ожидание"), toCp866("фискализации"), toCp866("чека"), NOTIFICATION_PRINT);
    else
        lcd->lcdSetLoaderStrings(toCp866("Печать"), toCp866("кассового"), toCp866("чека"), NOTIFICATION_PRINT);
}

void Menu::clean_receipt()
{
    Positions* list = goods ? goods->positions.get() : nullptr;
    if (list)
        list->clean_receipt();
    // The buyer's telephone or e-mail, the one contact the receipt data keep.
    if (printer)
        printer->fiscal_data.buyer_address.clear();
    if (printer)
        printer->fiscal_data.buyer_phone.clear();
    if (list && (list->is_advance_exist() || list->is_credit_pay_exist()))
        list->rec_clc_mthd_set(0, 0);
    // Every field but the type: the next receipt is of the same kind.
    receipt.clear(Receipt_new::ALL_FIELDS & ~kReceiptTypeField);
    receipt.requisites_update(&config);
    position.clear(Position_new::ALL_FIELDS);
    selectedPosition = nullptr;
    if (const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr)
        rus->payments.clear();
    Agent agent;
    agent.setId(Agent::INVALID_ID);
    if (isDefaultAgentSet(agent)) {
        currentAgent = agent;
        receipt.agent = agent;
    }
}

bool Menu::isDefaultAgentSet(Agent& agent)
{
    if (!sqlWrapper || sqlWrapper->updateOptimized(1, ::CURRENT_AGENT, &config) != 0)
        return false;
    if (config.CURRENT_AGENT == Agent::INVALID_ID || !agentsDb)
        return false;
    Agent found;
    if (!agentsDb->getAgent(static_cast<uint32_t>(config.CURRENT_AGENT), found))
        return false;
    if (found.getAgentType() == Agent::WITHOUT_AGENT)
        return false;
    agent = found;
    return true;
}

void Menu::paperWatchdog(std::shared_ptr<PaperWatch> watch)
{
    if (!watch)
        return;
    std::unique_lock<std::mutex> lock(watch->mutex);
    // A call that fails before closing never sets the flag: its end is told
    // through callFinished instead.
    while (!watch->callFinished && !IsCloseFunctionRun)
        Platform_TickWaitFor(watch->cv, lock, kClosePollTicks, [&] { return watch->callFinished; });
    if (watch->callFinished)
        return;
    if (Platform_TickWaitFor(watch->cv, lock, Platform_MsToTicks(kPaperWaitMs), [&] { return watch->callFinished; }))
        return;
    // Still closing after 10 s: the printer is most likely out of paper. The
    // lock is kept, so the caller's own screens come after this one.
    loader(false);
    if (lcd)
        lcd->lcd_draw_info_mess({toCp866("Замените"), toCp866("бумагу и"), toCp866("ожидайте")},
                                NOTIFICATION_WARNING, "");
    logERR_c(0, "%s", "Show the message \"Check the paper\"");
    loader(true);
}

std::shared_ptr<Menu::PaperWatch> Menu::paperWatchStart()
{
    auto watch = std::make_shared<PaperWatch>();
    std::thread(&Menu::paperWatchdog, this, watch).detach();
    return watch;
}

void Menu::paperWatchFinish(PaperWatch& watch)
{
    std::lock_guard<std::mutex> lock(watch.mutex);
    watch.callFinished = true;
    watch.cv.notify_all();
}
