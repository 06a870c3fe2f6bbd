// A marking code is parsed at every scan of a marked good: init() of a mix of
// the seven forms, GS bytes and "<GS>" texts included. The rate is printed
// beside its target (20,000 codes per second on the development PC).
#include "dataMatrix.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string>& Codes()
{
    static const std::vector<std::string> codes = {
        "04606203084623AbC-123ACboZ7mQ",
        "04606203084623AbC-123\x1D" "ACbo\x1DZ7mQ",
        "04606203084623AbC-123<GS>ACbo<GS>Z7mQ",
        "0104606203084623" "21Xy12345\x1D" "8005015000\x1D" "93ab+/\x1D" "2400012",
        "(01)04606203084623(21)Xy12345(8005)015000(93)ab+/",
        "0104600001234567" "21SERIAL0000001\x1D" "91KEY1\x1D" "92" + std::string(88, 'c'),
        "0104600001234567" "21SERIAL0000001<GS>91KEY1<GS>92" + std::string(44, 'k'),
        "0104600001234567" "21SERIAL00000000000001\x1D" "91KEY1\x1D" "92" + std::string(44, 'k'),
        "RU-123456-ABCDEFGHIJ",
        "0104600001234567" "21Ab1-2x93cr+53103001500",
    };
    return codes;
}

void DataMatrix_Parse(benchmark::State& state)
{
    const std::vector<std::string>& codes = Codes();
    // The patterns are compiled by the first parse, once per program: not timed.
    DataMatrix(codes[0]).init();
    size_t i = 0;
    for (auto _ : state) {
        DataMatrix dm(codes[i++ % codes.size()]);
        try {
            dm.init();
        } catch (const DataMatrixExc& e) {
            state.SkipWithError(e.what());
            break;
        }
        benchmark::DoNotOptimize(dm.data.productCode);
    }
    state.counters["codes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["target_codes/s"] = 20000;
}
BENCHMARK(DataMatrix_Parse)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
