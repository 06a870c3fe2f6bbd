// POS2 frames in static buffers: STX, the length, up to 251 bytes, the XOR.
#include "pos2.h"

#include <cstring>

namespace {
// Builds a frame to send and gathers the answer, each in its own static buffer. pos2_clear() comes
// first, then the body bytes, then pos2_add_crc(); received bytes are fed in singly, and
// pos2_is_received() tells when a frame is whole and its XOR matches.
constexpr uint8_t kStx = 0x02;
constexpr unsigned kMaxBody = 251;
uint8_t pos2_buf[254];
uint8_t pos2_r_buf[251];
uint32_t pos2_r_buf_p = 0;
}  // namespace

void pos2_clear()
{
    std::memset(pos2_buf, 0, sizeof pos2_buf);
    std::memset(pos2_r_buf, 0, sizeof pos2_r_buf);
    pos2_buf[0] = kStx;
    pos2_r_buf_p = 0;
}

void pos2_add_byte(uint8_t b)
{
    // pos2_buf[1] is both the length field and the write index; bytes past 251 are dropped.
    if (pos2_buf[1] < kMaxBody) {
        pos2_buf[2 + pos2_buf[1]] = b;
        ++pos2_buf[1];
    }
}

void pos2_add_password(unsigned long value)
{
    // Low byte first: 30 goes out as 1E 00 00 00.
    for (int i = 0; i < 4; ++i)
        pos2_add_byte(static_cast<uint8_t>(value >> (8 * i)));
}

void pos2_add_crc()
{
    // STX is left out: a body of 0x10 gives 0x01 ^ 0x10 = 0x11.
    uint8_t x = 0;
    for (unsigned i = 1; i <= 1u + pos2_buf[1]; ++i)
        x ^= pos2_buf[i];
    pos2_buf[2 + pos2_buf[1]] = x;
}

uint8_t* pos2_get_packet_pointer() { return pos2_buf; }

void pos2_receive_byte(uint8_t b)
{
    if (pos2_r_buf_p <= 250)
        pos2_r_buf[pos2_r_buf_p++] = b;
}

uint8_t* pos2_ger_r_buf_pointer(unsigned i) { return &pos2_r_buf[i]; }

uint8_t pos2_get_received_byte(unsigned i) { return i < pos2_r_buf_p ? pos2_r_buf[i] : 0; }

bool pos2_is_received()
{
    const unsigned n = pos2_r_buf[1];
    if (pos2_r_buf[0] != kStx || n > 250) {
        pos2_r_buf_p = 0;
        return false;
    }
    if (pos2_r_buf_p <= n + 2)
        return false;
    uint8_t x = 0;
    for (unsigned i = 1; i <= n + 1; ++i)
        x ^= pos2_r_buf[i];
    if (x == pos2_r_buf[n + 2])
        return true;
    // Rewinding stores the next byte at index 0, where STX is expected.
    pos2_r_buf_p = 0;
    return false;
}

bool pos2_check_received_answer(uint8_t cmd)
{
    return pos2_get_received_byte(2) == cmd && pos2_get_received_byte(3) == 0;
}
