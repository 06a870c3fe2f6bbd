// Frame checks and frame building of the simulated storage module.
#include "fnsim/frame.h"

namespace fnsim {

// Wraps commands and answers in one frame form and takes requests apart: start byte, 16-bit
// length, code, data, CRC, with both 16-bit fields low byte first. Build serves both directions,
// and ParseRequest undoes it after checking size, start byte, length and CRC in that order. The
// CRC starts at 0xFFFF, uses polynomial 0x1021 high bit first, and covers what lies between the
// start byte and itself; for no bytes it is 0xFFFF.
uint16_t Crc16(const uint8_t* bytes, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

bool ParseRequest(const uint8_t* frame, size_t size, Request& out, std::string& why)
{
    // Six bytes make a frame without data: start, two of length, command, two of CRC. The fixed
    // offsets read below rely on this minimum.
    if (size < 6) {
        why = "frame of " + std::to_string(size) + " bytes is too short";
        return false;
    }
    if (frame[0] != kStartByte) {
        why = "start byte " + std::to_string(frame[0]) + " instead of 4";
        return false;
    }
    // The length counts code and data, so the other five bytes are added: a 6-byte frame carries
    // 1.
    const size_t field = frame[1] | (frame[2] << 8);
    if (field + 5 != size) {
        why = "length field " + std::to_string(field) + " does not match a frame of " + std::to_string(size) + " bytes";
        return false;
    }
    const uint16_t crc = static_cast<uint16_t>(frame[size - 2] | (frame[size - 1] << 8));
    const uint16_t expected = Crc16(frame + 1, size - 3);
    if (crc != expected) {
        why = "bad CRC";
        return false;
    }
    out.command = frame[3];
    out.data.assign(frame + 4, frame + size - 2);
    return true;
}

namespace {
std::vector<uint8_t> Build(uint8_t code, const std::vector<uint8_t>& data)
{
    const size_t field = data.size() + 1;
    std::vector<uint8_t> frame;
    frame.reserve(data.size() + 6);
    frame.push_back(kStartByte);
    frame.push_back(static_cast<uint8_t>(field & 0xFF));
    frame.push_back(static_cast<uint8_t>((field >> 8) & 0xFF));
    frame.push_back(code);
    frame.insert(frame.end(), data.begin(), data.end());
    const uint16_t crc = Crc16(frame.data() + 1, frame.size() - 1);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}
}  // namespace

std::vector<uint8_t> BuildAnswer(uint8_t code, const std::vector<uint8_t>& data) { return Build(code, data); }

std::vector<uint8_t> BuildRequest(uint8_t command, const std::vector<uint8_t>& data) { return Build(command, data); }

}  // namespace fnsim
