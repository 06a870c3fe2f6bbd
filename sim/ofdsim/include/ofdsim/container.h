// The module's container as the OFD unpacks and packs it:
//
//   0  2  length of the whole container (LE)
//   2  2  check code (LE): CRC-16/CCITT-FALSE of bytes 0-1 and 4 .. end
//   4  1  message type 0xA5
//   5  1  document type (7 for the operator's receipt)
//   6  1  version 1
//   7  2  service bytes
//   9  8  module number as BCD, high digit first, 0xF after the last digit
//  17  3  document number (big-endian)
//  20 12  service bytes
//  32  .  the document as one STLV (tag = document type), then the message's
//         fiscal sign (8 bytes) and whatever else the module appends
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ofdsim {

constexpr size_t kContainerHeaderSize = 32;
constexpr size_t kMessageSignSize = 8;
constexpr uint8_t kContainerMessageType = 0xA5;
constexpr uint8_t kReceiptDocType = 7;

struct Container {
    uint16_t length = 0;  // as read; packing computes it
    uint16_t check = 0;   // as read; packing computes it
    uint8_t messageType = kContainerMessageType;
    uint8_t docType = 0;
    uint8_t version = 1;
    std::array<uint8_t, 2> service{};
    std::string fnNumber;  // up to 16 digits
    uint32_t docNumber = 0;
    std::array<uint8_t, 12> service2{};
    std::vector<uint8_t> body;  // everything after the header
};

uint16_t Crc16(const uint8_t* bytes, size_t n);
// The check code of a whole container (its own two bytes left out).
uint16_t ContainerCheck(const std::vector<uint8_t>& bytes);
// The fields of a container; false when it is shorter than its header.
bool UnpackContainer(const std::vector<uint8_t>& bytes, Container& out);
// The container's bytes, with its length and check code computed.
std::vector<uint8_t> PackContainer(const Container& c);

}  // namespace ofdsim
