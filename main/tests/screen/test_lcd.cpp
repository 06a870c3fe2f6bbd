// Lcd core: construction on a framebuffer file, the character frames and
// their text primitives, the customer display lines over the display
// simulator, the picture load and the test server handle.
#include "EncodeConvertor.h"
#include "dispsim/dispsim.h"
#include "test_lcd_fixture.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <fstream>

using namespace std::chrono_literals;

namespace {

// One text line of a frame is 16 glyph rows of 16 columns, one byte per column, so 256 bytes. The
// cashier frame of 1024 bytes holds four such lines and the buyer frame of 512 bytes two.
constexpr size_t kLine = 256;

// The Lcd text calls take CP866, one byte per character, so an index into the converted string is
// also a column offset. The literals in this file are UTF-8, where a Cyrillic letter takes two
// bytes.
std::string Cp(const char* utf8) { return toCp866(utf8); }

// The 16 glyph rows that column `col` of line `line` shows.
std::vector<uint8_t> Cell(const std::vector<uint8_t>& frame, unsigned line, unsigned col)
{
    std::vector<uint8_t> rows;
    for (unsigned r = 0; r < 16; ++r)
        rows.push_back(frame[(line - 1) * kLine + 16 * r + (col - 1)]);
    return rows;
}

// The expected cell comes from the font the Lcd itself loaded, 16 bytes per character code: 'A'
// (65) starts at byte 1040. The complement is cast back to a byte because ~ works on a promoted
// int.
std::vector<uint8_t> Glyph(const Lcd& lcd, unsigned char ch, bool inverse = false)
{
    std::vector<uint8_t> rows;
    for (unsigned r = 0; r < 16; ++r) {
        const uint8_t b = lcd.font[16 * ch + r];
        rows.push_back(inverse ? static_cast<uint8_t>(~b) : b);
    }
    return rows;
}

dispsim::Options QuietDisplay()
{
    dispsim::Options o;
    o.logToStderr = false;
    return o;
}

} // namespace

TEST_F(LcdTest, ConstructionOpensTheBoardScreenAndGreetsTheBuyer)
{
    // 480 pixels by 272 rows at 2 bytes per pixel.
    ASSERT_EQ(FB_FILE_SIZE, 261120u);
    // The simulator has to run before the Lcd is built, because the constructor itself sends the
    // greeting that is awaited below.
    dispsim::DisplaySim sim(QuietDisplay());
    std::string error;
    ASSERT_TRUE(sim.start(LcdRoot().path(), &error)) << error;
    lcd = std::make_unique<Lcd>(api);

    // Two buyer lines, centred in 20 columns, texts unchanged in the events.
    const std::vector<std::string> got = events();
    // events() hands over what has gathered since its previous call. The size is asserted, not
    // just expected, because the entries are indexed next.
    ASSERT_EQ(got.size(), 2u);
    // The first event is written out in full to pin the exact JSON layout without the
    // StringDrawEvent helper; the second then goes through the helper.
    EXPECT_EQ(got[0], R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_BUYER",
            "string_draw": {
                "bright": "BRIGHT_OFF",
                "start_pos": 1,
                "string_number": 1,
                "text": "Добро"
            }
        }
    },
    "type": "LCD"
})");
    EXPECT_EQ(got[1], StringDrawEvent("DISPLAY_BUYER", "BRIGHT_OFF", 1, 2, "Пожаловать!"));
    // The lines reach the simulator asynchronously, so they are awaited before they are compared.
    // The simulator counts lines from 0, the events from 1.
    ASSERT_TRUE(sim.waitForHistory(0, 1, 3s));
    ASSERT_TRUE(sim.waitForHistory(1, 1, 3s));
    // Five characters in 20 columns leave 15 blanks: 15 / 2 = 7 on the left and 8 on the right.
    // Eleven characters leave 9, split 4 and 5.
    EXPECT_EQ(sim.line(0), std::string(7, ' ') + Cp("Добро") + std::string(8, ' '));
    EXPECT_EQ(sim.line(1), std::string(4, ' ') + Cp("Пожаловать!") + std::string(5, ' '));

    // The font came from the working directory; the frames start empty.
    std::ifstream in("keyrus.fnt", std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(lcd->font, file);
    EXPECT_EQ(lcd->cashierBuf, std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(lcd->buyerBuf, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(lcd->buyerLineLength, 20);
    EXPECT_TRUE(lcd->drawerRefresh);
    EXPECT_EQ(lcd->windowFirst.size(), 200u);
}

TEST_F(LcdTest, BmpHeaderIsTheOneBitHeaderOfA128By64Picture)
{
    make();
    // Multi-byte fields are little-endian: 0x3E, 0x04 is 0x043E = 1086, the 62 header bytes plus
    // 128 * 64 / 8 = 1024 bytes of raster. The offset 62 is 14 bytes of file header, 40 of info
    // header and two palette entries of 4 bytes. The palette makes a 0 bit white and a 1 bit
    // black.
    const uint8_t expected[62] = {
        'B', 'M', 0x3E, 0x04, 0, 0,  // file size 1086
        0, 0, 0, 0,                  // reserved
        62, 0, 0, 0, 40, 0, 0, 0,    // pixel offset, info size
        128, 0, 0, 0, 64, 0, 0, 0,   // width, height
        1, 0, 1, 0,                  // planes, bits per pixel
        0, 0, 0, 0, 0, 0, 0, 0,      // compression, image size
        0x12, 0x0B, 0, 0, 0x12, 0x0B, 0, 0,  // 2834 pixels per metre
        2, 0, 0, 0, 2, 0, 0, 0,              // colours used, important
        0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF};
    EXPECT_EQ(0, std::memcmp(lcd->bmpHeader, expected, sizeof expected));
}

TEST_F(LcdTest, StringDrawCutsAtColumnSixteenPadsWithBlanksAndSendsTheWholeText)
{
    make();
    struct Case {
        const char* text;
        unsigned col;
        std::string drawn;  // what columns col..16 show
    };
    // The expected part is 17 - col characters long. From column 8 there are 9 columns, so "abc"
    // is followed by 6 blanks; from column 16 only the "0" fits. An empty text still blanks the
    // whole line.
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOPQRST", 1, "ABCDEFGHIJKLMNOP"},
        {"abc", 8, "abc      "},
        {"", 1, std::string(16, ' ')},
        {"0123456789", 16, "0"},
    };
    for (const Case& c : cases) {
        // The fill is renewed for each case so that a column the call left alone can be told from
        // one it overwrote with a blank, and from leftovers of the case before.
        std::fill(lcd->cashierBuf.begin(), lcd->cashierBuf.end(), 0xA5);
        EXPECT_EQ(0, lcd->string_draw(Lcd::DISPLAY_CASHIER, 2, c.col, Lcd::BRIGHT_OFF, c.text));
        for (unsigned col = 1; col <= 16; ++col) {
            const std::vector<uint8_t> cell = Cell(lcd->cashierBuf, 2, col);
            if (col < c.col)
                EXPECT_EQ(cell, std::vector<uint8_t>(16, 0xA5)) << c.text << " column " << col << " kept";
            else
                EXPECT_EQ(cell, Glyph(*lcd, static_cast<unsigned char>(c.drawn[col - c.col])))
                    << c.text << " column " << col;
        }
        // The other lines are untouched.
        EXPECT_EQ(Cell(lcd->cashierBuf, 1, 1), std::vector<uint8_t>(16, 0xA5));
        const std::vector<std::string> got = events();
        ASSERT_EQ(got.size(), 1u);
        // The event carries the uncut text: the first case draws 16 characters but reports all 20.
        EXPECT_EQ(got[0], StringDrawEvent("DISPLAY_CASHIER", "BRIGHT_OFF", int(c.col), 2, c.text));
    }
}

TEST_F(LcdTest, SymbolDrawOutsideTheFrameChangesNothing)
{
    make();
    const std::vector<uint8_t> before = lcd->cashierBuf;
    lcd->symbol_draw(Lcd::DISPLAY_CASHIER, 1, 17, Lcd::BRIGHT_OFF, 'A');
    lcd->symbol_draw(Lcd::DISPLAY_CASHIER, 5, 1, Lcd::BRIGHT_OFF, 'A');
    lcd->symbol_draw(Lcd::DISPLAY_CASHIER, 0, 1, Lcd::BRIGHT_OFF, 'A');
    EXPECT_EQ(lcd->cashierBuf, before);
    // The buyer frame has two lines; any value but the cashier's picks it.
    lcd->symbol_draw(Lcd::DISPLAY_BUYER, 3, 1, Lcd::BRIGHT_OFF, 'A');
    EXPECT_EQ(lcd->buyerBuf, std::vector<uint8_t>(512, 0));
    lcd->symbol_draw(static_cast<Lcd::display_t>(7), 2, 16, Lcd::BRIGHT_OFF, 'A');
    EXPECT_EQ(Cell(lcd->buyerBuf, 2, 16), Glyph(*lcd, 'A'));
}

TEST_F(LcdTest, InverseVideoOfTheCharacterAndOfTheColumnMaskCancelOut)
{
    make();
    struct Case {
        bool maskColumn3;
        Lcd::bright_t bright;
        bool inverse;
    };
    // The four rows are the truth table of an exclusive or: the cell is inverted when just one of
    // the mask bit and BRIGHT_ON is set.
    const Case cases[] = {{false, Lcd::BRIGHT_OFF, false},
                          {false, Lcd::BRIGHT_ON, true},
                          {true, Lcd::BRIGHT_OFF, true},
                          {true, Lcd::BRIGHT_ON, false}};
    for (const Case& c : cases) {
        // The mask outlives a draw, so the column set by an earlier case has to be cleared first.
        lcd->sym_bright_reset();
        if (c.maskColumn3)
            lcd->sym_bright_set(3);
        // Column n is bit n - 1 of the mask, so column 3 gives 1 << 2 = 4.
        EXPECT_EQ(lcd->brightMask, c.maskColumn3 ? 4u : 0u);
        lcd->symbol_draw(Lcd::DISPLAY_CASHIER, 1, 3, c.bright, 'W');
        lcd->symbol_draw(Lcd::DISPLAY_CASHIER, 1, 4, c.bright, 'W');
        EXPECT_EQ(Cell(lcd->cashierBuf, 1, 3), Glyph(*lcd, 'W', c.inverse));
        // Column 4 is never in the mask, so only the brightness of the character decides here.
        // This shows that the mask works per column.
        EXPECT_EQ(Cell(lcd->cashierBuf, 1, 4), Glyph(*lcd, 'W', c.bright == Lcd::BRIGHT_ON));
    }
    // Over- and underline replace the first and last glyph rows.
    lcd->sym_bright_reset();
    lcd->overline = lcd->underline = true;
    lcd->symbol_draw(Lcd::DISPLAY_CASHIER, 2, 1, Lcd::BRIGHT_OFF, ' ');
    // A blank is used so that the two solid rows can come only from the over- and underline; the
    // 14 rows between must stay as in the font.
    std::vector<uint8_t> lined = Glyph(*lcd, ' ');
    lined.front() = lined.back() = 0xFF;
    EXPECT_EQ(Cell(lcd->cashierBuf, 2, 1), lined);
}

TEST_F(LcdTest, AlignmentLineTransferAndDisplayParameters)
{
    make();
    const std::string dobro = Cp("Добро");
    // Centring pads on the left only, by (20 - 5) / 2 = 7; the result is 12 characters long, not
    // 20. An odd remainder rounds down, as in (5 - 2) / 2 = 1 below, and a text longer than the
    // width comes back uncut.
    EXPECT_EQ(lcd->align_center(dobro, 20), std::string(7, ' ') + dobro);
    EXPECT_EQ(lcd->align_center(std::string(21, 'x'), 20), std::string(21, 'x'));
    EXPECT_EQ(lcd->align_center("ab", 5), " ab");
    // Right alignment works on the 16 columns of a character frame: 16 - 3 = 13 blanks. A text of
    // 17 characters is returned as it is.
    EXPECT_EQ(lcd->align_right("abc"), std::string(13, ' ') + "abc");
    EXPECT_EQ(lcd->align_right(std::string(17, 'y')), std::string(17, 'y'));

    EXPECT_EQ(lcd->line_transfer(std::string(16, 'a')), "");
    // The result is what lies beyond column 16, with a closing zero byte that counts in its size.
    // The explicit length 2 is needed because a plain literal would end at that zero. In the next
    // case the zero stands right at position 17, so nothing is carried over, although "cd" follows
    // it.
    EXPECT_EQ(lcd->line_transfer(std::string(16, 'a') + "b"), std::string("b\0", 2));
    EXPECT_EQ(lcd->line_transfer(std::string(16, 'a') + std::string("\0cd", 3)), "");

    const Display::TextParam p = lcd->getDisplayParam({"a", "", "b"}, "");
    // The empty middle string is dropped, so "b" moves up to index 1. The other fields of an entry
    // keep 0 and false.
    ASSERT_EQ(p.param.size(), 2u);
    EXPECT_EQ(p.param[0].str, "a");
    EXPECT_EQ(p.param[1].str, "b");
    EXPECT_EQ(p.param[1].numStr, 0);
    EXPECT_FALSE(p.param[1].bright);
    EXPECT_EQ(p.imgPath, "");
    EXPECT_EQ(lcd->getDisplayParam({}, "ico/x.png").imgPath, "ico/x.png");
}

TEST_F(LcdTest, PictureLoadResultsAndTheDrawerFrame)
{
    make();
    EXPECT_EQ(lcd->bmp_cashier_draw(""), -1);
    EXPECT_EQ(lcd->bmp_cashier_draw(LcdRoot().at("/no/such.bmp")), -1);
    EXPECT_NE(logText().find("Error:: Bmp file not found!"), std::string::npos);

    // A recognisable fill shows that a refused picture leaves the frame alone. The file is one
    // byte short of the 1024 raster bytes, hence -3 instead of the -1 for a file that cannot be
    // opened.
    std::fill(lcd->cashierBuf.begin(), lcd->cashierBuf.end(), 0x11);
    LcdRoot().writeFile("/short.bmp", std::string(1023, 'x'));
    EXPECT_EQ(lcd->bmp_cashier_draw(LcdRoot().at("/short.bmp")), -3);
    EXPECT_EQ(lcd->cashierBuf, std::vector<uint8_t>(1024, 0x11));

    // A whole picture: the raster is the last 1024 bytes.
    std::string bmp(reinterpret_cast<const char*>(lcd->bmpHeader), 62);
    // The raster counts 0 to 255 four times over. Its first byte is therefore 0 and its last 1023
    // & 0xFF = 0xFF, which would not fit if the load were off by a byte or took in the header.
    for (int i = 0; i < 1024; ++i)
        bmp += static_cast<char>(i & 0xFF);
    LcdRoot().writeFile("/pic.bmp", bmp);
    Platform_TicksSetManual(true);
    // With the flag off, the loaded frame is also copied to global_buf. Construction leaves the
    // flag on, so it has to be cleared here.
    lcd->drawerRefresh = false;
    EXPECT_EQ(lcd->bmp_cashier_draw(LcdRoot().at("/pic.bmp")), 0);
    EXPECT_EQ(lcd->cashierBuf[0], 0);
    EXPECT_EQ(lcd->cashierBuf[1023], 0xFF);
    EXPECT_EQ(lcd->cashierShadow, lcd->cashierBuf);
    EXPECT_EQ(0, std::memcmp(global_buf, lcd->cashierBuf.data(), 1024));
    // With the drawer refresh the drawer frame is left alone.
    std::memset(global_buf, 0, sizeof global_buf);
    lcd->drawerRefresh = true;
    EXPECT_EQ(lcd->bmp_cashier_draw(LcdRoot().at("/pic.bmp")), 0);
    // A copy would have put 0xFF here, the last byte of the raster.
    EXPECT_EQ(global_buf[1023], 0);
}

TEST_F(LcdTest, OnlyTheCashierMatrixRefreshesTheColourScreen)
{
    make();
    lcd->display->lcdClear();
    lcd->lcd_update(Lcd::MATRIX_CASHIER);
    const std::vector<uint8_t> cleared = framebuffer();
    // outMsg alone does not reach the framebuffer file; the message waits until the cashier matrix
    // is updated.
    lcd->display->outMsg(lcd->getDisplayParam({"A"}, ""), NOTIFICATION_WARNING);
    lcd->lcd_update(Lcd::MATRIX_BUYER);
    lcd->lcd_update(static_cast<Lcd::matrix_lcd_t>(0));
    EXPECT_EQ(framebuffer(), cleared);
    lcd->lcd_update(Lcd::MATRIX_CASHIER);
    // This shows that a message really was waiting, so the unchanged picture above was due to the
    // matrix argument and not to an empty drawing.
    EXPECT_NE(framebuffer(), cleared);
}

TEST_F(LcdTest, WithoutTheTestServerNothingIsBuiltAndTheScreenIsTheSame)
{
    make();
    lcd->lcd_draw_kkt_mode_error();
    const std::vector<uint8_t> withApi = framebuffer();
    EXPECT_EQ(events().size(), 1u);

    // The search at the end relies on addEvent's own log lines, so the log level must let them
    // through; otherwise their absence would prove nothing.
    setLogLevel_c(LOGSTORE_DEBUG);
    const std::string before = logText();
    lcd->testApi.reset();
    // Another dialog goes first so that the one after it has to be drawn afresh without the test
    // server. The character-frame text and the buyer lines that follow must leave the colour
    // picture as it is.
    lcd->lcd_draw_fiscal_mode_err();
    lcd->lcd_draw_kkt_mode_error();
    lcd->string_draw(Lcd::DISPLAY_CASHIER, 1, 1, Lcd::BRIGHT_OFF, "x");
    lcd->lcd_draw_buyer_mess("a", "b");
    EXPECT_EQ(framebuffer(), withApi);
    EXPECT_TRUE(events().empty());
    // addEvent logs every call it gets: none came.
    EXPECT_EQ(logText().find("addEvent", before.size()), std::string::npos);
}

TEST_F(LcdTest, OutsideTextsAreDrawnCutAndReachTheEventWholeAsValidJson)
{
    make();
    // The text holds a quote, a backslash, a tab and two control codes, all of which JSON must
    // escape. The space after \x1f also ends the hex escape.
    const std::string nasty = Cp("Товар \"А\\Б\"\t\x01\x1f конец очень длинного названия");
    lcd->string_draw(Lcd::DISPLAY_CASHIER, 1, 1, Lcd::BRIGHT_ON, nasty.c_str());
    // The first 16 characters include the tab, 0x01 and 0x1F at columns 12 to 14. They are drawn
    // as the font's glyphs for those codes, not acted on as controls.
    for (unsigned col = 1; col <= 16; ++col)
        EXPECT_EQ(Cell(lcd->cashierBuf, 1, col), Glyph(*lcd, static_cast<unsigned char>(nasty[col - 1]), true));
    lcd->lcd_draw_info_mess({nasty, "x"}, NOTIFICATION_INFO, "");
    const std::vector<std::string> got = events();
    ASSERT_EQ(got.size(), 2u);
    const std::string utf8 = "Товар \"А\\Б\"\t\x01\x1f конец очень длинного названия";
    const nlohmann::json s = nlohmann::json::parse(got[0]);
    EXPECT_EQ(s["data"]["lcdData"]["string_draw"]["text"], utf8);
    EXPECT_EQ(s["data"]["lcdData"]["string_draw"]["bright"], "BRIGHT_ON");
    EXPECT_NE(got[0].find(R"(\"А\\Б\"\t\u0001\u001f)"), std::string::npos);
    const nlohmann::json n = nlohmann::json::parse(got[1]);
    EXPECT_EQ(n["data"]["lcdData"]["notificationScreen"]["text"][0], utf8);
}

TEST_F(LcdTest, AMissingOrVanishingCustomerDisplayNeverBlocksAScreen)
{
    // No display: the lines are dropped, the events still go out.
    make();
    auto t0 = std::chrono::steady_clock::now();
    lcd->lcd_draw_buyer_mess("a", "b");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(events().size(), 2u);

    // The display is searched again on the next lines.
    dispsim::DisplaySim sim(QuietDisplay());
    ASSERT_TRUE(sim.start(LcdRoot().path()));
    lcd->lcd_draw_buyer_mess("Hello", "World");
    ASSERT_TRUE(sim.waitForHistory(0, 1, 3s));
    ASSERT_TRUE(sim.waitForHistory(1, 1, 3s));
    EXPECT_EQ(sim.text(0), std::string(7, ' ') + "Hello");
    // Drops the two events of the lines just sent, so that the count at the end covers only the
    // calls made after the display has gone.
    events();

    // It vanishes mid-run: the next screens still return at once.
    sim.stop();
    t0 = std::chrono::steady_clock::now();
    lcd->lcd_draw_buyer_mess("c", "d");
    lcd->lcd_draw_kkt_mode_error();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    // Two buyer lines and one notification: losing the display must not cost an event.
    EXPECT_EQ(events().size(), 3u);
}

// The status bar has no event: it is checked on the picture only.
TEST_F(LcdTest, StatusTextChangesOnlyTheStatusBand)
{
    make();
    // Both pictures are taken after the same redraw and update, so the status text is the only
    // thing that differs between them.
    lcd->displayClear();
    lcd->displayRedrawStatusBar();
    lcd->displayUpdate();
    const std::vector<uint8_t> before = framebuffer();
    EXPECT_EQ(lcd->updateStatusBar(Cp("Смена открыта")), Display::LCD_OK);
    lcd->displayRedrawStatusBar();
    lcd->displayUpdate();
    const std::vector<uint8_t> after = framebuffer();
    // The status bar is the top 30 rows of 480 pixels at 2 bytes each, 28800 bytes. The first
    // comparison wants a change inside them, the second none in the 242 rows below.
    const size_t band = size_t(30) * 480 * 2;
    EXPECT_NE(std::vector<uint8_t>(before.begin(), before.begin() + band),
              std::vector<uint8_t>(after.begin(), after.begin() + band));
    EXPECT_EQ(std::vector<uint8_t>(before.begin() + band, before.end()),
              std::vector<uint8_t>(after.begin() + band, after.end()));
}
