// Input screens: thin builders that place their texts into the fields of one
// InputParam and hand it to the colour display, the X-report summary, the
// date-time entry screen and the character-frame weight correction screen.
// They only draw; the dialogs that call them read the keys and redraw.
#include "EncodeConvertor.h"
#include "convert.h"
#include "lcd.h"
#include "logstore/logstore.h"

#include <cstdio>

namespace {

// These hints are shared by several builders below, so a change of wording here shows on each
// screen that uses them.
const char* pressEnterHint() { return CP866_TEXT("После введения нажмите \"Ввод\""); }
const char* pressEnterToPrint() { return CP866_TEXT("Нажмите \"Ввод\" для печати"); }

// Says what a builder does while loaderActive is set: Skip leaves the screen to the loader, Draw
// puts the input screen up regardless.
enum class Loading { Skip, Draw };

// The common steps of a builder; the caller holds lcdMutex. The cashier text
// frame is cleared first when asked; while the loader runs a skipping builder
// leaves its busy indicator on the screen.
void drawInput(Lcd& lcd, const Display::InputParam& param, INPUT_TYPES type, bool clears, Loading loading)
{
    // Clearing comes before the loader test, so a builder that cleared and skipped would wipe the
    // frame under a running loader. The two builders that ask for clearing both pass
    // Loading::Draw.
    if (clears)
        lcd.lcd_clear(Lcd::DISPLAY_CASHIER);
    if (loading == Loading::Skip && lcd.loaderActive)
        return;
    // The result is not looked at here: an error has been logged inside lcdDrawInputScreen, and
    // the update follows in either case.
    lcd.lcdDrawInputScreen(param, type);
    lcd.lcd_update(Lcd::MATRIX_CASHIER);
}

// A storage-module printing dialog: the count in the top label, a prompt
// for the number and the print hint.
Display::InputParam storageDialog(const char* caption, uint32_t count, const char* prompt, const std::string& value)
{
    Display::InputParam p;
    // The caption brings its own trailing space, so "Документов в ФН: " with a count of 120 gives
    // "Документов в ФН: 120".
    p.lb_top_left = caption + std::to_string(count);
    p.input_value = value;
    p.lb_middle_left = prompt;
    p.lb_bottom_center_1 = pressEnterToPrint();
    return p;
}

} // namespace

// Expects lcdMutex to be held, as drawInput does for its callers. The event is sent after the
// display has reported success, so a refused screen does not reach the test server.
Display::LCD_ERRORS_T Lcd::lcdDrawInputScreen(const Display::InputParam& param, const INPUT_TYPES& type)
{
    const Display::LCD_ERRORS_T rc = display->inputScreen(param, type);
    if (rc != Display::LCD_OK) {
        // Spelled out: the text must not depend on the compiler.
        logERR_c(0, "%s, Lcd error!",
                 "Display::LCD_ERRORS_T Lcd::lcdDrawInputScreen(const Display::InputParam&, const INPUT_TYPES&)");
        return rc;
    }
    lcdEventInputScreen(param, type);
    return rc;
}

void Lcd::lcd_draw_goods_code(uint8_t, std::string text)
{
    // The screen is the same for every receipt kind.
    std::lock_guard<std::mutex> lock(lcdMutex);
    Display::InputParam p;
    // The std::string on the left makes the plus sign join the two parts as text.
    p.lb_top_left = std::string(CP866_TEXT("Введите код ")) + CP866_TEXT("товара");
    p.input_value = text;
    p.lb_bottom_center_1 = pressEnterHint();
    drawInput(*this, p, INPUT_VALUE, true, Loading::Draw);
}

// The two numeric arguments are accepted but have no effect. This form shows no bottom hint; the
// one with the trailing underscore differs by adding the "Ввод" hint.
void Lcd::lcd_draw_reg_ofd_data(uint16_t, std::string text, uint16_t, const std::string& caption)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    Display::InputParam p;
    p.lb_top_left = caption;
    p.input_value = text;
    drawInput(*this, p, INPUT_VALUE, false, Loading::Skip);
}

void Lcd::lcd_draw_reg_ofd_data_(uint16_t, std::string text, const std::string& caption)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    Display::InputParam p;
    p.lb_top_left = caption;
    p.input_value = text;
    p.lb_bottom_center_1 = pressEnterHint();
    drawInput(*this, p, INPUT_VALUE, false, Loading::Skip);
}

void Lcd::drawInputPhoneNumber(const std::string& value, const std::string& caption, const std::string& hint)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    // The unlocked variant is needed because this method already holds lcdMutex, and a std::mutex
    // cannot be taken twice by one thread.
    updateStatusBarUnlocked(CP866_TEXT("Ввод телефона"));
    Display::InputParam p;
    p.input_value = value;
    p.lb_top_left = caption;
    p.lb_bottom_center_1 = hint;
    drawInput(*this, p, INPUT_PHONE, false, Loading::Skip);
    // The phone caption is in force just around the drawing; this call runs even when the loader
    // made drawInput return early.
    updateStatusBarUnlocked(std::string());
}

void Lcd::lcd_draw_receipt_correction_data_(const std::string& value, const std::string& caption)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    Display::InputParam p;
    p.input_value = value;
    p.lb_top_left = caption;
    p.lb_bottom_center_1 = pressEnterHint();
    drawInput(*this, p, INPUT_VALUE, false, Loading::Skip);
}

// Differs from the underscore form by the middle label and by a bottom line that shows the cash
// amount in place of the key hint. The amount is formatted for that label, while value is
// displayed as passed in.
void Lcd::lcd_draw_receipt_correction_data(std::string value, std::string caption, std::string cash)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    Display::InputParam p;
    p.input_value = value;
    p.lb_top_left = caption;
    p.lb_middle_left = CP866_TEXT("Сумма");
    p.lb_bottom_center_1 = CP866_TEXT("Сейчас в кассе ") + Convert::getTriadNumWithFraction(cash, true, ',');
    drawInput(*this, p, INPUT_VALUE, false, Loading::Skip);
}

void Lcd::lcdDrawWeightScreen(const std::string& value, const std::string& caption, const std::string& middle,
                              const std::string& bottom)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    Display::InputParam p;
    p.input_value = value;
    p.lb_top_left = caption;
    p.lb_middle_left = middle;
    p.lb_bottom_center_1 = bottom;
    drawInput(*this, p, INPUT_VALUE, false, Loading::Skip);
}

// The one builder here with two values: the net weight goes to input_value_left and the tare
// weight to the usual input_value. The captions must keep the same sides, net on the left and tare
// on the right.
void Lcd::lcdDrawWeightWithTareScreen(const WeightWithTareScreen& screen)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    Display::InputParam p;
    p.input_value_left = screen.netWeight;
    p.input_value = screen.tareWeight;
    p.lb_top_left = screen.title;
    p.lb_top_middle_left = screen.netCaption;
    p.lb_top_middle_right = screen.tareCaption;
    p.lb_bottom_center_1 = screen.hint1;
    p.lb_bottom_center_2 = screen.hint2;
    drawInput(*this, p, INPUT_WEIGHT_WITH_TARE, false, Loading::Skip);
}

void Lcd::lcdDrawFracNumber(const Display::InputParam& param)
{
    // The caller fills the whole InputParam; this method adds the lock, the loader test and the
    // update.
    std::lock_guard<std::mutex> lock(lcdMutex);
    drawInput(*this, param, INPUT_VALUE, false, Loading::Skip);
}

void Lcd::lcd_draw_fiscal_doc_load_dialog(uint64_t first, uint64_t last, std::string value)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    // Two 64-bit numbers have at most 20 digits each, so with the dash and the closing zero 42
    // characters are needed and 48 are enough.
    char range[48];
    // The casts match %llu on platforms where uint64_t is a different type from unsigned long
    // long.
    std::snprintf(range, sizeof range, "%llu-%llu", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(last));
    Display::InputParam p;
    p.lb_top_left = range;
    p.input_value = value;
    p.lb_middle_left = CP866_TEXT("Введите номер ФД:");
    p.lb_bottom_center_1 = pressEnterToPrint();
    drawInput(*this, p, INPUT_VALUE, true, Loading::Draw);
}

void Lcd::lcd_draw_fs_doc_unload_dialog(uint32_t count, std::string value)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    drawInput(*this,
              storageDialog(CP866_TEXT("Документов в ФН: "), count, CP866_TEXT("Введите номер документа"), value),
              INPUT_VALUE, false, Loading::Skip);
}

void Lcd::lcd_draw_fs_res_unload_dialog(uint32_t count, std::string value)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    // Built like the document dialog above, but with Loading::Draw, so it appears even while the
    // loader is active.
    drawInput(*this,
              storageDialog(CP866_TEXT("Итого регистраций в ФН: "), count, CP866_TEXT("Введите номер итога"), value),
              INPUT_VALUE, false, Loading::Draw);
}

// The string argument is ignored and the field is filled with count blanks, so 4 typed characters
// give four spaces. The event sent for this screen therefore carries the length of the input and
// not its characters.
void Lcd::drawStars(std::string, uint32_t count)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    Display::InputParam p;
    p.input_value.assign(count, ' ');
    drawInput(*this, p, INPUT_PASSWORD, false, Loading::Skip);
}

// Does not go through drawInput, so loaderActive is not tested and the event is sent without a
// look at the result of the draw.
void Lcd::lcd_draw_X_report_screen(const Display::XreportParam& param)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    display->xReportDraw(param);
    lcdEventXreport(param);
    lcd_update(MATRIX_CASHIER);
}

int Lcd::lcd_draw_date_update(unsigned cursor, std::string digits, TIME_UPDATE_MODE)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    // The digits must be DDMMYYhhmm without separators. Any other length returns 1 before the
    // frame is cleared, which also keeps the substr calls below within range.
    if (digits.size() != 10)
        return 1;
    lcd_clear(DISPLAY_CASHIER);
    Display::DateTime value;
    // For "0502241530" the date becomes 05.02.24 and the time 15:30. The digits are only split, so
    // an impossible date is displayed as typed.
    value.date = digits.substr(0, 2) + "." + digits.substr(2, 2) + "." + digits.substr(4, 2);
    value.time = digits.substr(6, 2) + ":" + digits.substr(8, 2);
    // Digit number to screen character: DD.MM.YY then hh:mm.
    unsigned at = 1;
    // Each separator passed moves the position one further: digits 1-2 stay, 3-4 become 4-5, 5-8
    // become 7-10 and 9-10 become 12-13. There is no step between date and time, so digit 7, the
    // first of the hours, lands on 9. A cursor of 0 or above 10 falls back to 1.
    if (cursor >= 1 && cursor <= 2)
        at = cursor;
    else if (cursor >= 3 && cursor <= 4)
        at = cursor + 1;
    else if (cursor >= 5 && cursor <= 8)
        at = cursor + 2;
    else if (cursor >= 9 && cursor <= 10)
        at = cursor + 3;
    // An active loader suppresses the drawing and the event, yet the method still returns 0, so 0
    // means that the digits had the right length and not that the screen was shown.
    if (!loaderActive) {
        const uint8_t mapped = static_cast<uint8_t>(at);
        display->dateTime(mapped, value);
        lcdEventDateTimeScreen(mapped, value);
        lcd_update(MATRIX_CASHIER);
    }
    return 0;
}

void Lcd::lcd_draw_receipt_correction_data_weight(std::string value, std::string header, int)
{
    constexpr unsigned kLines = 4;
    constexpr unsigned kWindow = 101;
    std::lock_guard<std::mutex> lock(lcdMutex);
    lcd_clear(DISPLAY_CASHIER);
    // The header takes one or two of the four lines. Even an empty header gives one empty entry,
    // so the list is not empty and the subtraction for freeLines yields 3 or 2.
    std::vector<std::string> headerLines{header.substr(0, symbolSize)};
    const std::string rest = line_transfer(header);
    if (!rest.empty())
        headerLines.push_back(rest);
    for (unsigned i = 0; i < headerLines.size(); ++i) {
        // Set for the last header line alone, which makes the rule separate the header from the
        // value. It has to be reset after the loop, before the value lines are drawn.
        underline = i + 1 == headerLines.size();
        string_draw(DISPLAY_CASHIER, i + 1, 1, BRIGHT_OFF, headerLines[i].c_str());
    }
    underline = false;
    wrappedLines = Convert::splitStringLength(value, symbolSize);
    const size_t freeLines = kLines - headerLines.size();
    const size_t shown = std::min(freeLines, wrappedLines.size());
    for (size_t i = 0; i < shown; ++i)
        string_draw(DISPLAY_CASHIER, static_cast<unsigned>(headerLines.size() + i + 1), 1, BRIGHT_OFF,
                    wrappedLines[i].c_str());
    // The window is recorded just when the value does not fit. In the case of 5 pieces and 3 free
    // lines it becomes first 1 and last 3, counted from 1. When the value fits, the earlier
    // entries are left as they were.
    if (wrappedLines.size() > freeLines) {
        windowFirst[kWindow] = 1;
        windowLast[kWindow] = static_cast<int32_t>(shown);
    }
    wrappedLines.clear();
    lcd_update(MATRIX_CASHIER);
}
