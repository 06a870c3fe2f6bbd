// Building and checking the module's OFD containers.
#include "fnsim/container.h"

#include <cstdio>

#include "fnsim/frame.h"
#include "fnsim/tlv.h"

namespace fnsim {

// Builds and reads the binary containers that carry a document to the OFD and bring its receipt
// back: a header, then a body. BuildContainer wraps the document's TLVs, packs a draft to compute
// the sign, and packs again with the sign at the end. PackContainer and ParseContainer share one
// header layout, so an offset changed in one must change in the other. The check code skips its
// own two bytes at offsets 2 and 3, which lets writer and reader compute it over the same bytes.
uint16_t ContainerCheck(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 4)
        return Crc16(bytes.data(), bytes.size());
    std::vector<uint8_t> covered(bytes.begin(), bytes.begin() + 2);
    covered.insert(covered.end(), bytes.begin() + 4, bytes.end());
    return Crc16(covered.data(), covered.size());
}

std::vector<uint8_t> PackContainer(const ContainerHead& head, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> c(kContainerHeaderSize, 0);
    c[4] = head.messageType;
    c[5] = head.docType;
    c[6] = head.version;
    c[7] = head.service[0];
    c[8] = head.service[1];
    // The number is packed two digits to a byte, high half first, and unused halves become 0xF:
    // "12" gives 0x12 and then seven 0xFF bytes.
    for (size_t i = 0; i < 16; ++i) {
        const uint8_t digit = i < head.fnNumber.size() ? static_cast<uint8_t>((head.fnNumber[i] - '0') & 0x0F) : 0x0F;
        c[9 + i / 2] = static_cast<uint8_t>(i % 2 ? (c[9 + i / 2] | digit) : (digit << 4));
    }
    c[17] = static_cast<uint8_t>(head.docNumber >> 16);
    c[18] = static_cast<uint8_t>(head.docNumber >> 8);
    c[19] = static_cast<uint8_t>(head.docNumber);
    for (size_t i = 0; i < head.service2.size(); ++i)
        c[20 + i] = head.service2[i];
    c.insert(c.end(), body.begin(), body.end());
    // The length counts the whole container and must be in place before the check code, which
    // covers it.
    c[0] = static_cast<uint8_t>(c.size() & 0xFF);
    c[1] = static_cast<uint8_t>((c.size() >> 8) & 0xFF);
    const uint16_t check = ContainerCheck(c);
    c[2] = static_cast<uint8_t>(check & 0xFF);
    c[3] = static_cast<uint8_t>(check >> 8);
    return c;
}

std::vector<uint8_t> BuildContainer(uint8_t docType, const std::string& fnNumber, uint32_t docNumber,
                                    const std::vector<uint8_t>& tlv, const ModuleKey& key)
{
    ContainerHead head;
    head.docType = docType;
    head.fnNumber = fnNumber;
    head.docNumber = docNumber;
    std::vector<uint8_t> body;
    TlvAdd(body, docType, tlv.data(), tlv.size());
    // The sign covers the header from the message type on and the document.
    const std::vector<uint8_t> draft = PackContainer(head, body);
    // Starting at byte 4 keeps the length and the check code out of the sign; both are set anew
    // when the eight sign bytes are added.
    const std::array<uint8_t, 8> sign = MessageSign(key, std::vector<uint8_t>(draft.begin() + 4, draft.end()));
    body.insert(body.end(), sign.begin(), sign.end());
    return PackContainer(head, body);
}

// Fills head before the length and check code are compared, so after a false return it may hold
// the values of a damaged container.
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
    head.service = {bytes[7], bytes[8]};
    head.fnNumber.clear();
    for (size_t i = 0; i < 16; ++i) {
        const uint8_t digit = i % 2 ? (bytes[9 + i / 2] & 0x0F) : (bytes[9 + i / 2] >> 4);
        // The 0xF filler ends a number shorter than 16 digits.
        if (digit > 9)
            break;
        head.fnNumber.push_back(static_cast<char>('0' + digit));
    }
    head.docNumber = (static_cast<uint32_t>(bytes[17]) << 16) | (bytes[18] << 8) | bytes[19];
    for (size_t i = 0; i < head.service2.size(); ++i)
        head.service2[i] = bytes[20 + i];
    if (head.length != bytes.size()) {
        why = "container length field " + std::to_string(head.length) + " for " + std::to_string(bytes.size()) +
              " bytes";
        return false;
    }
    const uint16_t check = ContainerCheck(bytes);
    if (head.check != check) {
        char text[80];
        std::snprintf(text, sizeof text, "container check code %04X, computed %04X", head.check, check);
        why = text;
        return false;
    }
    return true;
}

}  // namespace fnsim
