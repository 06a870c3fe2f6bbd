// Payment screens of a receipt: the choice of the payment kind, the cash
// entry, the prompts of the non-cash kinds, the farewell with the change, and
// the filling of the receipt's shift, fiscal storage and cashier data. All run
// on the menu thread; the fiscal core's values come from its cached status.
#include "EncodeConvertor.h"
#include "bios.h"
#include "constants.h"
#include "counters.h"
#include "gost3411.h"
#include "menu.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The result never grows past this many digits while whole roubles are typed.
constexpr size_t kCashDigits = 13;

// Fraction digits typed after the shown comma.
size_t kopecksTyped(const std::string& shown)
{
    // Counts what stands after the comma: "12,5" gives 4 - 2 - 1 = 1. Both "12" and "12," give 0,
    // so get_cash_from_buyer keeps its own fraction flag to tell them apart.
    const size_t comma = shown.find(',');
    return comma == std::string::npos ? 0 : shown.size() - comma - 1;
}

// Kopecks as roubles, a point and two kopeck digits.
std::string sumText(const std::shared_ptr<Convert>& convert, uint64_t sum)
{
    // Without a converter object the static conversion takes over, so a missing converter does not
    // stop the payment screens.
    return convert ? convert->sumToString(sum) : Convert::sumToString(static_cast<int64_t>(sum));
}

// An empty string counts as zero too, because the search finds no other character. Pressing Enter
// after deleting every digit therefore ends the cash entry with "0".
bool readsAsZero(const std::string& digits)
{
    return digits.find_first_not_of('0') == std::string::npos;
}

// The position carries excise data: its origin country or customs entry, or
// an excise duty.
bool hasExcise(const Position_new& p)
{
    return !p.origin_country_code.empty() || !p.custom_entry_num.empty() || p.excise_duty_goods != 0 ||
           p.excise_duty != 0;
}

}  // namespace

// Returns the kind that fill_receipt_payment_method takes: 1 cash, 2 cashless, 3 advance, 4
// credit, 5 other form. A cancelled choice gives 255; a missing printer or a refusing shift check
// gives 0 before any menu is drawn.
unsigned Menu::payment_type_get(bool)
{
    logERR_c(0, "PAYMENT TYPE GET ...");
    if (!printer) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return 0;
    }
    if (valid_is_shift_24h() != 0) {
        logERR_c(0, " valid_is_shift_24h  EXIT!");
        return 0;
    }

    std::vector<Lcd::item_selection> items;
    // The labels are numbered by row, not by kind, so they run without a gap when the cashless row
    // is left out.
    unsigned n = 0;
    items.emplace_back(std::to_string(++n) + CP866_TEXT(". Наличными"), 0);
    const bool cashless = config.TERMINAL_MODE != 0;
    if (cashless)
        items.emplace_back(std::to_string(++n) + ". " + printer->getCashlessName(false), 0);
    else
        logDBG_c(0, "BANK TERMINAL IS NOT EXISTS!\n ELECTRON PAYMENT IS NOT AVAILABLE!");

    // Advance, credit and other forms are not offered for a receipt that
    // already carries a special calculation method or excise goods.
    bool onlyMoney = false;
    // One matching code or one excise position is enough, and nothing sets the flag back. Such a
    // receipt is offered cash and, with a terminal configured, cashless.
    for (int code : {5, 6, 8, 9, 10, 11})
        onlyMoney = onlyMoney || receipt.is_receipt(code);
    for (const Position_new& p : receipt.positions)
        onlyMoney = onlyMoney || hasExcise(p);
    if (!onlyMoney) {
        for (const char* text : {CP866_TEXT(". Аванс"), CP866_TEXT(". В кредит"), CP866_TEXT(". Иная форма")})
            items.emplace_back(std::to_string(++n) + text, 0);
    }

    // The cursor counts rows from 1 and starts on cash. Without a terminal the rows are cash,
    // advance, credit and other form, so row 2 must become kind 3 and row 4 kind 5, while cash
    // stays 1.
    unsigned cursor = 1;
    if (radio_button_cursor(CP866_TEXT("Способ расчёта:"), items, cursor, false) != KEY_ENTER)
        return 255;
    // Without the cashless entry the numbers after cash are one below the kind.
    if (!cashless && cursor >= 2)
        ++cursor;
    return cursor;
}

// Records the chosen kind both in the menu's own flags and in the printer's fiscal data. A kind
// outside 1 to 5, such as the 255 of a cancelled choice, leaves every payment flag cleared but is
// still stored in paymentType.
void Menu::fill_receipt_payment_method(unsigned kind)
{
    if (!printer) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return;
    }
    Receipt::Fiscal_data& f = printer->fiscal_data;
    // All four flags are cleared first, so a second choice for the same receipt does not keep the
    // first one: kind 1 after kind 2 must not leave cashless set.
    f.cash = false;
    f.cashless = false;
    paidCash = false;
    paidCashless = false;
    paymentType = static_cast<uint8_t>(kind);
    switch (kind) {
    case 1:
        paidCash = true;
        f.cash = true;
        break;
    case 2:
        f.cashless = true;
        paidCashless = true;
        break;
    // These kinds count as cashless for the menu only. The fiscal data's cashless flag stays
    // false, and payment_flg_set marks the exact form there instead.
    case 3:
    case 4:
    case 5: paidCashless = true; break;
    default: break;
    }
    payment_flg_set(kind);
}

// Each flag is assigned from a comparison, so at most one of the three ends up true, and kinds 1
// and 2 clear them all.
void Menu::payment_flg_set(unsigned kind)
{
    if (!printer) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return;
    }
    Receipt::Fiscal_data& f = printer->fiscal_data;
    f.prepaid = kind == 3;
    f.credit = kind == 4;
    f.other_consideration = kind == 5;
}

// Both false returns come before the first write, so a failed call leaves the fiscal data and the
// receipt as they were. A true result also tells the callers that printer is set, which is why
// they use it without a check of their own.
bool Menu::fillReceiptShiftData()
{
    if (!printer) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return false;
    }
    Receipt::Fiscal_data& f = printer->fiscal_data;
    if (config.STAGE == 0 || config.STAGE == 1) {
        // Below the fiscal stage the register's own count stands for the core.
        const uint64_t shift = counters ? static_cast<uint64_t>(counters->get(CURR_SHIFT_NUM)) : 0;
        if (!counters)
            logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        // Missing counters are only logged: the shift number becomes 0 and the call still
        // succeeds. The document number, sign and storage number are emptied so that values from
        // an earlier receipt do not remain.
        f.shift_number = shift;
        f.fd_number = 0;
        f.fiscal_sign = 0;
        f.fn_number.clear();
        // At these stages no core status is asked, so a running shift timer stands for an open
        // shift.
        f.shift_open = config.SHIFT_TIMER != 0 ? 1 : 0;
        receipt.SHIFT_NUM = static_cast<int32_t>(shift);
        receipt.FS_NUMBER.clear();
    } else {
        // The local shared pointer keeps the status object alive for all the reads below, even if
        // its owner replaces it meanwhile.
        const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
        if (!rus) {
            logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
            return false;
        }
        f.shift_number = rus->shift_num_get();
        f.fd_number = rus->fd_number_get();
        f.fiscal_sign = rus->fpd_number_get();
        f.fn_number = rus->fs_number_get();
        f.shift_open = rus->isShiftOpen_get() ? 1 : 0;
        receipt.SHIFT_NUM = static_cast<int32_t>(rus->shift_num_get());
        receipt.FS_NUMBER = rus->fs_number_get();
    }
    f.cashier_inn = user.inn;
    f.cashier_name = user.name;
    return true;
}

// The variant without amounts. It adds the cashier's tab number, the password digest and the
// disconnect mark, and leaves the received and change sums as they stand.
void Menu::fill_chech_data_struct()
{
    if (!fillReceiptShiftData())
        return;
    Receipt_new::Cashier& c = receipt.cashier;
    c.CASHIER_NAME = user.name;
    c.CASHIER_TAB_NUMBER = user.tabNumber;
    c.CASHIER_INN = user.inn;
    // The cloud report identifies the cashier by this digest; it is never
    // logged or shown.
    c.CASHIER_PASSWORD = Hash::GOST3411::hash(Hash::GOST3411::CRYPTOPRO, user.password);
    // A null status is possible here, since fillReceiptShiftData does without it at stages 0 and
    // 1; the mark is then 0.
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    printer->fiscal_data.ofd_5days = rus && rus->ofdDisconnect5Days ? 1 : 0;
}

// The variant with amounts. It writes the sums to both the fiscal data and the receipt so that the
// two agree, and leaves the cashier's tab number and password digest untouched.
void Menu::fill_chech_data_struct(unsigned long long received, unsigned long long change)
{
    if (!fillReceiptShiftData())
        return;
    printer->fiscal_data.received = received;
    printer->fiscal_data.change = change;
    Receipt_new::Cashier& c = receipt.cashier;
    c.CASHIER_INN = user.inn;
    c.CASHIER_MID_NAME.clear();
    c.CASHIER_NAME = user.name;
    c.CASHIER_SUR_NAME.clear();
    receipt.RECEIVED = received;
    receipt.DELIVERY = change;
}

// Returns the amount in kopecks as plain digits, or "0" for a cancelled or zero entry. Two strings
// run side by side: shown has the comma, result only the digits. A total of 12345 starts as
// "123,45" and "12345"; typing 2, 0, 0 and Enter returns "20000".
std::string Menu::get_cash_from_buyer(unsigned long long total)
{
    std::string shown = sumText(convert, total);
    std::string result;
    for (char& ch : shown) {
        if (ch == '.')
            ch = ',';
        else
            result += ch;
    }
    // The proposal stands until the first digit replaces it.
    bool firstKey = true;
    // The proposal already has its comma and two kopeck digits, so the fraction counts as begun.
    // Enter on the untouched proposal then adds 2 - 2 = 0 zeros and returns the exact total.
    bool fraction = true;

    for (;;) {
        lcd->lcd_draw_payment_screen(total, shown);
        const int key = keypad->key1_get(0);
        // With 13 whole-rouble digits further digits are dropped, but the comma still works, so
        // kopecks can follow. The returned text is then at most 15 digits long.
        if (result.size() >= kCashDigits && !fraction && key != KEY_DELETE && key != KEY_ENTER &&
            key != KEY_CANCEL && key != KEY_COMMA)
            continue;

        if (key == KEY_CANCEL)
            return "0";
        if (keypad->isInteger(key)) {
            const char digit = static_cast<char>('0' + keypad->cmd_code_to_int_convert(key, false));
            // The first digit replaces the proposal even though the proposal
            // already has its two kopeck digits.
            if (firstKey) {
                result = std::string(1, digit);
                shown = result;
                fraction = false;
                firstKey = false;
            } else if (fraction && kopecksTyped(shown) >= 2) {
                // A third kopeck digit is ignored, otherwise the result would be read as ten times
                // the sum.
                continue;
            } else if (result == "0" && !fraction) {
                // A lone zero accepts only the comma next, so "05" cannot be typed. An entry of
                // 0,50 is returned as "050", so the caller has to read the digits as decimal.
                continue;
            } else {
                result += digit;
                shown += digit;
            }
        } else if (key == KEY_COMMA) {
            // The comma needs at least one digit before it and is taken once; until it is deleted,
            // the fraction flag blocks another.
            if (!fraction && !result.empty()) {
                shown += ",";
                fraction = true;
                firstKey = false;
            }
        } else if (key == KEY_DOUBLE_ZERO) {
            if (result.empty() || (result == "0" && !fraction))
                continue;
            // The zeros are cut to the room left: "12,5" takes one, and 12 whole digits take 13 -
            // 12 = 1. On the untouched proposal none are added and firstKey stays set, so the next
            // digit still replaces it.
            size_t zeros = 2;
            if (fraction)
                zeros = 2 - std::min<size_t>(2, kopecksTyped(shown));
            else if (result.size() + zeros > kCashDigits)
                zeros = result.size() >= kCashDigits ? 0 : kCashDigits - result.size();
            result.append(zeros, '0');
            shown.append(zeros, '0');
        } else if (key == KEY_DELETE) {
            if (result.empty())
                continue;
            // The comma exists only in the shown text, so deleting it must not take a digit from
            // result. The shown text cannot be empty here, because it holds at least the digits of
            // result.
            if (shown.back() == ',') {
                shown.pop_back();
                fraction = false;
            } else {
                result.pop_back();
                shown.pop_back();
            }
            if (!result.empty())
                firstKey = false;
        } else if (key == KEY_ENTER) {
            if (readsAsZero(result))
                return "0";
            // Brings every entry to kopecks: "12,5" holds 125 and gets one zero, giving 1250;
            // "12," and "12" both get two, giving 1200.
            if (fraction)
                result.append(2 - std::min<size_t>(2, kopecksTyped(shown)), '0');
            else
                result += "00";
            return result;
        }
    }
}

// Cash and any kind out of range have no prompt and give an empty string; the check also keeps the
// row index kind - 2 within the table.
std::string Menu::payment_msg_get(unsigned kind)
{
    if (kind < 2 || kind > 5)
        return "";
    // Rows by kind 2 to 5; columns sale, purchase, return.
    static const char* const texts[4][3] = {
        {"Оплатите\nна терминале\nсумму:", "Проведите расход\nна терминале,\nсумма:",
         "Оформите возврат\nна терминале,\nсумма:"},
        {"Оформить\nаванс\nна сумму:", "Проведите расход\nаванса,\nсумма:", "Оформить возврат\nаванса\nна сумму:"},
        {"Оформить\nкредит\nна сумму:", "Проведите расход\nкредита,\nсумма:", "Оформить возврат\nкредита\nна сумму:"},
        {"Оформить\nиную форму\nоплаты на сумму?", "Проведите расход\nиной формы\nоплаты, сумма:",
         "Оформить возврат\nиной формы\nоплаты на сумму:"},
    };
    const uint8_t type = printer ? printer->fiscal_data.receipt_type : 0;
    // Type 1 takes the sale column and type 3 the purchase column. Any other type takes the return
    // column, including the 0 used when there is no printer.
    const size_t column = type == 1 ? 0 : type == 3 ? 1 : 2;
    return toCp866(texts[kind - 2][column]);
}

// The sum is the change due. Zero leaves the amount line out, and the buyer's thanks are shown
// either way. It does not wait for a key.
bool Menu::msg_enough_money(unsigned long long sum)
{
    if (sum != 0) {
        const std::string amount =
            Convert::getTriadNumWithFraction(sumText(convert, sum), false, ',') + CP866_TEXT(" руб.");
        lcd->lcd_draw_mess({CP866_TEXT("Отдайте"), CP866_TEXT("покупателю"), CP866_TEXT("чек и сдачу"), amount},
                           NOTIFICATION_SALE_FINISH_SUM, 0);
    } else {
        lcd->lcd_draw_mess({CP866_TEXT("Отдайте"), CP866_TEXT("покупателю"), CP866_TEXT("чек")},
                           NOTIFICATION_SALE_FINISH, 0);
    }
    lcd->lcd_draw_buyer_mess(CP866_TEXT("Спасибо"), CP866_TEXT("за покупку!"));
    return true;
}

// An exact amount is enough, so after a true result given - due cannot wrap below zero.
bool Menu::enough_money(unsigned long long due, unsigned long long given) { return given >= due; }

// The part is zeroed even though nothing is paid, so the caller does not go on with an old value.
unsigned Menu::part_pay(unsigned long long, long long& part, unsigned)
{
    part = 0;
    logDBG_c(0, "%s", CP866_TEXT("Ошибка, частичная оплата доступна только для РБ!"));
    return 0;
}

unsigned Menu::pay_by_mixed_mode_main()
{
    logERR_c(0, CP866_TEXT("%s:: Выход, данный способ оплаты только для РБ!"), "pay_by_mixed_mode_main");
    return 0;
}

void Menu::draw_total_summ_for_cash_payment_revert(unsigned long long sum)
{
    if (!printer) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return;
    }
    // The receipt type is read at the moment of drawing, so it must be set in the fiscal data
    // before the call.
    lcd->lcd_draw_total_summ_for_cash_payment_revert(sum, printer->fiscal_data.receipt_type);
}

void Menu::msg_return_receipt_cash_return(unsigned long long sum)
{
    if (!printer) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return;
    }
    lcd->lcd_draw_rev_receipt_and_cash_return(sum, printer->fiscal_data.receipt_type);
}
