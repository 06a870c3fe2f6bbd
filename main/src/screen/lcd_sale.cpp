// The sale screen: the receipt as a window of at most three positions with
// the cursor on one, and the bottom bar with the total or the quantity hint.
// Two receipt models feed it: Receipt_new (sale and return) and the older
// Positions list (the quantity-multiply step).
#include "EncodeConvertor.h"
#include "convert.h"
#include "goods_data.h"
#include "lcd.h"
#include "logstore/logstore.h"
#include "positions.h"
#include "receipt_new.h"

#include <algorithm>

namespace {

constexpr size_t kWindowRows = 3;

// The window over `count` positions that keeps `current` visible; false
// (logged, the pair untouched) when there is nothing to show.
bool moveWindow(const char* fn, size_t count, int current, uint16_t& first, uint16_t& last)
{
    const size_t rows = std::min(count, kWindowRows);
    if (count == 0 || current <= 0) {
        logERR_c(0, CP866_TEXT("%s: Выход из отрисовки, numOfStrings = %d, размер списка = %d, тек позиция(>0) = %d "),
                 fn, static_cast<int>(rows), static_cast<int>(count), current);
        return false;
    }
    const size_t cur = static_cast<size_t>(current);
    if (cur > count || last <= first || last > count) {
        first = 1;
        last = static_cast<uint16_t>(rows);
    }
    if (last < cur) {
        last = static_cast<uint16_t>(cur);
        first = static_cast<uint16_t>(cur + 1 - rows);
    } else if (cur < first) {
        first = static_cast<uint16_t>(cur);
        last = static_cast<uint16_t>(cur - 1 + rows);
    }
    return true;
}

// The divisor of a weighed quantity: thousandths unless the scales gave
// grams or tonnes.
uint64_t weightDivisor(bool fromScales, const std::string& measure)
{
    if (!fromScales)
        return 1000;
    if (measure == CP866_TEXT("г"))
        return 1;
    if (measure == CP866_TEXT("т"))
        return 1000000;
    return 1000;
}

// A weighed quantity as the screen shows it: three decimals with a decimal
// comma (1,500), or a whole number (2, 250).
std::string quantityText(uint64_t quantity, bool fromScales, const std::string& measure)
{
    std::string text = Convert::scalable2str(quantity, weightDivisor(fromScales, measure));
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string moneyText(Convert& convert, uint64_t sum)
{
    return Convert::getTriadNumWithFraction(convert.sumToString(sum), true, ',');
}

std::string numbered(size_t k, const std::string& name) { return std::to_string(k) + "." + name; }

// The calculation-method words, in the order the screen names the first one set.
std::string methodText(Convert& convert, bool agent, bool fullPrepayment, bool prepayment, uint64_t prepaymentSum,
                       bool advance, bool fullCredit, bool credit, uint64_t creditSum)
{
    if (agent)
        return CP866_TEXT("Пл. агент ");
    if (fullPrepayment)
        return CP866_TEXT("Предопл. 100% ");
    if (prepayment)
        return CP866_TEXT("Предоплата ") + convert.sumToString(prepaymentSum) + " ";
    if (advance)
        return CP866_TEXT("Аванс ");
    if (fullCredit)
        return CP866_TEXT("Кредит 100% ");
    if (credit)
        return CP866_TEXT("Кредит ") + convert.sumToString(creditSum) + " ";
    return std::string();
}

// The rows first..first+W-1 and the place of `current` among them (1 when
// it is not shown); false when a row lies beyond the list.
template <typename RowOf>
bool buildRows(size_t count, int current, uint16_t first, RowOf rowOf, std::vector<Display::SaleItem>& rows,
               uint8_t& selected)
{
    const size_t shown = std::min(count, kWindowRows);
    selected = 1;
    for (size_t i = 0; i < shown; ++i) {
        const size_t k = size_t(first) + i;
        if (k == 0 || k > count) {
            logERR_c(0, "ERROR: listIndex > size of list");
            return false;
        }
        rows.push_back(rowOf(k));
        if (k == static_cast<size_t>(current))
            selected = static_cast<uint8_t>(i + 1);
    }
    return true;
}

} // namespace

Display::LCD_ERRORS_T Lcd::lcdDrawSalesList(const std::vector<Display::SaleItem>& rows, const uint8_t& selected,
                                            const std::string& total, const bool& hint, const std::string& extra)
{
    const Display::LCD_ERRORS_T rc = display->drawSalesList(rows, selected, Display::TOTAL_PARAM(total, extra), hint);
    if (rc != Display::LCD_OK) {
        logERR_c(0, "%s, Lcd error!", __PRETTY_FUNCTION__);
        return rc;
    }
    lcdEventSalesList(rows, selected, total, extra);
    return rc;
}

// The common end of both forms: the bar, the refresh (nothing while the loader runs).
static bool finishSalesScreen(Lcd& lcd, const std::vector<Display::SaleItem>& rows, uint8_t selected,
                              uint64_t total, const std::string& extra)
{
    if (lcd.loaderActive)
        return true;
    if (lcd.multiplyMode)
        lcd.lcdDrawSalesList(rows, selected, CP866_TEXT("Сохранить количество - \"Ввод\""), true, std::string());
    else
        lcd.lcdDrawSalesList(rows, selected, moneyText(*lcd.convert, total), false, extra);
    lcd.lcd_update(Lcd::MATRIX_CASHIER);
    return true;
}

bool Lcd::drawSalesList(const Receipt_new& receipt, int current, uint16_t& first, uint16_t& last,
                        const std::string& extra)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    const std::vector<Position_new>& list = receipt.positions;
    if (!moveWindow(__PRETTY_FUNCTION__, list.size(), current, first, last))
        return false;
    std::vector<Display::SaleItem> rows;
    uint8_t selected = 1;
    const auto rowOf = [&](size_t k) {
        const Position_new& p = list[k - 1];
        Display::SaleItem row;
        row.name = numbered(k, p.goods_name);
        row.isWeight = GoodsData::isGoodsWeight(static_cast<uint32_t>(p.goods_type));
        row.measure = p.measure;
        uint64_t price = p.total_pos_sum;
        if (row.isWeight) {
            row.count = quantityText(p.quantity, p.is_scale_use, p.measure);
            // A percentage of the total, rounded to the kopeck (the rounding takes roubles).
            const uint64_t off =
                p.discountType == 1
                    ? p.discountSum
                    : Convert::doubleToUint64ArithmeticRound(static_cast<double>(price) * p.discountSum / 100.0 / 100.0);
            // A discount above the total leaves 0, not a wrapped sum.
            price = off < price ? price - off : 0;
        } else {
            row.count = std::to_string(p.quantity);
        }
        row.price = moneyText(*convert, price);
        row.description = get_spec_method_name(list, static_cast<unsigned>(k));
        return row;
    };
    if (!buildRows(list.size(), current, first, rowOf, rows, selected))
        return false;
    return finishSalesScreen(*this, rows, selected, receipt.TOTAL_SUM_DISPLAY, extra);
}

bool Lcd::drawSalesList(Positions& positions, int current, uint16_t& first, uint16_t& last,
                        const std::string& extra)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    const std::vector<Positions::Position>& list = positions.positions;
    if (!moveWindow(__PRETTY_FUNCTION__, list.size(), current, first, last))
        return false;
    std::vector<Display::SaleItem> rows;
    uint8_t selected = 1;
    const auto rowOf = [&](size_t k) {
        const Positions::Position& p = list[k - 1];
        Display::SaleItem row;
        row.name = numbered(k, p.goods.name);
        row.isWeight = true;
        row.measure = p.goods.measure;
        // The older line has no scales flag: its quantity is in thousandths.
        row.count = quantityText(p.quantity, false, p.goods.measure);
        row.price = moneyText(*convert, p.total_sum_pos);
        row.description = get_spec_method_name(positions, static_cast<unsigned>(k));
        return row;
    };
    if (!buildRows(list.size(), current, first, rowOf, rows, selected))
        return false;
    return finishSalesScreen(*this, rows, selected, positions.to_pay, extra);
}

bool Lcd::lcd_draw_sales_screen(Positions&, unsigned current, const Receipt_new& receipt, uint16_t& first,
                                uint16_t& last, const std::string& extra)
{
    return drawSalesList(receipt, static_cast<int>(current), first, last, extra);
}

bool Lcd::lcd_draw_revert_screen(Positions& positions, unsigned current, uint16_t& first, uint16_t& last, uint8_t,
                                 const std::string& extra)
{
    return drawSalesList(positions, static_cast<int>(current), first, last, extra);
}

std::string Lcd::get_spec_method_name(const std::vector<Position_new>& positions, unsigned n)
{
    if (!convert) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return std::string();
    }
    if (n == 0 || n > positions.size()) {
        logERR_c(0, "%s Stack overflow!", __PRETTY_FUNCTION__);
        return std::string();
    }
    const Position_new& p = positions[n - 1];
    std::string text = methodText(*convert, p.clc_pl_agent, p.clc_full_prepayment, p.clc_prepayment, p.prepayment,
                                  p.clc_imprest, p.clc_full_credit, p.clc_credit, p.credit);
    if (p.discount != 0)
        text += CP866_TEXT("Скидка ") + convert->sumToString(p.discountType == 1 ? p.discountSum : p.discount) + " ";
    if (p.discountSum != 0)
        text += p.discountName;
    if (p.marginSum != 0)
        text += p.marginName + " " + convert->sumToString(p.marginSum);
    return text;
}

std::string Lcd::get_spec_method_name(Positions& positions, unsigned n)
{
    if (!convert) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return std::string();
    }
    if (n == 0 || n > positions.positions.size()) {
        logERR_c(0, "%s Stack overflow!", __PRETTY_FUNCTION__);
        return std::string();
    }
    const Positions::Position& p = positions.positions[n - 1];
    std::string text = methodText(*convert, positions.is_position(n, 12), positions.is_position(n, 5),
                                  positions.is_position(n, 6), p.prepayment, positions.is_position(n, 7),
                                  positions.is_position(n, 9), positions.is_position(n, 10), p.credit);
    if (p.discount != 0)
        text += CP866_TEXT("Скидка ") + convert->sumToString(p.discount);
    if (p.discountSum != 0)
        text += p.discountName + convert->sumToString(p.discountSum);
    if (p.marginSum != 0)
        text += p.marginName + convert->sumToString(p.marginSum);
    return text;
}
