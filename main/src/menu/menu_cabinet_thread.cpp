// The cabinet thread: the one regular exchange of the register with the
// cloud cabinet. It works one step at a time, a pass a second: the
// handshake, the poll at the poll period, the counters, purchase, money and
// shift reports; other threads hand it steps through its queue.
//
// Periods and retries are measured on the tick clock (monotonic): a clock
// set back by the time synchronisation does not stop polling.
#include "EncodeConvertor.h"
#include "bios.h"
#include "constants.h"
#include "goods_new.h"
#include "https_exchange.h"
#include "lcd.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "platform/ticks.h"
#include "receiptsDb.h"
#include "sqlWrapper.h"

#include <algorithm>

namespace {

constexpr uint32_t kTicksPerSecond = 100;
constexpr uint32_t kHandshakeRetryTicks = 30 * kTicksPerSecond;
// A kept shift or money document is tried again after this long.
constexpr uint32_t kReportRetryTicks = 30 * kTicksPerSecond;

uint32_t ticksSince(uint32_t then) { return Platform_Ticks() - then; }

// A result that is the cabinet's verdict on a document, so that it is done
// with (2, "NEED_HANDSHAKE", keeps it for after the handshake).
bool isVerdict(int result) { return result != 2 && result >= -1 && result <= 5; }

}  // namespace

void Menu::need_handshake_set()
{
    logWARN_c(0, "NEED HANDSHAKE!");
    needHandshake = true;
    cabinetTask = TASK_HANDSHAKE;
}

void Menu::isPollTime(uint32_t lastPollTicks)
{
    std::lock_guard<std::mutex> lock(pollPeriodMutex);
    // Whole seconds, so that a period of 60 arms the poll at 61.
    const int64_t seconds = ticksSince(lastPollTicks) / kTicksPerSecond;
    if (seconds > pollPeriod && cabinetTask == TASK_IDLE)
        cabinetTask = TASK_POLL;
}

void Menu::armCabinetStep(TASK step)
{
    // A money, shift or counters step handed over is never lost to these
    // two; a purchase report sends the counters itself.
    const bool over = cabinetTask == TASK_IDLE || cabinetTask == TASK_PURCHASE_REPORT ||
                      (step == TASK_PURCHASE_REPORT && cabinetTask == TASK_COUNTERS_REPORT);
    if (!needHandshake && over) {
        cabinetTask = step;
        return;
    }
    (step == TASK_POLL ? pendingPollStep : pendingPurchaseStep) = true;
}

int Menu::terminal_cab()
{
    logDBG_c(0, "CABINET TERMINAL");
    if (!goodsNew || !sqlWrapper || !cloud) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(cabinetMutex);
        cabinetLastPoll = Platform_Ticks();
        need_handshake_set();
        cashInfoSent = false;
        handshakeLoop = false;
    }
    // Documents a former run kept go out once the thread is idle.
    loadKeptReports();
    while (!cabinetStop) {
        Platform_SleepTicks(kTicksPerSecond);
        if (cabinetStop)
            break;
        cabinetPass();
    }
    return 0;
}

namespace {

// The handshake fields of the configuration database over the live ones.
void readHandshakeFields(Menu& m)
{
    m.cabinetConfig.UUID = m.config.UUID;
    m.cabinetConfig.VARNO_VERSION = m.config.VARNO_VERSION;
    m.cabinetConfig.IS_CABINET_ENABLE = m.config.IS_CABINET_ENABLE;
    if (m.sqlWrapper)
        m.sqlWrapper->updateOptimized(1, ::CABINET_CONNECT_MASK, &m.cabinetConfig);
}

}  // namespace

void Menu::cabinetPass()
{
    std::unique_lock<std::mutex> lock(cabinetMutex);
    if (!cloud)
        return;
    if (handshakeLoop) {
        if (ticksSince(handshakeAttemptTicks) < kHandshakeRetryTicks)
            return;
        handshakeAttemptTicks = Platform_Ticks();
        // Read afresh each try: a binding made meanwhile gives the UUID.
        readHandshakeFields(*this);
        if (cloud->sendHandshake(cabinetConfig) != 0) {
            logWARN_c(0, "NEED HANDSHAKE!");
            return;
        }
        logINFO_c(0, "HANDSHAKE SUCCESS AFTER NEED_HANDSHAKE");
        needHandshake = false;
        handshakeLoop = false;
        cabinetTask = TASK_IDLE;
    } else {
        if (!cashInfoSent && !needHandshake) {
            if (const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr) {
                if (!rus->getDateFNValidBefore(config.fnValidBefore))
                    config.fnValidBefore = "000000";
                config.fiscalMode = rus->isFiscalMode_get();
            }
            cloud->sendCashInfoReport(&config);
            cashInfoSent = true;
        }
        int result = 0;
        switch (cabinetTask) {
        case TASK_IDLE: break;
        case TASK_HANDSHAKE:
            logINFO_c(0, "HANDSHAKE WITH CABINET");
            readHandshakeFields(*this);
            if (cloud->sendHandshake(cabinetConfig) == 0) {
                logINFO_c(0, "HANDSHAKE SUCCESS");
                regRep(JSON::REG_REPORT_PENDING);
                needHandshake = false;
                cabinetTask = TASK_IDLE;
            } else {
                need_handshake_set();
            }
            break;
        case TASK_POLL: {
            logDBG_c(0, "POLLING");
            std::unique_lock<std::mutex> polling(pollMutex, std::try_to_lock);
            if (config.IS_CABINET_ENABLE && polling.owns_lock()) {
                if (receiptsDb)
                    receiptsDb->readTasksDb(poll.taskResults);
                // A kept result goes once, also when a failed poll left the list as it was.
                for (const JSON::JSON_TASK_RESULTS& kept : unstoredTaskResults)
                    if (std::none_of(poll.taskResults.begin(), poll.taskResults.end(),
                                     [&](const JSON::JSON_TASK_RESULTS& r) { return r.taskId == kept.taskId; }))
                        poll.taskResults.push_back(kept);
                result = cloud->sendPollNew(&config, &poll);
                if (result == 0) {
                    logDBG_c(0, "POLLING SUCCESS");
                    unstoredTaskResults.clear();
                    if (!poll.tasks.empty()) {
                        ++pollsWithTasks;
                        taskCondition.notify_one();
                    }
                    if (receiptsDb)
                        receiptsDb->resetTasksDb();
                    JSON::json_poll_clear(&poll, 2);
                    cabinetTask = TASK_IDLE;
                } else if (result == 2) {
                    JSON::json_poll_clear(&poll, 1);
                    need_handshake_set();
                } else if (result == 1) {
                    if (config.IS_CABINET_ENABLE) {
                        config.IS_CABINET_ENABLE = false;
                        config.CABINET_REG_EMAIL.clear();
                        config.AUTO_OPEN_SHIFT = false;
                        if (sqlWrapper)
                            sqlWrapper->updateOptimized(0, ::IS_CABINET_ENABLE | ::CABINET_REG_EMAIL | ::AUTO_OPEN_SHIFT,
                                                        &config);
                        if (lcd)
                            lcd->lcd_draw_mess(CP866_TEXT("Касса"), CP866_TEXT("успешно"), CP866_TEXT("отключена от"),
                                               CP866_TEXT("Кабинета Орвика"), 2);
                    }
                    JSON::json_poll_clear(&poll, 1);
                    cabinetTask = TASK_IDLE;
                } else {
                    cabinetTask = TASK_IDLE;
                }
            }
            cabinetLastPoll = Platform_Ticks();
            break;
        }
        case TASK_COUNTERS_REPORT:
            logINFO_c(0, "COUNTERS REPORT");
            if (config.IS_CABINET_ENABLE) {
                result = sendCounters();
                if (result == 0) {
                    logDBG_c(0, "COUNTERS REPORT SUCCESS");
                    cabinetTask = TASK_IDLE;
                } else if (result == 2) {
                    need_handshake_set();
                }
            }
            break;
        case TASK_PURCHASE_REPORT:
            if (purchaseReport() == 2)
                need_handshake_set();
            break;
        case TASK_MONEY_DOCUMENT_REPORT:
            logDBG_c(0, "MONEY DOCUMENT REPORT STEP");
            cabinetTask = TASK_COUNTERS_REPORT;
            if (moneyReportStep() == 2)
                need_handshake_set();
            break;
        case TASK_SHIFT_DOCUMENT_REPORT:
            logDBG_c(0, "SHIFT DOCUMENT REPORT STEP");
            cabinetTask = TASK_IDLE;
            if (shiftReportStep() == 2)
                need_handshake_set();
            break;
        }
        if (needHandshake) {
            readHandshakeFields(*this);
            logINFO_c(0, "HANDSHAKE START AFTER NEED_HANDSHAKE");
            handshakeLoop = true;
            handshakeAttemptTicks = Platform_Ticks();
            return;
        }
    }
    if (cabinetTask == TASK_IDLE && (pendingPurchaseStep || pendingPollStep)) {
        cabinetTask = pendingPurchaseStep ? TASK_PURCHASE_REPORT : TASK_POLL;
        (pendingPurchaseStep ? pendingPurchaseStep : pendingPollStep) = false;
    }
    if (cabinetTask == TASK_IDLE && config.IS_CABINET_ENABLE) {
        // A kept document that no queued step is owed to goes out again.
        std::lock_guard<std::mutex> reports(cabinetReportsMutex);
        if (ticksSince(reportRefusedTicks) >= kReportRetryTicks) {
            if (moneyReports.size() > moneyStepsOwed) {
                ++moneyStepsOwed;
                cabinetTask = TASK_MONEY_DOCUMENT_REPORT;
            } else if (shiftReports.size() > shiftStepsOwed) {
                ++shiftStepsOwed;
                cabinetTask = TASK_SHIFT_DOCUMENT_REPORT;
            }
        }
    }
    isPollTime(cabinetLastPoll);
    lock.unlock();

    std::lock_guard<std::mutex> queue(cabinetTaskMutex);
    for (TaskVectSt& entry : terminalTasks) {
        if (entry.state != 2)
            continue;
        std::unique_lock<std::mutex> cabinet(cabinetMutex, std::try_to_lock);
        if (cabinet.owns_lock() && cabinetTask == TASK_IDLE) {
            cabinetTask = entry.task;
            entry.state = 1;
        }
        return;
    }
    terminalTasks.clear();
}

namespace {

// The oldest kept document of one kind: sent, and dropped (its stored row
// too) once the cabinet has given its verdict on it.
template <typename Report, typename Send>
int sendOldest(Menu& m, std::deque<ReceiptsDb::Kept<Report>>& kept, size_t& owed, Send send)
{
    // A copy: a flow may build the next document meanwhile.
    ReceiptsDb::Kept<Report> record;
    {
        std::lock_guard<std::mutex> lock(m.cabinetReportsMutex);
        if (owed > 0)
            --owed;
        if (kept.empty())
            return 0;
        record = kept.front();
    }
    const int result = send(record.report);
    std::lock_guard<std::mutex> lock(m.cabinetReportsMutex);
    if (!isVerdict(result)) {
        m.reportRefusedTicks = Platform_Ticks();
        return result;
    }
    // A row left behind would go out once more after a restart.
    if (record.row != 0 && m.receiptsDb && m.receiptsDb->deleteCabinetReport(record.row) != 0)
        logERR_c(0, "KEPT REPORT %llu NOT DELETED", static_cast<unsigned long long>(record.row));
    kept.pop_front();
    return result;
}

// The stored rows, oldest first, then the documents kept now that the
// store does not hold (one it could not take).
template <typename Report>
void joinStored(std::deque<ReceiptsDb::Kept<Report>>& kept, const std::vector<ReceiptsDb::Kept<Report>>& stored)
{
    std::deque<ReceiptsDb::Kept<Report>> joined(stored.begin(), stored.end());
    for (const ReceiptsDb::Kept<Report>& k : kept) {
        const bool inStore = k.row != 0 && std::any_of(stored.begin(), stored.end(), [&](const ReceiptsDb::Kept<Report>& row) {
                                 return row.row == k.row;
                             });
        if (!inStore)
            joined.push_back(k);
    }
    kept.swap(joined);
}

}  // namespace

void Menu::loadKeptReports()
{
    std::vector<ReceiptsDb::Kept<JSON::SHIFT_DOCUMENT_REPORT_JSON>> shifts;
    std::vector<ReceiptsDb::Kept<JSON::MONEY_DOCUMENT_REPORT_JSON>> money;
    std::lock_guard<std::mutex> lock(cabinetReportsMutex);
    if (receiptsDb && receiptsDb->readCabinetReports(shifts, money) == 0) {
        joinStored(shiftReports, shifts);
        joinStored(moneyReports, money);
        if (!shifts.empty() || !money.empty())
            logINFO_c(0, "KEPT REPORTS LOADED: %zu SHIFT, %zu MONEY", shifts.size(), money.size());
    }
    reportRefusedTicks = Platform_Ticks() - kReportRetryTicks;
}

int Menu::moneyReportStep()
{
    if (!config.IS_CABINET_ENABLE)
        return 0;
    return sendOldest(*this, moneyReports, moneyStepsOwed,
                      [this](JSON::MONEY_DOCUMENT_REPORT_JSON& r) { return cloud->sendMoneyDocumentReport(&r); });
}

int Menu::shiftReportStep()
{
    if (!config.IS_CABINET_ENABLE)
        return 0;
    return sendOldest(*this, shiftReports, shiftStepsOwed,
                      [this](JSON::SHIFT_DOCUMENT_REPORT_JSON& r) { return cloud->sendShiftDocumentReport(&r); });
}
