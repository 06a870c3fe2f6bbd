// The items of the special-payment-methods tree on a receipt in progress:
// which mark each leaves on the position list and the receipt model (the
// calculation-method sign the line will carry), the amount entries and every
// refusal with its screen.
#include "test_sale_extras_fixture.h"

// Each test runs items of the tree by number through item(), with the keys for their screens, and
// compares the whole outcome as one text from state(). That text sets the position list beside the
// receipt model, so a change made in one and missed in the other shows up. screens() and events()
// hand over what was drawn since the last call, so tests call them after the setup to drop its
// screens.
class SaleMarksTest : public SaleExtrasTest {
protected:
    // Per line: the list's mark and amount, then the sign the receipt line
    // goes with; then the receipt's offset and credit payment.
    std::string state()
    {
        std::string out;
        // Lines are labelled from 1 but read at n - 1 from both the list and the receipt, which
        // must hold the same lines in the same order. An empty list leaves just the R part.
        for (unsigned n = 1; n <= list().positions.size(); ++n) {
            const Positions::Position& p = list().positions[n - 1];
            // The first flag set in this order gives the label, so a line that wrongly kept two
            // marks would show one of them.
            const char* mark = p.clc_full_prepayment ? "5"
                               : p.clc_prepayment    ? "6"
                               : p.clc_imprest       ? "7"
                               : p.clc_full_credit   ? "9"
                               : p.clc_credit        ? "10"
                                                     : "-";
            // The two amounts are added, so one left behind by an earlier mark would show: a line
            // going from 10/5000 to full credit must read 9/0.
            out += "L" + std::to_string(n) + ":" + mark + "/" + std::to_string(p.prepayment + p.credit) + " sign " +
                   std::to_string(Menu::calcMethodOf(menu->receipt.positions[n - 1], menu->receipt)) + "; ";
        }
        // The list's sums 8 and 11 must equal the model's ADVANCE and CREDIT_PAY, as in "R:8/4000
        // 11/6000 model 4000/6000".
        out += "R:8/" + std::to_string(list().sum_get(8)) + " 11/" + std::to_string(list().sum_get(11)) + " model " +
               std::to_string(menu->receipt.ADVANCE) + "/" + std::to_string(menu->receipt.CREDIT_PAY);
        return out;
    }
};

TEST_F(SaleMarksTest, PositionMarksAndTheirAmounts)
{
    struct Case {
        const char* name;
        // In kopecks, while the keys type roubles: against 10000, "40E" is a part of 4000 and
        // "100E" is the whole.
        uint64_t sum;
        int item;
        std::string keys;
        // An unmarked line goes with sign 4, so refused, cancelled and ignored entries must all
        // end in "L1:-/0 sign 4". A credit equal to the line's sum turns into mark 9 with amount
        // 0, not mark 10 with 10000.
        std::string state;
        std::vector<std::string> screens;
    } cases[] = {
        {"226 full prepayment", 10000, 226, "", "L1:5/0 sign 1; R:8/0 11/0 model 0/0", {}},
        {"228 advance", 10000, 228, "", "L1:7/0 sign 3; R:8/0 11/0 model 0/0", {}},
        {"229 full credit", 10000, 229, "", "L1:9/0 sign 6; R:8/0 11/0 model 0/0", {}},
        {"227 prepayment 40.00", 10000, 227, "40E", "L1:6/4000 sign 2; R:8/0 11/0 model 0/0", {}},
        {"227 above the sum", 10000, 227, "101E", "L1:-/0 sign 4; R:8/0 11/0 model 0/0",
         {"NOTIFICATION_WARNING:Превышает|сумму|товаров| "}},
        {"227 zero changes nothing", 10000, 227, "E", "L1:-/0 sign 4; R:8/0 11/0 model 0/0", {}},
        {"227 cancelled", 10000, 227, "12C", "L1:-/0 sign 4; R:8/0 11/0 model 0/0", {}},
        {"230 credit 30.00", 10000, 230, "30E", "L1:10/3000 sign 5; R:8/0 11/0 model 0/0", {}},
        {"230 the whole sum is full credit", 10000, 230, "100E", "L1:9/0 sign 6; R:8/0 11/0 model 0/0", {}},
        {"230 zero on a zero sum is full credit", 0, 230, "E", "L1:9/0 sign 6; R:8/0 11/0 model 0/0", {}},
        {"230 zero changes nothing", 10000, 230, "E", "L1:-/0 sign 4; R:8/0 11/0 model 0/0", {}},
        {"230 above the sum", 10000, 230, "100,01E", "L1:-/0 sign 4; R:8/0 11/0 model 0/0",
         {"NOTIFICATION_WARNING:Превышает|цену товара"}},
    };
    for (const Case& c : cases) {
        make();
        addLine(c.sum);
        // Drops the screens drawn while adding the line, so the later comparison sees those of the
        // item alone.
        screens();
        // A case that expects a warning needs one more Enter to close it.
        item(c.item, c.keys + (c.screens.empty() ? "" : "E"));
        EXPECT_EQ(c.state, state()) << c.name;
        EXPECT_EQ(c.screens, screens()) << c.name;
    }
}

TEST_F(SaleMarksTest, AmountTextsKeepWhatWasTypedEvenWhenRefused)
{
    Menu& m = make();
    addLine(10000);
    // The first E ends the entry and the second closes the warning. 101,00 is above the line's
    // 100,00, yet the text keeps 10100.
    item(227, "101EE");
    item(230, "150EE");
    EXPECT_EQ("10100", m.printer->fiscal_data.prepayment_sum);
    EXPECT_EQ("15000", m.printer->fiscal_data.credit_sum);
    item(233, "20E");
    EXPECT_EQ("2000", m.printer->fiscal_data.advance_sum);
}

TEST_F(SaleMarksTest, ACreditPaymentRefusesEveryPositionMarkButTakesAnOffsetUpToTheRest)
{
    make();
    addLine(10000);
    item(231, "60E");
    // The sign is 7 although the line has no mark of its own, so it comes from the receipt's
    // credit payment. The loop below expects this same state after each refusal.
    ASSERT_EQ("L1:-/0 sign 7; R:8/0 11/6000 model 0/6000", state());
    screens();
    for (int id : {226, 227, 228, 229, 230}) {
        // One Enter is enough to close the warning, as no amount is asked for first, even for 227
        // and 230.
        item(id, "E");
        EXPECT_EQ("L1:-/0 sign 7; R:8/0 11/6000 model 0/6000", state()) << id;
        EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Способ|расчёта|невозможен"}), screens()) << id;
    }
    // The offset: at most the total less the credit payment.
    item(233, "40,01EE");
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Превышает|сумму|товара"}), screens());
    EXPECT_EQ("L1:-/0 sign 7; R:8/0 11/6000 model 0/6000", state());
    // Exactly the rest, 10000 - 6000 = 4000, is accepted; the entry above was one kopeck over it.
    item(233, "40E");
    EXPECT_EQ("L1:-/0 sign 7; R:8/4000 11/6000 model 4000/6000", state());
    EXPECT_TRUE(screens().empty());
    EXPECT_TRUE(logged("CREDIT_PAY = 6000"));
    EXPECT_TRUE(logged("ADVANCE = 4000"));
}

TEST_F(SaleMarksTest, CreditPaymentRefusals)
{
    // Two lines, or one marked line: refused before any entry.
    for (int mark : {226, 227, 228, 229, 230}) {
        make();
        addLine(10000);
        // Items 227 and 230 ask for an amount. 10,00 stays below the line's 100,00, so both leave
        // a partial mark.
        item(mark, mark == 227 || mark == 230 ? "10E" : "");
        events();
        item(231, "E");
        const std::vector<std::string> ev = events();
        EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Оплата|кредита|невозможна"}), ScreenLines(ev))
            << mark;
        // No input event means the refusal came before the amount was asked for.
        EXPECT_TRUE(Inputs(ev).empty()) << mark;
        EXPECT_EQ(0u, list().sum_get(11)) << mark;
    }
    make();
    addLine(10000);
    // Neither line is marked here; the second line alone is the reason for the refusal.
    addLine(5000);
    events();
    item(231, "E");
    std::vector<std::string> ev = events();
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Оплата|кредита|невозможна"}), ScreenLines(ev));
    EXPECT_TRUE(Inputs(ev).empty());

    // An empty receipt: refused after the entry.
    make();
    events();
    // The first E enters a sum of 0 and the second closes the warning.
    item(231, "EE");
    ev = events();
    EXPECT_EQ((std::vector<std::string>{"INPUT:Введите сумму оплаты=0"}), Inputs(ev));
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Превышает|сумму|товара"}), ScreenLines(ev));
    EXPECT_FALSE(menu->receipt.CLC_CREDIT_PAY);

    // Above the total less the offset.
    make();
    addLine(10000);
    item(233, "30E");
    events();
    item(231, "70,01EE");
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Превышает|сумму|товара"}), screens());
    // The limit itself is allowed: 10000 - 3000 = 7000 is taken, while 7001 was refused just
    // before.
    item(231, "70E");
    EXPECT_EQ("L1:-/0 sign 7; R:8/3000 11/7000 model 3000/7000", state());
}

TEST_F(SaleMarksTest, AnOffsetAboveTheTotalLeavesNothingForACreditPayment)
{
    // Without a credit payment the offset is not held to the total; then
    // the rest to pay is 0, not a wrapped huge number.
    Menu& m = make();
    addLine(10000);
    item(233, "150E");
    EXPECT_EQ("L1:-/0 sign 4; R:8/15000 11/0 model 15000/0", state());
    screens();
    // Even 1,00 is above a rest of 0. In unsigned arithmetic 10000 - 15000 would have let it
    // through.
    item(231, "1EE");
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Превышает|сумму|товара"}), screens());
    EXPECT_FALSE(m.receipt.CLC_CREDIT_PAY);
    // An offset on an empty receipt is refused after its entry.
    make();
    screens();
    item(233, "5EE");
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Превышает|сумму|товара"}), screens());
    EXPECT_FALSE(menu->receipt.CLC_ADVANCE);
}

TEST_F(SaleMarksTest, AMarkReplacesTheLinesEarlierMarkOnTheCurrentLineOnly)
{
    make();
    addLine(10000);
    addLine(20000);
    // Lines count from 1 here, and 0 means that no line is current.
    menu->setCurPosSale(1);
    item(226);
    menu->setCurPosSale(2);
    item(230, "50E");
    EXPECT_EQ("L1:5/0 sign 1; L2:10/5000 sign 5; R:8/0 11/0 model 0/0", state());
    item(229);
    EXPECT_EQ("L1:5/0 sign 1; L2:9/0 sign 6; R:8/0 11/0 model 0/0", state());
    // No current line: the list is left alone.
    menu->setCurPosSale(0);
    item(228);
    EXPECT_EQ("L1:5/0 sign 1; L2:9/0 sign 6; R:8/0 11/0 model 0/0", state());
}

TEST_F(SaleMarksTest, ManualDiscountOnlyOnACurrentLine)
{
    Menu& m = make();
    ASSERT_EQ(0, m.goodsNew->makeGoodsDbReady());
    Discount d;
    d.mode = DISCOUNT_MANUAL;
    d.type = DISCOUNT_PERCENT;
    d.value = 10;
    d.name = "10%";
    ASSERT_TRUE(m.goodsNew->addDiscount(d));
    addLine(10000);
    // Adding a line leaves it current, as the tests above rely on, so the selection has to be
    // cleared by hand.
    m.setCurPosSale(0);
    screens();
    item(225);
    EXPECT_TRUE(screens().empty());
    EXPECT_EQ(0u, list().positions[0].discount);
    m.setCurPosSale(1);
    // Enter takes the one discount stored: 10 percent of 10000 is 1000, written to both the list
    // and the receipt.
    item(225, "E");
    EXPECT_EQ(1000u, list().positions[0].discount);
    EXPECT_EQ(1000u, m.receipt.positions[0].discount);
    EXPECT_TRUE(logged("DISCOUNT_POSITION"));
}
