// The printed-document store: every fiscal document printed is kept for
// reprinting, so its save is on the sale's path.
//   FiscalDocDb/Save40Lines: a 40-line document into a store of 100
//   documents (the oldest is removed first), in a scratch root.
//   Target on the development PC: at least 30 documents per second
//   (median at most 35 ms).
#include "fiscal_doc_db.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

FiscalDocDb* Store()
{
    static FiscalDocDb* store = []() -> FiscalDocDb* {
        const char* root = std::getenv("REGISTER_ROOT");
        char dir[] = "/tmp/varno-bench-fiscaldoc.XXXXXX";
        if (!root || !*root) {
            if (!::mkdtemp(dir))
                return nullptr;
            ::setenv("REGISTER_ROOT", dir, 1);
        }
        FiscalDocDb* db = FiscalDocDb::instance();
        if (db->clearFiscalDb() != 0)
            return nullptr;
        return db;
    }();
    return store;
}

std::vector<fiscal_doc> Document()
{
    std::vector<fiscal_doc> lines;
    for (int i = 0; i < 40; ++i) {
        fiscal_doc d;
        d.font = i == 0 ? 8 : 0;
        d.text = "Позиция " + std::to_string(i) + "                        =123.45";
        lines.push_back(d);
    }
    return lines;
}

void FiscalDocDb_Save40Lines(benchmark::State& state)
{
    FiscalDocDb* db = Store();
    if (!db) {
        state.SkipWithError("no fiscal document store");
        return;
    }
    std::vector<fiscal_doc> lines = Document();
    uint64_t fd = 1;
    for (; fd <= 100; ++fd)
        if (db->saveFiscalDoc(lines, fd) != 0) {
            state.SkipWithError("fill failed");
            return;
        }
    for (auto _ : state) {
        if (db->saveFiscalDoc(lines, fd++) != 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.counters["docs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["target_docs_per_s"] = 30;
}
BENCHMARK(FiscalDocDb_Save40Lines)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
