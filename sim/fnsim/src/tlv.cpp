// TLV building and walking for the simulated module's documents.
#include "fnsim/tlv.h"

namespace fnsim {

// The head is four bytes, tag then length, each two bytes little-endian, followed by the value.
// Tag 1209 (0x04B9) with the one byte 2 becomes B9 04 01 00 02. The length field limits a value to
// 65535 bytes.
void TlvAdd(std::vector<uint8_t>& out, uint16_t tag, const uint8_t* value, size_t length)
{
    out.push_back(static_cast<uint8_t>(tag & 0xFF));
    out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.push_back(static_cast<uint8_t>((length >> 8) & 0xFF));
    // An empty element is just its head; value is not read then and may be null.
    if (length)
        out.insert(out.end(), value, value + length);
}

void TlvAddText(std::vector<uint8_t>& out, uint16_t tag, const std::string& text)
{
    TlvAdd(out, tag, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void TlvAddByte(std::vector<uint8_t>& out, uint16_t tag, uint8_t value) { TlvAdd(out, tag, &value, 1); }

void TlvAddU32(std::vector<uint8_t>& out, uint16_t tag, uint32_t value)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    TlvAdd(out, tag, bytes, sizeof bytes);
}

// Writes the value little-endian without its high zero bytes: 10000 (0x2710) becomes 10 27. The
// loop tests after writing, so 0 still takes one byte.
void TlvAddVln(std::vector<uint8_t>& out, uint16_t tag, uint64_t value)
{
    uint8_t bytes[8];
    size_t n = 0;
    do {
        bytes[n++] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    } while (value && n < sizeof bytes);
    TlvAdd(out, tag, bytes, n);
}

// Hops from head to head without looking inside values. Empty input is well formed, and why is set
// only on failure.
bool TlvWellFormed(const std::vector<uint8_t>& bytes, std::string& why)
{
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (pos + 4 > bytes.size()) {
            why = "TLV head cut at byte " + std::to_string(pos);
            return false;
        }
        const size_t length = bytes[pos + 2] | (bytes[pos + 3] << 8);
        if (pos + 4 + length > bytes.size()) {
            why = "TLV of tag " + std::to_string(bytes[pos] | (bytes[pos + 1] << 8)) + " runs past the data";
            return false;
        }
        pos += 4 + length;
    }
    return true;
}

// Gives the first element with the tag at the top level; value keeps its old content when nothing
// is found. A cut element ends the search with false, even if it has the wanted tag.
bool TlvFind(const std::vector<uint8_t>& bytes, uint16_t tag, std::vector<uint8_t>& value)
{
    size_t pos = 0;
    while (pos + 4 <= bytes.size()) {
        const uint16_t t = static_cast<uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
        const size_t length = bytes[pos + 2] | (bytes[pos + 3] << 8);
        if (pos + 4 + length > bytes.size())
            return false;
        if (t == tag) {
            value.assign(bytes.begin() + pos + 4, bytes.begin() + pos + 4 + length);
            return true;
        }
        pos += 4 + length;
    }
    return false;
}

bool TlvHas(const std::vector<uint8_t>& bytes, uint16_t tag)
{
    std::vector<uint8_t> value;
    return TlvFind(bytes, tag, value);
}

}  // namespace fnsim
