// A receipt line: defaults and the field mask, calculation methods, prices
// and discounts, and the lines rebuilt from fiscal requisites and from
// packed control-tape items.
#include "position_new.h"

#include "EncodeConvertor.h"
#include "fcclient/records.h"
#include "logstore/logstore.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include "log_root_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

using Bytes = std::vector<uint8_t>;
using Req = Requisites::Requisite;

// Adds nothing to the base class, which supplies root_; the class exists so that the tests below
// share one suite name.
class PositionNew : public LogRootTest {};

TEST_F(PositionNew, NewLine)
{
    const Position_new p;
    EXPECT_EQ(toCp866("шт"), p.measure);
    EXPECT_EQ(1u, p.dep_num);
    EXPECT_EQ(2u, p.discountType);
    EXPECT_EQ(0u, p.pos_num);
    EXPECT_EQ(Agent::INVALID_ID, p.agent.getId());
    EXPECT_EQ(Agent::WITHOUT_AGENT, p.agent.getAgentType());
    EXPECT_TRUE(p.goods_name.empty());
    EXPECT_EQ(0u, p.quantity);
    // Starts at 1 so the check below shows that clc_mthd_get() writes 0 itself when no method is
    // set; 4 is what it returns in that state.
    uint64_t sum = 1;
    EXPECT_EQ(4, p.clc_mthd_get(sum));
    EXPECT_EQ(0u, sum);
}

// Clears twice: first with one bit, to separate what the mask selects from what is reset
// regardless, then with every bit.
TEST_F(PositionNew, ClearByMask)
{
    Position_new p;
    p.goods_name = "Milk";
    p.unit_name = "pack";
    p.dep_num = 5;
    p.discountName = "Promo";
    p.discountSum = 10;
    p.discountType = 0;
    p.alcohol = true;
    p.alc_mark = "MARK";
    p.agents_info = "kept";
    // Bit 2 selects unit_name. The shift is done on 1ULL because the mask has bits above 31, which
    // a plain int could not hold.
    p.clear(1ULL << 2);
    EXPECT_EQ("Milk", p.goods_name);
    EXPECT_TRUE(p.unit_name.empty());
    // Reset whatever the mask.
    EXPECT_EQ(1u, p.dep_num);
    EXPECT_TRUE(p.discountName.empty());
    EXPECT_EQ(0u, p.discountSum);
    EXPECT_EQ(2u, p.discountType);
    EXPECT_FALSE(p.alcohol);
    EXPECT_TRUE(p.alc_mark.empty());
    // agents_info has bit -1 in fieldNames(), so no mask bit stands for it and its value survives
    // this call.
    EXPECT_EQ("kept", p.agents_info);

    // These fields get values other than their defaults again, otherwise the full clear below
    // would have nothing to show for them.
    p.measure = "kg";
    p.pos_num = 3;
    p.agent = Agent(Agent::PAYING_AGENT);
    p.agent.setId(7);
    p.clear(Position_new::ALL_FIELDS);
    EXPECT_TRUE(p.goods_name.empty());
    // A cleared measure goes back to the default unit of a new line, not to an empty string.
    EXPECT_EQ(toCp866("шт"), p.measure);
    EXPECT_EQ(0u, p.pos_num);
    EXPECT_EQ(Agent::INVALID_ID, p.agent.getId());
    EXPECT_EQ(Agent::WITHOUT_AGENT, p.agent.getAgentType());
    // The mask is logged in decimal: 17592186044415 is 2^44 - 1, so ALL_FIELDS has bits 0 to 43
    // set.
    EXPECT_NE(std::string::npos, logText().find("CLEAR POSITION what = 17592186044415"));
}

// Each case applies its codes in order to a line costing 1000, then checks the flags, the amounts
// and the method read back. Codes 5, 6, 7, 10 and 9 read back as methods 1, 2, 3, 5 and 6, and no
// flag at all as 4. Code 12 only adds the agent flag and keeps the method set before it; the other
// codes replace that method.
TEST_F(PositionNew, CalculationMethods)
{
    struct Step {
        int code;
        uint64_t sum;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool full_prepayment, imprest, prepayment_flag, full_credit, credit_flag, pl_agent;
        uint64_t prepayment, credit;
        int method;
        uint64_t methodSum;
        // A code that the line does not know is logged, yet it still drops the earlier method: 5
        // followed by 8 ends with no flag set and method 4.
        bool unknownLogged;
    } cases[] = {
        {"partial prepayment", {{6, 300}}, false, false, true, false, false, false, 300, 700, 2, 300, false},
        {"agent after full prepayment", {{5, 0}, {12, 0}}, true, false, false, false, false, true, 0, 0, 1, 0, false},
        {"reset", {{5, 0}, {12, 0}, {0, 0}}, false, false, false, false, false, false, 0, 0, 4, 0, false},
        {"advance", {{7, 0}}, false, true, false, false, false, false, 0, 0, 3, 0, false},
        {"transfer on credit", {{9, 0}}, false, false, false, true, false, false, 0, 0, 6, 0, false},
        {"partial credit", {{10, 250}}, false, false, false, false, true, false, 0, 250, 5, 250, false},
        {"a later code replaces", {{6, 300}, {9, 0}}, false, false, false, true, false, false, 0, 0, 6, 0, false},
        {"receipt-level code", {{5, 0}, {8, 100}}, false, false, false, false, false, false, 0, 0, 4, 0, true},
        {"unknown code", {{13, 100}}, false, false, false, false, false, false, 0, 0, 4, 0, true},
        // A prepayment above the cost leaves no credit rather than wrapping.
        {"prepayment above cost", {{6, 1500}}, false, false, true, false, false, false, 1500, 0, 2, 1500, false},
    };
    for (const auto& c : cases) {
        // The log is started anew for each case. Without this, the message left by the two unknown
        // codes would still be found in the last case, which expects none.
        FreshLogDb(root_.at("/Varno/logDb.db"));
        Position_new p;
        // The cost has to be known before the codes are applied, because code 6 works out the
        // credit at once: 1000 - 300 = 700.
        p.pos_cost = 1000;
        for (const Step& s : c.steps)
            p.clc_mthd_set(s.code, s.sum);
        EXPECT_EQ(c.full_prepayment, p.clc_full_prepayment) << c.name;
        EXPECT_EQ(c.imprest, p.clc_imprest) << c.name;
        EXPECT_EQ(c.prepayment_flag, p.clc_prepayment) << c.name;
        EXPECT_EQ(c.full_credit, p.clc_full_credit) << c.name;
        EXPECT_EQ(c.credit_flag, p.clc_credit) << c.name;
        EXPECT_EQ(c.pl_agent, p.clc_pl_agent) << c.name;
        EXPECT_EQ(c.prepayment, p.prepayment) << c.name;
        EXPECT_EQ(c.credit, p.credit) << c.name;
        // 99 is no case's expected sum, so a method without an amount passes only if the call
        // overwrites it with 0.
        uint64_t sum = 99;
        EXPECT_EQ(c.method, p.clc_mthd_get(sum)) << c.name;
        EXPECT_EQ(c.methodSum, sum) << c.name;
        const std::string log = logText();
        EXPECT_NE(std::string::npos, log.find("----------POSITION CLC MTHD SET----------")) << c.name;
        EXPECT_EQ(c.unknownLogged, log.find("UNKNOWN SPEC CLC MTHD!") != std::string::npos) << c.name;
    }
}

// The flags are set directly here, since clc_mthd_set() replaces one method with the next and
// would not leave several on together.
TEST_F(PositionNew, MethodFlagsAreTestedInOrder)
{
    Position_new p;
    p.clc_credit = true;
    p.clc_full_credit = true;
    p.credit = 40;
    uint64_t sum = 0;
    // Credit is tested before full credit, so the result is 5 with the credit of 40, not 6.
    EXPECT_EQ(5, p.clc_mthd_get(sum));
    EXPECT_EQ(40u, sum);
    p.clc_imprest = true;
    // The advance flag comes before both credit flags. Its sum is 0 even though credit still holds
    // 40.
    EXPECT_EQ(3, p.clc_mthd_get(sum));
    EXPECT_EQ(0u, sum);
}

// Checks the overload that asks whether one given code is in use on the line and what amount
// belongs to it.
TEST_F(PositionNew, MethodByCode)
{
    Position_new p;
    p.pos_cost = 1000;
    p.clc_mthd_set(6, 300);
    // Code 12 comes second because it adds to the method already set; the prepayment of 300 from
    // code 6 must still be found below.
    p.clc_mthd_set(12, 0);
    // Code 0 counts as used with a sum of 0 even though the line has a method. Codes that are not
    // in use, as well as ones a line cannot have, give false.
    const struct {
        int code;
        bool used;
        uint64_t sum;
    } cases[] = {{0, true, 0}, {12, true, 0}, {6, true, 300}, {5, false, 0}, {7, false, 0},
                 {9, false, 0}, {10, false, 0}, {8, false, 0}, {3, false, 0}};
    for (const auto& c : cases) {
        // A marker value: the call must replace 77 in every case, including those where it returns
        // false.
        uint64_t sum = 77;
        EXPECT_EQ(c.used, p.clc_mthd_get(c.code, sum)) << c.code;
        EXPECT_EQ(c.sum, sum) << c.code;
    }
    EXPECT_NE(std::string::npos, logText().find("clc_mthd_get: UNKNOWN SPEC CLC MTHD!"));
}

// Checks the price before the discount, the price after it and the discount actually given. The
// last one is limited to the price, so 800 off 500 gives 500 off and nothing to pay.
TEST_F(PositionNew, PricesAndDiscounts)
{
    const struct {
        const char* name;
        // With bit 64 in goods_type the quantity is in thousandths: 10001 * 1500 / 1000 = 15001.5,
        // which rounds to 15002. Without it the quantity is in whole units, as in 2 * 500 = 1000.
        uint64_t goods_type, quantity, pos_cost, total;
        // Chooses where the discount is read from: 0 takes discountSum as a percentage, 1 takes
        // discountSum as an amount, 2 takes the amount from discount. So 15 percent of 333 is
        // 49.95, which rounds to 50 and leaves 283.
        uint8_t discountType;
        uint64_t discountSum, discount;
        // A total that is already reduced must not be reduced twice: for 4500 with 450 off and a
        // total of 4050 the final price stays 4050, not 3600. A total above the product is kept as
        // it is, so 700 against 500 gives a final price of 700 and no discount.
        uint64_t init, final, off;
    } cases[] = {
        {"weight rounds half up", 64, 1500, 10001, 0, 2, 0, 0, 15002, 15002, 0},
        {"weight rounds down", 64, 1499, 1000, 0, 2, 0, 0, 1499, 1499, 0},
        {"percentage", 0, 1, 333, 333, 0, 15, 0, 333, 283, 50},
        {"percentage of a weight good", 64, 2000, 1000, 0, 0, 10, 0, 2000, 1800, 200},
        {"amount", 0, 2, 500, 1000, 1, 150, 0, 1000, 850, 150},
        {"amount in discount", 0, 2, 500, 1000, 2, 0, 300, 1000, 700, 300},
        // Once the receipt's total took the discount off the line's sum.
        {"amount in discount, the sum already less it", 0, 1, 4500, 4050, 2, 0, 450, 4500, 4050, 450},
        // The discount above its base leaves nothing to pay.
        {"amount above base", 0, 1, 500, 500, 1, 800, 0, 500, 0, 500},
        {"discount above base", 0, 1, 500, 500, 2, 0, 900, 500, 0, 500},
        {"total above the product", 0, 1, 500, 700, 2, 0, 0, 500, 700, 0},
    };
    for (const auto& c : cases) {
        Position_new p;
        p.goods_type = c.goods_type;
        p.quantity = c.quantity;
        p.pos_cost = c.pos_cost;
        p.total_pos_sum = c.total;
        p.discountType = c.discountType;
        p.discountSum = c.discountSum;
        p.discount = c.discount;
        EXPECT_EQ(c.init, p.getInitPrice()) << c.name;
        EXPECT_EQ(c.final, p.getFinalPrice()) << c.name;
        EXPECT_EQ(c.off, p.getDiscount()) << c.name;
    }
    EXPECT_NE(std::string::npos, logText().find("=====================getFinalPrice====================="));
}

// A full prepayment is valid only when it equals a total above 0, and a partial one only when it
// lies strictly between 0 and the total. Hence 999 of 1000 fails as full, and 1000 of 1000 fails
// as partial. With neither flag set the result is false whatever the sums.
TEST_F(PositionNew, PrepaymentValidity)
{
    const struct {
        bool full, partial;
        uint64_t prepayment, total;
        bool valid;
    } cases[] = {
        {false, false, 100, 1000, false},  {true, false, 1000, 1000, true}, {true, false, 999, 1000, false},
        {true, false, 0, 0, false},        {false, true, 300, 1000, true},  {false, true, 1000, 1000, false},
        {false, true, 0, 1000, false},
    };
    for (const auto& c : cases) {
        Position_new p;
        // Flags and sums are written directly, so that pairs which do not fit together can be
        // tried too.
        p.clc_full_prepayment = c.full;
        p.clc_prepayment = c.partial;
        p.prepayment = c.prepayment;
        p.total_pos_sum = c.total;
        EXPECT_EQ(c.valid, p.isPrepaymentValid()) << c.full << c.partial << " " << c.prepayment;
    }
    EXPECT_NE(std::string::npos, logText().find("bool Position_new::isPrepaymentValid() prepayment is invalid!"));
}

// Copying a line leaves out marginName and marginSum: a line built as a copy starts with them
// empty, while a line assigned to keeps the ones it had. Code that needs the margin on the copy
// has to set it there.
TEST_F(PositionNew, CopyLeavesTheMarginBehind)
{
    Position_new src;
    src.goods_name = "Bread";
    src.total_pos_sum = 5000;
    src.marginName = "Night";
    src.marginSum = 300;
    src.agent = Agent(Agent::ATTORNEY_AGENT);
    src.agent.setId(4);
    src.clc_mthd_set(6, 100);

    const Position_new copy(src);
    EXPECT_EQ("Bread", copy.goods_name);
    EXPECT_EQ(5000u, copy.total_pos_sum);
    EXPECT_TRUE(copy.clc_prepayment);
    EXPECT_EQ(Agent::ATTORNEY_AGENT, copy.agent.getAgentType());
    EXPECT_EQ(4, copy.agent.getId());
    EXPECT_TRUE(copy.marginName.empty());
    EXPECT_EQ(0u, copy.marginSum);

    Position_new target;
    target.marginName = "Own";
    target.marginSum = 50;
    target = src;
    EXPECT_EQ("Bread", target.goods_name);
    EXPECT_EQ("Own", target.marginName);
    EXPECT_EQ(50u, target.marginSum);
    const Position_new& self = target;
    // Through the reference the line is assigned to itself; its strings must survive being source
    // and target at once.
    target = self;
    EXPECT_EQ("Bread", target.goods_name);
    EXPECT_EQ("Own", target.marginName);
}

// Both display() calls write to the same log, which is read once after them, so the texts checked
// may come from either call.
TEST_F(PositionNew, DisplayBySelectedBits)
{
    Position_new p;
    p.goods_name = "Sugar";
    p.pos_num = 2;
    // goods_type is a set of bits, so a line with two of them must have both names printed.
    p.goods_type = 4 | 64;
    p.display((1ULL << 1) | (1ULL << 22));
    p.display(~0ULL);
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("POSITION #2"));
    EXPECT_NE(std::string::npos, log.find("||  GOODS NAME                                    Sugar  ||"));
    EXPECT_NE(std::string::npos, log.find("EXCISABLE"));
    EXPECT_NE(std::string::npos, log.find("WEIGHT"));
    // The number logged is not the number of bits selected: the first mask has two bits, the
    // higher being 22, and the log says 23. A mask of all ones stops at 44, the width of
    // ALL_FIELDS.
    EXPECT_NE(std::string::npos, log.find("23 POSITION FIELDs DISPLAYED"));
    EXPECT_NE(std::string::npos, log.find("44 POSITION FIELDs DISPLAYED"));
}

// The table links a field name to its mask bit, database column and key. No value may occur twice
// in its column of the table, as a lookup by it would then be ambiguous; insert().second turns
// false on a repeat.
TEST_F(PositionNew, FieldNamesColumnsAndKeys)
{
    const auto& names = Position_new::fieldNames();
    std::set<int> bits;
    std::set<std::string> fields, columns, keys;
    for (const auto& n : names) {
        EXPECT_TRUE(fields.insert(n.field).second) << n.field;
        // A negative bit means the field has none. Several fields may share -1, so it is kept out
        // of the uniqueness check, as are null columns and keys.
        if (n.bit >= 0) {
            EXPECT_TRUE(bits.insert(n.bit).second) << n.field;
        }
        if (n.column) {
            EXPECT_TRUE(columns.insert(n.column).second) << n.field;
        }
        if (n.key) {
            EXPECT_TRUE(keys.insert(n.key).second) << n.field;
        }
    }
    // Bits 0 to 40 name one field each, but 32.
    EXPECT_EQ(40u, bits.size());
    EXPECT_EQ(0, *bits.begin());
    EXPECT_EQ(40, *bits.rbegin());
    EXPECT_EQ(0u, bits.count(32));
    // The samples cover fields lacking a bit, a column, a key or both of the last two. They also
    // show that a column can be spelled differently from its key, so neither can be derived from
    // the other.
    const struct {
        const char* field;
        int bit;
        const char* column;
        const char* key;
    } samples[] = {
        {"clc_prepayment", 16, "CLC_PREPAIMENT", "clc_prepayment"},
        {"prepayment", 20, "PREPAIMENT", "prepayment"},
        {"agents_info", -1, "AGENTS_INFO", "agents_info"},
        {"clc_pl_agent", 19, nullptr, "clc_pl_agent"},
        {"discount_unit", 35, "DISCOUNT_UNIT", nullptr},
        {"agent", 39, nullptr, nullptr},
    };
    for (const auto& s : samples) {
        const auto it = std::find_if(names.begin(), names.end(),
                                     [&](const Position_new::FieldName& n) { return std::string(n.field) == s.field; });
        // Stops the test when the field is not found, because the lines below dereference the
        // iterator.
        ASSERT_NE(names.end(), it) << s.field;
        EXPECT_EQ(s.bit, it->bit) << s.field;
        // A std::string must not be built from a null pointer, so a null on either side is
        // compared as an empty string.
        EXPECT_EQ(s.column ? std::string(s.column) : "", it->column ? std::string(it->column) : "") << s.field;
        EXPECT_EQ(s.key ? std::string(s.key) : "", it->key ? std::string(it->key) : "") << s.field;
    }
}

// One requisite as the storage parser leaves it.
Req Requisite(uint16_t tag, uint8_t type, const Bytes& value)
{
    Req r;
    r.tag = tag;
    r.type = type;
    r.cur_len = static_cast<uint16_t>(value.size());
    // Text goes into text_value and every other type into bytes_value, so a reader has to look at
    // the type before it picks the member.
    if (type == Requisites::ASCII)
        r.text_value = value;
    else
        r.bytes_value = value;
    return r;
}

// Takes the bytes of the string without a terminating zero; the length travels in cur_len.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(PositionNew, FromFiscalRequisites)
{
    // The tags are deliberately out of numeric order, since the constructor must find them by tag.
    // VLN values are little-endian: 0x10, 0x27 is 0x2710, or 10000. An FVLN value starts with the
    // number of decimal places, so 0x03, 0xE8, 0x03 is 1000 with three decimals.
    const std::vector<Req> reqs = {
        Requisite(1162, Requisites::BYTES, {0x45, 0x0D, 0x03, 0xA4}),
        Requisite(1191, Requisites::ASCII, Text("extra")),
        Requisite(1030, Requisites::ASCII, Text(toCp866("Хлеб"))),
        Requisite(1079, Requisites::VLN, {0x10, 0x27}),  // 10000
        Requisite(1023, Requisites::FVLN, {0x03, 0xE8, 0x03}),  // 1.000
        Requisite(1199, Requisites::BYTES, {1}),
        Requisite(1200, Requisites::VLN, {0x35, 0x0D}),  // 3381
        Requisite(1212, Requisites::BYTES, {1}),
        Requisite(1229, Requisites::VLN, {0x64}),
        Requisite(1043, Requisites::VLN, {0x10, 0x27}),
        Requisite(1230, Requisites::ASCII, Text("643")),
        Requisite(1231, Requisites::ASCII, Text("DECL")),
        Requisite(1055, Requisites::BYTES, {9}),  // not a line's tag
    };
    const Position_new p(reqs, 3);
    EXPECT_EQ(3u, p.pos_num);
    EXPECT_EQ(toCp866("Хлеб"), p.goods_name);
    // Unlike the default constructor, this one does not fill in a unit when the requisite is
    // absent.
    EXPECT_TRUE(p.measure.empty());  // no tag 1197
    EXPECT_EQ(10000u, p.unit_price);
    EXPECT_EQ(10000u, p.total_pos_sum);
    EXPECT_EQ(1u, p.quantity);
    EXPECT_EQ(1u, p.tax_number);
    EXPECT_EQ(3381u, p.tax_sum);
    EXPECT_EQ(1u, p.goods_type);
    EXPECT_EQ(100u, p.excise_duty);
    // The code is kept as raw bytes, not as hexadecimal text.
    EXPECT_EQ(std::string("\x45\x0D\x03\xA4", 4), p.goods_code);
    EXPECT_TRUE(p.marked);
    EXPECT_EQ("643", p.origin_country_code);
    EXPECT_EQ("DECL", p.custom_entry_num);
    EXPECT_EQ("extra", p.additional_requisite);

    // The fraction is cut off, not rounded: 0x01, 0x0F is 15 with one decimal, or 1.5, and gives
    // 1. The first byte 0x14 asks for 20 decimals; 10^20 does not fit in 64 bits, and the result
    // must be 0. An empty value also gives 0, with no first byte to read.
    const struct {
        Bytes quantity;
        uint64_t expected;
    } quantities[] = {
        {{0x03, 0xE8, 0x03}, 1},  {{0x03, 0xDC, 0x05}, 1},  // 1.5 keeps whole units
        {{0x03, 0xD0, 0x07}, 2},  {{0x00, 0x05}, 5},        // as the core sends 5
        {{0x01, 0x0F}, 1},        {{0x14, 0xFF}, 0},  {{}, 0},
    };
    for (const auto& q : quantities) {
        const Position_new line({Requisite(1023, Requisites::FVLN, q.quantity),
                                 Requisite(1197, Requisites::ASCII, Text("kg"))},
                                1);
        EXPECT_EQ(q.expected, line.quantity) << q.quantity.size();
        EXPECT_EQ("kg", line.measure);
    }
    // A value longer than eight bytes reads as all ones.
    const Position_new longValue({Requisite(1079, Requisites::VLN, Bytes(9, 1))}, 1);
    EXPECT_EQ(~0ULL, longValue.unit_price);
}

// A packed control-tape item, field by field at its offsets.
Bytes KlItem(int64_t price, int64_t quantity, int64_t sum, const std::string& unit, const std::string& number,
             const std::string& code, const std::string& name, uint8_t taxIndex)
{
    namespace L = KlDocItemLayout;
    // The record starts zeroed, so a text shorter than its field is followed by zeros and an empty
    // one reads as empty.
    Bytes b(L::SIZE, 0);
    // Writes the lowest byte first: 123400 is 0x1E208 and is stored as 08 E2 01 and five zeros.
    // The value is made unsigned before the shift so that a negative one keeps its bit pattern.
    auto put64 = [&b](size_t at, int64_t v) {
        for (int i = 0; i < 8; ++i)
            b[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    };
    // Copies no more than the field holds. A text that fills the field gets no terminator, so the
    // parser has to stop at the width.
    auto putText = [&b](size_t at, size_t width, const std::string& t) {
        std::memcpy(b.data() + at, t.data(), std::min(width, t.size()));
    };
    put64(L::PRICE, price);
    put64(L::QUANTITY, quantity);
    put64(L::SUM, sum);
    putText(L::UNIT, L::UNIT_LEN, unit);
    putText(L::NUMBER, L::NUMBER_LEN, number);
    putText(L::CODE, L::CODE_LEN, code);
    putText(L::NAME, L::NAME_LEN, name);
    b[L::TAX_INDEX] = taxIndex;
    return b;
}

// The same item gives different lines by construction and by assignment, so one cannot stand in
// for the other. Both add 1 to the tax index.
TEST_F(PositionNew, FromControlTapeItem)
{
    const std::string name(257, 'N');  // the whole field, no terminator
    const Bytes bytes = KlItem(123400, 20000, 246800, "", "7", "B460123456789012345", name, 2);
    KlDocItem item;
    ASSERT_TRUE(parseKlDocItem(bytes.data(), bytes.size(), item));

    // The constructor takes the tape's numbers unscaled, keeps the whole code with its letter as
    // the article and leaves mode at 0.
    const Position_new built(item);
    EXPECT_EQ(123400u, built.unit_price);
    EXPECT_EQ(123400u, built.pos_cost);
    EXPECT_EQ(20000u, built.quantity);
    EXPECT_EQ(246800u, built.total_pos_sum);
    EXPECT_EQ(246800u, built.pos_sum_display);
    EXPECT_TRUE(built.measure.empty());
    EXPECT_EQ(7u, built.pos_num);
    EXPECT_EQ("B460123456789012345", built.article);
    EXPECT_EQ(name, built.goods_name);
    EXPECT_EQ(3u, built.tax_number);
    EXPECT_EQ(0, built.mode);

    Position_new assigned;
    assigned = item;
    // Assignment rescales: price and sum are divided by 100 and the quantity by 10, so 123400
    // becomes 1234 and 20000 becomes 2000, that is 2.000 in thousandths.
    EXPECT_EQ(1234u, assigned.unit_price);
    EXPECT_EQ(1234u, assigned.pos_cost);
    EXPECT_EQ(2000u, assigned.quantity);
    EXPECT_EQ(2468u, assigned.total_pos_sum);
    EXPECT_EQ(2468u, assigned.pos_sum_display);
    EXPECT_EQ(8u, assigned.pos_num);
    // The leading B is removed and marks the rest as a barcode, which is also copied to
    // mode_value.
    EXPECT_EQ("460123456789012345", assigned.barcode);
    EXPECT_EQ(assigned.barcode, assigned.mode_value);
    EXPECT_EQ(1, assigned.mode);
    EXPECT_TRUE(assigned.article.empty());
    EXPECT_EQ(name, assigned.goods_name);
    EXPECT_EQ(3u, assigned.tax_number);
    EXPECT_EQ(0u, assigned.goods_type);
}

// The first letter of the code decides where the rest goes: A and C fill the article with mode 2,
// B the barcode with mode 1, and any other or no letter leaves both empty with mode 0. Bit 64 is
// added when the quantity has a fraction or the unit is kg, except for C.
TEST_F(PositionNew, ControlTapeKindLettersAndWeight)
{
    const struct {
        const char* code;
        int64_t quantity;  // in tenths of a thousandth
        const char* unit;
        int mode;
        const char* article;
        const char* barcode;
        uint64_t goods_type;
    } cases[] = {
        {"A000000000000000042", 10000, "", 2, "000000000000000042", "", 0},
        {"B460000000000000001", 10000, "", 1, "", "460000000000000001", 0},
        {"C000000000000000007", 10000, "", 2, "000000000000000007", "", 4},
        {"C000000000000000007", 15000, "kg", 2, "000000000000000007", "", 4},  // a service is never weighed
        {"", 10000, "", 0, "", "", 0},
        {"Z000000000000000001", 10000, "", 0, "", "", 0},
        {"A000000000000000042", 15000, "", 2, "000000000000000042", "", 64},  // 1.5
        {"A000000000000000042", 20000, "kg", 2, "000000000000000042", "", 64},
    };
    for (const auto& c : cases) {
        const Bytes bytes = KlItem(100, c.quantity, 100, c.unit, "0", c.code, "x", 0);
        KlDocItem item;
        ASSERT_TRUE(parseKlDocItem(bytes.data(), bytes.size(), item));
        Position_new p;
        p = item;
        EXPECT_EQ(c.mode, p.mode) << c.code;
        EXPECT_EQ(c.article, p.article) << c.code;
        EXPECT_EQ(c.barcode, p.barcode) << c.code;
        // mode_value must repeat whichever field mode points to, and be empty for mode 0.
        EXPECT_EQ(c.mode == 2 ? p.article : c.mode == 1 ? p.barcode : std::string(), p.mode_value) << c.code;
        EXPECT_EQ(c.goods_type, p.goods_type) << c.code << " " << c.quantity;
        // The tape counts lines and tax kinds from 0, the line from 1.
        EXPECT_EQ(1u, p.pos_num);
        EXPECT_EQ(1u, p.tax_number);
    }
}

TEST_F(PositionNew, ShortControlTapeItemIsRefused)
{
    const Bytes full = KlItem(100, 10000, 100, "", "1", "A1", "x", 0);
    // Exactly the bytes of one record, short by one: never read past.
    const Bytes cut(full.begin(), full.end() - 1);
    KlDocItem item;
    // Put there to show that a refused parse leaves the caller's item as it was.
    item.name = "untouched";
    EXPECT_FALSE(parseKlDocItem(cut.data(), cut.size(), item));
    EXPECT_EQ("untouched", item.name);
    EXPECT_FALSE(parseKlDocItem(nullptr, 0, item));
}

}  // namespace
