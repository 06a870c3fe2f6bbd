// Build-time font generator: rasterises the register's fonts from TrueType
// files with hinting off, so that the same packages give the same bytes on
// every machine, into the layer's font blob (layout in src/fontblob.h).
//   gfxfontgen FONTDIR OUT.bin
#include "fontblob.h"
#include "fcclient/codepage.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {
// Turns a fixed list of face and size pairs into one binary blob: a header, one entry per font,
// then for each font its glyph table followed by its packed bitmaps. The character set is built
// once and used for every font, and the blob lives in memory until all fonts are done. It grows
// only at its end, so an offset taken from its current size stays valid. A failure to open or size
// any font ends the run before anything is written.
struct FontSpec {
    const char* family;
    const char* file;
    int size;
};

// The list order is the lookup order: the first font is the fallback.
const FontSpec kFonts[] = {
    {"robotoBold", "Roboto-Bold.ttf", 16},       {"robotoBold", "Roboto-Bold.ttf", 18},
    {"robotoBold", "Roboto-Bold.ttf", 20},       {"robotoBold", "Roboto-Bold.ttf", 22},
    {"robotoBold", "Roboto-Bold.ttf", 24},       {"robotoBold", "Roboto-Bold.ttf", 32},
    {"robotoBold", "Roboto-Bold.ttf", 34},       {"robotoBold", "Roboto-Bold.ttf", 44},
    {"robotoMedium", "Roboto-Medium.ttf", 16},   {"robotoMedium", "Roboto-Medium.ttf", 24},
    {"robotoMedium", "Roboto-Medium.ttf", 44},   {"robotoRegular", "Roboto-Regular.ttf", 16},
    {"robotoRegular", "Roboto-Regular.ttf", 18}, {"robotoRegular", "Roboto-Regular.ttf", 20},
    {"robotoRegular", "Roboto-Regular.ttf", 22}, {"robotoRegular", "Roboto-Regular.ttf", 24},
    {"robotoRegular", "Roboto-Regular.ttf", 32}, {"robotoRegular", "Roboto-Regular.ttf", 34},
    {"robotoRegular", "Roboto-Regular.ttf", 44}, {"robotoRegular", "Roboto-Regular.ttf", 54},
    {"robotoRegular", "Roboto-Regular.ttf", 84}, {"robotoRegular", "Roboto-Regular.ttf", 128},
};

// Every character of CP866 from the space up, plus the quotes, the number
// sign and Yo that the screens use.
std::set<uint32_t> charset()
{
    // The guillemets are not in CP866, so the loop below cannot supply them. A character that it
    // yields again is merged by the set.
    std::set<uint32_t> cps = {0x00AB, 0x00BB, 0x2116, 0x0401, 0x0451};
    for (int b = 0x20; b <= 0xFF; ++b) {
        // 0x7F is the DEL control code and has no glyph.
        if (b == 0x7F)
            continue;
        std::string u = fcclient::fromCp866(std::string(1, static_cast<char>(b)));
        const auto* s = reinterpret_cast<const unsigned char*>(u.data());
        uint32_t cp = 0;
        // The UTF-8 length picks the decoding: CP866 0x80 becomes D0 90, which gives (0x10 << 6) |
        // 0x10 = 0x0410. Any other length leaves cp at 0 and adds nothing.
        if (u.size() == 1)
            cp = s[0];
        else if (u.size() == 2)
            cp = ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
        else if (u.size() == 3)
            cp = ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
        if (cp)
            cps.insert(cp);
    }
    return cps;
}

// Writes the low 16 bits, low byte first whatever the host's byte order: 0x2116 is stored as 16
// 21. The vector must already reach past at + 1, as nothing is grown here.
void put16(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    put16(v, at, x & 0xFFFF);
    put16(v, at + 2, x >> 16);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gfxfontgen FONTDIR OUT.bin\n");
        return 2;
    }
    FT_Library ft;
    if (FT_Init_FreeType(&ft)) {
        std::fprintf(stderr, "gfxfontgen: FreeType does not start\n");
        return 1;
    }
    const std::set<uint32_t> cps = charset();
    const size_t count = sizeof kFonts / sizeof kFonts[0];
    // Zero-filled, so name padding and unwritten bytes are the same on every run.
    std::vector<uint8_t> blob(GFXBLOB_HEADER + count * GFXBLOB_FONT_ENTRY);
    std::memcpy(blob.data(), GFXBLOB_MAGIC, 4);
    put32(blob, 4, static_cast<uint32_t>(count));
    for (size_t f = 0; f < count; ++f) {
        const FontSpec& spec = kFonts[f];
        std::string path = std::string(argv[1]) + "/" + spec.file;
        FT_Face face;
        // FreeType returns non-zero on error, and width 0 means the same as the height.
        if (FT_New_Face(ft, path.c_str(), 0, &face) || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(spec.size))) {
            std::fprintf(stderr, "gfxfontgen: cannot open %s\n", path.c_str());
            return 1;
        }
        struct Glyph {
            uint32_t cp;
            int adv, w, h, left, top;
            std::vector<uint8_t> data;
        };
        std::vector<Glyph> glyphs;
        // The set iterates in ascending order, so the glyph table comes out sorted by code point.
        for (uint32_t cp : cps) {
            FT_UInt index = FT_Get_Char_Index(face, cp);
            if (!index)
                continue;  // drawn as a blank advance
            if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_RENDER))
                continue;
            // FreeType reuses this slot at the next load, so the pixels are copied out before the
            // loop moves on.
            FT_GlyphSlot s = face->glyph;
            // Advances are in 1/64 pixel and round to the nearest: 544 (8.5 pixels) gives 576 >> 6
            // = 9.
            Glyph g{cp, static_cast<int>((s->advance.x + 32) >> 6), static_cast<int>(s->bitmap.width),
                    static_cast<int>(s->bitmap.rows), s->bitmap_left, s->bitmap_top, {}};
            // Two pixels share a byte and each row starts on a new one: a width of 5 takes 3
            // bytes.
            const size_t rowBytes = (static_cast<size_t>(g.w) + 1) / 2;
            g.data.assign(rowBytes * static_cast<size_t>(g.h), 0);
            for (int y = 0; y < g.h; ++y)
                for (int x = 0; x < g.w; ++x) {
                    uint8_t c = s->bitmap.buffer[y * s->bitmap.pitch + x];
                    // Rounds to the nearest of 16 levels: 8 gives 0, 9 gives 1, 128 gives 8 and
                    // 255 gives 15.
                    uint8_t q = static_cast<uint8_t>((c * 15 + 127) / 255);  // 4-bit coverage
                    // Even columns fill the high half of the byte, odd ones the low half.
                    g.data[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 2)] |=
                        static_cast<uint8_t>(x % 2 ? q : q << 4);
                }
            glyphs.push_back(std::move(g));
        }
        // Rounded up to whole pixels, so 961/64 gives 16. FreeType's descender is negative below
        // the baseline, hence the sign change on the next line.
        const int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
        const int descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
        const size_t entry = GFXBLOB_HEADER + f * GFXBLOB_FONT_ENTRY;
        std::string name = std::string(spec.family) + std::to_string(spec.size);
        // Cutting at one less than the name length keeps a terminating zero.
        std::memcpy(blob.data() + entry, name.data(), std::min(name.size(), size_t(GFXBLOB_NAME_LEN - 1)));
        put16(blob, entry + 32, static_cast<uint32_t>(ascent + descent));
        put16(blob, entry + 34, static_cast<uint32_t>(ascent));
        put32(blob, entry + 36, static_cast<uint32_t>(glyphs.size()));
        // Must be read before the resize below, while the size is still where this font's glyph
        // table will start.
        put32(blob, entry + 40, static_cast<uint32_t>(blob.size()));
        size_t table = blob.size();
        blob.resize(table + glyphs.size() * GFXBLOB_GLYPH_ENTRY);
        for (size_t i = 0; i < glyphs.size(); ++i) {
            const Glyph& g = glyphs[i];
            size_t at = table + i * GFXBLOB_GLYPH_ENTRY;
            put32(blob, at, g.cp);
            put16(blob, at + 4, static_cast<uint32_t>(g.adv));
            put16(blob, at + 6, static_cast<uint32_t>(g.w));
            put16(blob, at + 8, static_cast<uint32_t>(g.h));
            // The bearings can be negative and are kept as 16-bit two's complement: -1 is stored
            // as FF FF.
            put16(blob, at + 10, static_cast<uint16_t>(static_cast<int16_t>(g.left)));
            put16(blob, at + 12, static_cast<uint16_t>(static_cast<int16_t>(g.top)));
            // The bitmap's offset is the blob's end before the insert that follows.
            put32(blob, at + 16, static_cast<uint32_t>(blob.size()));
            blob.insert(blob.end(), g.data.begin(), g.data.end());
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(ft);
    // Written beside the target and renamed at the end, so a failed write leaves an earlier output
    // as it was.
    std::string tmp = std::string(argv[2]) + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "wb");
    bool ok = out && std::fwrite(blob.data(), 1, blob.size(), out) == blob.size();
    // fclose comes before ok in the chain, so the file is closed even after a short write, and an
    // error in flushing buffered data counts as a failure.
    ok = out && std::fclose(out) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "gfxfontgen: cannot write %s\n", argv[2]);
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
