// Storage frame basics shared by the exchange and its users: the largest
// frame, the CRC-16/CCITT-FALSE of the frames and the answer log entry.
//
// Frame: start byte | length (LE16: 1 + data bytes) | command or answer code
// | data | CRC (LE16, over length, code and data; never the start byte).
#pragma once

// Largest request or answer frame: the users' frame buffers hold this many
// bytes, so a request carries at most FS_FRAME_MAX - 6 data bytes.
constexpr unsigned FS_FRAME_MAX = 1024;

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, not reflected, no final XOR).
unsigned short fs_crc16_update(unsigned short crc, unsigned char byte);
unsigned short fs_crc16(const unsigned char* bytes, unsigned n);

// One entry of the answer log: command code and answer code of one exchange.
// The exchange appends one per successful exchange to the vector its user
// points it at.
struct FS_ANSWER_LOG {
    unsigned char cmd = 0;
    unsigned char code = 0;
};
