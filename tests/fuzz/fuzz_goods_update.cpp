// Fuzzes the catalogue updates the cloud sends: goods written and removed
// with their code lists, automatic discounts bound to goods and the
// discount arithmetic on a position, and the minimum-price tables read from
// their JSON and stored.
// Input: operations of [operation][fields...]; texts are [length][bytes]
// without zero bytes. A good written is found by its remote id, once; one
// removed is not. A discount's arithmetic never raises a position's price
// (but a fixed one), never counts more than was given, and its unit price
// times the count falls short of the position by under two kopecks.
#include "fuzz_main.h"

#include "goods_new.h"
#include "mrp.h"
#include "platform/root.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace {

struct Catalogue : Goods_new {
    void wipe()
    {
        clearGoodsDb();
        std::lock_guard<std::mutex> lock(goodsBaseMutex);
        query = {{"DELETE FROM DISCOUNT_GOODS;DELETE FROM DISCOUNTS;", {}}};
        queryNotSaveResult();
    }
};

Catalogue* g_goods = nullptr;

int32_t int32(FuzzInput& in) { return static_cast<int32_t>(in.bigEndian(4)); }

// A finite value of any size, as a JSON number can carry.
double real(FuzzInput& in)
{
    const int32_t mantissa = int32(in);
    const int exponent = in.byte() % 41 - 20;
    return static_cast<double>(mantissa) * std::pow(10.0, exponent);
}

void addGood(FuzzInput& in)
{
    GoodsStructure_new g;
    g.rem_id = in.text();
    g.barcode = in.text();
    g.articul = in.text();
    g.name = in.text();
    g.goods_type = in.text();
    g.price = int32(in);
    g.nds = in.byte();
    g.capacity = real(in);
    if (g_goods->addGood(&g) != 0 || g.rem_id.empty())
        return;
    int32_t id = 0;
    if (!g_goods->getGoodsIDByRemID(g.rem_id, id) || id < 1)
        std::abort();
}

void removeGood(FuzzInput& in)
{
    GoodsStructure_new g;
    g.rem_id = in.text();
    if (g_goods->rmGood(&g) != 0)
        return;
    int32_t id = 0;
    if (g_goods->getGoodsIDByRemID(g.rem_id, id))
        std::abort();
}

void discount(FuzzInput& in)
{
    Discount d;
    d.rem_id = in.text();
    d.name = in.text();
    d.type = in.byte() % 4;
    d.value = real(in);
    d.mode = DISCOUNT_AUTO;
    d.start_date = int32(in);
    d.finish_date = in.byte() & 1 ? 0 : int32(in);
    const std::string good = in.text();
    if (!g_goods->addDiscount(d))
        return;
    g_goods->addDiscountGood(d.rem_id, good);
    Discount best;
    uint64_t price = static_cast<uint32_t>(int32(in));
    if (!g_goods->getBestAutoDiscount(best, good, price))
        std::abort();
    std::vector<Discount> all;
    if (!g_goods->getDiscounts(all, DISCOUNT_MODE_ALL) || all.empty())
        std::abort();
}

void arithmetic(FuzzInput& in)
{
    Goods_new::CLC_DISCOUNT_DATA d;
    d.discount.type = in.byte() % 4;
    d.discount.value = real(in);
    d.pos_price = static_cast<uint32_t>(int32(in));
    d.count = real(in);
    d.unit_price = d.pos_price;
    const uint64_t pos = d.pos_price;
    // A receipt line counts far less; past that the search for a whole
    // unit price only takes time (a step per thousandth or unit).
    if (!(std::fabs(d.count) < 100000.0))
        return;
    const long long given = std::llround(d.count * 1000.0);
    if (!Goods_new::clcDiscount(d))
        return;
    if (d.discount.type != DISCOUNT_FIXED && d.pos_price > pos)
        std::abort();
    const long long count = std::llround(d.count * 1000.0);
    if (d.pos_price != 0 && (count <= 0 || count > given))
        std::abort();
    if (d.free_count < 0)
        std::abort();
    const unsigned long long covered = d.unit_price * static_cast<unsigned long long>(count);
    const unsigned long long scaled = d.pos_price * 1000ULL;
    if (d.pos_price != 0 && (covered > scaled || scaled - covered >= 2000))
        std::abort();
}

void minimumPrices(FuzzInput& in)
{
    std::string json;
    for (size_t n = in.u16() % 2048; n > 0 && in.left() > 0; --n)
        json.push_back(static_cast<char>(in.byte()));
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded())
        return;
    MRP::MRPtables tables;
    tables = doc;
    std::remove(Platform_Path(std::string("/Varno/") + MRP::MRPdb::_dbName).c_str());
    MRP::MRPdb db;
    if (db.create() != 0)
        std::abort();
    db.insert(tables);
    for (const MRP::MRPtables::Table& t : tables.tables)
        for (const auto& [cond, price] : t.conditions)
            db.getMRP(t.start_date, "200", cond.lte, 0.5L);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeMainRoot();
    g_goods = new Catalogue();
    if (g_goods->makeGoodsDbReady() != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_goods->wipe();
    FuzzInput in{data, size};
    for (int ops = 0; in.left() > 0 && ops < 32; ++ops) {
        switch (in.byte() % 5) {
        case 0: addGood(in); break;
        case 1: removeGood(in); break;
        case 2: discount(in); break;
        case 3: arithmetic(in); break;
        default: minimumPrices(in); break;
        }
    }
    return 0;
}
