// The monochrome panel through the stand-ins of its panel libraries: the font
// file, character cells, the loader's bar on manual ticks, the two panels.
#include "dispgfx_fixture.h"
#include "monoLCD.h"
#include "panels/lcdbuyer_api.h"
#include "panels/lcdmono_api.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "pngmono/pngimage.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {
using Glyph = std::array<uint8_t, 16>;
// Bytes in one pixel line of the frame: 128 pixels at one bit each.
constexpr unsigned kStride = 16;

// A file that can't be opened gives an empty string, and GlyphOf then returns blank glyphs. The
// size check in the KeyrusFont test is what tells such a run from a good one.
std::string FontBytes()
{
    std::ifstream in(DISPGFX_FONT, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The font has 16 bytes per character, one for each pixel line, in code order: 0x80 starts at byte
// 128 * 16 = 2048. Lines past the end of the data stay zero.
Glyph GlyphOf(uint8_t c)
{
    static const std::string font = FontBytes();
    Glyph g{};
    for (unsigned s = 0; s < 16 && c * 16u + s < font.size(); ++s)
        g[s] = static_cast<uint8_t>(font[c * 16u + s]);
    return g;
}

// Rows and columns count from 1, as in the drawing calls. A character is one byte wide, so its
// lines lie kStride bytes apart: the last line of row 4, column 16 is byte (48 + 15) * 16 + 15 =
// 1023. Row or column 0 would index before the cell area.
Glyph Cell(const uint8_t* frame, unsigned row, unsigned column)
{
    Glyph g{};
    for (unsigned s = 0; s < 16; ++s)
        g[s] = frame[((row - 1) * 16 + s) * kStride + (column - 1)];
    return g;
}

// A working directory holding `font` bytes as keyrus.fnt (none when null).
std::string MonoDir(const char* name, const std::string* font)
{
    // Each name gets a directory of its own. With a null font nothing is written, but a keyrus.fnt
    // already there is not removed either, so a name used for the missing font must not be shared
    // with a case that writes one.
    std::string dir = Platform_Path(std::string("/mono-") + name);
    fs::create_directories(dir);
    if (font) {
        std::ofstream out(dir + "/keyrus.fnt", std::ios::binary | std::ios::trunc);
        out.write(font->data(), static_cast<std::streamsize>(font->size()));
    }
    return dir;
}

// The panel is constructed inside the directory because it opens keyrus.fnt by its bare name. A
// later loadFont() call needs the same wrapping.
std::unique_ptr<MonoLCD> MakeMono(const std::string& dir, Display::DISPLAY_T type = Display::DISPLAY_CASHIER,
                                  Display::KASSA_T model = Display::TARVEL)
{
    std::unique_ptr<MonoLCD> lcd;
    InDirectory(dir, [&] { lcd.reset(new MonoLCD(128, 64, type, Display::COUNTRY_RF, model)); });
    return lcd;
}

std::unique_ptr<MonoLCD> MakeMonoWithFont()
{
    static const std::string font = FontBytes();
    return MakeMono(MonoDir("font", &font));
}

// Row and column are 8-bit and passed on unchecked, so tests can hand over values such as 0 or
// 255.
Display::StrParam Line(const std::string& text, uint8_t row, uint8_t pos)
{
    Display::StrParam p(text);
    p.numStr = row;
    p.pos = pos;
    return p;
}

// Rightmost dark pixel of the bar's middle row between x 8 and 119, or -1.
int BarEnd(const std::vector<uint8_t>& frame)
{
    // The highest bit is the leftmost pixel: x 12 is bit 0x80 >> 4 = 0x08 of byte 1 in its line.
    // Gaps are not noticed, since only the last dark pixel counts; where the bar must be unbroken,
    // check each pixel with Dark().
    int end = -1;
    for (int x = 8; x <= 119; ++x)
        if (frame[58 * kStride + x / 8] & (0x80 >> (x % 8)))
            end = x;
    return end;
}

bool Dark(const std::vector<uint8_t>& frame, int x, int y) { return frame[y * kStride + x / 8] & (0x80 >> (x % 8)); }

struct ManualTicks {
    ManualTicks()
    {
        LcdMono_Stub_Reset();
        LcdBuyer_Stub_Reset();
        Platform_TicksSetManual(true);
    }
    ~ManualTicks() { Platform_TicksSetManual(false); }
};

// Waits (real time, bounded) until the animation thread has taken a mode;
// polls, as the thread tells of it to nobody.
bool WaitMode(MonoLCD& lcd, Display::LOADER_MODE mode)
{
    // Up to 2000 sleeps of at least 1 ms each. The time is real even under ManualTicks, so a
    // thread that never takes the mode ends in false and not in a hang.
    for (int i = 0; i < 2000; ++i) {
        if (lcd.loaderMode() == mode)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
} // namespace

// 4096 bytes are 256 characters of 16 lines. The four samples come from separate parts of the code
// page, so a font in another encoding or with shifted glyphs fails here and not only in the
// drawing tests.
TEST(KeyrusFont, HoldsTheCp866GlyphsOfTheConsoleFont)
{
    EXPECT_EQ(FontBytes().size(), 4096u);
    const std::vector<std::pair<uint8_t, Glyph>> glyphs = {
        {0x80, {0x00, 0x00, 0x1E, 0x36, 0x66, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00}},  // А
        {0xA0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x78, 0x0C, 0x7C, 0xCC, 0xCC, 0xCC, 0x76, 0x00, 0x00, 0x00, 0x00}},  // а
        {0xF0, {0x6C, 0x00, 0xFE, 0x66, 0x62, 0x68, 0x78, 0x68, 0x60, 0x62, 0x66, 0xFE, 0x00, 0x00, 0x00, 0x00}},  // Ё
        {0xFC, {0x00, 0x00, 0xCF, 0xCD, 0xEF, 0xEC, 0xFF, 0xDC, 0xDC, 0xCC, 0xCC, 0xCC, 0x00, 0x00, 0x00, 0x00}},  // №
    };
    for (const auto& [code, glyph] : glyphs)
        EXPECT_EQ(GlyphOf(code), glyph) << int(code);
}

// A text replaces its row from the start column to the end, padding with spaces: "abc" at column 5
// leaves four x, then 3 characters and 9 spaces. Twenty bytes at column 1 are cut with LCD_OK,
// whereas 16 bytes at column 10 draw the seven that fit and return LCD_ERROR. A start at column 17
// leaves the row as it was.
TEST(MonoLCD, DrawsTextCellsWithinTheSixteenColumnsAndFourRows)
{
    auto lcd = MakeMonoWithFont();
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    struct Case {
        const char* name;
        Display::StrParam line;
        Display::LCD_ERRORS_T result;
        // Expected character of columns 1-16 of the line's row (0: untouched, the 'x' drawn first).
        std::string columns;
    };
    const std::vector<Case> cases = {
        {"20 bytes at column 1", Line(twenty, 2, 1), Display::LCD_OK, "ABCDEFGHIJKLMNOP"},
        {"3 bytes at column 5", Line("abc", 2, 5), Display::LCD_OK, std::string("xxxxabc") + std::string(9, ' ')},
        {"16 bytes at column 10", Line("0123456789abcdef", 2, 10), Display::LCD_ERROR, "xxxxxxxxx0123456"},
        {"column 16", Line("Z", 2, 16), Display::LCD_OK, "xxxxxxxxxxxxxxxZ"},
        {"column 17", Line("Z", 2, 17), Display::LCD_ERROR, "xxxxxxxxxxxxxxxx"},
        {"bytes CP866 lacks", Line(std::string("\x01\xFF\x80\xFC", 4), 2, 1), Display::LCD_OK,
         std::string("\x01\xFF\x80\xFC", 4) + std::string(12, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lcd->lcdClear();
        // The row is filled with x first, so a cell that the call skipped can be told from one it
        // overwrote with a space.
        lcd->stringDraw(Line(std::string(16, 'x'), 2, 1));
        EXPECT_EQ(lcd->stringDraw(c.line), c.result);
        for (unsigned col = 1; col <= 16; ++col)
            EXPECT_EQ(Cell(lcd->frame(), 2, col), GlyphOf(static_cast<uint8_t>(c.columns[col - 1]))) << col;
        // No case may touch the rows around row 2.
        for (unsigned row : {1u, 3u, 4u})
            for (unsigned col = 1; col <= 16; ++col)
                ASSERT_EQ(Cell(lcd->frame(), row, col), Glyph{}) << row << "/" << col;
    }
    // Rows outside 1-4 and columns outside 1-16 are refused and draw nothing.
    lcd->lcdClear();
    for (uint8_t row : {0, 5, 255})
        EXPECT_EQ(lcd->stringDraw(Line("ROW", row, 1)), Display::LCD_ERROR) << int(row);
    for (uint8_t column : {0, 17, 255}) {
        MonoLCD::SymParam s;
        s.symbol = 'A';
        s.column = column;
        EXPECT_EQ(lcd->symbolDraw(s), Display::LCD_ERROR) << int(column);
    }
    // The frame is 128 * 64 / 8 = 1024 bytes. It is compared once after all refused calls, so a
    // single stray pixel from any of them fails the test.
    EXPECT_EQ(std::vector<uint8_t>(lcd->frame(), lcd->frame() + 1024), std::vector<uint8_t>(1024, 0));
}

// Uses the last cell, row 4 and column 16, so a wrong offset would run past the end of the frame.
TEST(MonoLCD, CellLooksInvertOverlineAndUnderline)
{
    auto lcd = MakeMonoWithFont();
    MonoLCD::SymParam s;
    s.symbol = 0x80;
    s.row = 4;
    s.column = 16;
    s.bright = true;
    s.overline = true;
    s.underline = true;
    ASSERT_EQ(lcd->symbolDraw(s), Display::LCD_OK);
    Glyph want = GlyphOf(0x80);
    for (uint8_t& b : want)
        b = static_cast<uint8_t>(~b);
    // The two lines are set after the inversion: they are dark in a bright cell too, not turned
    // into light ones.
    want[0] = want[15] = 0xFF;
    EXPECT_EQ(Cell(lcd->frame(), 4, 16), want);
    EXPECT_EQ(lcd->frame()[1023], 0xFF);  // the last byte of the frame is the cell's bottom line
}

// 100 bytes hold six whole glyphs, codes 0 to 5, so none of the characters drawn below has its
// data in the short file. Both cases must behave alike: one message, LCD_ERROR from loadFont(),
// and text calls that still succeed but leave the frame empty.
TEST(MonoLCD, AMissingOrShortFontIsReportedAndCharactersDrawBlank)
{
    const std::string shortFont = FontBytes().substr(0, 100);
    struct Case {
        const char* name;
        const std::string* font;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing", nullptr,
         "Display::LCD_ERRORS_T MonoLCD::loadFont() ERROR! Can't open font file 'keyrus.fnt'!"},
        {"short", &shortFont, "Display::LCD_ERRORS_T MonoLCD::loadFont() ERROR! Font file read error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = MonoDir(c.name, c.font);
        std::unique_ptr<MonoLCD> lcd;
        const std::string out = CaptureStdout([&] { lcd = MakeMono(dir); });
        EXPECT_EQ(CountOf(out, c.message), 1u) << out;
        EXPECT_EQ(CountOf(out, ">>>>>>>>>>>>>>> ERROR WHILE LOADING FONT! <<<<<<<<<<<<<<<<<"), 1u) << out;
        Display::LCD_ERRORS_T again = Display::LCD_OK;
        // Runs in the same directory again, as the font name is relative. The outer capture only
        // keeps the repeated message out of the test output.
        CaptureStdout([&] { InDirectory(dir, [&] { again = lcd->loadFont(); }); });
        EXPECT_EQ(again, Display::LCD_ERROR);
        EXPECT_EQ(lcd->stringDraw(Line("AB\x80", 1, 1)), Display::LCD_OK);
        EXPECT_EQ(std::vector<uint8_t>(lcd->frame(), lcd->frame() + 1024), std::vector<uint8_t>(1024, 0));
    }
}

// The frame is taken as the last 1024 bytes of the file, whatever precedes it: here 60 + 1024
// bytes, with the picture from byte 60. The pattern i * 7 differs between neighbouring bytes, so a
// frame read from a shifted offset does not match.
TEST(MonoLCD, DrawsTheRawFrameAtTheEndOfAPictureFile)
{
    auto lcd = MakeMonoWithFont();
    std::string picture(60, 'h');  // a header before the frame
    for (int i = 0; i < 1024; ++i)
        picture.push_back(static_cast<char>(i * 7));
    const std::string dir = Platform_Path("/mono-pictures");
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the data is on disk before
    // bmpDraw opens the file.
    std::ofstream(dir + "/logo.bmp", std::ios::binary) << picture;
    std::ofstream(dir + "/short.bmp", std::ios::binary) << picture.substr(0, 1000);
    ASSERT_EQ(lcd->bmpDraw(dir + "/logo.bmp"), Display::LCD_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lcd->frame()), 1024), picture.substr(60));
    // 1000 bytes are fewer than one frame. A failed load must not leave the previous picture: the
    // logo drawn above has to be gone from the frame.
    for (const char* bad : {"/short.bmp", "/missing.bmp"}) {
        EXPECT_EQ(lcd->bmpDraw(dir + bad), Display::LCD_ERROR) << bad;
        EXPECT_EQ(std::vector<uint8_t>(lcd->frame(), lcd->frame() + 1024), std::vector<uint8_t>(1024, 0)) << bad;
    }
}

TEST(MonoLCD, EachPanelIsDrivenThroughItsOwnLibraryOnly)
{
    struct Case {
        Display::DISPLAY_T type;
        Display::KASSA_T model;
        unsigned monoInits, buyerInits, monoUpdates, buyerUpdates;
        int monoModel;
    };
    const std::vector<Case> cases = {
        {Display::DISPLAY_CASHIER, Display::TARVEL, 1, 0, 1, 0, 0},
        {Display::DISPLAY_CASHIER, Display::LOMVIK, 1, 0, 1, 0, 1},
        {Display::DISPLAY_BUYER, Display::LOMVIK, 0, 1, 0, 1, -1},
    };
    static const std::string font = FontBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type) * 10 + int(c.model));
        LcdMono_Stub_Reset();
        LcdBuyer_Stub_Reset();
        auto lcd = MakeMono(MonoDir("panels", &font), c.type, c.model);
        lcd->stringDraw(Line("\x8A\x80\x91\x91\x80", 1, 1));  // КАССА
        EXPECT_EQ(lcd->lcdUpdate(), Display::LCD_OK);
        const PanelStubState mono = LcdMono_Stub_State(), buyer = LcdBuyer_Stub_State();
        EXPECT_EQ(mono.initCalls, c.monoInits);
        EXPECT_EQ(buyer.initCalls, c.buyerInits);
        EXPECT_EQ(mono.updateCalls, c.monoUpdates);
        EXPECT_EQ(buyer.updateCalls, c.buyerUpdates);
        EXPECT_EQ(mono.model, c.monoModel);
        // The chosen library must have received the very bytes that the panel object holds.
        const PanelStubState& shown = c.type == Display::DISPLAY_BUYER ? buyer : mono;
        EXPECT_EQ(shown.frame, std::vector<uint8_t>(lcd->frame(), lcd->frame() + 1024));
    }
}

// Follows one whole sweep step by step. Each tick advance is matched by a wait for its frame
// before the clock moves again, so the thread never finds two periods passed at once and the
// update count equals the number of steps.
TEST(MonoLCD, TheLoaderBarMovesOnePixelEachPeriodThenEmptiesAndFillsWhenStopped)
{
    ManualTicks ticks;
    auto lcd = MakeMonoWithFont();
    Display::LoaderParam p;
    p.freq = 5;
    p.textParam.param.push_back(Line("\x86\x84\x88\x92\x85", 1, 1));  // ЖДИТЕ
    ASSERT_EQ(lcd->loader(Display::ON_UNDEFINED, p), Display::LCD_OK);

    // Nothing before the first period has passed.
    Platform_TicksAdvance(4);
    // A wait that is expected to fail costs its full 50 ms of real time; it gives the thread a
    // chance to draw too early.
    EXPECT_FALSE(LcdMono_Stub_WaitUpdates(1, 50));
    Platform_TicksAdvance(1);
    std::vector<uint8_t> frame;
    unsigned updates = 0;
    // x 8 to 118 makes 111 steps. The first period was already completed by the tick above, so
    // only the later steps advance the clock.
    for (int x = 8; x <= 118; ++x) {
        if (x > 8)
            Platform_TicksAdvance(5);
        ASSERT_TRUE(LcdMono_Stub_WaitUpdates(++updates, 2000)) << x;
        frame = LcdMono_Stub_State().frame;
        // The bar reaches x + 1, or x where the next pixel starts a new byte.
        ASSERT_EQ(BarEnd(frame), (x + 1) % 8 == 0 ? x : x + 1) << x;
    }
    EXPECT_EQ(LcdMono_Stub_State().updateCalls, updates);
    // The message stands right of a picture, centred in columns 7-16.
    for (unsigned col = 10; col <= 14; ++col)
        EXPECT_EQ(Cell(frame.data(), 1, col), GlyphOf(static_cast<uint8_t>("\x86\x84\x88\x92\x85"[col - 10]))) << col;
    for (unsigned col : {7u, 8u, 9u, 15u, 16u})
        EXPECT_EQ(Cell(frame.data(), 1, col), GlyphOf(' ')) << col;
    // The frame outline of the bar.
    EXPECT_EQ(frame[54 * kStride], 0x03);
    EXPECT_EQ(frame[62 * kStride + 15], 0xC0);
    EXPECT_EQ(frame[57 * kStride], 0x02);
    EXPECT_EQ(frame[57 * kStride + 15], 0x40);

    // The next sweep empties the bar from the left.
    Platform_TicksAdvance(5);
    ASSERT_TRUE(LcdMono_Stub_WaitUpdates(++updates, 2000));
    frame = LcdMono_Stub_State().frame;
    // One step clears two pixels, 8 and 9, while the rest of the bar stays dark up to 119.
    EXPECT_FALSE(Dark(frame, 8, 58));
    EXPECT_FALSE(Dark(frame, 9, 58));
    EXPECT_TRUE(Dark(frame, 10, 58));
    EXPECT_TRUE(Dark(frame, 119, 58));

    // What the stand-in dumps shows the text and the bar.
    const std::string png = Platform_Path("/mono-loader.png");
    ASSERT_TRUE(LcdMono_Stub_WritePng(png, 1));
    std::ifstream in(png, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PngRgbaImage img;
    ASSERT_EQ(PngImage_DecodeRgba(bytes.data(), bytes.size(), &img), PNG_MONO_OK);
    ASSERT_EQ(img.width, 128u);
    ASSERT_EQ(img.height, 64u);
    // Compares each pixel by its red byte: 0 means dark. At scale 1 one picture pixel stands for
    // one panel pixel.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x)
            ASSERT_EQ(img.rgba[(size_t(y) * 128 + x) * 4] == 0, Dark(frame, x, y)) << x << "," << y;
    if (const char* keep = std::getenv("DISPGFX_KEEP_SHOTS"))
        LcdMono_Stub_WritePng(std::string(keep) + "/mono-loader.png", 4);

    // Off: one full bar, then the thread rests.
    ASSERT_EQ(lcd->loader(Display::OFF, Display::LoaderParam()), Display::LCD_OK);
    Platform_TicksAdvance(1);
    ASSERT_TRUE(LcdMono_Stub_WaitUpdates(++updates, 2000));
    frame = LcdMono_Stub_State().frame;
    // BarEnd would not do here: the sweep had emptied the left end while 119 stayed dark, so only
    // a check of every pixel shows that the bar was filled again.
    for (int x = 8; x <= 119; ++x)
        ASSERT_TRUE(Dark(frame, x, 58)) << x;
    Platform_TicksAdvance(50);
    EXPECT_FALSE(LcdMono_Stub_WaitUpdates(updates + 1, 50));
}

// Three steps bring the bar to x 10. The update takes a period of its own that draws the message
// but sends nothing, and the next period continues with x 11, where the bar ends at 12.
TEST(MonoLCD, UpdateParamRedrawsTheMessageOnceAndGoesBackToTheRunningBar)
{
    ManualTicks ticks;
    auto lcd = MakeMonoWithFont();
    Display::LoaderParam p;
    p.freq = 2;
    p.textParam.param.push_back(Line("OLD", 2, 1));
    lcd->loader(Display::ON_UNDEFINED, p);
    unsigned updates = 0;
    for (int i = 0; i < 3; ++i) {
        Platform_TicksAdvance(2);
        ASSERT_TRUE(LcdMono_Stub_WaitUpdates(++updates, 2000));
    }
    Display::LoaderParam q;
    q.freq = 2;
    q.textParam.param.push_back(Line("NEW", 3, 1));
    lcd->loader(Display::UPDATE_PARAM, q);
    // Read before the clock moves: the thread acts on the new mode only at its next period, so the
    // value is still the one just set.
    EXPECT_EQ(lcd->loaderMode(), Display::UPDATE_PARAM);
    Platform_TicksAdvance(2);
    // The frame may be read only after this. The return to ON_UNDEFINED tells that the update was
    // taken, and with the clock standing still the thread has no further step to draw.
    ASSERT_TRUE(WaitMode(*lcd, Display::ON_UNDEFINED));
    // The message alone (the call cleared the frame; no bar yet), not sent.
    std::vector<uint8_t> now(lcd->frame(), lcd->frame() + 1024);
    // Three characters in ten columns leave seven spaces, four of them on the left: the text
    // starts at column 11.
    EXPECT_EQ(Cell(now.data(), 3, 11), GlyphOf('N'));
    EXPECT_EQ(Cell(now.data(), 2, 11), Glyph{});  // the old text is replaced, not kept
    EXPECT_EQ(BarEnd(now), -1);
    EXPECT_EQ(LcdMono_Stub_State().updateCalls, updates);
    // The bar goes on from where it was, under the new message only.
    Platform_TicksAdvance(2);
    ASSERT_TRUE(LcdMono_Stub_WaitUpdates(++updates, 2000));
    const std::vector<uint8_t> frame = LcdMono_Stub_State().frame;
    EXPECT_EQ(BarEnd(frame), 12);
    EXPECT_EQ(Cell(frame.data(), 3, 11), GlyphOf('N'));
    EXPECT_EQ(Cell(frame.data(), 2, 11), Glyph{});
}

// The animation is running when the panel goes away, so the destructor has to wake a thread whose
// next tick never comes. Afterwards the clock moves ten periods, and any new frame would mean the
// thread is still alive.
TEST(MonoLCD, DestroyingItStopsTheRunningAnimation)
{
    ManualTicks ticks;
    auto lcd = MakeMonoWithFont();
    Display::LoaderParam p;
    p.freq = 1;
    lcd->loader(Display::ON_DEFINED, p);
    Platform_TicksAdvance(1);
    ASSERT_TRUE(LcdMono_Stub_WaitUpdates(1, 2000));
    lcd.reset();  // joins the thread waiting for its next step
    const unsigned updates = LcdMono_Stub_State().updateCalls;
    Platform_TicksAdvance(10);
    EXPECT_FALSE(LcdMono_Stub_WaitUpdates(updates + 1, 50));
}

// The period is 3, yet one tick is enough after the stop: the final full bar does not wait for the
// rest of the period. Both stop modes must behave the same.
TEST(MonoLCD, AfterOffOrResetTheBarIsDrawnFullOnceAndTheThreadRests)
{
    for (Display::LOADER_MODE stop : {Display::OFF, Display::RESET}) {
        SCOPED_TRACE(int(stop));
        // Created inside the loop, so the counters begin at zero for the second mode too and the
        // waits can use the fixed numbers 1, 2 and 3.
        ManualTicks ticks;
        auto lcd = MakeMonoWithFont();
        Display::LoaderParam p;
        p.freq = 3;
        lcd->loader(Display::ON_UNDEFINED, p);
        Platform_TicksAdvance(3);
        ASSERT_TRUE(LcdMono_Stub_WaitUpdates(1, 2000));
        lcd->loader(stop, p);
        Platform_TicksAdvance(1);
        ASSERT_TRUE(LcdMono_Stub_WaitUpdates(2, 2000));
        EXPECT_EQ(BarEnd(LcdMono_Stub_State().frame), 119);
        // Resting: no frame however far the clock moves.
        Platform_TicksAdvance(1);
        Platform_TicksAdvance(100);
        EXPECT_FALSE(LcdMono_Stub_WaitUpdates(3, 50));
    }
}

// Without any tick there must be no frame, even with a period of 0. Three single ticks then give
// exactly three steps, x 8 to 10, which end the bar at 11.
TEST(MonoLCD, APeriodOfZeroStepsOncePerTickInsteadOfSpinning)
{
    ManualTicks ticks;
    auto lcd = MakeMonoWithFont();
    Display::LoaderParam p;
    p.freq = 0;
    lcd->loader(Display::ON_UNDEFINED, p);
    EXPECT_FALSE(LcdMono_Stub_WaitUpdates(1, 50));
    for (unsigned step = 1; step <= 3; ++step) {
        Platform_TicksAdvance(1);
        ASSERT_TRUE(LcdMono_Stub_WaitUpdates(step, 2000));
    }
    EXPECT_FALSE(LcdMono_Stub_WaitUpdates(4, 50));
    EXPECT_EQ(BarEnd(LcdMono_Stub_State().frame), 11);
}
