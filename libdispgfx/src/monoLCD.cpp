// The monochrome character panel (see monoLCD.h). The frame is width / 8
// bytes a pixel row, rows from the top, most significant bit leftmost, a set
// bit dark. The animation thread waits on the platform clock, so tests move
// it with manual ticks.
#include "monoLCD.h"

#include "panels/lcdbuyer_api.h"
#include "panels/lcdmono_api.h"
#include "platform/ticks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {
constexpr unsigned kGlyphBytes = 16;  // 8x16: one byte a scan line
constexpr unsigned kBarStart = 8;
// Both rows belong to the bar, which makes it nine rows high and needs a frame of at least 63
// rows.
constexpr unsigned kBarTop = 54, kBarBottom = 62;
constexpr int kMessageColumn = 7;  // right of a picture
const char kLoadFontFn[] = "Display::LCD_ERRORS_T MonoLCD::loadFont()";
} // namespace

// Buffers, font and panel are set up before the thread starts, because loaderRoutine uses them. A
// 128x64 panel gets 1024 bytes a frame. A font that fails to load is reported, but construction
// goes on with the zeroed glyphs.
MonoLCD::MonoLCD(unsigned w, unsigned h, DISPLAY_T type, COUNTRY_T c, KASSA_T model)
{
    width = w;
    height = h;
    displayType = type;
    country = c;
    kassa = model;
    frameSize = size_t(w) * h / 8;
    frame_.reset(new char[frameSize]());
    savedFrame_.reset(new char[frameSize]());
    font_.reset(new uint8_t[fontSize]());
    buffer = frame_.get();
    bufferSaved = savedFrame_.get();
    if (loadFont() != LCD_OK)
        std::printf(">>>>>>>>>>>>>>> ERROR WHILE LOADING FONT! <<<<<<<<<<<<<<<<<\n");
    if (displayType == DISPLAY_BUYER)
        LcdBuyer_API_Init();
    else
        LcdMono_API_Init(kassa == LOMVIK ? 1 : 0);
    loaderThread_ = std::thread(&MonoLCD::loaderRoutine, this);
}

// The flag is set under the mutex so that the thread cannot test it, miss the change and then
// sleep through the notification. The join has to finish before the members go, since the thread
// uses the buffers, and destroying a joinable std::thread ends the program.
MonoLCD::~MonoLCD()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    loaderCv_.notify_all();
    if (loaderThread_.joinable())
        loaderThread_.join();
}

// Sends the whole frame. The loader thread calls this with mutex_ held, so locking mutex_ here
// would deadlock.
Display::LCD_ERRORS_T MonoLCD::lcdUpdate()
{
    const auto* frame = reinterpret_cast<const uint8_t*>(buffer);
    if (displayType == DISPLAY_BUYER)
        LcdBuyer_API_UpdateScreen(frame);
    else
        LcdMono_API_UpdateScreen(frame);
    return LCD_OK;
}

// Clears the frame in memory; the panel keeps its old picture until the next lcdUpdate.
Display::LCD_ERRORS_T MonoLCD::lcdClear()
{
    std::memset(buffer, 0, frameSize);
    return LCD_OK;
}

Display::LCD_ERRORS_T MonoLCD::loadFont()
{
    std::ifstream in(fontFile, std::ios::binary);
    if (!in) {
        std::printf("%s ERROR! Can't open font file '%s'!\n", kLoadFontFn, fontFile.c_str());
        return LCD_ERROR;
    }
    // Taken only whole: a short file leaves every glyph blank.
    std::vector<char> bytes(fontSize);
    in.read(bytes.data(), static_cast<std::streamsize>(fontSize));
    if (static_cast<size_t>(in.gcount()) < fontSize) {
        std::printf("%s ERROR! Font file read error!\n", kLoadFontFn);
        return LCD_ERROR;
    }
    std::memcpy(font_.get(), bytes.data(), fontSize);
    return LCD_OK;
}

// Takes the last frameSize bytes of the file as pixels and skips whatever comes before them
// without parsing it: for a 1024 byte frame, a file of 1086 bytes is read from offset 62. Rows and
// bits are copied as stored. A file that cannot be opened or is too small leaves the frame
// cleared.
Display::LCD_ERRORS_T MonoLCD::bmpDraw(const std::string& path)
{
    lcdClear();
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return LCD_ERROR;
    const std::streamoff size = in.tellg();
    if (size < static_cast<std::streamoff>(frameSize))
        return LCD_ERROR;
    in.seekg(size - static_cast<std::streamoff>(frameSize));
    in.read(buffer, static_cast<std::streamsize>(frameSize));
    return static_cast<size_t>(in.gcount()) == frameSize ? LCD_OK : LCD_ERROR;
}

// Draws from column pos, counted from 1, and blanks the rest of the row so that a longer old text
// leaves no tail. With pos = 5, "abc" fills columns 5 to 7 and spaces follow from 8 to kColumns;
// columns 1 to 4 stay. Characters past the last column are refused by symbolDraw, which turns the
// result into LCD_ERROR while the loop goes on.
Display::LCD_ERRORS_T MonoLCD::stringDraw(const StrParam& line)
{
    const int start = int(line.pos) - 1;
    int count = std::min<int>(int(line.str.size()), int(kColumns));
    // A start just past the last column still makes one attempt, so the caller gets LCD_ERROR even
    // for an empty string.
    if (start == int(kColumns))
        count = 1;
    LCD_ERRORS_T result = LCD_OK;
    SymParam sym;
    sym.row = line.numStr;
    sym.bright = line.bright;
    sym.underline = line.underlining;
    sym.overline = line.overlining;
    auto draw = [&](uint8_t symbol, int column) {
        sym.symbol = symbol;
        // Without the clamp, column 257 would wrap to 1 in the cast and land at the left edge.
        sym.column = static_cast<uint8_t>(std::clamp(column, 0, 255));
        if (symbolDraw(sym) != LCD_OK && result == LCD_OK)
            result = LCD_ERROR;
    };
    for (int k = 1; k <= count; ++k)
        draw(static_cast<uint8_t>(line.str[size_t(k - 1)]), start + k);
    if (count < int(kColumns))
        for (int column = start + count + 1; column <= int(kColumns); ++column)
            draw(' ', column);
    return result;
}

Display::LCD_ERRORS_T MonoLCD::symbolDraw(const SymParam& sym)
{
    // Row 0, which screen records carry, would write before the frame.
    if (sym.column < 1 || sym.column > kColumns || sym.row < 1 || sym.row > kRows)
        return LCD_ERROR;
    pushSymbolToBuffer(sym);
    return LCD_OK;
}

void MonoLCD::pushSymbolToBuffer(const SymParam& sym)
{
    if (sym.column < 1 || sym.column > kColumns || sym.row < 1 || sym.row > kRows)
        return;
    const size_t stride = width / 8;
    auto* frame = reinterpret_cast<uint8_t*>(buffer);
    for (unsigned s = 0; s < kGlyphBytes; ++s) {
        // One glyph column is one byte. At width 128 the stride is 16, so row 2, column 3 starts
        // at byte (16 + 0) * 16 + 2 = 258. Scan lines below the end of a short frame are cut off.
        const size_t at = ((size_t(sym.row) - 1) * kGlyphBytes + s) * stride + (sym.column - 1u);
        if (at >= frameSize)
            return;
        uint8_t bits = font_[size_t(sym.symbol) * kGlyphBytes + s];
        if (sym.bright)
            bits = static_cast<uint8_t>(~bits);
        // Tested after the inversion, so the line comes out dark on a bright symbol as well.
        if ((sym.overline && s == 0) || (sym.underline && s == kGlyphBytes - 1))
            bits = 0xFF;
        frame[at] = bits;
    }
}

// Only changes the state and prepares the frame; the text, the bar and the transfer to the panel
// are left to loaderRoutine. The lock also covers lcdClear and bmpDraw, because the thread writes
// to the same buffer.
Display::LCD_ERRORS_T MonoLCD::loader(LOADER_MODE mode, const LoaderParam& param)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Serves two ends: UPDATE_PARAM returns to this mode after its one step, and a running
        // mode kept here lets the thread wake for the last bar after OFF or RESET.
        previousLoaderMode_ = loaderMode_;
        loaderMode_ = mode;
        if (mode == ON_UNDEFINED || mode == ON_DEFINED || mode == UPDATE_PARAM) {
            lcdClear();
            // A period of 0 would spin the thread.
            period_ = std::max<unsigned>(param.freq, 1);
            // Each call replaces the message (the assignment itself appends).
            loaderParam_.textParam.param.clear();
            loaderParam_.textParam = param.textParam;
            if (!param.textParam.imgPath.empty())
                bmpDraw(param.textParam.imgPath);
        } else {
            period_ = 1;
            loaderParam_.textParam.imgPath.clear();
        }
        due_ = Platform_Ticks() + period_;
        // Tells a sleeping thread that due_ has moved, even when the mode is the same as before.
        ++changes_;
    }
    loaderCv_.notify_all();
    return LCD_OK;
}

Display::LOADER_MODE MonoLCD::loaderMode()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return loaderMode_;
}

// Runs with mutex_ held except while it waits, so each step sees one consistent set of mode,
// message and frame. Each full sweep flips fill: one sweep darkens the bar from the left, the next
// one empties it.
void MonoLCD::loaderRoutine()
{
    // With width 128 end is 119, for which loaderDrawBar fills all bytes between the two ends.
    // Sweeps draw 8 to 118 and then turn round; a panel of 17 pixels or fewer keeps a single
    // position.
    const unsigned end = width > kBarStart + 9 ? width - 9 : kBarStart;
    unsigned position = kBarStart;
    bool fill = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // RESET rests like OFF: after its one full bar the thread waits
        // instead of redrawing that bar every period.
        auto idle = [](LOADER_MODE m) { return m == OFF || m == RESET; };
        loaderCv_.wait(lock, [&] { return stopping_ || !idle(loaderMode_) || !idle(previousLoaderMode_); });
        if (stopping_)
            return;
        // The step comes one period after the last step or loader call; a
        // new call starts the wait again.
        const unsigned seen = changes_;
        Platform_TickWaitUntil(loaderCv_, lock, due_, [&] { return stopping_ || changes_ != seen; });
        if (stopping_)
            return;
        if (changes_ != seen)
            continue;
        // Set before the frame goes out, so that whoever sees the frame
        // and moves the clock finds the next step already due.
        due_ = Platform_Ticks() + period_;
        switch (loaderMode_) {
        case OFF:
        case RESET:
            loaderDrawBar(end, true);
            position = kBarStart;
            // Makes both modes idle, so the next pass rests in the wait.
            previousLoaderMode_ = loaderMode_;
            break;
        case ON_UNDEFINED:
        case ON_DEFINED:
            if (position >= kBarStart && position <= end) {
                loaderDrawMess();
                loaderDrawBar(position, fill);
                ++position;
            }
            if (position >= end) {
                position = kBarStart;
                fill = !fill;
            }
            break;
        case UPDATE_PARAM:
            // Changes only the frame; the text reaches the panel with the next bar drawn.
            loaderDrawMess();
            loaderMode_ = previousLoaderMode_;
            break;
        }
    }
}

void MonoLCD::loaderDrawBar(unsigned position, bool fill)
{
    const size_t stride = width / 8;
    // With a stride of 1, last - 1 would wrap round and the memset below would run far past the
    // frame.
    if (stride < 2)
        return;
    const size_t last = stride - 1;
    auto* frame = reinterpret_cast<uint8_t*>(buffer);
    auto row = [&](unsigned y) -> uint8_t* { return size_t(y + 1) * stride <= frameSize ? frame + y * stride : nullptr; };
    for (unsigned y = kBarTop; y <= kBarBottom; ++y) {
        uint8_t* r = row(y);
        if (!r)
            return;
        if (y == kBarTop || y == kBarBottom) {
            std::memset(r + 1, 0xFF, last - 1);
            r[0] = 0x03;
            r[last] = 0xC0;
            continue;
        }
        r[0] = 0x02;
        r[last] = 0x40;
        // Rows 55 and 61 get side lines but no fill, which keeps a gap between the outline and the
        // filled rows 56 to 60.
        if (y < kBarTop + 2 || y > kBarBottom - 2)
            continue;
        const uint8_t fillByte = fill ? 0xFF : 0x00;
        // Position 10 gives q = 11: whole = 1 and a remainder of 3, so byte 1 gets its four left
        // bits, 0xF0, and the bytes after it the opposite shade. Emptying uses 0x0F there instead.
        // With no remainder, the bytes from whole onwards stay as the earlier step left them.
        const unsigned q = position + 1;
        const size_t whole = q / 8;
        for (size_t b = 1; b < whole && b < last; ++b)
            r[b] = fillByte;
        if (q % 8 != 0) {
            if (whole < last) {
                const uint8_t lead = static_cast<uint8_t>(0xFF00u >> (q % 8 + 1));
                r[whole] = fill ? lead : static_cast<uint8_t>(~lead);
            }
            for (size_t b = whole + 1; b < last; ++b)
                r[b] = static_cast<uint8_t>(~fillByte);
        }
    }
    lcdUpdate();
}

void MonoLCD::loaderDrawMess()
{
    for (const StrParam& line : loaderParam_.textParam.param) {
        // A copy, because the stored message is drawn again at each step and would gain blanks
        // every time. Five characters get (9 - 5) / 2 + 1 = 3 blanks and so start at column 10;
        // from eleven characters on there are none.
        StrParam centred(line);
        const int blanks = std::max((9 - int(line.str.size())) / 2 + 1, 0);
        centred.str.insert(0, size_t(blanks), ' ');
        centred.pos = kMessageColumn;
        stringDraw(centred);
    }
}
