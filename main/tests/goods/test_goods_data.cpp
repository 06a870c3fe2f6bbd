// The goods record: its defaults, the goods-type tests and the excise reset.
#include "goods_data.h"

#include "EncodeConvertor.h"

#include <gtest/gtest.h>

namespace {

// Checks the goods record in memory, without a database. A goods type is a set of bits, so one
// number can pass several tests at once: 62 is 32 + 30 and counts as tobacco and as shoes. The
// other tests fix the values of a new record and the set of fields that resetExcise() empties.
TEST(GoodsData, TypeTestsReadSingleBits)
{
    const struct {
        uint32_t type;
        bool weight, tobacco, alcohol, shoes;
    } cases[] = {
        {1, false, false, false, false},
        {4, false, false, false, false},
        {28, false, false, false, false},  // 30 without bit 1
        {30, false, false, false, true},
        {31, false, false, false, true},  // clothes count as shoes
        {62, false, true, false, true},
        {32, false, true, false, false},
        {64, true, false, false, false},
        {128, false, false, true, false},
        {64 + 128, true, false, true, false},
        {256, false, false, false, false},
    };
    // The shoe test depends on the bit of value 2: 28 is 16 + 8 + 4 and fails, 30 has the 2 in
    // addition and passes. 192 is 64 + 128 and therefore both weight and alcohol.
    for (const auto& c : cases) {
        EXPECT_EQ(c.weight, GoodsData::isGoodsWeight(c.type)) << c.type;
        EXPECT_EQ(c.tobacco, GoodsData::isGoodTobacco(c.type)) << c.type;
        EXPECT_EQ(c.alcohol, GoodsData::isGoodAlcohol(c.type)) << c.type;
        EXPECT_EQ(c.shoes, GoodsData::isGoodShoes(c.type)) << c.type;
    }
}

TEST(GoodsData, DefaultRecord)
{
    const GoodsData g;
    EXPECT_EQ(GoodsData::GOODS_COUNTABLE, g.goods_type);
    EXPECT_EQ(0u, g.price);
    EXPECT_EQ(0u, g.nds);
    // The default unit is kept in code page 866, not in UTF-8.
    EXPECT_EQ(toCp866("шт"), g.measure);
    EXPECT_TRUE(g.name.empty());
    EXPECT_TRUE(g.barcode.empty());
    EXPECT_FALSE(g.marked || g.alcohol || g.keg);
    EXPECT_EQ(0u, g.excise_duty);
}

TEST(GoodsData, ResetExciseKeepsTheGood)
{
    // Every field to be reset gets a value first, so that a default cannot pass for a reset.
    GoodsData g;
    g.name = "Vodka";
    g.barcode = "4600000000008";
    g.price = 49900;
    g.alc_code = "0123456789";
    g.origin_country_code = "643";
    g.custom_entry_num = "10702070/010120/0000001";
    g.excise_duty = 1200;
    g.excise_duty_goods = 1200;
    // The untouched original supplies the expected values for the fields that are kept.
    GoodsData copy = g;
    copy.resetExcise();
    EXPECT_TRUE(copy.origin_country_code.empty());
    EXPECT_TRUE(copy.custom_entry_num.empty());
    EXPECT_EQ(0u, copy.excise_duty);
    EXPECT_EQ(0u, copy.excise_duty_goods);
    EXPECT_EQ(g.name, copy.name);
    EXPECT_EQ(g.barcode, copy.barcode);
    EXPECT_EQ(g.price, copy.price);
    EXPECT_EQ(g.alc_code, copy.alc_code);
}

}  // namespace
