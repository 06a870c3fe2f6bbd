// The sale screen redrawn after one key (Down) on a receipt of 50 positions:
// the window moves with the cursor, the screen is drawn, updated and
// mirrored as its event, and the customer display gets the position's name
// and price, while an events client reads the test server's stream.
//   SaleScreen_Down50: from the key to the return of the last call.
// Target on this machine: median at most 1.5 ms; the board, taken as about
// fifty times slower, within 75 ms. The figures are printed, never judged.
#include "EncodeConvertor.h"
#include "convert.h"
#include "lcd_bench_screen.h"
#include "receipt_new.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBoardFactor = 50.0;
constexpr double kTargetUs = 1500;
constexpr double kBoardBudgetUs = 75000;
constexpr unsigned kPositions = 50;

Receipt_new FiftyPositions()
{
    Receipt_new receipt;
    for (unsigned k = 1; k <= kPositions; ++k) {
        Position_new p;
        p.goods_name = toCp866(k % 2 ? "Молоко 3,2% 1 л" : "Сыр твёрдый");
        p.measure = toCp866(k % 2 ? "шт" : "кг");
        p.goods_type = k % 2 ? 0 : 64;
        p.quantity = k % 2 ? k : 1000 + k;
        p.total_pos_sum = 1000 * k + 50;
        if (k % 5 == 0) {
            p.clc_prepayment = true;
            p.prepayment = 10000;
            p.discount = 500;
            p.discountType = 1;
            p.discountSum = 500;
            p.discountName = toCp866("Акция");
        }
        receipt.positions.push_back(p);
    }
    receipt.TOTAL_SUM_DISPLAY = 1302345;
    return receipt;
}

void SaleScreen_Down50(benchmark::State& state)
{
    lcdbench::Bench& b = lcdbench::Bench::get();
    if (!b.ok()) {
        state.SkipWithError("no screen or no test server");
        return;
    }
    Lcd& lcd = b.lcd();
    const Receipt_new receipt = FiftyPositions();
    uint16_t first = 0, last = 0;
    int current = 1;
    lcd.drawSalesList(receipt, current, first, last, "");
    std::vector<double> us;
    for (auto _ : state) {
        // Down: the next position, back to the first after the last.
        current = current % int(kPositions) + 1;
        const auto t0 = Clock::now();
        lcd.drawSalesList(receipt, current, first, last, "");
        const Position_new& p = receipt.positions[size_t(current - 1)];
        lcd.lcd_draw_buyer_mess(p.goods_name, lcd.align_right(lcd.convert->sumToString(p.total_pos_sum)));
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double median = lcdbench::Median(us);
    state.counters["median_us"] = median;
    state.counters["target_us"] = kTargetUs;
    state.counters["board_est_us"] = median * kBoardFactor;
    state.counters["board_budget_us"] = kBoardBudgetUs;
}
BENCHMARK(SaleScreen_Down50)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
