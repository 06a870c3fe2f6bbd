/*
 * Draws 16-bit pixels into a back buffer in memory and copies the changed lines to a mapped
 * framebuffer device or plain file. gdisp_lld_init must come first: it makes the private record,
 * lets board_init open and map the target, then sizes the back buffer from the geometry found. The
 * drawing calls turn coordinates into byte offsets and note what they touched twice, as a byte
 * range for gdisp_lld_writeBuf and as the lowest row for gdisp_lld_framebuffer_WrittenTo. Nothing
 * drawn reaches the target until gdisp_lld_writeBuf runs.
 */
#include "gdisp_lld_framebuffer.h"
#include "platform/root.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <memory>
#include <new>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// open and ioctl are variadic, so they need wrappers of a fixed signature to fit the function
// pointers of FbSystemCalls.
int sysOpen(const char* path, int flags) { return ::open(path, flags); }
int sysIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
void* sysMmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return ::mmap(addr, length, prot, flags, fd, offset);
}
const FbSystemCalls kRealCalls = {sysOpen, sysIoctl, sysMmap};
// Not null at any time: the setter puts kRealCalls back when it is given null.
const FbSystemCalls* g_calls = &kRealCalls;

// The driver's record lives as long as the process (the mapping too).
std::unique_ptr<fbPriv> g_priv;

[[noreturn]] void fail(const char* msg)
{
    std::fputs(msg, stderr);
    std::fflush(nullptr);
    std::exit(-1);
}

// Holds a usable record only once gdisp_lld_init has set g->priv; the drawing calls rely on that
// and do not test it.
fbPriv* privOf(GDisplay* g) { return static_cast<fbPriv*>(g->priv); }

// The byte offset of (x, y) in the back buffer by orientation, or -1 when it
// lies outside it.
long offsetOf(GDisplay* g, coord_t x, coord_t y)
{
    const fbPriv* p = privOf(g);
    const long ll = p->linelen;
    long at;
    // Width and Height are those of the rotated picture, as gdisp_lld_control swaps them. On a
    // 480x320 panel with 960-byte lines, ROTATE_90 has Width 320, so (0, 0) lands at 960 * 319 =
    // 306240, the start of the bottom line. ROTATE_180 puts it at 307198, the last pixel, and
    // ROTATE_270 at 958, the end of the top line.
    switch (g->g.Orientation) {
    case GDISP_ROTATE_90: at = ll * (g->g.Width - x - 1) + 2L * y; break;
    case GDISP_ROTATE_180: at = ll * (g->g.Height - y - 1) + 2L * (g->g.Width - x - 1); break;
    case GDISP_ROTATE_270: at = ll * x + 2L * (g->g.Height - y - 1); break;
    default: at = ll * y + 2L * x; break;
    }
    // Negative offsets must be refused before the cast: -2 cast to size_t plus 2 wraps to 0 and
    // would pass the size test. The 2 is there because both bytes of the pixel have to fit.
    if (x < 0 || y < 0 || at < 0 || static_cast<size_t>(at) + 2 > p->frame0.size())
        return -1;
    return at;
}

// Rows are counted in the rotated picture, and the value only grows until
// gdisp_lld_framebuffer_MarkDrawn resets it.
void written(GDisplay* g, coord_t bottom)
{
    fbPriv* p = privOf(g);
    p->writtenTo = std::max(p->writtenTo, bottom);
}

// The bytes [first, last] of the back buffer are written.
void changed(GDisplay* g, long first, long last)
{
    fbPriv* p = privOf(g);
    p->changedFrom = std::min(p->changedFrom, static_cast<size_t>(first));
    // changedTo is exclusive, hence the 1: a pixel at offset 100 passes 100 and 101 and gives the
    // range 100 up to, but not including, 102.
    p->changedTo = std::max(p->changedTo, static_cast<size_t>(last) + 1);
}
} // namespace

// The pointer is kept, not the table's contents, so the table must outlive its use. It takes
// effect for a display only if set before gdisp_lld_init, since the calls are made in board_init.
void gdisp_lld_framebuffer_SetSystemCalls(const FbSystemCalls* calls) { g_calls = calls ? calls : &kRealCalls; }

// Locks g->mutex, a plain std::mutex, so the calling thread must not hold it already; the same
// goes for gdisp_lld_framebuffer_WrittenTo.
void gdisp_lld_framebuffer_MarkDrawn(GDisplay* g)
{
    std::lock_guard<std::mutex> lock(g->mutex);
    // -1 lies below every real row, so even a write to row 0 raises it again.
    privOf(g)->writtenTo = -1;
}

coord_t gdisp_lld_framebuffer_WrittenTo(GDisplay* g)
{
    std::lock_guard<std::mutex> lock(g->mutex);
    return privOf(g)->writtenTo;
}

// The three board calls do nothing here; gdisp_lld_control still stores the requested values in
// g->g.
void board_backlight(GDisplay*, unsigned) {}
void board_contrast(GDisplay*, unsigned) {}
void board_power(GDisplay*, powermode_t) {}

// Every failed check ends the process, so a return means that the pixels are mapped and that
// Width, Height and linelen are set.
void board_init(GDisplay* g, fbPriv* priv)
{
    int fd;
    // A path from the environment is the only one tried; the two device names are a fallback for
    // each other, not for it.
    if (const char* env = std::getenv("FRAMEBUFFER")) {
        fd = g_calls->open(env, O_RDWR);
    } else {
        fd = g_calls->open(Platform_Path("/dev/fb0").c_str(), O_RDWR);
        if (fd < 0)
            fd = g_calls->open(Platform_Path("/dev/fb/0").c_str(), O_RDWR);
    }
    if (fd < 0)
        fail("GDISP Framebuffer: Error opening the framebuffer device\n");

    fb_fix_screeninfo fix;
    fb_var_screeninfo var;
    std::memset(&fix, 0, sizeof fix);
    std::memset(&var, 0, sizeof var);
    struct stat st;
    // If fstat fails, the target is treated as a device and the ioctl calls below decide.
    const bool plainFile = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (plainFile) {
        // A file has no screen information: the board's geometry. A shorter
        // file cannot be mapped whole (touching past its end kills the
        // process), so it is refused before mapping.
        if (st.st_size < static_cast<off_t>(FB_FILE_SIZE))
            fail("GDISP Framebuffer: mmap of display buffer failed\n");
        fix.type = FB_TYPE_PACKED_PIXELS;
        fix.visual = FB_VISUAL_TRUECOLOR;
        fix.line_length = FB_FILE_LINELEN;
        var.xres = var.xres_virtual = FB_FILE_WIDTH;
        var.yres = var.yres_virtual = FB_FILE_HEIGHT;
        var.bits_per_pixel = 16;
    } else {
        // The current mode is read first so that the request below changes only the fields it sets
        // and keeps the resolution and timings.
        if (g_calls->ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0 || g_calls->ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0)
            fail("GDISP Framebuffer: Error getting screen info\n");
        var.xoffset = 0;
        var.yoffset = 0;
        var.bits_per_pixel = 16;
        var.grayscale = 0;
        var.activate = FB_ACTIVATE_NOW;
        var.reserved[0] = var.reserved[1] = var.reserved[2] = 0;
        // The mode is read back because a driver may adjust what it was asked for; the checks
        // below judge what it really took.
        if (g_calls->ioctl(fd, FBIOPUT_VSCREENINFO, &var) != 0 || g_calls->ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0)
            fail("GDISP Framebuffer: Failed to set video mode\n");
        if (fix.type != FB_TYPE_PACKED_PIXELS)
            fail("GDISP Framebuffer: The display is not in a single plane graphics mode\n");
        if (fix.visual != FB_VISUAL_TRUECOLOR)
            fail("GDISP Framebuffer: The display is not in TRUECOLOR mode\n");
        if (var.bits_per_pixel != 16) {
            std::fprintf(stderr, "GDISP Framebuffer: The display is %u not %u bits per pixel\n", var.bits_per_pixel,
                         16u);
            std::fflush(nullptr);
            std::exit(-1);
        }
        if (var.red.length != 5 || var.green.length != 6 || var.blue.length != 5) {
            std::fprintf(stderr, "GDISP Framebuffer: The display pixel format is not %d%d%d\n", 5, 6, 5);
            std::fflush(nullptr);
            std::exit(-1);
        }
        // Together with the lengths this admits only red in bits 11 to 15, green in 5 to 10 and
        // blue in 0 to 4. Colours are copied to the device as raw 16-bit values, with no
        // conversion that could make up for another layout.
        if (var.red.offset != 11 || var.green.offset != 5 || var.blue.offset != 0)
            fail("GDISP Framebuffer: The display pixel format is not RGB\n");
        // gdisp_lld_writeBuf copies to the start of the mapping, so the visible area has to start
        // there too.
        if (var.xoffset != 0 || var.yoffset != 0) {
            var.xoffset = 0;
            var.yoffset = 0;
            g_calls->ioctl(fd, FBIOPAN_DISPLAY, &var);
        }
    }

    const size_t fblen = static_cast<size_t>(var.yres) * fix.line_length;
    void* mem = g_calls->mmap(nullptr, fblen, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Null is refused as well, since gdisp_lld_writeBuf takes null pixels to mean that nothing is
    // mapped.
    if (mem == MAP_FAILED || mem == nullptr)
        fail("GDISP Framebuffer: mmap of display buffer failed\n");
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::close(fd);
    // A mapping stays valid after its descriptor is closed, so only the pointer is kept.
    priv->pixels = static_cast<uint8_t*>(mem);

    g->g.Width = static_cast<coord_t>(var.xres);
    g->g.Height = static_cast<coord_t>(var.yres);
    g->g.Backlight = 100;
    g->g.Contrast = 50;
    priv->linelen = static_cast<int16_t>(fix.line_length);

    // A larger virtual screen is reported but not refused; drawing uses the visible size.
    if (var.xres_virtual == var.xres && var.yres_virtual == var.yres) {
        std::printf("\nDisplay resolution: [%u:%u]\n\n", var.xres, var.yres);
    } else {
        std::printf("\n================\nWARNING! DISPLAY SETTINGS:");
        std::printf("fblen = %u\n", static_cast<unsigned>(fblen));
        std::printf("fb_fix.line_length = %u\n", fix.line_length);
        std::printf("fb_var.bits_per_pixel  = %u\n", var.bits_per_pixel);
        std::printf("fb_var.xres = %u\n", var.xres);
        std::printf("fb_var.yres = %u\n", var.yres);
        std::printf("fb_var.xres_virtual = %u\n", var.xres_virtual);
        std::printf("fb_var.yres_virtual = %u\n", var.yres_virtual);
        std::printf("fb_var.xoffset = %u\n", var.xoffset);
        std::printf("fb_var.yoffset = %u\n", var.yoffset);
        std::printf("fbi->linelen = %u\n", static_cast<unsigned>(priv->linelen));
    }
    std::fflush(stdout);
}

bool gdisp_lld_init(GDisplay* g)
{
    // There is one record for the whole process: a second call frees the first, and another
    // GDisplay still pointing to it would be left dangling.
    g_priv.reset(new (std::nothrow) fbPriv);
    if (!g_priv)
        gfxHalt("GDISP Framebuffer: Failed to allocate private memory");
    g->priv = g_priv.get();
    g->board = nullptr;
    g->g.Orientation = GDISP_ROTATE_0;
    g->g.Powermode = powerOn;
    // Has to precede the allocation below, which needs linelen and Height.
    board_init(g, g_priv.get());
    try {
        // Sized before any rotation, so it matches the mapping's length. The shown copy is left
        // alone, which makes the first update send the whole picture.
        g_priv->frame0.assign(static_cast<size_t>(g_priv->linelen) * static_cast<size_t>(g->g.Height), 0);
    } catch (const std::bad_alloc&) {
        gfxHalt("GDISP Framebuffer: Failed to allocate private memory");
    }
    return true;
}

void gdisp_lld_draw_pixel(GDisplay* g)
{
    // The offset test alone would miss some of these rows. In ROTATE_270 with 960-byte lines and
    // Height 480, the point (1, 480) gives 960 - 2 = 958, which is inside the buffer but belongs
    // to another line.
    if (g->p.y >= g->g.Height) {
        std::printf("\nERROR!!!!!!!      >g->g.Height        g->p.y = %u, height =  %u\n",
                    static_cast<unsigned>(g->p.y), static_cast<unsigned>(g->g.Height));
        return;
    }
    const long at = offsetOf(g, g->p.x, g->p.y);
    if (at < 0)
        return;
    written(g, g->p.y);
    changed(g, at, at + 1);
    uint8_t* px = privOf(g)->frame0.data() + at;
    const uint16_t c = g->p.color;
    std::memcpy(px, &c, 2);  // native byte order, as the device takes it
}

void gdisp_lld_fill_area(GDisplay* g, coord_t x, coord_t y, coord_t cx, coord_t cy, color_t color)
{
    if (cx <= 0 || cy <= 0)
        return;
    // Unrotated, each row is one run of the back buffer: written whole
    // instead of through a call and an offset per pixel.
    if (g->g.Orientation == GDISP_ROTATE_0 && y >= 0 && y + cy <= g->g.Height) {
        // Unrotated offsets grow with both x and y, so if the two corners fit, everything between
        // them does. If either fails, the pixel loop below draws what does fit.
        const long first = offsetOf(g, x, y), last = offsetOf(g, x + cx - 1, y + cy - 1);
        if (first >= 0 && last >= 0) {
            written(g, y + cy - 1);
            // last is the first byte of the final pixel, so last + 1 is its second.
            changed(g, first, last + 1);
            uint8_t* const top = privOf(g)->frame0.data() + first;
            for (coord_t i = 0; i < cx; ++i)
                std::memcpy(top + 2 * i, &color, 2);  // native byte order, as the device takes it
            uint8_t* row = top;
            // The finished top row is copied down; row advances by one line before each copy, so
            // cy = 3 makes two copies.
            for (coord_t r = 1; r < cy; ++r)
                std::memcpy(row += privOf(g)->linelen, top, 2 * static_cast<size_t>(cx));
            return;
        }
    }
    // This path uses g->p as its loop counters and so overwrites the caller's x, y and colour
    // there; the fast path leaves them alone.
    g->p.color = color;
    for (g->p.y = y; g->p.y < y + cy; ++g->p.y)
        for (g->p.x = x; g->p.x < x + cx; ++g->p.x)
            gdisp_lld_draw_pixel(g);
}

// Reads the back buffer, so it sees drawing not yet sent to the device. Outside the buffer it
// returns 0, which is also the value of a black pixel.
color_t gdisp_lld_get_pixel_color(GDisplay* g)
{
    const long at = offsetOf(g, g->p.x, g->p.y);
    if (at < 0)
        return 0;
    uint16_t c;
    std::memcpy(&c, privOf(g)->frame0.data() + at, 2);
    return c;
}

namespace {
// The back buffer's bytes of an unrotated span, or null.
uint8_t* spanAt(GDisplay* g, coord_t x, coord_t y, coord_t cx)
{
    // A span that does not qualify is refused whole, not clipped; the caller then gets false and
    // nothing is read or written.
    if (g->g.Orientation != GDISP_ROTATE_0 || cx <= 0 || y < 0 || y >= g->g.Height)
        return nullptr;
    const long first = offsetOf(g, x, y), last = offsetOf(g, x + cx - 1, y);
    return first >= 0 && last >= 0 ? privOf(g)->frame0.data() + first : nullptr;
}

// The reverse of adding an offset to frame0.data(); the pointer must come from spanAt.
long offsetIn(GDisplay* g, const uint8_t* at) { return static_cast<long>(at - privOf(g)->frame0.data()); }
}  // namespace

bool gdisp_lld_read_span(GDisplay* g, coord_t x, coord_t y, coord_t cx, color_t* out)
{
    const uint8_t* at = spanAt(g, x, y, cx);
    if (!at)
        return false;
    std::memcpy(out, at, 2 * static_cast<size_t>(cx));  // native byte order, as the device takes it
    return true;
}

bool gdisp_lld_write_span(GDisplay* g, coord_t x, coord_t y, coord_t cx, const color_t* in)
{
    uint8_t* at = spanAt(g, x, y, cx);
    if (!at)
        return false;
    written(g, y);
    // The last byte is inclusive: four pixels at offset 100 end at 107.
    changed(g, offsetIn(g, at), offsetIn(g, at) + 2 * cx - 1);
    std::memcpy(at, in, 2 * static_cast<size_t>(cx));
    return true;
}

// The request code comes in g->p.x and its value in g->p.ptr, as an integer stored in a pointer.
// Unknown codes and invalid power or orientation values change nothing.
void gdisp_lld_control(GDisplay* g)
{
    const long v = static_cast<long>(reinterpret_cast<intptr_t>(g->p.ptr));
    switch (g->p.x) {
    case GDISP_CONTROL_POWER:
        if (v >= 0 && v < 4 && v != g->g.Powermode) {
            board_power(g, static_cast<powermode_t>(v));
            g->g.Powermode = static_cast<powermode_t>(v);
        }
        break;
    case GDISP_CONTROL_ORIENTATION:
        if (v == GDISP_ROTATE_0 || v == GDISP_ROTATE_90 || v == GDISP_ROTATE_180 || v == GDISP_ROTATE_270) {
            const bool wasPortrait = g->g.Orientation == GDISP_ROTATE_90 || g->g.Orientation == GDISP_ROTATE_270;
            const bool portrait = v == GDISP_ROTATE_90 || v == GDISP_ROTATE_270;
            // Only a change between upright and sideways swaps the sides: 480x320 becomes 320x480
            // going from 0 to 90 and stays so from 90 to 270. offsetOf depends on this. Pixels
            // already drawn are not moved.
            if (wasPortrait != portrait)
                std::swap(g->g.Width, g->g.Height);
            g->g.Orientation = static_cast<orientation_t>(v);
        }
        break;
    case GDISP_CONTROL_BACKLIGHT: {
        // Clamped to a percentage: -5 becomes 0 and 150 becomes 100.
        const unsigned pc = v < 0 ? 0 : v > 100 ? 100 : static_cast<unsigned>(v);
        board_backlight(g, pc);
        g->g.Backlight = static_cast<uint8_t>(pc);
        break;
    }
    case GDISP_CONTROL_CONTRAST: {
        const unsigned pc = v < 0 ? 0 : v > 100 ? 100 : static_cast<unsigned>(v);
        board_contrast(g, pc);
        g->g.Contrast = static_cast<uint8_t>(pc);
        break;
    }
    default: break;
    }
}

void gdisp_lld_writeBuf(GDisplay* g)
{
    fbPriv* p = privOf(g);
    if (!p || !p->pixels)
        return;
    const size_t size = p->frame0.size();
    const size_t from = p->changedFrom, to = std::min(p->changedTo, size);
    // Back to the empty range, from the largest value to 0, so that the minimum and maximum in
    // changed() take the next write's bounds as they are.
    p->changedFrom = std::numeric_limits<size_t>::max();
    p->changedTo = 0;
    // True on the first update, when shown is still empty.
    if (p->shown.size() != size) {
        std::memcpy(p->pixels, p->frame0.data(), size);
        p->shown = p->frame0;
        return;
    }
    // Only the lines that changed since the last update go to the device: a
    // key's redraw changes a few, and every line written costs a write to the
    // device's memory (or to the file's pages). Lines nothing wrote on are
    // not even compared.
    const size_t line = p->linelen > 0 ? static_cast<size_t>(p->linelen) : size;
    // Starts at the beginning of the line holding the first changed byte: with 960-byte lines,
    // 2000 becomes 1920. An empty range starts at size, so the loop does not run.
    for (size_t at = from < to ? from - from % line : size; at < to; at += line) {
        const size_t n = std::min(line, size - at);
        // shown mirrors what was last sent, so the comparison need not read the device's memory.
        if (std::memcmp(p->frame0.data() + at, p->shown.data() + at, n) != 0) {
            std::memcpy(p->pixels + at, p->frame0.data() + at, n);
            std::memcpy(p->shown.data() + at, p->frame0.data() + at, n);
        }
    }
}
