// Colour PNGs: RGBA decoding with its caps, and the one 8-bit writer.
#include "pngmono/pngimage.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <sys/stat.h>

namespace {
// An RGBA PNG written by libpng itself, so that the decoder is checked
// against another writer than ours.
std::vector<uint8_t> RgbaPng(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba)
{
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no memory given, this call only reports the size needed; the second one writes the
    // bytes. A row stride of 0 means tightly packed rows.
    png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// Leaves the chunk's checksum as it was, so a header patched this way no longer passes libpng's
// check.
void SetBe32(std::vector<uint8_t>& png, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        png[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
} // namespace

TEST(PngImage, RgbaDecodingKeepsColoursAndAlpha)
{
    // Alpha runs through 255, 128, 0 and 40. The fully transparent blue pixel must keep its
    // colour, which would be lost if colours were multiplied by alpha.
    std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40};
    std::vector<uint8_t> png = RgbaPng(2, 2, rgba);
    PngRgbaImage image;
    ASSERT_EQ(PngImage_DecodeRgba(png.data(), png.size(), &image), PNG_MONO_OK);
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.rgba, rgba);
}

TEST(PngImage, WriterGreyAndRgbComeBackAsWritten)
{
    for (int channels : {1, 3}) {
        const uint32_t w = 37, h = 11;
        std::vector<uint8_t> pixels(w * h * static_cast<uint32_t>(channels));
        // The values wrap at 256, and as 7 is odd, any 256 samples in a row all differ, so a
        // shifted or swapped row shows up.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 7);
        std::vector<uint8_t> png = PngImage_Encode(w, h, channels, pixels.data());
        PngRgbaImage image;
        ASSERT_EQ(PngImage_DecodeRgba(png.data(), png.size(), &image), PNG_MONO_OK) << channels;
        // A grey sample must come back in red, green and blue alike, so for one channel all three
        // are compared with the same source byte.
        for (size_t p = 0; p < size_t(w) * h; ++p)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(image.rgba[p * 4 + size_t(c)], pixels[p * size_t(channels) + (channels == 1 ? 0 : size_t(c))]);
    }
    EXPECT_TRUE(PngImage_Encode(1, 1, 4, reinterpret_cast<const uint8_t*>("abcd")).empty());
}

TEST(PngImage, BadImagesAreRefusedAndLeaveTheImageAlone)
{
    std::vector<uint8_t> good = RgbaPng(3, 3, std::vector<uint8_t>(36, 200));
    std::vector<uint8_t> wide = good, high = good, truncated(good.begin(), good.end() - 20), notPng = good;
    // Offsets 16 and 20 are the width and height in IHDR. The expected code is TOO_LARGE, not
    // CORRUPT, because the caps are applied before libpng sees the stale checksum.
    SetBe32(wide, 16, PNG_IMAGE_MAX_SIDE + 1);
    SetBe32(high, 20, PNG_IMAGE_MAX_SIDE + 1);
    notPng[1] = 'Q';
    std::vector<uint8_t> huge = good;
    // Only zeros are added at the end, so header and dimensions stay valid and the byte cap alone
    // can refuse it.
    huge.resize(PNG_IMAGE_MAX_BYTES + 1);
    std::vector<uint8_t> damaged = good;
    damaged[good.size() / 2 + 10] ^= 0xFF;
    struct {
        const char* name;
        const std::vector<uint8_t>* bytes;
        int result;
    } cases[] = {{"wide", &wide, PNG_MONO_TOO_LARGE},       {"high", &high, PNG_MONO_TOO_LARGE},
                 {"huge file", &huge, PNG_MONO_TOO_LARGE},  {"truncated", &truncated, PNG_MONO_CORRUPT},
                 {"not png", &notPng, PNG_MONO_NOT_PNG},    {"damaged", &damaged, PNG_MONO_CORRUPT}};
    for (const auto& c : cases) {
        PngRgbaImage image;
        // A marker value: still finding 7 afterwards proves that a refused image wrote nothing to
        // the output.
        image.width = 7;
        EXPECT_EQ(PngImage_DecodeRgba(c.bytes->data(), c.bytes->size(), &image), c.result) << c.name;
        EXPECT_EQ(image.width, 7u) << c.name;
        EXPECT_TRUE(image.rgba.empty()) << c.name;
    }
}

TEST(PngImage, AFailedWriteLeavesNoFile)
{
    TestRoot root;
    uint8_t px[4] = {1, 2, 3, 4};
    std::string missingDir = root.at("/no/such/dir/out.png");
    EXPECT_FALSE(PngImage_WriteFile(missingDir, 2, 2, 1, px));
    struct stat st;
    EXPECT_NE(::stat(missingDir.c_str(), &st), 0);
    std::string ok = root.at("/ok.png");
    EXPECT_TRUE(PngImage_WriteFile(ok, 2, 2, 1, px));
    EXPECT_EQ(::stat(ok.c_str(), &st), 0);
    // The temporary file has to be gone after success too, as it was renamed and not copied.
    EXPECT_NE(::stat((ok + ".tmp").c_str(), &st), 0);
}
