// The printer simulator's own reading and writing of the printer's packets
// (the register's library is deliberately not linked, so that a fault in one
// cannot hide behind the same fault in the other). A body is what lies
// between STX and ETX: two hex digits of the command, parameters separated by
// 0x1F, and two hex digits of CRC-8 (poly 0x31, init 0xFF, not reflected).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace printsim {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kSeparator = 0x1F;

// Bit by bit, without a table.
uint8_t crc8(const std::string& bytes);

struct Decoded {
    bool ok = false;
    bool codeKnown = false;  // the command digits were readable
    uint8_t code = 0;
    std::vector<std::string> params;
    std::string error;  // why it was refused
};

Decoded decodeBody(const std::string& body);
std::string encodeBody(uint8_t code, const std::vector<std::string>& params);

// Hex number of 1..8 digits, either case.
std::optional<uint32_t> parseNumber(const std::string& text);
// An even count of hex digits.
std::optional<std::vector<uint8_t>> parseHexBytes(const std::string& text);
std::string numberText(uint32_t value);

} // namespace printsim
