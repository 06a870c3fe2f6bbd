// The stores of the sale benchmark (scripts/bench.sh), made under
// REGISTER_ROOT through the program's own stores: the configuration with
// the code entry (free-price sale off), the shift timer on, and one good of 35.50 at VAT 20 %.
#include "constants.h"
#include "goods_new.h"
#include "platform/root.h"
#include "sqlWrapper.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    const char* barcode = argc > 1 ? argv[1] : "4600000000017";
    sqlWrapper db;
    Config cfg;
    cfg.FREE_PRICE_SALE = false;
    // The bench's unregistered storage has no shift of its own: the shift
    // timer stands for the open shift that takes the first login into the
    // sale screen (the registered one's open shift does that as well).
    cfg.SHIFT_TIMER = 1;
    // The bench's root holds the produced register's configuration already.
    const bool made = ::access(Platform_Path("/Varno/configDb.db").c_str(), F_OK) == 0;
    if ((!made && db.createConfigDb() != 0) || db.updateOptimized(0, ::FREE_PRICE_SALE, &cfg) != 0 ||
        db.updateOptimized(0, ::SHIFT_TIMER, &cfg) != 0) {
        std::fprintf(stderr, "varno_bench_stores: the configuration could not be made\n");
        return 1;
    }
    Goods_new goods;
    GoodsStructure_new good;
    good.name = "Bread";
    good.barcode = barcode;
    good.price = 3550;
    good.nds = TAX_VAT20;
    good.rem_id = "bread-1";
    if (goods.makeGoodsDbReady() != 0 || goods.addGood(&good) != 0) {
        std::fprintf(stderr, "varno_bench_stores: the goods store could not be made\n");
        return 1;
    }
    return 0;
}
