// Receipts filled from outside data: cloud purchases through
// ExternalReceiptInit with its agents and goods types, the tags of a stored
// document, and a Belarusian control-tape document.
#include "receipt_new.h"

#include "EncodeConvertor.h"
#include "clock_guards.h"
#include "fcclient/records.h"
#include "log_root_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// 2024-05-17 12:00 UTC: the VAT-20 period.
constexpr time_t kNow = 1715947200;

using Tags = JSON::Tags;
using Purchase = JSON::JSON_EXTERNAL_PURCHASE;

// The guards are members, so they hold for the whole test body and are released in reverse order,
// the clock first and then the zone.
class ReceiptExternal : public LogRootTest {
protected:
    // In a POSIX zone string the sign is inverted: MSK-3 lies three hours east of UTC, so kNow
    // reads as 15:00 local time.
    ZoneGuard zone_{"MSK-3"};
    ClockGuard clock_{kNow};
};

// N takes uint64_t so that a plain literal such as 0 becomes an unsigned number before a TAG_VALUE
// constructor is chosen; passed directly, 0 could also stand for a null text pointer.
JSON::TAG_VALUE N(uint64_t n) { return JSON::TAG_VALUE(n); }
JSON::TAG_VALUE T(const char* text) { return JSON::TAG_VALUE(text); }

// "SIMPLE"/"SALE", one position 2 x 50.00 at 20 % VAT, paid 100.00 in cash.
Purchase BasePurchase()
{
    Purchase p;
    p.rem_id = "rem-1";
    p.tax_mode = "SIMPLE";
    p.type = JSON::SALE;
    JSON::JSON_POSITION_EXTERNAL line;
    line.name = "Goods";
    line.type = JSON::GOOD_TYPE_COUNTABLE;
    line.quantity = 2;
    line.price = 5000;
    line.tax = "NDS_20";
    line.rem_id = "pos-1";
    p.positions.push_back(line);
    // Covers 2 x 5000 exactly. A case that raises the line's sum has to raise this payment too, or
    // the shortfall check refuses the purchase, as PaymentsShort shows with 5000 against 10000.
    p.payments.push_back({JSON::CASH, 0, 10000});
    return p;
}

// Tag 1226 is what a position needs beyond the purchase: kind 16 with 1171 alone is accepted on
// the purchase but refused on a position. Kind 4 needs 1073 and 1074 in addition, which the cases
// append.
Tags PositionAgent(uint64_t kind) { return {{1057, N(kind)}, {1226, T("7701234567")}, {1171, T("+79990000001")}}; }

// One row: change edits a fresh BasePurchase, then ExternalReceiptInit must return result. In
// these rows 0 is success, 1 a receipt filled with a fallback tax number, 2 a refusal.
struct Case {
    const char* name;
    std::function<void(Purchase&)> change;
    int result;
    std::string err;  // the start of the error text
    // May be nullptr. It runs after a refusal as well, so it can look at what a failed call left
    // in the receipt.
    std::function<void(const Receipt_new&)> check;
};

const std::vector<Case>& Cases()
{
    using P = Purchase;
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. The lambdas capture nothing, which keeps the rows independent of each other and of
    // their order.
    static const std::vector<Case> cases = {
        {"Base", [](P&) {}, 0, "",
         [](const Receipt_new& r) {
             EXPECT_EQ(2, r.CUR_TAX_SYSTEM);
             EXPECT_EQ(1, r.TYPE);
             EXPECT_EQ(10000u, r.TOTAL_SUM_RECEIPT);
             EXPECT_EQ(10000u, r.RECEIVED);
             EXPECT_EQ("rem-1", r.REM_ID);
             // A failed ASSERT leaves just this lambda, in time to keep the index below in range;
             // the table then goes on with the next row.
             ASSERT_EQ(1u, r.positions.size());
             EXPECT_EQ("pos-1", r.positions[0].rem_id);
             EXPECT_EQ(1, r.positions[0].tax_number);
             EXPECT_EQ(1u, r.positions[0].goods_type);
             ASSERT_EQ(1u, r.payments.size());
             EXPECT_EQ(Receipt_new::PAYMENT_CASH, r.payments[0].type);
             EXPECT_TRUE(r.IS_PAID_CASH);
         }},
        {"Card", [](P& p) { p.payments = {{JSON::CASHLESS, 0, 10000}}; }, 0, "",
         [](const Receipt_new& r) {
             EXPECT_TRUE(r.IS_PAID_CARD);
             EXPECT_FALSE(r.IS_PAID_CASH);
             EXPECT_EQ(2, r.PAYMENT_TYPE);
             EXPECT_EQ(10000u, r.RECEIVED);
         }},
        {"Weight1500x10000",
         [](P& p) {
             p.positions[0].type = JSON::GOOD_TYPE_SCALABLE;
             // A scalable line counts thousandths of a unit: 1500 x 10000 / 1000 = 15000, so the
             // payment is raised to the same sum.
             p.positions[0].quantity = 1500;
             p.positions[0].price = 10000;
             p.payments = {{JSON::CASH, 0, 15000}};
         },
         0, "", [](const Receipt_new& r) { EXPECT_EQ(15000u, r.TOTAL_SUM_RECEIPT); }},
        // Rounds to nothing; without any payment nothing was received.
        {"Weight1x499NoPayment",
         [](P& p) {
             p.positions[0].type = JSON::GOOD_TYPE_SCALABLE;
             // One thousandth at 499 costs 0.499 kopeck, which becomes 0. With nothing due, an
             // empty payment list passes the check that refuses a shortfall.
             p.positions[0].quantity = 1;
             p.positions[0].price = 499;
             p.payments.clear();
         },
         0, "",
         [](const Receipt_new& r) {
             EXPECT_EQ(0u, r.TOTAL_SUM_RECEIPT);
             EXPECT_EQ(0u, r.RECEIVED);
         }},
        {"TotalGivenByTheCloud", [](P& p) { p.positions[0].total = 9000; p.payments[0].sum = 9000; }, 0, "",
         [](const Receipt_new& r) { EXPECT_EQ(9000u, r.TOTAL_SUM_RECEIPT); }},
        {"UnknownVat", [](P& p) { p.positions[0].tax = "NDS_99"; }, 1, "NDS_IS_EMPTY",
         [](const Receipt_new& r) { EXPECT_EQ(6, r.positions[0].tax_number); }},
        {"PrepaymentBelowTheSum", [](P& p) { p.positions[0].tags = {{1214, N(2)}, {777, N(9999)}}; }, 0, "",
         [](const Receipt_new& r) {
             // Tag 1214 = 2 means a part is prepaid and 777 carries the amount, which must lie
             // strictly between 0 and the line's sum. Against 10000, 9999 passes, while 10000,
             // 10001, 0 and an absent 777 are refused.
             EXPECT_TRUE(r.positions[0].clc_prepayment);
             EXPECT_EQ(9999u, r.positions[0].prepayment);
         }},
        {"PrepaymentEqual", [](P& p) { p.positions[0].tags = {{1214, N(2)}, {777, N(10000)}}; }, 2,
         "PREPAYMENT_MORE_OR_EQ_THAN_SUM", nullptr},
        {"PrepaymentAbove", [](P& p) { p.positions[0].tags = {{1214, N(2)}, {777, N(10001)}}; }, 2,
         "PREPAYMENT_MORE_OR_EQ_THAN_SUM", nullptr},
        {"PrepaymentZero", [](P& p) { p.positions[0].tags = {{1214, N(2)}, {777, N(0)}}; }, 2,
         "NEED_SET_SUM_OF_PREPAYMENT", nullptr},
        {"PrepaymentMissing", [](P& p) { p.positions[0].tags = {{1214, N(2)}}; }, 2, "NEED_SET_SUM_OF_PREPAYMENT",
         nullptr},
        {"FullPrepayment", [](P& p) { p.positions[0].tags = {{1214, N(1)}}; }, 0, "",
         [](const Receipt_new& r) { EXPECT_TRUE(r.positions[0].clc_full_prepayment); }},
        {"Method1214Unknown", [](P& p) { p.positions[0].tags = {{1214, N(5)}}; }, 2, "UNKNOWN_TAG_VALUE_1214",
         nullptr},
        {"AgentOnPositionAndPurchase",
         [](P& p) {
             p.positions[0].tags = PositionAgent(16);
             p.tags = {{1057, N(16)}, {1171, T("+79990000002")}};
         },
         2, "Paying agent for check and position at the same time", nullptr},
        {"Kind1212Is15With1030Of26", [](P& p) { p.positions[0].tags = {{1212, N(15)}, {1030, T("26")}}; }, 2,
         "BAD_TAG_1030_VALUE", nullptr},
        {"Kind1212Is15With1030Of25", [](P& p) { p.positions[0].tags = {{1212, N(15)}, {1030, T("25")}}; }, 0, "",
         [](const Receipt_new& r) {
             // For kind 15 the text of 1030 is a number that replaces the goods name, so Goods
             // becomes 25. Kinds 15 and 16 accept different numbers: 25 suits 15 but not 16, 31
             // suits 16.
             EXPECT_EQ("25", r.positions[0].goods_name);
             EXPECT_EQ(15u, r.positions[0].goods_type);
         }},
        {"Kind1212Is15With1030NotANumber", [](P& p) { p.positions[0].tags = {{1212, N(15)}, {1030, T("2x")}}; }, 2,
         "BAD_TAG_1030_VALUE", nullptr},
        {"Kind1212Is16With1030Of25", [](P& p) { p.positions[0].tags = {{1212, N(16)}, {1030, T("25")}}; }, 2,
         "BAD_TAG_1030_VALUE", nullptr},
        {"Kind1212Is16With1030Of31", [](P& p) { p.positions[0].tags = {{1212, N(16)}, {1030, T("31")}}; }, 0, "",
         nullptr},
        {"Kind1212Is16Without1030", [](P& p) { p.positions[0].tags = {{1212, N(16)}}; }, 2, "NEED_TAG_1030",
         nullptr},
        {"Kind1212Is20", [](P& p) { p.positions[0].tags = {{1212, N(20)}}; }, 2, "UNKNOWN_POSITION_TYPE_VALUE",
         nullptr},
        {"Kind1212Is0", [](P& p) { p.positions[0].tags = {{1212, N(0)}}; }, 2, "UNKNOWN_POSITION_TYPE_VALUE",
         nullptr},
        {"Kind1212Is4", [](P& p) { p.positions[0].tags = {{1212, N(4)}}; }, 0, "",
         [](const Receipt_new& r) { EXPECT_EQ(4u, r.positions[0].goods_type); }},
        {"UnknownGoodsTypeName", [](P& p) { p.positions[0].type = "BOGUS"; }, 2, "UNKNOWN_POSITION_TYPE", nullptr},
        {"PayingAgentWithout1074",
         [](P& p) {
             p.positions[0].tags = PositionAgent(4);
             p.positions[0].tags.emplace(1073, T("+79990000003"));
         },
         2, "Agents init failed", nullptr},
        {"PayingAgentComplete",
         [](P& p) {
             p.positions[0].tags = PositionAgent(4);
             p.positions[0].tags.emplace(1073, T("+79990000003"));
             p.positions[0].tags.emplace(1074, T("+79990000004"));
         },
         0, "",
         [](const Receipt_new& r) {
             const Agent& a = r.positions[0].agent;
             EXPECT_EQ(Agent::PAYING_AGENT, a.getAgentType());
             EXPECT_EQ("+79990000004", a.get(Agent::ATTR_BILLING_OPERATOR_TEL_NUM));
             EXPECT_EQ("7701234567", a.get(Agent::ATTR_PROVIDER_INN));
         }},
        {"PurchaseAttorneyOnly1171", [](P& p) { p.tags = {{1057, N(16)}, {1171, T("+79990000002")}}; }, 0, "",
         [](const Receipt_new& r) {
             // Kind 16 on the purchase makes do with the provider's phone, 1171. The same two tags
             // on a position are refused for want of 1226.
             EXPECT_EQ(Agent::ATTORNEY_AGENT, r.agent.getAgentType());
             EXPECT_EQ("+79990000002", r.agent.get(Agent::ATTR_PROVIDER_TEL_NUM));
         }},
        {"PositionAttorneyOnly1171", [](P& p) { p.positions[0].tags = {{1057, N(16)}, {1171, T("+79990000002")}}; },
         2, "Agents init failed", nullptr},
        {"PurchaseAgentIncomplete", [](P& p) { p.tags = {{1057, N(4)}, {1171, T("+79990000002")}}; }, 2,
         "Agent on rec init failed", nullptr},
        {"PurchaseAgentOfUnknownKind", [](P& p) { p.tags = {{1057, N(3)}, {1171, T("+79990000002")}}; }, 2,
         "Agent on rec init failed", nullptr},
        {"PrepaidAboveTheTotal",
         [](P& p) { p.payments = {{JSON::PREPAID, 0, 12000}, {JSON::CASH, 0, 500}, {"BOGUS", 0, 1}}; }, 0, "",
         [](const Receipt_new& r) {
             // 12000 prepaid against 10000 leaves 2000 over, which becomes a second position under
             // excess_position_name. The later cash and BOGUS payments are dropped, so the unknown
             // kind causes no error here, unlike in WrongPaymentType.
             EXPECT_TRUE(r.EXCESS);
             ASSERT_EQ(2u, r.positions.size());
             EXPECT_EQ(r.excess_position_name, r.positions[1].goods_name);
             ASSERT_EQ(1u, r.payments.size());
             EXPECT_EQ(Receipt_new::PAYMENT_PREPAID, r.payments[0].type);
             EXPECT_EQ(12000u, r.payments[0].sum);
         }},
        {"Invalid", [](P& p) { p.valid = false; }, 2, "External purchase init failed", nullptr},
        {"NoRemId", [](P& p) { p.rem_id.clear(); }, 2, "REM_ID_IS_EMPTY", nullptr},
        {"UnknownTaxMode", [](P& p) { p.tax_mode = "FLAT"; }, 2, "TAX_MODE_IS_EMPTY", nullptr},
        {"UnknownType", [](P& p) { p.type = JSON::SALE_ANNUL; }, 2, "UNKNOWN_DOCUMENT_TYPE", nullptr},
        {"ZeroAdvance", [](P& p) { p.tags = {{1215, N(0)}}; }, 2, "NEED_SET_SUM_OF_ADVANCE", nullptr},
        {"WrongPaymentType", [](P& p) { p.payments.push_back({"BITCOIN", 0, 1}); }, 2, "WRONG_PAYMENT_TYPE",
         [](const Receipt_new& r) { EXPECT_TRUE(r.payments.empty()); }},
        {"PaymentsShort", [](P& p) { p.payments[0].sum = 5000; }, 2,
         "Итоговой суммы оплат недостаточно для совершения оплаты по чеку", nullptr},
        {"ProductCodeAndPositionTags",
         [](P& p) {
             p.positions[0].tags = {{1162, T("0005" "04606203084a" "414243")}, {1230, T("64")},
                                    {1231, T("10702070/010120/0000001")}, {1229, N(0x100000007ULL)},
                                    {1191, T("extra")}};
         },
         0, "",
         [](const Receipt_new& r) {
             const Position_new& l = r.positions[0];
             // Tag 1162 arrives as hex text. The first eight decoded bytes are written as $ and
             // two hex digits, the rest as plain characters: 41 42 43 gives ABC.
             EXPECT_EQ("$00$05$04$60$62$03$08$4aABC", l.product_code);
             // Base64 of the 11 decoded bytes, not of the hex text: 00 05 04 gives AAUE, and the
             // last two bytes, 42 43, give QkM=.
             EXPECT_EQ("AAUEYGIDCEpBQkM=", l.product_code_bs64);
             // The two-digit code is padded with a space to three characters.
             EXPECT_EQ("64 ", l.origin_country_code);
             EXPECT_EQ("10702070/010120/0000001", l.custom_entry_num);
             // The tag value is wider than the field: of 0x100000007 the low 32 bits remain, which
             // is 7.
             EXPECT_EQ(7u, l.excise_duty_goods);
             EXPECT_EQ("extra", l.additional_requisite);
         }},
        // Odd hex: neither form of the code, never bytes the decoding did not give.
        {"ProductCodeOddHex", [](P& p) { p.positions[0].tags = {{1162, T("0005" "04606203084a" "41424")}}; }, 0, "",
         [](const Receipt_new& r) {
             // The purchase is still accepted with result 0; its 21 hex digits cannot be paired
             // into bytes, so the line goes without a code.
             EXPECT_EQ("", r.positions[0].product_code);
             EXPECT_EQ("", r.positions[0].product_code_bs64);
         }},
        {"PurchaseTexts",
         [](P& p) {
             p.attributes = {"+79991234567", ""};
             p.tags = {{1227, T("Buyer LLC")}, {1228, T("7701234567")}, {1085, T("name")}, {1086, T("value")},
                       {1192, T("extra")},     {1187, T("Shop")},       {1021, T("Cashier")}, {1203, T("500100732259")}};
             p.tags_text = "[tags]";
         },
         0, "",
         [](const Receipt_new& r) {
             EXPECT_EQ("+79991234567", r.TEL_NUMBER);
             EXPECT_EQ("Buyer LLC", r.LEGAL_ENTITY_NAME);
             EXPECT_EQ("7701234567", r.LEGAL_ENTITY_INN);
             EXPECT_EQ("name", r.add_user_req_name);
             EXPECT_EQ("value", r.add_user_req_value);
             EXPECT_EQ("extra", r.add_receipt_req);
             EXPECT_EQ("Shop", r.ext_calculation_place);
             EXPECT_EQ("Cashier", r.cashier.CASHIER_NAME);
             EXPECT_EQ("500100732259", r.cashier.CASHIER_INN);
             EXPECT_EQ("[tags]", r.TAGS);
         }},
        {"CashierInnOnlyWithTheName",
         [](P& p) {
             p.attributes = {"+79991234567", "buyer@example.org"};
             p.tags = {{1203, T("500100732259")}};
         },
         0, "",
         [](const Receipt_new& r) {
             // With both contacts present the e-mail wins and the phone is not stored, so the
             // receipt holds one contact.
             EXPECT_EQ("buyer@example.org", r.BYER_EMAIL);
             EXPECT_EQ("", r.TEL_NUMBER);
             // Tag 1203 came without the cashier's name in 1021, so the INN is dropped;
             // PurchaseTexts sends both and keeps both.
             EXPECT_EQ("", r.cashier.CASHIER_INN);
         }},
    };
    return cases;
}

TEST_F(ReceiptExternal, PurchaseTable)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Purchase purchase = BasePurchase();
        c.change(purchase);
        Receipt_new receipt;
        std::string err;
        EXPECT_EQ(c.result, receipt.ExternalReceiptInit(&purchase, err));
        // rfind with position 0 can match at the start alone, which makes it a prefix test. An
        // empty prefix matches any text, hence the separate check that a row without an error
        // leaves err empty.
        EXPECT_EQ(0u, err.rfind(c.err, 0)) << err;
        if (c.err.empty()) {
            EXPECT_EQ("", err);
        }
        if (c.check)
            c.check(receipt);
    }
}

TEST_F(ReceiptExternal, WithoutTaxCalculator)
{
    Purchase purchase = BasePurchase();
    Receipt_new receipt;
    // Leaves the receipt without a calculator: no tax can be worked out, so a purchase that is
    // otherwise valid returns -1.
    receipt.taxes.reset();
    std::string err;
    EXPECT_EQ(-1, receipt.ExternalReceiptInit(&purchase, err));
    // The calculator is still absent, so getting 2 and not -1 shows that a null purchase is caught
    // first.
    EXPECT_EQ(2, receipt.ExternalReceiptInit(nullptr, err));
}

TEST_F(ReceiptExternal, BankAgentNeedsEveryOperatorTag)
{
    // Seven tags, the full set for a bank agent. Tag 1226 is not among them, and with false as the
    // last argument the call still succeeds.
    Tags tags = {{1171, T("+79990000001")}, {1075, T("+79990000002")}, {1044, T("pay")},
                 {1073, T("+79990000003")}, {1026, T("Operator")},     {1005, T("Moscow")},
                 {1016, T("7701234567")}};
    Receipt_new receipt;
    Agent agent(Agent::BANK_PAYING_AGENT);
    EXPECT_TRUE(receipt.fillAgentRequisites(tags, agent, false));
    EXPECT_EQ("Moscow", agent.get(Agent::ATTR_TRANSFER_OPERATOR_ADRESS));
    EXPECT_EQ("7701234567", agent.get(Agent::ATTR_TRANSFER_OPERATOR_INN));
    for (int missing : {1075, 1044, 1073, 1026, 1005, 1016, 1171}) {
        Tags less = tags;
        less.erase(missing);
        Agent other(Agent::BANK_PAYING_SUBAGENT);
        EXPECT_FALSE(receipt.fillAgentRequisites(less, other, false)) << missing;
    }
    Agent none;
    EXPECT_FALSE(receipt.fillAgentRequisites(tags, none, false));
}

// ---- a receipt from the tags of a stored document ----

Requisites::Requisite Text(uint16_t tag, const std::string& text)
{
    Requisites::Requisite r;
    r.tag = tag;
    r.cur_len = static_cast<uint16_t>(text.size());
    r.text_value.assign(text.begin(), text.end());
    return r;
}
// The declared length is separate from the bytes, so a fixture can describe a requisite whose
// length and content disagree, such as length 6 with two bytes.
Requisites::Requisite Bytes(uint16_t tag, std::vector<uint8_t> bytes, uint16_t length)
{
    Requisites::Requisite r;
    r.tag = tag;
    r.cur_len = length;
    r.bytes_value = std::move(bytes);
    return r;
}

// Tag 1077 reads its bytes highest first, so 81 02 03 04 gives 0x81020304. With the value absent
// or just two bytes long the result is 0, and a value too long for its field gives the field's
// largest number.
TEST_F(ReceiptExternal, TagFixtures)
{
    struct Case {
        const char* name;
        std::vector<Requisites::Requisite> tags;
        std::function<void(const Receipt_new&)> check;
    } cases[] = {
        {"RegNumberDigitsOnly", {Text(1037, "0001 234-567 89")},
         [](const Receipt_new& r) { EXPECT_EQ("000123456789", r.KKT_REG_NUM); }},
        {"PhoneWithPlus", {Text(1008, "+79991234567")},
         [](const Receipt_new& r) {
             EXPECT_EQ("+79991234567", r.TEL_NUMBER);
             EXPECT_EQ("", r.BYER_EMAIL);
         }},
        {"Email", {Text(1008, "buyer@example.org")},
         [](const Receipt_new& r) {
             EXPECT_EQ("buyer@example.org", r.BYER_EMAIL);
             EXPECT_EQ("", r.TEL_NUMBER);
         }},
        {"KindByte", {Bytes(1054, {2}, 1)}, [](const Receipt_new& r) { EXPECT_EQ(2, r.TYPE); }},
        {"KindWithoutItsByte", {Bytes(1054, {}, 0)}, [](const Receipt_new& r) { EXPECT_EQ(0, r.TYPE); }},
        {"FiscalSign", {Bytes(1077, {0x81, 0x02, 0x03, 0x04}, 6)},
         [](const Receipt_new& r) { EXPECT_EQ(0x81020304u, r.FPD_NUMBER); }},
        {"FiscalSignShort", {Bytes(1077, {0x81, 0x02}, 6)}, [](const Receipt_new& r) { EXPECT_EQ(0u, r.FPD_NUMBER); }},
        {"FiscalSignWithoutValue", {Bytes(1077, {}, 1)}, [](const Receipt_new& r) { EXPECT_EQ(0u, r.FPD_NUMBER); }},
        {"FiscalSignTooLong", {Bytes(1077, {1, 2, 3, 4, 5, 6}, 8)},
         [](const Receipt_new& r) { EXPECT_EQ(0xFFFFFFFFu, r.FPD_NUMBER); }},
        {"TotalTooLong", {Bytes(1020, std::vector<uint8_t>(9, 1), 9)},
         [](const Receipt_new& r) { EXPECT_EQ(~0ULL, r.TOTAL_SUM_RECEIPT); }},
        {"ZeroPaymentsAddNothing",
         {Bytes(1031, {0}, 1), Bytes(1081, {}, 0), Bytes(1215, {0, 0}, 2), Bytes(1216, {0}, 1), Bytes(1217, {0}, 1)},
         [](const Receipt_new& r) {
             // A payment tag that is empty or holds zero bytes leaves no payment and no payment
             // type.
             EXPECT_TRUE(r.payments.empty());
             EXPECT_EQ(0, r.PAYMENT_TYPE);
         }},
        {"OtherPayments", {Bytes(1215, {0x10, 0x27}, 2), Bytes(1216, {1}, 1), Bytes(1217, {2}, 1)},
         [](const Receipt_new& r) {
             ASSERT_EQ(3u, r.payments.size());
             // Sums are read lowest byte first: 10 27 is 0x2710, which is 10000.
             EXPECT_EQ(10000u, r.payments[0].sum);
             EXPECT_EQ(Receipt_new::PAYMENT_PREPAID, r.payments[0].type);
             EXPECT_EQ(Receipt_new::PAYMENT_CREDIT, r.payments[1].type);
             EXPECT_EQ(Receipt_new::PAYMENT_CONSIDERATION, r.payments[2].type);
             // Belongs to consideration, the last of the three payments read; the card flag is set
             // though none of them is PAYMENT_CASHLESS.
             EXPECT_EQ(5, r.PAYMENT_TYPE);
             EXPECT_TRUE(r.IS_PAID_CARD);
         }},
        {"NoPositions", {}, [](const Receipt_new& r) { EXPECT_EQ(1, r.POS_COUNT); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receipt_new receipt(c.tags);
        c.check(receipt);
    }
}

// ---- a Belarusian control-tape document ----

DocFromKL TapeDocument(uint8_t kind)
{
    DocFromKL doc;
    doc.shiftNumber = 7;
    doc.docKind = kind;
    doc.receiptNumber = 0x00020003;
    doc.fdNumber = 42;
    doc.cashierName = "Cashier";
    KlDocItem item;
    item.price = 100000;
    item.quantity = 10000;
    item.sum = 100000;
    item.name = "Goods";
    item.number = "0";
    doc.items = {item, item};
    // Tape amounts are hundredths of a kopeck. Payments are told apart by their CP866 name:
    // НАЛИЧНЫЕ is cash, while КАРТА and CARD count as cashless.
    doc.payments = {{toCp866("НАЛИЧНЫЕ"), 150000}, {toCp866("КАРТА"), 50000}};
    // Of these, the first entry of kind 11 counts: 150000 - 20000 = 130000, or 1300 kopecks. Kind
    // 5 and the second entry of kind 11 have no effect.
    doc.adjustments = {{5, 0, 999}, {11, 0, 20000}, {11, 0, 70000}};
    return doc;
}

TEST_F(ReceiptExternal, TapeDocument)
{
    struct Case {
        uint8_t kind;
        uint8_t type;
    } kinds[] = {{2, Receipt_new::SALE_ANNUL}, {3, Receipt_new::REFUND_ANNUL}, {4, 0}};
    for (const Case& c : kinds) {
        Receipt_new receipt;
        receipt = TapeDocument(c.kind);
        // Kind 4 has no receipt type here and gives 0, yet the rest of the document is still taken
        // over.
        EXPECT_EQ(c.type, receipt.TYPE) << int(c.kind);
        EXPECT_EQ(0x00020003, receipt.RECEIPT_NUM);
        EXPECT_EQ(42, receipt.FD_NUMBER);
        EXPECT_EQ(7, receipt.SHIFT_NUM);
        EXPECT_EQ("Cashier", receipt.cashier.CASHIER_NAME);
        EXPECT_EQ(2u, receipt.positions.size());
        // Cash less the first kind-11 adjustment, both in kopecks.
        EXPECT_EQ(1300u, receipt.CASH_SUM);
        EXPECT_EQ(500u, receipt.CASHLESS_SUM);
        ASSERT_EQ(2u, receipt.payments.size());
        EXPECT_EQ(Receipt_new::PAYMENT_CASH, receipt.payments[0].type);
        EXPECT_EQ(1300u, receipt.payments[0].sum);
        EXPECT_EQ(Receipt_new::PAYMENT_CASHLESS, receipt.payments[1].type);
        EXPECT_EQ(500u, receipt.payments[1].sum);
        // 1300 + 500, the sum of the two payments after the adjustment.
        EXPECT_EQ(1800u, receipt.TOTAL_SUM_RECEIPT);
        EXPECT_EQ(1800u, receipt.TOTAL_SUM_DISPLAY);
        EXPECT_TRUE(receipt.IS_PAID_CASH && receipt.IS_PAID_CARD);
    }
}

// Results are whole kopecks, so 12345 gives 123. The adjustment lowers cash alone and stops at 0;
// a payment that ends at 0 is not stored. An amount of zero or less discards the whole set, even a
// card payment read before it.
TEST_F(ReceiptExternal, TapeDocumentPayments)
{
    struct Case {
        const char* name;
        std::vector<KlPayment> payments;
        std::vector<KlAdjustment> adjustments;
        uint64_t cash, cashless;
        size_t count;
    } cases[] = {
        {"CashOnly", {{toCp866("НАЛИЧНЫЕ"), 12345}}, {}, 123, 0, 1},
        {"CardOnlyKeepsItsAdjustment", {{"CARD", 5000}}, {{11, 0, 1000}}, 0, 50, 1},
        {"AdjustmentAboveCash", {{toCp866("НАЛИЧНЫЕ"), 1000}}, {{11, 0, 5000}}, 0, 0, 0},
        {"ZeroAmountStops", {{"CARD", 5000}, {toCp866("НАЛИЧНЫЕ"), 0}}, {}, 0, 0, 0},
        {"NegativeAmountStops", {{toCp866("НАЛИЧНЫЕ"), -100}}, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocFromKL doc = TapeDocument(2);
        doc.payments = c.payments;
        doc.adjustments = c.adjustments;
        Receipt_new receipt;
        // Leftovers put in on purpose: the assignment has to overwrite both sums, also when it
        // ends with no payments.
        receipt.CASH_SUM = 77;
        receipt.CASHLESS_SUM = 77;
        receipt = doc;
        EXPECT_EQ(c.cash, receipt.CASH_SUM);
        EXPECT_EQ(c.cashless, receipt.CASHLESS_SUM);
        EXPECT_EQ(c.count, receipt.payments.size());
    }
}

TEST_F(ReceiptExternal, TapeDocumentWithoutConverterChangesNothing)
{
    Receipt_new receipt;
    // Without the converter the assignment leaves the receipt as it was built, with no type and no
    // positions, instead of filling it halfway.
    receipt.convert.reset();
    receipt = TapeDocument(2);
    EXPECT_EQ(0, receipt.TYPE);
    EXPECT_TRUE(receipt.positions.empty());
}

}  // namespace
