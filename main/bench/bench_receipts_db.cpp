// Every fiscalized receipt is saved into the receipts store for the cloud
// report, and the receipts query looks for the next unreported one every 2 s.
// A store holds receipts of 10 lines each (filling it is not measured); the
// store's pauses run on manual ticks. Sizes: 3,000 (three busy days, the
// 72-hour window), and 1,000 beside 100,000 for the queries that must not
// grow with the store; RECEIPTS_BENCH_SHORT=1 makes them a tenth (100 beside
// 10,000 at most) for the CI's short run.
//   ReceiptsDb/Save:        saveReceipt of a 10-line receipt; receipts per
//                           second beside the target (30) and beside the bare
//                           statements with their one commit (the ceiling).
//   ReceiptsDb/NextToSend:  updateReceiptsDb code 2 with every receipt but
//                           the newest reported; median beside the target
//                           (1 ms at 100,000, within 2x of 1,000).
//   ReceiptsDb/Periodic:    the other queries that run periodically or per
//                           sale, each on its own line: the old-receipts
//                           cleaner with none old, the backup look-up with
//                           none, the store check and a receipt's lines.
//   ReceiptsDb/SaleStores:  what one sale writes to the receipts store and the
//                           configuration: LAST_FD read and written, the
//                           check and backup save, then the check and the
//                           fiscalized receipt committed with the backup
//                           dropped; CPU of this thread per sale, in the
//                           program and in the kernel (writes and syncs).
#include "platform/root.h"
#include "platform/ticks.h"
#include "constants.h"
#include "receiptsDb.h"
#include "sqlWrapper.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

bool shortRun()
{
    const char* s = std::getenv("RECEIPTS_BENCH_SHORT");
    return s && *s == '1';
}

int scaled(int n) { return shortRun() ? std::max(n / 10, 100) : n; }

Receipt_new tenLines(int n)
{
    Receipt_new r;
    r.RECEIPT_NUM = n;
    r.FD_NUMBER = static_cast<uint32_t>(n);
    r.SHIFT_NUM = 1;
    r.FS_NUMBER = "9999078900001234";
    r.cashier.CASHIER_NAME = "Cashier";
    r.DAY = 18;
    r.MONTH = 12;
    r.YEAR = 26;
    r.TOTAL_SUM_RECEIPT = 10000;
    r.payments = {{Receipt_new::PAYMENT_CASH, 10000}};
    for (int i = 1; i <= 10; ++i) {
        Position_new p;
        p.goods_name = "Goods " + std::to_string(i);
        p.barcode = std::to_string(4600000000000LL + i);
        p.quantity = 1000;
        p.pos_cost = 1000;
        p.total_pos_sum = 1000;
        p.pos_num = static_cast<uint32_t>(i);
        r.positions.push_back(p);
    }
    return r;
}

void Exec(const std::string& path, const std::string& sql)
{
    sqlite3* raw = nullptr;
    if (sqlite3_open(path.c_str(), &raw) == SQLITE_OK)
        sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(raw);
}

// The columns of a table but ID, comma-separated.
std::string ColumnsButId(const std::string& path, const char* table)
{
    std::string out;
    sqlite3* raw = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open(path.c_str(), &raw) == SQLITE_OK &&
        sqlite3_prepare_v2(raw, "SELECT name FROM pragma_table_info(?) WHERE name != 'ID';", -1, &st, nullptr) ==
            SQLITE_OK) {
        sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC);
        while (sqlite3_step(st) == SQLITE_ROW)
            out += std::string(out.empty() ? "" : ",") + reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(raw);
    return out;
}

std::string ScratchRoot()
{
    static char dir[] = "/tmp/varno-bench-receipts.XXXXXX";
    const char* root = std::getenv("REGISTER_ROOT");
    if (root && *root)
        return root;
    if (!::mkdtemp(dir))
        return std::string();
    ::setenv("REGISTER_ROOT", dir, 1);
    return dir;
}

// A store of `stored` receipts in a scratch root, every one reported: one
// receipt saved by the store, copied by doubling, each copy with the first
// receipt's lines; made once per size.
ReceiptsDb* Store(int stored)
{
    static std::map<int, std::unique_ptr<ReceiptsDb>> stores;
    auto& slot = stores[stored];
    if (slot)
        return slot.get();
    const std::string root = ScratchRoot();
    if (root.empty())
        return nullptr;
    Platform_TicksSetManual(true);
    ::mkdir((root + "/Varno").c_str(), 0755);
    auto db = std::make_unique<ReceiptsDb>(root + "/Varno/receipts-" + std::to_string(stored) + ".db");
    db->startUp(nullptr);
    Receipt_new first = tenLines(1);
    first.IS_CABINET_SEND = true;
    if (db->clearReceiptsDb() != 0 || db->saveReceipt(first) != 0)
        return nullptr;
    const std::string receipts = ColumnsButId(db->path(), "RECEIPTS");
    const std::string positions = ColumnsButId(db->path(), "POSITIONS");
    std::string sql = "BEGIN;";
    for (int have = 1; have < stored; have *= 2)
        sql += "INSERT INTO RECEIPTS(" + receipts + ") SELECT " + receipts + " FROM RECEIPTS LIMIT " +
               std::to_string(std::min(have, stored - have)) + ";";
    std::string fromFirst;
    for (size_t at = 0, comma; at < positions.size(); at = comma + 1) {
        comma = positions.find(',', at);
        if (comma == std::string::npos)
            comma = positions.size();
        fromFirst += ",p." + positions.substr(at, comma - at);
    }
    sql += "INSERT INTO POSITIONS(ID," + positions + ") SELECT r.ID" + fromFirst +
           " FROM RECEIPTS r, POSITIONS p WHERE p.ID=1 AND r.ID>1;";
    sql += "UPDATE RECEIPTS SET RECEIPT_NUM=ID, FD_NUMBER=ID; COMMIT;";
    Exec(db->path(), sql);
    if (db->receiptDbSize() != stored || db->positionsDbSize() != 10 * stored)
        return nullptr;
    slot = std::move(db);
    return slot.get();
}

// The newest receipt alone unreported.
void KeepOneUnreported(ReceiptsDb* db)
{
    Exec(db->path(), "UPDATE RECEIPTS SET IS_CABINET_SEND=1; UPDATE RECEIPTS SET IS_CABINET_SEND=0 "
                     "WHERE ID=(SELECT max(ID) FROM RECEIPTS);");
}

double median(std::vector<double>& v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// This thread's CPU so far, in the program (user) and in the kernel (the
// file writes and their syncs), ms.
struct ThreadCpu {
    double user = 0, system = 0;
    static ThreadCpu now()
    {
        rusage u{};
        ::getrusage(RUSAGE_THREAD, &u);
        auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        return {ms(u.ru_utime), ms(u.ru_stime)};
    }
};

// The bare statements of one save (ten lines) with their one commit.
double BareSavesPerSecond(const std::string& path, int rounds)
{
    sqlite3* raw = nullptr;
    if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) {
        sqlite3_close(raw);
        return 0.0;
    }
    sqlite3_exec(raw, "CREATE TABLE IF NOT EXISTS BARE(ID INTEGER PRIMARY KEY AUTOINCREMENT, A TEXT, B INTEGER);",
                 nullptr, nullptr, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        sqlite3_exec(raw, "BEGIN;", nullptr, nullptr, nullptr);
        for (int s = 0; s < 11; ++s)
            sqlite3_exec(raw, "INSERT INTO BARE(A, B) VALUES('x', 1);", nullptr, nullptr, nullptr);
        sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sqlite3_exec(raw, "DROP TABLE BARE;", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    return s > 0 ? rounds / s : 0.0;
}

// The receipts a measurement added go again, so the store keeps its size.
void DropMeasured(ReceiptsDb* db)
{
    Exec(db->path(), "DELETE FROM POSITIONS WHERE ID IN (SELECT ID FROM RECEIPTS WHERE RECEIPT_NUM>=900000);"
                     "DELETE FROM RECEIPTS WHERE RECEIPT_NUM>=900000;");
}

void ReceiptsDb_Save(benchmark::State& state)
{
    const int stored = scaled(3000);
    ReceiptsDb* db = Store(stored);
    if (!db) {
        state.SkipWithError("no store");
        return;
    }
    Receipt_new r = tenLines(900000);
    int saved = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (db->saveReceipt(r) != 0) {
            state.SkipWithError("save failed");
            break;
        }
        ++saved;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    DropMeasured(db);
    state.counters["receipts_per_s"] = s > 0 ? saved / s : 0.0;
    state.counters["target_per_s"] = 30;
    state.counters["bare_statements_per_s"] = BareSavesPerSecond(db->path(), std::max(saved, 5));
    state.counters["stored"] = stored;
}
BENCHMARK(ReceiptsDb_Save)->UseRealTime()->Unit(benchmark::kMillisecond);

// Median of `op` (which says whether it answered as it must) in ms.
void MedianOf(benchmark::State& state, const std::function<bool()>& op, double target)
{
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = op();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (!ok) {
            state.SkipWithError("the store did not answer as it must");
            break;
        }
    }
    state.counters["median_ms"] = median(ms);
    state.counters["target_median_ms"] = target;
}

void ReceiptsDb_NextToSend(benchmark::State& state)
{
    const int stored = scaled(static_cast<int>(state.range(0)));
    ReceiptsDb* db = Store(stored);
    if (!db) {
        state.SkipWithError("no store");
        return;
    }
    KeepOneUnreported(db);
    MedianOf(
        state,
        [db] {
            Receipt_new r;
            return db->updateReceiptsDb(&r, 2) == 1 && r.positions.size() == 10;
        },
        1.0);
    state.counters["stored"] = stored;
}
BENCHMARK(ReceiptsDb_NextToSend)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The other queries that run while the register works, by name.
const std::map<std::string, std::function<bool(ReceiptsDb*)>>& PeriodicQueries()
{
    static const std::map<std::string, std::function<bool(ReceiptsDb*)>> queries = {
        {"cleaner", [](ReceiptsDb* db) { return db->removeOldReceipts() == 0; }},
        {"backup", [](ReceiptsDb* db) {
             Receipt_new r;
             return db->loadPurchaseBackup(r) == 0;
         }},
        {"check", [](ReceiptsDb* db) { return db->checkReceiptsDb() == 0; }},
        {"lines", [](ReceiptsDb* db) {
             Receipt_new r;
             r.ID = 1;
             return db->loadReceipt(&r) == 0 && r.positions.size() == 10;
         }},
    };
    return queries;
}

void ReceiptsDb_Periodic(benchmark::State& state, const std::string& name)
{
    const int stored = scaled(static_cast<int>(state.range(0)));
    ReceiptsDb* db = Store(stored);
    if (!db) {
        state.SkipWithError("no store");
        return;
    }
    // Every receipt is dated now: the cleaner finds none old.
    tm now{};
    const time_t t = ::time(nullptr);
    ::localtime_r(&t, &now);
    char date[16];
    std::snprintf(date, sizeof date, "%02d%02d%02d%02d%02d", now.tm_mday, now.tm_mon + 1, now.tm_year % 100,
                  now.tm_hour, now.tm_min);
    Exec(db->path(), std::string("UPDATE RECEIPTS SET RECEIPT_CREATE_DATE='") + date + "';");
    const auto& op = PeriodicQueries().at(name);
    MedianOf(state, [db, &op] { return op(db); }, 1.0);
    state.counters["stored"] = stored;
}
BENCHMARK_CAPTURE(ReceiptsDb_Periodic, cleaner, std::string("cleaner"))
    ->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReceiptsDb_Periodic, backup, std::string("backup"))
    ->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReceiptsDb_Periodic, check, std::string("check"))
    ->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReceiptsDb_Periodic, lines, std::string("lines"))
    ->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

// One sale's writes to the receipts store and LAST_FD as the sale flow makes
// them.
void ReceiptsDb_SaleStores(benchmark::State& state)
{
    const int stored = scaled(3000);
    ReceiptsDb* db = Store(stored);
    sqlWrapper config;
    Config cfg;
    // Made by the first run of this benchmark, kept for the next.
    if (!db || (config.sizeConfigDb() < 1 && config.createConfigDb() != 0)) {
        state.SkipWithError("no store");
        return;
    }
    int n = 900000;
    int sales = 0;
    const ThreadCpu cpu0 = ThreadCpu::now();
    for (auto _ : state) {
        Receipt_new backup = tenLines(++n);
        backup.IS_BACKUP = true;
        Receipt_new done = tenLines(n);
        cfg.LAST_FD = static_cast<uint64_t>(n);
        if (config.updateOptimized(1, ::LAST_FD, &cfg) != 0 || config.updateOptimized(0, ::LAST_FD, &cfg) != 0 ||
            db->checkReceiptsDb() != 0 || db->saveReceipt(backup) != 0 || db->checkReceiptsDb() != 0 ||
            db->commitPurchase(done, true) != 0) {
            state.SkipWithError("a sale's store failed");
            break;
        }
        ++sales;
    }
    const ThreadCpu cpu1 = ThreadCpu::now();
    DropMeasured(db);
    const double per = sales ? sales : 1;
    state.counters["cpu_ms_per_sale"] = (cpu1.user - cpu0.user + cpu1.system - cpu0.system) / per;
    state.counters["user_ms_per_sale"] = (cpu1.user - cpu0.user) / per;
    state.counters["kernel_ms_per_sale"] = (cpu1.system - cpu0.system) / per;
    state.counters["stored"] = stored;
}
BENCHMARK(ReceiptsDb_SaleStores)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
