// The reader of a purchase the cabinet hands over to fiscalize:
//   CloudTasks_ExternalPurchase50: parseExternalPurchase of a purchase of 50
//   positions, each with two tags, and three purchase tags, at the default
//   log level; target median <= 1 ms.
//   CloudTasks_TaskManager1000Upserts: a poll answer of 1,000 "upsert_product"
//   tasks read and run by the task manager on a whole Menu: every good into
//   goodsDb.db, one TASKS row each, the 10-ms pause after every good
//   included; seconds beside the target (15 s).
#include "config.h"
#include "goods_new.h"
#include "json.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "menu_bench_root.h"
#include "receiptsDb.h"
#include "users.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Builds the task as a JSON tree, not as text, so the timed parse has no text to read. In these
// braced lists, a list made up of pairs that each start with a string becomes an object, and other
// lists become arrays; an added or lost brace level therefore changes the shape the parser sees.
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
    // Set here so that the case does not depend on the default in Config.
    cfg.KKT_SIGNS = 0;
    const nlohmann::json task = Purchase50();
    std::vector<double> us;
    for (auto _ : state) {
        // A new purchase for each run, made before the clock starts: the count of 50 checked below
        // can then come only from this run's parse.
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

// Numbers the tasks from 1 to count and derives the identifiers from the same number: task 7 has
// rem_id "cloud7", price 107 and barcode 4600000000007. The last rem_id, "cloud" plus count, is
// what the caller looks up to see that the end of the list was reached.
std::string PollOfUpserts(int count)
{
    nlohmann::json tasks = nlohmann::json::array();
    for (int i = 1; i <= count; ++i)
        tasks.push_back({{"task_id", i},
                         {"type", "upsert_product"},
                         {"data",
                          {{"rem_id", "cloud" + std::to_string(i)},
                           {"name", "Товар из облака " + std::to_string(i)},
                           {"tax", "NDS_20"},
                           {"type", "COUNTABLE"},
                           {"price", 100 + i},
                           {"measure", "шт"},
                           {"barcodes", {std::to_string(4600000000000LL + i)}}}}});
    return nlohmann::json{{"result", "OK"}, {"data", {{"tasks", tasks}}}}.dump();
}

// Takes one poll answer through the steps in order: empty both stores, read the answer into the
// menu's own poll, run its tasks, then read the stores back. The tasks are run from m.poll, so the
// parse has to succeed first.
void CloudTasks_TaskManager1000Upserts(benchmark::State& state)
{
    constexpr int kTasks = 1000;
    // Checked before the Menu is built, so that without a scratch root no store is touched.
    if (!MenuBenchRoot::get().ok()) {
        state.SkipWithError("no scratch root");
        return;
    }
    setLogLevel_c(LOGSTORE_WARNING);
    // Held by pointer so that the Menu can be destroyed at a chosen point, before the Users
    // instance is released at the end.
    auto menu = std::make_unique<Menu>();
    Menu& m = *menu;
    // The two results are judged differently: anything but 0 from makeGoodsDbReady is a failure,
    // while createTasksDb fails only below 0.
    if (m.goodsNew->makeGoodsDbReady() != 0 || m.receiptsDb->createTasksDb() < 0) {
        state.SkipWithError("the stores could not be prepared");
        return;
    }
    const std::string answer = PollOfUpserts(kTasks);
    JSON reader;
    double seconds = 0;
    for (auto _ : state) {
        // Both stores are emptied before t0, so the rows counted below belong to this run and the
        // clearing stays out of the "seconds" counter, though not out of the time the library
        // itself reports.
        m.goodsNew->clearGoodsDb();
        m.receiptsDb->resetTasksDb();
        const Clock::time_point t0 = Clock::now();
        // One lock covers both the filling of m.poll and the running of its tasks. It is held to
        // the end of the loop body and is let go on each break too.
        std::lock_guard<std::mutex> polling(m.pollMutex);
        if (reader.jsonPollParser(answer, &m.poll, m.config) != 0) {
            state.SkipWithError("the poll was not read");
            break;
        }
        m.runPollTasks();
        // Taken before the stores are read back, so the check does not count as task time.
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        std::vector<JSON::JSON_TASK_RESULTS> results;
        m.receiptsDb->readTasksDb(results);
        int32_t id = 0;
        // The row count shows that each task left a result, and the lookup that the last good was
        // stored. "cloud1000" is written out by hand, so it must change together with kTasks.
        if (results.size() != kTasks || !m.goodsNew->getGoodsIDByRemID("cloud1000", id)) {
            state.SkipWithError("not every task was stored and answered");
            break;
        }
    }
    state.counters["seconds"] = seconds;
    state.counters["target_seconds"] = 15;
    // The Menu goes first, while the Users instance still exists; swapping the two lines would run
    // the Menu's destructor after the release.
    menu.reset();
    Users::releaseInstance();
}
// A single run is enough and keeps the case short: the 10-ms pauses alone take 1000 * 10 ms = 10 s
// of the 15-s target, which leaves about 5 ms of work per task.
BENCHMARK(CloudTasks_TaskManager1000Upserts)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
