// The QR screen on the real colour display: the dark cells on the screen are
// the encoded symbol's modules, unmirrored; zbarimg reads the picture back to
// the text; texts that give no code draw nothing and say so in the log.
#include "gdisp_lld_framebuffer.h"
#include "test_lcd_fixture.h"
#include "toolrun/tool_runner.h"

#include <qrcodegen.h>


namespace {

// The symbol as the library encodes it for the screen (level L, raised where
// the version allows).
struct Symbol {
    std::vector<uint8_t> code = std::vector<uint8_t>(qrcodegen_BUFFER_LEN_MAX);
    int side = 0;
    explicit Symbol(const std::string& text)
    {
        std::vector<uint8_t> temp(qrcodegen_BUFFER_LEN_MAX);
        if (qrcodegen_encodeText(text.c_str(), temp.data(), code.data(), qrcodegen_Ecc_LOW, qrcodegen_VERSION_MIN,
                                 qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true))
            side = qrcodegen_getSize(code.data());
    }
    bool dark(int x, int y) const { return qrcodegen_getModule(code.data(), x, y); }
};

uint16_t Pixel(const std::vector<uint8_t>& fb, int x, int y)
{
    const size_t at = size_t(y) * FB_FILE_LINELEN + size_t(x) * 2;
    return static_cast<uint16_t>(fb.at(at) | fb.at(at + 1) << 8);
}

// The dark cells of the code area (below the status bar, above the caption
// band), sampled at each module's centre.
std::vector<std::vector<bool>> ShownModules(const std::vector<uint8_t>& fb, int side)
{
    int left = FB_FILE_WIDTH, top = FB_FILE_HEIGHT, right = -1, bottom = -1;
    for (int y = 30; y < int(FB_FILE_HEIGHT) - 40; ++y)
        for (int x = 0; x < int(FB_FILE_WIDTH); ++x)
            if (Pixel(fb, x, y) == 0x0000) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    std::vector<std::vector<bool>> shown;
    if (right < 0)
        return shown;
    // Three finder patterns make the dark area the whole square.
    const int module = (right - left + 1) / side;
    EXPECT_EQ(right - left + 1, module * side);
    EXPECT_EQ(bottom - top + 1, module * side);
    shown.assign(size_t(side), std::vector<bool>(size_t(side)));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            shown[size_t(y)][size_t(x)] =
                Pixel(fb, left + x * module + module / 2, top + y * module + module / 2) == 0x0000;
    return shown;
}

// zbarimg's reading of a picture, each symbol's data on a line.
std::string ZbarRead(const std::string& png)
{
    std::string out;
    toolrun::CaptureTool({"zbarimg", "--quiet", "--raw", png}, out);
    return out;
}

} // namespace

TEST_F(LcdTest, QrScreenShowsTheEncodedSymbolUnmirroredAndZbarReadsItBack)
{
    make();
    struct Case {
        const char* name;
        std::string text;
        int side;
    };
    const Case cases[] = {
        {"qr_short", "Varno QR 1", 21},
        {"qr_receipt", "t=20261218T0638&s=1500.50&fn=7281440500123456&i=1234&fp=3522207165&n=1", 33},
    };
    for (const Case& c : cases) {
        const Symbol symbol(c.text);
        ASSERT_EQ(symbol.side, c.side) << c.name;
        bool symmetric = true;
        for (int y = 0; y < symbol.side; ++y)
            for (int x = 0; x < symbol.side; ++x)
                symmetric = symmetric && symbol.dark(x, y) == symbol.dark(y, x);
        ASSERT_FALSE(symmetric) << c.name << ": a mirrored code would look the same";

        lcd->displayClear();
        ASSERT_TRUE(lcd->lcdDrawQRcode(c.text)) << c.name;
        EXPECT_TRUE(events().empty()) << c.name << ": the mirror has no QR screen";
        const std::vector<std::vector<bool>> shown = ShownModules(framebuffer(), symbol.side);
        ASSERT_EQ(shown.size(), size_t(symbol.side)) << c.name;
        int wrong = 0;
        for (int y = 0; y < symbol.side; ++y)
            for (int x = 0; x < symbol.side; ++x)
                wrong += shown[size_t(y)][size_t(x)] != symbol.dark(x, y);
        EXPECT_EQ(wrong, 0) << c.name << ": cells that differ from the symbol";

        expectGolden(c.name);
        EXPECT_EQ(ZbarRead(LcdRoot().at(std::string("/") + c.name + ".png")), c.text + "\n") << c.name;
    }
}

TEST_F(LcdTest, QrTextsThatGiveNoCodeDrawNothing)
{
    make();
    lcd->lcdDrawQRcode("on screen before");
    const std::vector<uint8_t> before = framebuffer();
    struct Case {
        const char* name;
        std::string text;
        bool logged;
    };
    const Case cases[] = {
        {"empty", "", false},
        // Byte mode holds at most 2953 bytes in a version-40 code.
        {"3000 lowercase letters", std::string(3000, 'a'), true},
        // Numeric mode holds at most 7089 digits.
        {"8000 digits", std::string(8000, '7'), true},
    };
    for (const Case& c : cases) {
        const size_t logBefore = logText().size();
        EXPECT_FALSE(lcd->lcdDrawQRcode(c.text)) << c.name;
        EXPECT_EQ(logText().find("lcdDrawQRcode:: Ошибка при формировании Qr-кода!", logBefore) != std::string::npos,
                  c.logged)
            << c.name;
        EXPECT_EQ(framebuffer(), before) << c.name;
        EXPECT_TRUE(events().empty()) << c.name;
    }
    EXPECT_TRUE(lcd->lcdDrawQRcode(std::string(7089, '7'))) << "the largest numeric code still fits";
}
