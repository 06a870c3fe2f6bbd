// Lcd: construction, the character frames and their text primitives, the
// customer display lines, the status text and the colour display's wrappers.
#include "lcd.h"

#include "EncodeConvertor.h"
#include "bsp.h"
#include "convert.h"
#include "graph_api.h"
#include "logstore/logstore.h"
#include "platform/ticks.h"
#include "varno_test_api.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

// Draws text into one-bit frames in memory and passes status bar, screen and loader calls on to
// the colour display object. string_draw works through symbol_draw down to byte_to_bufer_load,
// which writes a glyph's pixel rows into the cashier or buyer frame. The two-line customer
// messages go to buyerDisplay instead. Calls such as displayUpdate take lcdMutex, which is not
// recursive; the drawing primitives and the methods named Unlocked take no lock and leave that to
// their caller.
uint8_t global_buf[Lcd::kFrameSize];

const std::string Lcd::_nameFileModifyBanner = "/Varno/ico/promo/modify_banner.png";

namespace {
constexpr unsigned kLineBytes = 256;
// Also serves as the number of bytes in a pixel row: a text line is 16 rows of 16 bytes, which
// makes the 256 above.
constexpr unsigned kGlyphRows = 16;

// Writes the low byte first, as BMP requires, whatever the host's byte order: 2834 (0x0B12)
// becomes 12 0B.
void put16(uint8_t* at, uint16_t v)
{
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The header of a 1086-byte one-bit 128x64 BMP: white 0, black 1.
void writeBmpHeader(uint8_t* h)
{
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, Lcd::kBmpSize);
    put16(h + 6, 0);
    put16(h + 8, 0);
    put32(h + 10, Lcd::kBmpHeaderSize);
    put32(h + 14, 40);
    put32(h + 18, 128);
    // A positive height means, in BMP, that the rows are stored from the bottom up.
    put32(h + 22, 64);
    put16(h + 26, 1);
    put16(h + 28, 1);
    put32(h + 30, 0);
    put32(h + 34, 0);
    put32(h + 38, 2834);
    put32(h + 42, 2834);
    put32(h + 46, 2);
    put32(h + 50, 2);
    // Two entries of blue, green, red and a fourth byte; they end the header at 54 + 8 = 62 bytes.
    const uint8_t palette[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF};
    std::memcpy(h + 54, palette, sizeof palette);
}

size_t textLength(const char* text) { return text ? std::strlen(text) : 0; }
} // namespace

// The order matters: font has to be sized before font_load reads into it, and buyerLineLength set
// before the greeting is centred. The 4096 font bytes are 256 glyphs of 16 rows.
Lcd::Lcd(std::shared_ptr<VARNO_TEST_API> api)
{
    writeBmpHeader(bmpHeader);
    logWARN_c(0, "%s", "----====Display::TARVEL====----");
    display = new MulticolorLCD(480, 272, Display::DISPLAY_CASHIER, Display::COUNTRY_RF, Display::TARVEL);
    testApi = std::move(api);
    convert = std::make_unique<Convert>();
    buyerLineLength = static_cast<uint8_t>(buyerDisplay.getLineLength());
    drawerRefresh = true;
    screenReady = false;
    fontSize = 4096;
    font.assign(fontSize, 0);
    cashierBufSize = kFrameSize;
    cashierBuf.assign(cashierBufSize, 0);
    buyerBufSize = kFrameSize / 2;
    buyerBuf.assign(buyerBufSize, 0);
    cashierShadow.assign(cashierBufSize, 0);
    std::memset(global_buf, 0, sizeof global_buf);
    overline = underline = false;
    windowCapacity = 200;
    windowFirst.assign(windowCapacity, 0);
    windowLast.assign(windowCapacity, 0);
    listFirstRow = listLastRow = 0;
    font_load("keyrus.fnt");
    multiplyMode = false;
    brightMask = 0;
    loaderActive = loaderRedraw = loaderStop = false;
    loaderBarPos = 8;
    loaderBarFill = true;
    initNotificationNames();
    initinputScreenNames();
    initPictureIdNames();
    lcd_draw_buyer_mess(CP866_TEXT("Добро"), CP866_TEXT("Пожаловать!"));
}

Lcd::~Lcd()
{
    // Kept for the life of the process by the program; a test's Lcd lets it go.
    delete display;
    display = nullptr;
}

// Returns 0 whether or not the file was read. A missing file leaves the font as it was, which
// during construction means blank glyphs; a short one is logged and keeps what was read.
uint32_t Lcd::font_load(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    const size_t got = std::fread(font.data(), 1, fontSize, f);
    if (got < fontSize)
        logERR_c(0, "утверждение (rc) == 0 провалено: %s", std::strerror(errno));
    std::fclose(f);
    return 0;
}

std::vector<uint8_t>& Lcd::frame(display_t disp) { return disp == DISPLAY_CASHIER ? cashierBuf : buyerBuf; }

uint32_t Lcd::byte_to_bufer_load(display_t disp, unsigned line, pos_t col, unsigned row, bright_t bright,
                                 unsigned char ch)
{
    std::vector<uint8_t>& buf = frame(disp);
    // Lines and columns the frame has no room for are ignored.
    if (line < 1 || col < 1 || col > symbolSize || row >= kGlyphRows)
        return 0;
    const size_t base = (line - 1) * kLineBytes;
    if (base + kLineBytes > buf.size())
        return 0;
    // The line replaces the glyph's top row and returns before the inversions below, so it stays
    // 0xFF in inverted cells too.
    if (row == 0 && overline) {
        buf[base + (col - 1)] = 0xFF;
        return 0;
    }
    if (row == kGlyphRows - 1 && underline) {
        buf[base + kGlyphRows * (kGlyphRows - 1) + (col - 1)] = 0xFF;
        return 0;
    }
    const size_t glyph = size_t(kGlyphRows) * ch + row;
    uint8_t b = glyph < font.size() ? font[glyph] : 0;
    if (bright == BRIGHT_ON)
        b = static_cast<uint8_t>(~b);
    // Column 1 is bit 0. The test against 32 keeps the shift within the mask, and a marked column
    // drawn with BRIGHT_ON is inverted twice, back to normal.
    if (col - 1 < 32 && (brightMask >> (col - 1)) & 1u)
        b = static_cast<uint8_t>(~b);
    buf[base + kGlyphRows * row + (col - 1)] = b;
    return 0;
}

int Lcd::symbol_draw(display_t disp, unsigned line, pos_t col, bright_t bright, unsigned char ch)
{
    if (col > symbolSize)
        return 0;
    for (unsigned r = 0; r < kGlyphRows; ++r)
        byte_to_bufer_load(disp, line, col, r, bright, ch);
    return 0;
}

// The mark stays until sym_bright_reset and affects that column on whatever line is drawn next, in
// either frame.
void Lcd::sym_bright_set(unsigned col)
{
    if (col >= 1 && col - 1 < 32)
        brightMask |= 1u << (col - 1);
}

void Lcd::sym_bright_reset() { brightMask = 0; }

// Returns what doesn't fit on one line, or an empty string. The added zero byte counts in the
// size: with symbolSize 16, a text of 20 gives 4 characters and a size of 5.
std::string Lcd::line_transfer(const std::string& text)
{
    const size_t n = textLength(text.c_str());
    if (n <= symbolSize)
        return std::string();
    return text.substr(symbolSize, n - symbolSize) + std::string(1, '\0');
}

uint32_t Lcd::buf_clear(display_t disp)
{
    if (disp == DISPLAY_CASHIER)
        std::fill(cashierBuf.begin(), cashierBuf.end(), 0);
    else if (disp == DISPLAY_BUYER)
        std::fill(buyerBuf.begin(), buyerBuf.end(), 0);
    return 0;
}

int Lcd::lcd_clear(display_t disp)
{
    buf_clear(disp);
    return 0;
}

void Lcd::lcd_update(matrix_lcd_t m)
{
    if (m != MATRIX_CASHIER)
        return;
    // Every refresh of the cashier matrix is a new frame for screen_create.
    screenReady = true;
    if (display)
        display->lcdUpdate();
}

// The overload with a display argument takes no lock, so it can be called here while lcdMutex is
// held.
void Lcd::lcd_clear()
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    lcd_clear(DISPLAY_CASHIER);
    lcd_update(MATRIX_CASHIER);
}

void Lcd::lcd_clear_buyer()
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    lcd_clear(DISPLAY_BUYER);
    lcd_update(MATRIX_BUYER);
}

void Lcd::test_LCD()
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    display->testDisplay();
}

// Fills the rest of the line with blanks so that older, longer text doesn't show through, and cuts
// what doesn't fit. The event carries the whole text and goes out even when the column is refused.
int Lcd::string_draw(display_t disp, unsigned line, pos_t col, bright_t bright, const char* text)
{
    const std::string whole = text ? std::string(text) : std::string();
    stringDrawEvent(bright, line, whole, col, disp);
    if (col < 1 || col > symbolSize)
        return 0;
    pos_t c = col;
    for (size_t i = 0; i < whole.size() && c <= symbolSize; ++i, ++c)
        symbol_draw(disp, line, c, bright, static_cast<unsigned char>(whole[i]));
    for (; c <= symbolSize; ++c)
        symbol_draw(disp, line, c, bright, ' ');
    return 0;
}

// Takes lcdMutex itself, so the caller must not hold it. The events carry the text without the
// centring.
void Lcd::lcd_draw_buyer_mess(std::string first, std::string second)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    buyerDisplay.showString(align_center(first, buyerLineLength), 0);
    stringDrawEvent(BRIGHT_OFF, strNum[0], first, 1, DISPLAY_BUYER);
    buyerDisplay.showString(align_center(second, buyerLineLength), 1);
    stringDrawEvent(BRIGHT_OFF, strNum[1], second, 1, DISPLAY_BUYER);
}

std::string Lcd::align_right(const std::string& text)
{
    if (text.size() >= symbolSize)
        return text;
    return std::string(symbolSize - text.size(), ' ') + text;
}

// Pads on the left alone, with an odd space rounded down: five characters in a width of 20 get
// seven spaces. Longer text is not cut.
std::string Lcd::align_center(const std::string& text, uint8_t width)
{
    if (text.size() >= width)
        return text;
    return std::string((width - text.size()) / 2, ' ') + text;
}

Display::TextParam Lcd::getDisplayParam(const std::vector<std::string>& lines, const std::string& picture)
{
    Display::TextParam out;
    for (const std::string& line : lines)
        if (!line.empty())
            out.param.emplace_back(line);
    out.imgPath = picture;
    return out;
}

// Takes the last kFrameSize bytes of the file, so the header's length doesn't matter. Returns -1
// for a file that can't be opened, -2 for too small a frame and -3 for a short file.
int Lcd::bmp_cashier_draw(const std::string& path)
{
    if (cashierBufSize < kFrameSize)
        return -2;
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) {
        logINFO_c(0, "%s", "Error:: Bmp file not found!");
        return -1;
    }
    uint8_t raster[kFrameSize];
    size_t got = 0;
    if (std::fseek(f, -static_cast<long>(kFrameSize), SEEK_END) == 0)
        got = std::fread(raster, 1, kFrameSize, f);
    std::fclose(f);
    // A short file leaves the frame as it was.
    if (got < kFrameSize)
        return -3;
    std::memcpy(cashierBuf.data(), raster, kFrameSize);
    // With drawerRefresh set, as the constructor leaves it, the shadow and global_buf are not
    // updated.
    if (drawerRefresh) {
        g_bsp_lcd_drawer_update();
        return 0;
    }
    cashierShadow = cashierBuf;
    std::memcpy(global_buf, cashierShadow.data(), kFrameSize);
    return 0;
}

// The predicate is false throughout and nobody else knows the local condition variable, so just
// the tick count ends the wait.
void Lcd::waitTicks(uint32_t ticks)
{
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    Platform_TickWaitFor(cv, lk, ticks, [] { return false; });
}

// ---- the colour display ----

Display::LCD_ERRORS_T Lcd::updateStatusBarUnlocked(const std::string& text)
{
    Display::StatusBarParam param;
    param.text = text;
    return display->setStatusBar(param, Display::BAR_UPDATE_TXT);
}

Display::LCD_ERRORS_T Lcd::updateStatusBar(const std::string& text)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    return updateStatusBarUnlocked(text);
}

void Lcd::outTimeInTray(bool show)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    if (display)
        display->setOutTimeInTray(show);
}

Display::LCD_ERRORS_T Lcd::displaySetStatusBar(const Display::StatusBarParam& param, Display::BAR_UPDATE_T what)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    return display->setStatusBar(param, what);
}

Display::LCD_ERRORS_T Lcd::displayRedrawStatusBar()
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    return display->updateStatusBar();
}

Display::LCD_ERRORS_T Lcd::displayGetStatusBar(Display::StatusBarParam& param, uint32_t& colour)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    return display->getStatusBar(param, colour);
}

// For callers that already hold lcdMutex; locking it a second time on the same thread would be
// undefined behaviour.
Display::LCD_ERRORS_T Lcd::displaySetScreenTypeUnlocked(uint8_t type) { return display->setScreenType(type); }

Display::LCD_ERRORS_T Lcd::displaySetScreenType(uint8_t type)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    return displaySetScreenTypeUnlocked(type);
}

Display::LCD_ERRORS_T Lcd::displaySetScreenMode(uint8_t mode)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    return display->setScreenMode(mode);
}

Display::LCD_ERRORS_T Lcd::displayClearUnlocked() { return display->lcdClear(); }

Display::LCD_ERRORS_T Lcd::displayClear()
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    return displayClearUnlocked();
}

Display::LCD_ERRORS_T Lcd::displayUpdate()
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    return display->lcdUpdate();
}

Display::LCD_ERRORS_T Lcd::displayLoaderUnlocked(Display::LOADER_MODE mode, const Display::LoaderParam& param)
{
    return display->loader(mode, param);
}

Display::LCD_ERRORS_T Lcd::displayLoader(Display::LOADER_MODE mode, const Display::LoaderParam& param)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    return displayLoaderUnlocked(mode, param);
}
