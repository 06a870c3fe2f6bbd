// Colour PNG images over the system's libpng: RGBA decoding for the display
// (images are untrusted input: the promotion banner comes from the cloud)
// and the project's one writer of 8-bit grey and RGB pictures (screen
// pictures, the printer simulator's paper).
#pragma once
#include "pngmono/pngmono.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Caps checked on the header, before any pixel memory is taken.
constexpr uint32_t PNG_IMAGE_MAX_SIDE = 4096;
constexpr size_t PNG_IMAGE_MAX_BYTES = 4u << 20;  // the file itself

struct PngRgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4, top row first, straight alpha
};

// Decodes any PNG into RGBA. Returns PNG_MONO_OK, or PNG_MONO_NOT_PNG,
// PNG_MONO_TOO_LARGE (file or sides over the caps) or PNG_MONO_CORRUPT; on
// failure `out` is left as it was.
int PngImage_DecodeRgba(const uint8_t* bytes, size_t size, PngRgbaImage* out);

// An 8-bit PNG of `pixels` (height rows of width * channels bytes; channels
// 1 = grey, 3 = RGB). Empty on bad arguments.
std::vector<uint8_t> PngImage_Encode(uint32_t width, uint32_t height, int channels, const uint8_t* pixels);

// Writes the PNG to `path` through a temporary file; on any failure no file
// is left at `path` (an existing one is not replaced) and false is returned.
bool PngImage_WriteFile(const std::string& path, uint32_t width, uint32_t height, int channels,
                        const uint8_t* pixels);
