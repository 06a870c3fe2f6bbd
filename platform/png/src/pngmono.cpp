// One-bit PNG decoding through libpng's simplified reader (it takes care of
// interlacing, palettes and checksums), and a minimal one-bit writer.
// The header is looked at first so that a huge or deep image is refused
// before libpng allocates anything for it.
#include "pngmono/pngmono.h"
#include "png_read.h"

#include <png.h>
#include <zlib.h>

#include <cstring>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Signature, chunk length, "IHDR", then the header's fields.
constexpr size_t kIhdrType = 12;
constexpr size_t kIhdrWidth = 16;
constexpr size_t kIhdrHeight = 20;
// 16 bytes precede the fields: 8 of signature, 4 of length, 4 of type. Width and height take 4
// each, which puts the depth at 24.
constexpr size_t kIhdrBitDepth = 24;
constexpr size_t kIhdrColourType = 25;
// The 13 bytes of fields end at 29, and the 4-byte checksum at 33.
constexpr size_t kIhdrEnd = 33;
constexpr uint8_t kColourGrey = 0;
constexpr uint8_t kColourPalette = 3;

uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void putBe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the data alone while the checksum covers type and data, hence `start` is taken
// after the length is written. IEND, with no data, gets length 0 and a checksum over its four
// letters.
void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    putBe32(out, static_cast<uint32_t>(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
    putBe32(out, static_cast<uint32_t>(crc));
}

} // namespace

// Returns the first reason that applies: size limits are tested before depth, so an oversized
// 8-bit image gives PNG_MONO_TOO_LARGE. `out` is written only after decoding has succeeded.
int PngMono_Decode(const uint8_t* bytes, size_t size, uint32_t maxWidth, uint32_t maxHeight, PngMonoImage* out)
{
    pngread::Header header;
    if (!out || !pngread::ReadHeader(bytes, size, header))
        return PNG_MONO_NOT_PNG;
    const uint32_t width = header.width, height = header.height;
    if (width > maxWidth || height > maxHeight)
        return PNG_MONO_TOO_LARGE;
    if (header.bitDepth != 1 || (header.colourType != kColourGrey && header.colourType != kColourPalette))
        return PNG_MONO_NOT_ONE_BIT;

    std::vector<uint8_t> grey;
    // The grey output has no alpha, so transparent pixels are laid on white and end up as set
    // bits.
    const png_color white = {255, 255, 255};
    if (int rc = pngread::Decode(bytes, size, header, PNG_FORMAT_GRAY, &white, width, grey); rc != PNG_MONO_OK)
        return rc;

    const size_t rowBytes = PngMono_RowBytes(width);
    out->width = width;
    out->height = height;
    out->rows.assign(rowBytes * height, 0);
    // Grey 128 and above becomes a set bit, leftmost pixel in the highest bit. For x = 10 that is
    // byte 1 of the row, mask 0x80 >> 2 = 0x20. Bits past the width stay 0 from the assign.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (grey[static_cast<size_t>(y) * width + x] >= 128)
                out->rows[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    return PNG_MONO_OK;
}

std::vector<uint8_t> PngMono_Encode(uint32_t width, uint32_t height, const std::vector<uint8_t>& rows)
{
    const size_t rowBytes = PngMono_RowBytes(width);
    // A longer `rows` is accepted and its tail ignored; a shorter one would be read past its end
    // below.
    if (width == 0 || height == 0 || rows.size() < rowBytes * height)
        return {};
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), rows.begin() + static_cast<long>(y * rowBytes),
                   rows.begin() + static_cast<long>((y + 1) * rowBytes));
    }
    // compressBound gives the worst case, so the output always fits. packedSize goes in as the
    // capacity and comes back as the length used; the resize below then makes the IDAT length
    // right.
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf packedSize = static_cast<uLongf>(packed.size());
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
        return {};
    packed.resize(packedSize);

    std::vector<uint8_t> out(kSignature, kSignature + sizeof kSignature);
    std::vector<uint8_t> header;
    putBe32(header, width);
    putBe32(header, height);
    header.insert(header.end(), {1, kColourGrey, 0, 0, 0});  // depth, colour, compression, filter, interlace
    putChunk(out, "IHDR", header);
    putChunk(out, "IDAT", packed);
    putChunk(out, "IEND", {});
    return out;
}

namespace pngread {

// Only reads the fields: the checksum is left to libpng, and zero sizes are refused in Decode. The
// length test comes first because every offset used here lies below kIhdrEnd. `header` is
// unchanged on failure.
bool ReadHeader(const uint8_t* bytes, size_t size, Header& header)
{
    if (!bytes || size < kIhdrEnd || std::memcmp(bytes, kSignature, sizeof kSignature) != 0 ||
        std::memcmp(bytes + kIhdrType, "IHDR", 4) != 0)
        return false;
    header.width = be32(bytes + kIhdrWidth);
    header.height = be32(bytes + kIhdrHeight);
    header.bitDepth = bytes[kIhdrBitDepth];
    header.colourType = bytes[kIhdrColourType];
    return true;
}

int Decode(const uint8_t* bytes, size_t size, const Header& header, uint32_t format,
           const png_color* background, size_t stride, std::vector<uint8_t>& pixels)
{
    png_image image;
    // libpng requires the structure cleared, apart from the version, before the read begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, size))
        return PNG_MONO_CORRUPT;
    // `pixels` is sized from `header` while libpng writes by its own dimensions, so the two must
    // agree before the buffer is handed over. After a successful begin, leaving early has to free
    // libpng's state.
    if (image.width != header.width || image.height != header.height || header.width == 0 || header.height == 0) {
        png_image_free(&image);
        return PNG_MONO_CORRUPT;
    }
    image.format = format;
    pixels.assign(stride * header.height, 0);
    // The stride counts components, which equals bytes for the 8-bit formats used here; a positive
    // one puts the top row first. On success libpng releases its state itself, so no free follows.
    if (!png_image_finish_read(&image, background, pixels.data(), static_cast<png_int_32>(stride), nullptr)) {
        png_image_free(&image);
        return PNG_MONO_CORRUPT;
    }
    return PNG_MONO_OK;
}

} // namespace pngread
