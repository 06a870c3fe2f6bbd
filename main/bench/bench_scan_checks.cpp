// The checks a scanned code passes before the catalogue is asked: the EAN-13
// check digit and the weight barcode pattern (compiled by the first call, not
// timed). A mix of weight barcodes, ordinary EAN-13s and a marking code.
// Median beside its target (10 us here, the board's 0.3 ms at about thirty
// times slower).
#include "barcodeScanner.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

void ScanChecks_WeightBarcode(benchmark::State& state)
{
    const std::vector<std::string> codes = {
        "2147113002502", "3047113002504", "4600266005755", "2147113000003",
        "1947113002509", "010460026600575521gj*yyZC\x1D" "800517200093HtTO24010078104",
    };
    BarcodeScanner scanner;
    BarcodeScanner::WeightBarcode result;
    scanner.weightBarcodeParse(codes[0], result);
    std::vector<double> samples;
    samples.reserve(1 << 16);
    size_t i = 0;
    for (auto _ : state) {
        const std::string& code = codes[i++ % codes.size()];
        const auto start = std::chrono::steady_clock::now();
        const bool ean = scanner.isEan13(code);
        const bool weighed = scanner.weightBarcodeParse(code, result);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ean);
        benchmark::DoNotOptimize(weighed);
        if (samples.size() < samples.capacity())
            samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (samples.empty())
        return;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    const double median = samples[samples.size() / 2];
    state.counters["median_us"] = median;
    state.counters["target_us"] = 10;
    state.counters["board_est_us"] = median * 30;
    state.counters["board_budget_us"] = 300;
}
BENCHMARK(ScanChecks_WeightBarcode);

}  // namespace
