// The test server's document and configuration answers:
//   TestQueries_DocsAnswer: 100 recorded fiscal documents (7 tags each, one
//                           a tag list of 2) turned into JSON and the answer
//                           built around them, target median <= 10 ms;
//   TestQueries_CfgGet:     the 125 configuration keys filled from the
//                           configuration (no refresh of the fiscal core's
//                           state), target median <= 1 ms.
// Each prints its median and its target.
#include "config.h"
#include "convert.h"
#include "varno_test_api.h"
#include "requisite_samples.h"
#include "varno_test_queries.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Req = Requisites::Requisite;

// Takes its samples by value, so the sort leaves the caller's vector in its order. An even count
// gives the upper of the two middle samples, not their mean: for 4 samples the index is 2, the
// third smallest.
double Median(std::vector<double> v)
{
    // Without this return an empty vector would be read at index 0. It is empty when a benchmark
    // is skipped before its first pass.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Samples and target are both in microseconds, whatever unit the benchmark is registered with. The
// two figures only stand side by side; missing the target fails nothing.
void Report(benchmark::State& state, const std::vector<double>& us, double targetUs)
{
    state.counters["median_us"] = Median(us);
    state.counters["target_us"] = targetUs;
}

// A sale receipt's tags: texts, numbers, sums, the fiscal sign and a line;
// a hundred of them fit one answer.
std::vector<Req> Document(int n)
{
    std::vector<Req> doc;
    for (int i = 0; i < 2; ++i) {
        Req text;
        text.tag = static_cast<uint16_t>(1048 + i);
        text.type = Requisites::ASCII;
        const std::string value = "Shop " + std::to_string(n);
        text.text_value.assign(value.begin(), value.end());
        doc.push_back(text);
    }
    for (int i = 0; i < 2; ++i) {
        Req number;
        number.tag = static_cast<uint16_t>(1038 + i);
        // The first pass makes a time under tag 1038, the second a plain number under 1039.
        // Document 1 gets 1767225660 and 1767225661; each next document is 60 higher.
        number.type = i == 0 ? Requisites::UNIXTIME : Requisites::INT32;
        number.int_value = 1767225600 + n * 60 + i;
        doc.push_back(number);
    }
    doc.push_back(BytesTag(1020, Requisites::VLN, {0x10, 0x27}));
    doc.push_back(BytesTag(1077, Requisites::BYTES, {0x00, 0x00, 0x26, 0x94, 0x11, 0x22}));
    // The list has no bytes of its own; its content is the two children.
    Req line = BytesTag(1059, Requisites::STLV, {});
    line.children = {BytesTag(1079, Requisites::VLN, {0x64}), BytesTag(1023, Requisites::FVLN, {3, 0xE8, 0x03})};
    doc.push_back(line);
    return doc;
}

void TestQueries_DocsAnswer(benchmark::State& state)
{
    ::unsetenv("VARNO_TEST_PORT");
    // Built before the loop, so making the samples is not timed.
    std::vector<std::vector<Req>> docs;
    for (int n = 1; n <= 100; ++n)
        docs.push_back(Document(n));
    Requisites names;
    Convert convert;
    VARNO_TEST_API api;
    api.packet = R"({"tasks": [{"command": "GET_DOC_FROM_FS", "fd": 0}]})";
    // After this skip the loop below makes no pass, so its tasks.at(0) is not reached.
    if (api.parse() != 0)
        state.SkipWithError("the request did not parse");
    std::vector<double> us;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Made anew in each pass, because the array is moved into the task below.
        nlohmann::json all = nlohmann::json::array();
        for (const std::vector<Req>& doc : docs)
            all.push_back(requisitesJson(doc, names, convert));
        api.tasks.at(0).docs_from_fs = std::move(all);
        const std::string answer = api.answer_create();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        bytes = answer.size();
        // Read only after answer_create has run. SkipWithError does not leave the loop by itself,
        // hence the break.
        if (api.tasks.at(0).result != "OK") {
            state.SkipWithError("the documents did not fit one answer");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    Report(state, us, 10000);
}
BENCHMARK(TestQueries_DocsAnswer)->UseRealTime()->Unit(benchmark::kMillisecond);

void TestQueries_CfgGet(benchmark::State& state)
{
    Config config;
    config.FS_NUMBERS_TABLE = {"9999078900001234", "9999078900005678"};
    VARNO_TEST_API::CFG_GET_TASK request;
    for (const std::string& name : cfgKeyNames())
        request.fields.push_back({name, std::string()});
    std::vector<double> us;
    for (auto _ : state) {
        // A fresh copy, taken before the clock starts, gives each pass the empty values again and
        // keeps the copying out of the figure.
        VARNO_TEST_API::CFG_GET_TASK task = request;
        const auto t0 = Clock::now();
        cfgFieldsFill(config, nullptr, task);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        benchmark::DoNotOptimize(task.fields.data());
    }
    Report(state, us, 1000);
}
BENCHMARK(TestQueries_CfgGet)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
