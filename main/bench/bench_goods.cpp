// A scan at the sale looks a good up by its barcode; the cashier may also
// search by a part of the name. Catalogue of 100,000 goods, each with one
// barcode and one article (filling it is not measured); every look-up opens
// and closes its own connection, as the catalogue does.
//   Goods/FindByBarcode: findGood by a barcode; median and 99th percentile
//                        printed beside the targets (0.5 ms and 2 ms).
//   Goods/FindByName:    findGoodName by a fragment, every name through UTF;
//                        target 200 ms.
#include "EncodeConvertor.h"
#include "goods.h"
#include "goods_new.h"
#include "platform/murmur2.h"
#include "platform/root.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kGoods = 100000;

std::string barcodeOf(int i) { return std::to_string(4600000000000LL + i); }

// The catalogue in the run's root (or a scratch root of its own), filled once.
Goods_new* Catalogue()
{
    static std::unique_ptr<Goods_new> goods = []() -> std::unique_ptr<Goods_new> {
        const char* root = std::getenv("REGISTER_ROOT");
        static char dir[] = "/tmp/varno-bench-goods.XXXXXX";
        if (!root || !*root) {
            if (!::mkdtemp(dir))
                return nullptr;
            ::setenv("REGISTER_ROOT", dir, 1);
        }
        auto g = std::make_unique<Goods_new>();
        if (g->makeGoodsDbReady() != 0 || g->clearGoodsDb() != 0)
            return nullptr;
        sqlite3* db = nullptr;
        if (sqlite3_open(Platform_Path("/Varno/goodsDb.db").c_str(), &db) != SQLITE_OK)
            return nullptr;
        sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
        sqlite3_stmt* good = nullptr;
        sqlite3_stmt* code = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO GOODS(ID, PRECISION, MEASURE, NAME, BARCODE, ARTICUL, GOODS_TYPE, PRICE, NDS, "
                           "ATTRIBUTES, UUID, REM_ID, DEP_NAME, HASH_REM_ID, NDS_MANUAL, ORIGIN_COUNTRY_CODE, "
                           "CUSTOM_ENTRY_NUM, EXCISE_DUTY, MARKED, ALCOHOL, ALC_CODE, ALC_TYPE_CODE, CAPACITY, "
                           "ALC_CONTENT, KEG) VALUES(?1, 0, 'pcs', ?2, ?3, ?4, '1', ?5, 1, 0, 'uuid', ?6, 'Dep', "
                           "?7, 0, '', '', 0, 0, 0, '', '', 0, 0, 0);",
                           -1, &good, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO GOODS_CODE VALUES(?1, ?2, ?3);", -1, &code, nullptr);
        const std::string word = toCp866("Товар номер ");
        auto hash = [](const std::string& s) {
            return static_cast<sqlite3_int64>(platform::MurmurHash2(s.data(), s.size(), platform::MURMUR2_SEED));
        };
        for (int i = 1; i <= kGoods; ++i) {
            const std::string name = word + std::to_string(i);
            const std::string bc = barcodeOf(i);
            const std::string art = "ART" + std::to_string(i);
            const std::string rem = "rem" + std::to_string(i);
            sqlite3_bind_int(good, 1, i);
            sqlite3_bind_text(good, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(good, 3, bc.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(good, 4, art.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(good, 5, 100 + i % 1000);
            sqlite3_bind_text(good, 6, rem.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(good, 7, hash(rem));
            sqlite3_step(good);
            sqlite3_reset(good);
            for (const auto& [text, type] : {std::pair<std::string, int>{bc, 1}, {art, 2}}) {
                sqlite3_bind_int(code, 1, i);
                sqlite3_bind_int64(code, 2, hash(text));
                sqlite3_bind_int(code, 3, type);
                sqlite3_step(code);
                sqlite3_reset(code);
            }
        }
        sqlite3_finalize(good);
        sqlite3_finalize(code);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return g;
    }();
    return goods.get();
}

double percentile(std::vector<double>& v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void Goods_FindByBarcode(benchmark::State& state)
{
    Goods_new* catalogue = Catalogue();
    if (!catalogue || catalogue->numberGoodsInBase() != kGoods) {
        state.SkipWithError("no catalogue");
        return;
    }
    Goods goods;
    Position_new pos;
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const std::string bc = barcodeOf(1 + (i++ * 7919) % kGoods);
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = catalogue->findGood(bc, &goods, &pos);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (rc != 0) {
            state.SkipWithError("barcode not found");
            break;
        }
    }
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["target_median_ms"] = 0.5;
    state.counters["target_p99_ms"] = 2.0;
}
BENCHMARK(Goods_FindByBarcode)->UseRealTime()->Unit(benchmark::kMillisecond);

void Goods_FindByName(benchmark::State& state)
{
    Goods_new* catalogue = Catalogue();
    if (!catalogue) {
        state.SkipWithError("no catalogue");
        return;
    }
    const std::string fragment = toCp866("номер 9999");
    std::vector<Positions::Position> lines;
    std::vector<Position_new> found;
    for (auto _ : state) {
        lines.clear();
        if (catalogue->findGoodName(fragment, lines, found) != 0 || found.empty()) {
            state.SkipWithError("name search failed");
            break;
        }
    }
    state.counters["found"] = static_cast<double>(found.size());
    state.counters["target_ms"] = 200.0;
}
BENCHMARK(Goods_FindByName)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
