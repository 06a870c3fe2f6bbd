// The cabinet's answer reader on a large answer:
//   CloudJson/ParserKind1_64KB: jsonParser of kind 1 (the verdict of a
//   report) over a 64-KB answer whose "result" follows a long task list,
//   at the default log level (the answer is logged); target median <= 1 ms.
//   CloudJson_PollParser_1000Upserts: jsonPollParser over a poll answer of
//   1,000 "upsert_product" tasks, each read into its record; target median
//   <= 50 ms.
// Each case prints its median and its target. No log writer runs here, so
// every logged answer stays queued: a fixed count of runs bounds that memory
// (about 20 MB) and the median stays steady.
#include "config.h"
#include "json.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A poll-like answer of 64 KB: tasks with texts, numbers and nested objects,
// the verdict last, so that the whole text is read before it is found.
std::string Answer64k()
{
    std::string text = "{\"data\": {\"tasks\": [";
    for (int i = 0;; ++i) {
        std::string task = std::string(i ? ", " : "") + "{\"task_id\": " + std::to_string(100000 + i) +
                           ", \"type\": \"upsert_product\", \"data\": {\"name\": \"Товар \\\"" + std::to_string(i) +
                           "\\\"\", \"price\": 12.5, \"barcodes\": [\"4600000000" + std::to_string(i % 1000) +
                           "\"], \"marked\": false}}";
        if (text.size() + task.size() + 40 > 64 * 1024)
            break;
        text += task;
    }
    text += "]}, \"result\": \"OK\"}";
    text.insert(text.size() - 1, 64 * 1024 - text.size(), ' ');
    return text;
}

void CloudJson_ParserKind1_64KB(benchmark::State& state)
{
    JSON json;
    const std::string answer = Answer64k();
    std::vector<double> us;
    for (auto _ : state) {
        int verdict = -2;
        const Clock::time_point t0 = Clock::now();
        const int result = json.jsonParser(1, answer, &verdict);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (result != 0 || verdict != 0) {
            state.SkipWithError("the answer was not read as OK");
            break;
        }
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us.empty() ? 0 : us[us.size() / 2];
    state.counters["target_us"] = 1000;
    state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(CloudJson_ParserKind1_64KB)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// ---- the poll answer ----

std::string PollAnswer1000()
{
    std::string text = "{\"result\":\"OK\",\"data\":{\"tasks\":[";
    for (int i = 1; i <= 1000; ++i) {
        const std::string n = std::to_string(i);
        text += std::string(i > 1 ? "," : "") + "{\"type\":\"upsert_product\",\"task_id\":" + n +
                ",\"data\":{\"rem_id\":\"r-" + n + "\",\"tax\":\"NDS_20\",\"type\":\"COUNTABLE\",\"name\":\"Товар " + n +
                "\",\"price\":" + std::to_string(1000 + i) + ",\"barcodes\":[\"46000000" + std::to_string(10000 + i) +
                "\"],\"measure\":\"шт\",\"group_name\":\"Бакалея\"}}";
    }
    return text + "]}}";
}

void CloudJson_PollParser_1000Upserts(benchmark::State& state)
{
    JSON json;
    const Config cfg;
    const std::string answer = PollAnswer1000();
    std::vector<double> ms;
    for (auto _ : state) {
        JSON::JSON_POLL_ poll;
        const Clock::time_point t0 = Clock::now();
        const int result = json.jsonPollParser(answer, &poll, cfg);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (result != 0 || poll.taskData.upsertProducts.size() != 1000) {
            state.SkipWithError("the answer's 1,000 goods were not read");
            break;
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["target_ms"] = 50;
}
BENCHMARK(CloudJson_PollParser_1000Upserts)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
