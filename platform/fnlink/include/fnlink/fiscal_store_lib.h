// The fiscal core's storage exchange object (`libfnlink`, the first version of
// the storage protocol library). Same raw exchange, same frame and same
// user-pointed members as Fiscal_store_lib_1_1, whose exchange it runs.
//
// The user aims every pointer member at storage of its own before the first
// cmd_send; the object never sets them. rbuf and wbuf must hold
// FS_FRAME_MAX bytes each: a request carries at most FS_FRAME_MAX - 6 data
// bytes, and an answer frame longer than FS_FRAME_MAX is refused.
//
// No lock: the caller serialises exchanges (one device handle per process).
// After a failed cmd_send the device may be left open: close it with the free
// function bsp_fiscal_mem_close() (declared by the include below).
#pragma once
#include <memory>
#include <vector>

#include "fnlink_1_1/bsp_fiscal_mem.h"
#include "fnlink_1_1/fs_frame.h"

class Fiscal_store_lib_1_1;

class Fiscal_store_lib {
public:
    Fiscal_store_lib();
    ~Fiscal_store_lib();
    Fiscal_store_lib(const Fiscal_store_lib&) = delete;
    Fiscal_store_lib& operator=(const Fiscal_store_lib&) = delete;

    // Sends request `command` with n data bytes and reads the whole answer
    // frame into rbuf: byte 3 the answer code, data from byte 4, *rlen = data
    // length + 6. Returns 0 when the exchange went through (whatever the
    // answer code), -1 when it failed.
    int cmd_send(unsigned char command, unsigned char* data, unsigned short n);

    unsigned char* rbuf = nullptr;       // answer frame
    unsigned char* wbuf = nullptr;       // request frame
    unsigned char* pkg_start = nullptr;  // start byte (read only)
    unsigned char* pkg_cmd = nullptr;    // command code of the last request
    unsigned short* pkg_crc = nullptr;   // running CRC of the last request
    unsigned short* wlen = nullptr;      // request frame length
    unsigned short* rlen = nullptr;      // answer frame length
    unsigned char* answ_code = nullptr;  // answer code (kept for the contract; cmd_send leaves it)
    FS_ANSWER_LOG answ_entry;            // command and answer code of the last exchange
    std::vector<FS_ANSWER_LOG>* answ_log = nullptr;  // appended per exchange, kept bounded

private:
    std::unique_ptr<Fiscal_store_lib_1_1> link_;
};
