// The published 32-bit MurmurHash2 (words read little-endian, the same value
// on every platform). Stored keys depend on it: the Wi-Fi pass phrase store
// and the goods catalogue's code hashes, both with MURMUR2_SEED, so neither
// the function nor the seed may ever change.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr uint32_t MURMUR2_SEED = 0xc70f6907u;

inline uint32_t MurmurHash2(const void* key, size_t len, uint32_t seed)
{
    const uint32_t m = 0x5bd1e995u;
    const unsigned char* p = static_cast<const unsigned char*>(key);
    uint32_t h = seed ^ static_cast<uint32_t>(len);
    while (len >= 4) {
        uint32_t k = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        k *= m;
        k ^= k >> 24;
        k *= m;
        h *= m;
        h ^= k;
        p += 4;
        len -= 4;
    }
    switch (len) {
    case 3:
        h ^= static_cast<uint32_t>(p[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= static_cast<uint32_t>(p[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= p[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

} // namespace platform
