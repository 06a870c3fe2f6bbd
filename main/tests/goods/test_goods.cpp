// The older goods object: a free-price line onto the list and the receipt,
// the presence of goods.dat and the cleaning of its record.
#include "goods.h"
#include "position_new.h"
#include "receipt_new.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

namespace {

// Checks how Goods::good_init() prices a line and carries it to two places, the Positions list
// owned by the Goods object and the receipt passed in. A test sets the goods type or tax on
// list.current and on a Position_new, calls good_init() and compares both sides, whose totals have
// to agree. The remaining tests cover the file check, the cleaning of the record and the
// assignment, and use the same objects. The test root with its log database is prepared first,
// since a failure is read back from that log.
class GoodsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
    }
    TestRoot root_;
    Goods goods_;
    Receipt_new receipt_;
};

TEST_F(GoodsTest, FreePriceLinesGoOnTheListAndTheReceiptNumberedFromOne)
{
    Positions& list = *goods_.positions;
    for (int64_t price : {150, 250, 100}) {
        // The list's current good and the position both carry a tax number, so it is set on both
        // before the call.
        list.current.goods.nds = TAX_VAT20;
        Position_new pos;
        pos.tax_number = TAX_VAT20;
        pos.goods_type = 1;
        // good_init() takes the price by non-const reference, so it gets a copy.
        int64_t p = price;
        ASSERT_EQ(goods_.good_init(list, p, &pos, &receipt_), 0);
    }
    ASSERT_EQ(list.positions.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(list.positions[i].pos_num, i + 1);
    EXPECT_EQ(list.positions[1].total_sum_pos, 250u);
    // 150 + 250 + 100; the receipt below has to reach the same sum on its own.
    EXPECT_EQ(list.total_sum_receipt, 500u);
    EXPECT_EQ(list.to_pay, 500u);
    ASSERT_EQ(receipt_.positions.size(), 3u);
    EXPECT_EQ(receipt_.TOTAL_SUM_RECEIPT, 500u);
    EXPECT_EQ(receipt_.positions[2].pos_num, 3u);
}

TEST_F(GoodsTest, AWeightOrAlcoholGoodUpdatesTheTotalsButAppendsNothing)
{
    struct Case {
        int32_t listType;
        uint64_t posType;
    };
    // In the first case the list's good has the weight bit 64, in the second the position has the
    // alcohol bit 128. Either one alone keeps the line off both lists.
    for (const Case c : {Case{64, 1}, Case{1, 128}}) {
        // New objects for each case, so that the totals start from zero.
        Goods goods;
        Receipt_new receipt;
        Positions& list = *goods.positions;
        list.current.goods.goods_type = c.listType;
        Position_new pos;
        pos.goods_type = c.posType;
        int64_t price = 300;
        ASSERT_EQ(goods.good_init(list, price, &pos, &receipt), 0);
        EXPECT_TRUE(list.positions.empty());
        EXPECT_TRUE(receipt.positions.empty());
        EXPECT_EQ(list.current.price, 300u);
        EXPECT_EQ(list.current.total_sum_pos, 300u);
        EXPECT_EQ(list.total_sum_receipt, 0u);  // recomputed from the (empty) list
        EXPECT_EQ(pos.total_pos_sum, 300u);
        EXPECT_EQ(pos.pos_cost, 300u);
        EXPECT_EQ(pos.quantity, 1u);
    }
}

TEST_F(GoodsTest, WithoutACalculatorNothingChanges)
{
    goods_.setTaxes(nullptr);
    Position_new pos;
    int64_t price = 10;
    // The missing calculator is noticed before anything is written: the price of 10 does not reach
    // the current line.
    EXPECT_EQ(goods_.good_init(*goods_.positions, price, &pos, &receipt_), -1);
    EXPECT_EQ(goods_.positions->current.price, 0u);
    EXPECT_NE(FlushedLogDbText(root_.at("/Varno/logDb.db"))
                  .find("int Goods::good_init(Positions&, int64_t&, Position_new*, Receipt_new*) Null ptr!"),
              std::string::npos);
}

TEST_F(GoodsTest, GoodsExistFollowsTheFile)
{
    EXPECT_FALSE(goods_.goods_exist());
    // Presence alone counts; the contents are not a valid record.
    root_.writeFile("/Varno/goods.dat", "x");
    EXPECT_TRUE(goods_.goods_exist());
}

// Cleaning works (the check word no longer blocks it) and keeps the rest.
TEST_F(GoodsTest, CleaningEmptiesTheRecord)
{
    goods_.data.name = "N";
    goods_.data.article = "A";
    goods_.data.barcode = "B";
    goods_.data.precision = "3";
    goods_.data.price = 100;
    goods_.data.nds = 2;
    goods_.data.goods_type = 32;
    EXPECT_EQ(goods_.goods_clean(), 0);
    EXPECT_TRUE(goods_.data.name.empty() && goods_.data.article.empty() && goods_.data.barcode.empty() &&
                goods_.data.precision.empty());
    EXPECT_EQ(goods_.data.price, 0u);
    EXPECT_EQ(goods_.data.nds, 0u);
    // The goods type is not among the fields that are emptied.
    EXPECT_EQ(goods_.data.goods_type, 32);
    EXPECT_EQ(goods_.check_word, 264u);
}

TEST_F(GoodsTest, AssignmentCopiesTheListAndKeepsTheCalculator)
{
    Goods other;
    other.positions->positions.resize(2);
    other.data.name = "X";
    // Keeps the pointer from before the assignment for the comparison at the end.
    auto own = goods_.taxes;
    goods_ = other;
    EXPECT_EQ(goods_.positions->positions.size(), 2u);
    // The list is copied into a separate object; a shared one would let a change in one Goods show
    // up in the other.
    EXPECT_NE(goods_.positions.get(), other.positions.get());
    EXPECT_EQ(goods_.data.name, "X");
    EXPECT_EQ(goods_.taxes, own);
}

}  // namespace
