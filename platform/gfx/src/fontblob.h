// The font blob that gfxfontgen writes at build time and the layer reads,
// little-endian, field by field:
//   header (8): "RGF1", u32 font count
//   font entry (48) per font, in list order: name (32, NUL-padded),
//     u16 line height, u16 ascent (baseline below the line's top),
//     u32 glyph count, u32 offset of the glyph table, u32 reserved
//   glyph entry (20), sorted by code point: u32 code point, u16 advance,
//     u16 width, u16 height, i16 left bearing, i16 top (above the baseline),
//     u16 reserved, u32 offset of the coverage rows
//   coverage: rows of (width + 1) / 2 bytes, 4 bits a pixel, high nibble first
#pragma once
#include <cstring>

#define GFXBLOB_MAGIC "RGF1"
constexpr unsigned GFXBLOB_HEADER = 8;
constexpr unsigned GFXBLOB_FONT_ENTRY = 48;
constexpr unsigned GFXBLOB_GLYPH_ENTRY = 20;
constexpr unsigned GFXBLOB_NAME_LEN = 32;
