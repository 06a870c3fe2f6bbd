// The container in which the simulated module hands a document to the OFD
// and takes the OFD's receipt back. Layout:
//
//   0  2  length of the whole container (LE)
//   2  2  check code (LE): CRC-16/CCITT-FALSE of bytes 0-1 and 4 .. end,
//         that is of everything but the check code itself
//   4  1  message type 0xA5
//   5  1  document type (1, 2, 3, 5, 6, 11, 21, 31; 7 = the OFD's receipt)
//   6  1  version 1
//   7  2  service bytes
//   9  8  module number as BCD, high digit first, 0xF after the last digit
//  17  3  document number (big-endian)
//  20 12  service bytes
//  32  .  the document as one STLV: tag = document type, value = its TLVs
//  end-8  8  fiscal sign of the message: the module's HMAC over bytes 4 .. end-8
//
// The register only relays these bytes; the OFD simulator unpacks them on
// its own.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fnsim/sign.h"

namespace fnsim {

constexpr size_t kContainerHeaderSize = 32;
constexpr size_t kMessageSignSize = 8;
constexpr uint8_t kContainerMessageType = 0xA5;
constexpr uint8_t kContainerVersion = 1;
constexpr uint8_t kDocOfdReceipt = 7;

struct ContainerHead {
    uint16_t length = 0;  // read only: packing computes it
    uint16_t check = 0;   // read only: packing computes it
    uint8_t messageType = kContainerMessageType;
    uint8_t docType = 0;
    uint8_t version = kContainerVersion;
    std::array<uint8_t, 2> service{};
    std::string fnNumber;  // up to 16 digits
    uint32_t docNumber = 0;
    std::array<uint8_t, 12> service2{};
};

// The check code of a whole container (its own two bytes left out).
uint16_t ContainerCheck(const std::vector<uint8_t>& bytes);
// The header's fields, then `body`; the length and the check code computed.
std::vector<uint8_t> PackContainer(const ContainerHead& head, const std::vector<uint8_t>& body);
// The message of a document: header, the STLV of `tlv` under `docType`, and
// the message sign under `key`.
std::vector<uint8_t> BuildContainer(uint8_t docType, const std::string& fnNumber, uint32_t docNumber,
                                    const std::vector<uint8_t>& tlv, const ModuleKey& key);
// Reads the header and checks the length and the check code; says why not.
bool ParseContainer(const std::vector<uint8_t>& bytes, ContainerHead& head, std::string& why);

}  // namespace fnsim
