// The framebuffer driver: a plain file standing in for the screen, devices
// played through the driver's system-call seam, and files that do not fit.
#include "dispgfx_fixture.h"
#include "gdisp_lld_framebuffer.h"
#include "pngmono/pngimage.h"
#include "testsupport/testroot.h"
#include "ugfx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/fb.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A framebuffer device as the seam plays it.
struct FakeDevice {
    unsigned acceptsBpp = 16;  // what the device keeps after a mode request
    // Bit positions of the colours in a 16-bit pixel; these defaults are the RGB565 layout the
    // driver accepts.
    unsigned redOffset = 11, greenOffset = 5, blueOffset = 0;
    bool mapFails = false;
} g_dev;
// One full screen at two bytes a pixel: 272 lines of 960 bytes, 261120 in all.
std::vector<uint8_t> g_devMemory(size_t(kH) * 960);

// Ignores the path and opens /dev/null, so the driver gets a real descriptor while no framebuffer
// is needed.
int fakeOpen(const char*, int) { return ::open("/dev/null", O_RDWR); }
int fakeIoctl(int, unsigned long request, void* arg)
{
    if (request == FBIOGET_FSCREENINFO) {
        auto* fix = static_cast<fb_fix_screeninfo*>(arg);
        std::memset(fix, 0, sizeof *fix);
        fix->type = FB_TYPE_PACKED_PIXELS;
        fix->visual = FB_VISUAL_TRUECOLOR;
        fix->line_length = 960;
        return 0;
    }
    // Answers with what g_dev holds, whatever mode was requested before. A device that takes the
    // request but keeps its own depth is played this way.
    if (request == FBIOGET_VSCREENINFO) {
        auto* var = static_cast<fb_var_screeninfo*>(arg);
        std::memset(var, 0, sizeof *var);
        var->xres = var->xres_virtual = kW;
        var->yres = var->yres_virtual = kH;
        var->bits_per_pixel = g_dev.acceptsBpp;
        // The fields are offset, length and the bit-order flag, here 5, 6 and 5 bits for red,
        // green and blue.
        var->red = {g_dev.redOffset, 5, 0};
        var->green = {g_dev.greenOffset, 6, 0};
        var->blue = {g_dev.blueOffset, 5, 0};
        return 0;
    }
    // Mode changes and panning are accepted without being stored; any other request fails as an
    // unsupported ioctl would.
    return request == FBIOPUT_VSCREENINFO || request == FBIOPAN_DISPLAY ? 0 : -1;
}
void* fakeMmap(void*, size_t length, int, int, int, off_t)
{
    // A mapping longer than the buffer is refused, so the driver cannot be handed memory that is
    // too short for it.
    if (g_dev.mapFails || length > g_devMemory.size())
        return MAP_FAILED;
    return g_devMemory.data();
}
const FbSystemCalls kFake = {fakeOpen, fakeIoctl, fakeMmap};

// Serves as the statement of a death test, where the process is expected to end inside board_init.
// The calls are put back for the case where it returns.
void initFake()
{
    GDisplay g;
    fbPriv priv;
    gdisp_lld_framebuffer_SetSystemCalls(&kFake);
    board_init(&g, &priv);
    gdisp_lld_framebuffer_SetSystemCalls(nullptr);
}

// Uses the real system calls, so the file is found through FRAMEBUFFER or, without it, at the
// default place under the test's root.
void initAtRoot()
{
    GDisplay g;
    fbPriv priv;
    board_init(&g, &priv);
}

void writeFile(const std::string& path, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string bytes(size, '\0');
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
} // namespace

TEST(FbDriver, AFileStandsInForTheScreenAndShowsWhatWasDrawnOnlyAfterAnUpdate)
{
    StartRenderer();
    EXPECT_TRUE(FramebufferKeptOldBytesAtStart());
    EXPECT_EQ(gdispGGetWidth(GDISP), kW);
    EXPECT_EQ(gdispGGetHeight(GDISP), kH);

    gdispGClear(GDISP, 0xFFFF);
    gdispGFillArea(GDISP, 100, 50, 40, 20, 0xF800);
    Ugfx::updateLCD();
    std::vector<uint8_t> shown = ReadFramebuffer();
    const auto* priv = static_cast<const fbPriv*>(GDISP->priv);
    // After an update the file and the back buffer must agree byte for byte, not just in the drawn
    // box.
    EXPECT_TRUE(shown == priv->frame0);

    // Drawn but not updated: the file keeps the last update.
    gdispGFillArea(GDISP, 0, 200, 10, 10, 0x001F);
    EXPECT_TRUE(ReadFramebuffer() == shown);
    // The point (5, 205) lies in the box just filled, x 0 to 9 and y 200 to 209, so the back
    // buffer has the new colour while the file is still white there.
    EXPECT_EQ(BackPixel(5, 205), 0x001F);

    const std::string fb = FramebufferPath();
    TestRoot out;
    const std::string png = out.at("/shot.png");
    const std::string cmd = std::string(FBSHOT) + " --fb '" + fb + "' '" + png + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string bytes = ReadWholeFile(png);
    PngRgbaImage img;
    ASSERT_EQ(PngImage_DecodeRgba(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &img), PNG_MONO_OK);
    ASSERT_EQ(img.width, 480u);
    ASSERT_EQ(img.height, 272u);
    // Four bytes a pixel, row by row: the point (120, 60) starts at (60 * 480 + 120) * 4 = 115680.
    auto rgb = [&](int x, int y) { return &img.rgba[(size_t(y) * img.width + size_t(x)) * 4]; };
    // A full 5-bit red may widen to 8 bits as 31 * 8 = 248 or be stretched to 255, so the check
    // takes either.
    EXPECT_GE(rgb(120, 60)[0], 248);
    EXPECT_EQ(rgb(120, 60)[1], 0);
    EXPECT_EQ(rgb(120, 60)[2], 0);
    EXPECT_GE(rgb(5, 205)[0], 248);  // white there when updated
    EXPECT_GE(rgb(5, 205)[2], 248);
}

// An update writes only the lines that changed since the one before: a
// byte of the device on a line nobody drew on is left as it is.
TEST(FbDriver, AnUpdateWritesOnlyTheChangedLines)
{
    StartRenderer();
    auto* priv = static_cast<fbPriv*>(GDISP->priv);
    gdispGClear(GDISP, 0xFFFF);
    Ugfx::updateLCD();
    ASSERT_TRUE(ReadFramebuffer() == priv->frame0);

    const size_t line = static_cast<size_t>(priv->linelen);
    // Written straight to the mapped memory, past the back buffer, so the driver has no record of
    // it. If the update wrote every line, this byte would be overwritten.
    priv->pixels[10 * line] = 0x42;  // line 10 on the device only
    gdispGFillArea(GDISP, 0, 100, 10, 2, 0x001F);
    Ugfx::updateLCD();
    const std::vector<uint8_t> shown = ReadFramebuffer();
    EXPECT_EQ(0x42, shown[10 * line]);
    // The fill is two lines high and starts at 100, so exactly these lines have to match the back
    // buffer.
    for (size_t y : {size_t{100}, size_t{101}})
        EXPECT_TRUE(std::equal(shown.begin() + static_cast<long>(y * line), shown.begin() + static_cast<long>((y + 1) * line),
                               priv->frame0.begin() + static_cast<long>(y * line)))
            << y;
    // Brings device and back buffer back into step; updates pass over a line nobody draws on, so
    // the difference would last into later tests.
    priv->pixels[10 * line] = priv->frame0[10 * line];
}

// An update looks only at the lines written since the one before: whatever
// way a drawing took into the back buffer, the next update shows it all, and
// the one after it, with nothing drawn between, writes nothing.
TEST(FbDriver, EachWayOfDrawingReachesTheScreenAtTheNextUpdate)
{
    StartRenderer();
    auto* priv = static_cast<fbPriv*>(GDISP->priv);
    struct Case {
        const char* name;
        std::function<void()> draw;
    };
    // The gdisp_lld calls go directly to the driver, so the display's mutex is taken here instead
    // of by the drawing API. The orientation is turned back before the lock is released, as the
    // other cases draw unrotated.
    const auto underLock = [](orientation_t o, const std::function<void()>& f) {
        std::lock_guard<std::mutex> lk(GDISP->mutex);
        GDISP->g.Orientation = o;
        f();
        GDISP->g.Orientation = GDISP_ROTATE_0;
    };
    // Each case reaches the back buffer by a different route, and each route has to mark the lines
    // it wrote. The rotated ones matter because the lines touched are not those of the given y.
    const Case cases[] = {
        {"a rectangle", [] { gdispGFillArea(GDISP, 30, 200, 50, 40, 0xF800); }},
        {"the last pixel", [] { gdispGFillArea(GDISP, kW - 1, kH - 1, 1, 1, 0x07E0); }},
        {"a line", [] { gdispGDrawLine(GDISP, 0, 10, kW - 1, 260, 0x001F); }},
        {"a text", [] {
             gdispGDrawStringBox(GDISP, 0, 100, kW, 56, "1234567890", gdispOpenFont("robotoRegular44"), 0x0000,
                                 justifyRight);
         }},
        {"a span", [&] {
             const std::vector<color_t> span(7, 0x1234);
             underLock(GDISP_ROTATE_0, [&] { ASSERT_TRUE(gdisp_lld_write_span(GDISP, 3, 150, 7, span.data())); });
         }},
        {"a rotated rectangle", [&] {
             underLock(GDISP_ROTATE_90, [] { gdisp_lld_fill_area(GDISP, 300, 9, 30, 12, 0xA51F); });
         }},
        {"a rotated point", [&] {
             underLock(GDISP_ROTATE_270, [] {
                 GDISP->p.x = 20;
                 GDISP->p.y = 1;
                 GDISP->p.color = 0x4321;
                 gdisp_lld_draw_pixel(GDISP);
             });
         }},
    };
    for (const Case& c : cases) {
        gdispGClear(GDISP, 0xFFFF);
        // Starts each case with file and back buffer equal, so any later difference comes from
        // that case alone.
        Ugfx::updateLCD();
        const std::vector<uint8_t> before = ReadFramebuffer();
        ASSERT_TRUE(before == priv->frame0) << c.name;
        c.draw();
        // Shows that the drawing really changed the buffer; without that, the equality after the
        // update would prove nothing.
        ASSERT_FALSE(priv->frame0 == before) << c.name;
        Ugfx::updateLCD();
        EXPECT_TRUE(ReadFramebuffer() == priv->frame0) << c.name;
        // Nothing drawn since: the device's bytes stay as they are.
        priv->pixels[0] ^= 0xFF;
        // The byte flipped on the device must survive this update. Had the driver kept a line
        // marked, it would copy it again and undo the flip.
        Ugfx::updateLCD();
        EXPECT_NE(ReadFramebuffer()[0], priv->frame0[0]) << c.name;
        // Flipping the same bits a second time restores the byte for the next case.
        priv->pixels[0] ^= 0xFF;
    }
}

TEST(FbDriver, APointBelowTheLastLineIsRefusedWithItsMessage)
{
    StartRenderer();
    const auto* priv = static_cast<const fbPriv*>(GDISP->priv);
    // A copy, not a reference, so that a stray write into the back buffer shows in the comparison.
    std::vector<uint8_t> before = priv->frame0;
    std::string out = CaptureStdout([] {
        std::lock_guard<std::mutex> lk(GDISP->mutex);
        GDISP->p.x = 10;
        // Rows run from 0 to 271, so 272 is the first one outside the screen.
        GDISP->p.y = kH;
        GDISP->p.color = 0x1234;
        gdisp_lld_draw_pixel(GDISP);
    });
    EXPECT_EQ(out, "\nERROR!!!!!!!      >g->g.Height        g->p.y = 272, height =  272\n");
    EXPECT_TRUE(priv->frame0 == before);
}

// A rectangle filled at once holds the same bytes as drawn point by point,
// in every orientation, at the screen's edges too.
TEST(FbDriver, AFilledRectangleIsTheSamePixelsAsItsPoints)
{
    StartRenderer();
    auto* priv = static_cast<fbPriv*>(GDISP->priv);
    struct Case {
        orientation_t orientation;
        coord_t x, y, cx, cy;
    };
    // Covers the whole screen, a box inside it, the last pixel alone, a column one pixel wide, and
    // the three rotations.
    const Case cases[] = {
        {GDISP_ROTATE_0, 0, 0, kW, kH},   {GDISP_ROTATE_0, 100, 50, 40, 20}, {GDISP_ROTATE_0, kW - 1, kH - 1, 1, 1},
        {GDISP_ROTATE_0, 3, 7, 1, 30},    {GDISP_ROTATE_90, 5, 9, 30, 12},   {GDISP_ROTATE_180, 0, 0, 17, 5},
        {GDISP_ROTATE_270, 20, 1, 3, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.orientation << " " << c.x << "," << c.y << " " << c.cx << "x" << c.cy);
        std::lock_guard<std::mutex> lk(GDISP->mutex);
        GDISP->g.Orientation = c.orientation;
        // Both ways of drawing start from the same filler, so a write outside the rectangle shows
        // as well. The colour's bytes, 0xA5 and 0x1F, both differ from 0x5A, so a missed pixel
        // cannot go unseen.
        std::fill(priv->frame0.begin(), priv->frame0.end(), 0x5A);
        GDISP->p.color = 0xA51F;
        // The loops count in GDISP->p itself, because that is where gdisp_lld_draw_pixel reads its
        // position. They rely on it leaving x and y unchanged.
        for (GDISP->p.y = c.y; GDISP->p.y < c.y + c.cy; ++GDISP->p.y)
            for (GDISP->p.x = c.x; GDISP->p.x < c.x + c.cx; ++GDISP->p.x)
                gdisp_lld_draw_pixel(GDISP);
        const std::vector<uint8_t> points = priv->frame0;
        std::fill(priv->frame0.begin(), priv->frame0.end(), 0x5A);
        gdisp_lld_fill_area(GDISP, c.x, c.y, c.cx, c.cy, 0xA51F);
        EXPECT_TRUE(priv->frame0 == points);
    }
    // The display is shared with the other tests, which expect it unrotated.
    GDISP->g.Orientation = GDISP_ROTATE_0;
}

TEST(FbDriver, AGoodDeviceIsMappedWithItsGeometry)
{
    g_dev = FakeDevice();
    // A display and driver state of its own, so the running renderer's GDISP is not touched.
    GDisplay g;
    fbPriv priv;
    gdisp_lld_framebuffer_SetSystemCalls(&kFake);
    std::string out = CaptureStdout([&] { board_init(&g, &priv); });
    gdisp_lld_framebuffer_SetSystemCalls(nullptr);
    EXPECT_EQ(out, "\nDisplay resolution: [480:272]\n\n");
    EXPECT_EQ(g.g.Width, kW);
    EXPECT_EQ(g.g.Height, kH);
    // 480 pixels of two bytes make a line of 960 bytes, the length the fake device reports.
    EXPECT_EQ(priv.linelen, 960);
    // The driver must keep the mapped address itself, since that is where updates are written.
    EXPECT_EQ(priv.pixels, g_devMemory.data());
}

TEST(FbDriverDeathTest, DevicesThatDoNotFitEndTheProcessWithTheirMessage)
{
    // In this style the child process runs the test binary anew up to the death statement instead
    // of going on from a bare fork, which suits a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        FakeDevice dev;
        const char* message;
    } cases[] = {
        {"24 bits", {24, 11, 5, 0, false}, "The display is 24 not 16 bits per pixel"},
        {"32 bits", {32, 11, 5, 0, false}, "The display is 32 not 16 bits per pixel"},
        {"BGR565", {16, 0, 5, 11, false}, "The display pixel format is not RGB"},
        {"map fails", {16, 11, 5, 0, true}, "GDISP Framebuffer: mmap of display buffer failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the death statement, so that the child meets the same device when it gets
        // there.
        g_dev = c.dev;
        // Both the exit code and the text on standard error have to match; the message is taken as
        // a pattern, not as the whole output.
        EXPECT_EXIT(initFake(), ::testing::ExitedWithCode(255), c.message);
    }
}

// A path given in FRAMEBUFFER is binding: if it cannot be opened the process ends, even though a
// usable file lies at the default place.
TEST(FbDriverDeathTest, AFramebufferNamedButNotThereIsNotReplacedByTheDefault)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestRoot root;
    root.mkdirs("/dev");
    writeFile(root.at("/dev/fb0"), FB_FILE_SIZE);  // a good default that must not be used
    ::setenv("FRAMEBUFFER", root.at("/dev/missing").c_str(), 1);
    EXPECT_EXIT(initAtRoot(), ::testing::ExitedWithCode(255),
                "GDISP Framebuffer: Error opening the framebuffer device");
    ::unsetenv("FRAMEBUFFER");
}

// A mapping that runs past the end of its file can succeed and then kill the process with a bus
// error on first access. The size therefore has to be checked at start, where a message can still
// be given.
TEST(FbDriverDeathTest, FilesThatCannotHoldTheScreenAreRefusedBeforeMapping)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        long size;  // -1: a directory
        const char* message;
    } cases[] = {
        {"one byte short", long(FB_FILE_SIZE) - 1, "GDISP Framebuffer: mmap of display buffer failed"},
        {"empty", 0, "GDISP Framebuffer: mmap of display buffer failed"},
        {"a directory", -1, "GDISP Framebuffer: Error opening the framebuffer device"},
    };
    ::unsetenv("FRAMEBUFFER");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so the file left by one does not stand where the next needs a
        // directory.
        TestRoot root;
        root.mkdirs("/dev");
        // The directory takes the place of the framebuffer file itself, and opening a directory
        // for writing fails, so this case ends at the open and not at the mapping.
        if (c.size < 0)
            root.mkdirs("/dev/fb0");
        else
            writeFile(root.at("/dev/fb0"), size_t(c.size));
        EXPECT_EXIT(initAtRoot(), ::testing::ExitedWithCode(255), c.message);
    }
}
