// The visibility rules over the whole main tree, as they run after every
// flow before the menu is drawn again: the configuration read from
// configDb.db, the user count from usersDb.db (the two default accounts),
// the benefits, the goods catalogue and the fiscal state that BIOS::RUS has
// cached (a registered register with an open shift), a cashier logged in.
//   Visibility_MainTree: one call, from entry to return.
// Target on this machine: median at most 1 ms; the board, taken as about
// fifty times slower, within 50 ms. The figures are printed, never judged.
#include "constants.h"
#include "lcd_bench_screen.h"
#include "menu_bench_root.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "platform/root.h"
#include "scratch_root.h"
#include "users.h"
#include "bios.h"
#include "sqlWrapper.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBoardFactor = 50.0;
constexpr double kTargetUs = 1000;
constexpr double kBoardBudgetUs = 50000;


// A registered register with an open shift: two tax systems and one agent
// kind stored, the default accounts, a cashier logged in.
bool PrepareMenu(Menu& m)
{
    m.keypad->keyClick = false;
    if (!Users::instance()->prepareStore())
        return false;
    m.sqlWrapper->updateOptimized(1, ::ALL_FIELDS, &m.config);
    m.config.STAGE = 2;
    m.config.KKT_MODE = 0;
    m.config.TAX_SYSTEMS = 0x03;
    m.config.AGENT_MASK = 0x04;
    // The two masks that the rules read again from the database.
    if (m.sqlWrapper->updateOptimized(0, ::TAX_SYSTEMS, &m.config) != 0 ||
        m.sqlWrapper->updateOptimized(0, ::AGENT_MASK, &m.config) != 0 || m.goodsNew->makeGoodsDbReady() != 0)
        return false;
    m.bios->rus()->fiscalMode = true;
    m.bios->rus()->shiftOpen = true;
    m.user = Users::getDefaultCashier();
    m.menu_tree_create();
    return true;
}

void Visibility_MainTree(benchmark::State& state)
{
    if (!MenuBenchRoot::get().ok()) {
        state.SkipWithError("no scratch root");
        return;
    }
    setLogLevel_c(LOGSTORE_INFO);
    auto menu = std::make_unique<Menu>();
    if (!PrepareMenu(*menu)) {
        state.SkipWithError("the stores could not be prepared");
    } else {
        std::vector<double> us;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            menu->Correct_tree_visibility(nullptr);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        const double median = lcdbench::Median(us);
        state.counters["median_us"] = median;
        state.counters["target_us"] = kTargetUs;
        state.counters["board_est_us"] = median * kBoardFactor;
        state.counters["board_budget_us"] = kBoardBudgetUs;
    }
    menu.reset();
    Users::releaseInstance();
}
BENCHMARK(Visibility_MainTree)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
