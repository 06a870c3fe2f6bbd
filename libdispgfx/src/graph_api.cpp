// The colour display (see graph_api.h) and the library's Convert_ helpers.
#include "graph_api.h"

#include "ugfx.h"

// The library's own build of the conversion stays out of its exported
// symbols, the inline parts made here included.
#pragma GCC visibility push(hidden)
#include "EncodeConvertor.h"
#include "convert.h"
#pragma GCC visibility pop

#include <cstdlib>
#include <iomanip>
#include <sstream>

namespace {
// CP866 to UTF-8 through the library's own build of the main program's
// converter; an empty text stays empty.
std::string utf8(const std::string& cp866)
{
    // The error code is dropped; callers get whatever text the converter returned.
    int error = 0;
    EncodeConvertor converter;
    return converter.CP866toUTF8(cp866, &error);
}

// Keeps the order and number of the lines, empty ones included, and takes only str from each.
std::vector<std::string> utf8Lines(const Display::TextParam& text)
{
    std::vector<std::string> lines;
    lines.reserve(text.param.size());
    for (const Display::StrParam& line : text.param)
        lines.push_back(utf8(line.str));
    return lines;
}
} // namespace

// Only LOMVIK sets the renderer's special mode; the other models are treated alike. Ugfx is called
// without an object, so a second MulticolorLCD would drive the same screen.
MulticolorLCD::MulticolorLCD(unsigned w, unsigned h, DISPLAY_T type, COUNTRY_T c, KASSA_T model)
{
    width = w;
    height = h;
    displayType = type;
    country = c;
    save_screen_type = 0;
    flag_update_screen_type = false;
    Ugfx::init(model == LOMVIK, w, h);
}

MulticolorLCD::~MulticolorLCD() = default;

// Undoes the switch to the notification screen that outMsg noted. It acts only while that screen
// is still current; if another type has been set since, the saved one is not forced back. The
// input, menu, list and X report screens call it before drawing.
void MulticolorLCD::restoreScreenType()
{
    if (flag_update_screen_type && Ugfx::getCurrentScreenType() == SCREEN_NOTIFICATIONS) {
        Ugfx::setCurrentScreenType(save_screen_type, 0);
        flag_update_screen_type = false;
    }
}

Display::LCD_ERRORS_T MulticolorLCD::lcdUpdate()
{
    Ugfx::updateLCD();
    return LCD_OK;
}

Display::LCD_ERRORS_T MulticolorLCD::lcdClear()
{
    Ugfx::clearDisplay();
    return LCD_OK;
}

Display::LCD_ERRORS_T MulticolorLCD::outMsg(const TextParam& text, NOTIFICATIONS kind)
{
    // Saved only when coming from another screen. With two messages in a row the type from before
    // the first is kept; otherwise the later restore would lead back to a notification.
    if (Ugfx::getCurrentScreenType() != SCREEN_NOTIFICATIONS) {
        save_screen_type = Ugfx::getCurrentScreenType();
        flag_update_screen_type = true;
    }
    // The image path is passed on as it is; only the text lines are converted.
    if (text.param.empty())
        Ugfx::drawNotificationScreen(kind, text.imgPath);
    else
        Ugfx::drawNotificationScreen(kind, utf8Lines(text), text.imgPath);
    return LCD_OK;
}

// Only the text lines are converted; code is passed on unchanged.
Display::LCD_ERRORS_T MulticolorLCD::outCabinetScreen(const TextParam& text, const std::string& code)
{
    Ugfx::drawCabinetScreen(utf8Lines(text), code);
    return LCD_OK;
}

void MulticolorLCD::outQrCodeScreen(const std::string& caption, std::vector<std::vector<bool>>& matrix)
{
    Ugfx::drawQrCode(matrix, utf8(caption));
}

// The sum and route screens take UTF-8, so their texts are converted here. The value, weight and
// phone screens receive the whole parameter in CP866 and convert it themselves, so converting it
// here as well would do it twice.
Display::LCD_ERRORS_T MulticolorLCD::inputScreen(const InputParam& param, INPUT_TYPES type)
{
    restoreScreenType();
    switch (type) {
    case INPUT_PASSWORD:
        setStatusBar(StatusBarParam(), BAR_UPDATE_TXT);
        // Returns at once when the password screen is already up, so a further key repaints only
        // the dots. These are counted from the bytes of the value, which is why it needs no
        // conversion.
        Ugfx::drawPasswdScreen();
        Ugfx::inputPassword(param.input_value);
        break;
    case INPUT_SUM:
        // A single bottom line is passed as the first one whichever field holds it, because
        // drawInputScreen sizes its bar by whether the second is empty: 40 rows for one line, 80
        // for two. With an empty first field and "B" in the second, it gets "B" and an empty
        // string.
        if (param.lb_bottom_center_2.empty())
            Ugfx::drawInputScreen(utf8(param.input_value), utf8(param.lb_bottom_center_1), std::string());
        else if (!param.lb_bottom_center_1.empty())
            Ugfx::drawInputScreen(utf8(param.input_value), utf8(param.lb_bottom_center_1),
                                  utf8(param.lb_bottom_center_2));
        else
            Ugfx::drawInputScreen(utf8(param.input_value), utf8(param.lb_bottom_center_2), std::string());
        break;
    case INPUT_VALUE:
        Ugfx::drawEnterSumScreen(param);
        break;
    case INPUT_WEIGHT_WITH_TARE:
        Ugfx::drawWeightWithTare(param);
        break;
    case INPUT_X_SALES:
        break;
    case INPUT_ROUTE:
        Ugfx::drawEnterBigValScreen(utf8(param.lb_top_left), utf8(param.lb_top_right), utf8(param.lb_middle_left),
                                    utf8(param.input_value), utf8(param.lb_bottom_center_1));
        break;
    case INPUT_PHONE:
        Ugfx::drawInpuPhone(param);
        break;
    }
    return LCD_OK;
}

Display::LCD_ERRORS_T MulticolorLCD::menuDraw(const std::vector<MenuListItem>& items, uint8_t selected)
{
    restoreScreenType();
    // The conversion works on a copy: the caller's items stay in CP866 and can be passed again for
    // the next redraw without being converted twice.
    std::vector<MenuListItem> converted(items);
    for (MenuListItem& item : converted)
        item.text = utf8(item.text);
    Ugfx::drawMenu(converted, selected);
    return LCD_OK;
}

Display::LCD_ERRORS_T MulticolorLCD::listDraw(const std::vector<ListItem>& items, uint8_t selected)
{
    restoreScreenType();
    std::vector<ListItem> converted(items);
    for (ListItem& item : converted) {
        item.text = utf8(item.text);
        item.right_text = utf8(item.right_text);
        item.subscript = utf8(item.subscript);
    }
    Ugfx::clearDisplay();
    Ugfx::drawList(converted, selected, false);
    return LCD_OK;
}

Display::LCD_ERRORS_T MulticolorLCD::checkListDraw(std::string, const std::vector<ItemParam>&, uint8_t)
{
    return LCD_OK;
}

// param.pos counts only for ON_DEFINED and UPDATE_PARAM. While a bar runs, the sum, value and
// phone entries redraw their whole screen instead of just the value, as onShow checks for it.
Display::LCD_ERRORS_T MulticolorLCD::loader(LOADER_MODE mode, const LoaderParam& param)
{
    switch (mode) {
    case OFF:
        Ugfx::stopProgressBar();
        break;
    case ON_UNDEFINED:
        Ugfx::startProgressBar(false, 0);
        break;
    case ON_DEFINED:
        Ugfx::startProgressBar(true, param.pos);
        break;
    case UPDATE_PARAM:
        Ugfx::setProgressBarPosition(param.pos);
        break;
    case RESET:
        break;
    }
    return LCD_OK;
}

Display::LCD_ERRORS_T MulticolorLCD::dateTime(uint8_t cursor, const DateTime& value)
{
    Ugfx::drawDateTimeScreen(cursor, value);
    return LCD_OK;
}

Display::LCD_ERRORS_T MulticolorLCD::saveScreen(char*) { return LCD_OK; }

Display::LCD_ERRORS_T MulticolorLCD::printScreen(char*) { return LCD_OK; }

Display::LCD_ERRORS_T MulticolorLCD::setScreenMode(uint8_t) { return LCD_OK; }

Display::LCD_ERRORS_T MulticolorLCD::setScreenType(uint8_t type)
{
    Ugfx::setActiveScreen(type);
    return LCD_OK;
}

void MulticolorLCD::setOutTimeInTray(bool on) { Ugfx::setNeedDrawTime(on); }

Display::LCD_ERRORS_T MulticolorLCD::drawSalesList(const std::vector<SaleItem>& items, uint8_t selected,
                                                   const TOTAL_PARAM& total, bool flag)
{
    // Name and description are the only item fields converted, again on a copy.
    std::vector<SaleItem> converted(items);
    for (SaleItem& item : converted) {
        item.name = utf8(item.name);
        item.description = utf8(item.description);
    }
    // The amount is the total; the second text is the line under its caption.
    Ugfx::drawSalesScreen(converted, selected, utf8(total.first), flag, utf8(total.second));
    return LCD_OK;
}

Display::LCD_ERRORS_T MulticolorLCD::xReportDraw(const XreportParam& param)
{
    // The notification state is settled first, as for menus and lists. The five amounts are then
    // passed by position, so their order here must be kept.
    restoreScreenType();
    // cash_on_top is not shown.
    Ugfx::drawXreportScreen({param.cash_in_final, param.advent, param.advent_return, param.reserve, param.insertion});
    return LCD_OK;
}

Display::LCD_ERRORS_T MulticolorLCD::setStatusBar(const StatusBarParam& param, BAR_UPDATE_T what)
{
    // Copied so that the caller's parameter keeps its CP866 text; its other fields go through
    // unchanged.
    StatusBarParam converted(param);
    converted.text = utf8(param.text);
    Ugfx::setStatusBar(converted, what);
    return LCD_OK;
}

Display::LCD_ERRORS_T MulticolorLCD::updateStatusBar()
{
    Ugfx::updateStatusBar();
    return LCD_OK;
}

Display::LCD_ERRORS_T MulticolorLCD::getStatusBar(StatusBarParam& param, uint32_t& colour)
{
    Ugfx::getStatusBar(param, colour);
    return LCD_OK;
}

Display::LCD_ERRORS_T MulticolorLCD::testDisplay()
{
    Ugfx::testDisplay();
    return LCD_OK;
}

// Unlike the menu and list texts, the items are not converted here, so they must arrive in the
// encoding the renderer draws.
Display::LCD_ERRORS_T MulticolorLCD::scrollScreen(const std::vector<ScrollItem>& items, uint64_t position,
                                                  uint8_t lines, bool thumb, unsigned kind)
{
    Ugfx::drawScrollScreen(items, position, lines, thumb, kind);
    return LCD_OK;
}

Display::LCD_ERRORS_T MulticolorLCD::scrollScreen(const std::vector<std::string>& items, uint64_t position,
                                                  uint8_t lines, bool thumb, unsigned kind)
{
    // Builds one ScrollItem from each string, in the same order.
    std::vector<ScrollItem> pages(items.begin(), items.end());
    Display& self = *this;  // through the virtual table
    return self.scrollScreen(pages, position, lines, thumb, kind);
}

Display::LCD_ERRORS_T MulticolorLCD::testKeyScreen(testKey key, const uint8_t& columns, const uint8_t& rows)
{
    Ugfx::drawKey(key, columns, rows);
    return LCD_OK;
}

// The value is in hundredths: 12345 gives 123.45. A double holds whole numbers exactly only up to
// 2^53, so larger amounts can lose their last digits.
double Convert_::int64_to_double(int64_t value) { return static_cast<double>(value) / 100.0; }

double Convert_::uint64_to_double(uint64_t value) { return static_cast<double>(value) / 100.0; }

// precision sets only the digits printed; the division by 100 happens regardless. 1234 gives
// "12.34" with 2 and "12.3" with 1, and 5 gives "0.05" with 2.
std::string Convert_::uint64_to_string_prec(uint64_t value, uint8_t precision)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(precision) << uint64_to_double(value);
    return out.str();
}

std::string Convert_::char_to_string_convert(const char* buffer, uint16_t length)
{
    if (!buffer)
        return std::string();
    // Takes exactly length bytes and does not stop at a zero byte, so the buffer must hold that
    // many.
    return Convert::end_symbols_delete(std::string(buffer, length), 0);
}

// Reads DDMMYYhhmm or, when the text is exactly 12 characters long, DDMMYYYYhhmm. The year counts
// from 2000 in both: "3101240930" and "310120240930" each give day 31, month 1, year 24, 09:30.
// Any other length is read as the short form, and no field is checked for range.
Convert_::Date Convert_::date_convert(const std::string& text)
{
    // A part past the end of a short text reads as 0.
    auto part = [&](size_t at, size_t n) {
        // atoi gives 0 for a part that does not start with a number, and a part cut off by the end
        // of the text is read from the digits left.
        return at < text.size() ? std::atoi(text.substr(at, n).c_str()) : 0;
    };
    Date d;
    d.day = part(0, 2);
    d.month = part(2, 2);
    size_t at = 4;
    if (text.size() == 12) {
        d.year = part(at, 4) - 2000;
        at += 4;
    } else {
        d.year = part(at, 2);
        at += 2;
    }
    d.hours = part(at, 2);
    d.minutes = part(at + 2, 2);
    return d;
}

// Counts bytes, which are characters in CP866 but not in UTF-8, where the cut can fall inside a
// letter; shorten before converting.
std::string Convert_::checkMaxLength(const std::string& text, unsigned max)
{
    return text.size() > max ? text.substr(0, max) : text;
}
