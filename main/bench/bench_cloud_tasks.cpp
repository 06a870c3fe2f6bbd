// The reader of a purchase the cabinet hands over to fiscalize:
//   CloudTasks_ExternalPurchase50: parseExternalPurchase of a purchase of 50
//   positions, each with two tags, and three purchase tags, at the default
//   log level; target median <= 1 ms.
#include "config.h"
#include "json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

nlohmann::json Purchase50()
{
    nlohmann::json positions = nlohmann::json::array();
    for (int i = 0; i < 50; ++i)
        positions.push_back({{"name", "Товар " + std::to_string(i)},
                             {"type", "COUNTABLE"},
                             {"quantity", 2},
                             {"price", 5000 + i},
                             {"total", 2 * (5000 + i)},
                             {"tax", "NDS_20"},
                             {"rem_id", "pos-" + std::to_string(i)},
                             {"tags", {{{"tag", 1212}, {"value", 1}}, {{"tag", 1214}, {"value", 4}}}}});
    return {{"task_id", 12},
            {"type", "external_purchase"},
            {"data",
             {{"rem_id", "ext-1"},
              {"type", "SALE"},
              {"tax_mode", "DEFAULT"},
              {"positions", positions},
              {"payments", {{{"type", "CASH"}, {"sum", 1000000}}}},
              {"total", {{"total_sum", 1000000}}},
              {"attributes", {{"email", "buyer@example.ru"}}},
              {"tags", {{{"tag", 1192}, {"value", "доп"}}, {{"tag", 1085}, {"value", "x"}}, {{"tag", 1086}, {"value", "y"}}}}}}};
}

void CloudTasks_ExternalPurchase50(benchmark::State& state)
{
    JSON json;
    Config cfg;
    cfg.KKT_SIGNS = 0;
    const nlohmann::json task = Purchase50();
    std::vector<double> us;
    for (auto _ : state) {
        JSON::JSON_EXTERNAL_PURCHASE purchase;
        const Clock::time_point t0 = Clock::now();
        const JSON::EXTERNAL_PURCHASE_ERR err = json.parseExternalPurchase(task, purchase, cfg);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (err != JSON::EX_PURCHASE_OK || purchase.positions.size() != 50) {
            state.SkipWithError("the purchase was not read");
            break;
        }
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us.empty() ? 0 : us[us.size() / 2];
    state.counters["target_us"] = 1000;
}
BENCHMARK(CloudTasks_ExternalPurchase50)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
