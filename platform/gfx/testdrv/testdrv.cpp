/*
 * Drawing calls end up as RGB565 bytes, low byte first, in one heap buffer that gdisp_lld_init
 * creates, so it has to run before any of them. A point taken from the display's p fields is
 * checked against the current width and height, and then offsetOf turns it into a byte offset for
 * the current orientation. Points that fail the check are dropped and counted in g_outside. The
 * file changes only in gdisp_lld_writeBuf, while the TestDrv functions look straight into the
 * buffer.
 */
#include "gfx/testdrv.h"
#include "platform/root.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

namespace {
struct Priv {
    std::vector<uint8_t> frame0;
    int linelen = TESTDRV_LINELEN;
};
Priv* g_priv = nullptr;
unsigned long g_outside = 0;

// The quarter turns take the buffer row from x, so Width must already be 272 there. At 180 degrees
// (0, 0) gives 960 * 271 + 2 * 479 = 261118, the last pixel of the 261120-byte buffer.
long offsetOf(GDisplay* g, coord_t x, coord_t y)
{
    const long ll = g_priv->linelen;
    switch (g->g.Orientation) {
    case GDISP_ROTATE_90: return ll * (g->g.Width - x - 1) + 2L * y;
    case GDISP_ROTATE_180: return ll * (g->g.Height - y - 1) + 2L * (g->g.Width - x - 1);
    case GDISP_ROTATE_270: return ll * x + 2L * (g->g.Height - y - 1);
    default: return ll * y + 2L * x;
    }
}

// Refused reads through gdisp_lld_get_pixel_color raise the same counter as refused writes.
bool inside(GDisplay* g)
{
    if (g->p.x < 0 || g->p.y < 0 || g->p.x >= g->g.Width || g->p.y >= g->g.Height) {
        ++g_outside;
        return false;
    }
    return true;
}
} // namespace

bool gdisp_lld_init(GDisplay* g)
{
    g_priv = new (std::nothrow) Priv;
    if (!g_priv)
        gfxHalt("GDISP Framebuffer: Failed to allocate private memory");
    g->priv = g_priv;
    g->g.Width = TESTDRV_WIDTH;
    g->g.Height = TESTDRV_HEIGHT;
    g->g.Orientation = GDISP_ROTATE_0;
    g->g.Powermode = powerOn;
    g->g.Backlight = 100;
    g->g.Contrast = 50;
    g_priv->frame0.assign(static_cast<size_t>(g_priv->linelen) * TESTDRV_HEIGHT, 0);
    return true;
}

void gdisp_lld_draw_pixel(GDisplay* g)
{
    if (!inside(g))
        return;
    long at = offsetOf(g, g->p.x, g->p.y);
    g_priv->frame0[static_cast<size_t>(at)] = static_cast<uint8_t>(g->p.color);
    g_priv->frame0[static_cast<size_t>(at) + 1] = static_cast<uint8_t>(g->p.color >> 8);
}

void gdisp_lld_fill_area(GDisplay* g, coord_t x, coord_t y, coord_t cx, coord_t cy, color_t color)
{
    // The point loop below draws through gdisp_lld_draw_pixel, which takes its colour from p.
    g->p.color = color;
    // An unrotated area on the screen: its first row point by point, the
    // others copied from it (a screen's clear is a quarter million points).
    if (g->g.Orientation == GDISP_ROTATE_0 && cx > 0 && cy > 0 && x >= 0 && y >= 0 && x <= g->g.Width - cx &&
        y <= g->g.Height - cy) {
        uint8_t* first = g_priv->frame0.data() + offsetOf(g, x, y);
        for (coord_t i = 0; i < cx; ++i) {
            first[2 * i] = static_cast<uint8_t>(color);
            first[2 * i + 1] = static_cast<uint8_t>(color >> 8);
        }
        // Source and target cannot overlap, because 2 * cx is at most one line of 960 bytes.
        for (coord_t row = 1; row < cy; ++row)
            std::memcpy(first + static_cast<size_t>(row) * static_cast<size_t>(g_priv->linelen), first,
                        2 * static_cast<size_t>(cx));
        // Leaves p one past the area on both axes, just as the point loop does.
        g->p.x = x + cx;
        g->p.y = y + cy;
        return;
    }
    // p itself is the loop counter, since gdisp_lld_draw_pixel reads its point there. Each point
    // is checked alone, so an area partly off the screen still draws its visible part.
    for (g->p.y = y; g->p.y < y + cy; ++g->p.y)
        for (g->p.x = x; g->p.x < x + cx; ++g->p.x)
            gdisp_lld_draw_pixel(g);
}

color_t gdisp_lld_get_pixel_color(GDisplay* g)
{
    if (!inside(g))
        return 0;
    long at = offsetOf(g, g->p.x, g->p.y);
    return static_cast<color_t>(g_priv->frame0[static_cast<size_t>(at)] | (g_priv->frame0[static_cast<size_t>(at) + 1] << 8));
}

namespace {
// Where an unrotated span starts in the back buffer, or -1 (counted as
// outside when it leaves the screen).
long spanAt(GDisplay* g, coord_t x, coord_t y, coord_t cx)
{
    // A turned display or an empty span is refused without being counted.
    if (g->g.Orientation != GDISP_ROTATE_0 || cx <= 0)
        return -1;
    if (x < 0 || y < 0 || x + cx > g->g.Width || y >= g->g.Height) {
        // The whole span counts even if part of it is visible: 10 pixels from x = 475 add 10, not
        // 5.
        g_outside += static_cast<unsigned long>(cx);
        return -1;
    }
    return offsetOf(g, x, y);
}
} // namespace

bool gdisp_lld_read_span(GDisplay* g, coord_t x, coord_t y, coord_t cx, color_t* out)
{
    const long at = spanAt(g, x, y, cx);
    if (at < 0)
        return false;
    const uint8_t* p = g_priv->frame0.data() + at;
    for (coord_t i = 0; i < cx; ++i, p += 2)
        out[i] = static_cast<color_t>(p[0] | (p[1] << 8));
    return true;
}

// A refused span writes nothing at all; there is no partial write.
bool gdisp_lld_write_span(GDisplay* g, coord_t x, coord_t y, coord_t cx, const color_t* in)
{
    const long at = spanAt(g, x, y, cx);
    if (at < 0)
        return false;
    uint8_t* p = g_priv->frame0.data() + at;
    for (coord_t i = 0; i < cx; ++i, p += 2) {
        p[0] = static_cast<uint8_t>(in[i]);
        p[1] = static_cast<uint8_t>(in[i] >> 8);
    }
    return true;
}

void gdisp_lld_control(GDisplay* g)
{
    // The control value travels as a number inside the pointer field, and p.x says which control
    // it is.
    long v = static_cast<long>(reinterpret_cast<intptr_t>(g->p.ptr));
    switch (g->p.x) {
    case GDISP_CONTROL_POWER:
        if (v >= 0 && v < 4)
            g->g.Powermode = static_cast<powermode_t>(v);
        break;
    case GDISP_CONTROL_BACKLIGHT: g->g.Backlight = static_cast<uint8_t>(v > 100 ? 100 : v); break;
    case GDISP_CONTROL_CONTRAST: g->g.Contrast = static_cast<uint8_t>(v > 100 ? 100 : v); break;
    default: break;
    }
}

void gdisp_lld_writeBuf(GDisplay*)
{
    std::string path = TestDrv_FramebufferPath();
    if (path.empty())
        return;
    // Without O_TRUNC the file is overwritten in place, so it is not emptied between updates.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t n = ::pwrite(fd, g_priv->frame0.data(), g_priv->frame0.size(), 0);
    (void)n;
    ::close(fd);
}

const uint8_t* TestDrv_BackBuffer() { return g_priv ? g_priv->frame0.data() : nullptr; }

// Reads the buffer in its physical layout and ignores the orientation. There is no range check,
// and the display must have been initialised.
color_t TestDrv_Pixel(int x, int y)
{
    const uint8_t* p = g_priv->frame0.data() + static_cast<size_t>(y) * TESTDRV_LINELEN + static_cast<size_t>(x) * 2;
    return static_cast<color_t>(p[0] | (p[1] << 8));
}

unsigned long TestDrv_OutsideWrites() { return g_outside; }
void TestDrv_Reset()
{
    g_outside = 0;
    if (g_priv)
        std::fill(g_priv->frame0.begin(), g_priv->frame0.end(), 0);
}

std::string TestDrv_FramebufferPath()
{
    // An empty FRAMEBUFFER counts as unset.
    const char* fb = std::getenv("FRAMEBUFFER");
    if (fb && *fb)
        return fb;
    // Never the host's own device: without a root there is no file.
    return Platform_Root().empty() ? std::string() : Platform_Path("/dev/fb0");
}
