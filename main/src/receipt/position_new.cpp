// One receipt line: its field mask, arithmetic, calculation methods and the
// two sources it is rebuilt from (fiscal requisites read back from the
// storage, control-tape items of the Belarusian core).
#include "position_new.h"

#include "EncodeConvertor.h"
#include "bios.h"
#include "convert.h"
#include "fcclient/records.h"
#include "goods_data.h"
#include "logstore/logstore.h"
#include "printer.h"

#include <algorithm>

namespace {

constexpr const char* kRule = "===========================================================";
constexpr int kMaskBits = 44;  // bits 0..43 name every field

void showText(const char* label, const std::string& value) { logDBG_c(0, "||  %-25s %25s  ||", label, value.c_str()); }
void showFlag(const char* label, bool value) { showText(label, value ? "YES" : "NO"); }
void showInt(const char* label, long value) { logDBG_c(0, "||  %-25s %25d  ||", label, static_cast<int>(value)); }
void showSum(const char* label, uint64_t value)
{
    logDBG_c(0, "||  %-25s %25llu  ||", label, static_cast<unsigned long long>(value));
}

// Unsigned subtraction would wrap to a huge number when take is larger; equal values also give 0.
uint64_t lessOrZero(uint64_t from, uint64_t take) { return take < from ? from - take : 0; }

// The value bytes of a requisite as they were in its TLV.
std::vector<uint8_t> valueBytes(const Requisites::Requisite& r)
{
    // Turns integer requisites back into bytes so that the constructor can treat all types alike:
    // 258 with cur_len 4 becomes 02 01 00 00, lowest byte first. A length above 8 is cut to 8,
    // since the shift works on a 64-bit number.
    switch (r.type) {
    case Requisites::ASCII: return r.text_value;
    case Requisites::INT16:
    case Requisites::INT32:
    case Requisites::UNIXTIME: {
        std::vector<uint8_t> out(std::min<size_t>(r.cur_len, 8));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<uint8_t>(static_cast<uint64_t>(r.int_value) >> (8 * i));
        return out;
    }
    default: return r.bytes_value;
    }
}

int64_t leNumber(const uint8_t* data, size_t n)
{
    // The converter takes its length as unsigned short; without the cap a length of 65536 would
    // turn into 0.
    return Printer::uchar_le_to_int64_convert(data, static_cast<unsigned short>(std::min<size_t>(n, 0xFFFF)));
}

// Tag 1023: the count of decimals, then the number. The core cuts the
// decimals it does not need (2 goes as no decimals and 2), so the number is
// scaled by its own count, the fraction dropped.
uint64_t wholeUnits(const std::vector<uint8_t>& v)
{
    if (v.empty())
        return 0;
    // The first byte is the count of decimals and the rest is the number. Three decimals with 2500
    // give 2; no decimals with 2 also give 2.
    int64_t n = leNumber(v.data() + 1, v.size() - 1);
    if (n < 0)
        return 0;
    for (uint8_t d = 0; d < v[0] && n != 0; ++d)
        n /= 10;
    return static_cast<uint64_t>(n);
}

}  // namespace

const std::vector<Position_new::FieldName>& Position_new::fieldNames()
{
    // The number in a row is the field's bit in the mask of clear, or -1 where the field has none.
    // It must agree with the case labels there, so change both together. The last two columns are
    // further names for the field, null where there is none.
    static const std::vector<FieldName> names = {
        {"barcode", 0, "BARCODE", "barcode"},
        {"goods_name", 1, "GOODS_NAME", "goods_name"},
        {"unit_name", 2, "UNIT_NAME", "unit_name"},
        {"directory_code", 3, "DIRECTORY_CODE", "directory_code"},
        {"goods_group_code", 4, "GOODS_GROUP_CODE", "goods_group_code"},
        {"id_goods_group", 5, "ID_GOODS_GROUP", "id_goods_group"},
        {"goods_code", 6, "GOODS_CODE", "goods_code"},
        {"rem_id", 7, "REM_ID", "rem_id"},
        {"measure", 8, "MEASURE", "measure"},
        {"dep_name", 9, "DEP_NAME", "dep_name"},
        {"agents_info", -1, "AGENTS_INFO", "agents_info"},
        {"origin_country_code", -1, "ORIGIN_COUNTRY_CODE", nullptr},
        {"custom_entry_num", -1, "CUSTOM_ENTRY_NUM", nullptr},
        {"excise_duty_goods", -1, nullptr, nullptr},
        {"excise_duty", -1, "EXCISE_DUTY", nullptr},
        {"marked", -1, "MARKED", nullptr},
        {"alcohol", -1, "ALCOHOL", nullptr},
        {"alc_code", -1, "ALC_CODE", nullptr},
        {"alc_type_code", -1, "ALC_TYPE_CODE", nullptr},
        {"capacity", -1, "CAPACITY", nullptr},
        {"alc_content", -1, "ALC_CONTENT", nullptr},
        {"keg", -1, "KEG", nullptr},
        {"alc_mark", -1, nullptr, nullptr},
        {"additional_requisite", -1, nullptr, nullptr},
        {"agent", 39, nullptr, nullptr},
        {"dep_num", -1, nullptr, nullptr},
        {"discountName", -1, nullptr, "discountName"},
        {"discountSum", -1, nullptr, "discountSum"},
        {"discountType", -1, nullptr, nullptr},
        {"discount_rem_id", 34, "DISCOUNT_REM_ID", nullptr},
        {"marginName", -1, nullptr, "marginName"},
        {"marginSum", -1, nullptr, "marginSum"},
        {"unit_price", 28, "UNIT_PRICE", "unit_price"},
        {"attributes", 10, "ATTRIBUTES", "attributes"},
        {"precision", 11, "PRECISION", "precision"},
        {"pos_num", 12, "POS_NUM", "pos_num"},
        {"tax_number", 13, "TAX_NUMBER", "tax_number"},
        {"nds_manual", 36, nullptr, nullptr},
        {"clc_full_prepayment", 14, "CLC_FULL_PREPAIMENT", "clc_full_prepayment"},
        {"clc_imprest", 15, "CLC_IMPREST", "clc_imprest"},
        {"clc_prepayment", 16, "CLC_PREPAIMENT", "clc_prepayment"},
        {"clc_full_credit", 17, "CLC_FULL_CREDIT", "clc_full_credit"},
        {"clc_credit", 18, "CLC_CREDIT", "clc_credit"},
        {"clc_pl_agent", 19, nullptr, "clc_pl_agent"},
        {"prepayment", 20, "PREPAIMENT", "prepayment"},
        {"credit", 21, "CREDIT", "credit"},
        {"goods_type", 22, "GOODS_TYPE", "goods_type"},
        {"quantity", 23, "QUANTITY", "quantity"},
        {"discount", 33, "DISCOUNT", nullptr},
        {"discount_unit", 35, "DISCOUNT_UNIT", nullptr},
        {"data_matrix", 37, "DATA_MATRIX", nullptr},
        {"product_code", 38, "PRODUCT_CODE", nullptr},
        {"product_code_bs64", 40, "PRODUCT_CODE_BS64", nullptr},
        {"is_scale_use", -1, "IS_SCALE_USE", nullptr},
        {"tags", -1, "TAGS", nullptr},
        {"pos_cost", 24, "POS_COST", "pos_cost"},
        {"total_pos_sum", 25, "TOTAL_POS_SUM", "total_pos_sum"},
        {"pos_sum_display", 29, "POS_SUM_DISPLAY", "pos_sum_display"},
        {"tax_sum", 26, "TAX_SUM", "tax_sum"},
        {"article", 27, "ARTICLE", "article"},
        {"mode", 31, "MODE", "mode"},
        {"mode_value", 30, "MODE_VALUE", "mode_value"},
        {"free_count", -1, nullptr, nullptr},
    };
    return names;
}

Position_new::Position_new() { clear(~0ULL); }

// Copies everything but the margin: the new line starts with an empty marginName and a marginSum
// of 0.
Position_new::Position_new(const Position_new& other) : PositionNewFields(other)
{
    marginName.clear();
    marginSum = 0;
}

// Assignment keeps the margin the target already had: with a marginSum of 5 here and 7 in other,
// this line still has 5 afterwards, where a copy-constructed one would have 0. The margin is saved
// first because the base assignment overwrites it.
Position_new& Position_new::operator=(const Position_new& other)
{
    if (this == &other)
        return *this;
    std::string name = std::move(marginName);
    const uint64_t sum = marginSum;
    PositionNewFields::operator=(other);
    marginName = std::move(name);
    marginSum = sum;
    return *this;
}

Position_new::~Position_new() { clear(~0ULL); }

// Tags without a case are ignored, and the position number comes from the caller. pos_cost has no
// tag here and stays 0, so getInitPrice gives 0 for such a line and its cost is carried by
// total_pos_sum.
Position_new::Position_new(const std::vector<Requisites::Requisite>& requisites, unsigned int number)
{
    clear(~0ULL);
    // clear has just put the default unit in; when tag 1197 is absent the unit must be empty
    // instead.
    measure.clear();
    pos_num = number;
    for (const Requisites::Requisite& r : requisites) {
        const std::vector<uint8_t> v = valueBytes(r);
        const std::string text(v.begin(), v.end());
        switch (r.tag) {
        case 1030: goods_name = text; break;
        case 1197: measure = text; break;
        case 1230: origin_country_code = text; break;
        case 1231: custom_entry_num = text; break;
        case 1191: additional_requisite = text; break;
        case 1079: unit_price = static_cast<uint64_t>(leNumber(v.data(), v.size())); break;
        case 1043: total_pos_sum = static_cast<uint64_t>(leNumber(v.data(), v.size())); break;
        case 1200: tax_sum = static_cast<uint64_t>(leNumber(v.data(), v.size())); break;
        case 1229: excise_duty = static_cast<uint32_t>(leNumber(v.data(), v.size())); break;
        case 1023: quantity = wholeUnits(v); break;
        case 1199:
            if (!v.empty())
                tax_number = v[0];
            break;
        case 1212:
            if (!v.empty())
                goods_type = v[0];
            break;
        case 1162:
            // Appended, not assigned, so several 1162 requisites join up in list order. A single
            // one is enough to set marked.
            goods_code += text;
            marked = true;
            break;
        case 1214: additional_requisite += text; break;
        default: break;
        }
    }
}

// Takes price, quantity and sum as they stand. Assignment from the same item type scales them and
// adds 1 to the number, so the two are not interchangeable.
Position_new::Position_new(const KlDocItem& item)
{
    clear(~0ULL);
    unit_price = static_cast<uint64_t>(item.price);
    pos_cost = static_cast<uint64_t>(item.price);
    quantity = static_cast<uint64_t>(item.quantity);
    total_pos_sum = static_cast<uint64_t>(item.sum);
    pos_sum_display = static_cast<uint64_t>(item.sum);
    measure = item.unit;
    pos_num = static_cast<uint32_t>(Printer::str_to_uint64_convert(item.number));
    article = item.code;
    goods_name = item.name;
    // Index 0 becomes tax number 1, which keeps it distinct from the 0 that clear leaves.
    tax_number = static_cast<uint8_t>(item.taxIndex + 1);
}

Position_new& Position_new::operator=(const KlDocItem& item)
{
    clear(~0ULL);
    // The tape keeps money in hundredths of a kopeck and counts in tenths of a thousandth.
    unit_price = static_cast<uint64_t>(item.price / 100);
    pos_cost = unit_price;
    // 15000 on the tape becomes 1500, one and a half in thousandths. The test for weight goods
    // below relies on this scale.
    quantity = static_cast<uint64_t>(item.quantity / 10);
    total_pos_sum = static_cast<uint64_t>(item.sum / 100);
    pos_sum_display = total_pos_sum;
    measure = item.unit;
    pos_num = static_cast<uint32_t>(Printer::str_to_uint64_convert(item.number) + 1);
    // The first character tells the kind of code and the rest is the code itself; a lone kind
    // character leaves it empty.
    const std::string code = item.code.size() > 1 ? item.code.substr(1) : std::string();
    switch (item.code.empty() ? '\0' : item.code[0]) {
    case BIOS::BEL::SERVICE:
        // A service is recorded like a code that is no GTIN, as an article with mode 2; just its
        // goods_type differs.
        goods_type = GoodsData::GOODS_SERVICE;
        // fall through
    case BIOS::BEL::NOT_GTIN:
        article = code;
        mode_value = article;
        mode = 2;
        break;
    case BIOS::BEL::GTIN:
        barcode = code;
        mode_value = barcode;
        mode = 1;
        break;
    default: break;
    }
    goods_name = item.name;
    tax_number = static_cast<uint8_t>(item.taxIndex + 1);
    // Runs after the switch because goods_type must already show whether this is a service. A unit
    // of measure by itself, or a quantity such as 1500 that is no multiple of 1000, makes the line
    // weight goods, and getInitPrice then divides its product.
    if ((!measure.empty() || quantity % 1000 != 0) && goods_type != GoodsData::GOODS_SERVICE)
        goods_type = GoodsData::GOODS_WEIGHT;
    return *this;
}

// Resets the fields whose bits are set in mask. The fields after the loop have no bit and are
// reset on every call, even with a mask of 0. A caller that clears a single field therefore also
// loses the margin, the marked flag, the excise data and the tags.
void Position_new::clear(uint64_t mask)
{
    logDBG_c(0, "CLEAR POSITION what = %llu\n", static_cast<unsigned long long>(mask));
    for (int bit = 0; bit <= kMaskBits && (mask >> bit) != 0; ++bit) {
        if (!((mask >> bit) & 1))
            continue;
        switch (bit) {
        case 0: barcode.clear(); break;
        case 1: goods_name.clear(); break;
        case 2: unit_name.clear(); break;
        case 3: directory_code.clear(); break;
        case 4: goods_group_code.clear(); break;
        case 5: id_goods_group.clear(); break;
        case 6: goods_code.clear(); break;
        case 7: rem_id.clear(); break;
        // A cleared line is counted in pieces: this field gets a default unit, not an empty text.
        case 8: measure = CP866_TEXT("шт"); break;
        case 9: dep_name.clear(); break;
        case 10: attributes = 0; break;
        case 11: precision = 0; break;
        case 12: pos_num = 0; break;
        case 13: tax_number = 0; break;
        case 14: clc_full_prepayment = false; break;
        case 15: clc_imprest = false; break;
        case 16: clc_prepayment = false; break;
        case 17: clc_full_credit = false; break;
        case 18: clc_credit = false; break;
        case 19: clc_pl_agent = false; break;
        case 20: prepayment = 0; break;
        case 21: credit = 0; break;
        case 22: goods_type = 0; break;
        case 23: quantity = 0; break;
        case 24: pos_cost = 0; break;
        case 25: total_pos_sum = 0; break;
        case 26: tax_sum = 0; break;
        case 27: article.clear(); break;
        case 28: unit_price = 0; break;
        case 29: pos_sum_display = 0; break;
        case 30: mode_value.clear(); break;
        case 31: mode = 0; break;
        case 33:
            // free_count has no bit of its own and goes with the discount.
            discount = 0;
            free_count = 0;
            break;
        case 34: discount_rem_id.clear(); break;
        case 35: discount_unit = 0; break;
        case 36: nds_manual = 0.0; break;
        case 37: data_matrix.clear(); break;
        case 38: product_code.clear(); break;
        case 39: agent.clear(); break;
        case 40: product_code_bs64.clear(); break;
        default: break;
        }
    }
    dep_num = 1;
    discountName.clear();
    discountSum = 0;
    // Being neither 0 nor 1, this makes getFinalPrice take its default branch, where the line's
    // own discount applies.
    discountType = 2;
    marginName.clear();
    marginSum = 0;
    resetExcise();
    marked = false;
    alcohol = false;
    alc_code.clear();
    alc_type_code.clear();
    capacity = 0.0;
    alc_content = 0.0;
    keg = false;
    alc_mark.clear();
    additional_requisite.clear();
    is_scale_use = false;
    tags.clear();
}

void Position_new::resetExcise()
{
    origin_country_code.clear();
    custom_entry_num.clear();
    excise_duty_goods = 0;
    excise_duty = 0;
}

// Logs the fields chosen by mask and changes nothing. Bits without a case, such as 36 for
// nds_manual and 39 for agent, print no row.
void Position_new::display(uint64_t mask) const
{
    logDBG_c(0, "%s", "");
    logDBG_c(0, "%s", kRule);
    logDBG_c(0, "%28s #%d", "POSITION", static_cast<int>(pos_num));
    logDBG_c(0, "%s", kRule);
    int walked = 0;
    for (int bit = 0; bit < kMaskBits && (mask >> bit) != 0; ++bit) {
        walked = bit + 1;
        if (!((mask >> bit) & 1))
            continue;
        switch (bit) {
        case 0: showText("BARCODE", barcode); break;
        case 1: showText("GOODS NAME", goods_name); break;
        case 2: showText("UNIT NAME", unit_name); break;
        case 3: showText("DIRECTORY CODE", directory_code); break;
        case 4: showText("GOODS CROUP CODE", goods_group_code); break;
        case 5: showText("ID GOODS GROUP", id_goods_group); break;
        case 6: showText("GOODS CODE", goods_code); break;
        case 7: showText("REMOTE ID", rem_id); break;
        case 8: showText("MEASURE", measure); break;
        case 9: showText("DEPART NAME", dep_name); break;
        case 10: showInt("ATTRIBUTES", attributes); break;
        case 11: showInt("PRECISION", precision); break;
        case 12: showInt("POSITION NUM", pos_num); break;
        case 13: showInt("TAX NUMBER", tax_number); break;
        case 14: showFlag("CLC FULL PREPAYMENT", clc_full_prepayment); break;
        case 15: showFlag("CLC IMPREST", clc_imprest); break;
        case 16: showFlag("CLC PREPAYMENT", clc_prepayment); break;
        case 17: showFlag("CLC FULL CREDIT", clc_full_credit); break;
        case 18: showFlag("CLC CREDIT", clc_credit); break;
        case 19: showFlag("CLC PL AGENT", clc_pl_agent); break;
        case 20: showSum("PREPAYMENT", prepayment); break;
        case 21: showSum("CREDIT", credit); break;
        case 22: {
            if (goods_type == 0)
                showText("GOODS TYPE ", "GOODS");
            static const std::pair<uint64_t, const char*> kinds[] = {
                {1, "GAMBLING"}, {2, "LOTTERY"}, {4, "EXCISABLE"}, {8, "PREPAYMENT"}, {64, "WEIGHT"}};
            // goods_type is a set of flags, so one line can print several rows: 68 gives both
            // EXCISABLE and WEIGHT.
            for (const auto& k : kinds)
                if (goods_type & k.first)
                    showText("GOODS TYPE ", k.second);
            break;
        }
        case 23: showSum("QUANTITY", quantity); break;
        case 24: showSum("POSITION COST", pos_cost); break;
        case 25: showSum("TOTAL POS SUM", total_pos_sum); break;
        case 26: showSum("TAX SUM", tax_sum); break;
        case 27: showText("ARTICLE", article); break;
        case 28: showSum("UNIT PRICE", unit_price); break;
        case 29: showSum("POS_SUM_DISPLAY", pos_sum_display); break;
        case 30: showText("MODE_VALUE", mode_value); break;
        case 31: showInt("MODE", mode); break;
        case 33: showSum("DISCOUNT", discount); break;
        case 34: showText("DISCOUNT_REM_ID", discount_rem_id); break;
        case 35: showSum("DISCOUNT_UNIT", discount_unit); break;
        case 37: showText("DATA_MATRIX", data_matrix); break;
        case 38: showText("PRODUCT_CODE", product_code); break;
        case 40: showText("PRODUCT_CODE_BS64", product_code_bs64); break;
        default: break;
        }
    }
    logDBG_c(0, "%s", kRule);
    logDBG_c(0, "%d POSITION FIELDs DISPLAYED", walked);
    logDBG_c(0, "%s\n", kRule);
}

uint64_t Position_new::getInitPrice() const
{
    const uint64_t product = quantity * pos_cost;
    // For goods that are not sold by weight, quantity times pos_cost is the result as it is. For
    // weight goods it is divided by 100000 and rounded: quantity 1500 at pos_cost 20000 gives 300.
    if (!GoodsData::isGoodsWeight(static_cast<uint32_t>(goods_type)))
        return product;
    return Convert::doubleToUint64ArithmeticRound(static_cast<double>(product) / 100000.0);
}

// Takes one discount off the line, chosen by discountType. Weight goods start from the computed
// initial price and others from the stored total_pos_sum, except where the default branch goes
// back to the initial price.
uint64_t Position_new::getFinalPrice() const
{
    uint64_t base =
        GoodsData::isGoodsWeight(static_cast<uint32_t>(goods_type)) ? getInitPrice() : total_pos_sum;
    uint64_t off;
    switch (discountType) {
    // discountSum is here a share in hundredths of a percent: 1000 is 10 percent, so a base of
    // 5000 gives 500 off.
    case 0: off = Convert::doubleToUint64ArithmeticRound(static_cast<double>(discountSum) * base / 10000.0); break;
    case 1: off = discountSum; break;
    default:
        // The line's own discount comes off its initial price: the receipt's
        // total has already taken it off the line's sum, and taking it off
        // that sum again counted it twice.
        off = discount;
        // With quantity 2, pos_cost 500, discount 100 and total_pos_sum 900, the base becomes 1000
        // and the result 900; from total_pos_sum it would be 800. Without a discount the stored
        // sum stands.
        if (discount != 0)
            base = getInitPrice();
        break;
    }
    // A discount above its base leaves nothing to pay rather than wrapping.
    const uint64_t final = lessOrZero(base, off);
    logINFO_c(0, "=====================getFinalPrice=====================");
    logINFO_c(0, "init price = %llu, discount type = %u, discount value = %llu, final price = %llu, discount = %llu",
              static_cast<unsigned long long>(getInitPrice()), static_cast<unsigned>(discountType),
              static_cast<unsigned long long>(discountSum), static_cast<unsigned long long>(final),
              static_cast<unsigned long long>(discount));
    return final;
}

uint64_t Position_new::getDiscount() const
{
    // Compares the outcome with the initial price, so it works for each discount type. A stored
    // sum above that price gives 0, not a wrapped number.
    const uint64_t init = getInitPrice();
    const uint64_t final = getFinalPrice();
    return init > final ? init - final : 0;
}

void Position_new::clearMethods()
{
    clc_full_prepayment = false;
    clc_imprest = false;
    clc_prepayment = false;
    clc_full_credit = false;
    clc_credit = false;
    prepayment = 0;
    credit = 0;
}

void Position_new::clc_mthd_set(int code, uint64_t sum)
{
    logERR_c(0, "----------POSITION CLC MTHD SET----------");
    // The agent flag stands beside the method, so it is set without wiping the method already
    // chosen. The codes below replace one another.
    if (code == 12) {
        clc_pl_agent = true;
        return;
    }
    clearMethods();
    switch (code) {
    case 0: clc_pl_agent = false; break;
    // prepayment is 0 at this point, so isPrepaymentValid can hold only after it has been set to
    // total_pos_sum separately.
    case 5: clc_full_prepayment = true; break;
    case 6:
        prepayment = sum;
        // What is not prepaid becomes credit: 300 paid of 1000 leaves 700, and a payment above
        // pos_cost leaves 0.
        credit = lessOrZero(pos_cost, sum);
        clc_prepayment = true;
        break;
    case 7: clc_imprest = true; break;
    case 9: clc_full_credit = true; break;
    case 10:
        credit = sum;
        clc_credit = true;
        break;
    // The previous method is already wiped here, so after an unknown code the overload of
    // clc_mthd_get without a code returns 4.
    default: logERR_c(0, "UNKNOWN SPEC CLC MTHD!"); break;
    }
}

// Gives the method as 1 to 6, a numbering different from the codes clc_mthd_set takes: 5, 6, 7, 10
// and 9 come back as 1, 2, 3, 5 and 6. With none of the flags set the answer is 4. Should several
// be set, the first test wins. sum is 0 except for methods 2 and 5.
int Position_new::clc_mthd_get(uint64_t& sum) const
{
    sum = 0;
    if (clc_full_prepayment)
        return 1;
    if (clc_prepayment) {
        sum = prepayment;
        return 2;
    }
    if (clc_imprest)
        return 3;
    if (clc_credit) {
        sum = credit;
        return 5;
    }
    if (clc_full_credit)
        return 6;
    return 4;
}

// Asks about one method, in the codes of clc_mthd_set. 0 and 12 both report the agent flag,
// although setting with 0 clears it. sum stays 0 unless code 6 or 10 is asked for and that method
// is active.
bool Position_new::clc_mthd_get(int code, uint64_t& sum)
{
    sum = 0;
    switch (code) {
    case 0:
    case 12: return clc_pl_agent;
    case 5: return clc_full_prepayment;
    case 6:
        if (clc_prepayment)
            sum = prepayment;
        return clc_prepayment;
    case 7: return clc_imprest;
    case 9: return clc_full_credit;
    case 10:
        if (clc_credit)
            sum = credit;
        return clc_credit;
    default: logERR_c(0, "%s: UNKNOWN SPEC CLC MTHD!", "clc_mthd_get"); return false;
    }
}

// A full prepayment must equal total_pos_sum, and a partial one must lie strictly between 0 and
// it: for 1000 that is 1 to 999. With neither flag set the answer is false.
bool Position_new::isPrepaymentValid()
{
    static const char* const kFunction = "bool Position_new::isPrepaymentValid()";
    logDBG_c(0, "%s", kFunction);
    bool valid = false;
    if (clc_full_prepayment)
        valid = prepayment != 0 && prepayment == total_pos_sum;
    else if (clc_prepayment)
        valid = prepayment != 0 && prepayment < total_pos_sum;
    if (!valid)
        logERR_c(0, "%s prepayment is invalid!", kFunction);
    return valid;
}
