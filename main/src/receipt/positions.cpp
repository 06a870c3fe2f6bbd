// The older receipt model: lines, methods and totals.
#include "positions.h"

#include "EncodeConvertor.h"
#include "convert.h"
#include "logstore/logstore.h"

#include <algorithm>

// Holds the lines of a receipt and works out the line totals, the tax per kind and the sum left to
// pay. Lines are appended to a list, a calculation code is set on a line or on the whole receipt,
// and calc_total_sum_receipt then walks the list and stores the sums that the queries read. Since
// sum_get adds up line totals written by that walk, the calculation has to run again after a line,
// discount or method changes. Tax sums sit in arrays of seven entries indexed by tax kind.
void Positions::Position::copyFrom(const Position& o)
{
    pos_num = o.pos_num;
    quantity = o.quantity;
    amount1 = o.amount1;
    discount = o.discount;
    amount2 = o.amount2;
    price = o.price;
    total_sum_pos = o.total_sum_pos;
    tax_sum = o.tax_sum;
    value32 = o.value32;
    pay_sum = o.pay_sum;
    amount3 = o.amount3;
    discountName = o.discountName;
    discountSum = o.discountSum;
    discountType = o.discountType;
    marginName = o.marginName;
    marginSum = o.marginSum;
    dep_num = o.dep_num;
    product_code = o.product_code;
    extra_text = o.extra_text;
    extra_byte = o.extra_byte;
    clc_full_prepayment = o.clc_full_prepayment;
    clc_imprest = o.clc_imprest;
    clc_prepayment = o.clc_prepayment;
    clc_full_credit = o.clc_full_credit;
    clc_credit = o.clc_credit;
    clc_pl_agent = o.clc_pl_agent;
    prepayment = o.prepayment;
    credit = o.credit;
    goods = o.goods;
}

// Storing a line in the list and reading it back both go through copyFrom, so a new field that
// must survive this has to be named there as well.
Positions::Position::Position(const Position& other) { copyFrom(other); }

Positions::Position& Positions::Position::operator=(const Position& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

// Leaves the discount and margin names and the goods data alone; clean() is the wider reset and
// starts by calling this one.
void Positions::Position::init()
{
    discount = price = total_sum_pos = tax_sum = 0;
    amount1 = amount2 = amount3 = 0;
    quantity = 1;
    pos_num = 0;
    agent = Agent();
    dep_num = 1;
    product_code.clear();
    extra_text.clear();
    extra_byte = 0;
}

void Positions::Position::clean()
{
    init();
    discountName.clear();
    discountSum = 0;
    discountType = 2;
    marginName.clear();
    marginSum = 0;
    // The goods fields are reset one by one, so what is not named here, such as the goods name,
    // keeps its value.
    goods.resetExcise();
    goods.marked = false;
    goods.alcohol = false;
    goods.alc_code.clear();
    goods.alc_type_code.clear();
    goods.capacity = 0.0;
    goods.alc_content = 0.0;
    goods.keg = false;
    goods.measure = CP866_TEXT("шт");
}

Positions::Positions()
    : taxes(std::make_shared<Taxes>()),
      excess_name(CP866_TEXT("Превышение номинальной стоимости аванса (предоплаты) над продажной ценой товара")),
      credit_pay_name(CP866_TEXT("Оплата кредита"))
{
    current.init();
}

// A copy starts without goods data, calculator, receipt discount or margin.
Positions::Positions(const Positions& other)
    : GoodsData(), excess_name(other.excess_name), credit_pay_name(other.credit_pay_name)
{
    copyState(other);
}

// The target keeps its own tax calculator, line names, receipt discount and margin, because
// copyState does not touch them.
Positions& Positions::operator=(const Positions& other)
{
    // Besides saving work, this check keeps std::copy in copyState from being given the same array
    // as source and target, which the standard does not allow.
    if (this != &other)
        copyState(other);
    return *this;
}

void Positions::copyState(const Positions& o)
{
    clc_advance = o.clc_advance;
    advance = o.advance;
    clc_credit_pay = o.clc_credit_pay;
    credit_pay = o.credit_pay;
    excess = o.excess;
    excess_position = o.excess_position;
    credit_pay_position = o.credit_pay_position;
    positions = o.positions;
    current = o.current;
    to_pay = o.to_pay;
    total_sum_receipt = o.total_sum_receipt;
    std::copy(o.tax_sums, o.tax_sums + 7, tax_sums);
}

// Each run starts from the price and quantity again, so repeating it does not take a discount
// twice. The argument is matched with pos_num and picks the line whose pay_sum is refreshed.
// Without a tax calculator it logs an error and leaves the old sums as they were.
void Positions::calc_total_sum_receipt(unsigned int cur)
{
    logDBG_c(0, "CALC TOTAL SUM RECEIPT ...");
    if (!taxes) {
        logERR_c(0, "%s Null ptr!", "virtual void Positions::calc_total_sum_receipt(unsigned int)");
        return;
    }
    to_pay = 0;
    uint64_t total = 0;
    uint64_t acc[7] = {};
    // Sums taken off the unsigned sum to pay stop at 0.
    auto take = [](uint64_t& from, uint64_t what) { from -= std::min(from, what); };
    for (Position& p : positions) {
        const bool weight = isGoodsWeight(static_cast<uint32_t>(p.goods.goods_type));
        // A weighed line brings its total with it, so that total is the input and must not be
        // overwritten. For other goods it is rebuilt here, which undoes the discount of an earlier
        // run.
        if (!weight)
            p.total_sum_pos = p.quantity * p.price;
        uint64_t s = p.total_sum_pos;
        // A kind outside the seven entries is counted under 0, which keeps the index into acc
        // within bounds.
        const uint8_t kind = p.goods.nds < 7 ? p.goods.nds : 0;
        p.tax_sum = taxes->calc_tax_sum(static_cast<E_TAXES>(kind), s);
        // Tax is already worked out on the full amount at this point. With quantity 3, price 1000
        // and discount 500, the tax is taken from 3000 and the line total becomes 2500. A discount
        // larger than the line is ignored, so s cannot wrap.
        if (p.discount != 0 && p.discount <= s) {
            s -= p.discount;
            if (!weight)
                p.total_sum_pos = s;
        }
        if (p.clc_prepayment) {
            logDBG_c(0, "clc_prepayment");
            to_pay += p.prepayment;
        } else {
            to_pay += s;
        }
        if (p.clc_credit) {
            logDBG_c(0, "clc_credit");
            take(to_pay, p.credit);
        }
        // The line's sum was added just above and comes off again here, so a line on full credit
        // adds nothing to the sum to pay.
        if (p.clc_full_credit) {
            logDBG_c(0, "clc_full_credit");
            take(to_pay, s);
        }
        total += s;
        acc[kind] += p.tax_sum;
        // pay_sum starts from the price of one unit or the prepayment, not from the line total,
        // and is reduced by credit in the same way as the receipt.
        if (p.pos_num == cur) {
            p.pay_sum = p.clc_prepayment ? p.prepayment : p.price;
            if (p.clc_credit)
                take(p.pay_sum, p.credit);
            if (p.clc_full_credit)
                p.pay_sum = 0;
        }
        p.goods.excise_duty = static_cast<uint32_t>(p.quantity) * p.goods.excise_duty_goods;
    }
    if (!receipt_discount_name.empty()) {
        // A discount that is not a sum is in hundredths of a percent: with 20000 to pay and a
        // value of 1000, 20000 * 1000 / 100 / 100 takes off 2000. A receipt discount without a
        // name is not applied at all.
        if (receipt_discount_is_sum)
            take(to_pay, receipt_discount);
        else
            take(to_pay, Convert::doubleToUint64ArithmeticRound(static_cast<double>(to_pay) *
                                                                static_cast<double>(receipt_discount) / 100.0 / 100.0));
    }
    // Added after the discount, so a percentage discount is not worked out on the margin.
    to_pay += receipt_margin;

    bool creditPay = clc_credit_pay;
    if (clc_advance) {
        logDBG_c(0, "clc_advance");
        if (to_pay >= advance) {
            excess = false;
            to_pay -= advance;
        } else {
            if (!clc_credit_pay) {
                logDBG_c(0, "excess");
                excess = true;
            }
            // The part of the advance that the goods do not use up becomes a line of its own. With
            // 3000 to pay and an advance of 5000, d is 2000, nothing is left to pay and the
            // receipt total is the whole 5000.
            const uint64_t d = advance - to_pay;
            excess_position.goods.name = excess_name;
            excess_position.pos_num = static_cast<uint32_t>(positions.size() + 1);
            excess_position.quantity = 1;
            excess_position.goods.price = d;
            excess_position.price = d;
            excess_position.total_sum_pos = d;
            excess_position.goods.nds = TAX_VAT20;
            excess_position.goods.attributes = 1;
            excess_position.tax_sum = taxes->calc_tax_sum(TAX_VAT20, d);
            acc[TAX_VAT20] += excess_position.tax_sum;
            if (!clc_credit_pay) {
                to_pay = 0;
                total = advance;
            }
        }
    }
    if (creditPay) {
        logDBG_c(0, "clc_credit_pay");
        excess = false;
        credit_pay_position.goods.name = credit_pay_name;
        credit_pay_position.pos_num = static_cast<uint32_t>(positions.size() + 1);
        credit_pay_position.quantity = 1;
        credit_pay_position.price = credit_pay;
        credit_pay_position.total_sum_pos = credit_pay;
        credit_pay_position.goods.nds = TAX_VAT20;
        credit_pay_position.tax_sum = taxes->calc_tax_sum(TAX_VAT20, credit_pay);
        // A credit payment replaces the sum to pay instead of adding to it, whatever the lines
        // came to.
        to_pay = credit_pay;
    }
    // The tax sums and the total are gathered in locals and stored only here, so the early return
    // above cannot leave them half updated.
    std::copy(acc, acc + 7, tax_sums);
    total_sum_receipt = total;
}

int Positions::position_add_to_list(Position pos)
{
    logINFO_c(0, "position_add_to_list\n");
    positions.push_back(pos);
    return 0;
}

// Counts lines from 1. For a null pointer or a number outside the list nothing is written to out,
// and the result is 0 in that case too.
int Positions::position_get_from_list(int n, Position* out)
{
    logINFO_c(0, "position_get_from_list\n");
    if (out && n >= 1 && static_cast<size_t>(n) <= positions.size())
        *out = positions[static_cast<size_t>(n - 1)];
    return 0;
}

void Positions::print_pos_list()
{
    for (const Position& p : positions)
        logINFO_c(0, "Pos_num: %u name: %s price: %llu quantity: %llu sum: %llu", p.pos_num, p.goods.name.c_str(),
                  static_cast<unsigned long long>(p.price), static_cast<unsigned long long>(p.quantity),
                  static_cast<unsigned long long>(p.total_sum_pos));
}

void Positions::clean_receipt()
{
    current.clean();
    total_sum_receipt = 0;
    receipt_discount_name.clear();
    receipt_discount = 0;
    receipt_discount_is_sum = false;
    receipt_margin_name.clear();
    receipt_margin = 0;
    resetExcise();
    std::fill(tax_sums, tax_sums + 7, 0);
    positions.clear();
}

// Reads exactly seven entries, so the caller's array must be at least that long. Null keeps the
// present sums, and the next calculation overwrites whatever is set here.
void Positions::set_total_tax_sum(const uint64_t* sums)
{
    if (sums)
        std::copy(sums, sums + 7, tax_sums);
}

void Positions::pos_clc_mthd_set(unsigned int n, int code, uint64_t sum)
{
    if (n < 1 || n > positions.size())
        return;
    Position& p = positions[n - 1];
    // The agent mark is independent of the payment method, so it is set without clearing the flags
    // below, and code 0 does not remove it.
    if (code == 12) {
        p.clc_pl_agent = true;
        return;
    }
    // Methods exclude one another on a line. After code 6 with 5000 and then code 9, only
    // clc_full_credit is set and prepayment is back at 0. Code 0 and unknown codes just clear.
    p.clc_full_prepayment = p.clc_imprest = p.clc_prepayment = p.clc_full_credit = p.clc_credit = false;
    p.prepayment = p.credit = 0;
    switch (code) {
    case 5: p.clc_full_prepayment = true; break;
    case 6:
        p.clc_prepayment = true;
        p.prepayment = sum;
        break;
    case 7: p.clc_imprest = true; break;
    case 9: p.clc_full_credit = true; break;
    case 10:
        p.clc_credit = true;
        p.credit = sum;
        break;
    default: break;
    }
}

// Codes 8 and 11 do not cancel each other, so an advance and a credit payment can both be active.
// Code 0 drops both and also resets the method of every line.
void Positions::rec_clc_mthd_set(int code, uint64_t sum)
{
    switch (code) {
    case 8:
        clc_advance = true;
        advance = sum;
        break;
    case 11:
        clc_credit_pay = true;
        credit_pay = sum;
        break;
    case 0:
        for (unsigned int i = 1; i <= positions.size(); ++i)
            pos_clc_mthd_set(i, 0, 0);
        clc_advance = clc_credit_pay = excess = false;
        advance = credit_pay = 0;
        break;
    default: break;
    }
}

namespace {
// Maps a code to the line flag it stands for. Codes 8 and 11 belong to the receipt and 12 is
// handled apart, so they give null here, and callers must test for that before using the pointer.
bool Positions::Position::*methodFlag(int code)
{
    switch (code) {
    case 5: return &Positions::Position::clc_full_prepayment;
    case 6: return &Positions::Position::clc_prepayment;
    case 7: return &Positions::Position::clc_imprest;
    case 9: return &Positions::Position::clc_full_credit;
    case 10: return &Positions::Position::clc_credit;
    default: return nullptr;
    }
}
}  // namespace

uint64_t Positions::sum_get(int code)
{
    uint64_t sum = 0;
    switch (code) {
    case 8: return clc_advance ? advance : 0;
    case 11: return clc_credit_pay ? credit_pay : 0;
    case 5:
    case 7:
    case 9: {
        // These methods have no amount of their own, so the line totals from the last calculation
        // are added up.
        bool Position::*flag = methodFlag(code);
        for (const Position& p : positions)
            if (p.*flag)
                sum += p.total_sum_pos;
        return sum;
    }
    case 6:
        for (const Position& p : positions)
            if (p.clc_prepayment)
                sum += p.prepayment;
        return sum;
    case 10:
        for (const Position& p : positions)
            if (p.clc_credit)
                sum += p.quantity * p.credit;
        return sum;
    default: return 0;
    }
}

bool Positions::anyLine(bool Position::*flag) const
{
    return std::any_of(positions.begin(), positions.end(), [flag](const Position& p) { return p.*flag; });
}

bool Positions::is_receipt(int code)
{
    if (code == 8)
        return clc_advance;
    if (code == 11)
        return clc_credit_pay;
    bool Position::*flag = methodFlag(code);
    // The null test must come first, since reading through a null member pointer is undefined.
    return flag && anyLine(flag);
}

bool Positions::is_position(unsigned int n, int code)
{
    if (n < 1 || n > positions.size())
        return false;
    if (code == 12)
        return positions[n - 1].clc_pl_agent;
    bool Position::*flag = methodFlag(code);
    return flag && positions[n - 1].*flag;
}

bool Positions::is_payment_exist() const { return anyLine(&Position::clc_prepayment); }
bool Positions::is_imprest_exist() const { return anyLine(&Position::clc_imprest); }
bool Positions::is_full_credit_exist() const { return anyLine(&Position::clc_full_credit); }
bool Positions::is_credit_exist() const { return anyLine(&Position::clc_credit); }

bool Positions::isAgentExists() const
{
    return std::any_of(positions.begin(), positions.end(),
                       [](const Position& p) { return p.agent.getAgentType() != 0; });
}

// The comparison is exact, so an empty code matches a line that has no product code. A match is
// logged as an error because the caller is asking about a duplicate.
bool Positions::isProductCodeExists(const std::string& code)
{
    static const char* const fn = "bool Positions::isProductCodeExists(const string&)";
    logDBG_c(0, "%s", fn);
    for (const Position& p : positions)
        if (p.product_code == code) {
            logERR_c(0, "%s This product code :\t%s is already exist!", fn, code.c_str());
            return true;
        }
    return false;
}
