// The receipt's QR symbol built once and masked by the symbol standard's
// rules: module for module the encoder's own symbol, with each mask and
// with its automatic choice, over texts of every length the printer takes.
#include "qr_mask.h"

#include <gtest/gtest.h>
#include <qrcodegen.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kPitch = 177;

// The encoder's symbol of `text` with `mask`, as a module matrix.
std::vector<uint8_t> Reference(const std::string& text, qrcodegen_Mask mask, int* side)
{
    std::vector<uint8_t> code(qrcodegen_BUFFER_LEN_MAX), temp(qrcodegen_BUFFER_LEN_MAX);
    std::vector<uint8_t> m(size_t(kPitch) * kPitch, 0);
    *side = 0;
    if (!qrcodegen_encodeText(text.c_str(), temp.data(), code.data(), qrcodegen_Ecc_MEDIUM, 1, 40, mask, false))
        return m;
    *side = qrcodegen_getSize(code.data());
    for (int y = 0; y < *side; ++y)
        for (int x = 0; x < *side; ++x)
            m[size_t(y) * kPitch + x] = qrcodegen_getModule(code.data(), x, y) ? 1 : 0;
    return m;
}

int Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int side)
{
    int n = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            n += (a[size_t(y) * kPitch + x] != 0) != (b[size_t(y) * kPitch + x] != 0);
    return n;
}

// Receipt-like texts and random bytes of every length from 1 to 300, then
// every fifth up to 520 (versions 1 to 20 at level M, past the 96 modules
// the printer takes), so every layout of the symbol comes up.
std::vector<std::string> Texts()
{
    std::vector<std::string> texts = {"1", "t=20240115T1030&s=1234.50&fn=9999078900001234&i=12345&fp=1234567890&n=1"};
    std::mt19937 random(20261228);
    const std::string digits = "0123456789", alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    for (size_t length = 1; length <= 520; length += length < 300 ? 1 : 5) {
        std::string mixed, number, upper;
        for (size_t i = 0; i < length; ++i) {
            mixed += static_cast<char>(32 + random() % 95);
            number += digits[random() % digits.size()];
            upper += alnum[random() % alnum.size()];
        }
        texts.push_back(mixed);
        if (length % 7 == 0) {
            texts.push_back(number);
            texts.push_back(upper);
        }
    }
    return texts;
}

} // namespace

// A symbol's layout is its version's: every fourth text reaches them all.
TEST(QrMask, EachMaskGivesTheEncodersSymbol)
{
    const std::vector<std::string> texts = Texts();
    for (size_t t = 0; t < texts.size(); t += 4) {
        const std::string& text = texts[t];
        for (int mask = 0; mask < 8; ++mask) {
            int side = 0;
            const std::vector<uint8_t> want = Reference(text, static_cast<qrcodegen_Mask>(mask), &side);
            std::vector<uint8_t> got(size_t(kPitch) * kPitch, 0);
            ASSERT_EQ(QrMask_Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true, 1, 40, got.data(),
                                    kPitch, mask),
                      side)
                << text;
            ASSERT_EQ(Differences(want, got, side), 0) << "mask " << mask << ", length " << text.size();
        }
    }
}

// The texts' automatic choices take in every mask, so the choice is the
// penalty's and not a default.
TEST(QrMask, TheChosenMaskIsTheEncodersAutomaticOne)
{
    std::set<int> chosen;
    for (const std::string& text : Texts()) {
        int side = 0;
        const std::vector<uint8_t> want = Reference(text, qrcodegen_Mask_AUTO, &side);
        std::vector<uint8_t> got(size_t(kPitch) * kPitch, 0);
        ASSERT_EQ(QrMask_Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true, 1, 40, got.data(),
                                kPitch),
                  side);
        EXPECT_EQ(Differences(want, got, side), 0) << "length " << text.size() << ": " << text;
        for (int mask = 0; mask < 8 && chosen.size() < 8; ++mask) {
            int maskSide = 0;
            if (Differences(want, Reference(text, static_cast<qrcodegen_Mask>(mask), &maskSide), side) == 0) {
                chosen.insert(mask);
                break;
            }
        }
    }
    EXPECT_EQ(chosen.size(), 8u);
}

TEST(QrMask, BinaryDataAndSymbolsTooLargeForTheMatrix)
{
    // Bytes with a zero inside go in byte mode, as the encoder's binary form.
    const uint8_t bytes[] = {'a', 0, 'b', 0xFF, 0x10};
    std::vector<uint8_t> code(qrcodegen_BUFFER_LEN_MAX), data(bytes, bytes + sizeof bytes);
    data.resize(qrcodegen_BUFFER_LEN_MAX);
    ASSERT_TRUE(qrcodegen_encodeBinary(data.data(), sizeof bytes, code.data(), qrcodegen_Ecc_MEDIUM, 1, 40,
                                       qrcodegen_Mask_AUTO, false));
    const int side = qrcodegen_getSize(code.data());
    std::vector<uint8_t> got(size_t(kPitch) * kPitch, 0);
    ASSERT_EQ(QrMask_Encode(bytes, sizeof bytes, false, 1, 40, got.data(), kPitch), side);
    int wrong = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            wrong += (got[size_t(y) * kPitch + x] != 0) != qrcodegen_getModule(code.data(), x, y);
    EXPECT_EQ(wrong, 0);
    // A symbol wider than the matrix's pitch, or data beyond any version.
    EXPECT_EQ(QrMask_Encode(reinterpret_cast<const uint8_t*>("1"), 1, true, 1, 40, got.data(), 20), 0);
    const std::string huge(3000, 'a');
    EXPECT_EQ(QrMask_Encode(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), true, 1, 40, got.data(), kPitch), 0);
}
