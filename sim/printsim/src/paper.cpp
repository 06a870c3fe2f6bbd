// The simulated paper (see paper.h): line breaking at the paper width, UTF-8
// text of what was printed, and the drawn page. Rasters are drawn dot for dot,
// each dot enlarged by the ratio.
#include "printsim/paper.h"

#include "glyphs.h"
#include "pngmono/pngimage.h"

#include <algorithm>
#include <cstdio>

namespace printsim {

namespace {

// Bytes 0x80..0xFF of CP866, as UTF-8 text.
const char kCp866High[] =
    "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмноп"
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    "рстуфхцчшщъыьэюяЁёЄєЇїЎў°∙·√№¤■\u00A0";

// Code points of the bytes 0x80..0xFF, decoded from kCp866High: the character at position i
// belongs to byte 0x80 + i, so adding or dropping one in the literal shifts all that follow. Only
// sequences of one to three bytes are handled, which covers the literal. For example "А" is D0 90
// and gives (0x10 << 6) | 0x10 = 0x410.
struct HighTable {
    uint32_t cp[128] = {};
    HighTable()
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(kCp866High);
        for (int i = 0; i < 128 && *p; ++i) {
            uint32_t c;
            if (*p < 0x80) {
                c = *p++;
            } else if ((*p & 0xE0) == 0xC0) {
                c = (uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
                p += 2;
            } else {
                c = (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
                p += 3;
            }
            cp[i] = c;
        }
    }
};

// Built on the first call and shared from then on; the language makes that initialisation
// thread-safe.
const HighTable& High()
{
    static const HighTable t;
    return t;
}

// Font 0 puts 44 characters on the default 576 dots: 44 * 13 = 572.
const int kCellW[kFontCount] = {13, 10, 24, 8};
const int kCellH[kFontCount] = {24, 20, 48, 16};
// The 57-mm printer's fonts: 44 characters of fonts 0 and 1 fit its 400 dots.
const int kNarrowCellW[kFontCount] = {9, 9, 18, 6};
const int kNarrowCellH[kFontCount] = {18, 16, 36, 12};

int FontIndex(int font) { return font >= 0 && font < kFontCount ? font : 0; }
// Attribute bit 0x02 doubles the width and, in CellH, bit 0x01 the height: font 0 with both set
// takes 26 x 48 dots instead of 13 x 24. Line breaking and drawing both measure through here, so
// they agree on where a character ends.
int CellW(const uint8_t font, uint8_t attributes, bool narrow)
{
    int w = narrow ? kNarrowCellW[FontIndex(font)] : fontCellWidth(font);
    return w * (attributes & 0x02 ? 2 : 1);
}
int CellH(const uint8_t font, uint8_t attributes, bool narrow)
{
    int h = narrow ? kNarrowCellH[FontIndex(font)] : fontCellHeight(font);
    return h * (attributes & 0x01 ? 2 : 1);
}

// Writes at most three bytes, enough for code points up to 0xFFFF; № (0x2116) becomes E2 84 96.
void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Strokes of the box-drawing bytes 0xB3..0xDA: up, down, left, right, each
// 0 none, 1 single, 2 double.
struct Strokes {
    uint8_t up, down, left, right;
};
// Indexed by byte - 0xB3, so the order is fixed and all 40 entries are needed. 0xC9 (╔) is entry
// 22, {0, 2, 0, 2}: double strokes down and right.
const Strokes kBox[] = {
    {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0}, {0, 2, 1, 0}, {0, 1, 2, 0}, {2, 2, 2, 0},  // B3..B9
    {2, 2, 0, 0}, {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 2, 0}, {0, 1, 1, 0},              // BA..BF
    {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 0, 2},  // C0..C6
    {2, 2, 0, 1}, {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 0, 2}, {0, 0, 2, 2},  // C7..CD
    {2, 2, 2, 2}, {1, 0, 2, 2}, {2, 0, 1, 1}, {0, 1, 2, 2}, {0, 2, 1, 1}, {2, 0, 0, 1}, {1, 0, 0, 2},  // CE..D4
    {0, 1, 0, 2}, {0, 2, 0, 1}, {2, 2, 1, 1}, {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1},              // D5..DA
};

// Clips every dot to the image, so callers may draw past the edges, as a character wider than the
// paper does. It keeps a reference: the image must outlive it and have its pixels allocated before
// drawing.
class Canvas {
public:
    Canvas(Image& img) : img_(img) {}
    void ink(int x, int y)
    {
        if (x >= 0 && y >= 0 && x < img_.width && y < img_.height)
            img_.gray[size_t(y) * img_.width + x] = 0;
    }
    void flip(int x, int y)
    {
        if (x >= 0 && y >= 0 && x < img_.width && y < img_.height) {
            uint8_t& p = img_.gray[size_t(y) * img_.width + x];
            p = p ? 0 : 255;
        }
    }
    // The right and bottom ends are exclusive, so adjoining rectangles neither overlap nor leave a
    // gap; an empty range draws nothing.
    void rect(int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                ink(x, y);
    }

private:
    Image& img_;
};

// Draws one character cell at (x, y) of size w x h.
void DrawGlyph(Canvas& c, uint8_t byte, int x, int y, int w, int h)
{
    uint32_t cp = cp866CodePoint(byte);
    if (byte >= 0xB0 && byte <= 0xB2) {
        // Steps 4, 3 and 2 ink about a quarter, a third and half of the dots.
        int step = 4 - (byte - 0xB0);  // lighter shades leave more gaps
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx)
                if ((xx + yy * 2) % step == 0)
                    c.ink(x + xx, y + yy);
        return;
    }
    if (byte >= 0xB3 && byte <= 0xDA) {
        const Strokes& s = kBox[byte - 0xB3];
        int cx = x + w / 2, cy = y + h / 2;
        // A double stroke is two one-dot lines at two dots either side of the centre; kind 0 draws
        // nothing.
        auto vertical = [&](int kind, int y0, int y1) {
            if (kind == 1)
                c.rect(cx, y0, cx + 1, y1);
            else if (kind == 2) {
                c.rect(cx - 2, y0, cx - 1, y1);
                c.rect(cx + 2, y0, cx + 3, y1);
            }
        };
        auto horizontal = [&](int kind, int x0, int x1) {
            if (kind == 1)
                c.rect(x0, cy, x1, cy + 1);
            else if (kind == 2) {
                c.rect(x0, cy - 2, x1, cy - 1);
                c.rect(x0, cy + 2, x1, cy + 3);
            }
        };
        // Opposite strokes share the centre dot and run to the cell's edge, so that lines join
        // across neighbouring cells.
        vertical(s.up, y, cy + 1);
        vertical(s.down, cy, y + h);
        horizontal(s.left, x, cx + 1);
        horizontal(s.right, cx, x + w);
        return;
    }
    switch (byte) {
    case 0xDB: c.rect(x, y, x + w, y + h); return;
    case 0xDC: c.rect(x, y + h / 2, x + w, y + h); return;
    // The halves meet at x + w / 2: a cell 13 dots wide splits into 6 and 7, and the two bytes
    // together fill it.
    case 0xDD: c.rect(x, y, x + w / 2, y + h); return;
    case 0xDE: c.rect(x + w / 2, y, x + w, y + h); return;
    case 0xDF: c.rect(x, y, x + w, y + h / 2); return;
    default: break;
    }
    uint8_t rows[7];
    if (!glyph5x7(cp, rows)) {
        // No glyph: an empty box, so that the character is still seen.
        c.rect(x + 1, y + 1, x + w - 1, y + 2);
        c.rect(x + 1, y + h - 2, x + w - 1, y + h - 1);
        c.rect(x + 1, y + 1, x + 2, y + h - 1);
        c.rect(x + w - 2, y + 1, x + w - 1, y + h - 1);
        return;
    }
    // The 5x7 glyph sits in a 6x8 grid scaled to the cell.
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            // In a 13 x 24 cell each glyph row is three dots high. Dot columns 11 and 12 map to
            // grid column 5 and dot rows 21 to 23 to grid row 7; these stay white as the gap to
            // the next character.
            int gx = xx * 6 / w, gy = yy * 8 / h;
            if (gx < 5 && gy < 7 && (rows[gy] & (0x10 >> gx)))
                c.ink(x + xx, y + yy);
        }
}

} // namespace

uint32_t cp866CodePoint(uint8_t byte)
{
    return byte < 0x80 ? byte : High().cp[byte - 0x80];
}

std::string cp866ToUtf8(const std::string& cp866)
{
    // Control bytes pass through unchanged here, whereas printText drops them.
    std::string out;
    for (unsigned char b : cp866)
        AppendUtf8(out, cp866CodePoint(b));
    return out;
}

// Knows only the default fonts, even when a Paper uses the narrow ones; CellW and CellH choose the
// narrow tables themselves.
int fontCellWidth(int font) { return kCellW[font >= 0 && font < kFontCount ? font : 0]; }
int fontCellHeight(int font) { return kCellH[font >= 0 && font < kFontCount ? font : 0]; }

Paper::Paper(int widthDots, bool narrowFonts) : widthDots_(widthDots > 0 ? widthDots : 576), narrow_(narrowFonts) {}

// The unfinished line stays in current_ between calls, so texts sent without a '\n' continue one
// another, each character keeping its own font and attributes.
void Paper::printText(const std::string& cp866, int font, uint8_t attributes)
{
    for (unsigned char b : cp866) {
        if (b == '\n') {
            endLine(font, attributes);
            continue;
        }
        if (b < 0x20)
            continue;  // other control bytes leave no mark
        int w = CellW(static_cast<uint8_t>(font), attributes, narrow_);
        // Breaks only when a further character arrives: a line that exactly fills the paper and
        // then gets its '\n' is one item, not two. A character wider than the paper still goes
        // onto an empty line, without a blank line before it.
        if (!current_.empty() && currentWidth_ + w > widthDots_)
            endLine(font, attributes);
        current_.push_back(Glyph{b, static_cast<uint8_t>(font), attributes});
        currentWidth_ += w;
    }
}

void Paper::lineFeed(int font, uint8_t attributes) { endLine(font, attributes); }

// Moves the started line into the items and leaves current_ empty. The font and attributes passed
// in matter only for a line without characters, whose height they set.
void Paper::endLine(int font, uint8_t attributes)
{
    Item item;
    item.glyphs.swap(current_);
    item.emptyHeight = CellH(static_cast<uint8_t>(font), attributes, narrow_);
    items_.push_back(std::move(item));
    currentWidth_ = 0;
}

void Paper::printRaster(const Raster& raster)
{
    // The started line must become an item first, or its text would come out below the picture.
    if (!current_.empty())
        endLine(current_.back().font, current_.back().attributes);
    Item item;
    item.isRaster = true;
    item.raster = raster;
    items_.push_back(std::move(item));
}

// Item indexes start from 0 again, so ranges noted before this no longer name the same pieces.
void Paper::clear()
{
    items_.clear();
    current_.clear();
    currentWidth_ = 0;
}

void Paper::finishLine()
{
    // Unlike lineFeed, this adds no blank line when nothing has been started, so repeated calls
    // are harmless.
    if (!current_.empty())
        endLine(current_.back().font, current_.back().attributes);
}

std::string Paper::text(size_t begin, size_t end) const
{
    std::string out;
    // A range reaching past the last item is cut short, and one that starts beyond it gives an
    // empty text. The started line is not an item and is left out.
    end = std::min(end, items_.size());
    for (size_t i = begin; i < end; ++i) {
        if (items_[i].isRaster)
            continue;
        for (const Glyph& g : items_[i].glyphs)
            AppendUtf8(out, cp866CodePoint(g.byte));
        out += '\n';
    }
    return out;
}

Image Paper::render(size_t begin, size_t end) const
{
    end = std::min(end, items_.size());
    // Without this a begin beyond end would hand the vector constructor a reversed iterator range.
    begin = std::min(begin, end);
    return renderItems(std::vector<Item>(items_.begin() + static_cast<long>(begin),
                                         items_.begin() + static_cast<long>(end)));
}

std::string Paper::text() const
{
    std::string out;
    auto line = [&](const std::vector<Glyph>& glyphs) {
        for (const Glyph& g : glyphs)
            AppendUtf8(out, cp866CodePoint(g.byte));
    };
    for (const Item& item : items_) {
        if (item.isRaster)
            continue;
        line(item.glyphs);
        out += '\n';
    }
    line(current_);
    return out;
}

std::vector<Raster> Paper::rasters() const
{
    std::vector<Raster> out;
    for (const Item& item : items_)
        if (item.isRaster)
            out.push_back(item.raster);
    return out;
}

Image Paper::render() const
{
    std::vector<Item> all = items_;
    // The started line is added to a copy, so taking a picture does not end the line on the paper
    // itself.
    if (!current_.empty()) {
        Item last;
        last.glyphs = current_;
        all.push_back(last);
    }
    return renderItems(all);
}

// Works in two passes: the first measures the picture, the second draws with y moving down by the
// same heights. A change to an item's height must reach both passes, or the drawing no longer fits
// the measured picture.
Image Paper::renderItems(const std::vector<Item>& all) const
{
    auto lineHeight = [this](const std::vector<Glyph>& glyphs, int empty) {
        int h = glyphs.empty() ? empty : 0;
        for (const Glyph& g : glyphs)
            h = std::max(h, CellH(g.font, g.attributes, narrow_));
        return h;
    };
    Image img;
    img.width = widthDots_;
    img.height = 0;
    for (const Item& item : all) {
        if (item.isRaster) {
            int scale = std::max(1, item.raster.ratio);
            // A raster wider than the paper widens the whole picture instead of being cut: 80
            // bytes at ratio 1 give 640 dots.
            img.width = std::max(img.width, item.raster.widthBytes * 8 * scale);
            img.height += item.raster.height * scale;
        } else {
            img.height += lineHeight(item.glyphs, item.emptyHeight);
        }
    }
    // Empty paper still gives one white row, since writePng refuses a picture without height.
    img.height = std::max(img.height, 1);
    img.gray.assign(size_t(img.width) * img.height, 255);
    Canvas c(img);
    int y = 0;
    for (const Item& item : all) {
        if (item.isRaster) {
            const Raster& r = item.raster;
            int scale = std::max(1, r.ratio);
            for (int row = 0; row < r.height; ++row)
                for (int bit = 0; bit < r.widthBytes * 8; ++bit) {
                    size_t at = size_t(row) * r.widthBytes + bit / 8;
                    // Dots for which the raster brought too few bytes stay white.
                    if (at < r.bits.size() && (r.bits[at] & (0x80 >> (bit % 8))))
                        c.rect(bit * scale, y + row * scale, (bit + 1) * scale, y + (row + 1) * scale);
                }
            y += r.height * scale;
            continue;
        }
        int h = lineHeight(item.glyphs, item.emptyHeight);
        int x = 0;
        for (const Glyph& g : item.glyphs) {
            int w = CellW(g.font, g.attributes, narrow_), gh = CellH(g.font, g.attributes, narrow_);
            int top = y + h - gh;
            DrawGlyph(c, g.byte, x, top, w, gh);
            if (g.attributes & 0x04)
                c.rect(x, top + gh - 1, x + w, top + gh);
            if (g.attributes & 0x08)
                c.rect(x, top + gh / 2, x + w, top + gh / 2 + 1);
            // Inversion comes last, so that the underline and the strike-through turn white with
            // the character; drawn after it, they would vanish in the black cell.
            if (g.attributes & 0x10)
                for (int yy = top; yy < top + gh; ++yy)
                    for (int xx = x; xx < x + w; ++xx)
                        c.flip(xx, yy);
            x += w;
        }
        y += h;
    }
    return img;
}

bool writeTextFile(const std::string& text, const std::string& path)
{
    // The text goes to a neighbouring file that is then renamed over the target, so a reader finds
    // either the old text or the whole new one. If writing fails, the target keeps its old
    // content.
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands on the left so that it runs even after a short write; its result counts
    // because buffered data may fail to reach the disk only then.
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool writePng(const Image& image, const std::string& path)
{
    // The writer below gets a bare pointer, so the pixel count must match the dimensions here.
    if (image.width <= 0 || image.height <= 0 || image.gray.size() != size_t(image.width) * image.height)
        return false;
    return PngImage_WriteFile(path, static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height), 1,
                              image.gray.data());
}

} // namespace printsim
