// The purchase document of a stored receipt:
//   CloudReceipt/Document50: the document of a 50-position cash receipt
//   (barcodes, names, alcohol data, tags) built and written as text;
//   target median <= 2 ms.
#include "EncodeConvertor.h"
#include "https_exchange.h"
#include "receipt_new.h"
#include "tax.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Fills a receipt whose positions vary so that one document meets several cases: every fifth
// position (10 of the 50) has goods_type 64 with quantity 1500, the others type 1 with quantity 2,
// and every seventh (8 of the 50) is marked as alcohol. Positions 0 and 35 are both.
Receipt_new Receipt50()
{
    Receipt_new r;
    r.TYPE = Receipt_new::SALE;
    r.SHIFT_NUM = 7;
    r.RECEIPT_NUM = 31;
    r.FS_NUMBER = "9999078900001234";
    r.KKT_REG_NUM = "0000000001028726";
    r.FD_NUMBER = 1200;
    r.FPD_NUMBER = 3456789012u;
    r.YEAR = 2026, r.MONTH = 12, r.DAY = 28, r.HOURS = 9, r.MINUTES = 5, r.SECONDS = 7, r.TIMEZONE = 3;
    r.IS_PAID_CASH = true;
    r.PAYMENT_TYPE = Receipt_new::PAYMENT_CASH;
    r.cashier.CASHIER_NAME = toCp866("Иванова Мария");
    r.TAGS = R"([{"tag":1192,"value":"x"}])";
    for (int i = 0; i < 50; ++i) {
        Position_new p;
        p.pos_num = static_cast<uint32_t>(i + 1);
        // Only the Cyrillic part needs toCp866: digits, quotes and Latin letters have the same
        // bytes in CP866 as in ASCII.
        p.goods_name = toCp866("Товар номер ") + std::to_string(i) + " \"A\"";
        // The LL suffix keeps the sum in 64 bits; the 13-digit result gives each position its own
        // barcode, 4600000000000 to 4600000000049.
        p.barcode = std::to_string(4600000000000LL + i);
        p.mode = 1;
        p.mode_value = p.barcode;
        p.goods_type = i % 5 == 0 ? 64 : 1;
        p.quantity = i % 5 == 0 ? 1500 : 2;
        p.unit_price = 1000 + static_cast<uint64_t>(i);
        p.tax_number = TAX_VAT20;
        p.dep_name = toCp866("Отдел");
        p.alcohol = i % 7 == 0;
        p.capacity = 0.5;
        p.alc_content = 40.0;
        p.tags = R"([{"tag":1212,"value":1}])";
        r.TOTAL_SUM_RECEIPT += p.unit_price * 2;
        r.positions.push_back(p);
    }
    return r;
}

void CloudReceipt_Document50(benchmark::State& state)
{
    HttpsExchange cloud;
    cloud.setTaxes(std::make_shared<Taxes>());
    Receipt_new receipt = Receipt50();
    std::vector<double> us;
    size_t bytes = 0;
    for (auto _ : state) {
        int code = 0;
        // The clock covers the purchaseDocument call alone; the receipt and the tax table are made
        // once, before the loop.
        const Clock::time_point t0 = Clock::now();
        const std::string text = cloud.purchaseDocument(receipt, code);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        bytes = text.size();
        if (code != 0) {
            state.SkipWithError("the receipt made no document");
            break;
        }
    }
    std::sort(us.begin(), us.end());
    // With all 300 runs done this is element 150 of the sorted times, the upper of the two middle
    // ones; the empty check keeps the index valid.
    state.counters["median_us"] = us.empty() ? 0 : us[us.size() / 2];
    state.counters["target_us"] = 2000;
    state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(CloudReceipt_Document50)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
