/*
 * Draws rectangles, lines, circles, text and images by clipping them to the screen and passing
 * them to the gdisp_lld_* driver under the display's lock. gfxInit comes first, since it sets
 * GDISP; gdispUpdateLCD_G has the driver copy out the finished buffer. Text uses glyphs from the
 * linked font blob, and PNG images are decoded once, when opened. While recording is on, the
 * drawing calls also list their unclipped arguments. The progress bar has its own lock, and its
 * optional timer thread steps the position and redraws through the caller's routine.
 */
#include "gfx/gfx.h"
#include "fontblob.h"
#include "pngmono/pngimage.h"
#include "platform/ticks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

extern "C" const uint8_t gfx_font_blob[];
extern "C" const uint8_t gfx_font_blob_end[];

struct GfxFont {
    std::string name;
    coord_t height = 0, ascent = 0;
    uint32_t glyphCount = 0;
    const uint8_t* table = nullptr;
};

struct GFILE {
    FILE* f;
    std::string path;
};

GDisplay* GDISP = nullptr;
const GWidgetStyle WhiteWidgetStyle = {"white"};

namespace {
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }

// ---- fonts ----
const std::vector<GfxFont>& fonts()
{
    // Built once, on first use, even when several threads arrive together, and not changed
    // afterwards. The font_t pointers given out point into this vector, so growing it later would
    // break them.
    static const std::vector<GfxFont> list = [] {
        std::vector<GfxFont> v;
        const uint8_t* b = gfx_font_blob;
        if (static_cast<size_t>(gfx_font_blob_end - b) < GFXBLOB_HEADER || std::memcmp(b, GFXBLOB_MAGIC, 4) != 0)
            gfxHalt("gfx: the font data is missing");
        uint32_t n = le32(b + 4);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = b + GFXBLOB_HEADER + i * GFXBLOB_FONT_ENTRY;
            GfxFont f;
            // A name that fills all 32 bytes has no NUL, so strnlen bounds it.
            f.name.assign(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), GFXBLOB_NAME_LEN));
            f.height = le16(e + 32);
            f.ascent = le16(e + 34);
            f.glyphCount = le32(e + 36);
            f.table = b + le32(e + 40);
            v.push_back(f);
        }
        return v;
    }();
    return list;
}

// data stays null when the font lacks the glyph; the text loop then draws nothing and only moves
// the pen by adv.
struct Glyph {
    int adv = 0, w = 0, h = 0, left = 0, top = 0;
    const uint8_t* data = nullptr;
};

// A glyph the font lacks is a blank space of the advance of "?" (or of a
// quarter of the line height when that is missing too).
Glyph findGlyph(font_t font, uint32_t cp, bool fallback = true)
{
    uint32_t lo = 0, hi = font->glyphCount;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        const uint8_t* e = font->table + mid * GFXBLOB_GLYPH_ENTRY;
        uint32_t c = le32(e);
        if (c == cp) {
            Glyph g;
            g.adv = le16(e + 4);
            g.w = le16(e + 6);
            g.h = le16(e + 8);
            g.left = static_cast<int16_t>(le16(e + 10));
            g.top = static_cast<int16_t>(le16(e + 12));
            g.data = gfx_font_blob + le32(e + 16);
            return g;
        }
        if (c < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    Glyph blank;
    if (fallback) {
        // fallback is false here, so the recursion ends after one step. Without a "?" glyph a font
        // 24 high gives a blank of 6 pixels.
        Glyph q = findGlyph(font, '?', false);
        blank.adv = q.data ? q.adv : font->height / 4;
    }
    return blank;
}

// The next code point of a UTF-8 text; a bad sequence gives 0xFFFD and
// moves one byte on. Never reads past the terminating NUL.
uint32_t nextCodePoint(const char*& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    unsigned char c = p[0];
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 1) {
        ++s;
        return c;
    }
    if (len == 0) {
        ++s;
        return 0xFFFD;
    }
    // Keeps the lead byte's payload bits, then each following byte adds six: D0 A1 gives 0x10,
    // then 0x10 << 6 | 0x21 = 0x421.
    uint32_t cp = c & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        // A NUL fails this test too, so a sequence cut off by the end of the text returns before
        // the byte after it is read.
        if ((p[i] & 0xC0) != 0x80) {
            ++s;
            return 0xFFFD;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, such as C0 80 for 0, surrogate halves and values above the Unicode
    // range.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++s;
        return 0xFFFD;
    }
    s += len;
    return cp;
}

// ---- drawing through the driver ----
struct Rect {
    coord_t x0, y0, x1, y1;  // half-open
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Rect screen(GDisplay* g) { return {0, 0, g->g.Width, g->g.Height}; }

Rect intersect(Rect a, Rect b)
{
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

Rect box(coord_t x, coord_t y, coord_t cx, coord_t cy)
{
    // The sum is made in 64 bits and capped, so a box near the coordinate limit cannot wrap to a
    // negative edge. A negative size counts as 0 and gives an empty box.
    long long x1 = static_cast<long long>(x) + std::max(cx, 0), y1 = static_cast<long long>(y) + std::max(cy, 0);
    return {x, y, static_cast<coord_t>(std::min<long long>(x1, INT32_MAX)),
            static_cast<coord_t>(std::min<long long>(y1, INT32_MAX))};
}

// The driver takes the point and colour from the shared g->p fields, so the caller must hold the
// display's lock.
inline void pixel(GDisplay* g, coord_t x, coord_t y, color_t c)
{
    g->p.x = x;
    g->p.y = y;
    g->p.color = c;
    gdisp_lld_draw_pixel(g);
}

inline color_t readPixel(GDisplay* g, coord_t x, coord_t y)
{
    g->p.x = x;
    g->p.y = y;
    return gdisp_lld_get_pixel_color(g);
}

void fillClipped(GDisplay* g, Rect r, color_t c)
{
    r = intersect(r, screen(g));
    if (r.x0 < r.x1 && r.y0 < r.y1)
        gdisp_lld_fill_area(g, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, c);
}

// Blends `c` over the pixel with alpha 0..255.
color_t blend(color_t fg, color_t bg, unsigned a)
{
    if (a >= 255)
        return fg;
    if (a == 0)
        return bg;
    // Each channel is mixed at its own RGB565 width, and adding 127 rounds to nearest. Red 31 over
    // 0 at a = 136 gives (31 * 136 + 127) / 255 = 17.
    unsigned r = (((fg >> 11) & 31) * a + ((bg >> 11) & 31) * (255 - a) + 127) / 255;
    unsigned gr = (((fg >> 5) & 63) * a + ((bg >> 5) & 63) * (255 - a) + 127) / 255;
    unsigned b = ((fg & 31) * a + (bg & 31) * (255 - a) + 127) / 255;
    return static_cast<color_t>((r << 11) | (gr << 5) | b);
}

// The mixes of one text colour with the last background seen, by the
// glyph's 16 levels: solid text on a solid background blends the same two
// colours again and again.
class MixCache {
public:
    explicit MixCache(color_t fg) : fg_(fg) {}
    color_t get(color_t bg, unsigned q)
    {
        if (bg != bg_) {
            bg_ = bg;
            known_ = 0;
        }
        const unsigned bit = 1u << q;
        if (!(known_ & bit)) {
            // q * 17 spreads 0..15 over 0..255: level 8 becomes alpha 136 and 15 becomes 255.
            mix_[q] = blend(fg_, bg, q * 17);
            known_ |= bit;
        }
        return mix_[q];
    }

private:
    color_t fg_;
    color_t bg_ = 0;
    unsigned known_ = 0;
    color_t mix_[16] = {};
};

void blendPixel(GDisplay* g, coord_t x, coord_t y, color_t c, unsigned a)
{
    if (a == 0)
        return;
    pixel(g, x, y, a >= 255 ? c : blend(c, readPixel(g, x, y), a));
}

// ---- recording ----
std::mutex g_recMutex;
bool g_recording = false;
std::vector<GfxRecord> g_records;

// Holds g_recMutex only for the push. The primitives call this before they lock the display, so
// the two locks are not held together.
void record(GfxRecord r)
{
    std::lock_guard<std::mutex> lk(g_recMutex);
    if (g_recording)
        g_records.push_back(std::move(r));
}

GfxRecord rec(const char* op, coord_t x, coord_t y, coord_t cx, coord_t cy, color_t c)
{
    GfxRecord r;
    r.op = op;
    r.x = x;
    r.y = y;
    r.cx = cx;
    r.cy = cy;
    r.color = c;
    return r;
}
} // namespace

void gfxHalt(const char* msg)
{
    std::fprintf(stderr, "%s\n", msg);
    std::fflush(nullptr);
    std::_Exit(255);
}

bool gfxInit()
{
    static GDisplay display;
    static std::once_flag once;
    static bool ok = false;
    // Runs the driver's setup once per process. A failure is kept in ok and not tried again, and
    // GDISP then stays null, so callers must check the result before drawing.
    std::call_once(once, [] {
        std::lock_guard<std::mutex> lk(display.mutex);
        ok = gdisp_lld_init(&display);
        if (!ok)
            return;
        display.p.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(powerOn));
        GDISP = &display;
    });
    // Done on later calls as well. It has to wait until call_once is over, because gdispGControl
    // takes the display's mutex, which the setup holds.
    if (ok)
        gdispGControl(GDISP, GDISP_CONTROL_POWER, reinterpret_cast<void*>(static_cast<intptr_t>(powerOn)));
    fonts();
    return ok;
}

coord_t gdispGGetWidth(GDisplay* g) { return g->g.Width; }
coord_t gdispGGetHeight(GDisplay* g) { return g->g.Height; }

void gdispGClear(GDisplay* g, color_t color)
{
    record(rec("clear", 0, 0, g->g.Width, g->g.Height, color));
    std::lock_guard<std::mutex> lk(g->mutex);
    fillClipped(g, screen(g), color);
}

void gdispGFillArea(GDisplay* g, coord_t x, coord_t y, coord_t cx, coord_t cy, color_t color)
{
    record(rec("fill", x, y, cx, cy, color));
    std::lock_guard<std::mutex> lk(g->mutex);
    fillClipped(g, box(x, y, cx, cy), color);
}

void gdispGDrawLine(GDisplay* g, coord_t x0, coord_t y0, coord_t x1, coord_t y1, color_t color)
{
    record(rec("line", x0, y0, x1, y1, color));
    std::lock_guard<std::mutex> lk(g->mutex);
    if (y0 == y1 || x0 == x1) {
        // Both end points belong to the line, so + 1 turns them into half-open edges: (10, 5) to
        // (2, 5) fills x from 2 to 10, nine pixels.
        fillClipped(g, {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1}, color);
        return;
    }
    // Any other slope, point by point; each point is clipped.
    long long dx = std::llabs(static_cast<long long>(x1) - x0), dy = -std::llabs(static_cast<long long>(y1) - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // Bresenham's method, with err deciding which axis steps next. For (0, 0) to (3, 1) it starts
    // at 3 - 1 = 2, and the walk visits (0, 0), (1, 0), (2, 1) and (3, 1).
    long long err = dx + dy, x = x0, y = y0;
    for (;;) {
        if (x >= 0 && y >= 0 && x < g->g.Width && y < g->g.Height)
            pixel(g, static_cast<coord_t>(x), static_cast<coord_t>(y), color);
        if (x == x1 && y == y1)
            break;
        long long e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void gdispGFillCircle(GDisplay* g, coord_t x, coord_t y, coord_t radius, color_t color)
{
    GfxRecord r = rec("circle", x, y, radius, 0, color);
    record(r);
    if (radius < 0)
        return;
    std::lock_guard<std::mutex> lk(g->mutex);
    long long rr = static_cast<long long>(radius) * radius + radius;  // a rounder rim than r * r
    for (long long dy = -radius; dy <= radius; ++dy) {
        long long half = 0;
        // Finds the widest half-row that still fits the circle. With radius 3, rr is 12: the row
        // at dy = 3 gets half = 1, three pixels, and the middle row half = 3, seven pixels.
        while ((half + 1) * (half + 1) + dy * dy <= rr)
            ++half;
        long long yy = y + dy, xa = x - half, xb = x + half + 1;
        if (yy < 0 || yy >= g->g.Height)
            continue;
        fillClipped(g, {static_cast<coord_t>(std::max<long long>(xa, INT32_MIN)), static_cast<coord_t>(yy),
                        static_cast<coord_t>(std::min<long long>(xb, INT32_MAX)), static_cast<coord_t>(yy + 1)},
                    color);
    }
}

font_t gdispOpenFont(const char* name)
{
    const std::vector<GfxFont>& list = fonts();
    if (name)
        for (const GfxFont& f : list)
            if (f.name == name)
                return &f;
    return &list.front();
}

const char* gdispFontName(font_t font) { return font ? font->name.c_str() : ""; }
coord_t gdispGetFontHeight(font_t font) { return font ? font->height : 0; }

coord_t gdispGetStringWidth(const char* str, font_t font)
{
    if (!str || !font)
        return 0;
    long long w = 0;
    for (const char* s = str; *s;)
        w += findGlyph(font, nextCodePoint(s)).adv;
    return static_cast<coord_t>(std::min<long long>(w, INT32_MAX));
}

void gdispGDrawStringBox(GDisplay* g, coord_t x, coord_t y, coord_t cx, coord_t cy, const char* str, font_t font,
                         color_t color, justify_t justify)
{
    if (!font)
        font = gdispOpenFont("");
    GfxRecord r = rec("string", x, y, cx, cy, color);
    r.text = str ? str : "";
    r.font = font->name;
    r.justify = justify;
    record(r);
    if (!str)
        return;
    Rect clip = intersect(box(x, y, cx, cy), screen(g));
    if (clip.empty())
        return;
    const coord_t width = gdispGetStringWidth(str, font);
    long long left;
    // The low two bits choose the horizontal placing; the values 16 and 32 choose the vertical one
    // separately. With x = 0, cx = 100 and a width of 40, right gives 59, so the text takes 59 to
    // 98 and leaves one blank column.
    switch (justify & 3) {
    case justifyCenter: left = x + (static_cast<long long>(cx) - width) / 2; break;
    case justifyRight: left = static_cast<long long>(x) + cx - 1 - width; break;
    default: left = static_cast<long long>(x) + 1;
    }
    // With neither vertical flag the line is centred. A font 24 high in a box of 20 starts two
    // pixels above the box, and the clip trims both ends.
    long long top;
    if (justify & justifyTop)
        top = static_cast<long long>(y) + 1;
    else if (justify & justifyBottom)
        top = static_cast<long long>(y) + cy - 1 - font->height;
    else
        top = y + (static_cast<long long>(cy) - font->height) / 2;
    const long long baseline = top + font->ascent;
    std::lock_guard<std::mutex> lk(g->mutex);
    MixCache mixes(color);
    color_t span[256];  // one glyph row; a wider one goes point by point
    // A glyph pixel's coverage (0 none, 15 full) and its colour over `under`.
    const auto coverage = [](const uint8_t* row, int gx) { return gx % 2 ? (row[gx / 2] & 15u) : (row[gx / 2] >> 4u); };
    const auto ink = [&](unsigned q, color_t under) { return q == 15 ? color : mixes.get(under, q); };
    long long pen = left;
    for (const char* s = str; *s;) {
        Glyph gl = findGlyph(font, nextCodePoint(s));
        // Advances are not negative, so a pen past the right edge cannot come back and the rest is
        // dropped.
        if (pen >= clip.x1)
            break;
        const size_t rowBytes = (static_cast<size_t>(gl.w) + 1) / 2;
        // The glyph's columns inside the clip.
        const long long x0 = pen + gl.left;
        // Columns are cut before any pixel is touched. With x0 = 98, a width of 10 and clip.x1 =
        // 100, gxFirst is 0 and gxEnd is 2; a glyph wholly outside gives a span of 0 or less.
        const int gxFirst = static_cast<int>(std::max<long long>(0, clip.x0 - x0));
        const int gxEnd = static_cast<int>(std::min<long long>(gl.w, std::max<long long>(0, clip.x1 - x0)));
        for (int gy = 0; gl.data && gy < gl.h; ++gy) {
            // top counts upwards from the baseline while y grows downwards: baseline 40 and top 15
            // put the first row at 25.
            long long py = baseline - gl.top + gy;
            if (py < clip.y0 || py >= clip.y1)
                continue;
            const uint8_t* row = gl.data + static_cast<size_t>(gy) * rowBytes;
            // The row's pixels read and written in one driver call each.
            const int spanWidth = gxEnd - gxFirst;
            if (spanWidth <= 0)
                continue;
            const auto spanX = static_cast<coord_t>(x0 + gxFirst), spanY = static_cast<coord_t>(py);
            // The width is tested first because span holds 256 pixels. When the driver refuses the
            // read, the row goes to the point-by-point loop below.
            if (spanWidth <= 256 && gdisp_lld_read_span(g, spanX, spanY, spanWidth, span)) {
                bool inked = false;
                for (int gx = gxFirst; gx < gxEnd; ++gx) {
                    const unsigned q = coverage(row, gx);
                    if (q == 0)
                        continue;
                    color_t& p = span[gx - gxFirst];
                    p = ink(q, p);
                    inked = true;
                }
                if (!inked || gdisp_lld_write_span(g, spanX, spanY, spanWidth, span))
                    continue;
                // Not written back: drawn point by point from the pixels as they are.
            }
            for (int gx = gxFirst; gx < gxEnd; ++gx) {
                const unsigned q = coverage(row, gx);
                if (q == 0)
                    continue;
                const auto px = static_cast<coord_t>(x0 + gx);
                const auto y = static_cast<coord_t>(py);
                pixel(g, px, y, ink(q, readPixel(g, px, y)));
            }
        }
        pen += gl.adv;
    }
}

void gwinSetDefaultFont(font_t) {}
void gwinSetDefaultStyle(const GWidgetStyle*, bool) {}

GFILE* gfileOpen(const char* path, const char* mode)
{
    if (!path || !mode || std::strcmp(mode, "rb") != 0)
        return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return nullptr;
    return new GFILE{f, path};
}

void gfileClose(GFILE* f)
{
    if (!f)
        return;
    std::fclose(f->f);
    delete f;
}

void gdispImageInit(gdispImage* img)
{
    if (img)
        *img = gdispImage();
}

gdispImageError gdispImageOpenGFile(gdispImage* img, GFILE* f)
{
    if (!img || !f)
        return GDISP_IMAGE_ERR_NULLPOINTER;
    gdispImageInit(img);
    // Read at most one byte over the cap, so that an oversized file is
    // refused without reading it whole.
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    std::rewind(f->f);
    while ((n = std::fread(buf, 1, sizeof buf, f->f)) > 0) {
        bytes.insert(bytes.end(), buf, buf + n);
        if (bytes.size() > PNG_IMAGE_MAX_BYTES)
            break;
    }
    PngRgbaImage png;
    int rc = PngImage_DecodeRgba(bytes.data(), bytes.size(), &png);
    // A refusal returns before img is filled, so the image stays in the closed state set above.
    if (rc != PNG_MONO_OK) {
        std::fprintf(stderr, "gfx: image %s refused: %s\n", f->path.c_str(),
                     rc == PNG_MONO_NOT_PNG ? "not a PNG" : rc == PNG_MONO_TOO_LARGE ? "over the size caps" : "damaged");
        return rc == PNG_MONO_TOO_LARGE ? GDISP_IMAGE_ERR_NOMEMORY
               : rc == PNG_MONO_NOT_PNG ? GDISP_IMAGE_ERR_BADFORMAT
                                        : GDISP_IMAGE_ERR_BADDATA;
    }
    const size_t count = static_cast<size_t>(png.width) * png.height;
    img->pixels.resize(count);
    img->alpha.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &png.rgba[i * 4];
        // Keeps the top 5, 6 and 5 bits: red 255, green 128, blue 0 becomes 0xF800 | 0x0400 =
        // 0xFC00.
        img->pixels[i] = static_cast<color_t>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
        img->alpha[i] = p[3];
    }
    img->width = static_cast<coord_t>(png.width);
    img->height = static_cast<coord_t>(png.height);
    img->source = f->path;
    img->open = true;
    return GDISP_IMAGE_ERR_OK;
}

// Images are decoded whole when opened, so caching has nothing left to do.
gdispImageError gdispImageCache(gdispImage* img)
{
    return img && img->open ? GDISP_IMAGE_ERR_OK : GDISP_IMAGE_ERR_NULLPOINTER;
}

void gdispGImageDraw(GDisplay* g, gdispImage* img, coord_t x, coord_t y)
{
    if (!img || !img->open)
        return;
    GfxRecord r = rec("image", x, y, img->width, img->height, 0);
    r.image = img->source;
    record(r);
    Rect c = intersect(box(x, y, img->width, img->height), screen(g));
    std::lock_guard<std::mutex> lk(g->mutex);
    for (coord_t py = c.y0; py < c.y1; ++py)
        for (coord_t px = c.x0; px < c.x1; ++px) {
            // Turns the screen point back into image coordinates: with x = -10, screen column 0
            // reads image column 10. Clipping to the image's box keeps the index inside pixels and
            // alpha.
            size_t i = static_cast<size_t>(py - y) * static_cast<size_t>(img->width) + static_cast<size_t>(px - x);
            blendPixel(g, px, py, img->pixels[i], img->alpha[i]);
        }
}

void gdispImageClose(gdispImage* img) { gdispImageInit(img); }

void gdispGControl(GDisplay* g, unsigned what, void* value)
{
    std::lock_guard<std::mutex> lk(g->mutex);
    // The driver receives only g, so the request code travels in p.x and its value in p.ptr, under
    // the lock because drawing uses p.x too.
    g->p.x = static_cast<coord_t>(what);
    g->p.ptr = value;
    gdisp_lld_control(g);
}

void gdispUpdateLCD_G(GDisplay* g)
{
    std::lock_guard<std::mutex> lk(g->mutex);
    gdisp_lld_writeBuf(g);
}

// ---- progress widget ----
struct GProgressbarObject::Timer {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;
};

namespace {
// The widget's state is moved by its caller and by its timer thread.
std::recursive_mutex g_widgetMutex;

// Must run with g_widgetMutex held, and customDraw is called under it. dpos is the position scaled
// to pixels: 50 of 100 in a width of 201 gives 50 * 200 / 100 = 100.
void progressRedraw(GHandle gh)
{
    int range = gh->max - gh->min;
    coord_t d = range > 0 ? static_cast<coord_t>(static_cast<long long>(gh->pos - gh->min) * (gh->w.width - 1) / range) : 0;
    gh->dpos = d;
    if (gh->w.customDraw)
        gh->w.customDraw(&gh->w, gh->w.customParam);
}
} // namespace

GHandle gwinGProgressbarCreate(GDisplay* g, GProgressbarObject* gb, const GWidgetInit* init)
{
    // A refused request leaves gb untouched. On success the handle is gb itself, so the caller
    // owns it and must keep it alive while the handle is in use.
    if (!g || !gb || !init || init->g.width <= 0 || init->g.height <= 0)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lk(g_widgetMutex);
    gb->w.display = g;
    gb->w.x = init->g.x;
    gb->w.y = init->g.y;
    gb->w.width = init->g.width;
    gb->w.height = init->g.height;
    gb->w.customDraw = init->customDraw;
    gb->w.customParam = init->customParam;
    gb->min = 0;
    gb->max = 100;
    gb->res = 1;
    gb->pos = 0;
    gb->dpos = 0;
    if (init->g.show)
        progressRedraw(gb);
    return gb;
}

void gwinProgressbarSetResolution(GHandle gh, int res)
{
    std::lock_guard<std::recursive_mutex> lk(g_widgetMutex);
    if (gh)
        gh->res = std::max(res, 1);
}

void gwinProgressbarSetPosition(GHandle gh, int pos)
{
    if (!gh)
        return;
    std::lock_guard<std::recursive_mutex> lk(g_widgetMutex);
    pos = std::clamp(pos, gh->min, gh->max);
    int range = gh->max - gh->min;
    coord_t d = range > 0 ? static_cast<coord_t>(static_cast<long long>(pos - gh->min) * (gh->w.width - 1) / range) : 0;
    gh->pos = pos;
    // Redraws only when the bar moves by a pixel: in a width of 51, going from 0 to 1 keeps dpos
    // at 0, and 2 moves it to 1. Without a drawing routine the call just updates dpos.
    if (d != gh->dpos || !gh->w.customDraw)
        progressRedraw(gh);
}

// Takes no g_widgetMutex, because join waits for a thread that may need that lock to finish its
// step. For the same reason a caller on another thread must not hold it.
void gwinProgressbarStop(GHandle gh)
{
    if (!gh || !gh->timer)
        return;
    GProgressbarObject::Timer* t = gh->timer;
    {
        std::lock_guard<std::mutex> lk(t->m);
        t->stop = true;
    }
    t->cv.notify_all();
    if (t->thread.get_id() == std::this_thread::get_id())
        t->thread.detach();  // stopped from its own drawing routine
    else if (t->thread.joinable())
        t->thread.join();
    gh->timer = nullptr;
    delete t;
}

void gwinProgressbarStart(GHandle gh, unsigned delay)
{
    if (!gh)
        return;
    // Ends an earlier run. One that reached the maximum still leaves its thread and record behind
    // until this call or a direct gwinProgressbarStop joins and frees them.
    gwinProgressbarStop(gh);
    auto* t = new GProgressbarObject::Timer;
    gh->timer = t;
    // Counted from the call, not from when the thread gets going.
    const uint32_t period = std::max<uint32_t>(Platform_MsToTicks(delay), 1);
    const uint32_t first = Platform_Ticks() + period;
    t->thread = std::thread([gh, t, period, first] {
        std::unique_lock<std::mutex> lk(t->m);
        uint32_t next = first;
        while (!t->stop) {
            if (Platform_TickWaitUntil(t->cv, lk, next, [t] { return t->stop; }))
                break;
            // The next deadline follows from the last one and not from the present time, so slow
            // redraws do not add up: 1010, 1020, 1030 with a period of 10.
            next += period;
            // Released while drawing, so that a stop request can be set without waiting for the
            // redraw.
            lk.unlock();
            bool full;
            {
                // Held across the read of pos and its update, so another caller cannot change it
                // in between. gwinProgressbarSetPosition locks it again, which works because the
                // mutex is recursive.
                std::lock_guard<std::recursive_mutex> wl(g_widgetMutex);
                gwinProgressbarSetPosition(gh, gh->pos + gh->res);
                full = gh->pos >= gh->max;
            }
            lk.lock();
            if (full)
                break;
        }
    });
}

bool gfxThreadCreate(void*, size_t, threadpriority_t, gfxThreadFunction fn, void* param)
{
    try {
        // The stack area, its size and the priority are ignored. Nothing can join a detached
        // thread, so param must stay valid until fn is done with it.
        std::thread(fn, param).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void gfxSleepMilliseconds(unsigned ms) { Platform_SleepTicks(Platform_MsToTicks(ms)); }

void gfxRecordStart()
{
    std::lock_guard<std::mutex> lk(g_recMutex);
    // Drops what an earlier recording left, and gives the list a known state after the move in
    // gfxRecordStop.
    g_records.clear();
    g_recording = true;
}

std::vector<GfxRecord> gfxRecordStop()
{
    std::lock_guard<std::mutex> lk(g_recMutex);
    g_recording = false;
    return std::move(g_records);
}
