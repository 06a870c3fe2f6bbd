/*
 * Runs the real renderer against a framebuffer file and gives the tests ways to look at the
 * result: bytes of the file, pixels of the back buffer, recorded drawing calls, printed text and
 * golden pictures. StartRenderer does the set-up once per process and changes the working
 * directory for good. Since the renderer's state is static and shared by the tests, ResetRenderer
 * brings it back to a known start. The file changes only on an update, so the golden comparison
 * updates first and then works on the file.
 */
#include "dispgfx_fixture.h"
#include "gdisp_lld_framebuffer.h"
#include "platform/root.h"
#include "testsupport/testroot.h"
#include "ugfx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {
bool g_keptOld = false;
}

std::string FramebufferPath() { return Platform_Path("/dev/fb0"); }

const std::string& StartRenderer()
{
    // The initialiser of a local static runs once, so later calls return the same directory
    // without starting the renderer again.
    static const std::string dir = [] {
        fs::create_directories(Platform_Path("/dev"));
        {
            // The file has to exist at its full size before init, because the driver ends the
            // process on a missing or short one.
            std::ofstream fb(FramebufferPath(), std::ios::binary | std::ios::trunc);
            std::string old(FB_FILE_SIZE, static_cast<char>(kOldByte));
            fb.write(old.data(), static_cast<std::streamsize>(old.size()));
        }
        std::string work = Platform_Path("/Varno");
        fs::create_directories(work);
        fs::copy(DISPGFX_ICO, work + "/ico", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // Must come before init, which loads the icons by paths relative to the working directory.
        EXPECT_EQ(::chdir(work.c_str()), 0);
        Ugfx::init(false, kW, kH);
        std::vector<uint8_t> fb = ReadFramebuffer();
        // The size is checked first; otherwise an empty read would pass the loop below and count
        // as unchanged.
        g_keptOld = fb.size() == FB_FILE_SIZE;
        for (uint8_t b : fb)
            g_keptOld = g_keptOld && b == kOldByte;
        return work;
    }();
    return dir;
}

bool FramebufferKeptOldBytesAtStart()
{
    StartRenderer();
    return g_keptOld;
}

std::vector<uint8_t> ReadFramebuffer()
{
    std::ifstream in(FramebufferPath(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pixels are two bytes, low byte first: 0x1F then 0x00 reads as 0x001F. A position past the end
// gives 0, which cannot be told from a black pixel.
uint16_t PixelAt(const std::vector<uint8_t>& fb, int x, int y)
{
    size_t at = size_t(y) * FB_FILE_LINELEN + size_t(x) * 2;
    return at + 1 < fb.size() ? static_cast<uint16_t>(fb[at] | (fb[at + 1] << 8)) : 0;
}

// Reads the back buffer, so it sees a drawing before any update has shown it.
uint16_t BackPixel(int x, int y)
{
    const auto* p = static_cast<const fbPriv*>(GDISP->priv);
    return PixelAt(p->frame0, x, y);
}

std::string CaptureStdout(const std::function<void()>& fn)
{
    // Text already buffered belongs to the real output and must leave before descriptor 1 is
    // switched. The flush after fn does the same for what fn printed, which would otherwise miss
    // the temporary file.
    std::fflush(stdout);
    FILE* tmp = std::tmpfile();
    int saved = ::dup(1);
    ::dup2(::fileno(tmp), 1);
    fn();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string out;
    std::rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0)
        out.append(buf, n);
    std::fclose(tmp);
    return out;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The part must not be empty,
// or the search would never move on.
size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

void InDirectory(const std::string& dir, const std::function<void()>& fn)
{
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    fn();
    ASSERT_EQ(::chdir(old), 0);
}

std::vector<GfxRecord> Recorded(const std::function<void()>& fn)
{
    gfxRecordStart();
    fn();
    return gfxRecordStop();
}

// Filters by the top edge of each record, so one that starts inside the bar and reaches below it
// is left out.
std::vector<GfxRecord> RecordedScreen(const std::function<void()>& fn)
{
    std::vector<GfxRecord> out;
    for (GfxRecord& r : Recorded(fn))
        if (r.y >= 30)
            out.push_back(std::move(r));
    return out;
}

void ResetRenderer()
{
    StartRenderer();
    Ugfx::lomvik = false;
    Ugfx::needDrawTime = true;
    Ugfx::clearDisplay();
    Ugfx::setCurrentScreenMode(Ugfx::MODE_UNDEFINED);
    Ugfx::setCurrentScreenType(SCREEN_MAIN_MENU, 0);
    // Set by hand because the calls above leave the background alone, and a notification in an
    // earlier test may have changed it.
    Ugfx::bg_color = 0xF79E;
    // Makes the colour look unchanged, so the full redraw of the bar comes from the flag alone.
    Ugfx::previous_bar_color = Ugfx::bar_color;
    Ugfx::status_bar = Display::StatusBarParam();
    Ugfx::flag_update_sbar = Display::BAR_UPDATE_ALL;
    Ugfx::previous_time.clear();
}

void ExpectScreenMatchesGolden(const std::string& name)
{
    Ugfx::updateLCD();
    const std::string fb = FramebufferPath();
    TestRoot out;
    const std::string shot = out.at("/" + name + ".png");
    std::string cmd = std::string(FBSHOT) + " --fb '" + fb + "' '" + shot + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Copied before the comparison, so the picture is kept when the test fails as well.
    if (const char* keep = std::getenv("DISPGFX_KEEP_SHOTS"))
        fs::copy_file(shot, std::string(keep) + "/" + name + ".png", fs::copy_options::overwrite_existing);
    const std::string golden = std::string(DISPGFX_GOLDEN) + "/" + name + ".png";
    // The mask is the clock box of a screen 480 wide: x from 480 - 48 = 432, 48 wide and 30 high.
    // Its content depends on the time of the run.
    cmd = std::string(FBSHOT) + " --compare '" + golden + "' '" + shot + "' --mask 432,0,48,30 >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name << " differs from " << golden;
}

std::vector<GfxRecord> OnlyOp(const std::vector<GfxRecord>& recs, const char* op)
{
    std::vector<GfxRecord> out;
    for (const GfxRecord& r : recs)
        if (r.op == op)
            out.push_back(r);
    return out;
}

// The result points into recs and is valid only as long as that vector lives, so do not pass a
// temporary.
const GfxRecord* FindText(const std::vector<GfxRecord>& recs, const std::string& text)
{
    for (const GfxRecord& r : recs)
        if (r.op == "string" && r.text == text)
            return &r;
    return nullptr;
}

bool HasFill(const std::vector<GfxRecord>& recs, int x, int y, int cx, int cy, uint16_t colour)
{
    for (const GfxRecord& r : recs)
        if (r.op == "fill" && r.x == x && r.y == y && r.cx == cx && r.cy == cy && r.color == colour)
            return true;
    return false;
}
