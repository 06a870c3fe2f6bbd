/*
 * Appends to the order number a CRC-16 computed over order, inn and serial together.
 */
#include "fcclient/regnumber.h"

#include <cstdint>
#include <cstdio>

namespace fcclient {
namespace {

uint16_t Crc16(const std::string& text)
{
    uint16_t crc = 0xFFFF;
    for (unsigned char ch : text) {
        crc ^= static_cast<uint16_t>(ch << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

}  // namespace

std::string RegistrationNumber(const std::string& order, const std::string& inn, const std::string& serial)
{
    // Zeros on the left bring inn to 12 characters and serial to 20; longer values stay uncut.
    const std::string text = order + std::string(inn.size() < 12 ? 12 - inn.size() : 0, '0') + inn +
                             std::string(serial.size() < 20 ? 20 - serial.size() : 0, '0') + serial;
    char check[8];
    // The CRC is at most 65535, so six digits always start with a zero.
    std::snprintf(check, sizeof check, "%06u", static_cast<unsigned>(Crc16(text)));
    return order + check;
}

}  // namespace fcclient
