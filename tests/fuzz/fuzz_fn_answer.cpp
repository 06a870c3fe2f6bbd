// Fuzzes the decoding of the fiscal storage module's answers by the storage
// library's typed commands. The module is replaced in this process (see
// fuzz_fn_module.h), and every request is answered with the next raw answer
// from the input.
// Input: [operation][answer length (LE16)][answer bytes]... ; an operation
// may make several exchanges, each takes the next answer.
#include "fuzz_fn_module.h"

#include "fnlink_1_1/fs_commands.h"
#include "fnlink_1_1/fs_log.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Exchange {
    Fiscal_store_cmd_1_1 lib;
    unsigned char rbuf[FS_FRAME_MAX] = {};
    unsigned char wbuf[FS_FRAME_MAX] = {};
    unsigned char start = 0, cmd = 0, code = 0;
    unsigned short crc = 0, wlen = 0, rlen = 0;
    std::vector<FS_ANSWER_LOG> log;
    std::string fsNo, unsentDate;
    uint32_t lastDoc = 0, fd = 0, fpd = 0, unsent = 0, firstUnsent = 0;
    uint16_t receipt = 0;
    uint8_t kind = 0, shiftOpen = 0, ready = 0, fiscal = 0, closed = 0;
    volatile uint8_t abort = 0;

    Exchange()
    {
        lib.rbuf = rbuf;
        lib.wbuf = wbuf;
        lib.pkg_start = &start;
        lib.pkg_cmd = &cmd;
        lib.pkg_crc = &crc;
        lib.wlen = &wlen;
        lib.rlen = &rlen;
        lib.answ_code = &code;
        lib.answ_log = &log;
        lib.fs_no = &fsNo;
        lib.last_doc_number = &lastDoc;
        lib.kind_flag = &kind;
        lib.fd_no = &fd;
        lib.fpd_no = &fpd;
        lib.receipt_number = &receipt;
        lib.shift_open = &shiftOpen;
        lib.fs_ready = &ready;
        lib.fs_fiscal = &fiscal;
        lib.fs_closed = &closed;
        lib.unsent_count = &unsent;
        lib.unsent_date = &unsentDate;
        lib.first_unsent = &firstUnsent;
        lib.abort_flag = &abort;
        // The library's constructor sets its level again; the module's
        // refusals are expected here by the thousand, and would go to syslog.
        setLogLevelLib_1_1(0);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    // The transport above must be the one the library calls, or nothing is fuzzed.
    Exchange probe;
    FuzzInput none{nullptr, 0};
    FuzzModule_Answer(&none, false);
    probe.lib.fs_status_get();
    FuzzModule_Answer(nullptr, false);
    if (FuzzModule_Exchanges() == 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in{data, size};
    FuzzModule_Answer(&in, false);
    Exchange x;
    for (int ops = 0; in.left() > 0 && ops < 64; ++ops) {
        switch (in.byte() % 10) {
        case 0:
            x.lib.fs_status_get();
            break;
        case 1: {
            FS_FORMAT f;
            x.lib.fs_format_get(&f);
            break;
        }
        case 2: {
            FS_VALIDITY v;
            x.lib.fs_validity_get(&v);
            break;
        }
        case 3: {
            FS_FREE_MEM m;
            x.lib.fs_free_mem_get(&m);
            break;
        }
        case 4: {
            FS_SHIFT_COUNTERS_CMD c;
            c.type = in.byte() & 1;
            x.lib.fs_shift_counters_get(&c);
            break;
        }
        case 5: {
            OPERATIONS_COUNTERS c;
            x.lib.fs_operations_counters_get(in.byte() & 1, &c);
            break;
        }
        case 6: {
            FS_CLC_CNTS_GET_CMD c;
            c.type = in.byte() & 1;
            c.clc_type = static_cast<uint8_t>(1 + in.byte() % 4);
            x.lib.fs_clc_counters_get(&c);
            break;
        }
        case 7: {
            UNDELEGATED_DOCS_COUNTERS c;
            x.lib.fs_undelegated_docs_get(&c);
            break;
        }
        case 8:
            x.lib.fs_restore();
            break;
        default: {
            REQ_DATA_LIST reqs;
            FS_REG_DATA reg;
            reg.reg_type = in.byte() % 3;
            reg.user_inn = "7701234567";
            reg.reg_num = "0000000001012345";
            reg.ofd_inn = "7701234560";
            reg.req_list = &reqs;
            x.lib.fs_registration(&reg);
            break;
        }
        }
        if (x.rlen > FS_FRAME_MAX || x.wlen > FS_FRAME_MAX)
            std::abort();
    }
    FuzzModule_Answer(nullptr, false);
    return 0;
}
