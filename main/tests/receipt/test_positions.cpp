// The older receipt model: totals, methods, advance and credit payment, the
// copy rules and the sums that stop at 0.
#include "positions.h"
#include "receipt.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

namespace {

// Calls init() first so that the three values written after it stand.
Positions::Position line(uint64_t quantity, uint64_t price, uint8_t nds = TAX_VAT20)
{
    Positions::Position p;
    p.init();
    p.quantity = quantity;
    p.price = price;
    p.goods.nds = nds;
    return p;
}

class PositionsTest : public ::testing::Test {
protected:
    // The directory has to exist before the log database is opened in it.
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
    }
    void add(Positions::Position p)
    {
        list_.position_add_to_list(p);
        list_.positions.back().pos_num = static_cast<uint32_t>(list_.positions.size());
    }
    // Uses the calculator of the list itself, so the tests check which kind and which base are
    // taxed without repeating the rates.
    uint64_t tax(uint8_t kind, uint64_t sum) { return list_.taxes->calc_tax_sum(static_cast<E_TAXES>(kind), sum); }
    // Declared before list_, so it is created first and destroyed last.
    TestRoot root_;
    Positions list_;
};

TEST_F(PositionsTest, TwoLinesAddUpWithTheirTaxUnderTheirKind)
{
    add(line(2, 100, TAX_VAT20));
    add(line(1, 50, TAX_VAT10));
    // The argument is the number of the current line, whose pay_sum is filled in. The total is 2 *
    // 100 + 1 * 50 = 250.
    list_.calc_total_sum_receipt(2);
    EXPECT_EQ(list_.total_sum_receipt, 250u);
    EXPECT_EQ(list_.get_total_sum_receipt(), 250u);
    EXPECT_EQ(list_.to_pay, 250u);
    EXPECT_EQ(list_.positions[0].total_sum_pos, 200u);
    EXPECT_EQ(list_.tax_sums[TAX_VAT20], tax(TAX_VAT20, 200));
    EXPECT_EQ(list_.tax_sums[TAX_VAT10], tax(TAX_VAT10, 50));
    EXPECT_EQ(list_.positions[1].pay_sum, 50u);  // the current line
}

// To pay is 250 for the first line plus the prepayment of 100 for the second, while the receipt
// total still counts both in full: 250 + 300 = 550.
TEST_F(PositionsTest, APrepaymentLinePaysItsPrepaymentNow)
{
    add(line(1, 250));
    add(line(1, 300));
    list_.pos_clc_mthd_set(2, 6, 100);
    list_.calc_total_sum_receipt(2);
    EXPECT_EQ(list_.to_pay, 350u);
    EXPECT_EQ(list_.total_sum_receipt, 550u);
    EXPECT_EQ(list_.positions[1].pay_sum, 100u);
    // Unlike clc_mthd_set() of the newer line, the remaining 200 is not entered as credit.
    EXPECT_EQ(list_.positions[1].credit, 0u);
    EXPECT_EQ(list_.sum_get(6), 100u);
}

// A discount above the line's sum is ignored altogether, not limited to it: 201 off 200 leaves
// 200, while exactly 200 leaves 0.
TEST_F(PositionsTest, ALineDiscountAppliesOnlyUpToItsLine)
{
    struct Case {
        uint64_t discount;
        uint64_t sum;
    };
    for (const Case c : {Case{50, 150}, Case{201, 200}, Case{200, 0}}) {
        // The list is shared by the cases, so the line of the previous one has to go first.
        list_.clean_receipt();
        Positions::Position p = line(2, 100);
        p.discount = c.discount;
        add(p);
        list_.calc_total_sum_receipt(1);
        EXPECT_EQ(list_.positions[0].total_sum_pos, c.sum) << c.discount;
        EXPECT_EQ(list_.positions[0].tax_sum, tax(TAX_VAT20, 200)) << "tax before the discount";
        EXPECT_EQ(list_.to_pay, c.sum);
    }
}

// The lines come to 200 + 400 = 600, so an advance of 1000 leaves 400, which becomes an extra line
// numbered after the last one. It counts in the receipt total and in the tax, and nothing is left
// to pay.
TEST_F(PositionsTest, AnAdvanceAboveTheReceiptMakesTheExcessLine)
{
    add(line(2, 100));
    add(line(1, 400));
    list_.rec_clc_mthd_set(8, 1000);
    list_.calc_total_sum_receipt(2);
    EXPECT_TRUE(list_.excess);
    EXPECT_EQ(list_.excess_position.price, 400u);
    EXPECT_EQ(list_.excess_position.total_sum_pos, 400u);
    EXPECT_EQ(list_.excess_position.pos_num, 3u);
    EXPECT_EQ(list_.excess_position.goods.name, list_.excess_name);
    EXPECT_EQ(list_.to_pay, 0u);
    EXPECT_EQ(list_.total_sum_receipt, 1000u);
    // Tax is worked out for each line and then added up, so the expected value is a sum of three
    // calls and not the tax on 1000.
    EXPECT_EQ(list_.tax_sums[TAX_VAT20], tax(TAX_VAT20, 200) + tax(TAX_VAT20, 400) + tax(TAX_VAT20, 400));
    EXPECT_EQ(list_.sum_get(8), 1000u);

    // Removes the first advance before the limit is tried: an advance equal to the receipt must
    // not make an extra line.
    list_.rec_clc_mthd_set(0, 0);
    list_.rec_clc_mthd_set(8, 600);  // exactly the receipt
    list_.calc_total_sum_receipt(2);
    EXPECT_FALSE(list_.excess);
    EXPECT_EQ(list_.to_pay, 0u);
    EXPECT_EQ(list_.total_sum_receipt, 600u);
}

// With code 11 the sum to pay is the 300 of the credit payment and not the 500 of the line. The
// payment gets its own position, numbered after the lines.
TEST_F(PositionsTest, ACreditPaymentIsWhatThereIsToPay)
{
    add(line(1, 500));
    list_.rec_clc_mthd_set(11, 300);
    list_.calc_total_sum_receipt(1);
    EXPECT_EQ(list_.to_pay, 300u);
    EXPECT_EQ(list_.credit_pay_position.total_sum_pos, 300u);
    EXPECT_EQ(list_.credit_pay_position.pos_num, 2u);
    EXPECT_EQ(list_.credit_pay_position.goods.name, list_.credit_pay_name);
}

// The receipt discount and a line's credit above the sum to pay stop at 0
// instead of wrapping the unsigned sum.
TEST_F(PositionsTest, SumsTakenOffStopAtZero)
{
    add(line(1, 100));
    list_.receipt_discount_name = "D";
    list_.receipt_discount_is_sum = true;
    // 100 - 150 on unsigned sums would wrap to a huge amount to pay.
    list_.receipt_discount = 150;
    list_.calc_total_sum_receipt(1);
    EXPECT_EQ(list_.to_pay, 0u);

    list_.receipt_discount_name.clear();
    // The credit of 500 is larger than the whole line of 100, so both the line's pay_sum and the
    // receipt's sum must end at 0.
    list_.pos_clc_mthd_set(1, 10, 500);
    list_.calc_total_sum_receipt(1);
    EXPECT_EQ(list_.to_pay, 0u);
    EXPECT_EQ(list_.positions[0].pay_sum, 0u);

    // Takes the credit off again; otherwise it would hide the effect of the discount and the
    // margin checked next.
    list_.pos_clc_mthd_set(1, 0, 0);
    list_.receipt_discount_name = "10%";
    list_.receipt_discount_is_sum = false;
    list_.receipt_discount = 10;
    list_.receipt_margin = 7;
    list_.calc_total_sum_receipt(1);
    EXPECT_EQ(list_.to_pay, 100u - 10u + 7u);
}

// A copied list has the lines but no tax calculator and no receipt discount. Until setTaxes() is
// called, calculating only logs the null pointer and leaves the sums at 0.
TEST_F(PositionsTest, ACopyWithoutACalculatorLogsAndChangesNothing)
{
    add(line(2, 100));
    list_.receipt_discount_name = "D";
    Positions copy(list_);
    EXPECT_EQ(copy.taxes, nullptr);
    EXPECT_TRUE(copy.receipt_discount_name.empty());
    ASSERT_EQ(copy.positions.size(), 1u);
    copy.calc_total_sum_receipt(1);
    EXPECT_EQ(copy.total_sum_receipt, 0u);
    EXPECT_EQ(copy.positions[0].total_sum_pos, 0u);
    EXPECT_NE(FlushedLogDbText(root_.at("/Varno/logDb.db"))
                  .find("virtual void Positions::calc_total_sum_receipt(unsigned int) Null ptr!"),
              std::string::npos);
    copy.setTaxes(list_.taxes);
    copy.calc_total_sum_receipt(1);
    EXPECT_EQ(copy.total_sum_receipt, 200u);

    Positions assigned;
    // Assignment behaves differently from copying: the target keeps the calculator and the receipt
    // margin it had and takes over the lines.
    auto own = assigned.taxes;
    assigned.receipt_margin = 9;
    assigned = list_;
    EXPECT_EQ(assigned.taxes, own);
    EXPECT_EQ(assigned.receipt_margin, 9u);
    EXPECT_EQ(assigned.positions.size(), 1u);
}

// Copying a line drops its agent but keeps the product code, and adding to the list copies.
TEST_F(PositionsTest, ALineCopyHasNoAgent)
{
    Positions::Position p = line(1, 5);
    p.agent = Agent(Agent::AGENT_TYPE(1));
    p.product_code = "X";
    Positions::Position copy(p);
    EXPECT_EQ(copy.agent.getAgentType(), 0u);
    EXPECT_EQ(copy.product_code, "X");
    add(p);
    EXPECT_FALSE(list_.isAgentExists());
    // The agent therefore has to be set on the stored line, after it was added.
    list_.positions[0].agent = Agent(Agent::AGENT_TYPE(1));
    EXPECT_TRUE(list_.isAgentExists());
    EXPECT_TRUE(list_.isProductCodeExists("X"));
    EXPECT_FALSE(list_.isProductCodeExists("x"));
}

TEST_F(PositionsTest, MethodsOfLinesAndReceipt)
{
    add(line(1, 100));
    add(line(3, 100));
    list_.pos_clc_mthd_set(1, 10, 40);
    // The later code replaces the earlier one and sets its credit of 40 back to 0.
    list_.pos_clc_mthd_set(1, 5, 0);  // code 5 after 10
    EXPECT_TRUE(list_.positions[0].clc_full_prepayment);
    EXPECT_FALSE(list_.positions[0].clc_credit);
    EXPECT_EQ(list_.positions[0].credit, 0u);
    // Code 12 is added to the method in place, so the line answers to both 12 and 5.
    list_.pos_clc_mthd_set(1, 12, 0);
    EXPECT_TRUE(list_.is_position(1, 12));
    EXPECT_TRUE(list_.is_position(1, 5));
    list_.pos_clc_mthd_set(2, 10, 40);
    list_.calc_total_sum_receipt(2);
    // Only the first line has code 5, so the sum is its 100. The second gives 3 * 40 = 120 for
    // code 10.
    EXPECT_EQ(list_.sum_get(5), 100u);
    EXPECT_EQ(list_.sum_get(10), 120u);  // quantity x credit
    EXPECT_TRUE(list_.is_receipt(10));
    EXPECT_TRUE(list_.is_credit_exist());
    EXPECT_FALSE(list_.is_position(1, 8));
    EXPECT_FALSE(list_.is_receipt(8));

    // An amount alone does not count: sum_get(8) gives 0 until rec_clc_mthd_set() has set the
    // method.
    list_.advance = 70;  // without the flag
    EXPECT_EQ(list_.sum_get(8), 0u);

    list_.rec_clc_mthd_set(8, 50);
    // Code 0 on the receipt also resets the methods and credits of all its lines, not just the
    // advance.
    list_.rec_clc_mthd_set(0, 0);
    for (const auto& p : list_.positions) {
        EXPECT_FALSE(p.clc_full_prepayment || p.clc_prepayment || p.clc_imprest || p.clc_full_credit || p.clc_credit);
        EXPECT_EQ(p.credit, 0u);
    }
    EXPECT_FALSE(list_.is_advance_exist());
    EXPECT_EQ(list_.advance, 0u);
}

TEST_F(PositionsTest, CleaningTheReceiptEmptiesTheListAndTheCurrentLine)
{
    add(line(2, 100));
    list_.current.price = 9;
    list_.current.goods.origin_country_code = "643";
    list_.calc_total_sum_receipt(1);
    // clean_receipt() leaves to_pay alone, so the old value can be read until the next
    // calculation.
    list_.to_pay = 5;
    list_.clean_receipt();
    EXPECT_TRUE(list_.positions.empty());
    EXPECT_EQ(list_.total_sum_receipt, 0u);
    EXPECT_EQ(list_.tax_sums[TAX_VAT20], 0u);
    EXPECT_EQ(list_.current.price, 0u);
    // The current line goes back to a quantity of 1, not 0.
    EXPECT_EQ(list_.current.quantity, 1u);
    EXPECT_TRUE(list_.current.goods.origin_country_code.empty());
    EXPECT_EQ(list_.to_pay, 5u);

    Positions::Position out;
    add(line(4, 25));
    // Lines are fetched by number from 1; the call returns 0 here and fills the caller's copy.
    EXPECT_EQ(list_.position_get_from_list(1, &out), 0);
    EXPECT_EQ(out.quantity, 4u);
}

TEST(OlderReceipt, HoldsLinesAndTwentyTwoRequisites)
{
    Receipt r;
    EXPECT_TRUE(r.positions.empty());
    EXPECT_EQ(sizeof(r.requisite) / sizeof(r.requisite[0]), Receipt::REQUISITES_COUNT);
    // Index 21 is the last of the 22 requisites.
    EXPECT_TRUE(r.requisite[21].name.empty());
}

}  // namespace
