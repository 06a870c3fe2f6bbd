// The key of a stored pass phrase: 32-bit MurmurHash2 of the BSSID text
// (words read little-endian) with the seed the rows were first written with.
// Stored rows depend on it, so it must never change.
#pragma once
#include <cstddef>
#include <cstdint>

namespace wlanctl {

constexpr uint32_t BSSID_HASH_SEED = 0xc70f6907u;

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

} // namespace wlanctl
