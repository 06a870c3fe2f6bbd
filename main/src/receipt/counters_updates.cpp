// Counter updates of a completed receipt and of a shift opening. Each holds
// the value lock across its whole read-modify-write, so two threads never
// lose an update, then saves the whole record.
#include "constants.h"
#include "counters.h"

struct Counters::UpdateRow {
    const DYNAMIC_MASK* sum;
    const DYNAMIC_MASK* count;
    const DYNAMIC_MASK* total;
    const DYNAMIC_MASK* lasting;
    int sign;  // of the cash or card net sum (and of the cash in the drawer)
};

namespace {

using Row = Counters::UpdateRow;

// Card receipts by kind 1-4.
const Row kCard[4] = {
    {&ADVENT_CARD, &ADVENT_CARD_CNT, &ADVENT_TOTAL, &ADVENT_TOTAL_ABS, +1},
    {&ADVENT_RETURN_CARD, &ADVENT_RETURN_CARD_CNT, &ADVENT_RETURN_TOTAL, &ADVENT_RETURN_TOTAL_ABS, -1},
    {&CONSUMPTION_CARD, &CONSUMPTION_CARD_CNT, &CONSUMPTION_TOTAL, &CONSUMPTION_TOTAL_ABS, -1},
    {&RET_CONSUMPTION_CARD, &RET_CONSUMPTION_CARD_CNT, &CONSUMPTION_RETURN_TOTAL, &CONSUMPTION_RETURN_TOTAL_ABS, +1},
};

// Cash receipts by kind 1-4.
const Row kCash[4] = {
    {&ADVENT, &ADVENT_CNT, &ADVENT_TOTAL, &ADVENT_TOTAL_ABS, +1},
    {&ADVENT_RETURN, &ADVENT_RETURN_CNT, &ADVENT_RETURN_TOTAL, &ADVENT_RETURN_TOTAL_ABS, -1},
    {&CONSUMPTION, &CONSUMPTION_CNT, &CONSUMPTION_TOTAL, &CONSUMPTION_TOTAL_ABS, -1},
    {&CONSUMPTION_RETURN, &CONSUMPTION_RETURN_CNT, &CONSUMPTION_RETURN_TOTAL, &CONSUMPTION_RETURN_TOTAL_ABS, +1},
};

}  // namespace

// Sums are unsigned and counters signed: two's-complement arithmetic.
void Counters::add_safely(const DYNAMIC_MASK& field, uint64_t value, int sign)
{
    const auto now = static_cast<uint64_t>(get_safely(field));
    set_safely(field, static_cast<int64_t>(sign >= 0 ? now + value : now - value));
}

void Counters::realize_safely()
{
    auto u = [this](const DYNAMIC_MASK& m) { return static_cast<uint64_t>(get_safely(m)); };
    set_safely(REALIZATION_TOTAL, static_cast<int64_t>(u(ADVENT_TOTAL) - u(CONSUMPTION_TOTAL) -
                                                       u(ADVENT_RETURN_TOTAL) + u(CONSUMPTION_RETURN_TOTAL)));
    set_safely(REALIZATION_TOTAL_ABS,
               static_cast<int64_t>(u(ADVENT_TOTAL_ABS) - u(CONSUMPTION_TOTAL_ABS) - u(ADVENT_RETURN_TOTAL_ABS) +
                                    u(CONSUMPTION_RETURN_TOTAL_ABS)));
}

void Counters::apply_safely(const UpdateRow& row, uint64_t sum, const DYNAMIC_MASK* drawer, const DYNAMIC_MASK& net,
                            const DYNAMIC_MASK& netCount)
{
    add_safely(*row.sum, sum, +1);
    add_safely(*row.count, 1, +1);
    if (drawer)
        add_safely(*drawer, sum, row.sign);
    add_safely(*row.total, sum, +1);
    add_safely(*row.lasting, sum, +1);
    add_safely(net, sum, row.sign);
    add_safely(netCount, 1, +1);
    realize_safely();
}

int Counters::sale_by_card(uint8_t kind, uint64_t sum)
{
    if (kind < 1 || kind > 4)
        return -1;
    {
        std::lock_guard<std::mutex> g(valueLock_);
        apply_safely(kCard[kind - 1], sum, nullptr, CARD, CARD_CNT);
    }
    return update(DOWNLOAD) != 0 ? -1 : 0;
}

int Counters::sale_by_cash(uint64_t sum)
{
    {
        std::lock_guard<std::mutex> g(valueLock_);
        apply_safely(kCash[0], sum, &CASH_IN_FINAL, CASH, CASH_CNT);
    }
    return update(DOWNLOAD) != 0 ? -1 : 0;
}

int Counters::revert_by_cash(uint8_t kind, uint64_t sum)
{
    if (kind < 2 || kind > 4)
        return -1;
    {
        std::lock_guard<std::mutex> g(valueLock_);
        apply_safely(kCash[kind - 1], sum, &CASH_IN_FINAL, CASH, CASH_CNT);
    }
    return update(DOWNLOAD) != 0 ? -1 : 0;
}

Counters::CountedMark Counters::counted()
{
    std::lock_guard<std::mutex> g(valueLock_);
    return counted_;
}

int Counters::countDocument(const std::string& fn, uint64_t fd, uint8_t kind, const std::vector<Payment>& payments)
{
    if (kind < 1 || kind > 4)
        return -1;
    {
        std::lock_guard<std::mutex> g(valueLock_);
        if (fd != 0 && counted_.fd != 0 && counted_.fn == fn && fd <= counted_.fd)
            return 1;
        for (const Payment& p : payments) {
            if (p.cash)
                apply_safely(kCash[kind - 1], p.sum, &CASH_IN_FINAL, CASH, CASH_CNT);
            else
                apply_safely(kCard[kind - 1], p.sum, nullptr, CARD, CARD_CNT);
        }
        if (fd != 0)
            counted_ = CountedMark{fn, fd};
    }
    return update(DOWNLOAD) != 0 ? -1 : 0;
}

int Counters::open_shift()
{
    {
        std::lock_guard<std::mutex> g(valueLock_);
        set_safely(CASH_ON_TOP, get_safely(CASH_IN_FINAL));
        set_safely(CURR_SHIFT_NUM, get_safely(CURR_SHIFT_NUM) + 1);
        DYNAMIC_MASK clearing = ALL;
        for (const DYNAMIC_MASK* kept : {&CASH_ON_TOP, &CASH_IN_FINAL, &ADVENT_TOTAL_ABS, &CONSUMPTION_TOTAL_ABS,
                                         &ADVENT_RETURN_TOTAL_ABS, &CONSUMPTION_RETURN_TOTAL_ABS,
                                         &REALIZATION_TOTAL_ABS, &CURR_SHIFT_NUM})
            clearing = clearing & ~*kept;
        reset_safely(clearing);
    }
    return update(DOWNLOAD) != 0 ? -1 : 0;
}

int Counters::cash_in_out(const DYNAMIC_MASK& kind, uint64_t sum)
{
    const bool insertion = kind == INSERTION;
    if (!insertion && kind != RESERVE)
        return -1;
    {
        std::lock_guard<std::mutex> g(valueLock_);
        add_safely(kind, sum, +1);
        add_safely(insertion ? INSERTION_CNT : RESERVE_CNT, 1, +1);
        add_safely(CASH_IN_FINAL, sum, insertion ? +1 : -1);
    }
    return update(DOWNLOAD) != 0 ? -1 : 0;
}

int Counters::takeShiftFromCore(const CoreShiftTotals& core)
{
    {
        std::lock_guard<std::mutex> g(valueLock_);
        const CoreShiftTotals::ByPay& sale = core.sales;
        const CoreShiftTotals::ByPay& ret = core.saleReturns;
        const struct {
            const DYNAMIC_MASK* field;
            int64_t value;
        } shift[] = {
            {&ADVENT, sale.cashSum},
            {&ADVENT_CNT, sale.cashCount},
            {&ADVENT_CARD, sale.cardSum},
            {&ADVENT_CARD_CNT, sale.cardCount},
            {&ADVENT_RETURN, ret.cashSum},
            {&ADVENT_RETURN_CNT, ret.cashCount},
            {&ADVENT_RETURN_CARD, ret.cardSum},
            {&ADVENT_RETURN_CARD_CNT, ret.cardCount},
            {&ADVENT_TOTAL, sale.cashSum + sale.cardSum},
            {&ADVENT_RETURN_TOTAL, ret.cashSum + ret.cardSum},
            {&CASH, sale.cashSum - ret.cashSum},
            {&CARD, sale.cardSum - ret.cardSum},
            {&CASH_CNT, sale.cashCount + ret.cashCount},
            {&CARD_CNT, sale.cardCount + ret.cardCount},
            {&INSERTION, core.insertions},
            {&INSERTION_CNT, core.insertionCount},
            {&RESERVE, core.withdrawals},
            {&RESERVE_CNT, core.withdrawalCount},
            {&CASH_IN_FINAL, core.cashInDrawer},
            {&CURR_SHIFT_NUM, core.shiftNumber},
            {&CURR_RECEIPT_NUM, core.nextReceiptNumber},
        };
        for (const auto& s : shift)
            set_safely(*s.field, s.value);
        add_safely(ADVENT_TOTAL_ABS, static_cast<uint64_t>(sale.cashSum + sale.cardSum), +1);
        add_safely(ADVENT_RETURN_TOTAL_ABS, static_cast<uint64_t>(ret.cashSum + ret.cardSum), +1);
        // What the drawer held at the opening: now, less the shift's own
        // cash movements.
        const int64_t cashMoved = get_safely(CASH) + core.insertions - core.withdrawals;
        set_safely(CASH_ON_TOP, core.cashInDrawer - cashMoved);
        realize_safely();
        counted_ = CountedMark{core.fnNumber, core.lastFd};
    }
    return update(DOWNLOAD) == 0 ? 0 : -1;
}
