// The sale's fiscal step: one-position receipts through BIOS's receipt path
// against the fiscal core on 127.0.0.1:$FISCORE_PORT (skipped when none
// answers). Packet mode: the positions and payments are not waited for, so
// the figure should match the plain protocol client's whole receipts.
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "config.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void RealCore_Receipt(benchmark::State& state)
{
    const char* port = std::getenv("FISCORE_PORT");
    BIOS bios;
    bios.setIP("127.0.0.1");
    bios.setPort(port ? std::atoi(port) : 50003);
    bios.setPass(COUNTRY_RUSSIA);
    bios.setErrors(COUNTRY_RUSSIA);
    if (!bios.initConnection()) {
        state.SkipWithError("no fiscal core answers");
        return;
    }
    Config config;
    BIOS::RUS::RECEIPT receipt;
    receipt.header.cashier = toCp866("Иванов");
    BIOS::RUS::Position pos;
    pos.name = toCp866("Товар");
    pos.quantity = 1;
    pos.price = 10.00;
    receipt.positions = {pos};
    receipt.payIndex = 0;
    receipt.paySum = 1000;
    receipt.place = "Shop";
    for (auto _ : state) {
        BIOS::RUS::RECEIPT r = receipt;
        if (!bios.receipt_send_rf_bios(&r, config)) {
            state.SkipWithError(("receipt refused: " + bios.lastExtendedError).c_str());
            break;
        }
    }
    state.counters["receipts/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RealCore_Receipt)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
