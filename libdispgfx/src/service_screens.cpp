// Screens for setting the clock, reading long texts, testing the keypad and
// testing the panel. Their texts are UTF-8 already (the date and time are
// ASCII digits and separators).
#include "platform/ticks.h"
#include "ugfx.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace {
coord_t c(unsigned v) { return static_cast<coord_t>(v); }

// Shared by the cell positions, the background fill and the text box; the three must agree, or
// repainting a cell would leave parts of the old one or cut into its neighbour.
constexpr coord_t kCellW = 24, kCellH = 44;

// Cell i of the date-time editor: the date's characters, then the time's.
// False for an index outside both.
bool dateTimeCell(const Display::DateTime& v, int i, coord_t& x, coord_t& y, std::string& ch)
{
    const int dateLen = static_cast<int>(v.date.size()), timeLen = static_cast<int>(v.time.size());
    // The editor's cursor minus 1 arrives here as the index, so a cursor of 0 or one past the last
    // character is rejected and nothing is drawn for it.
    if (i < 0 || i >= dateLen + timeLen)
        return false;
    const bool inDate = i < dateLen;
    const int len = inDate ? dateLen : timeLen;
    const int at = inDate ? i : i - dateLen;
    // Each line is centred by its own length. At a width of 480 a ten-character date starts at
    // (480 - 240) / 2 = 120, so its fourth cell is at 192; a five-character time starts at 180.
    x = (c(Ugfx::width) - kCellW * len) / 2 + kCellW * at;
    y = inDate ? 93 : 165;
    // Takes one byte as one character, which holds only while the date and time stay ASCII.
    ch = (inDate ? v.date : v.time).substr(static_cast<size_t>(at), 1);
    return true;
}

void drawDateTimeCell(const Display::DateTime& v, int i, color_t background)
{
    coord_t x, y;
    std::string ch;
    if (!dateTimeCell(v, i, x, y, ch))
        return;
    // The fill erases the previous character and also shows whether the cell is selected, so it
    // has to come before the text.
    gdispGFillArea(GDISP, x, y, kCellW, kCellH, background);
    TextLine line;
    line.x = static_cast<unsigned>(x);
    line.y = static_cast<unsigned>(y);
    line.cx = kCellW;
    line.cy = kCellH;
    line.font = "robotoMedium";
    line.font_size = 44;
    line.color = DARK_GRAY;
    line.position = justifyCenter;
    NotificationHandler::drawStrings({line}, {ch}, false);
}

// Waits `ms` of the platform clock.
void waitPlatform(unsigned ms)
{
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    // The condition variable is local and the predicate stays false, so no notification can end
    // the wait early; only the elapsed ticks do. The calling thread is blocked meanwhile.
    Platform_TickWaitFor(cv, lk, Platform_MsToTicks(ms), [] { return false; });
}

// Packs 8-bit channels into 5, 6 and 5 bits by dropping the low bits: (255, 0, 0) gives 0xF800.
// Arguments must stay within 0 to 255, or a channel spills into its neighbour.
color_t rgb565(unsigned r, unsigned g, unsigned b)
{
    return static_cast<color_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}
} // namespace

// `cursor` counts from 1. The first call draws the whole screen; while the mode stays
// MODE_DATETIME, later calls repaint just the cell entered and the cell left.
void Ugfx::drawDateTimeScreen(uint8_t cursor, const Display::DateTime& value)
{
    const int total = static_cast<int>(value.date.size() + value.time.size());
    if (current_screen_mode == MODE_DATETIME) {
        // The old selection must be saved before it is overwritten. Going from cursor 3 to 4 gives
        // unselected_item 2 and selected_item 3.
        unselected_item = selected_item;
        selected_item = cursor - 1;
    } else {
        selected_item = cursor - 1;
        unselected_item = cursor - 1;
        setCurrentScreenMode(MODE_DATETIME);
        drawBasicScreen();
        const coord_t W = c(width), H = c(height);
        gdispGDrawStringBox(GDISP, 0, 48, W, 34, "Введите дату и время", gdispOpenFont("robotoMedium24"),
                            toRgb565(DARK_GRAY), justifyCenter);
        gdispGFillArea(GDISP, 0, H - 40, 480, 40, 0xE71C);
        gdispGDrawStringBox(GDISP, 0, H - 40, 480, 40, "Переключиться - « _ »   Сохранение - «Ввод»",
                            gdispOpenFont("robotoRegular20"), 0x630C, justifyCenter);
        drawImage(210, 246, images.arrows);
        for (int i = 0; i < total; ++i)
            drawDateTimeCell(value, i, i == selected_item ? 0xFFFF : static_cast<color_t>(bg_color));
        return;
    }
    // Both cells are drawn from the value passed in now, so a digit changed in the cell just left
    // appears as the cursor moves on. An unmoved cursor repaints nothing.
    if (selected_item != unselected_item) {
        drawDateTimeCell(value, selected_item, 0xFFFF);
        drawDateTimeCell(value, unselected_item, static_cast<color_t>(bg_color));
    }
}

// Drawing starts at the first item whatever `position` is: the caller passes the lines to be seen,
// and `position` places only the scrollbar.
void Ugfx::drawScrollScreen(const std::vector<Display::ScrollItem>& items, uint64_t position, uint8_t lines,
                            bool scrollbar, unsigned kind)
{
    if (lines == 0)
        return;  // no line height to divide by
    setCurrentScreenMode(MODE_SCROLL_SCREEN);
    setCurrentScreenType(SCREEN_SCROLL, kind);
    drawBasicScreen();
    const coord_t W = c(width), H = c(height);
    const coord_t h = (H - 30) / lines;
    const color_t colour =
        kind == NOTIFICATION_INFO || kind == NOTIFICATION_WARNING || kind == NOTIFICATION_OK ? 0xFFFF : 0x0000;
    for (coord_t i = 0; i < lines; ++i) {
        // The try is inside the loop, so when there are fewer items than lines each missing one is
        // logged and its row left empty, without ending the drawing.
        try {
            const Display::ScrollItem& item = items.at(static_cast<size_t>(i));
            gdispGDrawStringBox(GDISP, 10, i * h + 30, W - 20, h, item.text.c_str(),
                                gdispOpenFont(item.header || item.footer ? "robotoRegular32" : "robotoRegular24"),
                                colour, item.alignCenter ? justifyCenter : justifyLeft);
        } catch (const std::out_of_range& e) {
            std::printf("%s, %s!\n", __PRETTY_FUNCTION__, e.what());
            std::fflush(stdout);
        }
    }
    // `position` is a percentage, and above 100 no bar is drawn. The bar is one line high and
    // travels H - h - 30 pixels: with H = 320 and h = 58, position 50 puts it at 146 and 100 at
    // 262, ending exactly at the bottom.
    if (scrollbar && position <= 100) {
        const coord_t y = static_cast<coord_t>(std::round(static_cast<double>(H - h - 30) / 100 *
                                                          static_cast<double>(position))) +
                          30;
        gdispGFillArea(GDISP, W - 10, y, 10, h, toRgb565(DARK_GRAY));
    }
}

void Ugfx::drawKey(Display::testKey key, const uint8_t& columns, const uint8_t& rows)
{
    if (columns == 0 || rows == 0)
        return;  // no cell size to divide by
    // Key positions count from 0 in a grid below the top 30 pixels. For a 480 by 320 screen with 8
    // columns and 5 rows, cells are 60 by 58, and the key at (2, 1) starts at x = 120, y = 88.
    const coord_t cw = c(width) / columns, rh = (c(height) - 30) / rows;
    const coord_t x = key.xPos * cw, y = key.yPos * rh + 30;
    const coord_t w = key.isDoubleKey ? 2 * cw : cw;
    gdispGFillArea(GDISP, x, y, w, rh, 0x0000);
    // Filling one pixel inside the black rectangle leaves it visible as the key's outline.
    gdispGFillArea(GDISP, x + 1, y + 1, w - 2, rh - 2, key.isOn ? 0x0660 : 0xF79E);
    gdispGDrawStringBox(GDISP, x, y, w, rh, key.name.c_str(), gdispOpenFont("robotoRegular24"), 0x0000,
                        justifyCenter);
}

// Blocks the caller for about 12 seconds: three plain colours and one gradient picture, 3 seconds
// each. The panel is left showing the gradient.
void Ugfx::testDisplay()
{
    const coord_t W = c(width), H = c(height);
    for (color_t colour : {color_t(0xF800), color_t(0x07E0), color_t(0x001F)}) {
        gdispGFillArea(GDISP, 0, 0, W, H, colour);
        updateLCD();
        waitPlatform(3000);
    }
    // The upper half fades from red to green and the lower from green to blue, one line at a time.
    // At y = 80 of 160, t is 0.5, so the upper line gets red 128 and green 127.
    const coord_t half = H / 2;
    for (coord_t y = 0; y < half; ++y) {
        const double t = static_cast<double>(y) / half;
        const auto red = static_cast<unsigned>(std::lround(255 * (1 - t)));
        const auto green = static_cast<unsigned>(255 * t);
        gdispGFillArea(GDISP, 0, y, W, 1, rgb565(red, green, 0));
    }
    for (coord_t y = 0; y < half; ++y) {
        const double t = static_cast<double>(y) / half;
        const auto green = static_cast<unsigned>(std::floor(255 * (1 - t)));
        const auto blue = static_cast<unsigned>(255 * t);
        gdispGFillArea(GDISP, 0, half + y, W, 1, rgb565(0, green, blue));
    }
    // Both halves are finished before this update, so they are shown and timed as one picture.
    updateLCD();
    waitPlatform(3000);
}
