// The older goods object.
#include "goods.h"

#include "logstore/logstore.h"
#include "platform/root.h"
#include "position_new.h"
#include "receipt_new.h"

#include <fstream>

// Keeps the older list of receipt lines and the current good's data, and enters a good at a freely
// given price. good_init() works on the list passed to it, not on the object's own, and mirrors
// the line into the newer position and receipt objects when they are given. It needs the tax
// calculator made here in the constructor.
Goods::Goods() : positions(std::make_unique<Positions>()), taxes(std::make_shared<Taxes>()) {}

Goods::~Goods() = default;

Goods& Goods::operator=(const Goods& other)
{
    if (this != &other) {
        // The list is copied in full, so the two objects do not share lines. taxes is not
        // assigned: the target keeps its own.
        positions = std::make_unique<Positions>(*other.positions);
        data = other.data;
    }
    return *this;
}

bool Goods::goods_exist()
{
    // The test is whether the file opens for reading, so one that cannot be read counts as
    // missing.
    std::ifstream file(Platform_Path("/Varno/goods.dat"));
    return file.is_open();
}

void Goods::print_list()
{
    for (const Positions::Position& p : positions->positions)
        logINFO_c(0, "Pos_num = %u name = %s sum_pos = %llu sum_receipt = %llu", p.pos_num, p.goods.name.c_str(),
                  static_cast<unsigned long long>(p.price), static_cast<unsigned long long>(p.total_sum_pos));
}

int Goods::goods_clean()
{
    for (std::string* text : {&data.name, &data.precision, &data.spare1, &data.spare2, &data.spare3, &data.article,
                              &data.spare4, &data.barcode})
        text->clear();
    data.price = 0;
    data.nds = 0;
    logDBG_c(0, "goods_clean ok!");
    return 0;
}

int Goods::good_init(Positions& list, int64_t& price, Position_new* pos, Receipt_new* receipt)
{
    // Checked before anything is changed, so on -1 the list, the position and the receipt are as
    // they were.
    if (!taxes) {
        logERR_c(0, "%s Null ptr!", "int Goods::good_init(Positions&, int64_t&, Position_new*, Receipt_new*)");
        return -1;
    }
    const uint64_t p = static_cast<uint64_t>(price);
    // A reference: the list's current line is changed in place, and push_back() below stores a
    // copy of it.
    Positions::Position& cur = list.current;
    cur.goods.price = p;
    cur.price = p;
    cur.quantity = 1;
    cur.amount1 = cur.discount = cur.amount2 = 0;
    cur.discountName.clear();
    cur.discountSum = 0;
    cur.discountType = 2;
    cur.pos_num += 1;
    cur.total_sum_pos = cur.price * cur.quantity;
    // Needs total_sum_pos from the line above and the tax rate already present in cur.goods.
    cur.tax_sum = taxes->calc_tax_sum(static_cast<E_TAXES>(cur.goods.nds), cur.total_sum_pos);
    list.total_sum_receipt = list.get_total_sum_receipt() + cur.total_sum_pos;

    if (pos) {
        pos->discount_rem_id.clear();
        pos->discount = 0;
        pos->discount_unit = 2;
        pos->unit_price = p;
        pos->pos_cost = p;
        pos->quantity = 1;
        pos->total_pos_sum = p;
        pos->tax_sum = taxes->calc_tax_sum(static_cast<E_TAXES>(pos->tax_number), p);
    }
    const bool weight = GoodsData::isGoodsWeight(static_cast<uint32_t>(cur.goods.goods_type));
    const bool alcohol = pos && GoodsData::isGoodAlcohol(static_cast<uint32_t>(pos->goods_type));
    // Weighed goods and alcohol are not appended here, though their prices and totals are set.
    // Weight is judged by the list's current good, alcohol by pos, so without pos nothing counts
    // as alcohol.
    if (!weight && !alcohol) {
        logDBG_c(0, "%s add free price position to cheque", "good_init");
        cur.amount3 = 0;
        list.positions.push_back(cur);
        if (receipt && pos)
            receipt->add_position(pos);
    }
    list.calc_total_sum_receipt(cur.pos_num);
    if (receipt)
        receipt->calc(cur.pos_num);
    uint32_t n = 0;
    // Renumbers the stored lines from 1 without gaps. It comes after the two calculations, which
    // are given the number from cur; cur itself keeps that number.
    for (Positions::Position& line : list.positions)
        line.pos_num = ++n;
    return 0;
}
