// Every fiscalized receipt is saved into the receipts store for the cloud
// report, and the receipts query looks for the next unreported one every 2 s.
// The store holds 3,000 receipts of 10 lines each (three busy days, the
// 72-hour window; filling it is not measured); RECEIPTS_BENCH_SHORT=1 makes
// it 300 for the CI's short run. The store's pauses run on manual ticks.
//   ReceiptsDb/Save:       saveReceipt of a 10-line receipt; receipts per
//                          second beside the target (30) and beside the bare
//                          statements with their one commit (the ceiling).
//   ReceiptsDb/NextToSend: updateReceiptsDb code 2 with every receipt but the
//                          newest reported; median beside the target (10 ms).
#include "platform/root.h"
#include "platform/ticks.h"
#include "receiptsDb.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

int storedReceipts()
{
    const char* shortRun = std::getenv("RECEIPTS_BENCH_SHORT");
    return shortRun && *shortRun == '1' ? 300 : 3000;
}

Receipt_new tenLines(int n)
{
    Receipt_new r;
    r.RECEIPT_NUM = n;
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

// The store in a scratch root, filled once with every receipt reported: one
// receipt saved by the store, copied with its lines in one transaction.
ReceiptsDb* Store()
{
    static std::unique_ptr<ReceiptsDb> store = []() -> std::unique_ptr<ReceiptsDb> {
        static char dir[] = "/tmp/varno-bench-receipts.XXXXXX";
        const char* root = std::getenv("REGISTER_ROOT");
        if (!root || !*root) {
            if (!::mkdtemp(dir))
                return nullptr;
            ::setenv("REGISTER_ROOT", dir, 1);
        }
        Platform_TicksSetManual(true);
        auto db = std::make_unique<ReceiptsDb>();
        db->startUp(nullptr);
        Receipt_new first = tenLines(1);
        first.IS_CABINET_SEND = true;
        if (db->clearReceiptsDb() != 0 || db->saveReceipt(first) != 0)
            return nullptr;
        const std::string receipts = ColumnsButId(db->path(), "RECEIPTS");
        const std::string positions = ColumnsButId(db->path(), "POSITIONS");
        std::string sql = "BEGIN;";
        for (int n = 2; n <= storedReceipts(); ++n) {
            sql += "INSERT INTO RECEIPTS(" + receipts + ") SELECT " + receipts + " FROM RECEIPTS WHERE ID=1;";
            sql += "INSERT INTO POSITIONS(ID," + positions + ") SELECT last_insert_rowid()," + positions +
                   " FROM POSITIONS WHERE ID=1;";
        }
        sql += "UPDATE RECEIPTS SET RECEIPT_NUM=ID; COMMIT;";
        Exec(db->path(), sql);
        if (db->receiptDbSize() != storedReceipts() || db->positionsDbSize() != 10 * storedReceipts())
            return nullptr;
        return db;
    }();
    return store.get();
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

void ReceiptsDb_Save(benchmark::State& state)
{
    ReceiptsDb* db = Store();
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
    // The measured saves go again, so the store keeps its size.
    Exec(db->path(), "DELETE FROM POSITIONS WHERE ID IN (SELECT ID FROM RECEIPTS WHERE RECEIPT_NUM=900000);"
                     "DELETE FROM RECEIPTS WHERE RECEIPT_NUM=900000;");
    state.counters["receipts_per_s"] = s > 0 ? saved / s : 0.0;
    state.counters["target_per_s"] = 30;
    state.counters["bare_statements_per_s"] = BareSavesPerSecond(db->path(), std::max(saved, 5));
    state.counters["stored"] = storedReceipts();
}
BENCHMARK(ReceiptsDb_Save)->UseRealTime()->Unit(benchmark::kMillisecond);

void ReceiptsDb_NextToSend(benchmark::State& state)
{
    ReceiptsDb* db = Store();
    if (!db) {
        state.SkipWithError("no store");
        return;
    }
    KeepOneUnreported(db);
    std::vector<double> ms;
    for (auto _ : state) {
        Receipt_new r;
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = db->updateReceiptsDb(&r, 2);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (rc != 1 || r.positions.size() != 10) {
            state.SkipWithError("the unreported receipt was not found");
            break;
        }
    }
    state.counters["median_ms"] = median(ms);
    state.counters["target_median_ms"] = 10;
    state.counters["stored"] = storedReceipts();
}
BENCHMARK(ReceiptsDb_NextToSend)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
