// Payment, change and return screens: the cash payment screen with the
// customer display, the card and cash confirmations, the change screens at
// the end of a return, deposits and withdrawals, the calculator and the two
// route-fare screens. They only draw; the flows wait for the keys.
#include "EncodeConvertor.h"
#include "ami.h"
#include "constants.h"
#include "convert.h"
#include "dynamic_mask.h"
#include "lcd.h"
#include "logstore/logstore.h"

#include <cinttypes>
#include <cstdio>

namespace {

// Draws the cashier's screens for payments, returns, cash deposits and withdrawals, the calculator
// and route fares. Most methods collect their text lines, add a formatted sum and pass them to
// notify, which locks lcdMutex and lets notifyLocked handle the loader, the drawing and the
// refresh. Methods that already hold lcdMutex call notifyLocked or the lcdDraw functions instead,
// because one thread must not lock it twice. The loaderOff argument settles whether a screen ends
// the loader or gives way to it.
Display::TextParam textOf(const std::vector<std::string>& lines)
{
    Display::TextParam text;
    for (const std::string& line : lines)
        text.param.emplace_back(line);
    return text;
}

// Grouped sum with " руб."; zero kopecks shown only in the full form.
std::string rubles(const std::string& sumText, bool full)
{
    return Convert::getTriadNumWithFraction(sumText, full, ',') + CP866_TEXT(" руб.");
}

// Goes through lcd.convert, which must be set before a screen with a sum is drawn.
std::string shortSum(Lcd& lcd, uint64_t sum) { return rubles(lcd.convert->sumToString(sum), false); }

// A notification screen; the caller holds lcdMutex. Nothing is drawn while
// the loader runs, unless the screen switches the loader off first.
Display::LCD_ERRORS_T notifyLocked(Lcd& lcd, const std::vector<std::string>& lines, NOTIFICATIONS kind,
                                   bool loaderOff)
{
    // This has to come before the loaderActive test, or a screen meant to replace the loader would
    // be skipped because of it.
    if (loaderOff)
        lcd.lcd_loader_off();
    // A skipped screen also returns LCD_OK, so that result does not prove anything was drawn.
    if (lcd.loaderActive)
        return Display::LCD_OK;
    const Display::LCD_ERRORS_T rc = lcd.lcdDrawNotification(textOf(lines), kind);
    lcd.lcd_update(Lcd::MATRIX_CASHIER);
    return rc;
}

// For callers that do not hold lcdMutex. The lines are built before the call, so the sums are
// formatted outside the lock.
Display::LCD_ERRORS_T notify(Lcd& lcd, const std::vector<std::string>& lines, NOTIFICATIONS kind, bool loaderOff)
{
    std::lock_guard<std::mutex> lock(lcd.lcdMutex);
    return notifyLocked(lcd, lines, kind, loaderOff);
}

std::vector<std::string> cardLines(Lcd& lcd, uint64_t sum, const std::string& text)
{
    // Each line break in the caller's text starts a new screen line and the sum goes last, so a
    // text of two lines makes a screen of three.
    std::vector<std::string> lines = Convert::splitString(text, '\n');
    lines.push_back(shortSum(lcd, sum));
    return lines;
}

// Keeps the end of the text, counted in bytes: "12345" with n = 3 gives "345". A shorter text
// comes back whole.
std::string lastChars(const std::string& text, size_t n) { return text.size() > n ? text.substr(text.size() - n) : text; }

// The calculator's sum: "-2,50", "0,05", "0,00"; no grouping.
std::string calculatorSum(int64_t sum, size_t width)
{
    // The sign is removed in unsigned arithmetic, because negating the lowest int64_t value as a
    // signed number would overflow.
    const uint64_t magnitude = sum < 0 ? 0 - static_cast<uint64_t>(sum) : static_cast<uint64_t>(sum);
    char text[48];
    std::snprintf(text, sizeof text, "%s%" PRIu64 ",%02" PRIu64, sum < 0 ? "-" : "", magnitude / 100,
                  magnitude % 100);
    std::string out(text);
    // The E is added after the cut, so a cut text is width + 1 characters long: 1234567 with width
    // 5 is first "12345,67" and then "12345E".
    if (out.size() > width)
        out = out.substr(0, width) + "E";
    return out;
}

} // namespace

void Lcd::lcd_draw_total_summ_for_card_payment(uint64_t sum, std::string text)
{
    notify(*this, cardLines(*this, sum, text), NOTIFICATION_SALE_CONFIRM, true);
}

void Lcd::lcd_draw_total_summ_for_card_consumption(uint64_t sum, std::string text)
{
    notify(*this, cardLines(*this, sum, text), NOTIFICATION_SALE_CONFIRM, true);
}

void Lcd::lcd_draw_total_summ_for_card_payment_revert(uint64_t sum, std::string text)
{
    notify(*this, cardLines(*this, sum, text), NOTIFICATION_SALE_CONFIRM, true);
}

// Takes no lock, since each branch locks through notify. Any kind other than 1 and 3 ends in the
// revert screen, unknown values included.
void Lcd::draw_total_summ_for_card_payment(uint8_t kind, uint64_t sum, std::string text)
{
    if (kind == 1)
        lcd_draw_total_summ_for_card_payment(sum, text);
    else if (kind == 3)
        lcd_draw_total_summ_for_card_consumption(sum, text);
    else
        lcd_draw_total_summ_for_card_payment_revert(sum, text);
}

void Lcd::lcd_draw_total_summ_for_cash_payment_revert(uint64_t sum, uint8_t kind)
{
    // Kinds 2 and 4 add a line naming what is returned; any other kind leaves it out and the
    // screen has three lines. The loader is not switched off here, so the question is not drawn
    // while it runs.
    std::vector<std::string> lines{CP866_TEXT("Оформить возврат")};
    if (kind == 2)
        lines.push_back(CP866_TEXT("прихода наличными"));
    else if (kind == 4)
        lines.push_back(CP866_TEXT("расхода наличными"));
    lines.push_back(CP866_TEXT("на сумму"));
    lines.push_back(shortSum(*this, sum));
    notify(*this, lines, NOTIFICATION_SALE_CONFIRM, false);
}

void Lcd::lcd_draw_total_summ_for_cash_payment_con_sale(uint64_t sum)
{
    notify(*this, {CP866_TEXT("Оформить"), CP866_TEXT("расход"), CP866_TEXT("на сумму?"), shortSum(*this, sum)},
           NOTIFICATION_SALE_CONFIRM, true);
}

void Lcd::lcd_draw_insert_res(const DYNAMIC_MASK& operation, uint64_t sum)
{
    // Any operation other than these two leaves the word empty, and the question is still drawn
    // with a blank second line.
    std::string word;
    if (operation == RESERVE)
        word = CP866_TEXT("изъятие");
    else if (operation == INSERTION)
        word = CP866_TEXT("внесение");
    std::string sumText = convert->sumToString(sum);
    // The closing "e" counts towards symbolSize here, unlike the E in calculatorSum: with
    // symbolSize 10, a text of 12 characters becomes 9 and the "e". The cut comes before rubles
    // adds its suffix, so the drawn line is not held to symbolSize.
    if (sumText.size() > symbolSize)
        sumText = sumText.substr(0, symbolSize - 1u) + "e";
    notify(*this, {CP866_TEXT("Произвести"), word, CP866_TEXT("на сумму?"), rubles(sumText, false)},
           NOTIFICATION_SALE_CONFIRM, false);
}

void Lcd::lcd_draw_rev_receipt_and_card_return(uint8_t kind)
{
    // For a kind other than 2 or 4 just these two lines are shown.
    std::vector<std::string> lines{CP866_TEXT("Отдайте"), CP866_TEXT("покупателю чек")};
    if (kind == 2)
        lines.push_back(CP866_TEXT("возврата прихода"));
    else if (kind == 4)
        lines.push_back(CP866_TEXT("возврата расхода"));
    notify(*this, lines, NOTIFICATION_SALE_FINISH, true);
}

void Lcd::lcd_draw_rev_receipt_and_cash_return(uint64_t sum, uint8_t kind)
{
    // Locks and draws by itself instead of using notify, because the kind of notification differs
    // between the branches and one of them has no sum.
    std::lock_guard<std::mutex> lock(lcdMutex);
    lcd_loader_off();
    if (loaderActive)
        return;
    std::vector<std::string> lines{CP866_TEXT("Отдайте"), CP866_TEXT("покупателю чек")};
    if (kind == 2) {
        lines.push_back(CP866_TEXT("возврата и сумму"));
        lines.push_back(shortSum(*this, sum));
        lcdDrawNotification(textOf(lines), NOTIFICATION_SALE_FINISH_SUM);
    } else if (kind == 4) {
        // The money of a consumption return comes to the register: no sum.
        lines.push_back(CP866_TEXT("возврата расхода"));
        lcdDrawNotification(textOf(lines), NOTIFICATION_SALE_FINISH);
    }
    // Also reached for a kind that is neither 2 nor 4; the display is then refreshed with no new
    // notification.
    lcd_update(MATRIX_CASHIER);
}

void Lcd::lcd_draw_con_receipt_and_cash_return(uint64_t sum)
{
    notify(*this,
           {CP866_TEXT("Отдайте"), CP866_TEXT("покупателю чек"), CP866_TEXT("расхода и сумму"),
            rubles(convert->sumToString(sum), true)},
           NOTIFICATION_SALE_FINISH_SUM, true);
}

Display::LCD_ERRORS_T Lcd::drawBusRouteScreen(const std::string& status, bool fare)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    // The status bar comes first and is updated even while the loader runs. If it fails, its error
    // is returned and the prompt is not drawn.
    const Display::LCD_ERRORS_T rc = updateStatusBarUnlocked(status);
    if (rc != Display::LCD_OK)
        return rc;
    if (fare)
        return notifyLocked(*this, {CP866_TEXT("Введите стоимость"), CP866_TEXT("проезда")}, NOTIFICATION_ROUTE_SALE,
                            false);
    return notifyLocked(*this, {CP866_TEXT("Укажите"), CP866_TEXT("тарифную зону")}, NOTIFICATION_ROUTE_SALE, false);
}

void Lcd::lcd_draw_payment_screen(uint64_t sum, std::string input)
{
    {
        // The inner braces release lcdMutex before the buyer's message is sent. Inside them, a
        // call that locks the same mutex would block on itself.
        std::lock_guard<std::mutex> lock(lcdMutex);
        if (!loaderActive) {
            Display::InputParam param;
            param.lb_top_left = CP866_TEXT("Итого:");
            param.lb_top_right = Convert::getTriadNumWithFraction(convert->sumToString(sum), true, ',');
            param.lb_middle_left = CP866_TEXT("Сумма от покупателя:");
            param.lb_bottom_center_1 = CP866_TEXT("Нажмите \"Ввод\" для оплаты");
            param.input_value = input;
            lcdDrawInputScreen(param, INPUT_VALUE);
            lcd_update(MATRIX_CASHIER);
        }
    }
    // The buyer sees the sum even while the loader covers the cashier's screen.
    lcd_draw_buyer_mess(CP866_TEXT("Оплата наличными"), align_right(convert->sumToString(sum)));
}

void Lcd::lcd_draw_route_sum_screen()
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    if (loaderActive)
        return;
    const AmI::ATP& atp = AmI::instance("")->atp;
    const uint64_t fare = atp.tariff.pos_sum_display;
    Display::InputParam param;
    param.lb_top_left = atp.tariff.goods_name;
    // A fare in whole roubles is shown without a fraction, so 3000 becomes "30"; any other fare
    // goes through sumToString with its kopecks.
    param.input_value = fare % 100 == 0 ? std::to_string(fare / 100) : convert->sumToString(fare);
    param.lb_bottom_center_1 = std::string(CP866_TEXT("\"Ввод\" оплата ")) +
                               (atp.electronicPayment ? CP866_TEXT("(ЭЛЕКТРОННЫМИ)") : CP866_TEXT("(НАЛИЧНЫМИ)"));
    lcdDrawInputScreen(param, INPUT_ROUTE);
    lcd_update(MATRIX_CASHIER);
}

int Lcd::lcd_draw_calculator(std::string caption, std::string input, int64_t sum, uint16_t, uint8_t kind,
                             bool priceMode)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    const std::string sumText = calculatorSum(sum, symbolSize);
    // Long input loses its beginning, so the characters typed last stay in view.
    input = lastChars(input, symbolSize);
    Display::InputParam param;
    if (!priceMode) {
        // With nothing typed, a prompt chosen by kind takes the place of the input field; kinds 2
        // and 4 share the return prompt.
        if (input.empty()) {
            NOTIFICATIONS screen;
            if (kind == 1) {
                screen = NOTIFICATION_SALE_ENTER_SUM;
            } else if (kind == 2 || kind == 4) {
                screen = NOTIFICATION_REVERT_ENTER_SUM;
            } else if (kind == 3) {
                screen = NOTIFICATION_CONSUMPTION_ENTER_SUM;
            } else {
                logERR_c(0, "%s:: UNKNOWN REC TYPE!", "lcd_draw_calculator");
                lcd_update(MATRIX_CASHIER);
                // An unknown kind refreshes without drawing and still returns 0, the same result
                // as a drawn screen.
                return 0;
            }
            lcdDrawNotification(Display::TextParam(), screen);
        } else {
            const char* addSum = CP866_TEXT("Добавить сумму в чек - \"Ввод\"");
            const char* findGoods = CP866_TEXT("Искать товар по коду - \"Товары\"");
            param.input_value = input;
            // A comma or an arithmetic sign means the input can only be a sum: "250*2" offers just
            // adding it. Plain input of up to 8 characters may be a sum or a goods code and gets
            // both hints; "123456789" gets just the goods search. The length is taken after the
            // cut to symbolSize.
            if (input.find_first_of(",*-+") != std::string::npos) {
                param.lb_bottom_center_1 = addSum;
            } else if (input.size() <= 8) {
                param.lb_bottom_center_1 = addSum;
                param.lb_bottom_center_2 = findGoods;
            } else {
                param.lb_bottom_center_1 = findGoods;
            }
            lcdDrawInputScreen(param, INPUT_SUM);
        }
    } else {
        param.lb_middle_left = CP866_TEXT("Цена");
        param.lb_bottom_center_1 = CP866_TEXT("После введения нажмите \"Ввод\"");
        // In bus mode the field shows what is being typed, and a sum above zero moves into the
        // caption. Otherwise the field shows the computed sum, and the typed text does not appear.
        if (AmI::instance("")->aBus()) {
            param.lb_top_left = CP866_TEXT("Тариф");
            if (sum > 0)
                param.lb_top_left += " " + sumText + CP866_TEXT(" руб.");
            param.input_value = input;
        } else {
            param.lb_top_left = caption;
            param.input_value = sumText;
        }
        lcdDrawInputScreen(param, INPUT_VALUE);
    }
    lcd_update(MATRIX_CASHIER);
    return 0;
}

void Lcd::lcd_draw_card_pay_msg(std::string text)
{
    const std::vector<std::string> lines = Convert::splitString(text, '\n');
    // Exactly three lines are drawn: with fewer, nothing is shown, which keeps lines[i] in range
    // below, and lines after the third are ignored.
    if (lines.size() < 3) {
        logERR_c(0, "STR VECTOR SIZE ERROR!!!");
        return;
    }
    for (unsigned i = 0; i < 3; ++i)
        string_draw(DISPLAY_CASHIER, strNum[i], 1, BRIGHT_OFF, lines[i].c_str());
}
