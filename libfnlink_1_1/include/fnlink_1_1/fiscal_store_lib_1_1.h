// Raw exchange with the fiscal storage module: request and answer frames,
// their CRC, one request/answer exchange per cmd_send, and the answer log.
//
// The pointer members are aimed by the user at storage of its own before the
// first exchange; the object never sets them. rbuf and wbuf must hold
// FS_FRAME_MAX bytes. No lock: one exchange at a time per process.
#pragma once
#include <string>
#include <vector>

#include "fnlink_1_1/fs_frame.h"

class Fiscal_store_lib_1_1 {
public:
    Fiscal_store_lib_1_1();
    ~Fiscal_store_lib_1_1();
    Fiscal_store_lib_1_1(const Fiscal_store_lib_1_1&) = delete;
    Fiscal_store_lib_1_1& operator=(const Fiscal_store_lib_1_1&) = delete;

    // CRC over frame bytes 1 .. frameLength - 3; also left in *pkg_crc.
    unsigned short crc_16_clc(unsigned char* frame, unsigned short frameLength);
    // Builds the request frame in wbuf; sets *wlen and *pkg_cmd. Returns 0,
    // or -1 when the frame would not fit FS_FRAME_MAX.
    int pkg_crt(unsigned char command, unsigned char* data, unsigned short n);
    // Reads the 3-byte answer head; sets *rlen = length field + 5. 0 or -1.
    int read_len_clc();
    // One exchange: 0 when it went through (whatever the answer code), -1 not.
    int cmd_send(unsigned char command, unsigned char* data, unsigned short n);
    // Prints both frames when the library level is above 6. Returns 0.
    int dbg_msg();
    void fs_set_log_level(int level);

    std::string version;

    unsigned char* rbuf = nullptr;       // answer frame
    unsigned char* wbuf = nullptr;       // request frame
    unsigned char* pkg_start = nullptr;  // start byte (read only)
    unsigned char* pkg_cmd = nullptr;
    unsigned short* pkg_crc = nullptr;
    unsigned short* wlen = nullptr;
    unsigned short* rlen = nullptr;
    unsigned char* answ_code = nullptr;
    FS_ANSWER_LOG answ_entry;
    std::vector<FS_ANSWER_LOG>* answ_log = nullptr;

private:
    bool aimed() const;
};
