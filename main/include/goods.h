// Goods: the older goods object that the menu engine keeps for the whole run.
// The catalogue lookups write a found good into the current line of its
// position list; good_init puts a free-price line on the receipt (into the
// list and into the Receipt_new). One thread at a time.
#pragma once
#include "goods_data.h"
#include "positions.h"
#include "tax.h"

#include <cstdint>
#include <memory>

class Position_new;
class Receipt_new;

class Goods {
public:
    Goods();
    Goods(const Goods&) = delete;
    // The target gets a copy of the source's list and record; its check word
    // and calculator stay.
    Goods& operator=(const Goods& other);
    ~Goods();

    void setTaxes(std::shared_ptr<Taxes> t) { taxes = std::move(t); }
    // Whether goods.dat of the working directory can be read.
    bool goods_exist();
    void print_list();
    // Empties the record's texts and barcode, its price and VAT number.
    int goods_clean();
    int good_init(Positions& list, int64_t& price, Position_new* pos, Receipt_new* receipt);

    std::unique_ptr<Positions> positions;
    GoodsData data;
    uint32_t check_word = 264;
    std::shared_ptr<Taxes> taxes;
};
