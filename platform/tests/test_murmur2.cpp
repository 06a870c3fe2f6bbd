// The shared MurmurHash2: the published verification of the algorithm and
// fixed values of the seed the stores key their rows with.
#include "platform/murmur2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// The published check of a MurmurHash2 implementation: hash keys 0..255 bytes
// long with seeds 256..1, then the table of results with seed 0.
TEST(MurmurHash2, PassesTheReferenceVerification)
{
    uint8_t key[256];
    uint8_t hashes[256 * 4];
    for (int i = 0; i < 256; ++i) {
        key[i] = static_cast<uint8_t>(i);
        uint32_t h = platform::MurmurHash2(key, static_cast<size_t>(i), static_cast<uint32_t>(256 - i));
        for (int b = 0; b < 4; ++b)
            hashes[i * 4 + b] = static_cast<uint8_t>(h >> (8 * b));
    }
    EXPECT_EQ(platform::MurmurHash2(hashes, sizeof hashes, 0), 0x27864C1Eu);
}

// Keys written by earlier firmware: texts with bytes above 0x7F included.
TEST(MurmurHash2, StoreSeedGivesTheCommittedValues)
{
    struct Case {
        std::string text;
        uint32_t hash;
    };
    const Case cases[] = {
        {"", 0xedd39288u},
        {"a", 0x8129eeeeu},
        {"123", 0xf92b87dbu},
        {"4607001234567", 0x3e0bc09du},
        {"\x8c\xae\xab\xae\xaa\xae", 0xc1e45ea3u},  // a CP866 word
        {"\xff\xfe\x80", 0x2ba8c129u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::MurmurHash2(c.text.data(), c.text.size(), platform::MURMUR2_SEED), c.hash) << c.text;
}
