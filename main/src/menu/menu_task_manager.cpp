// The cloud task manager: the thread that runs the tasks a poll brought, one
// by one in the poll's order, while it holds the poll. Each task's result
// goes to the TASKS table (or, when the table refuses it, stays in memory)
// and the next poll, armed at the end of the run, carries it back.
#include "menu.h"

#include "EncodeConvertor.h"
#include "bios.h"
#include "goods_new.h"
#include "https_exchange.h"
#include "keyboard/keyboard_api.h"
#include "keypad.h"
#include "logstore/logstore.h"
#include "platform/ticks.h"
#include "printer.h"
#include "receiptsDb.h"

#include <chrono>
#include <thread>

namespace {

// Only SUCCESS counts as success in take(): a WARNING closes the task just as an ERROR does.
enum Result : int32_t { SUCCESS = 0, WARNING = 1, ERROR = 2 };
// Neither value is one that pollHasWaitingTask looks for (-1 or 2), so an entry given either is no
// longer waiting.
enum Status : int32_t { DONE = 0, CLOSED = 1 };

constexpr int32_t kRegistrationDone = 26;
constexpr int32_t kRegistrationDelayed = 28;
constexpr int32_t kClosingOfStorage = 4;
constexpr uint8_t kCancelKey = 4;
constexpr uint32_t kOutcomeTicks = 300;  // the failed registration's screen, 3 s

// The first payload record of a kind with the entry's task id.
template <class Record>
const Record* recordOf(const std::vector<Record>& list, uint64_t taskId)
{
    // The pointer leads into the poll's own vector, so it is good only until runPollTasks clears
    // the poll.
    for (const Record& r : list)
        if (r.taskId == taskId)
            return &r;
    return nullptr;
}

// The same search as recordOf, apart because this record spells its id task_id and the template
// reads taskId.
const JSON::JSON_EXTERNAL_PURCHASE* purchaseOf(const std::vector<JSON::JSON_EXTERNAL_PURCHASE>& list, uint64_t taskId)
{
    for (const JSON::JSON_EXTERNAL_PURCHASE& p : list)
        if (p.task_id == taskId)
            return &p;
    return nullptr;
}

void set(JSON::JSON_TASK_RESULTS& r, int32_t result, const std::string& message)
{
    r.result = result;
    r.message = message;
}

// An applier's answer taken over; its status: done on success, else closed.
void take(JSON::JSON_TASK_RESULTS& r, JSON::JSON_TASK& entry, const JSON::JSON_TASK_RESULTS& applied)
{
    set(r, applied.result, applied.message);
    // For example, an applied result of 1 (WARNING) gives status 1 (CLOSED), and 0 gives 0 (DONE).
    // The discount cases of runTask overwrite this afterwards.
    entry.status = applied.result == SUCCESS ? DONE : CLOSED;
}

std::string utf8Of(const std::string& cp866)
{
    // The conversion's error code is dropped: the caller gets whatever text came out.
    int err = 0;
    return EncodeConvertor().CP866toUTF8(cp866, &err);
}

// The registration's outcome in words (CP866) for the cabinet and the
// paper, as its screen tells it (its code without the cloud's table).
std::string outcomeText(const HttpsExchange::EX_REG_RESULT& out)
{
    // With an empty message and code 31 the text is "Код 31". It stays in CP866 for the printer;
    // the cabinet's answer goes through utf8Of first.
    return out.errorMessage.empty() ? toCp866("Код ") + std::to_string(out.resultCode) : out.errorMessage;
}

}  // namespace

// Reads poll.tasks without locking, so the caller must hold pollMutex, as the condition wait in
// task_manager does.
bool Menu::pollHasWaitingTask() const
{
    for (const JSON::JSON_TASK& t : poll.tasks)
        if (t.status == -1 || t.status == 2)
            return true;
    return false;
}

// The body of an endless thread: it never returns.
void Menu::task_manager()
{
    logDBG_c(0, "TASK MANAGER");
    for (;;) {
        {
            std::unique_lock<std::mutex> polling(pollMutex);
            // The wait gives pollMutex up while nothing is due and holds it again on waking, so
            // the whole run works on a poll that no other holder of the mutex can change.
            taskCondition.wait(polling, [this] { return pollHasWaitingTask(); });
            runPollTasks();
        }
        // pollMutex is already released here, so arming the next poll does not hold both mutexes.
        std::lock_guard<std::mutex> cabinet(cabinetMutex);
        armCabinetStep(TASK_POLL);
    }
}

// Must be called with pollMutex held: entries and payload records are used by pointer up to the
// clearing at the end.
void Menu::runPollTasks()
{
    taskThread = std::this_thread::get_id();
    bool purchases = false;
    // The shift closing and the availability check are made once per run, and only if the poll
    // lists a purchase; a poll of goods alone skips both.
    for (const JSON::JSON_TASK& t : poll.tasks)
        purchases = purchases || t.type == JSON::EXTERNAL_PURCHASE_TYPE;
    bool possible = true;
    std::string reason;
    if (purchases) {
        extCloseShift();
        possible = isPurchaseAvailable(reason);
    }
    logDBG_c(0, "TASK ASKING");
    // Consecutive goods go into the catalogue in one transaction; their
    // answers are stored only once it is committed (all refused if it is
    // not), so no answer tells the cabinet of a good a power cut lost.
    std::vector<JSON::JSON_TASK_RESULTS> heldGoods;
    // Commits the open batch and then stores its answers, all or nothing: with three goods held
    // and a failed commit, three WARNING "IGNORE" answers are stored. With nothing held it does
    // nothing, and so does not close a batch either.
    const auto releaseGoods = [&] {
        if (heldGoods.empty())
            return;
        const bool kept = taskGoods->endGoodsBatch() == 0;
        for (JSON::JSON_TASK_RESULTS& held : heldGoods) {
            if (!kept)
                set(held, WARNING, "IGNORE");
            storeTaskResult(held);
        }
        heldGoods.clear();
    };
    // Each pass must leave the entry with a status that is not waiting. Both branches below do so:
    // the refused one sets DONE, and runTask sets DONE or CLOSED.
    while (JSON::JSON_TASK* entry = JSON::NextTaskGet(&poll.tasks)) {
        JSON::JSON_TASK_RESULTS r;
        // The answer starts as an ERROR with no text, so an entry refused by the parser needs only
        // its message filled in.
        r.taskId = entry->taskId;
        r.type = entry->type;
        set(r, ERROR, "");
        const bool good = entry->status != 2 && entry->type == JSON::UPSERT_PRODUCT_TYPE;
        // An empty list means no batch is open, so the first good of a series opens one and the
        // following goods join it.
        if (good && heldGoods.empty()) {
            if (!taskGoods)
                taskGoods = std::make_unique<Goods_new>();
            taskGoods->beginGoodsBatch();
        }
        if (entry->status == 2) {
            // Refused by the poll parser: answered, never executed.
            entry->status = DONE;
            r.message = entry->message;
        } else {
            runTask(*entry, r, possible, reason);
        }
        // The answer of a good that went in waits in memory with the transaction still open; the
        // next entry decides whether the series goes on.
        if (good && r.result == SUCCESS) {
            heldGoods.push_back(r);
            continue;
        }
        // The first good of a batch failed: the batch is open but nothing is held, and
        // releaseGoods would return without closing it.
        if (good && heldGoods.empty())
            taskGoods->endGoodsBatch();
        // The goods before this entry are committed and answered first, which keeps the poll's
        // order. With goods A accepted, B refused and C accepted, A is committed and stored, then
        // B's refusal is stored, and C opens a new batch.
        releaseGoods();
        storeTaskResult(r);
    }
    // A poll that ends in accepted goods leaves the loop with the batch open and their answers
    // unsaved.
    releaseGoods();
    if (purchases)
        sendCounters();
    // Must come last: the entries and records used above live inside the poll.
    JSON::json_poll_clear(&poll, 1);
}

void Menu::storeTaskResult(const JSON::JSON_TASK_RESULTS& result)
{
    // An unanswered purchase would come again and be fiscalized twice.
    if (!receiptsDb || receiptsDb->saveTaskDb(result) != 0) {
        logERR_c(0, "%s task_id %llu kept for the next poll", "task_manager",
                 static_cast<unsigned long long>(result.taskId));
        // Reached without a receipts store as well as after a failed save, so the answer is kept
        // in memory either way.
        unstoredTaskResults.push_back(result);
    }
}

// Runs one entry and fills its answer. A case that handled its task returns; one that found no
// payload record breaks out to the common ending, which answers ERROR and closes the entry.
void Menu::runTask(JSON::JSON_TASK& entry, JSON::JSON_TASK_RESULTS& r, bool possible, const std::string& reason)
{
    const JSON::TASK_DATA& data = poll.taskData;
    const uint64_t id = entry.taskId;
    // DONE is the default; the branches that refuse or ignore a task change it to CLOSED. A failed
    // product delete or upsert therefore stays DONE, and its failure shows only in the result.
    entry.status = DONE;
    switch (entry.type) {
    case JSON::BIND_PRODUCT_TYPE:
        logINFO_c(0, "BIND PRODUCT TASK");
        set(r, WARNING, "IGNORE");
        entry.status = CLOSED;
        return;
    case JSON::DELETE_PRODUCT_TYPE:
        logINFO_c(0, "DELETE PRODUCT TASK");
        if (const JSON::JSON_DELETE_PRODUCT* p = recordOf(data.deleteProducts, id)) {
            Goods_new fresh;
            if (fresh.deleteCloudGood(p->remId) == 0) {
                set(r, SUCCESS, "OK");
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            } else {
                set(r, ERROR, "IGNORE");
            }
            return;
        }
        break;
    case JSON::UPSERT_PRODUCT_TYPE:
        logINFO_c(0, "UPSERT PRODUCT TASK");
        if (const JSON::JSON_UPSERT_PRODUCT* p = recordOf(data.upsertProducts, id)) {
            // Made here only if the caller has not done it; within a run the good goes through the
            // same object that holds the open batch.
            if (!taskGoods)
                taskGoods = std::make_unique<Goods_new>();
            if (taskGoods->upsertCloudGood(p->product) == 0) {
                set(r, SUCCESS, "OK");
                routeGoodLoaded();
                Platform_SleepTicks(1);
            } else {
                set(r, WARNING, "IGNORE");
            }
            return;
        }
        break;
    case JSON::UPSERT_DISCOUNT_TYPE:
        if (const JSON::JSON_UPSERT_DISCOUNT* p = recordOf(data.upsertDiscounts, id)) {
            take(r, entry, applyUpsertDiscount(*p));
            // Overrides take(): a discount entry is done even if applying it failed, and the
            // failure travels in the result alone.
            entry.status = DONE;
            return;
        }
        break;
    case JSON::DELETE_DISCOUNT_TYPE:
        if (const JSON::JSON_DELETE_DISCOUNT* p = recordOf(data.deleteDiscounts, id)) {
            take(r, entry, applyDeleteDiscount(*p));
            entry.status = DONE;
            return;
        }
        break;
    case JSON::EXTERNAL_PURCHASE_TYPE:
        logINFO_c(0, "EXTERNAL_PURCHASE TASK");
        if (const JSON::JSON_EXTERNAL_PURCHASE* p = purchaseOf(data.externalPurchases, id)) {
            runExternalPurchase(*p, r, possible, reason);
            return;
        }
        break;
    case JSON::REGISTRATION_TYPE:
        if (const JSON::JSON_REGISTRATION* p = recordOf(data.registrations, id)) {
            runRegistrationTask(*p, r);
            return;
        }
        break;
    case JSON::PURCHASE_DOCUMENT_RESULT_TYPE:
        logINFO_c(0, "%s PURCHASE_DOCUMENT_RESULT task_id %llu", "task_manager", static_cast<unsigned long long>(id));
        // Unlike most types, a missing record is answered here with WARNING "IGNORE" instead of
        // falling to the common ERROR.
        if (const JSON::JSON_PURCHASE_DOCUMENT_RESULT* p = recordOf(data.purchaseDocumentResults, id)) {
            take(r, entry, applyPurchaseResult(*p));
            return;
        }
        set(r, WARNING, "IGNORE");
        entry.status = CLOSED;
        return;
    case JSON::UPSERT_CASHIER_TYPE:
        if (const JSON::JSON_UPSERT_CASHIER* p = recordOf(data.upsertCashiers, id)) {
            take(r, entry, applyUpsertCashier(*p));
            return;
        }
        break;
    case JSON::DELETE_CASHIER_TYPE:
        if (const JSON::JSON_DELETE_CASHIER* p = recordOf(data.deleteCashiers, id)) {
            take(r, entry, applyDeleteCashier(*p));
            return;
        }
        break;
    case JSON::UPDATE_MRP_TABLES_TYPE:
        if (const JSON::JSON_UPDATE_MRP_TABLES* p = recordOf(data.updateMrpTables, id)) {
            take(r, entry, applyUpdateMrpTables(*p));
            return;
        }
        set(r, ERROR, "Update MRP tables fail!");
        entry.status = CLOSED;
        return;
    case JSON::FN_DOCUMENT_REQUEST_TYPE:
        // The poll carries this payload, like the banner's below, as a single object and not a
        // list, so there is no lookup by task id.
        take(r, entry, applyFnDocumentRequest(data.fnDocumentRequest));
        return;
    case JSON::MODIFY_BANNER_TYPE:
        take(r, entry, applyModifyBanner(data.modifyBanner));
        return;
    default:
        logERR_c(0, "UNKNOWN TASK FOR KKT!");
        set(r, ERROR, "UNKNOWN_TASK");
        entry.status = CLOSED;
        return;
    }
    // A listed task without its payload record.
    logERR_c(0, "%s task_id %llu has no record", "task_manager", static_cast<unsigned long long>(id));
    set(r, ERROR, "");
    entry.status = CLOSED;
}

// The checks go from the register to the purchase: fiscal blockers, then the record's validity,
// then the availability found at the start of the run. The receipt is made only when all three
// pass.
void Menu::runExternalPurchase(const JSON::JSON_EXTERNAL_PURCHASE& purchase, JSON::JSON_TASK_RESULTS& r,
                               bool& possible, const std::string& reason)
{
    static const char* const kName = "Menu::runExternalPurchase";
    // A re-registration due or the OFD's storage used up: the purchase is
    // refused and so is every later one of the run.
    const char* blocked = nullptr;
    // The re-registration is asked about first, so its text wins if both reasons hold. The 30 days
    // flag is raised by isPurchaseAvailable and lowered there once purchases are possible again.
    if (checkFiscalBlocker(true) != 0)
        blocked = "Требуется выполнить плановую перерегистрацию кассы";
    else if (ofdDisconnected30Days)
        blocked = "Исчерпана память хранения ОФД";
    if (blocked) {
        set(r, ERROR, blocked);
        // For a malformed record its own fault replaces the blocker's text; the result is ERROR in
        // both cases.
        if (!purchase.valid)
            r.message = "BAD EXTERNAL PURCHASE";
        else
            logERR_c(0, "%s Fiscalization is not available!", kName);
        possible = false;
        return;
    }
    if (!purchase.valid) {
        set(r, ERROR, "BAD EXTERNAL PURCHASE");
        return;
    }
    if (!possible) {
        logERR_c(0, "%s Fiscalization is not available!", kName);
        set(r, ERROR, reason);
        return;
    }
    // A working copy, because the receipt task takes a pointer to a record it may change, while
    // the poll's record is const.
    JSON::JSON_EXTERNAL_PURCHASE record = purchase;
    Receipt_new built;
    std::string text;
    int result = 0;
    {
        // Keeps the fiscalization apart from other holders of fiscalTaskMutex; the lock ends
        // before the answer is built.
        std::lock_guard<std::mutex> fiscal(fiscalTaskMutex);
        result = ExternalReceiptTask(&record, &built, text);
    }
    set(r, result, text);
    // The fiscalization stored the receipt for the purchase report already.
    if (result == SUCCESS || result == WARNING)
        return;
    // A failure without words borrows the storage's current reason, which arrives in UTF-8. If
    // purchases turn out to be available, the message stays empty.
    if (r.message.empty())
        isPurchaseAvailable(r.message);
    logERR_c(0, "ERR JSON = %d  mes = %s", result, r.message.c_str());
}

void Menu::runRegistrationTask(const JSON::JSON_REGISTRATION& record, JSON::JSON_TASK_RESULTS& r)
{
    // regFromHub works on this copy, and the registration type tested after the lock is read from
    // it too.
    JSON::JSON_REGISTRATION task = record;
    // The outcome is not returned: it is read from the member exRegResult once regFromHub is
    // through.
    HttpsExchange::EX_REG_RESULT& out = exRegResult;
    {
        std::lock_guard<std::mutex> registering(registrationMutex);
        // The block has no early return, so this lock is always paired with the unlock below, the
        // error screen's wait included. Keep it so, or the keypad stays locked.
        if (keypad)
            keypad->keypadModeLock();
        loader(true);
        regFromHub(task);
        loader(false);
        // A delayed registration is accepted with an empty message and leaves the menu tree alone;
        // the reports below are skipped for it as well.
        if (out.resultCode == kRegistrationDelayed) {
            set(r, SUCCESS, "");
        } else {
            // After an attempt that was not delayed, failed ones included, the tree's visibility
            // is worked out anew and the menu goes back to its root.
            Correct_tree_visibility(&mainTree);
            mainTree.current = mainTree.root;
            // Has to run before outcomeText, which takes its words from the same structure.
            if (cloud)
                cloud->err_reg_res_init(&out);
            if (out.resultCode == kRegistrationDone) {
                set(r, SUCCESS, "");
            } else {
                const std::string text = outcomeText(out);
                set(r, ERROR, utf8Of(text));
                if (printer)
                    printer->printMessage(text, Printer::FONT_TITLE, 3);
                exRegErrDisplay(&out);
                Platform_SleepTicks(kOutcomeTicks);
            }
        }
        if (keypad)
            keypad->keypadModeUnlock();
        // The menu thread leaves its key wait and draws afresh.
        const Keyboard_KeyEvent_t release{kCancelKey, KEYBOARD_EVENT_RELEASE};
        Keyboard_API_InsertKeyEvent(&release);
    }
    if (out.resultCode == kRegistrationDelayed) {
        logERR_c(0, "%s:: SAVED  DELAY REG, NO REPORTS!", "task_manager");
        return;
    }
    // Sent after a failure as well as a success; only the delayed case has left by now.
    regReport(JSON::REG_REPORT_NEW);
    if (task.regType == kClosingOfStorage)
        return;
    // task_manager still holds pollMutex here, so the order is pollMutex, then cabinetMutex. Code
    // that waited for pollMutex while holding cabinetMutex could deadlock with this.
    std::lock_guard<std::mutex> cabinet(cabinetMutex);
    if (const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr) {
        // An unreadable expiry date becomes "000000", so the old storage's date does not linger in
        // the configuration.
        if (!rus->getDateFNValidBefore(config.fnValidBefore))
            config.fnValidBefore = "000000";
        config.fiscalMode = rus->isFiscalMode_get();
    }
    // Comes after the refresh above, so the report is given the new fiscal mode and expiry date.
    // Without a fiscal core it goes out with the values as they were.
    if (cloud)
        cloud->sendCashInfoReport(&config);
}
