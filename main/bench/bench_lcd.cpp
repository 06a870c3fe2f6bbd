// One dialog through Lcd, from call to return, with its drawing, the update
// that copies it to the framebuffer and its screen event, while an events
// client reads the test server's stream:
//   Lcd_InfoMessage: a four-line info message;
//   Lcd_List10:      a list of 10 rows (drawn, updated and mirrored under
//                    lcdMutex, as the list screen does);
//   Lcd_EventBuild:  the two screens' events alone (build, conversion,
//                    serialisation and queueing).
// Targets on this machine: a dialog's median at most 1.5 ms, of which the
// event at most 0.2 ms. The board, taken as about fifty times slower, then
// shows a dialog within 75 ms. The figures are printed, never judged.
#include "EncodeConvertor.h"
#include "lcd_bench_screen.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using lcdbench::Bench;
using lcdbench::Median;
using Clock = std::chrono::steady_clock;
constexpr double kBoardFactor = 50.0;
constexpr double kDialogTargetUs = 1500;
constexpr double kEventTargetUs = 200;
constexpr double kBoardBudgetUs = 75000;

void Report(benchmark::State& state, const std::vector<double>& us, double targetUs)
{
    const double median = Median(us);
    state.counters["median_us"] = median;
    state.counters["target_us"] = targetUs;
    state.counters["board_est_us"] = median * kBoardFactor;
    state.counters["board_budget_us"] = targetUs == kDialogTargetUs ? kBoardBudgetUs : kEventTargetUs * kBoardFactor;
}

// Two texts in turn, so that every call draws the whole screen anew.
const std::vector<std::string>& Message(int r)
{
    static const std::vector<std::string> texts[2] = {
        {toCp866("Хотите"), toCp866("распечатать"), toCp866("456789 документов"), toCp866("из ФН?")},
        {toCp866("Смена"), toCp866("превысила"), toCp866("24 часа"), toCp866("Закройте смену")}};
    return texts[r % 2];
}

std::vector<Display::ListItem> Rows(int r)
{
    std::vector<Display::ListItem> rows;
    for (int i = 1; i <= 10; ++i) {
        Display::ListItem row;
        row.text = toCp866(r % 2 ? "Настройка " : "Пункт ") + std::to_string(i);
        row.subscript = toCp866("подпись");
        row.right_text = std::to_string(i * 10) + ",00";
        row.image_id = i % 3 ? NO_PICTURE : CHECK_MARK;
        rows.push_back(row);
    }
    return rows;
}

void Lcd_InfoMessage(benchmark::State& state)
{
    Bench& b = Bench::get();
    if (!b.ok()) {
        state.SkipWithError("no screen or no test server");
        return;
    }
    std::vector<double> us;
    int r = 0;
    for (auto _ : state) {
        const std::vector<std::string>& m = Message(r++);
        const auto t0 = Clock::now();
        b.lcd().lcd_draw_info_mess(m[0], m[1], m[2], m[3], "");
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    Report(state, us, kDialogTargetUs);
}
BENCHMARK(Lcd_InfoMessage)->UseRealTime()->Unit(benchmark::kMicrosecond);

void Lcd_List10(benchmark::State& state)
{
    Bench& b = Bench::get();
    if (!b.ok()) {
        state.SkipWithError("no screen or no test server");
        return;
    }
    const std::vector<Display::ListItem> rows[2] = {Rows(0), Rows(1)};
    std::vector<double> us;
    int r = 0;
    for (auto _ : state) {
        const std::vector<Display::ListItem>& list = rows[r % 2];
        const uint8_t cursor = static_cast<uint8_t>(r++ % 10);
        const auto t0 = Clock::now();
        {
            Lcd& lcd = b.lcd();
            std::lock_guard<std::mutex> lock(lcd.lcdMutex);
            if (lcd.display->listDraw(list, cursor) == Display::LCD_OK)
                lcd.lcdEventList(list, cursor);
            lcd.lcd_update(Lcd::MATRIX_CASHIER);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    Report(state, us, kDialogTargetUs);
}
BENCHMARK(Lcd_List10)->UseRealTime()->Unit(benchmark::kMicrosecond);

void Lcd_EventBuild(benchmark::State& state)
{
    Bench& b = Bench::get();
    if (!b.ok()) {
        state.SkipWithError("no screen or no test server");
        return;
    }
    const Display::TextParam message = b.lcd().getDisplayParam(Message(0), "");
    const std::vector<Display::ListItem> rows = Rows(0);
    std::vector<double> us;
    int r = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (r++ % 2)
            b.lcd().lcdEventList(rows, 3);
        else
            b.lcd().lcdEventNotification(message, NOTIFICATION_INFO);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    Report(state, us, kEventTargetUs);
}
BENCHMARK(Lcd_EventBuild)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
