// The drawing layer through its test driver: clipping, text, fonts, images,
// the recording sink and the progress widget on the tick source.
#include "gfx/gfx.h"
#include "gfx/testdrv.h"
#include "pngmono/pngimage.h"
#include "platform/ticks.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <fstream>
#include <functional>
#include <thread>
#include <algorithm>
#include <vector>

namespace {
constexpr int W = TESTDRV_WIDTH, H = TESTDRV_HEIGHT;
// Neither the 0 that TestDrv_Reset leaves nor a plain colour the tests pass to a primitive, so an
// untouched pixel can be told from both.
constexpr color_t kBg = 0x1234;

using Screen = std::vector<color_t>;

GDisplay* Display()
{
    // The static makes gfxInit run once per process. All tests then share one display, so a test
    // that changes its state has to put it back.
    static bool ok = gfxInit();
    EXPECT_TRUE(ok);
    return GDISP;
}

// Goes through TestDrv_Pixel and so gives the physical layout, whatever the orientation is.
Screen Snapshot()
{
    Screen s(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            s[size_t(y) * W + size_t(x)] = TestDrv_Pixel(x, y);
    return s;
}

// Draws `draw` (dx, dy) on a cleared screen; returns the screen.
Screen DrawAt(const std::function<void(int, int)>& draw, int dx, int dy)
{
    // The reset also zeroes the outside counter, so the check below covers just this clear and
    // this drawing.
    TestDrv_Reset();
    gdispGClear(Display(), kBg);
    draw(dx, dy);
    // The driver drops points off the screen without a trace in the picture, so only the counter
    // shows a layer that failed to clip.
    EXPECT_EQ(TestDrv_OutsideWrites(), 0u);
    return Snapshot();
}

std::string WriteIcon(const TestRoot& root, const std::string& name, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>((i * 37) >> 2);
    std::string path = root.at("/" + name);
    EXPECT_TRUE(PngImage_WriteFile(path, w, h, 3, rgb.data()));
    return path;
}

// Holds a decoded image for one scope: pixels and alpha are to be used only while the object
// lives.
struct Opened {
    gdispImage img;
    Opened(const std::string& path)
    {
        gdispImageInit(&img);
        GFILE* f = gfileOpen(path.c_str(), "rb");
        EXPECT_NE(f, nullptr) << path;
        if (f) {
            EXPECT_EQ(gdispImageOpenGFile(&img, f), GDISP_IMAGE_ERR_OK);
            // The file is closed before the image is cached, so opening must already have taken in
            // everything that decoding needs.
            gfileClose(f);
        }
        EXPECT_EQ(gdispImageCache(&img), GDISP_IMAGE_ERR_OK);
    }
    ~Opened() { gdispImageClose(&img); }
};
} // namespace

// Each primitive drawn partly off the screen gives exactly the visible part
// of the same primitive drawn whole at a place where it fits.
TEST(GfxClipping, PrimitivesOffTheScreenDrawExactlyTheirVisiblePart)
{
    TestRoot root;
    Opened icon(GFX_ICON);
    font_t font = gdispOpenFont("robotoRegular24");
    const struct {
        const char* name;
        int x, y;  // where it fits whole
        std::function<void(int, int)> draw;
    } prims[] = {
        {"rect", 200, 100, [](int x, int y) { gdispGFillArea(GDISP, x, y, 60, 40, 0xF800); }},
        {"circle", 240, 136, [](int x, int y) { gdispGFillCircle(GDISP, x, y, 30, 0x07E0); }},
        {"string", 150, 100,
         [font](int x, int y) { gdispGDrawStringBox(GDISP, x, y, 180, 40, "Ёё «Ввод» №", font, 0x001F, justifyCenter); }},
        {"image", 200, 100, [&icon](int x, int y) { gdispGImageDraw(GDISP, &icon.img, x, y); }},
        {"line", 100, 100, [](int x, int y) { gdispGDrawLine(GDISP, x, y, x + 200, y, 0xFFE0); }},
    };
    // The shifts are added to the place where the primitive fits. The rectangle at x = 200 moved
    // by -230 covers columns -30 to 29, so its right half stays visible.
    const struct {
        const char* name;
        int dx, dy;
    } shifts[] = {{"negative x", -230, 0},  {"negative y", 0, -120},     {"beyond the width", 300, 0},
                  {"beyond the height", 0, 160}, {"both corners", -190, -110}, {"wholly outside", 600, 400},
                  {"wholly outside left", -700, 0}};
    for (const auto& p : prims) {
        // The reference picture, compared with every shifted one below.
        Screen whole = DrawAt(p.draw, p.x, p.y);
        for (const auto& s : shifts) {
            Screen part = DrawAt(p.draw, p.x + s.dx, p.y + s.dy);
            int wrong = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    int sx = x - s.dx, sy = y - s.dy;
                    // Maps a screen pixel back to the reference: with dx = -230, column 0 must
                    // equal column 230 of the whole picture. What maps from beyond the screen must
                    // be background, which holds only because the reference primitive fits
                    // completely.
                    color_t want = (sx >= 0 && sy >= 0 && sx < W && sy < H) ? whole[size_t(sy) * W + size_t(sx)] : kBg;
                    wrong += part[size_t(y) * W + size_t(x)] != want;
                }
            EXPECT_EQ(wrong, 0) << p.name << ", " << s.name;
        }
    }
}

TEST(GfxClipping, PrimitivesLargerThanTheScreenCoverItExactly)
{
    TestRoot root;
    Opened big(WriteIcon(root, "big.png", 700, 400));
    // With the corner at (-100, -50), screen pixel (0, 0) shows image pixel (100, 50), which is
    // index 50 * 700 + 100 = 35100. The picture has no alpha channel, so its pixels must arrive
    // unblended.
    Screen s = DrawAt([&](int, int) { gdispGImageDraw(GDISP, &big.img, -100, -50); }, 0, 0);
    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            wrong += s[size_t(y) * W + size_t(x)] != big.img.pixels[size_t(y + 50) * 700 + size_t(x + 100)];
    EXPECT_EQ(wrong, 0);
    // The circle's centre is about 276 pixels from the screen's corners, so a radius of 2000
    // covers them all. The line covers just one row, hence the separate count of 480 for the last
    // entry.
    const std::function<void(int, int)> full[] = {
        [](int, int) { gdispGFillArea(GDISP, -1000, -1000, 5000, 5000, 0xF800); },
        [](int, int) { gdispGFillCircle(GDISP, 240, 136, 2000, 0xF800); },
        [](int, int) { gdispGDrawLine(GDISP, -5000, 10, 5000, 10, 0xF800); }};
    for (size_t i = 0; i < 3; ++i) {
        Screen f = DrawAt(full[i], 0, 0);
        size_t red = size_t(std::count(f.begin(), f.end(), 0xF800));
        EXPECT_EQ(red, i == 2 ? size_t(W) : size_t(W) * H) << i;
    }
}

TEST(GfxText, AStringLongerThanItsBoxLeavesThePixelsRightOfTheBoxUntouched)
{
    Screen s = DrawAt(
        [](int, int) {
            gdispGDrawStringBox(GDISP, 40, 50, 120, 40, "Съешь же ещё этих мягких французских булок", gdispOpenFont("robotoBold24"),
                                0x0000, justifyLeft);
        },
        0, 0);
    int outside = 0, inside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The box is half open: columns 40 to 159 and rows 50 to 89.
            bool inBox = x >= 40 && x < 160 && y >= 50 && y < 90;
            (inBox ? inside : outside) += s[size_t(y) * W + size_t(x)] != kBg;
        }
    EXPECT_EQ(outside, 0);
    // Guards against passing because no text was drawn at all.
    EXPECT_GT(inside, 100);
}

// Unrotated, a glyph row goes to the driver as one span; turned, point by
// point. Both give the same screen: smoothed edges blend over stripes and over
// a second string drawn across the first, in boxes cut by the screen's edges.
TEST(GfxText, SpanAndPointByPointDrawingGiveTheSamePixels)
{
    GDisplay* g = Display();
    const auto draw = [g](orientation_t turn) {
        TestDrv_Reset();
        // Set directly, without touching Width and Height: a half turn leaves them as they are,
        // which a quarter turn would not. The driver refuses spans on a turned display, and that
        // forces the point by point path.
        g->g.Orientation = turn;
        // Twelve stripes of 40 pixels fill the 480 columns. Their colours differ, so a smoothed
        // edge blended with the wrong background pixel shows up.
        for (int i = 0; i < 12; ++i)
            gdispGFillArea(g, i * 40, 0, 40, H, static_cast<color_t>(0x0841 * (i + 1) + 0x1F * (i % 3)));
        // This box is cut by the left edge, and the last one by the right and bottom edges. The
        // second string overlaps this one, so its edges blend over ink as well as over stripes.
        gdispGDrawStringBox(g, -7, 20, 300, 60, "Съешь ёщё 123,45 ₽ fff", gdispOpenFont("robotoBold24"), 0xF800,
                            justifyLeft);
        gdispGDrawStringBox(g, 5, 30, 300, 60, "ЖЖЖ Итог: 9 999,99", gdispOpenFont("robotoRegular24"), 0x07E0,
                            justifyLeft);
        gdispGDrawStringBox(g, 400, H - 30, 200, 60, "Сдача 0,00", gdispOpenFont("robotoBold16"), 0xFFFF,
                            justifyLeft);
        Screen s(W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                s[size_t(y) * W + size_t(x)] = turn == GDISP_ROTATE_180 ? TestDrv_Pixel(W - 1 - x, H - 1 - y)
                                                                        : TestDrv_Pixel(x, y);
        // The display is shared, so the orientation goes back before the next test draws.
        g->g.Orientation = GDISP_ROTATE_0;
        EXPECT_EQ(TestDrv_OutsideWrites(), 0u);
        return s;
    };
    const Screen spans = draw(GDISP_ROTATE_0), points = draw(GDISP_ROTATE_180);
    size_t differ = 0, inked = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        differ += spans[i] != points[i];
        // Counts pixels in the pure text colours, to make sure that two equal screens are not
        // merely two screens without text.
        inked += spans[i] == 0xF800 || spans[i] == 0x07E0 || spans[i] == 0xFFFF;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(inked, 500u);
}

// An unknown size of a known face falls back like an unknown face does; the nearest size is not
// chosen.
TEST(GfxText, UnknownAndEmptyFontNamesGiveTheFirstFont)
{
    for (const char* name : {"", "robotoLight24", "robotoRegular25"})
        EXPECT_STREQ(gdispFontName(gdispOpenFont(name)), "robotoBold16") << name;
    EXPECT_STREQ(gdispFontName(gdispOpenFont(nullptr)), "robotoBold16");
    EXPECT_STREQ(gdispFontName(gdispOpenFont("robotoRegular128")), "robotoRegular128");
    // Asking twice for one name must give the same handle, so handles can be compared.
    EXPECT_EQ(gdispOpenFont("robotoMedium24"), gdispOpenFont("robotoMedium24"));
}

TEST(GfxText, TheBoxPlacesTextByTheSumOfItsAdvances)
{
    font_t f = gdispOpenFont("robotoRegular24");
    const char* text = "Итог: 1 234,56 №";
    coord_t sum = 0;
    // The pieces have to spell the text exactly, spaces included. Equal widths mean that no
    // kerning or rounding enters between characters.
    for (const char* piece : {"И", "т", "о", "г", ":", " ", "1", " ", "2", "3", "4", ",", "5", "6", " ", "№"})
        sum += gdispGetStringWidth(piece, f);
    EXPECT_EQ(gdispGetStringWidth(text, f), sum);
    // Left in a box of any width and right in a box of exactly width + 2
    // (the two 1-pixel margins) put the text at the same place.
    Screen left = DrawAt([&](int, int) { gdispGDrawStringBox(GDISP, 20, 40, 400, 40, text, f, 0, justifyLeft); }, 0, 0);
    Screen right =
        DrawAt([&](int, int) { gdispGDrawStringBox(GDISP, 20, 40, sum + 2, 40, text, f, 0, justifyRight); }, 0, 0);
    EXPECT_TRUE(left == right);
}

TEST(GfxText, InvalidUtf8DrawsTheValidCharactersAndABlankAdvancePerBadSequence)
{
    font_t f = gdispOpenFont("robotoRegular24");
    // The advance of a bad sequence is measured as that of a question mark, though nothing is
    // drawn for it.
    const coord_t blank = gdispGetStringWidth("?", f);
    // Here each stray byte counts as one bad sequence: the cut-off E2 84 gives 2 blanks and the
    // encoded surrogate ED A0 80 gives 3. An overlong form such as C0 AF is refused too, not
    // decoded.
    const struct {
        const char* text;
        const char* valid;
        int bad;
    } cases[] = {{"А\xFFБ", "АБ", 1},  {"\xD0", "", 1},         {"А\xD0", "А", 1},       {"\xE2\x84", "", 2},
                 {"\xC0\xAF", "", 2}, {"\xED\xA0\x80", "", 3},  {"Ё\x80\x80ё", "Ёё", 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(gdispGetStringWidth(c.text, f), gdispGetStringWidth(c.valid, f) + c.bad * blank) << c.valid;
        // Only the terminated text is read (the sanitizer build checks it).
        std::string copy(c.text);
        DrawAt([&](int, int) { gdispGDrawStringBox(GDISP, 0, 0, W, 40, copy.c_str(), f, 0, justifyLeft); }, 0, 0);
    }
    // The valid characters are drawn where they belong.
    Screen bad = DrawAt([&](int, int) { gdispGDrawStringBox(GDISP, 0, 0, W, 40, "А\xFF", f, 0, justifyLeft); }, 0, 0);
    Screen good = DrawAt([&](int, int) { gdispGDrawStringBox(GDISP, 0, 0, W, 40, "А", f, 0, justifyLeft); }, 0, 0);
    EXPECT_TRUE(bad == good);
}

TEST(GfxImage, BadFilesAreRefusedAndDrawNothing)
{
    TestRoot root;
    std::ifstream in(GFX_ICON, std::ios::binary);
    std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string huge = good;
    // A PNG's width and height are big-endian at bytes 16 to 23, so both become 0x1001 = 4097. The
    // header's checksum is not recomputed, so the expected error also requires the size to be
    // judged before the checksum.
    for (int i = 16; i < 24; i += 4) {  // width and height over the caps
        huge[size_t(i)] = 0;
        huge[size_t(i) + 1] = 0;
        huge[size_t(i) + 2] = 0x10;
        huge[size_t(i) + 3] = 0x01;
    }
    // Content without a PNG signature, even an empty file, is a format error, while a real PNG cut
    // in half is a data error.
    const struct {
        const char* name;
        std::string bytes;
        gdispImageError err;
    } cases[] = {{"truncated", good.substr(0, good.size() / 2), GDISP_IMAGE_ERR_BADDATA},
                 {"not a png", "GIF89a and then some bytes to make it long enough", GDISP_IMAGE_ERR_BADFORMAT},
                 {"empty", "", GDISP_IMAGE_ERR_BADFORMAT},
                 {"over the caps", huge, GDISP_IMAGE_ERR_NOMEMORY}};
    for (const auto& c : cases) {
        root.writeFile("/bad.png", c.bytes);
        gdispImage img;
        gdispImageInit(&img);
        GFILE* f = gfileOpen(root.at("/bad.png").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(gdispImageOpenGFile(&img, f), c.err) << c.name;
        gfileClose(f);
        // A caller may carry on after a failed open: caching must fail too, the width must stay 0,
        // and drawing must leave every pixel at the background.
        EXPECT_NE(gdispImageCache(&img), GDISP_IMAGE_ERR_OK) << c.name;
        EXPECT_EQ(img.width, 0) << c.name;
        Screen s = DrawAt([&](int, int) { gdispGImageDraw(GDISP, &img, 10, 10); }, 0, 0);
        EXPECT_EQ(size_t(std::count(s.begin(), s.end(), kBg)), size_t(W) * H) << c.name;
    }
    EXPECT_EQ(gfileOpen(root.at("/missing.png").c_str(), "rb"), nullptr);
}

TEST(GfxImage, TransparencyBlendsOntoTheBackBuffer)
{
    Opened icon(GFX_ICON);
    // Drawn at the origin, so image coordinates are also screen coordinates in the loops below.
    Screen s = DrawAt([&](int, int) { gdispGImageDraw(GDISP, &icon.img, 0, 0); }, 0, 0);
    size_t seen[3] = {0, 0, 0};  // transparent, opaque, blended
    for (int y = 0; y < icon.img.height; ++y)
        for (int x = 0; x < icon.img.width; ++x) {
            size_t i = size_t(y) * size_t(icon.img.width) + size_t(x);
            uint8_t a = icon.img.alpha[i];
            color_t got = s[size_t(y) * W + size_t(x)];
            if (a == 0) {
                EXPECT_EQ(got, kBg);
                ++seen[0];
            } else if (a == 255) {
                EXPECT_EQ(got, icon.img.pixels[i]);
                ++seen[1];
            } else {
                // Partly transparent pixels are only counted; their blended value is not compared
                // here.
                ++seen[2];
            }
        }
    // The icon must contain all three kinds of pixel, or one of the branches above would have
    // tested nothing.
    EXPECT_GT(seen[0], 0u);
    EXPECT_GT(seen[1], 0u);
    EXPECT_GT(seen[2], 0u);
}

TEST(GfxRecording, TheSinkKeepsEveryPrimitiveWithItsArguments)
{
    Display();
    // Opened before recording starts, so the record list holds only the six drawing calls.
    Opened icon(GFX_ICON);
    gfxRecordStart();
    gdispGFillArea(GDISP, 0, 30, 480, 242, 0xF79E);
    gdispGDrawStringBox(GDISP, 16, 48, 300, 35, "Итог", gdispOpenFont("robotoMedium24"), 0xFFFF, justifyLeft | justifyTop);
    gdispGDrawStringBox(GDISP, 0, 0, 10, 10, "x", gdispOpenFont("nope"), 0x0001, justifyRight);
    gdispGFillCircle(GDISP, 100, 120, 8, 0x8410);
    gdispGDrawLine(GDISP, 0, 60, 479, 60, 0xE71C);
    gdispGImageDraw(GDISP, &icon.img, 5, 6);
    std::vector<GfxRecord> r = gfxRecordStop();
    gdispGClear(GDISP, 0);  // not kept once stopped
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].op, "fill");
    EXPECT_EQ(r[0].y, 30);
    EXPECT_EQ(r[0].cy, 242);
    EXPECT_EQ(r[0].color, 0xF79E);
    EXPECT_EQ(r[1].op, "string");
    EXPECT_EQ(r[1].text, "Итог");
    EXPECT_EQ(r[1].font, "robotoMedium24");
    EXPECT_EQ(r[1].justify, justifyLeft | justifyTop);
    EXPECT_EQ(r[1].cx, 300);
    // The record names the font that was really used: the unknown name has already become the
    // first font.
    EXPECT_EQ(r[2].font, "robotoBold16");
    EXPECT_EQ(r[3].op, "circle");
    // A circle keeps its radius in cx.
    EXPECT_EQ(r[3].cx, 8);
    EXPECT_EQ(r[4].op, "line");
    EXPECT_EQ(r[4].cx, 479);
    EXPECT_EQ(r[5].op, "image");
    // The record identifies an image by the path it was opened from.
    EXPECT_EQ(r[5].image, GFX_ICON);
    EXPECT_EQ(r[5].cx, 48);
}

namespace {
// What the drawing routine saw, from the timer thread.
struct BandLog {
    std::mutex m;
    std::vector<coord_t> dpos;
    // Starts at -1, which is no band position, and is atomic so that the test can poll it without
    // the mutex.
    std::atomic<coord_t> last{-1};
};
void logBand(GWidgetObject* gw, void* param)
{
    auto* log = static_cast<BandLog*>(param);
    // The cast holds only because this routine is installed on a GProgressbarObject and on no
    // other widget.
    coord_t d = reinterpret_cast<GProgressbarObject*>(gw)->dpos;
    std::lock_guard<std::mutex> lk(log->m);
    log->dpos.push_back(d);
    // Stored after the push, so whoever sees a value here knows that it is already in dpos.
    log->last = d;
}
} // namespace

TEST(GfxProgress, FiveSecondsOfAutomaticIncrementRunOnTheTicks)
{
    Display();
    // Switched before the bar exists, so its timer sees nothing but ticks the test hands out.
    Platform_TicksSetManual(true);
    auto start = std::chrono::steady_clock::now();
    BandLog log;
    GProgressbarObject bar;
    GWidgetInit wi;
    wi.g.show = true;
    wi.g.y = H - 16;
    wi.g.width = W;
    wi.g.height = 16;
    wi.customDraw = logBand;
    wi.customParam = &log;
    GHandle h = gwinGProgressbarCreate(GDISP, &bar, &wi);
    ASSERT_NE(h, nullptr);
    gwinProgressbarSetResolution(h, 1);
    gwinProgressbarSetPosition(h, 70);
    // The band's end scales the position to the last column: 70 * 479 / 100 = 335 in whole
    // numbers.
    EXPECT_EQ(bar.dpos, 70 * (W - 1) / 100);
    gwinProgressbarSetPosition(h, 0);
    gwinProgressbarStart(h, 10);
    // 50 rounds of 10 ticks make 500 ticks, which at 10 ms each are the five seconds.
    for (int i = 0; i < 50; ++i) {
        Platform_TicksAdvance(10);  // 5 s in all
        gfxSleepMilliseconds(100);  // returns at once on manual ticks
    }
    // Wait for the timer thread to catch up with the ticks.
    while (log.last.load() != W - 1)
        std::this_thread::yield();
    // The reads of log.dpos below take no lock, so the automatic steps have to end first.
    gwinProgressbarStop(h);
    // The tick source is shared by the whole process, so later tests need it back on real time.
    Platform_TicksSetManual(false);
    EXPECT_EQ(bar.dpos, W - 1);
    EXPECT_EQ(log.dpos.back(), W - 1);
    // The bar must have been redrawn step by step; a jump straight to the end would leave far
    // fewer entries.
    EXPECT_GE(log.dpos.size(), 100u);
    // Five seconds of ticks in under two real ones show that nothing waited on the real clock.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(GfxFonts, TheGeneratorGivesTheSameBytesEveryTimeAndTheyArePinned)
{
    TestRoot root;
    std::string a = root.at("/a.bin"), b = root.at("/b.bin");
    // Two separate runs, so output that depends on the time, on memory addresses or on the output
    // path shows as a difference.
    for (const std::string& out : {a, b}) {
        std::string cmd = std::string(GFX_FONTGEN) + " '" + GFX_FONT_DIR + "' '" + out + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string da = ReadWholeFile(a), db = ReadWholeFile(b), built = ReadWholeFile(GFX_FONT_BLOB_FILE);
    ASSERT_FALSE(da.empty());
    EXPECT_TRUE(da == db);
    // Also ties the generator to the font data made by the build, so a stale blob fails here.
    EXPECT_TRUE(da == built);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(da.data()), static_cast<uInt>(da.size()));
    // Made with FreeType 2.12.1 (Debian libfreetype6 2.12.1+dfsg-5+deb12u4) from
    // fonts-roboto-unhinted 2:0~20170802-3: a change here after a package
    // update is that update, not a fault of the layer.
    EXPECT_EQ(crc, 0x4c72fc11u) << "font data changed: FreeType or fonts-roboto-unhinted updated?";
    EXPECT_EQ(da.size(), 1310676u);
}
