// The receipt record: field mask, positions, calculation methods, totals and
// tax sums, the advance offset and the payment check. Sums that would go
// below zero stop at zero: an unsigned total never wraps round.
#include "receipt_new.h"

#include "EncodeConvertor.h"
#include "config.h"
#include "convert.h"
#include "goods_data.h"
#include "logstore/logstore.h"

#include <algorithm>
#include <cstring>

// Keeps one receipt as a record of fields, lines and payments, and computes its sums. A 64-bit
// mask selects which fields clear and display work on, one bit for a field or a small group. Lines
// come in through add_position, methods through clc_mthd_set, and calc then derives the line
// totals, taxes, the sum to pay and the extra line for an unused advance. The payment check and
// the tax list read what calc stored, so calc has to run before them and again after changes.
const char* const RECEIPT_DEFAULT_KKT_EMAIL = "noreply@varno.ru";

namespace {

constexpr const char* kRule = "===========================================================";
// Mask of line fields used when the receipt is displayed with exactly STANDARD_VIEW.
constexpr uint64_t kStandardPositionView = 0x12800282ULL;

void showText(const char* label, const std::string& value) { logDBG_c(0, "||  %-25s %25s  ||", label, value.c_str()); }
void showFlag(const char* label, bool value) { showText(label, value ? "YES" : "NO"); }
void showInt(const char* label, long long value) { logDBG_c(0, "||  %-25s %25d  ||", label, static_cast<int>(value)); }
// The cast makes the argument fit %llu on platforms where uint64_t is a different type.
void showSum(const char* label, uint64_t value)
{
    logDBG_c(0, "||  %-25s %25llu  ||", label, static_cast<unsigned long long>(value));
}

// Subtraction for unsigned sums: 700 less 500 gives 200, while 500 less 700 gives 0 instead of a
// huge number.
uint64_t lessOrZero(uint64_t from, uint64_t take) { return take < from ? from - take : 0; }

// Gives null for an unknown type, so each caller has to supply its own text before printing.
const char* typeName(uint8_t type)
{
    switch (type) {
    case Receipt_new::SALE: return "SALE";
    case Receipt_new::RETURN: return "RETURN";
    case Receipt_new::PURHASE: return "PURHASE";
    case Receipt_new::RETURN_PURHASE: return "RETURN_PURHASE";
    case Receipt_new::SALE_ANNUL: return "SALE_ANNUL";
    case Receipt_new::REFUND_ANNUL: return "REFUND_ANNUL";
    default: return nullptr;
    }
}

const char* paymentName(int type)
{
    switch (type) {
    case Receipt_new::PAYMENT_CASH: return "CASH";
    case Receipt_new::PAYMENT_CASHLESS: return "CASHLESS";
    case Receipt_new::PAYMENT_PREPAID: return "PREPAID";
    case Receipt_new::PAYMENT_CREDIT: return "CREDIT";
    case Receipt_new::PAYMENT_CONSIDERATION: return "CONSIDERATION";
    default: return nullptr;
    }
}

// For weighed goods the line total is given from outside, which is why calc asks this before
// computing or storing a total.
bool isWeight(const Position_new& p) { return GoodsData::isGoodsWeight(static_cast<uint32_t>(p.goods_type)); }

}  // namespace

Receipt_new::Receipt_new()
    : default_kkt_email(RECEIPT_DEFAULT_KKT_EMAIL),
      excess_position_name(CP866_TEXT("Превышение номинальной стоимости аванса (предоплаты) над продажной ценой товара")),
      credit_pay_position_name(CP866_TEXT("Оплата кредита")),
      taxes(std::make_shared<Taxes>()),
      convert(std::make_shared<Convert>())
{
    // The assignments after this call give their fields a start value whatever bits ALL_FIELDS
    // contains.
    clear(ALL_FIELDS);
    discount_name.clear();
    discount_value = 0;
    discount_kind = 0;
    margin_name.clear();
    margin_sum = 0;
    PAYMENT_TYPE = 0;
    isBuyer18yearsOld = false;
    CASH_SUM = 0;
    CASHLESS_SUM = 0;
    TOTAL_SUM_DISPLAY = 0;
}

Receipt_new::~Receipt_new()
{
    clear(ALL_FIELDS);
    // Gives up only this object's share; a calculator passed in through setTaxes lives on while
    // others hold it.
    taxes.reset();
    convert.reset();
}

// Goes through the bits from the lowest up and stops once no higher bit is set. For the mask 0x22
// it resets POS_COUNT (bit 1) and ADVANCE (bit 5) and leaves the loop at bit 6. The bit numbers
// are shared with display, so a field must keep the same number in both.
void Receipt_new::clear(uint64_t mask)
{
    for (int bit = 0; bit < 64 && (mask >> bit) != 0; ++bit) {
        if (!((mask >> bit) & 1))
            continue;
        switch (bit) {
        case 0:
            // Emptying the list does not touch POS_COUNT, which has bit 1 of its own; a mask with
            // bit 0 alone leaves the old count standing.
            for (Position_new& p : positions)
                p.clear(Position_new::ALL_FIELDS);
            positions.clear();
            break;
        case 1: POS_COUNT = 0; break;
        case 2: SPEC_CLC_METHOD = false; break;
        case 3: CLC_ADVANCE = false; break;
        case 4: CLC_CREDIT_PAY = false; break;
        case 5: ADVANCE = 0; break;
        case 6: CREDIT_PAY = 0; break;
        case 7: RECEIVED = 0; break;
        case 8: DELIVERY = 0; break;
        case 9: SHIFT_NUM = 0; break;
        case 10: FS_NUMBER.clear(); break;
        case 11: cashier.CASHIER_NAME.clear(); break;
        case 12: cashier.CASHIER_SUR_NAME.clear(); break;
        case 13: cashier.CASHIER_MID_NAME.clear(); break;
        case 14: cashier.CASHIER_INN.clear(); break;
        case 15: IS_PAID_CARD = false; break;
        case 16: IS_PAID_CASH = false; break;
        case 17: ORGANIZATION_NAME.clear(); break;
        case 18: CALCULATION_ADDR.clear(); break;
        case 19: CALCULATION_PLACE.clear(); break;
        case 20: ORGANIZATION_INN.clear(); break;
        case 21: KKT_EMAIL.clear(); break;
        case 22: KKT_REG_NUM.clear(); break;
        case 23: KKT_PLANT_NUM.clear(); break;
        case 24: CUR_TAX_SYSTEM = 0; break;
        case 26: OFFLINE_MODE = false; break;
        case 27: OFD_NAME.clear(); break;
        case 28: OFD_INN.clear(); break;
        case 29: OFD_SERVER_ADDR.clear(); break;
        case 30: OFD_SERVER_IP.clear(); break;
        case 31: OFD_SERVER_PORT = 0; break;
        case 32: OFD_CHECK_RECEIPT_ADDR.clear(); break;
        case 33: FD_NUMBER = 0; break;
        case 34: FPD_NUMBER = 0; break;
        case 35: RECEIPT_NUM = 0; break;
        case 36: TYPE = 0; break;
        case 37: TEL_NUMBER.clear(); break;
        case 38: BYER_EMAIL.clear(); break;
        case 39: DAY = 0; break;
        case 40: MONTH = 0; break;
        case 41: YEAR = 0; break;
        case 42: HOURS = 0; break;
        case 43: MINUTES = 0; break;
        case 44: SECONDS = 0; break;
        case 45: std::memset(QR_CODE, 0, sizeof QR_CODE); break;
        case 46: IS_CABINET_SEND = false; break;
        case 47: TOTAL_SUM_RECEIPT = 0; break;
        case 48: TIMEZONE = 0; break;
        case 49: EXCESS = false; break;
        case 50: TOTAL_SUM_DISPLAY = 0; break;
        case 51: std::fill(std::begin(tax_sums), std::end(tax_sums), 0ULL); break;
        case 52: PREPAYMENT = 0; break;
        case 53: CREDIT = 0; break;
        case 54:
            // This resets more than the flags: code 0 also zeroes ADVANCE, CREDIT_PAY and EXCESS
            // and resets the method of each line. If bit 0 is in the mask too, the list is already
            // empty by now.
            clc_mthd_set(0, 0);
            for (Position_new& p : positions)
                p.clc_mthd_set(0, 0);
            break;
        case 55: REM_ID.clear(); break;
        case 56: ID = 0; break;
        case 57: CASH_SUM = 0; break;
        case 58: CASHLESS_SUM = 0; break;
        case 59: agent.clear(); break;
        case 60:
            discount_name.clear();
            discount_value = 0;
            discount_kind = 0;
            break;
        case 61:
            margin_name.clear();
            margin_sum = 0;
            break;
        case 62:
            LEGAL_ENTITY_NAME.clear();
            LEGAL_ENTITY_INN.clear();
            break;
        case 63:
            // The last bit gathers the fields that have no bit of their own, among them the
            // payments, the cashier's password and the bottle list. A mask without it leaves all
            // of these in place.
            IS_BACKUP = false;
            PAYMENT_TYPE = 0;
            isBuyer18yearsOld = false;
            cashier.CASHIER_TAB_NUMBER.clear();
            cashier.CASHIER_PASSWORD.clear();
            TICKET_NUMBER.clear();
            add_user_req_name.clear();
            add_user_req_value.clear();
            add_receipt_req.clear();
            ext_calculation_place.clear();
            TAGS.clear();
            payments.clear();
            utm_cheque.reset();
            break;
        default: break;  // 25: the agent's kind is only shown
        }
    }
}

// Writes the chosen fields to the debug log in bit order. The heading with the receipt number is
// printed even for an empty mask.
void Receipt_new::display(uint64_t mask)
{
    logDBG_c(0, "%s", "");
    logDBG_c(0, "%s", kRule);
    logDBG_c(0, "%28s #%d", "RECEIPT", RECEIPT_NUM);
    logDBG_c(0, "%s", kRule);
    int shown = 0;
    // Bits 45 and 54 to 63 name nothing that is shown: the cashier's
    // personnel number and password (bit 63) stay out of the log.
    for (int bit = 0; bit < 64 && (mask >> bit) != 0; ++bit) {
        if (!((mask >> bit) & 1))
            continue;
        // Counted in advance and taken back in the default branch, so the closing figure covers
        // only bits that have something to show.
        ++shown;
        switch (bit) {
        case 0: {
            // Only an exact match shortens the lines: STANDARD_VIEW with one more bit added prints
            // every line in full.
            const uint64_t view = mask == STANDARD_VIEW ? kStandardPositionView : Position_new::ALL_FIELDS;
            for (const Position_new& p : positions)
                p.display(view);
            break;
        }
        case 1: showInt("POS_COUNT", POS_COUNT); break;
        case 2: showFlag("SPEC CLC METHOD", SPEC_CLC_METHOD); break;
        case 3: showFlag("CLC ADVANE", CLC_ADVANCE); break;
        case 4: showFlag("CLC CREDIT PAY", CLC_CREDIT_PAY); break;
        case 5: showSum("ADVANCE", ADVANCE); break;
        case 6: showSum("CREDIT_PAY_SUM", CREDIT_PAY); break;
        case 7: showSum("RECEIVED", RECEIVED); break;
        case 8: showSum("DELIVERY", DELIVERY); break;
        case 9: showInt("SHIFT_NUM", SHIFT_NUM); break;
        case 10: showText("FS_NUMBER", FS_NUMBER); break;
        case 11: showText("CASHIER_NAME", cashier.CASHIER_NAME); break;
        case 12: showText("CASHIER_SUR_NAME", cashier.CASHIER_SUR_NAME); break;
        case 13: showText("CASHIER_MID_NAME", cashier.CASHIER_MID_NAME); break;
        case 14: showText("CASHIER_INN", cashier.CASHIER_INN); break;
        case 15: showFlag("IS_PAID_CARD", IS_PAID_CARD); break;
        case 16: showFlag("IS_PAID_CASH", IS_PAID_CASH); break;
        case 17: showText("ORGANIZATION_NAME", ORGANIZATION_NAME); break;
        case 18: showText("CALULATION_ADRESS", CALCULATION_ADDR); break;
        case 19: showText("CALCULATION_PLACE", CALCULATION_PLACE); break;
        case 20: showText("ORGANIZATION_INN", ORGANIZATION_INN); break;
        case 21: showText("KKT_EMAIL", KKT_EMAIL); break;
        case 22: showText("KKT_REG_NUM", KKT_REG_NUM); break;
        case 23: showText("KKT_PLANT_NUM", KKT_PLANT_NUM); break;
        case 24: showInt("CUR_TAX_SYSTEM", CUR_TAX_SYSTEM); break;
        case 25: showInt("CUR_AGENT", agent.getAgentType()); break;
        case 26: showFlag("OFFLINE_MODE", OFFLINE_MODE); break;
        case 27: showText("OFD_NAME", OFD_NAME); break;
        case 28: showText("OFD_INN", OFD_INN); break;
        case 29: showText("OFD_SERVER_ADDRESS", OFD_SERVER_ADDR); break;
        case 30: showText("OFD_SERVER_IP", OFD_SERVER_IP); break;
        case 31: showInt("OFD_SERVER_PORT", OFD_SERVER_PORT); break;
        case 32: showText("CHECK_RECEIPT_ADDRESS", OFD_CHECK_RECEIPT_ADDR); break;
        case 33: showInt("FD_NUMBER", FD_NUMBER); break;
        case 34: showInt("FPD_NUMBER", FPD_NUMBER); break;
        case 35: showInt("RECEIPT_NUM", RECEIPT_NUM); break;
        case 36: {
            const char* name = typeName(TYPE);
            showText("RECEIPT TYPE", name ? name : "UNKNOWN TYPE!");
            break;
        }
        case 37: showText("TEL_NUMBER", TEL_NUMBER); break;
        case 38: showText("BUYER_EMAIL", BYER_EMAIL); break;
        case 39: showInt("DAY", DAY); break;
        case 40: showInt("MONTH", MONTH); break;
        case 41: showInt("YEAR", YEAR); break;
        case 42: showInt("HOUR", HOURS); break;
        case 43: showInt("MINUTES", MINUTES); break;
        case 44: showInt("SECONDS", SECONDS); break;
        case 46: showFlag("IS_CABINET_SEND", IS_CABINET_SEND); break;
        case 47: showSum("TOTAL_SUM_RECEIPT", TOTAL_SUM_RECEIPT); break;
        case 48: showInt("TIMEZONE", TIMEZONE); break;
        case 49: showFlag("EXCESS", EXCESS); break;
        case 50: showSum("TOTAL_SUM_DISPLAY", TOTAL_SUM_DISPLAY); break;
        case 51:
            logDBG_c(0, "TOTAL_TAX_SUM");
            showSum("NDS NO", tax_sums[TAX_WITHOUT_VAT]);
            showSum("NDS 0", tax_sums[TAX_VAT0]);
            showSum("NDS 10", tax_sums[TAX_VAT10]);
            showSum("NDS 18", tax_sums[TAX_VAT20]);
            showSum("NDS 10/110", tax_sums[TAX_VAT10_110]);
            showSum("NDS 18/118", tax_sums[TAX_VAT20_120]);
            break;
        case 52: showSum("PREPAYMENT", PREPAYMENT); break;
        case 53: showSum("CREDIT", CREDIT); break;
        case 55: showText("REM ID", REM_ID); break;
        case 56: showSum("ID", ID); break;
        case 57: showSum("CASH_SUM", CASH_SUM); break;
        case 58: showSum("CASHLESS_SUM", CASHLESS_SUM); break;
        default: --shown; break;
        }
    }
    logDBG_c(0, "%s", kRule);
    logDBG_c(0, "%d RECEIPT FIELDs DISPLAYED", shown);
    logDBG_c(0, "%s\n", kRule);
}

// The number is also written into the caller's object, and the list then gets a copy, so later
// changes to the caller's object do not reach the receipt.
int Receipt_new::add_position(Position_new* position)
{
    const int32_t number = static_cast<int32_t>(positions.size()) + 1;
    logDBG_c(0, "ADD POSITION #%d TO RECEIPT", number);
    // Checked before POS_COUNT is changed, so a failed call leaves the count in step with the
    // list.
    if (!position) {
        logERR_c(0, "POSITION NULL POINTER!");
        return -1;
    }
    POS_COUNT = number;
    position->pos_num = static_cast<uint32_t>(number);
    positions.push_back(*position);
    logDBG_c(0, "POSITION ADD TO REEIPT SUCCESS");
    return 0;
}

// Searches by pos_num and not by place in the list. With 3 lines, 4 passes the range check and
// ends as not found, while 0 and 5 are refused at once; all of them give null. The pointer leads
// into the list itself and must not be used after that line is deleted.
Position_new* Receipt_new::find_position(unsigned int number)
{
    logDBG_c(0, "FIND POSITION");
    if (number == 0 || number > positions.size() + 1) {
        logERR_c(0, "WRONG POSITION NUM #%d!", static_cast<int>(number));
        return nullptr;
    }
    for (Position_new& p : positions) {
        if (p.pos_num == number) {
            logDBG_c(0, "POSITION #%d WAS FOUND SUCCESS", static_cast<int>(number));
            return &p;
        }
    }
    logDBG_c(0, "POSITION #%d WAS NOT FOUND!", static_cast<int>(number));
    return nullptr;
}

// Returns -1 if the number is refused or no line has it, and nothing is changed then. Otherwise
// the line goes together with its bottle, and the rest are numbered anew.
int Receipt_new::del_position(unsigned int number)
{
    logDBG_c(0, "DELETE POSITION #%d", static_cast<int>(number));
    if (number == 0 || number > positions.size() + 1) {
        logERR_c(0, "WRONG POSITION NUM #%d!", static_cast<int>(number));
        return -1;
    }
    auto it = std::find_if(positions.begin(), positions.end(),
                           [number](const Position_new& p) { return p.pos_num == number; });
    if (it == positions.end()) {
        logDBG_c(0, "POSITION #%d WAS NOT FOUND!", static_cast<int>(number));
        return -1;
    }
    // A line without a mark has no bottle: an empty text would match bottles
    // whose goods barcode was never given.
    if (!it->alc_mark.empty())
        utm_cheque.deleteBottle(it->alc_mark);
    // Has to follow the bottle removal, which still needs the line's mark.
    it->clear(Position_new::ALL_FIELDS);
    positions.erase(it);
    logDBG_c(0, "POSITION #%d DELETE SUCCESS", static_cast<int>(number));
    pos_auto_numbering();
    return 0;
}

void Receipt_new::pos_auto_numbering()
{
    logDBG_c(0, "AUTO NUMBERING %d POSITIONS", static_cast<int>(positions.size()));
    uint32_t n = 0;
    for (Position_new& p : positions)
        p.pos_num = ++n;
    POS_COUNT = static_cast<int32_t>(n);
}

// Returns the first line with this exact value, or null. An empty value matches a line whose
// mode_value is empty.
Position_new* Receipt_new::isPosExists(const std::string& modeValue)
{
    for (Position_new& p : positions)
        if (p.mode_value == modeValue)
            return &p;
    return nullptr;
}

// Handles the methods that belong to the whole receipt; line methods are set on the lines
// themselves. Setting 8 does not cancel 11 or the other way round. The sums of the receipt do not
// change until calc runs.
void Receipt_new::clc_mthd_set(int code, uint64_t sum)
{
    logDBG_c(0, "RECEIPT CLC METHOD SET");
    switch (code) {
    case 8:
        ADVANCE = sum;
        CLC_ADVANCE = true;
        break;
    case 11:
        CREDIT_PAY = sum;
        CLC_CREDIT_PAY = true;
        break;
    case 0:
        // Code 0 reaches down to the lines as well, so their prepayment and credit settings go
        // with those of the receipt.
        for (Position_new& p : positions)
            p.clc_mthd_set(0, 0);
        CLC_ADVANCE = false;
        CLC_CREDIT_PAY = false;
        EXCESS = false;
        ADVANCE = 0;
        CREDIT_PAY = 0;
        break;
    default: logERR_c(0, "UNKNOWN SPEC CLC MTHD!"); break;
    }
}

// The result tells whether the method is active, while sum is filled from the stored field either
// way. It is zeroed first so that an unknown code does not leave the caller's old value behind.
bool Receipt_new::clc_mthd_get(int code, uint64_t& sum)
{
    sum = 0;
    switch (code) {
    case 8:
        sum = ADVANCE;
        return CLC_ADVANCE;
    case 11:
        sum = CREDIT_PAY;
        return CLC_CREDIT_PAY;
    default: logERR_c(0, "%s: UNKNOWN SPEC CLC MTHD!", "clc_mthd_get"); return false;
    }
}

// Codes 8 and 11 are answered from the receipt's own flags; the line codes are true as soon as one
// line uses the method. Unknown codes give false without a log entry.
bool Receipt_new::is_receipt(int code) const
{
    if (code == 8)
        return CLC_ADVANCE;
    if (code == 11)
        return CLC_CREDIT_PAY;
    return std::any_of(positions.begin(), positions.end(), [code](const Position_new& p) {
        switch (code) {
        case 5: return p.clc_full_prepayment;
        case 6: return p.clc_prepayment;
        case 7: return p.clc_imprest;
        case 9: return p.clc_full_credit;
        case 10: return p.clc_credit;
        default: return false;
        }
    });
}

// Codes 5, 7 and 9 add up whole line totals and so depend on an earlier calc, while 6 and 10 add
// the amounts stored with the method. Code 8 or 11 whose flag is off drops through to the loop and
// gives 0 there, with an error logged if there are lines.
uint64_t Receipt_new::sum_get(int code)
{
    if (code == 8 && CLC_ADVANCE)
        return ADVANCE;
    if (code == 11 && CLC_CREDIT_PAY)
        return CREDIT_PAY;
    if (positions.empty())
        return 0;
    uint64_t sum = 0;
    for (const Position_new& p : positions) {
        switch (code) {
        case 5:
            if (p.clc_full_prepayment)
                sum += p.total_pos_sum;
            break;
        case 6:
            if (p.clc_prepayment)
                sum += p.prepayment;
            break;
        case 7:
            if (p.clc_imprest)
                sum += p.total_pos_sum;
            break;
        case 9:
            if (p.clc_full_credit)
                sum += p.total_pos_sum;
            break;
        case 10:
            if (p.clc_credit)
                sum += p.credit;
            break;
        default: logERR_c(0, CP866_TEXT("%s:: неизвестное значение = %d"), "sum_get", code); return 0;
        }
    }
    return sum;
}

// Builds two sums side by side: total, the value of the goods, and TOTAL_SUM_DISPLAY, what the
// buyer still has to pay. The argument is compared with pos_num and names the line whose
// pos_sum_display is refreshed; a number that matches no line only skips that step. Without a tax
// calculator the old results stay.
void Receipt_new::calc(unsigned int displayedPosition)
{
    logDBG_c(0, "RECEIPT TOTAL SUMM CALCULATE");
    if (!taxes) {
        logERR_c(0, "%s", "void Receipt_new::calc(unsigned int)");
        return;
    }
    TOTAL_SUM_DISPLAY = 0;
    unsigned long long taxSums[7] = {};
    uint64_t total = 0;
    for (Position_new& p : positions) {
        // Weighed lines supply their total, others are computed afresh, so a second run does not
        // apply the discount again. Quantity 2 at 5000 gives 10000.
        uint64_t amount = isWeight(p) ? p.total_pos_sum : p.quantity * p.pos_cost;
        // The tax is taken from the amount before the line's discount.
        p.tax_sum = taxes->calc_tax_sum(static_cast<E_TAXES>(p.tax_number), amount);
        // A discount above the amount is left out altogether rather than cut down to fit. With
        // 10000 and a discount of 1000 the line ends at 9000.
        if (p.discount != 0 && p.discount <= amount)
            amount -= p.discount;
        // For weighed goods the discounted amount is not written back: total_pos_sum is their
        // input, and the next run would take the discount off once more.
        if (!isWeight(p))
            p.total_pos_sum = amount;
        total += amount;
        // Here the two sums part. A line worth 10000 with a prepayment of 3000 adds 10000 to total
        // but only 3000 to the sum to pay.
        TOTAL_SUM_DISPLAY += p.clc_prepayment ? p.prepayment : amount;
        // Credit is the part paid later: a line of 10000 with a credit of 4000 leaves 6000 to pay
        // now. Full credit removes the line's whole amount.
        if (p.clc_credit)
            TOTAL_SUM_DISPLAY = lessOrZero(TOTAL_SUM_DISPLAY, p.credit);
        if (p.clc_full_credit)
            TOTAL_SUM_DISPLAY = lessOrZero(TOTAL_SUM_DISPLAY, amount);
        // Guards the array of seven. A line with a higher tax number keeps its own tax_sum but is
        // missing from the receipt's tax sums.
        if (p.tax_number < 7)
            taxSums[p.tax_number] += p.tax_sum;
        if (p.pos_num == displayedPosition) {
            // Shows the price of one unit, not the line total, unless a prepayment is set.
            p.pos_sum_display = p.clc_prepayment ? p.prepayment : p.pos_cost;
            if (p.clc_credit)
                p.pos_sum_display = lessOrZero(p.pos_sum_display, p.credit);
            if (p.clc_full_credit)
                p.pos_sum_display = 0;
        }
        p.excise_duty = static_cast<uint32_t>(p.quantity) * p.excise_duty_goods;
    }

    // Kind 1 is a fixed sum. Otherwise the value is in hundredths of a percent: 1000 means 10
    // percent, so 20000 to pay loses 2000. The discount lowers only the sum to pay, and total
    // keeps the value of the lines.
    if (discount_kind == 1)
        TOTAL_SUM_DISPLAY = lessOrZero(TOTAL_SUM_DISPLAY, discount_value);
    else
        TOTAL_SUM_DISPLAY = lessOrZero(TOTAL_SUM_DISPLAY,
                                       Convert::doubleToUint64ArithmeticRound(static_cast<double>(TOTAL_SUM_DISPLAY) *
                                                                              discount_value / 100.0 / 100.0));
    // Comes after the discount so that a percentage is not taken from the margin.
    TOTAL_SUM_DISPLAY += margin_sum;

    if (CLC_ADVANCE) {
        if (TOTAL_SUM_DISPLAY < ADVANCE) {
            if (!CLC_CREDIT_PAY)
                EXCESS = true;
            CREDIT_PAY = 0;
            logDBG_c(0, "EXCESS OF COST");
            // The advance is larger than the goods, and the difference is turned into a line. With
            // 7000 to pay and an advance of 10000 the excess is 3000.
            const uint64_t excess = ADVANCE - TOTAL_SUM_DISPLAY;
            // The line object is reused between runs, so everything left from the previous one is
            // wiped before it is filled.
            excess_position.clear(~0ULL);
            excess_position.goods_name = excess_position_name;
            excess_position.quantity = 1;
            excess_position.unit_price = excess;
            excess_position.pos_cost = excess;
            excess_position.total_pos_sum = excess;
            excess_position.tax_number = TAX_VAT20;
            excess_position.tax_sum = taxes->calc_tax_sum(TAX_VAT20, excess);
            excess_position.goods_type = 1;
            // The excess line is not in the list during this run, so the loop above has not
            // counted its tax.
            taxSums[TAX_VAT20] += taxes->calc_tax_sum(TAX_VAT20, excess);
            if (!CLC_CREDIT_PAY) {
                // The advance covers everything, so nothing is left to pay, and the receipt is
                // worth the full advance: 7000 of goods and 3000 of excess make 10000.
                TOTAL_SUM_DISPLAY = 0;
                total = ADVANCE;
            }
        } else {
            // The goods cost at least as much as the advance, which comes off in full: 10000 to
            // pay with 3000 advanced leaves 7000. The comparison above rules out a wrap.
            TOTAL_SUM_DISPLAY -= ADVANCE;
            CREDIT_PAY = 0;
            EXCESS = false;
        }
    }

    if (CLC_CREDIT_PAY) {
        // The credit payment line takes the place of the excess line, so the two are not both
        // announced.
        EXCESS = false;
        logDBG_c(0, "CREDIT PAYMENT");
        credit_pay_position.clear(~0ULL);
        credit_pay_position.goods_name = credit_pay_position_name;
        credit_pay_position.quantity = 1;
        credit_pay_position.pos_cost = CREDIT_PAY;
        credit_pay_position.total_pos_sum = CREDIT_PAY;
        credit_pay_position.tax_number = TAX_VAT20;
        credit_pay_position.tax_sum = taxes->calc_tax_sum(TAX_VAT20, CREDIT_PAY);
        // Replaces the sum found so far. TOTAL_SUM_RECEIPT is not changed by this step.
        TOTAL_SUM_DISPLAY = CREDIT_PAY;
    }

    // Tax sums and total are published only at the end, once the excess line has had its say.
    total_tax_sum_set(taxSums);
    TOTAL_SUM_RECEIPT = total;
}

// Does no arithmetic despite the log text: it copies seven ready sums, so the array must have that
// many. Null leaves the stored ones.
void Receipt_new::total_tax_sum_set(const unsigned long long* sums)
{
    logDBG_c(0, "TOTAL TAX SUMM CALCULATE");
    if (sums)
        std::copy(sums, sums + 7, tax_sums);
}

void Receipt_new::applyAdvance(uint64_t sum)
{
    // A non-zero ADVANCE marks the advance as used, so a second call changes nothing. Code 0 of
    // clc_mthd_set lifts this. An advance of 0 does not count as applied.
    if (ADVANCE != 0) {
        logWARN_c(0, "%s Advance is already applied", "applyAdvance");
        return;
    }
    PAYMENT_TYPE = PAYMENT_PREPAID;
    payments.push_back({PAYMENT_PREPAID, sum});
    // Must precede calc, which looks at CLC_ADVANCE and ADVANCE to decide whether there is an
    // excess.
    clc_mthd_set(8, sum);
    if (!positions.empty())
        calc(static_cast<unsigned int>(positions.size() - 1));
    if (EXCESS) {
        // A copy is passed because add_position writes the line number into its argument. Once the
        // line is in the list, goods of 7000 plus the excess of 3000 match an advance of 10000, so
        // a further calc finds nothing left to pay and no new excess.
        Position_new excess = excess_position;
        add_position(&excess);
        // An advance above the price pays for the whole receipt, so other payments entered earlier
        // are dropped and only the prepayment remains.
        payments.assign(1, Payment{PAYMENT_PREPAID, sum});
    }
}

// Returns the first entry of this type; 0 stands both for no such payment and for one with a zero
// sum.
uint64_t Receipt_new::getPaymentSum(enum PAYMENT_TYPE type) const
{
    for (const Payment& p : payments)
        if (p.type == type)
            return p.sum;
    return 0;
}

// An unknown type gives an empty string and an error in the log, so the result may be printed
// without a null check.
std::string Receipt_new::getPaymentName(enum PAYMENT_TYPE type)
{
    if (const char* name = paymentName(type))
        return name;
    logERR_c(0, "%s unknown!", "getPaymentName");
    return std::string();
}

void Receipt_new::viewPayments() const
{
    logINFO_c(0, "[Payments] ...");
    for (const Payment& p : payments) {
        const char* name = paymentName(p.type);
        logINFO_c(0, "\t[%s] : %llu", name ? name : "", static_cast<unsigned long long>(p.sum));
    }
    logINFO_c(0, "... [Payments]");
}

// Accepts payments that cover the sum due, and overpayment only where cash can be handed back. err
// is written only when the result is false. The sums compared come from the last calc.
bool Receipt_new::isPaymentsValid(std::string& err) const
{
    uint64_t paid = 0;
    // Each payment counts its own sum, two of one kind included.
    for (const Payment& p : payments)
        paid += p.sum;
    const bool special = is_receipt(6) || is_receipt(10) || is_receipt(9);
    // With partial payment or credit the value of the goods is not what is paid now. calc has
    // already taken the advance off TOTAL_SUM_DISPLAY, yet it is among the payments, so it is
    // added back: 4000 left plus an advance of 2000 must be met by 6000.
    const uint64_t due = special ? TOTAL_SUM_DISPLAY + ADVANCE : TOTAL_SUM_RECEIPT;
    if (!EXCESS && due < paid) {
        const uint64_t change = paid - due;
        const uint64_t cash = getPaymentSum(PAYMENT_CASH);
        // Change is given in cash only, and some cash must remain. For 10000 due, 7000 by card and
        // 5000 in cash give 2000 change and pass. With 10000 by card and 2000 in cash, all the
        // cash would go back, so the payment is refused.
        if (cash > change)
            return true;
        if (cash == change)
            err = "Сумма наличных средств равна сумме сдачи";
        else if (special)
            err = "Применена спец. форма оплаты. Оплачиваемый итог чека равен " + std::to_string(due) + " коп.";
        else
            err = "Наличных средств недостаточно для сдачи";
        return false;
    }
    // Reached for exact payment, for underpayment and for any receipt with an excess, where paying
    // more than is due is not examined.
    if (due <= paid)
        return true;
    err = "Итоговой суммы оплат недостаточно для совершения оплаты по чеку. Необходимо внести дополнительно " +
          std::to_string(due - paid) + " коп.";
    return false;
}

// Returns the sum of all discounts first and the price before the line discounts second, built as
// final price plus discount for each line.
std::pair<uint64_t, uint64_t> Receipt_new::getDiscounts() const
{
    uint64_t discounts = 0, before = 0, finals = 0;
    for (const Position_new& p : positions) {
        const uint64_t d = p.getDiscount();
        const uint64_t f = p.getFinalPrice();
        discounts += d;
        finals += f;
        before += f + d;
    }
    // The receipt discount is worked out on prices already reduced by line discounts. With lines
    // at 18000 after 2000 off and a value of 500, 18000 * 500 / 10000 adds 900, and the result is
    // 2900 and 20000.
    if (discount_kind == 0)
        discounts += Convert::doubleToUint64ArithmeticRound(static_cast<double>(finals) * discount_value / 10000.0);
    else if (discount_kind == 1)
        discounts += discount_value;
    return {discounts, before};
}

// Pairs each tax name with its sum, in the order of the tax constants, and leaves out kinds whose
// sum is 0. Without a calculator there are no names to be had, so the list is empty.
std::vector<std::pair<std::string, uint64_t>> Receipt_new::getTaxes()
{
    std::vector<std::pair<std::string, uint64_t>> out;
    if (!taxes) {
        logERR_c(0, "%s Null ptr!",
                 "std::vector<std::pair<std::basic_string<char>, long long unsigned int> > Receipt_new::getTaxes()");
        return out;
    }
    for (int kind = TAX_VAT20; kind <= TAX_WITHOUT_VAT; ++kind)
        if (tax_sums[kind] != 0)
            out.emplace_back(taxes->get_tax_name(static_cast<E_TAXES>(kind)), tax_sums[kind]);
    return out;
}

// The calculator may be shared with other objects. Passing null makes calc and getTaxes log an
// error and stop early.
void Receipt_new::setTaxes(std::shared_ptr<Taxes> shared) { taxes = std::move(shared); }

void Receipt_new::requisites_update(const Config* config)
{
    logDBG_c(0, "RECEIPT REQUISITES UPDATE");
    // Both pointers are tested before the first assignment, so the requisites are either all
    // replaced or all left as they were.
    if (!convert || !config) {
        logERR_c(0, "%s, nullptr!", "void Receipt_new::requisites_update(Config*)");
        return;
    }
    ORGANIZATION_NAME = config->ORGANIZATION_NAME;
    CALCULATION_ADDR = config->CALCULATION_ADDRESS;
    CALCULATION_PLACE = config->CALCULATION_PLACE;
    ORGANIZATION_INN = config->ORGANIZATION_INN;
    KKT_REG_NUM = config->KKT_REG_NUM;
    KKT_PLANT_NUM = config->KKT_PLANT_NUM;
    OFD_NAME = config->OFD_NAME;
    OFD_INN = config->OFD_INN;
    OFD_SERVER_ADDR = config->OFD_SERVER_ADDRESS;
    OFD_SERVER_IP = config->OFD_SERVER_IP;
    OFD_CHECK_RECEIPT_ADDR = config->CHECK_RECEIPT_ADDRESS;
    OFD_SERVER_PORT = config->OFD_SERVER_PORT;
    OFFLINE_MODE = config->KKT_MODE == 1;
    // The address comes from this object's default and not from the configuration, so an address
    // set earlier is replaced on each update.
    KKT_EMAIL = default_kkt_email;
    TIMEZONE = convert->getTimeZone();
}

// An unknown type is only reported as such in the log; it is stored all the same.
void Receipt_new::type_set(REC_TYPE type)
{
    const char* name = typeName(type);
    logDBG_c(0, "RECEIPT TYPE SET AT %s", name ? name : "UNKNOWN TYPE");
    TYPE = type;
}

// The separating spaces are added even when a part is empty, so a cashier with only a first name
// gets a space on both sides of it.
std::string Receipt_new::getCashierFullName()
{
    return cashier.CASHIER_SUR_NAME + " " + cashier.CASHIER_NAME + " " + cashier.CASHIER_MID_NAME;
}

// The buyer's INN alone decides; a name without it does not make a legal entity.
bool Receipt_new::isLegalEntity() const { return !LEGAL_ENTITY_INN.empty(); }

void Receipt_new::qr_code_set(const std::string& text)
{
    // One byte is kept back for the closing zero, and longer text is cut to fit.
    const size_t n = std::min(text.size(), sizeof QR_CODE - 1);
    std::memcpy(QR_CODE, text.data(), n);
    // Filling the whole rest, not just one byte, ends the string and removes the tail of a longer
    // text stored before.
    std::memset(QR_CODE + n, 0, sizeof QR_CODE - n);
}
