// A scan at the sale looks a good up by its barcode; the cashier may also
// search by a part of the name. Catalogue of 100,000 goods, each with one
// barcode and one article (filling it is not measured); every look-up opens
// and closes its own connection, as the catalogue does.
//   Goods/FindByBarcode: findGood by a barcode; median and 99th percentile
//                        printed beside the targets (0.5 ms and 2 ms).
//   Goods/FindByName:    findGoodName by a fragment, every name through UTF;
//                        target 200 ms.
//   GoodsUpdates/BestAutoDiscount: getBestAutoDiscount of one good, with
//                        1,000 automatic discounts linked to the goods;
//                        median beside its target (1 ms).
//   GoodsUpdates/Load:   a catalogue task of new goods (addGood for each, in
//                        batches) into an empty catalogue of a scratch root,
//                        then the same number of existing goods updated (10,000
//                        at most); goods per second beside the target (2,000),
//                        and a few goods with a commit each for comparison.
//                        BENCH_GOODS_UPDATES_N sets the number (100,000).
//   GoodsUpdates/CloudUpsert: upsert_product tasks read by parseUpsertProduct
//                        and handed to the catalogue in one batch, as the
//                        task manager hands over a poll's goods (half new
//                        goods, half updates), into a catalogue of 10,000;
//                        goods per second beside the target (1,000), and the
//                        same tasks with a commit each for comparison.
#include "EncodeConvertor.h"
#include "goods.h"
#include "goods_new.h"
#include "json.h"
#include "platform/murmur2.h"
#include "platform/root.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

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

// 1,000 automatic discounts, discount k linked to every good i with
// i % 1000 == k; made once, not measured.
bool LinkDiscounts()
{
    static const bool done = [] {
        sqlite3* db = nullptr;
        if (sqlite3_open(Platform_Path("/Varno/goodsDb.db").c_str(), &db) != SQLITE_OK)
            return false;
        auto hash = [](const std::string& s) {
            return static_cast<sqlite3_int64>(platform::MurmurHash2(s.data(), s.size(), platform::MURMUR2_SEED));
        };
        sqlite3_exec(db, "BEGIN; DELETE FROM DISCOUNT_GOODS; DELETE FROM DISCOUNTS;", nullptr, nullptr, nullptr);
        sqlite3_stmt* disc = nullptr;
        sqlite3_stmt* link = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO DISCOUNTS(ID, NAME, TYPE, VALUE, REM_ID, HASH_REM_ID, MODE, START_ON_DATE, "
                           "FINISH_ON_DATE) VALUES(?1, 'auto', ?2, ?3, ?4, ?5, 2, 0, 0);",
                           -1, &disc, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO DISCOUNT_GOODS VALUES(?1, ?2);", -1, &link, nullptr);
        for (int k = 1; k <= 1000; ++k) {
            const std::string rem = "disc" + std::to_string(k);
            sqlite3_bind_int(disc, 1, k);
            sqlite3_bind_int(disc, 2, 1 + k % 3);
            sqlite3_bind_double(disc, 3, k % 50);
            sqlite3_bind_text(disc, 4, rem.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(disc, 5, hash(rem));
            sqlite3_step(disc);
            sqlite3_reset(disc);
        }
        for (int i = 1; i <= kGoods; ++i) {
            sqlite3_bind_int(link, 1, 1 + i % 1000);
            sqlite3_bind_int64(link, 2, hash("rem" + std::to_string(i)));
            sqlite3_step(link);
            sqlite3_reset(link);
        }
        sqlite3_finalize(disc);
        sqlite3_finalize(link);
        const bool ok = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }();
    return done;
}

void GoodsUpdates_BestAutoDiscount(benchmark::State& state)
{
    Goods_new* catalogue = Catalogue();
    if (!catalogue || !LinkDiscounts()) {
        state.SkipWithError("no catalogue");
        return;
    }
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const std::string rem = "rem" + std::to_string(1 + (i++ * 7919) % kGoods);
        Discount best;
        uint64_t price = 1000;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = catalogue->getBestAutoDiscount(best, rem, price);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (!ok || best.id == 0) {
            state.SkipWithError("no discount found");
            break;
        }
    }
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["target_median_ms"] = 1.0;
}
BENCHMARK(GoodsUpdates_BestAutoDiscount)->UseRealTime()->Unit(benchmark::kMillisecond);

GoodsStructure_new cloudGood(int i, int version)
{
    GoodsStructure_new g;
    g.rem_id = "cloud" + std::to_string(i);
    g.barcode = std::to_string(2900000000000LL + i);
    g.articul = "C" + std::to_string(i);
    g.name = "Good " + std::to_string(i) + (version ? " v2" : "");
    g.measure = "pcs";
    g.price = 100 + i % 1000 + version;
    g.nds = 1;
    g.dep_name = "Dep " + std::to_string(i % 20);
    g.uuid = "uuid";
    return g;
}

// A scratch root of the benchmark's own, the run's root put back afterwards.
class ScratchRoot {
public:
    ScratchRoot()
    {
        if (const char* r = std::getenv("REGISTER_ROOT"))
            saved_ = r;
        char dir[] = "/tmp/varno-bench-updates.XXXXXX";
        if (::mkdtemp(dir)) {
            dir_ = dir;
            ::setenv("REGISTER_ROOT", dir, 1);
        }
    }
    ~ScratchRoot()
    {
        if (!dir_.empty()) {
            ::unlink((dir_ + "/Varno/goodsDb.db").c_str());
            ::rmdir((dir_ + "/Varno").c_str());
            ::rmdir(dir_.c_str());
        }
        if (saved_.empty())
            ::unsetenv("REGISTER_ROOT");
        else
            ::setenv("REGISTER_ROOT", saved_.c_str(), 1);
    }
    bool ok() const { return !dir_.empty(); }

private:
    std::string saved_;
    std::string dir_;
};

void GoodsUpdates_Load(benchmark::State& state)
{
    const char* env = std::getenv("BENCH_GOODS_UPDATES_N");
    const int n = env && std::atoi(env) > 0 ? std::atoi(env) : kGoods;
    const int updates = std::min(n, 10000);
    const int single = std::min(n, 200);
    ScratchRoot root;
    Goods_new goods;
    if (!root.ok() || goods.makeGoodsDbReady() != 0) {
        state.SkipWithError("no scratch catalogue");
        return;
    }
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    double load = 0, update = 0, each = 0;
    for (auto _ : state) {
        goods.clearGoodsDb();
        auto t0 = Clock::now();
        goods.beginGoodsBatch();
        for (int i = 1; i <= n; ++i) {
            const GoodsStructure_new g = cloudGood(i, 0);
            if (goods.addGood(&g) != 0) {
                state.SkipWithError("addGood failed");
                return;
            }
        }
        const bool loaded = goods.endGoodsBatch() == 0;
        load = n / seconds(t0);
        t0 = Clock::now();
        goods.beginGoodsBatch();
        for (int i = 1; i <= updates; ++i) {
            const GoodsStructure_new g = cloudGood(1 + (i * 7919) % n, 1);
            goods.addGood(&g);
        }
        const bool updated = goods.endGoodsBatch() == 0;
        update = updates / seconds(t0);
        // the same path with one commit per good
        t0 = Clock::now();
        for (int i = 1; i <= single; ++i) {
            const GoodsStructure_new g = cloudGood(n + i, 0);
            goods.addGood(&g);
        }
        each = single / seconds(t0);
        if (!loaded || !updated || goods.numberGoodsInBase() != n + single) {
            state.SkipWithError("catalogue incomplete");
            return;
        }
    }
    state.counters["goods"] = n;
    state.counters["load_goods_per_s"] = load;
    state.counters["update_goods_per_s"] = update;
    state.counters["commit_each_goods_per_s"] = each;
    state.counters["target_goods_per_s"] = 2000;
}
BENCHMARK(GoodsUpdates_Load)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

// The task of a good as the cabinet sends it.
nlohmann::json upsertTask(int i)
{
    return {{"task_id", i},
            {"type", "upsert_product"},
            {"data",
             {{"rem_id", "cloud" + std::to_string(i)},
              {"index", "B_0123456789abcdef0123456789abcdef"},
              {"name", "Товар из облака " + std::to_string(i)},
              {"tax", "NDS_20"},
              {"type", i % 10 == 0 ? "SCALABLE" : "COUNTABLE"},
              {"price", 100 + i % 1000},
              {"measure", "шт"},
              {"precision", 1},
              {"barcodes", {std::to_string(2900000000000LL + i)}},
              {"articles", {"C" + std::to_string(i)}},
              {"group_name", "Отдел " + std::to_string(i % 20)}}}};
}

void GoodsUpdates_CloudUpsert(benchmark::State& state)
{
    constexpr int kCatalogue = 10000;
    constexpr int kTasks = 2000;
    ScratchRoot root;
    Goods_new goods;
    if (!root.ok() || goods.makeGoodsDbReady() != 0) {
        state.SkipWithError("no scratch catalogue");
        return;
    }
    goods.beginGoodsBatch();
    for (int i = 1; i <= kCatalogue; ++i) {
        const GoodsStructure_new g = cloudGood(i, 0);
        goods.addGood(&g);
    }
    if (goods.endGoodsBatch() != 0) {
        state.SkipWithError("catalogue not filled");
        return;
    }
    // Odd tasks update a good of the catalogue, even ones bring a new good.
    std::vector<nlohmann::json> tasks;
    for (int t = 0; t < kTasks; ++t)
        tasks.push_back(upsertTask(t % 2 ? 1 + (t * 7919) % kCatalogue : kCatalogue + 1 + t));
    JSON json;
    // The goods per second of the tasks handed over in one batch, as the
    // task manager hands over a poll's goods, and with one commit each.
    const auto handOver = [&](bool batch) {
        const auto t0 = std::chrono::steady_clock::now();
        if (batch)
            goods.beginGoodsBatch();
        for (const nlohmann::json& task : tasks) {
            JSON::JSON_UPSERT_PRODUCT record;
            if (!json.parseUpsertProduct(task, record) || goods.upsertCloudGood(record.product) != 0)
                return 0.0;
        }
        if (batch && goods.endGoodsBatch() != 0)
            return 0.0;
        return kTasks / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    double rate = 0, batched = 0;
    for (auto _ : state) {
        rate = handOver(false);
        batched = handOver(true);
    }
    if (rate == 0 || batched == 0 || goods.numberGoodsInBase() != kCatalogue + kTasks / 2) {
        state.SkipWithError("a task was refused or the catalogue is incomplete");
        return;
    }
    state.counters["catalogue"] = kCatalogue;
    state.counters["goods_per_s"] = batched;
    state.counters["commit_each_goods_per_s"] = rate;
    state.counters["target_goods_per_s"] = 1000;
}
BENCHMARK(GoodsUpdates_CloudUpsert)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
