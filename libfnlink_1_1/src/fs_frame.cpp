// CRC-16/CCITT-FALSE of the storage frames, byte by byte without a table.
#include "fnlink_1_1/fs_frame.h"

unsigned short fs_crc16_update(unsigned short crc, unsigned char byte)
{
    unsigned x = ((crc >> 8) ^ byte) & 0xFFu;
    x ^= x >> 4;
    return static_cast<unsigned short>(((crc << 8) ^ (x << 12) ^ (x << 5) ^ x) & 0xFFFFu);
}

unsigned short fs_crc16(const unsigned char* bytes, unsigned n)
{
    unsigned short crc = 0xFFFF;
    for (unsigned i = 0; i < n; ++i)
        crc = fs_crc16_update(crc, bytes[i]);
    return crc;
}
