// Typed operations on the fiscal storage module over the raw exchange:
// queries that fill answer records (status, format, validity, memory,
// counters), and document operations that turn a list of requisites into an
// STLV, send it as command 0x07 TLV by TLV between the module's start and
// closing commands, and parse the closing answer.
//
// Results: 0 success; -1 failure (exchange, input, parse or build); queries
// and fs_registration return a module answer code as it is; document
// operations return -4 (shift state), -7 (module code 7), -16 (code 0x16 at a
// receipt opening) or -100 (stopped by *abort_flag, which is then cleared).
// The user aims every pointer member before calling an operation that uses
// it. Nothing is kept between calls but the answer log and the results
// written through the pointers. One thread per object; only *abort_flag may
// be written by another thread while an operation runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fnlink_1_1/fiscal_store_lib_1_1.h"
#include "fnlink_1_1/fs_stlv.h"

// One requisite of a document as the user gives it; used when `include` is 7.
struct req_data_struct {
    uint16_t tag = 0;
    uint16_t type = 0;       // 1..13, see fs_req_list_pars
    uint8_t include = 0;
    uint16_t len = 0;        // bytes of types 11, 12, 13
    uint64_t u64 = 0;        // type 3
    uint32_t u32 = 0;        // type 2
    uint16_t u16 = 0;        // type 1
    uint64_t u64_2 = 0;      // type 6
    int32_t i32 = 0;         // type 5
    int16_t i16 = 0;         // type 4
    std::string text;        // type 7
    uint8_t flag = 0;        // type 8
    uint8_t byte1 = 0;       // type 9
    uint8_t byte2 = 0;       // type 10
    std::vector<unsigned char> buf;   // types 11, 13
    std::vector<unsigned char> buf2;  // type 12
};
using REQ_DATA_LIST = std::vector<req_data_struct>;

constexpr unsigned FS_SUM_SIZE = 6;  // sums: 6 bytes LE, kopecks
constexpr unsigned FS_REC_SUMS = 12;

struct FS_FORMAT {
    uint8_t supported = 0;
    uint8_t used = 0;
};

struct FS_VALIDITY {
    unsigned char date_time[5] = {};  // sent as the request
    uint16_t time_left = 0;
};

struct FS_FREE_MEM {
    uint32_t data_resource_5y = 0;
    uint32_t second_resource = 0;
};

// Wire: count (4), 12 sums (6 each) = 76 bytes. Sums: total, cash,
// electronic, prepayment, credit, counter-provision, VAT 18, VAT 10, VAT 0,
// no VAT, VAT 18/118, VAT 10/110.
struct REC_COUNTERS {
    uint32_t count = 0;
    unsigned char sums[FS_REC_SUMS][FS_SUM_SIZE] = {};
};

struct FS_COUNT_SUM {
    uint32_t count = 0;
    unsigned char sum[FS_SUM_SIZE] = {};
};

// Wire (44 bytes): corrections count, then count and sum of sale, return of
// sale, purchase, return of purchase.
struct COR_COUNTERS {
    uint32_t cor_count = 0;
    FS_COUNT_SUM sale, purchase, ret_sale, ret_purchase;
};

struct UNDELEGATED_DOCS_COUNTERS {
    uint32_t count = 0;
    FS_COUNT_SUM blocks[4];  // wire order: sale, return of sale, purchase, return of purchase
    uint8_t filled = 0;
};

struct FS_SHIFT_COUNTERS_CMD {
    uint8_t type = 0;  // request: 0 the shift, 1 the whole module
    uint16_t shift_no = 0;
    uint32_t op_count = 0;
    REC_COUNTERS sale, purchase, ret_sale, ret_purchase;  // answer blocks 1, 3, 2, 4
    COR_COUNTERS cor;
    uint8_t filled = 0;
};

struct OPERATIONS_COUNTERS {
    uint16_t shift_no = 0;
    uint32_t counts[10] = {};  // receipts, sale, return of sale, purchase, return of purchase, corrections, 4 correction counts
    uint8_t filled = 0;
};

struct CLC_COUNTERS {
    REC_COUNTERS rec;
};

struct FS_CLC_CNTS_GET_CMD {
    uint8_t type = 0;      // 0 or 1
    uint8_t clc_type = 0;  // 1..4
    REC_COUNTERS rec;
    uint32_t clc_count = 0;
    unsigned char clc_total[FS_SUM_SIZE] = {};
    uint8_t filled = 0;
};

struct FS_REG_ANSWER {
    uint32_t fd = 0;
    uint32_t fpd = 0;
};

enum FS_REG_TYPE : uint8_t { ACTIVATION_NEW = 0, ACTIVATION_REPLACE = 1, REG_DATA_CHANGE = 2 };

struct FS_REG_DATA {
    FS_REG_DATA() = default;
    ~FS_REG_DATA();
    FS_REG_DATA(const FS_REG_DATA&) = delete;
    FS_REG_DATA& operator=(const FS_REG_DATA&) = delete;

    uint8_t reg_type = 0;
    unsigned char date_time[5] = {};
    std::string user_inn;
    std::string reg_num;
    std::string third;  // empty
    uint8_t tax_systems = 0;
    uint8_t mode = 0;
    uint8_t add_signs = 0;
    std::string ofd_inn;
    uint32_t reasons = 0;
    REQ_DATA_LIST* req_list = nullptr;
    FS_REG_ANSWER answer;
};

// Mode bits and additional signs of FS_REG_DATA.
enum : uint8_t { FS_MODE_ENCRYPTION = 0x01, FS_MODE_AUTONOMOUS = 0x02, FS_MODE_AUTOMATIC = 0x04,
                 FS_MODE_SERVICES = 0x08, FS_MODE_BCO = 0x10, FS_MODE_INTERNET = 0x20 };
enum : uint8_t { FS_SIGN_EXCISABLE_GOODS = 0x01, FS_SIGN_GAMBLING = 0x02, FS_SIGN_LOTTERY = 0x04,
                 FS_SIGN_PRINTER_MACHINE = 0x08 };

// Offsets of the request bytes in param_buf.
enum : unsigned {
    FS_PRM_OPEN_SHIFT_DT = 1,
    FS_PRM_CLOSE_SHIFT_DT = 7,
    FS_PRM_RECEIPT_DT = 13,
    FS_PRM_RECEIPT_END = 18,  // 11: date-time, operation type, total (5)
    FS_PRM_COR_DT = 29,
    FS_PRM_STATUS_REQ = 34,
    FS_PRM_REPORT_KIND = 35,
    FS_PRM_SPARE = 36,
    FS_PRM_CALC_DT = 37,
    FS_PRM_SIZE = 44,
};

// The library's typed interface: the raw exchange with the typed members.
class Fiscal_store_cmd_1_1 : public Fiscal_store_lib_1_1 {
public:
    Fiscal_store_cmd_1_1();

    Requisites_lib_1_1 requisites;
    // Minimum answer frame lengths of the counter queries.
    const uint16_t shift_cnt_len = 360, oper_cnt_len = 48, clc_cnt_len = 92, undeleg_cnt_len = 50;
    unsigned char param_buf[FS_PRM_SIZE] = {};
    uint16_t req_len = 0;

    // Result pointers, aimed by the user.
    std::string* fs_no = nullptr;
    uint32_t* last_doc_number = nullptr;
    uint8_t* kind_flag = nullptr;
    uint32_t* fd_no = nullptr;
    uint32_t* fpd_no = nullptr;
    uint16_t* receipt_number = nullptr;
    uint8_t* shift_open = nullptr;
    uint8_t* fs_ready = nullptr;
    uint8_t* fs_fiscal = nullptr;
    uint8_t* fs_closed = nullptr;
    uint32_t* unsent_count = nullptr;
    std::string* unsent_date = nullptr;
    uint32_t* first_unsent = nullptr;
    volatile uint8_t* abort_flag = nullptr;

    // ---- utilities ----
    void date_to_data_load(unsigned char* out5);
    long unix_time_get();
    void data_complete(unsigned char* buffer, unsigned n, unsigned char byte);
    uint32_t uchar_to_uint32_convert(const unsigned char* p);
    uint16_t uchar_to_uint16_convert(const unsigned char* p);
    uint64_t uint64_t_get(const unsigned char* six);
    int uint48_t_clear(unsigned char* six);
    int counters_clear(REC_COUNTERS* c);
    int counters_clear(COR_COUNTERS* c);
    void symbol_complite(std::string& text, int atEnd, const std::string& fill, unsigned width);

    // ---- answer parsers (read rbuf; data starts at frame byte 4) ----
    void answ_code_parse();
    void fd_number_parse(unsigned offset);
    void fpd_number_parse(unsigned offset);
    void fs_registration_answer_parse();
    void fs_reciept_param_parse();
    void undelegated_docs_count_parse(unsigned offset);
    void undelegated_doc_date_parse(unsigned offset);
    void calc_state_parse();
    void fs_number_parse();
    int counters_parser(REC_COUNTERS* c, unsigned offset);
    int counters_parser(COR_COUNTERS* c, unsigned offset);
    int counters_parser(UNDELEGATED_DOCS_COUNTERS* c, unsigned offset);
    int shift_counters_parser(FS_SHIFT_COUNTERS_CMD* c);

    // ---- status and simple commands ----
    int fs_status_get();
    int fs_doc_cancel();
    int fs_format_get(FS_FORMAT* f);
    int fs_validity_get(FS_VALIDITY* v);
    int fs_free_mem_get(FS_FREE_MEM* m);
    int fs_restore();
    int fs_shift_counters_get(FS_SHIFT_COUNTERS_CMD* c);
    int fs_operations_counters_get(uint8_t type, OPERATIONS_COUNTERS* c);
    int fs_clc_counters_get(FS_CLC_CNTS_GET_CMD* c);
    int fs_undelegated_docs_get(UNDELEGATED_DOCS_COUNTERS* c);

    // ---- documents ----
    // Number of requisites that could not be added (0 = all).
    int fs_req_list_pars(const REQ_DATA_LIST& in, REQ_LIST& out);
    int fs_req_list_erase(REQ_DATA_LIST* list);
    int fs_stlv_data_send(const std::vector<unsigned char>& stlv);

    int fs_reg_send(const REQ_DATA_LIST& list);
    int fs_re_reg_send(const REQ_DATA_LIST& list, uint8_t reason);
    int fs_open_shift_send(const REQ_DATA_LIST& list);
    int fs_close_shift_send(const REQ_DATA_LIST& list);
    int fs_receipt_send(const REQ_DATA_LIST& list);
    int fs_receipt_cor_send(const REQ_DATA_LIST& list);
    int fs_close_cor_send(const REQ_DATA_LIST& list);
    int fs_calc_state_report(const REQ_DATA_LIST& list);
    int fs_registration(FS_REG_DATA* data);

private:
    struct DocOp;
    int run_document(const DocOp& op, const REQ_DATA_LIST& list);
    int build_document(const DocOp& op, const REQ_DATA_LIST& list, std::vector<unsigned char>& stlv);
    int send_start(const DocOp& op, bool retry);
    int closing_data(const DocOp& op, const REQ_DATA_LIST& list, std::vector<unsigned char>& out);
    int registration_closing(const DocOp& op, const REQ_DATA_LIST& list, std::vector<unsigned char>& out);
    unsigned answer_data_len() const;
    bool aborted();
    uint8_t pending_reason = 0;
};
