// varnoprep: makes the main program's stores of a root what a produced
// register holds before its first day, through the program's own store code
// (no SQL is written here): the configuration with the factory identity
// (a UUID made from the plant number, the plant number itself) and the
// free-price sale switched on, and goods in the catalogue.
//
//   varnoprep [--plant NUMBER] [--free-price] [--good CODE:PRICE:VAT:NAME]...
//
// PRICE in kopecks, VAT the tax code of the goods store (1 is 20 %), NAME
// in UTF-8; every good is counted in pieces ("шт"). Run with REGISTER_ROOT naming the root. Exit 0, or 1 naming the
// store that failed.
#include "EncodeConvertor.h"
#include "config.h"
#include "constants.h"
#include "gen_uuid.h"
#include "goods_new.h"
#include "sqlWrapper.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& what)
{
    std::fprintf(stderr, "varnoprep: %s\n", what.c_str());
    return 1;
}

// CODE:PRICE:VAT:NAME (the name may hold colons).
bool ParseGood(const std::string& text, GoodsStructure_new& good)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t at = text.find(':', from);
        if (at == std::string::npos)
            return false;
        parts.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(text.substr(from));
    if (parts[0].empty() || parts[0].find_first_not_of("0123456789") != std::string::npos || parts[3].empty())
        return false;
    char* end = nullptr;
    const long price = std::strtol(parts[1].c_str(), &end, 10);
    if (parts[1].empty() || *end != '\0' || price <= 0 || price > 0x7fffffff)
        return false;
    const long vat = std::strtol(parts[2].c_str(), &end, 10);
    if (parts[2].empty() || *end != '\0' || vat < 0 || vat > 16)
        return false;
    good.barcode = parts[0];
    good.price = static_cast<int32_t>(price);
    good.nds = static_cast<int32_t>(vat);
    good.name = toCp866(parts[3]);  // the catalogue keeps the screen's code page
    // A good as the cloud fills the catalogue: counted in pieces, so that its
    // line shows its unit as the free-price line does.
    good.measure = toCp866("шт");
    good.rem_id = "good-" + parts[0];
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string plant;
    bool freePrice = false;
    std::vector<GoodsStructure_new> goods;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--plant" && i + 1 < argc) {
            plant = argv[++i];
        } else if (a == "--free-price") {
            freePrice = true;
        } else if (a == "--good" && i + 1 < argc) {
            GoodsStructure_new good;
            if (!ParseGood(argv[++i], good))
                return Fail(std::string("a good is CODE:PRICE:VAT:NAME, not ") + argv[i]);
            goods.push_back(good);
        } else {
            std::fprintf(stderr, "usage: varnoprep [--plant NUMBER] [--free-price] [--good CODE:PRICE:VAT:NAME]...\n");
            return 2;
        }
    }
    if (std::getenv("REGISTER_ROOT") == nullptr)
        return Fail("REGISTER_ROOT is not set: the stores of this machine are not touched");

    sqlWrapper db;
    if (db.createConfigDb() != 0)
        return Fail("the configuration store cannot be made");
    if (!plant.empty()) {
        Config cfg;
        cfg.KKT_PLANT_NUM = plant;
        cfg.UUID = Gen_uuid().genUuid(plant);
        if (cfg.UUID.empty())
            return Fail("the plant number must have 10 characters");
        if (db.updateOptimized(0, ::UUID | ::KKT_PLANT_NUM, &cfg) != 0)
            return Fail("the factory identity was not stored");
        std::printf("UUID %s\n", cfg.UUID.c_str());
    }
    if (freePrice) {
        Config cfg;
        cfg.FREE_PRICE_SALE = true;
        if (db.updateOptimized(0, ::FREE_PRICE_SALE, &cfg) != 0)
            return Fail("the free-price sale was not switched on");
    }
    if (!goods.empty()) {
        Goods_new store;
        if (store.makeGoodsDbReady() != 0)
            return Fail("the goods catalogue cannot be made");
        for (const GoodsStructure_new& g : goods) {
            if (store.addGood(&g) != 0)
                return Fail("the good " + g.barcode + " was not stored");
            std::printf("good %s %d.%02d\n", g.barcode.c_str(), g.price / 100, g.price % 100);
        }
    }
    return 0;
}
