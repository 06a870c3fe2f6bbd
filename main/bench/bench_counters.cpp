// The register's counters: every sale, return and cash document updates them
// and saves the whole record with one commit; reading a counter touches no
// file.
//   Counters/SaleByCash: sale_by_cash with its save, in a scratch root;
//   Counters/Get:        one counter read from memory.
#include "constants.h"
#include "counters.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The store in the run's root (scripts/bench.sh makes one), or in a scratch
// root of its own: the benchmark never touches a real /Varno.
Counters* Store()
{
    static std::unique_ptr<Counters> store = []() -> std::unique_ptr<Counters> {
        const char* root = std::getenv("REGISTER_ROOT");
        char dir[] = "/tmp/varno-bench-counters.XXXXXX";
        if (!root || !*root) {
            if (!::mkdtemp(dir))
                return nullptr;
            ::setenv("REGISTER_ROOT", dir, 1);
        }
        auto c = std::make_unique<Counters>();
        if (c->startUp() != 0)
            return nullptr;
        return c;
    }();
    return store.get();
}

void Counters_SaleByCash(benchmark::State& state)
{
    Counters* c = Store();
    if (!c) {
        state.SkipWithError("no counters store");
        return;
    }
    for (auto _ : state) {
        if (c->sale_by_cash(1500) != 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
}
BENCHMARK(Counters_SaleByCash)->UseRealTime()->Unit(benchmark::kMillisecond);

void Counters_Get(benchmark::State& state)
{
    Counters* c = Store();
    if (!c) {
        state.SkipWithError("no counters store");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(c->get(ADVENT_CNT));
}
BENCHMARK(Counters_Get)->Unit(benchmark::kNanosecond);

}  // namespace
