// What both PNG decoders share: the header fields they look at before libpng
// allocates anything (so a huge image is refused first), and libpng's
// simplified reader run into a pixel buffer.
#pragma once
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pngread {

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colourType = 0;
};

// False when the bytes do not start with a PNG signature and its IHDR.
bool ReadHeader(const uint8_t* bytes, size_t size, Header& header);

// Decodes the whole image in libpng's `format` into `pixels` (rows of
// `stride` bytes), checking it against the header read before; `background`
// is what transparency is composed onto (null to keep alpha). PNG_MONO_OK or
// PNG_MONO_CORRUPT.
int Decode(const uint8_t* bytes, size_t size, const Header& header, uint32_t format,
           const png_color* background, size_t stride, std::vector<uint8_t>& pixels);

} // namespace pngread
