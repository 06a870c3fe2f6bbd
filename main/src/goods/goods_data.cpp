// The goods record's defaults and type tests.
#include "goods_data.h"

#include "EncodeConvertor.h"

// Gives a goods record its default unit of measure, tests the bits of a goods type and empties the
// excise fields.
GoodsData::GoodsData() : measure(CP866_TEXT("шт")) {}

bool GoodsData::isGoodsWeight(uint32_t goodsType) { return (goodsType & GOODS_WEIGHT) != 0; }

bool GoodsData::isGoodTobacco(uint32_t goodsType) { return (goodsType & GOODS_TOBACCO) != 0; }

bool GoodsData::isGoodAlcohol(uint32_t goodsType) { return (goodsType & GOODS_ALCOHOL) != 0; }

// Every bit of GOODS_SHOES must be set; sharing one bit is not enough.
bool GoodsData::isGoodShoes(uint32_t goodsType) { return (goodsType & GOODS_SHOES) == GOODS_SHOES; }

void GoodsData::resetExcise()
{
    origin_country_code.clear();
    custom_entry_num.clear();
    excise_duty = 0;
    excise_duty_goods = 0;
}
