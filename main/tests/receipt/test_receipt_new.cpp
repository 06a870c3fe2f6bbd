// The receipt record: construction and copy, the field mask, positions and
// their numbering, totals and tax sums, the advance offset, the payment check
// and the cashier's secrets kept out of every log line.
#include "receipt_new.h"

#include "EncodeConvertor.h"
#include "clock_guards.h"
#include "config.h"
#include "convert.h"
#include "logstore/logstore.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include "log_root_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// 2024-05-17 12:00 UTC: the VAT-20 period.
constexpr time_t kNow = 1715947200;

// The fixed time and zone keep tax rates and the time zone field predictable; the guards last for
// the whole test body.
class ReceiptNew : public LogRootTest {
protected:
    // Starts the log anew, so a later logged() or logText() answers for what was written after
    // this call. Needed where an earlier step may have logged the same line.
    void freshLog() { FreshLogDb(logPath()); }
    ZoneGuard zone_{"MSK-3"};
    ClockGuard clock_{kNow};
};

// The cost fills both price fields; total_pos_sum stays unset, because calc works it out. Tests
// that skip calc and need the total set it by hand.
Position_new Line(uint64_t quantity, uint64_t cost, uint8_t tax = TAX_VAT20)
{
    Position_new p;
    p.goods_name = "Goods";
    p.quantity = quantity;
    p.pos_cost = cost;
    p.unit_price = cost;
    p.tax_number = tax;
    return p;
}

TEST_F(ReceiptNew, NewReceipt)
{
    Receipt_new r;
    EXPECT_EQ(0, r.TYPE);
    EXPECT_TRUE(r.positions.empty());
    EXPECT_TRUE(r.payments.empty());
    EXPECT_EQ(0, r.POS_COUNT);
    EXPECT_EQ(0u, r.TOTAL_SUM_RECEIPT);
    EXPECT_EQ(0u, r.TOTAL_SUM_DISPLAY);
    EXPECT_EQ(RECEIPT_DEFAULT_KKT_EMAIL, r.default_kkt_email);
    EXPECT_EQ(toCp866("Оплата кредита"), r.credit_pay_position_name);
    // A new receipt brings its own tax calculator and text converter; other tests take one away to
    // see what still works.
    EXPECT_NE(nullptr, r.taxes);
    EXPECT_NE(nullptr, r.convert);
    EXPECT_EQ('\0', r.QR_CODE[0]);
    freshLog();
    r.display(Receipt_new::STANDARD_VIEW);
    EXPECT_TRUE(logged("18 RECEIPT FIELDs DISPLAYED")) << logText();
}

TEST_F(ReceiptNew, AddFindAndDeletePositions)
{
    Receipt_new r;
    // The costs 100, 200 and 300 serve as labels: they tell which line is where after a search or
    // a deletion.
    for (uint64_t cost : {100, 200, 300}) {
        Position_new p = Line(1, cost);
        ASSERT_EQ(0, r.add_position(&p));
        EXPECT_EQ(static_cast<uint32_t>(r.positions.size()), p.pos_num);  // the caller's line is numbered too
    }
    EXPECT_EQ(3, r.POS_COUNT);
    EXPECT_EQ(3u, r.positions[2].pos_num);
    EXPECT_EQ(-1, r.add_position(nullptr));
    EXPECT_EQ(3, r.POS_COUNT);
    EXPECT_TRUE(logged("POSITION NULL POINTER!"));

    const struct {
        // With three lines, 0 and 5 are refused as numbers out of range, while 4 passes that range
        // check and then is not found; the two log texts tell these apart.
        unsigned number;
        uint64_t cost;  // 0: no position
        const char* line;
    } finds[] = {
        {0, 0, "WRONG POSITION NUM #0!"},
        {1, 100, "POSITION #1 WAS FOUND SUCCESS"},
        {3, 300, "POSITION #3 WAS FOUND SUCCESS"},
        {4, 0, "POSITION #4 WAS NOT FOUND!"},  // n + 1
        {5, 0, "WRONG POSITION NUM #5!"},  // n + 2
    };
    for (const auto& f : finds) {
        freshLog();
        const Position_new* p = r.find_position(f.number);
        if (f.cost == 0)
            EXPECT_EQ(nullptr, p) << f.number;
        else
            EXPECT_EQ(f.cost, p ? p->pos_cost : 0) << f.number;
        EXPECT_TRUE(logged(f.line)) << f.number;
    }

    // Numbers start at 1. These deletions name no stored line, so they return -1 and leave the
    // three lines in place.
    EXPECT_EQ(-1, r.del_position(0));
    EXPECT_EQ(-1, r.del_position(4));
    EXPECT_EQ(-1, r.del_position(5));
    EXPECT_EQ(3u, r.positions.size());
    // Removing the middle line moves the one that cost 300 into index 1 and renumbers it from 3 to
    // 2, so pos_num stays equal to index + 1.
    ASSERT_EQ(0, r.del_position(2));
    ASSERT_EQ(2u, r.positions.size());
    EXPECT_EQ(2, r.POS_COUNT);
    EXPECT_EQ(100u, r.positions[0].pos_cost);
    EXPECT_EQ(300u, r.positions[1].pos_cost);
    EXPECT_EQ(2u, r.positions[1].pos_num);
    EXPECT_TRUE(logged("POSITION #2 DELETE SUCCESS"));
    EXPECT_TRUE(logged("AUTO NUMBERING 2 POSITIONS"));

    r.positions[1].mode_value = "4600000000008";
    // The search compares the whole mode_value and returns the stored line itself; the same code
    // cut by one digit finds nothing.
    EXPECT_EQ(&r.positions[1], r.isPosExists("4600000000008"));
    EXPECT_EQ(nullptr, r.isPosExists("460000000000"));
}

TEST_F(ReceiptNew, DeletingALineRemovesItsBottle)
{
    Receipt_new r;
    EGAIS::Utm::Cheque::Bottle marked, unmarked;
    marked.barcode = "22N00001234567890123456789012345678901234567890123456789012345678";
    marked.ean = "4600000000008";
    unmarked.barcode = "22N00009999999999999999999999999999999999999999999999999999999999";  // no goods barcode
    r.utm_cheque.bottles = {marked, unmarked};

    Position_new plain = Line(1, 100);
    Position_new bottle = Line(1, 50000);
    // The mark ties the line to its bottle: alc_mark equals the bottle's barcode, and deletion
    // uses that match.
    bottle.alc_mark = marked.barcode;
    ASSERT_EQ(0, r.add_position(&plain));
    ASSERT_EQ(0, r.add_position(&bottle));
    // A line without a mark takes no bottle with it, not even one without a barcode.
    ASSERT_EQ(0, r.del_position(1));
    ASSERT_EQ(2u, r.utm_cheque.bottles.size());
    // The first deletion renumbered the lines, so the marked one is now number 1. This time its
    // bottle goes too and the other bottle stays.
    ASSERT_EQ(0, r.del_position(1));
    ASSERT_EQ(1u, r.utm_cheque.bottles.size());
    EXPECT_EQ(unmarked.barcode, r.utm_cheque.bottles[0].barcode);
}

TEST_F(ReceiptNew, TotalsAndTaxes)
{
    // Tax at 20 % is contained in the price: 2 x 1000 x 20 / 120 = 333. A discount equal to the
    // amount brings the line to 0; one above it has no effect, so the line keeps 2000.
    const struct {
        uint64_t discount;
        uint64_t line, tax, total;
    } cases[] = {
        {0, 2000, 333, 2000},
        {500, 1500, 333, 1500},  // the tax is taken before the discount
        {2000, 0, 333, 0},
        {2500, 2000, 333, 2000},  // above the amount: ignored
    };
    for (const auto& c : cases) {
        Receipt_new r;
        Position_new p = Line(2, 1000);
        p.discount = c.discount;
        ASSERT_EQ(0, r.add_position(&p));
        r.calc(1);
        EXPECT_EQ(c.line, r.positions[0].total_pos_sum) << c.discount;
        EXPECT_EQ(c.tax, r.positions[0].tax_sum) << c.discount;
        EXPECT_EQ(c.total, r.TOTAL_SUM_RECEIPT) << c.discount;
        EXPECT_EQ(c.total, r.TOTAL_SUM_DISPLAY) << c.discount;
        EXPECT_EQ(c.tax, r.tax_sums[TAX_VAT20]) << c.discount;
        EXPECT_EQ(1000u, r.positions[0].pos_sum_display) << c.discount;
    }
}

TEST_F(ReceiptNew, TaxSumsPerKindWeightAndExcise)
{
    Receipt_new r;
    // 10 % contained in 1100 is 1100 x 10 / 110 = 100.
    Position_new vat10 = Line(1, 1100, TAX_VAT10);
    // Without VAT the table holds the turnover itself, 3 x 100 = 300, not a tax.
    Position_new free = Line(3, 100, TAX_WITHOUT_VAT);
    // Excise is per unit: 25 x 3 = 75.
    free.excise_duty_goods = 25;
    Position_new weight = Line(1500, 10001, TAX_VAT20);
    weight.goods_type = 64;
    // The quantity is in thousandths: 1500 x 10001 / 1000 = 15001.5, stored as 15002. Multiplying
    // without that scale would give 15001500.
    weight.total_pos_sum = 15002;  // a weight line keeps its stored total
    for (Position_new* p : {&vat10, &free, &weight})
        ASSERT_EQ(0, r.add_position(p));
    r.calc(0);
    EXPECT_EQ(100u, r.tax_sums[TAX_VAT10]);
    EXPECT_EQ(300u, r.tax_sums[TAX_WITHOUT_VAT]);
    EXPECT_EQ(2500u, r.tax_sums[TAX_VAT20]);  // 15002 / 6
    EXPECT_EQ(0u, r.tax_sums[TAX_NOT_SET]);
    EXPECT_EQ(15002u, r.positions[2].total_pos_sum);
    EXPECT_EQ(1100u + 300u + 15002u, r.TOTAL_SUM_RECEIPT);
    EXPECT_EQ(75u, r.positions[1].excise_duty);
    const auto taxes = r.getTaxes();
    ASSERT_EQ(3u, taxes.size());
    // The 20 % kind comes first and the one without VAT last. Kinds with a zero sum are left out,
    // which is why three entries come back.
    EXPECT_EQ(r.taxes->get_tax_name(TAX_VAT20), taxes[0].first);
    EXPECT_EQ(2500u, taxes[0].second);
    EXPECT_EQ(r.taxes->get_tax_name(TAX_WITHOUT_VAT), taxes[2].first);

    r.setTaxes(nullptr);
    freshLog();
    EXPECT_TRUE(r.getTaxes().empty());
    r.calc(0);
    EXPECT_EQ(1100u + 300u + 15002u, r.TOTAL_SUM_RECEIPT);
    EXPECT_TRUE(logged("Receipt_new::getTaxes() Null ptr!"));
    EXPECT_TRUE(logged("void Receipt_new::calc(unsigned int)"));
}

TEST_F(ReceiptNew, ReceiptDiscountAndMarkup)
{
    // Kind 0 is a percentage, kind 1 a sum in kopecks. The display total is the cost less the
    // discount plus the margin, as in 1000 - 300 + 50 = 750.
    const struct {
        uint64_t cost;
        uint8_t kind;
        uint64_t value, margin;
        uint64_t display;
    } cases[] = {
        {1999, 0, 10, 0, 1799},  // 199.9 rounds to 200
        {1995, 0, 10, 0, 1795},  // 199.5 rounds up
        {1994, 0, 10, 0, 1795},  // 199.4 rounds down
        {1000, 1, 300, 0, 700},
        {1000, 1, 1300, 0, 0},  // a larger sum discount stops at 0
        {1000, 1, 300, 50, 750},
        {1000, 0, 0, 0, 1000},
    };
    for (const auto& c : cases) {
        Receipt_new r;
        Position_new p = Line(1, c.cost);
        ASSERT_EQ(0, r.add_position(&p));
        r.discount_name = "Card";
        r.discount_kind = c.kind;
        r.discount_value = c.value;
        r.margin_sum = c.margin;
        r.calc(1);
        EXPECT_EQ(c.display, r.TOTAL_SUM_DISPLAY) << c.cost << " " << c.value;
        // Discount and margin change the displayed total; the receipt total stays at the cost of
        // its line.
        EXPECT_EQ(c.cost, r.TOTAL_SUM_RECEIPT) << c.cost;
    }
}

TEST_F(ReceiptNew, CreditSubtractionsStopAtZero)
{
    Receipt_new r;
    Position_new credit = Line(1, 1000);
    // Code 10 leaves part of the line on credit. The sums are unsigned, so 1000 - 1500 would wrap
    // to a huge number if it did not stop at 0.
    credit.clc_mthd_set(10, 1500);  // more credit than the line
    Position_new full = Line(1, 400);
    // Code 9 puts the whole line on credit, so it adds nothing to pay now and its amount argument
    // is 0.
    full.clc_mthd_set(9, 0);
    ASSERT_EQ(0, r.add_position(&credit));
    ASSERT_EQ(0, r.add_position(&full));
    r.calc(1);
    EXPECT_EQ(0u, r.TOTAL_SUM_DISPLAY);
    EXPECT_EQ(0u, r.positions[0].pos_sum_display);
    EXPECT_EQ(1400u, r.TOTAL_SUM_RECEIPT);

    Receipt_new prepaid;
    Position_new part = Line(1, 1000);
    // Code 6 is a partial payment: 300 is due now, and the receipt total keeps the full 1000.
    part.clc_mthd_set(6, 300);
    ASSERT_EQ(0, prepaid.add_position(&part));
    prepaid.calc(1);
    EXPECT_EQ(300u, prepaid.TOTAL_SUM_DISPLAY);
    EXPECT_EQ(300u, prepaid.positions[0].pos_sum_display);
    EXPECT_EQ(1000u, prepaid.TOTAL_SUM_RECEIPT);
}

TEST_F(ReceiptNew, AdvanceAboveTheReceipt)
{
    Receipt_new r;
    Position_new p = Line(2, 1000);
    ASSERT_EQ(0, r.add_position(&p));
    r.calc(1);
    // 3000 against 2000 due: nothing is left to pay, and the surplus of 1000 becomes a line of its
    // own, which lifts the receipt total to 3000 so that it equals the prepaid payment.
    r.applyAdvance(3000);
    EXPECT_TRUE(r.EXCESS);
    EXPECT_TRUE(logged("EXCESS OF COST"));
    EXPECT_EQ(0u, r.TOTAL_SUM_DISPLAY);
    EXPECT_EQ(3000u, r.TOTAL_SUM_RECEIPT);
    ASSERT_EQ(2u, r.positions.size());
    const Position_new& excess = r.positions[1];
    EXPECT_EQ(2u, excess.pos_num);
    EXPECT_EQ(r.excess_position_name, excess.goods_name);
    EXPECT_EQ(1000u, excess.total_pos_sum);
    EXPECT_EQ(1000u, excess.unit_price);
    EXPECT_EQ(1u, excess.quantity);
    EXPECT_EQ(1u, excess.tax_number);
    // 1000 / 6 = 166.67, rounded to 167; the first line contributes 2000 / 6 = 333.
    EXPECT_EQ(167u, excess.tax_sum);
    EXPECT_EQ(333u + 167u, r.tax_sums[TAX_VAT20]);
    ASSERT_EQ(1u, r.payments.size());
    EXPECT_EQ(Receipt_new::PAYMENT_PREPAID, r.payments[0].type);
    EXPECT_EQ(3000u, r.payments[0].sum);
    EXPECT_EQ(Receipt_new::PAYMENT_PREPAID, r.PAYMENT_TYPE);
    uint64_t sum = 0;
    // Code 8 reads the advance back in full, 3000, not just the part that covered the goods.
    EXPECT_TRUE(r.clc_mthd_get(8, sum));
    EXPECT_EQ(3000u, sum);

    // Snapshot for the second call, which must change nothing: an advance is taken once per
    // receipt, or the excess line and the prepaid payment would double.
    const Receipt_new before = r;
    freshLog();
    r.applyAdvance(500);
    EXPECT_TRUE(logged("applyAdvance Advance is already applied"));
    EXPECT_EQ(before.ADVANCE, r.ADVANCE);
    EXPECT_EQ(2u, r.positions.size());
    EXPECT_EQ(1u, r.payments.size());
    EXPECT_EQ(before.TOTAL_SUM_RECEIPT, r.TOTAL_SUM_RECEIPT);

    std::string err;
    EXPECT_TRUE(r.isPaymentsValid(err));  // an overpaid receipt with an excess
}

TEST_F(ReceiptNew, AdvanceBelowTheReceiptAndCreditPayment)
{
    Receipt_new r;
    Position_new p = Line(2, 1000);
    ASSERT_EQ(0, r.add_position(&p));
    r.applyAdvance(500);
    EXPECT_FALSE(r.EXCESS);
    EXPECT_EQ(1500u, r.TOTAL_SUM_DISPLAY);
    EXPECT_EQ(2000u, r.TOTAL_SUM_RECEIPT);
    EXPECT_EQ(1u, r.positions.size());
    ASSERT_EQ(1u, r.payments.size());

    Receipt_new credit;
    // Code 11 makes the receipt a repayment of credit. It needs no positions: calc fills the
    // separate credit_pay_position with 700 and its tax, 700 / 6 = 116.67, rounded to 117.
    credit.clc_mthd_set(11, 700);
    credit.calc(0);
    EXPECT_TRUE(logged("CREDIT PAYMENT"));
    EXPECT_EQ(700u, credit.TOTAL_SUM_DISPLAY);
    EXPECT_EQ(credit.credit_pay_position_name, credit.credit_pay_position.goods_name);
    EXPECT_EQ(700u, credit.credit_pay_position.total_pos_sum);
    EXPECT_EQ(117u, credit.credit_pay_position.tax_sum);
    EXPECT_EQ(0u, credit.tax_sums[TAX_VAT20]);  // not a turnover of this receipt
}

TEST_F(ReceiptNew, ReceiptMethods)
{
    Receipt_new r;
    EXPECT_EQ(0u, r.sum_get(5));  // no positions, no log line
    EXPECT_FALSE(logged("sum_get"));
    Position_new full = Line(1, 1000);
    // Set by hand, because calc is not called and sum_get(5) returns this total.
    full.total_pos_sum = 1000;
    full.clc_mthd_set(5, 0);
    Position_new part = Line(1, 800);
    part.clc_mthd_set(6, 300);
    Position_new credit = Line(1, 600);
    credit.clc_mthd_set(10, 200);
    for (Position_new* p : {&full, &part, &credit})
        ASSERT_EQ(0, r.add_position(p));
    // Codes 5, 6 and 10 sit on positions, 8 on the receipt; is_receipt and sum_get answer for both
    // places.
    r.clc_mthd_set(8, 900);

    const struct {
        int code;
        bool used;
        uint64_t sum;
    } cases[] = {{5, true, 1000}, {6, true, 300}, {7, false, 0}, {8, true, 900},
                 {9, false, 0},   {10, true, 200}, {11, false, 0}, {3, false, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.used, r.is_receipt(c.code)) << c.code;
        EXPECT_EQ(c.sum, r.sum_get(c.code)) << c.code;
    }
    EXPECT_TRUE(logged("sum_get:: неизвестное значение = 11")) << logText();

    // Starts at 1 so the test can see that a call returning false still sets it to 0.
    uint64_t sum = 1;
    EXPECT_FALSE(r.clc_mthd_get(11, sum));
    EXPECT_EQ(0u, sum);
    EXPECT_FALSE(r.clc_mthd_get(5, sum));
    EXPECT_TRUE(logged("clc_mthd_get: UNKNOWN SPEC CLC MTHD!"));
    r.clc_mthd_set(4, 10);
    EXPECT_TRUE(logged("UNKNOWN SPEC CLC MTHD!"));
    EXPECT_EQ(900u, r.ADVANCE);

    r.EXCESS = true;
    // Code 0 resets the receipt's special methods along with its excess flag and sets the lines
    // back to code 4.
    r.clc_mthd_set(0, 0);
    EXPECT_FALSE(r.CLC_ADVANCE || r.CLC_CREDIT_PAY || r.EXCESS);
    EXPECT_EQ(0u, r.ADVANCE);
    for (const Position_new& p : r.positions) {
        uint64_t s = 0;
        EXPECT_EQ(4, p.clc_mthd_get(s));
    }
}

TEST_F(ReceiptNew, PaymentCheck)
{
    using P = Receipt_new::Payment;
    const P cash = {Receipt_new::PAYMENT_CASH, 0};
    const P card = {Receipt_new::PAYMENT_CASHLESS, 0};
    auto pay = [](P p, uint64_t sum) {
        p.sum = sum;
        return p;
    };
    // With 1000 due, change may come from cash alone and must be less than the cash given. Card
    // 1200 and cash 200 need 400 in change and fail; cash 300 and card 800 need 100 and pass; cash
    // 100 and card 1000 need 100, the entire cash, and fail.
    const struct {
        std::vector<P> payments;
        bool valid;
        const char* err;
    } cases[] = {
        {{pay(cash, 500), pay(card, 500)}, true, ""},
        {{pay(cash, 1500)}, true, ""},
        {{pay(card, 1200), pay(cash, 200)}, false, "Наличных средств недостаточно для сдачи"},
        {{pay(cash, 300), pay(card, 800)}, true, ""},
        {{pay(cash, 100), pay(card, 1000)}, false, "Сумма наличных средств равна сумме сдачи"},
        {{pay(cash, 900)},
         false,
         "Итоговой суммы оплат недостаточно для совершения оплаты по чеку. Необходимо внести дополнительно 100 коп."},
        // Two payments of one kind count each its own sum.
        {{pay(cash, 300), pay(cash, 700)}, true, ""},
        {{pay(card, 600), pay(card, 400)}, true, ""},
    };
    for (const auto& c : cases) {
        Receipt_new r;
        r.TOTAL_SUM_RECEIPT = 1000;
        r.payments = c.payments;
        std::string err;
        EXPECT_EQ(c.valid, r.isPaymentsValid(err)) << c.err;
        EXPECT_EQ(c.err, err);
    }

    // A special form of payment: what is due is the sum to pay now.
    Receipt_new special;
    Position_new part = Line(1, 1000);
    part.clc_mthd_set(6, 300);
    ASSERT_EQ(0, special.add_position(&part));
    special.calc(1);
    // 500 exceeds the 300 due now although it is below the line's 1000, so it is refused; 300 in
    // cash fits exactly.
    special.payments = {pay(card, 500)};
    std::string err;
    EXPECT_FALSE(special.isPaymentsValid(err));
    EXPECT_EQ("Применена спец. форма оплаты. Оплачиваемый итог чека равен 300 коп.", err);
    special.payments = {pay(cash, 300)};
    EXPECT_TRUE(special.isPaymentsValid(err));
}

TEST_F(ReceiptNew, PaymentNamesAndSums)
{
    Receipt_new r;
    r.payments = {{Receipt_new::PAYMENT_CASHLESS, 700}, {Receipt_new::PAYMENT_CASH, 100}, {Receipt_new::PAYMENT_CASH, 50}};
    // Returns the first payment of the kind, 100, not the 150 that both cash entries make.
    EXPECT_EQ(100u, r.getPaymentSum(Receipt_new::PAYMENT_CASH));
    EXPECT_EQ(700u, r.getPaymentSum(Receipt_new::PAYMENT_CASHLESS));
    EXPECT_EQ(0u, r.getPaymentSum(Receipt_new::PAYMENT_CREDIT));
    const struct {
        // An int, so that the values 0 and 6 outside the named kinds can be passed through the
        // cast; they give an empty name and a log line.
        int type;
        const char* name;
    } names[] = {{1, "CASH"}, {2, "CASHLESS"}, {3, "PREPAID"}, {4, "CREDIT"}, {5, "CONSIDERATION"}, {6, ""}, {0, ""}};
    for (const auto& n : names)
        EXPECT_EQ(n.name, r.getPaymentName(static_cast<enum Receipt_new::PAYMENT_TYPE>(n.type))) << n.type;
    EXPECT_TRUE(logged("getPaymentName unknown!"));
    r.viewPayments();
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("[Payments] ..."));
    EXPECT_NE(std::string::npos, log.find("\t[CASHLESS] : 700"));
    EXPECT_NE(std::string::npos, log.find("... [Payments]"));
}

TEST_F(ReceiptNew, Discounts)
{
    Receipt_new r;
    Position_new p = Line(1, 1000);
    p.total_pos_sum = 1000;
    p.discountType = 1;
    p.discountSum = 100;
    ASSERT_EQ(0, r.add_position(&p));
    // The line's own discount of 100 comes off first: 10 % of the remaining 900 is 90, together
    // 190. Kind 1 adds its 50 as a sum, and kind 2 adds nothing.
    const struct {
        uint8_t kind;
        uint64_t value, total;
    } cases[] = {{0, 10, 190}, {1, 50, 150}, {2, 50, 100}, {0, 0, 100}};
    for (const auto& c : cases) {
        r.discount_kind = c.kind;
        r.discount_value = c.value;
        const auto d = r.getDiscounts();
        EXPECT_EQ(c.total, d.first) << int(c.kind);
        EXPECT_EQ(1000u, d.second) << int(c.kind);
    }
}

TEST_F(ReceiptNew, ClearAndDisplayByMask)
{
    Receipt_new r;
    Position_new p = Line(1, 100);
    ASSERT_EQ(0, r.add_position(&p));
    r.RECEIPT_NUM = 12;
    r.SHIFT_NUM = 3;
    r.TYPE = Receipt_new::SALE;
    r.agent = Agent(Agent::PAYING_AGENT);
    r.payments = {{Receipt_new::PAYMENT_CASH, 100}};
    r.qr_code_set("t=20240517T1200&s=1.00");

    // Bit 25 only shows the agent's kind: clearing it changes nothing.
    freshLog();
    r.display(Receipt_new::ALL_FIELDS);
    const std::string before = logText();
    r.clear(1ULL << 25);
    freshLog();
    r.display(Receipt_new::ALL_FIELDS);
    EXPECT_EQ(before, logText());
    EXPECT_NE(std::string::npos, before.find("RECEIPT #12"));
    EXPECT_NE(std::string::npos, before.find("CUR_AGENT"));
    EXPECT_NE(std::string::npos, before.find("57 RECEIPT FIELDs DISPLAYED"));

    freshLog();
    // Bit 45 prints no row in display, though the same bit empties QR_CODE in clear.
    r.display(1ULL << 45);
    const std::string frame = logText();
    EXPECT_NE(std::string::npos, frame.find("0 RECEIPT FIELDs DISPLAYED"));
    EXPECT_EQ(std::string::npos, frame.find("||"));

    // The standard view shows each line with its short mask.
    freshLog();
    r.display(Receipt_new::STANDARD_VIEW);
    const std::string standard = logText();
    EXPECT_NE(std::string::npos, standard.find("29 POSITION FIELDs DISPLAYED")) << standard;
    EXPECT_NE(std::string::npos, standard.find("RECEIPT TYPE"));
    EXPECT_NE(std::string::npos, standard.find("SALE"));

    const struct {
        uint64_t mask;
        std::function<bool(const Receipt_new&)> cleared;
    } clears[] = {
        {1ULL << 0, [](const Receipt_new& x) { return x.positions.empty(); }},
        {1ULL << 9, [](const Receipt_new& x) { return x.SHIFT_NUM == 0; }},
        {1ULL << 35, [](const Receipt_new& x) { return x.RECEIPT_NUM == 0; }},
        {1ULL << 36, [](const Receipt_new& x) { return x.TYPE == 0; }},
        {1ULL << 45, [](const Receipt_new& x) { return x.QR_CODE[0] == '\0'; }},
        {1ULL << 59, [](const Receipt_new& x) { return x.agent.getAgentType() == Agent::WITHOUT_AGENT; }},
        {1ULL << 63, [](const Receipt_new& x) { return x.payments.empty(); }},
    };
    for (const auto& c : clears) {
        // A fresh copy per mask, checked as filled first; otherwise a field that was empty from
        // the start would pass as cleared.
        Receipt_new x = r;
        EXPECT_FALSE(c.cleared(x)) << std::hex << c.mask;
        x.clear(c.mask);
        EXPECT_TRUE(c.cleared(x)) << std::hex << c.mask;
        // Folds two expectations into one: bit 0 removes the one position, the other masks must
        // leave it, so the sum is 1 either way.
        EXPECT_EQ(1u, x.positions.size() + (c.mask == 1 ? 1u : 0u));
    }
}

TEST_F(ReceiptNew, QrCodeStaysTerminated)
{
    Receipt_new r;
    r.qr_code_set(std::string(400, 'q'));
    // The last byte is kept for the terminator, so 400 characters are cut to fit.
    EXPECT_EQ(Receipt_new::QR_CODE_SIZE - 1, std::strlen(r.QR_CODE));
    r.qr_code_set("short");
    EXPECT_STREQ("short", r.QR_CODE);
}

TEST_F(ReceiptNew, CopySharesTheCalculatorAndCopiesTheRest)
{
    Receipt_new r;
    Position_new p = Line(2, 1000);
    ASSERT_EQ(0, r.add_position(&p));
    r.calc(1);
    r.ID = 42;
    r.REM_ID = "rem-1";
    r.cashier.CASHIER_NAME = "Ivan";
    r.cashier.CASHIER_PASSWORD = "digest";
    r.payments = {{Receipt_new::PAYMENT_CASH, 2000}};
    r.utm_cheque.bottles.resize(1);
    r.utm_cheque.bottles[0].barcode = "mark";
    r.agent = Agent(Agent::COMMISION_AGENT);
    r.discount_name = "Card";
    r.qr_code_set("qr");
    r.isBuyer18yearsOld = true;
    r.type_set(Receipt_new::RETURN);
    EXPECT_TRUE(logged("RECEIPT TYPE SET AT RETURN"));

    const Receipt_new copy(r);
    Receipt_new assigned;
    // Held so the original calculator stays alive; once freed, its address could be reused and the
    // comparison at the end would mean nothing.
    const std::shared_ptr<Taxes> ownTaxes = assigned.taxes;
    assigned = r;
    for (const Receipt_new* c : {&copy, static_cast<const Receipt_new*>(&assigned)}) {
        // Compared by address: both copies point at the same calculator and converter as the
        // source, so a change to either is seen by the three receipts.
        EXPECT_EQ(r.taxes.get(), c->taxes.get());
        EXPECT_EQ(r.convert.get(), c->convert.get());
        EXPECT_EQ(42u, c->ID);
        EXPECT_EQ("rem-1", c->REM_ID);
        ASSERT_EQ(1u, c->positions.size());
        EXPECT_EQ(2000u, c->positions[0].total_pos_sum);
        EXPECT_EQ(2000u, c->TOTAL_SUM_RECEIPT);
        EXPECT_EQ(333u, c->tax_sums[TAX_VAT20]);
        EXPECT_EQ("Ivan", c->cashier.CASHIER_NAME);
        EXPECT_EQ("digest", c->cashier.CASHIER_PASSWORD);
        ASSERT_EQ(1u, c->payments.size());
        EXPECT_EQ(2000u, c->payments[0].sum);
        ASSERT_EQ(1u, c->utm_cheque.bottles.size());
        EXPECT_EQ(Agent::COMMISION_AGENT, c->agent.getAgentType());
        EXPECT_EQ("Card", c->discount_name);
        EXPECT_STREQ("qr", c->QR_CODE);
        EXPECT_TRUE(c->getIsBuyer18yearsOld());
        EXPECT_EQ(Receipt_new::RETURN, c->TYPE);
    }
    EXPECT_NE(ownTaxes.get(), assigned.taxes.get());
    const Receipt_new& self = assigned;
    // Self-assignment must keep the content; a copy that cleared its target first would lose it.
    assigned = self;
    EXPECT_EQ(42u, assigned.ID);
}

TEST_F(ReceiptNew, RequisitesAndCashier)
{
    Config cfg;
    cfg.ORGANIZATION_NAME = "Romashka";
    cfg.CALCULATION_ADDRESS = "Tverskaya 1";
    cfg.CALCULATION_PLACE = "Shop";
    cfg.ORGANIZATION_INN = "7701234567";
    cfg.KKT_REG_NUM = "0000000001012345";
    cfg.KKT_PLANT_NUM = "00100000012345";
    cfg.OFD_NAME = "TestOFD";
    cfg.OFD_INN = "7701234560";
    cfg.OFD_SERVER_ADDRESS = "ofd.example";
    cfg.OFD_SERVER_IP = "127.0.0.1";
    cfg.CHECK_RECEIPT_ADDRESS = "check.example";
    cfg.OFD_SERVER_PORT = 7777;
    cfg.KKT_MODE = 1;
    Receipt_new r;
    r.CUR_TAX_SYSTEM = 4;
    r.cashier.CASHIER_NAME = "Ivan";
    r.requisites_update(&cfg);
    EXPECT_EQ("Romashka", r.ORGANIZATION_NAME);
    EXPECT_EQ("Tverskaya 1", r.CALCULATION_ADDR);
    EXPECT_EQ("Shop", r.CALCULATION_PLACE);
    EXPECT_EQ("7701234567", r.ORGANIZATION_INN);
    EXPECT_EQ("0000000001012345", r.KKT_REG_NUM);
    EXPECT_EQ("00100000012345", r.KKT_PLANT_NUM);
    EXPECT_EQ("TestOFD", r.OFD_NAME);
    EXPECT_EQ("7701234560", r.OFD_INN);
    EXPECT_EQ("ofd.example", r.OFD_SERVER_ADDR);
    EXPECT_EQ("127.0.0.1", r.OFD_SERVER_IP);
    EXPECT_EQ("check.example", r.OFD_CHECK_RECEIPT_ADDR);
    EXPECT_EQ(7777, r.OFD_SERVER_PORT);
    EXPECT_TRUE(r.OFFLINE_MODE);
    EXPECT_EQ(r.default_kkt_email, r.KKT_EMAIL);
    // Follows the fixture's zone, MSK-3, which is three hours ahead of UTC.
    EXPECT_EQ(3, r.TIMEZONE);
    EXPECT_EQ(4, r.CUR_TAX_SYSTEM);
    EXPECT_EQ("Ivan", r.cashier.CASHIER_NAME);
    EXPECT_TRUE(logged("RECEIPT REQUISITES UPDATE"));

    Receipt_new untouched;
    untouched.requisites_update(nullptr);
    // A null configuration and a missing converter each stop the update, so the fields stay empty.
    untouched.convert.reset();
    untouched.requisites_update(&cfg);
    EXPECT_TRUE(untouched.ORGANIZATION_NAME.empty());
    EXPECT_TRUE(logged("void Receipt_new::requisites_update(Config*), nullptr!"));

    // Surname, first name and middle name are joined with spaces, and empty parts keep their
    // separators, hence the space on either side.
    EXPECT_EQ(" Ivan ", r.getCashierFullName());
    r.cashier.CASHIER_SUR_NAME = "Petrov";
    r.cashier.CASHIER_MID_NAME = "Ivanovich";
    EXPECT_EQ("Petrov Ivan Ivanovich", r.getCashierFullName());
    EXPECT_FALSE(r.isLegalEntity());
    r.LEGAL_ENTITY_INN = "7701234567";
    EXPECT_TRUE(r.isLegalEntity());
    r.setIsBuyer18yearsOld(true);
    EXPECT_TRUE(r.getIsBuyer18yearsOld());
}

TEST_F(ReceiptNew, CashierSecretsAreNeverLogged)
{
    const std::string password = "PASSWORD-DIGEST-5f2c";
    const std::string tabNumber = "TAB-NUMBER-0042";
    ::testing::internal::CaptureStdout();
    {
        // The inner block ends the life of both receipts before the capture is read, so output
        // from their destructors is searched too.
        Receipt_new r;
        r.cashier.CASHIER_NAME = "Ivan";
        r.cashier.CASHIER_PASSWORD = password;
        r.cashier.CASHIER_TAB_NUMBER = tabNumber;
        Position_new p = Line(1, 1000);
        ASSERT_EQ(0, r.add_position(&p));
        r.calc(1);
        r.payments = {{Receipt_new::PAYMENT_CASH, 1000}};
        std::string err;
        r.isPaymentsValid(err);
        r.viewPayments();
        r.type_set(Receipt_new::SALE);
        r.display(Receipt_new::ALL_FIELDS);
        r.display(Receipt_new::STANDARD_VIEW);
        // The single-bit masks show each field on its own, beside the two full views. 1ULL is
        // needed: shifting a 32-bit int by 32 or more is undefined.
        for (int bit = 0; bit < 64; ++bit)
            r.display(1ULL << bit);
        Receipt_new copy = r;
        copy.applyAdvance(500);
        copy.del_position(1);
        copy.clear(Receipt_new::ALL_FIELDS);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("Ivan"));  // the log was written
    for (const std::string& secret : {password, tabNumber}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
        EXPECT_EQ(std::string::npos, out.find(secret)) << secret;
    }
}

}  // namespace
