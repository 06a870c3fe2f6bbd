// The builders of the register's own cash documents for the cabinet: the
// shift document after a shift is opened or closed, the money document
// after a cash-in or cash-out. Each built document is kept until the
// cabinet thread has its verdict: a second one never replaces the first.
#include "bios.h"
#include "constants.h"
#include "counters.h"
#include "logstore/logstore.h"
#include "menu.h"

namespace {

uint64_t counter(const std::shared_ptr<Counters>& counters, const DYNAMIC_MASK& field)
{
    const long long value = counters ? counters->get(field) : 0;
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

JSON::COUNTERS shiftCounters(const std::shared_ptr<Counters>& c, const std::string& type, const DYNAMIC_MASK& total,
                             const DYNAMIC_MASK& cashCount, const DYNAMIC_MASK& cash, const DYNAMIC_MASK& cardCount,
                             const DYNAMIC_MASK& card)
{
    JSON::COUNTERS out;
    out.type = type;
    out.total = counter(c, total);
    out.payments = {{JSON::CASH, counter(c, cashCount), counter(c, cash)},
                    {JSON::CASHLESS, counter(c, cardCount), counter(c, card)}};
    return out;
}

// A built document kept for the cabinet thread (in the store too, for
// after a restart), and its step queued.
template <typename Report>
void keepForCabinet(Menu& m, std::deque<ReceiptsDb::Kept<Report>>& kept, size_t& owed, const Report& report,
                    Menu::TASK step, const char* line)
{
    {
        std::lock_guard<std::mutex> lock(m.cabinetReportsMutex);
        ReceiptsDb::Kept<Report> k;
        k.report = report;
        if (!m.receiptsDb || m.receiptsDb->saveCabinetReport(k) != 0) {
            // Still sent while the program runs.
            logERR_c(0, "%s NOT STORED", line);
            k.row = 0;
        }
        kept.push_back(k);
        ++owed;
    }
    m.setTerminalTask(step);
    logDBG_c(0, "%s", line);
}

}  // namespace

int Menu::send2CabShiftRep()
{
    logDBG_c(0, "SHIFT DOCUMENTS REPORT SEND TO CABINET");
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    const bool open = rus && rus->isShiftOpen_get();
    // The own counters start the shift before its opening cash is read.
    if (open && counters)
        counters->open_shift();
    if (!convert) {
        logERR_c(0, "%s Null ptr!", "int Menu::send2CabShiftRep()");
        return -1;
    }
    JSON::shift_doc_rep_clear(&shiftReport);
    shiftReport.uuid = config.UUID;
    JSON::SHIFTS s;
    s.shift = rus ? rus->shift_num_get() : 0;
    s.number = rus ? rus->fd_number_get() : 0;
    s.date = convert->dateTimeToStr(convert->cur_unixtime_get());
    s.type = open ? JSON::OPEN_SHIFT : JSON::CLOSE_SHIFT;
    s.sum_cash_begin = counter(counters, ::CASH_ON_TOP);
    s.sum_cash_end = counter(counters, ::CASH_IN_FINAL);
    s.count_cash_out = counter(counters, ::RESERVE_CNT);
    s.count_cash_in = counter(counters, ::INSERTION_CNT);
    s.cashier = user.name;
    if (!open) {
        s.counters = {
            shiftCounters(counters, JSON::SALE, ::ADVENT_TOTAL, ::ADVENT_CNT, ::ADVENT, ::ADVENT_CARD_CNT,
                          ::ADVENT_CARD),
            shiftCounters(counters, JSON::REFUND, ::ADVENT_RETURN_TOTAL, ::ADVENT_RETURN_CNT, ::ADVENT_RETURN,
                          ::ADVENT_RETURN_CARD_CNT, ::ADVENT_RETURN_CARD),
            shiftCounters(counters, JSON::OUTFLOW, ::CONSUMPTION_TOTAL, ::CONSUMPTION_CNT, ::CONSUMPTION,
                          ::CONSUMPTION_CARD_CNT, ::CONSUMPTION_CARD),
            shiftCounters(counters, JSON::OUTFLOW_REFUND, ::CONSUMPTION_RETURN_TOTAL, ::CONSUMPTION_RETURN_CNT,
                          ::CONSUMPTION_RETURN, ::RET_CONSUMPTION_CARD_CNT, ::RET_CONSUMPTION_CARD),
        };
    }
    shiftReport.shifts.push_back(s);
    if (config.IS_CABINET_ENABLE)
        keepForCabinet(*this, shiftReports, shiftStepsOwed, shiftReport, TASK_SHIFT_DOCUMENT_REPORT,
                       "SHIFT DOCUMENTS REPORT SENDING ...");
    return 0;
}

int Menu::money_rep_send_to_cab(uint64_t kopecks, const DYNAMIC_MASK& kind)
{
    logDBG_c(0, "MONEY DOCUMENTS REPORT SEND TO CABINET");
    if (!convert) {
        logERR_c(0, "%s Null ptr!", "int Menu::money_rep_send_to_cab(uint64_t, DYNAMIC_MASK&)");
        return -1;
    }
    if (const int cleared = JSON::money_doc_rep_clear(&moneyReport))
        return cleared;
    moneyReport.uuid = config.UUID;
    JSON::MONEY_DOCUMENT_REPORT d;
    if (config.STAGE < 2) {
        d.shift = counter(counters, ::CURR_SHIFT_NUM);
    } else {
        unsigned long long number = 0;
        if (bios && bios->getCounters_CurShiftNum(number))
            d.shift = number;
    }
    REC_CNTS counts;
    if (bios && !bios->getCounters_RecCntsByType(counts))
        counts = REC_CNTS{};
    // Each kind carries the count of its own documents.
    d.number = kind == ::RESERVE ? counts.RESERVE : counts.INSERT;
    d.date = convert->dateTimeToStr(convert->cur_unixtime_get());
    d.type = kind == ::INSERTION ? "MONEY_IN" : kind == ::RESERVE ? "MONEY_OUT" : "";
    d.sum = kopecks;
    d.cashier = user.name;
    moneyReport.documents.push_back(d);
    if (config.IS_CABINET_ENABLE)
        keepForCabinet(*this, moneyReports, moneyStepsOwed, moneyReport, TASK_MONEY_DOCUMENT_REPORT,
                       "MONEY DOCUMENTS REPORT SENDING ...");
    return 0;
}
