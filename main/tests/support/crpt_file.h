// The marking export file as the tests' own reader and writer see it, kept
// apart from the register's code: little-endian "CRPT", the entry count, the
// entries' offsets from the start of the data area, the entries (type 2
// bytes, length 2 bytes, content) and the CRC-32 of everything before it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crptfile {

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

inline void PutLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// CRC-32/ISO-HDLC, bit by bit.
inline uint32_t ReferenceCrc(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// One entry: the document's type and content.
inline std::vector<uint8_t> Entry(uint16_t type, const std::vector<uint8_t>& content)
{
    std::vector<uint8_t> e = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
                              static_cast<uint8_t>(content.size()), static_cast<uint8_t>(content.size() >> 8)};
    e.insert(e.end(), content.begin(), content.end());
    return e;
}

// The whole file of these entries, in this order.
inline std::vector<uint8_t> File(const std::vector<std::vector<uint8_t>>& entries)
{
    std::vector<uint8_t> out = {'C', 'R', 'P', 'T'};
    PutLe32(out, static_cast<uint32_t>(entries.size()));
    uint32_t offset = 0;
    for (const auto& e : entries) {
        PutLe32(out, offset);
        offset += static_cast<uint32_t>(e.size());
    }
    for (const auto& e : entries)
        out.insert(out.end(), e.begin(), e.end());
    PutLe32(out, ReferenceCrc(out.data(), out.size()));
    return out;
}

}  // namespace crptfile
