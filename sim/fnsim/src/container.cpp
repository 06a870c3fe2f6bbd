// Building and checking the module's OFD containers.
#include "fnsim/container.h"

#include "fnsim/frame.h"
#include "fnsim/tlv.h"

namespace fnsim {

std::vector<uint8_t> BuildContainer(uint8_t docType, const std::string& fnNumber, uint32_t docNumber,
                                    const std::vector<uint8_t>& tlv, const ModuleKey& key)
{
    std::vector<uint8_t> c(kContainerHeaderSize, 0);
    c[4] = kContainerMessageType;
    c[5] = docType;
    c[6] = kContainerVersion;
    for (size_t i = 0; i < 8; ++i) {
        const uint8_t hi = i * 2 < fnNumber.size() ? static_cast<uint8_t>(fnNumber[i * 2] - '0') : 0;
        const uint8_t lo = i * 2 + 1 < fnNumber.size() ? static_cast<uint8_t>(fnNumber[i * 2 + 1] - '0') : 0;
        c[9 + i] = static_cast<uint8_t>(((hi & 0x0F) << 4) | (lo & 0x0F));
    }
    for (size_t i = 0; i < 3; ++i)
        c[17 + i] = static_cast<uint8_t>(docNumber >> (8 * i));
    TlvAdd(c, docType, tlv.data(), tlv.size());
    const size_t total = c.size() + kMessageSignSize;
    c[0] = static_cast<uint8_t>(total & 0xFF);
    c[1] = static_cast<uint8_t>((total >> 8) & 0xFF);
    const std::vector<uint8_t> signedPart(c.begin() + 4, c.end());
    const std::array<uint8_t, 8> sign = MessageSign(key, signedPart);
    c.insert(c.end(), sign.begin(), sign.end());
    const uint16_t check = Crc16(c.data() + 4, c.size() - 4);
    c[2] = static_cast<uint8_t>(check & 0xFF);
    c[3] = static_cast<uint8_t>(check >> 8);
    return c;
}

bool ParseContainer(const std::vector<uint8_t>& bytes, ContainerHead& head, std::string& why)
{
    if (bytes.size() < kContainerHeaderSize) {
        why = "container of " + std::to_string(bytes.size()) + " bytes is shorter than its header";
        return false;
    }
    head.length = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    head.check = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
    head.messageType = bytes[4];
    head.docType = bytes[5];
    head.version = bytes[6];
    head.fnNumber.clear();
    for (size_t i = 0; i < 8; ++i) {
        head.fnNumber.push_back(static_cast<char>('0' + (bytes[9 + i] >> 4)));
        head.fnNumber.push_back(static_cast<char>('0' + (bytes[9 + i] & 0x0F)));
    }
    head.docNumber = bytes[17] | (bytes[18] << 8) | (static_cast<uint32_t>(bytes[19]) << 16);
    if (head.length != bytes.size()) {
        why = "container length field " + std::to_string(head.length) + " for " + std::to_string(bytes.size()) +
              " bytes";
        return false;
    }
    if (head.check != Crc16(bytes.data() + 4, bytes.size() - 4)) {
        why = "container check code wrong";
        return false;
    }
    return true;
}

}  // namespace fnsim
