// The raw exchange of Fiscal_store_lib_1_1: build the request frame in the
// user's wbuf, write it, read the answer head and then the whole answer frame
// into the user's rbuf, log the exchange. The device is opened and closed
// around each exchange; after a failure past the open it stays open and the
// user closes it with bsp_fiscal_mem_close().
#include "fnlink_1_1/fiscal_store_lib_1_1.h"

#include <cstdio>
#include <cstring>

#include "fnlink_1_1/bsp_fiscal_mem.h"
#include "fnlink_1_1/fs_log.h"
#include "bsp_link.h"

Fiscal_store_lib_1_1::Fiscal_store_lib_1_1()
    : version("1.1.001")
{
    setLogLevelLib_1_1(3);
}

Fiscal_store_lib_1_1::~Fiscal_store_lib_1_1() = default;

// The pointers belong to the user and the exchange writes through them, so pkg_crt, read_len_clc
// and cmd_send each ask this first and give up with -1 if one is null.
bool Fiscal_store_lib_1_1::aimed() const
{
    return rbuf && wbuf && pkg_start && pkg_cmd && pkg_crc && wlen && rlen;
}

// The checksum starts from 0xFFFF and takes the bytes from index 1 up to the last two, leaving out
// the start byte and the place of the checksum itself. In a frame of 7 bytes that is i = 1..4: two
// length bytes, the command and one data byte. The running value is also left in the user's
// pkg_crc.
unsigned short Fiscal_store_lib_1_1::crc_16_clc(unsigned char* frame, unsigned short frameLength)
{
    unsigned short crc = 0xFFFF;
    if (pkg_crc)
        *pkg_crc = crc;
    for (unsigned i = 1; i + 2 < frameLength; ++i) {
        crc = fs_crc16_update(crc, frame[i]);
        if (pkg_crc)
            *pkg_crc = crc;
    }
    return crc;
}

int Fiscal_store_lib_1_1::pkg_crt(unsigned char command, unsigned char* data, unsigned short n)
{
    // Six bytes surround the data: start, two of length, command, two of checksum. The length
    // field counts command and data only, low byte first: n = 300 gives a frame of 306 bytes and a
    // field of 301, stored as 0x2D 0x01.
    const unsigned frameLength = n + 6u;
    if (!aimed() || frameLength > FS_FRAME_MAX || (n && !data))
        return -1;
    *wlen = static_cast<unsigned short>(frameLength);
    *pkg_cmd = command;
    std::memset(wbuf, 0, frameLength);
    wbuf[0] = *pkg_start;
    wbuf[1] = static_cast<unsigned char>((n + 1u) & 0xFF);
    wbuf[2] = static_cast<unsigned char>(((n + 1u) >> 8) & 0xFF);
    wbuf[3] = command;
    if (n)
        std::memcpy(wbuf + 4, data, n);
    unsigned short crc = crc_16_clc(wbuf, static_cast<unsigned short>(frameLength));
    wbuf[4 + n] = static_cast<unsigned char>(crc & 0xFF);
    wbuf[5 + n] = static_cast<unsigned char>(crc >> 8);
    return 0;
}

int Fiscal_store_lib_1_1::read_len_clc()
{
    if (!aimed())
        return -1;
    std::memset(rbuf, 0, 3);
    if (bsp_fiscal_mem_read(rbuf, 3) != 0) {
        FS_LOG(6, "fm_read_lenght_clc error!\n");
        return -1;
    }
    // The field counts the answer code and its data; start, length and checksum add 5. A field of
    // 31 means 30 data bytes in a frame of 36.
    const unsigned field = rbuf[1] | (rbuf[2] << 8);
    // A frame without its answer code, or one past the user's buffer, is
    // refused rather than read past the buffer's end.
    if (field == 0 || field + 5u > FS_FRAME_MAX) {
        FS_LOG(3, "ANSWER LENGTH %u REFUSED!", field);
        return -1;
    }
    *rlen = static_cast<unsigned short>(field + 5u);
    return 0;
}

int Fiscal_store_lib_1_1::cmd_send(unsigned char command, unsigned char* data, unsigned short n)
{
    if (!aimed()) {
        FS_LOG(3, "EXCHANGE BUFFERS NOT SET!");
        return -1;
    }
    // These are the limits pkg_crt applies too. Testing them before the device is opened leaves it
    // closed on a refusal, and lets the result of pkg_crt below go unread.
    if (n + 6u > FS_FRAME_MAX || (n && !data)) {
        FS_LOG(3, "REQUEST OF %u BYTES REFUSED!", static_cast<unsigned>(n));
        return -1;
    }
    if (bsp_fiscal_mem_init() == -1)
        return -1;
    pkg_crt(command, data, n);
    answ_entry.cmd = command;
    if (bsp_fiscal_mem_write(wbuf, *wlen) == -1)
        return -1;
    if (read_len_clc() == -1)
        return -1;
    // The second read fills rbuf from index 0 again, head included, which is why the answer code
    // is found at rbuf[3].
    std::memset(rbuf, 0, *rlen);
    int readResult = bsp_fiscal_mem_read(rbuf, *rlen);
    answ_entry.code = rbuf[3];
    if (readResult == -1)
        return -1;
    Bsp_ExchangeAnswered();
    if (bsp_fiscal_mem_close() == -1)
        return -1;
    // An exchange that fails earlier, at the close included, adds no entry to the log.
    if (answ_log)
        answ_log->push_back(answ_entry);
    dbg_msg();
    return 0;
}

int Fiscal_store_lib_1_1::dbg_msg()
{
    // The dump needs a log level of 7 or more.
    if (getLogLevel_1_1() <= 6 || !aimed())
        return 0;
    FS_LOG(6, "fm_dbg_msg\n");
    const char* separator = "=============================================================\r";
    std::puts("\n=============================================================\r");
    std::puts("WBUF \r");
    std::puts(separator);
    for (unsigned i = 0; i < *wlen && i < FS_FRAME_MAX; ++i) {
        std::printf("0x%02x ", wbuf[i]);
        if ((i + 1) % 20 == 0)
            std::printf("\n");
    }
    std::printf("\n");
    std::puts(separator);
    std::puts("RBUF \r");
    std::puts(separator);
    for (unsigned i = 0; i < *rlen && i < FS_FRAME_MAX; ++i) {
        std::printf("0x%02x ", rbuf[i]);
        if ((i + 1) % 20 == 0)
            std::printf("\n");
    }
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

void Fiscal_store_lib_1_1::fs_set_log_level(int level)
{
    std::printf("Set Debug level to: %d\n\r", level);
    setLogLevelLib_1_1(level);
}
