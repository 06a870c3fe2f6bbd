// One-bit PNG images in memory, over the system's libpng: the decoder that
// the fiscal core's PNG print command uses, and a small writer of the same
// kind of image for tests and tools. Pure functions, no state; callable from
// any thread.
//
// Rows are packed as PNG packs a one-bit image: (width + 7) / 8 bytes a row,
// top row first, most significant bit leftmost, a set bit is white.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum PngMonoResult : int {
    PNG_MONO_OK = 0,
    PNG_MONO_NOT_PNG = 1,     // no PNG signature or no header chunk
    PNG_MONO_TOO_LARGE = 2,   // wider or higher than the caller's limits
    PNG_MONO_NOT_ONE_BIT = 3, // more than one bit per pixel
    PNG_MONO_CORRUPT = 4,     // the decoder gave up on the data
};

struct PngMonoImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rows;  // height rows of PngMono_RowBytes(width) bytes
};

inline size_t PngMono_RowBytes(uint32_t width) { return (static_cast<size_t>(width) + 7) / 8; }

// Decodes a one-bit image (grey or two-entry palette). The size limits are
// checked on the header, before any pixel memory is taken.
int PngMono_Decode(const uint8_t* bytes, size_t size, uint32_t maxWidth, uint32_t maxHeight, PngMonoImage* out);

// A one-bit grey PNG of the rows (layout above); empty when the rows are
// fewer than width and height need.
std::vector<uint8_t> PngMono_Encode(uint32_t width, uint32_t height, const std::vector<uint8_t>& rows);
