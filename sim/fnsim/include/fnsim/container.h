// The container in which the simulated module hands a document to the OFD
// and takes the OFD's receipt back. Layout (little-endian):
//
//   0  2  length of the whole container
//   2  2  check code: CRC-16/CCITT-FALSE of bytes 4 .. end
//   4  1  message type 0xA5
//   5  1  document type (1, 2, 3, 5, 6, 11, 21, 31; 7 = the OFD's receipt)
//   6  1  version 1
//   7  2  service bytes (0)
//   9  8  module number, 16 digits as BCD, high digit first
//  17  3  document number
//  20 12  service bytes (0)
//  32  .  the document as one STLV: tag = document type, value = its TLVs
//  end-8  8  fiscal sign of the message: the module's HMAC over bytes 4 .. end-8
//
// The register only relays these bytes; the OFD simulator unpacks them on
// its own.
#pragma once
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
    uint16_t length = 0;
    uint16_t check = 0;
    uint8_t messageType = 0;
    uint8_t docType = 0;
    uint8_t version = 0;
    std::string fnNumber;  // 16 digits
    uint32_t docNumber = 0;
};

// The message of a document: header, the STLV of `tlv` under `docType`, and
// the message sign under `key`.
std::vector<uint8_t> BuildContainer(uint8_t docType, const std::string& fnNumber, uint32_t docNumber,
                                    const std::vector<uint8_t>& tlv, const ModuleKey& key);
// Reads the header and checks the length and the check code; says why not.
bool ParseContainer(const std::vector<uint8_t>& bytes, ContainerHead& head, std::string& why);

}  // namespace fnsim
