// The input screens: password dots, sum and value entry, telephone number,
// weight with tare and a large value (route). The screen layer asks for the
// whole screen again after each key; the password title is painted once per
// entry, and the sum, value and telephone entries repaint only their value's
// line while the rest of the screen is still as they drew it (the pixels are
// those of a whole redraw). Texts of an InputParam are CP866 and are
// converted here.
#include "gdisp_lld_framebuffer.h"
#include "ugfx.h"

#include <algorithm>
#include <cctype>

namespace {
coord_t c(unsigned v) { return static_cast<coord_t>(v); }
constexpr color_t kLabel = 0x630C;
constexpr color_t kWhite = 0xFFFF;
constexpr color_t kBlack = 0x0000;

void text(coord_t x, coord_t y, coord_t cx, coord_t cy, const std::string& s, const std::string& font, color_t colour,
          justify_t justify)
{
    gdispGDrawStringBox(GDISP, x, y, cx, cy, s.c_str(), gdispOpenFont(font.c_str()), colour, justify);
}

// The title of the sum and phone screens: the second model fits the font
// to the title's length.
std::string titleFont(const std::string& title)
{
    return Ugfx::lomvik ? Ugfx::getOptimalLomvikFont(static_cast<unsigned>(title.size())) : "robotoMedium24";
}

// The first `max` bytes, cut before conversion.
std::string cut(const std::string& s, size_t max) { return s.size() > max ? s.substr(0, max) : s; }

constexpr coord_t kStatusBar = 30;  // the rows above the screen's own

// The entry screens that can repaint their value alone.
enum class Entry { None, Sum, Value, Phone };

// The entry screen drawn last and every text of it but the value. Touched
// only by the screens, which the caller serialises.
struct ShownEntry {
    Entry entry = Entry::None;
    std::vector<std::string> rest;
    bool lomvik = false;
};
ShownEntry g_shown;

// Whether `entry` with these texts is on show as it was drawn last: nothing
// has been drawn below the status bar since (the status bar is redrawn by
// both ways alike), the renderer's mode is still its own and no progress bar
// runs. Then its value's line is all a new value changes: the value is drawn
// clipped to its box on a plain field that nothing else covers.
bool onShow(Entry entry, const std::vector<std::string>& rest, unsigned mode)
{
    return g_shown.entry == entry && g_shown.rest == rest && g_shown.lomvik == Ugfx::lomvik &&
           Ugfx::getCurrentScreenMode() == mode && !Ugfx::progressBarRunning() &&
           gdisp_lld_framebuffer_WrittenTo(GDISP) < kStatusBar;
}

void drawn(Entry entry, std::vector<std::string> rest)
{
    g_shown.entry = entry;
    g_shown.rest = std::move(rest);
    g_shown.lomvik = Ugfx::lomvik;
    gdisp_lld_framebuffer_MarkDrawn(GDISP);
}
} // namespace

std::string Ugfx::removeDoubleSpaces(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool lastSpace = false;
    for (char ch : text) {
        const bool space = std::isspace(static_cast<unsigned char>(ch)) != 0;
        if (!(space && lastSpace))
            out.push_back(ch);
        lastSpace = space;
    }
    return out;
}

void Ugfx::drawPasswdScreen()
{
    if (current_screen_mode == MODE_PASSWD)
        return;
    setCurrentScreenType(SCREEN_PASSWORD, 0);
    setCurrentScreenMode(MODE_PASSWD);
    drawBasicScreen();
    const coord_t W = c(width), e = c(height) / 8;
    text(0, 30, W, e + 30, lomvik ? "Введите id" : "Введите пароль", "robotoBold32", 0x8410, justifyCenter);
    text(0, e + 30, W, 2 * (e + 15), "пользователя", "robotoBold32", 0x8410, justifyCenter);
}

void Ugfx::inputPassword(const std::string& value)
{
    static const coord_t d = c(width) / 8;
    static const coord_t y = (c(height) / 6) * 5;
    const coord_t n = static_cast<coord_t>(std::min<size_t>(value.size(), 0xFFFF));
    gdispGFillArea(GDISP, 0, y - 9, c(width), c(height) - (y - 9), static_cast<color_t>(bg_color));
    const coord_t x0 = (c(width) - d * n + d) / 2;
    const color_t colour = n < 4 ? 0xE71C : 0x8410;
    for (coord_t i = 0; i < n; ++i)
        gdispGFillCircle(GDISP, x0 + i * d, y, 8, colour);
}

void Ugfx::drawInputScreen(const std::string& value, const std::string& line1, const std::string& line2)
{
    updateStatusBar();
    bottom_text_line1 = line1;
    bottom_text_line2 = line2;
    const bool shown = onShow(Entry::Sum, {line1, line2}, MODE_ENTER_VALUE);
    setCurrentScreenMode(MODE_ENTER_VALUE);
    const coord_t W = c(width), H = c(height);
    if (shown) {
        gdispGFillArea(GDISP, 0, 46, W - 16, 56, kWhite);
    } else {
        const coord_t b = line2.empty() ? 40 : 80;
        gdispGFillArea(GDISP, 0, H - b, W, b, InputScreenSettings::lower_bar_color);
        const std::string& font = InputScreenSettings::lower_bar_font;
        if (!line2.empty()) {
            text(0, H - b + 8, W, 40, line1, font, InputScreenSettings::lower_bar_text_color, justifyCenter);
            text(0, H - 40, W, 40, line2, font, InputScreenSettings::lower_bar_text_color, justifyCenter);
        } else {
            text(0, H - 40, W, 40, line1, font, InputScreenSettings::lower_bar_text_color, justifyCenter);
        }
        gdispGFillArea(GDISP, 0, 30, W, H - b - 30, kWhite);
    }
    text(0, 46, W - 16, 56, value, InputScreenSettings::input_font, InputScreenSettings::input_text_color,
         justifyRight);
    drawn(Entry::Sum, {line1, line2});
}

void Ugfx::updateInputValue(const std::string& value)
{
    const coord_t W = c(width);
    gdispGFillArea(GDISP, 0, 46, W - 16, 56, kWhite);
    text(0, 46, W - 16, 56, value, InputScreenSettings::input_font, InputScreenSettings::input_text_color,
         justifyRight);
}

void Ugfx::drawEnterSumScreen(const Display::InputParam& p)
{
    const coord_t W = c(width), H = c(height), m = lomvik ? 8 : 16;
    const coord_t t = H / 3, k = t - 20;
    updateStatusBar();
    std::vector<std::string> rest{p.lb_top_left, p.lb_top_right, p.lb_middle_left, p.lb_bottom_center_1};
    const bool shown = onShow(Entry::Value, rest, MODE_ENTER_SUM);
    setCurrentScreenMode(MODE_ENTER_SUM);
    if (shown) {
        gdispGFillArea(GDISP, m, t + k, W - 2 * m, k, kWhite);
    } else {
        gdispGFillArea(GDISP, 0, 30, W, H - 30, 0xF79E);
        gdispGFillArea(GDISP, 0, t, W, 2 * k, kWhite);
        const std::string title = removeDoubleSpaces(p.lb_top_left);
        text(m, 30, W - 2 * m, t - 30, cp866ToUtf8(title), titleFont(title), kLabel, justifyLeft);
        text(m, 30, W - 2 * m, t - 30, cp866ToUtf8(p.lb_top_right), lomvik ? "robotoRegular20" : "robotoMedium24",
             kLabel, justifyRight);
        text(m, t, W - 2 * m, k, cp866ToUtf8(p.lb_middle_left), lomvik ? "robotoRegular20" : "robotoRegular24", kLabel,
             justifyLeft);
    }
    text(m, t + k, W - 2 * m, k, cp866ToUtf8(p.input_value), "robotoRegular44", kBlack, justifyRight);
    if (!shown)
        text(0, H - 40, W, 40, cp866ToUtf8(p.lb_bottom_center_1), lomvik ? "robotoRegular20" : "robotoRegular18",
             kLabel, justifyCenter);
    drawn(Entry::Value, std::move(rest));
}

void Ugfx::updateEnterSum(const std::string& value)
{
    gdispGFillArea(GDISP, 0, 172, c(width), 52, kWhite);
    text(0, 172, 464, 52, value, "robotoRegular44", kBlack, justifyRight);
}

void Ugfx::drawInpuPhone(const Display::InputParam& p)
{
    const coord_t W = c(width), H = c(height), k = (H - 70) / 2;
    std::vector<std::string> rest{p.lb_top_left, p.lb_bottom_center_1};
    const bool shown = onShow(Entry::Phone, rest, MODE_ENTER_SUM);
    setCurrentScreenMode(MODE_ENTER_SUM);
    updateStatusBar();
    if (shown) {
        gdispGFillArea(GDISP, 16, k + 30, W - 16, k, kWhite);
    } else {
        gdispGFillArea(GDISP, 0, 30, W, k, 0xF79E);
        gdispGFillArea(GDISP, 0, k + 30, W, k, kWhite);
        gdispGFillArea(GDISP, 0, H - 40, W, 40, 0xE71C);
        const std::string title = removeDoubleSpaces(p.lb_top_left);
        text(16, 30, W - 16, k, cp866ToUtf8(title), titleFont(title), kLabel, justifyLeft);
    }
    text(16, k + 30, W - 16, k, cp866ToUtf8(p.input_value), lomvik ? "robotoRegular32" : "robotoRegular54", kBlack,
         justifyLeft);
    if (!shown)
        text(0, H - 40, W, 40, cp866ToUtf8(p.lb_bottom_center_1), "robotoRegular20", kLabel, justifyCenter);
    drawn(Entry::Phone, std::move(rest));
}

void Ugfx::drawWeightWithTare(const Display::InputParam& p)
{
    const std::string title = cp866ToUtf8(cut(p.lb_top_left, 14));
    const std::string middleLeft = cp866ToUtf8(cut(p.lb_top_middle_left, 14));
    const std::string middleRight = cp866ToUtf8(cut(p.lb_top_middle_right, 14));
    const std::string value = cp866ToUtf8(cut(p.input_value, 8));
    const std::string valueLeft = cp866ToUtf8(cut(p.input_value_left, 8));
    const std::string bottom1 = cp866ToUtf8(cut(p.lb_bottom_center_1, 40));
    const std::string bottom2 = cp866ToUtf8(cut(p.lb_bottom_center_2, 40));

    const coord_t W = c(width), H = c(height), m = lomvik ? 8 : 16, t = H / 3;
    updateStatusBar();
    setCurrentScreenMode(MODE_ENTER_SUM);
    gdispGFillArea(GDISP, 0, 30, W, H - 30, 0xF79E);
    gdispGFillArea(GDISP, 0, t, W, 2 * (t - 30), kWhite);
    text(m, 48, p.lb_top_right.empty() ? W : 300, 35, removeDoubleSpaces(title),
         lomvik ? "robotoRegular20" : "robotoMedium24", kLabel, justifyLeft);
    text(m, H / 6, W - 2 * m, 2 * (t - 30), middleLeft, "robotoRegular24", kLabel, justifyLeft);
    text(m, H / 6, W - 2 * m, 2 * (t - 30), middleRight, "robotoRegular24", kLabel, justifyRight);
    text(m, t, W - 2 * m, 2 * (t - 10), valueLeft, "robotoRegular44", kBlack, justifyLeft);
    text(m, t, W - 2 * m, 2 * (t - 10), value, "robotoRegular44", kBlack, justifyRight);
    const char* bottomFont = lomvik ? "robotoRegular20" : "robotoRegular18";
    text(0, H - 60, W, 30, bottom1, bottomFont, kLabel, justifyCenter);
    text(0, H - 60, W, 90, bottom2, bottomFont, kLabel, justifyCenter);
}

void Ugfx::drawEnterBigValScreen(const std::string& topLeft, const std::string& topRight,
                                 const std::string& middleLeft, const std::string& value, const std::string& bottom)
{
    const coord_t W = c(width), H = c(height);
    updateStatusBar();
    setCurrentScreenMode(MODE_ENTER_SUM);
    gdispGFillArea(GDISP, 0, 30, W, H - 70, kWhite);
    gdispGFillArea(GDISP, 0, H - 40, W, 40, 0xE71C);
    text(0, 48, 463, 35, topRight, "robotoMedium24", kLabel, justifyRight);
    text(16, 132, W, 35, middleLeft, "robotoRegular24", 0x8410, justifyLeft);
    text(0, 83, W - 16, H - 123, value, lomvik ? "robotoRegular84" : "robotoRegular128", kBlack, justifyRight);
    text(16, 48, topRight.empty() ? W : 300, 35, removeDoubleSpaces(topLeft), "robotoMedium24", kLabel, justifyLeft);
    text(0, H - 40, W, 40, bottom, "robotoRegular20", kLabel, justifyCenter);
}
