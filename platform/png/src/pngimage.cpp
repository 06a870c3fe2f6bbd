/*
 * Decodes PNG bytes into 8-bit RGBA pixels, and writes 8-bit grey or RGB pixels as PNG to memory
 * or to a file. Decoding runs through the header check, the size caps and the shared pngread
 * reader, and touches the caller's image only once they have all passed. Encoding points libpng at
 * the caller's rows and collects its output in a vector, where an empty vector means failure. The
 * file writer encodes first, so a refused image never reaches the disk.
 */
#include "pngmono/pngimage.h"
#include "png_read.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

void appendBytes(png_structp png, png_bytep data, size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Must be passed although it does nothing: given a null flush callback, libpng falls back to its
// stdio flush, which would take the vector for a FILE.
void noFlush(png_structp) {}

// libpng reports errors through longjmp; the simplified reader catches them.
bool encodeInto(std::vector<uint8_t>& out, uint32_t width, uint32_t height, int colourType, png_bytep* rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // An error in any libpng call below jumps back here with a non-zero value, so this must come
    // before them. `out` may then hold part of a PNG, which the caller discards.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, width, height, 8, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
} // namespace

int PngImage_DecodeRgba(const uint8_t* bytes, size_t size, PngRgbaImage* out)
{
    pngread::Header header;
    if (!out || !pngread::ReadHeader(bytes, size, header))
        return PNG_MONO_NOT_PNG;
    const uint32_t width = header.width, height = header.height;
    if (size > PNG_IMAGE_MAX_BYTES || width > PNG_IMAGE_MAX_SIDE || height > PNG_IMAGE_MAX_SIDE)
        return PNG_MONO_TOO_LARGE;
    std::vector<uint8_t> rgba;
    if (int rc = pngread::Decode(bytes, size, header, PNG_FORMAT_RGBA, nullptr, static_cast<size_t>(width) * 4, rgba);
        rc != PNG_MONO_OK)
        return rc;
    out->width = width;
    out->height = height;
    out->rgba.swap(rgba);
    return PNG_MONO_OK;
}

std::vector<uint8_t> PngImage_Encode(uint32_t width, uint32_t height, int channels, const uint8_t* pixels)
{
    if (!pixels || width == 0 || height == 0 || (channels != 1 && channels != 3))
        return {};
    std::vector<png_bytep> rows(height);
    const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(channels);
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(pixels + y * stride);
    std::vector<uint8_t> out;
    if (!encodeInto(out, width, height, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, rows.data()))
        return {};
    return out;
}

bool PngImage_WriteFile(const std::string& path, uint32_t width, uint32_t height, int channels,
                        const uint8_t* pixels)
{
    std::vector<uint8_t> png = PngImage_Encode(width, height, channels, pixels);
    if (png.empty())
        return false;
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose stands first so that the file is closed even after a short write; it can also fail
    // itself, when the last buffered bytes cannot be stored.
    ok = std::fclose(f) == 0 && ok;
    // The rename comes only after a complete write and close, so `path` never names a half-written
    // image.
    if (ok && std::rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    std::remove(tmp.c_str());
    return false;
}
