// Discounts of a receipt position and the manual discounts of the goods
// catalogue. A position is held twice (the sale screen's line and the
// receipt's line); every change here goes to both, and a refused discount
// puts both back as they were.
#include "EncodeConvertor.h"
#include "menu.h"

#include <algorithm>
#include <cstdlib>

namespace {

std::string quotedKeys()
{
    return std::string("\"") + CP866_TEXT("Отмена") + "\" \\ \"" + CP866_TEXT("Ввод") + "\"";
}

bool isWeight(const Positions::Position& pos)
{
    return GoodsData::isGoodsWeight(static_cast<uint32_t>(pos.goods.goods_type));
}

// Unsigned subtraction would wrap around: 5 less 7 gives 0 here, not a number near 2^64.
uint64_t lessOrZero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// The sum of the receipt with every position's named discount and margin; the
// position `skip` without its own discount, less `skipPercent` instead.
uint64_t namedSum(const Receipt_new& rec, size_t skip, double skipPercent)
{
    uint64_t total = 0;
    for (size_t i = 0; i < rec.positions.size(); ++i) {
        const Position_new& p = rec.positions[i];
        // A weighed position brings its ready sum; a piece position is counted afresh as quantity
        // times price.
        uint64_t sum = GoodsData::isGoodsWeight(static_cast<uint32_t>(p.goods_type)) ? p.total_pos_sum
                                                                                      : p.quantity * p.pos_cost;
        // Type 1 holds a sum, type 0 hundredths of a percent: with 20000 and discountSum 1000 the
        // discount is 20000 * 1000 / 10000 = 2000, leaving 18000. Other types take nothing off.
        if (i != skip) {
            if (p.discountType == 1)
                sum = lessOrZero(sum, p.discountSum);
            else if (p.discountType == 0)
                sum = lessOrZero(sum, static_cast<uint64_t>(static_cast<double>(sum) * p.discountSum / 10000.0));
        } else if (skipPercent > 0) {
            // skipPercent is in whole percent, hence the divisor 100 here against 10000 above:
            // 12.5 off 20000 leaves 17500.
            sum = lessOrZero(sum, static_cast<uint64_t>(static_cast<double>(sum) * skipPercent / 100.0));
        }
        total += sum + p.marginSum;
    }
    // The receipt's margin is included but its discount is not; the callers take that off
    // themselves.
    return total + rec.margin_sum;
}

// The sale flow's state may forbid a discount or margin on the whole receipt;
// then the cashier is told so.
bool receiptOpenToChange(Menu& m)
{
    // States 2 and 4 close the receipt to changes; without a printer object there is no state to
    // forbid them.
    if (!m.printer || (m.printer->sale_state != 2 && m.printer->sale_state != 4))
        return true;
    m.lcd->lcd_draw_info_mess(CP866_TEXT("Невозможно"), CP866_TEXT("добавить"), CP866_TEXT("на чек!"), " ", "");
    m.wait(KEY_ENTER, 0);
    return false;
}

}  // namespace

// Takes the discount off both copies of the position and restores the price before it. A second
// call changes nothing, since the amounts it adds back are zero by then.
void Menu::delDiscountPosition(Positions::Position& pos, Position_new& posNew)
{
    logINFO_c(0, "%s", "delDiscountPosition");
    // A weighed position's sum keeps the price before its discount (the
    // recalculations take the discount off only what is to be paid), so
    // only a piece position gets its discount back.
    const bool weight = isWeight(pos);
    // The discount fields are added back before they are zeroed below; in the other order the old
    // price would be lost. A price of 900 with a unit discount of 100 returns to 1000.
    pos.goods.price += unitDiscount(pos);
    if (!weight)
        pos.total_sum_pos += pos.discount;
    freeCount(pos) = 0;
    pos.discount = 0;
    unitDiscount(pos) = 0;

    posNew.unit_price += posNew.discount_unit;
    if (!GoodsData::isGoodsWeight(static_cast<uint32_t>(posNew.goods_type)))
        posNew.total_pos_sum += posNew.discount;
    posNew.discount_unit = 0;
    posNew.discount = 0;
    posNew.free_count = 0;
}

// Replaces the position's discount by the one in data or, when data is null, by one the cashier
// picks. The old discount is taken off, the new one calculated from the full price, and the result
// written to both copies. KEY_ENTER means applied; KEY_CANCEL leaves the position as it was. The
// caller's data is copied and not written back.
KEYS Menu::addDiscountPosition(Positions::Position& pos, Position_new& posNew, Goods_new::CLC_DISCOUNT_DATA* data,
                               uint64_t mrp)
{
    static const char* kName = "addDiscountPosition";
    if (!goodsNew) {
        logERR_c(0, "%s Null ptr!", kName);
        return KEY_CANCEL;
    }
    // Kept apart from savedNew, which is taken after the id may already have been replaced and
    // would bring back the new one.
    const std::string previousRemId = posNew.discount_rem_id;
    Goods_new::CLC_DISCOUNT_DATA d;
    if (!data) {
        // The choice comes before any change to the position, so a cancel here has nothing to
        // restore.
        if (chooseManDiscount(d.discount, DISCOUNT_MANUAL) != KEY_ENTER) {
            logINFO_c(0, "%s CANCEL", kName);
            return KEY_CANCEL;
        }
    } else {
        d = *data;
        if (d.discount.value > 0)
            posNew.discount_rem_id = d.discount.rem_id;
    }
    // Taken while the old discount is still in place; savedPos.discount is also the figure that
    // the new discount is compared with below.
    const Positions::Position savedPos = pos;
    const Position_new savedNew = posNew;
    // Every refusal leaves the position as the cashier had it.
    auto restore = [&]() {
        pos = savedPos;
        posNew = savedNew;
        posNew.discount_rem_id = previousRemId;
    };

    // Must come before the figures are read, otherwise the new discount would be calculated on top
    // of the old one.
    delDiscountPosition(pos, posNew);
    const bool weight = isWeight(pos);
    d.unit_price = pos.goods.price;
    // A weighed quantity is held in thousandths, so 1250 becomes 1.25; pieces are taken as they
    // are.
    d.count = weight ? static_cast<double>(weighedQuantity(pos)) / 1000.0 : static_cast<double>(pos.quantity);
    d.pos_price = pos.total_sum_pos;
    logDBG_c(0, "%s UNIT PRICE : %llu", kName, static_cast<unsigned long long>(d.unit_price));
    logDBG_c(0, "%s UNIT COUNT : %f", kName, d.count);
    logDBG_c(0, "%s POS PRICE  : %llu", kName, static_cast<unsigned long long>(d.pos_price));
    logDBG_c(0, "%s DISCOUNT   : %f", kName, d.discount.value);
    // Kept because clcDiscount overwrites d.unit_price with the discounted price.
    const uint64_t unitPrice = d.unit_price;

    // A fixed price above the current one would be a negative discount; one
    // past what 64 bits hold is above every price.
    if (d.discount.type == DISCOUNT_FIXED && d.discount.value >= 0 &&
        (!(d.discount.value + 0.1 < 1.8e19) || static_cast<uint64_t>(d.discount.value + 0.1) > d.pos_price)) {
        logERR_c(0, "%s FAILED", kName);
        restore();
        return KEY_CANCEL;
    }
    // Works on d in place: price, sum and free count come back in the same structure that carried
    // the input.
    if (!Goods_new::clcDiscount(d)) {
        logERR_c(0, "%s FAILED", kName);
        restore();
        return KEY_CANCEL;
    }
    // An mrp of 0 means that there is no minimum price, and a unit price of 0 is not compared.
    // Both are in kopecks, hence the division by 100 for the message.
    if (mrp != 0 && d.unit_price != 0 && d.unit_price < mrp) {
        lcd->lcd_draw_mess({CP866_TEXT("Цена со скидкой"), CP866_TEXT("меньше МРЦ!"),
                            CP866_TEXT("Цена - ") + Convert::double2str(d.unit_price / 100.0, 2) + CP866_TEXT(" руб."),
                            CP866_TEXT("МРЦ - ") + Convert::double2str(mrp / 100.0, 2) + CP866_TEXT(" руб."), " "},
                           NOTIFICATION_MSG_WITH_HEADER, 0);
        wait(KEY_ENTER, KEY_CANCEL, 0);
        logWARN_c(0, "%s Alcohol MRP check fail!", kName);
        restore();
        return KEY_CANCEL;
    }
    // The discount is the difference between the sums before and after: 100000 down to 90000 gives
    // 10000. A result above the starting sum gives 0.
    const uint64_t discountSum = lessOrZero(pos.total_sum_pos, d.pos_price);
    const uint64_t unitDisc = lessOrZero(unitPrice, d.unit_price);
    // A new discount smaller than the present one is refused and an equal one accepted: over an
    // old discount of 500, 300 is rejected and 500 goes through.
    if (discountSum < savedPos.discount) {
        lcd->lcd_draw_info_mess({CP866_TEXT("Уже"), CP866_TEXT("применена"), CP866_TEXT("большая"),
                                 CP866_TEXT("скидка")},
                                NOTIFICATION_INFO, "");
        restore();
        wait(KEY_CANCEL, KEY_ENTER, 0);
        return KEY_CANCEL;
    }
    // The position totals stay at the full sum here. They have to be recalculated before
    // delDiscountPosition runs again, because it adds a piece position's discount back to its
    // total.
    pos.discount = posNew.discount = discountSum;
    unitDiscount(pos) = posNew.discount_unit = unitDisc;
    // Weight goes back to thousandths, 0.5 becoming 500. For pieces, 0.1 is added before the
    // fraction is cut off, so that 2.9999999 counts as 3 and not 2.
    const uint64_t free = weight ? static_cast<uint64_t>(d.free_count * 1000.0)
                                 : static_cast<uint64_t>(d.free_count + 0.1);
    freeCount(pos) = posNew.free_count = free;
    pos.goods.price = posNew.unit_price = d.unit_price;
    logDBG_c(0, "%s UNIT PRICE WITH DISCOUNT   : %llu", kName, static_cast<unsigned long long>(d.unit_price));
    logDBG_c(0, "%s UNIT FREE COUNT            : %llu", kName, static_cast<unsigned long long>(free));
    logDBG_c(0, "%s POS DISCOUNT               : %llu", kName, static_cast<unsigned long long>(discountSum));
    logDBG_c(0, "%s POS PRICE WITH DISCOUNT    : %llu", kName, static_cast<unsigned long long>(d.pos_price));
    return KEY_ENTER;
}

// Shows the discounts of the given mode and copies the chosen one out. The discount argument is
// written just on KEY_ENTER; a failed read, an empty list and a cancel all return KEY_CANCEL.
KEYS Menu::chooseManDiscount(Discount& discount, DISCOUNT_MODE mode)
{
    static const char* kName = "chooseManDiscount";
    if (!goodsNew) {
        logERR_c(0, "%s Null ptr!", kName);
        return KEY_CANCEL;
    }
    std::vector<Discount> discounts;
    if (!goodsNew->getDiscounts(discounts, mode)) {
        logERR_c(0, "%s DISCOUNTS READ FAILED!!!", kName);
        return KEY_CANCEL;
    }
    if (discounts.empty()) {
        logWARN_c(0, "%s NOTHING TO CHOOSE!", kName);
        return KEY_CANCEL;
    }
    std::vector<Lcd::item_selection> items;
    for (size_t i = 0; i < discounts.size(); ++i)
        items.emplace_back(std::to_string(i + 1) + ". " + discounts[i].name, 0);
    unsigned chosen = 1;
    // The number chosen starts at 1 and is checked against the list before it is used as an index.
    if (radio_button_cursor(CP866_TEXT("Скидки"), items, chosen, false) == KEY_ENTER && chosen >= 1 &&
        chosen <= discounts.size()) {
        discount = discounts[chosen - 1];
        logINFO_c(0, "%s CHOOSE DISCOUNT ID : %d", kName, discount.id);
        return KEY_ENTER;
    }
    logINFO_c(0, "%s CANCEL", kName);
    return KEY_CANCEL;
}

// Adds a manual discount of a fixed amount to the catalogue. The amount is handled in kopecks, and
// the name is made from the same figure, so the two agree.
KEYS Menu::addDiscountRub()
{
    static const char* kName = "addDiscountRub";
    if (!goodsNew) {
        logERR_c(0, "%s Null ptr!", kName);
        return KEY_CANCEL;
    }
    correctionData = CorrectionData();
    correctionData.caption = CP866_TEXT("Размер скидки");
    correctionData.keypadMode = 4;
    correctionData.maxLength = 12;
    std::string text;
    // A typed "0" is asked for again with the field cleared. Empty text leaves the loop and
    // becomes 0 kopecks below, which counts as a cancel.
    do {
        correctionData.value.clear();
        text = get_cash(correctionData);
    } while (text == "0");
    const uint64_t kopecks = std::strtoull(text.c_str(), nullptr, 10);
    if (kopecks == 0)
        return KEY_CANCEL;
    Discount d;
    d.mode = DISCOUNT_MANUAL;
    d.type = DISCOUNT_AMOUNT;
    d.name = convert->sumToString(kopecks) + CP866_TEXT("РУБ");
    // The entry is limited to 12 characters, and a double holds a whole number of that length
    // exactly.
    d.value = static_cast<double>(kopecks);
    if (!goodsNew->addDiscount(d)) {
        logERR_c(0, "%s FAILED!!!", kName);
        return KEY_CANCEL;
    }
    logINFO_c(0, "%s SUCCESS!", kName);
    lcd->lcd_draw_info_mess({CP866_TEXT("Скидка добавлена")}, NOTIFICATION_OK, "");
    wait(KEY_ENTER, KEY_CANCEL, 0);
    return KEY_ENTER;
}

KEYS Menu::addDiscountPer()
{
    static const char* kName = "addDiscountPer";
    if (!goodsNew) {
        logERR_c(0, "%s Null ptr!", kName);
        return KEY_CANCEL;
    }
    // The member is shared by several dialogs, so it is reset to drop the labels and text of the
    // previous one.
    correctionData = CorrectionData();
    correctionData.caption = CP866_TEXT("Размер скидки");
    correctionData.keypadMode = 4;
    correctionData.screen.lb_top_left = correctionData.caption;
    correctionData.screen.lb_middle_left = CP866_TEXT("Скидка");
    correctionData.screen.lb_bottom_center_1 = CP866_TEXT("Сохранить скидку ") + quotedKeys();
    const int key = getFracNumber(correctionData, "100", "9", 100);
    std::string text = correctionData.value;
    if (key != KEY_ENTER || text.empty()) {
        logINFO_c(0, "%s CANCELED!", kName);
        return KEY_CANCEL;
    }
    const size_t comma = text.find(',');
    // Zeros are stripped just behind a comma, so "100" keeps its own. "10,50" becomes "10.5";
    // "10,00" first becomes "10." and then "10", because the loop stops at the point.
    if (comma != std::string::npos) {
        text[comma] = '.';
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    Discount d;
    d.mode = DISCOUNT_MANUAL;
    d.type = DISCOUNT_PERCENT;
    d.name = text + "%";
    // Parsed from the cleaned text that also makes the name, so "10.5%" goes with the value 10.5.
    // The comma had to become a point for strtod.
    d.value = std::strtod(text.c_str(), nullptr);
    if (!goodsNew->addDiscount(d)) {
        logERR_c(0, CP866_TEXT("%s, Ошибка при добавлении скидки!!!"), kName);
        logINFO_c(0, "%s CANCELED!", kName);
        return KEY_CANCEL;
    }
    logINFO_c(0, CP866_TEXT("%s, Cкидка добавлена!"), kName);
    lcd->lcd_draw_info_mess({CP866_TEXT("Скидка добавлена")}, NOTIFICATION_OK, "");
    wait(KEY_ENTER, KEY_CANCEL, 0);
    return KEY_ENTER;
}

// KEY_ENTER means that a discount was chosen, not that it was deleted: it is also returned when
// the cashier declines or the deletion fails. KEY_CANCEL means that nothing was chosen.
KEYS Menu::delDiscount()
{
    static const char* kName = "delDiscount";
    if (!goodsNew) {
        logERR_c(0, "%s Null ptr!", kName);
        return KEY_CANCEL;
    }
    Discount d;
    if (chooseManDiscount(d, DISCOUNT_MANUAL) != KEY_ENTER)
        return KEY_CANCEL;
    std::vector<std::string> lines = {CP866_TEXT("Удалить скидку")};
    // The name is split after 15 bytes, which in CP866 are 15 characters: a name of 20 gives lines
    // of 15 and 5, the second ending with the question mark.
    if (d.name.size() <= 15) {
        lines.push_back(d.name + "?");
    } else {
        lines.push_back(d.name.substr(0, 15));
        lines.push_back(d.name.substr(15) + "?");
    }
    lcd->lcd_draw_info_mess(lines, NOTIFICATION_INFO, "");
    if (wait(KEY_ENTER, KEY_CANCEL, 0) == KEY_ENTER) {
        if (goodsNew->delDiscount(d.id)) {
            lcd->lcd_draw_info_mess({CP866_TEXT("Скидка удалена")}, NOTIFICATION_OK, "");
        } else {
            logERR_c(0, "%s FAILED!!!", kName);
            lcd->lcd_draw_info_mess({CP866_TEXT("Ошибка"), CP866_TEXT("выполнения"), CP866_TEXT("операции")},
                                    NOTIFICATION_WARNING, "");
        }
        wait(KEY_ENTER, KEY_CANCEL, 0);
    }
    return KEY_ENTER;
}

// ---- checks and dialogs of the named discount and margin records ----

int Menu::test_discount_check(const Receipt_new& rec)
{
    // A receipt carries either a margin or a discount. A name alone is enough to count as one,
    // even with a zero sum.
    if (rec.margin_sum != 0 || !rec.margin_name.empty()) {
        lcd->lcd_draw_info_mess(CP866_TEXT("Уже"), CP866_TEXT("добавлена"), CP866_TEXT("наценка!"), " ", "");
        wait(KEY_ENTER, 0);
        return 0;
    }
    return receiptOpenToChange(*this) ? 1 : 0;
}

// The mirror of test_discount_check: an existing discount, by value or by name, bars a margin, and
// then the sale state is consulted. Returns 1 when the margin may be added.
int Menu::test_margin_check(const Receipt_new& rec)
{
    if (rec.discount_value != 0 || !rec.discount_name.empty()) {
        lcd->lcd_draw_info_mess(CP866_TEXT("Уже"), CP866_TEXT("добавлена"), CP866_TEXT("скидка!"), " ", "");
        wait(KEY_ENTER, 0);
        return 0;
    }
    return receiptOpenToChange(*this) ? 1 : 0;
}


// Unlike the checks of the whole receipt, this one shows the message without waiting for a key and
// does not look at the sale state.
int Menu::test_discount_pos(const Positions::Position& pos)
{
    if (pos.marginSum != 0) {
        lcd->lcd_draw_info_mess(CP866_TEXT("Уже"), CP866_TEXT("добавлена"), CP866_TEXT("наценка!"), " ", "");
        return 0;
    }
    return 1;
}

int Menu::test_margin_pos(const Positions::Position& pos)
{
    if (pos.discountSum != 0) {
        lcd->lcd_draw_info_mess(CP866_TEXT("Уже"), CP866_TEXT("добавлена"), CP866_TEXT("скидка!"), " ", "");
        return 0;
    }
    return 1;
}

// The largest absolute discount that position n can take. Take positions of 10000 and 5000 and a
// receipt discount of 12000: for the second one 15000 - 12000 = 3000 remains, which is below its
// own 5000, so 3000 is the limit.
uint64_t Menu::clcMaxAbsDiscSum(const Receipt_new& rec, size_t n)
{
    const uint64_t sum = namedSum(rec, n, 0);
    // An n past the end matches no position, so all named discounts are counted and the result is
    // the sum for the receipt as a whole.
    if (n >= rec.positions.size())
        return sum;
    // Kind 1 is an absolute sum that the receipt must still cover after the position's discount;
    // other kinds reserve nothing here.
    const uint64_t withoutReceipt = rec.discount_kind == 1 ? lessOrZero(sum, rec.discount_value) : sum;
    const Position_new& p = rec.positions[n];
    const uint64_t total = GoodsData::isGoodsWeight(static_cast<uint32_t>(p.goods_type)) ? p.total_pos_sum
                                                                                          : p.quantity * p.pos_cost;
    return std::min(withoutReceipt, total);
}

// A percentage is valid while the reduced receipt still covers its absolute discount. With
// positions of 10000 and 5000 and 12000 off the receipt, 60% on the second leaves 12000 and
// passes; 70% leaves 11500 and fails.
bool Menu::isPercDiscValid(const Receipt_new& rec, size_t n, double percent)
{
    const uint64_t sum = namedSum(rec, n, percent);
    const uint64_t off = rec.discount_kind == 1 ? rec.discount_value : 0;
    return sum >= off;
}

// Asks for a name and then a size. Both outputs are written at the very end, so a false result
// leaves the caller's values alone. A maximum of 0 means no limit, and a size equal to the maximum
// is accepted.
bool Menu::enterDiscountMargin(const std::string& kind, std::string& name, double& value, uint64_t maximum)
{
    CorrectionData d;
    d.caption = CP866_TEXT("Название ") + kind + ":";
    d.keypadMode = 7;
    d.maxLength = 38;
    if (getDataPro(d, false) != KEY_ENTER)
        return false;
    const std::string typed = d.value;
    CorrectionData s;
    s.caption = CP866_TEXT("Сумма ") + typed + ":";
    s.keypadMode = 4;
    s.maxLength = 10;
    s.screen.lb_top_left = s.caption;
    s.screen.lb_middle_left = CP866_TEXT("Введите размер ") + kind;
    s.screen.lb_bottom_center_1 = quotedKeys();
    if (getDataPro(s, false) != KEY_ENTER)
        return false;
    const double size = std::strtod(s.value.c_str(), nullptr);
    if (maximum != 0 && size > static_cast<double>(maximum)) {
        lcd->lcd_draw_mess(CP866_TEXT("Превышение"), CP866_TEXT("текущей"), CP866_TEXT("суммы!"), " ", 2);
        return false;
    }
    name = typed;
    value = size;
    return true;
}

// Returns the number chosen, counted from 1, or 0 on cancel; a caller has to subtract 1 to index
// names.
unsigned Menu::selectDiscount(const std::vector<std::string>& names)
{
    std::vector<Lcd::item_selection> items;
    for (size_t i = 0; i < names.size(); ++i)
        items.emplace_back(std::to_string(i + 1) + ". " + names[i], 0);
    unsigned chosen = 1;
    return radio_button_cursor(CP866_TEXT("Скидки"), items, chosen, false) == KEY_ENTER ? chosen : 0;
}

// Shows the manual discounts of one type for viewing. An empty catalogue returns KEY_CANCEL
// without a screen, but if just the other types exist, the title appears alone.
KEYS Menu::discountsManViewScreen(const std::string& title, DISCOUNT_TYPE type)
{
    static const char* kName = "discountsManViewScreen";
    if (!goodsNew) {
        logERR_c(0, "%s Null ptr!", kName);
        return KEY_CANCEL;
    }
    std::vector<Discount> discounts;
    if (!goodsNew->getDiscounts(discounts, DISCOUNT_MANUAL)) {
        logERR_c(0, "%s DISCOUNTS READ FAILED!!!", kName);
        return KEY_CANCEL;
    }
    if (discounts.empty())
        return KEY_CANCEL;
    std::vector<std::string> lines = {title};
    unsigned n = 0;
    // The numbers count the matching discounts, so they are neither catalogue ids nor positions in
    // the full list.
    for (const Discount& d : discounts)
        if (d.type == type)
            lines.push_back(std::to_string(++n) + "." + d.name);
    Lcd::scrollScreenParam_t param;
    param.header = true;
    return scrollScreen(lines, param);
}

// Not available on this BIOS: the call is logged as an error and refused with false, with no
// change to the receipt.
bool Menu::discountPos()
{
    logDBG_c(0, "%s", CP866_TEXT("Спец формы оплаты: Скидка на товар..."));
    logERR_c(0, CP866_TEXT("%s: Ошибка, DISCOUNT_POS(_RET) Только для BIOS_RB!"), "discountPos");
    return false;
}

// The counterpart of discountPos for the whole receipt, refused in the same way.
bool Menu::discountCheck()
{
    logDBG_c(0, "%s", CP866_TEXT("Спец формы оплаты: Скидка на чек..."));
    logERR_c(0, CP866_TEXT("%s: Ошибка, DISCOUNT_CHECK(_RET) Только для BIOS_RB!"), "discountCheck");
    return false;
}
