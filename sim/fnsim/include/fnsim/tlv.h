// TLV helpers of the simulated module: tag LE16, length LE16, value. Used for
// the documents the module keeps and by tests that build document data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fnsim {

void TlvAdd(std::vector<uint8_t>& out, uint16_t tag, const uint8_t* value, size_t length);
void TlvAddText(std::vector<uint8_t>& out, uint16_t tag, const std::string& text);
void TlvAddByte(std::vector<uint8_t>& out, uint16_t tag, uint8_t value);
void TlvAddU32(std::vector<uint8_t>& out, uint16_t tag, uint32_t value);
// Variable-length integer: the fewest little-endian bytes, at least one.
void TlvAddVln(std::vector<uint8_t>& out, uint16_t tag, uint64_t value);

// True when the bytes are whole TLVs end to end.
bool TlvWellFormed(const std::vector<uint8_t>& bytes, std::string& why);
// Finds a top-level tag; copies its value.
bool TlvFind(const std::vector<uint8_t>& bytes, uint16_t tag, std::vector<uint8_t>& value);
bool TlvHas(const std::vector<uint8_t>& bytes, uint16_t tag);

}  // namespace fnsim
