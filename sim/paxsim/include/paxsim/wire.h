// The PAX terminal's packets, coded on the terminal's side: STX or SOH, the
// body length (16 bit, little-endian), the body of field records (number,
// 16-bit little-endian length, value) and a CRC-16 sent high byte first.
// The simulator's own code: it shares nothing with the register's library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace paxsim {

constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kEnq = 0x05, kAck = 0x06, kNak = 0x15;

struct Field {
    int number = 0;
    std::string value;
};
using Fields = std::vector<Field>;

// CRC-16 with polynomial 0x8005, no reflection, start 0 (0xFEE8 over "123456789").
uint16_t Crc16(const void* bytes, size_t count);

// One record of the body.
std::string Record(int number, const std::string& value);
// A whole packet around `body`: start byte, length, body, CRC high byte first.
std::string Frame(uint8_t start, const std::string& body);
// An STX packet of `fields`, written in ascending field order.
std::string BuildStx(Fields fields);
// The reply split into SOH parts: the first part carries `fields` and the
// start of `slip` as field 90, middle parts and the last part carry the rest
// of the slip. `parts` >= 2; every part carries at least 8 bytes of slip.
std::vector<std::string> BuildSohParts(Fields fields, const std::string& slip, int parts);

// Puts SOH parts back together as the register should: the fields of the
// first part, and field 90 joined from every part. False for a part that is
// not a well-formed SOH packet or a run without an unnumbered last part.
bool JoinSohParts(const std::vector<std::string>& parts, Fields& fields);

// The value of field `number`, or nullptr.
const std::string* Find(const Fields& fields, int number);
// The value read as a decimal integer; `fallback` when absent or not a number.
long FindInt(const Fields& fields, int number, long fallback);

enum class Unit { None, Ack, Nak, Enq, Eot, Stx, Soh, Other };
// Takes the next unit from the front of `buf`: one control byte, one whole
// packet (a packet whose declared length has not fully arrived stays), or one
// other byte. None when nothing whole is there.
Unit TakeUnit(std::string& buf, std::string& unit);
const char* UnitName(Unit kind);

// Checks a whole STX packet (length and CRC) and reads its records in order.
// False with `error` set ("bad length", "bad CRC", "bad record") otherwise.
bool ParseStx(const std::string& packet, Fields& fields, std::string& error);

// UTF-8 text as Windows-1251 (Cyrillic, Ё, №; anything else outside ASCII is '?').
std::string ToCp1251(const std::string& utf8);

std::string Hex(const std::string& bytes);
// The bytes of a hexadecimal text; false on a bad digit.
bool Unhex(const std::string& hex, std::string& bytes);

} // namespace paxsim
