// The one-bit PNG layer: images written by the encoder come back bit for bit;
// deep, oversized, truncated and damaged images are refused with their code.
#include "pngmono/pngmono.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

namespace {

// A pattern with both colours in every row, and the unused low bits of the
// last byte of a row clear, as a decoder gives them.
std::vector<uint8_t> Pattern(uint32_t width, uint32_t height)
{
    const size_t rowBytes = PngMono_RowBytes(width);
    std::vector<uint8_t> rows(rowBytes * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if ((x + 3 * y) % 5 < 2)
                rows[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    return rows;
}

struct Size {
    uint32_t width, height;
};

class RoundTrip : public ::testing::TestWithParam<Size> {};

} // namespace

TEST_P(RoundTrip, DecodedRowsAreTheEncodedOnes)
{
    const Size s = GetParam();
    std::vector<uint8_t> rows = Pattern(s.width, s.height);
    std::vector<uint8_t> png = PngMono_Encode(s.width, s.height, rows);
    ASSERT_FALSE(png.empty());
    PngMonoImage image;
    ASSERT_EQ(PngMono_Decode(png.data(), png.size(), 512, 512, &image), PNG_MONO_OK);
    EXPECT_EQ(image.width, s.width);
    EXPECT_EQ(image.height, s.height);
    EXPECT_EQ(image.rows, rows);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip, ::testing::Values(Size{8, 1}, Size{13, 3}, Size{160, 40}, Size{512, 512}));

TEST(PngMono, RefusesWhatIsNotAOneBitImageWithinTheLimits)
{
    std::vector<uint8_t> png = PngMono_Encode(64, 10, Pattern(64, 10));
    PngMonoImage image;
    EXPECT_EQ(PngMono_Decode(png.data(), png.size(), 63, 512, &image), PNG_MONO_TOO_LARGE);
    EXPECT_EQ(PngMono_Decode(png.data(), png.size(), 512, 9, &image), PNG_MONO_TOO_LARGE);
    EXPECT_EQ(PngMono_Decode(png.data(), 20, 512, 512, &image), PNG_MONO_NOT_PNG);
    EXPECT_EQ(PngMono_Decode(nullptr, 0, 512, 512, &image), PNG_MONO_NOT_PNG);

    std::vector<uint8_t> cut(png.begin(), png.begin() + static_cast<long>(png.size() - 20));
    EXPECT_EQ(PngMono_Decode(cut.data(), cut.size(), 512, 512, &image), PNG_MONO_CORRUPT);

    std::vector<uint8_t> damaged = png;
    damaged[45] ^= 0x55;  // inside the image data: its checksum no longer holds
    EXPECT_EQ(PngMono_Decode(damaged.data(), damaged.size(), 512, 512, &image), PNG_MONO_CORRUPT);

    // An eight-bit grey image of the same size.
    png_image deep;
    std::memset(&deep, 0, sizeof deep);
    deep.version = PNG_IMAGE_VERSION;
    deep.width = 64;
    deep.height = 10;
    deep.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> grey(64 * 10, 0x80);
    png_alloc_size_t needed = 0;
    ASSERT_TRUE(png_image_write_to_memory(&deep, nullptr, &needed, 0, grey.data(), 0, nullptr));
    std::vector<uint8_t> deepPng(needed);
    ASSERT_TRUE(png_image_write_to_memory(&deep, deepPng.data(), &needed, 0, grey.data(), 0, nullptr));
    EXPECT_EQ(PngMono_Decode(deepPng.data(), needed, 512, 512, &image), PNG_MONO_NOT_ONE_BIT);
}
