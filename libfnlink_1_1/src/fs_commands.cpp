// Typed storage operations over cmd_send. Queries check the answer code and
// the answer's length before they parse it; document operations follow the
// module's sequence (start, 0x07 data TLV by TLV, closing) and repeat it until
// the closing succeeds or the user raises the abort flag.
#include "fnlink_1_1/fs_commands.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "fnlink_1_1/fs_log.h"
#include "platform/fn_tags.h"

namespace {

// How the start command gets its data: DateAt sends the current date from a slot of param_buf,
// RegKind sends a kind byte or nothing, ReRegKind sends the byte 2 and has its own repeat loop,
// Empty sends no data.
enum class Start { None, DateAt, RegKind, ReRegKind, Empty };
enum class Close { None, Registration, ReRegistration, Receipt, FnClose };
// What proves that a document was closed. Code0 trusts the answer code of the closing command;
// Fiscal and Closed ask the storage for its status afterwards and look at the matching flag.
enum class Success { Code0, Fiscal, Closed };
enum class Parse { None, Shift, Receipt, Registration };

}  // namespace

// One row of settings for run_document, which holds the sequence common to the document
// operations. The rows are filled by position in the functions from fs_reg_send on, so a field
// added or moved here has to be added or moved in each of them.
struct Fiscal_store_cmd_1_1::DocOp {
    // Goes into the STLV header through stlv_create. The value 21 also selects a separate ending
    // in run_document and allows an empty requisite list.
    uint16_t docType;
    uint8_t startCmd;
    Start start;
    unsigned dateOffset;  // in param_buf, for Start::DateAt
    uint8_t closeCmd;
    Close close;
    Success success;
    Parse parse;
    // Makes an answer code of 7 to the start command end the operation with -7 before data is
    // sent.
    bool code7AtStart;
    // Turns on the -16 result for code 0x16 at the start, and makes code 7 at the closing return
    // without a cancel.
    bool receipt;
    int shiftCheck;  // 1: refuse an open shift, 2: refuse a closed one
    // Limits the -7 result to the first closing: on a repeat, code 7 leads to another round
    // instead.
    bool shiftOp;
    const char* parseMsg;
    // Used as a format string with one int argument, so it must hold exactly one %d. The other
    // messages are printed through "%s".
    const char* countMsg;
    const char* stlvMsg;
    const char* innMsg;
    const char* regNumMsg;
};

// Empties the list that req_list points to but does not delete it. The list object stays with its
// owner, must still be alive at this point, and has lost its requisites afterwards.
FS_REG_DATA::~FS_REG_DATA()
{
    if (req_list) {
        req_list->clear();
    }
}

Fiscal_store_cmd_1_1::Fiscal_store_cmd_1_1()
{
    param_buf[FS_PRM_REPORT_KIND] = 1;
    param_buf[FS_PRM_SPARE] = 0;
}

// ---- utilities ----

void Fiscal_store_cmd_1_1::date_to_data_load(unsigned char* out5)
{
    time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    out5[0] = static_cast<unsigned char>(local.tm_year + 1900 - 2000);
    out5[1] = static_cast<unsigned char>(local.tm_mon + 1);
    out5[2] = static_cast<unsigned char>(local.tm_mday);
    out5[3] = static_cast<unsigned char>(local.tm_hour);
    out5[4] = static_cast<unsigned char>(local.tm_min);
}

long Fiscal_store_cmd_1_1::unix_time_get() { return static_cast<long>(std::time(nullptr)); }

void Fiscal_store_cmd_1_1::data_complete(unsigned char* buffer, unsigned n, unsigned char byte)
{
    if (buffer)
        std::memset(buffer, byte, n);
}

uint32_t Fiscal_store_cmd_1_1::uchar_to_uint32_convert(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Fiscal_store_cmd_1_1::uchar_to_uint16_convert(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Sums travel as six bytes, low byte first, so the result stays below 2^48.
uint64_t Fiscal_store_cmd_1_1::uint64_t_get(const unsigned char* six)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < FS_SUM_SIZE; ++i)
        v |= static_cast<uint64_t>(six[i]) << (8 * i);
    return v;
}

int Fiscal_store_cmd_1_1::uint48_t_clear(unsigned char* six)
{
    if (!six)
        return -1;
    std::memset(six, 0, FS_SUM_SIZE);
    return 0;
}

int Fiscal_store_cmd_1_1::counters_clear(REC_COUNTERS* c)
{
    if (!c) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    *c = REC_COUNTERS();
    return 0;
}

int Fiscal_store_cmd_1_1::counters_clear(COR_COUNTERS* c)
{
    if (!c) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    *c = COR_COUNTERS();
    return 0;
}

// Pads text with fill, at the end if atEnd is 1 and at the front otherwise. It does not shorten:
// text already at or past width is left as it is, so callers test the upper limit beforehand. A
// fill of one character gives exactly width; a longer one may run over it.
void Fiscal_store_cmd_1_1::symbol_complite(std::string& text, int atEnd, const std::string& fill, unsigned width)
{
    // An empty fill would never lengthen the text, and the loop below would not end.
    if (fill.empty())
        return;
    while (text.size() < width) {
        if (atEnd == 1)
            text += fill;
        else
            text.insert(0, fill);
    }
}

// ---- answer parsers ----

unsigned Fiscal_store_cmd_1_1::answer_data_len() const
{
    // Takes the six framing bytes off the frame length, the answer code among them. A frame below
    // 6 bytes, or a null rlen, counts as no data, which keeps the unsigned subtraction from
    // wrapping.
    return (rlen && *rlen >= 6) ? *rlen - 6u : 0u;
}

void Fiscal_store_cmd_1_1::answ_code_parse()
{
    if (answ_code)
        *answ_code = rbuf[3];
}

// Offsets in the parsers count from the start of rbuf, so answer data begins at 4. A null output
// pointer means the user does not want the value.
void Fiscal_store_cmd_1_1::fd_number_parse(unsigned offset)
{
    if (fd_no && offset + 4 <= FS_FRAME_MAX)
        *fd_no = uchar_to_uint32_convert(rbuf + offset);
}

void Fiscal_store_cmd_1_1::fpd_number_parse(unsigned offset)
{
    if (fpd_no && offset + 4 <= FS_FRAME_MAX)
        *fpd_no = uchar_to_uint32_convert(rbuf + offset);
}

void Fiscal_store_cmd_1_1::fs_registration_answer_parse()
{
    fd_number_parse(4);
    fpd_number_parse(8);
}

// The receipt answer starts with a two-byte receipt number, which moves the two document numbers
// on to 6 and 10, against 4 and 8 in a registration answer.
void Fiscal_store_cmd_1_1::fs_reciept_param_parse()
{
    if (receipt_number)
        *receipt_number = uchar_to_uint16_convert(rbuf + 4);
    fd_number_parse(6);
    fpd_number_parse(10);
}

void Fiscal_store_cmd_1_1::undelegated_docs_count_parse(unsigned offset)
{
    if (unsent_count)
        *unsent_count = uchar_to_uint32_convert(rbuf + offset);
}

void Fiscal_store_cmd_1_1::undelegated_doc_date_parse(unsigned offset)
{
    if (!unsent_date)
        return;
    char text[16];
    // The remainder keeps each part at two digits, so the text has six characters whatever the
    // bytes hold: 24, 3, 5 gives "240305".
    std::snprintf(text, sizeof text, "%02u%02u%02u", rbuf[offset] % 100u, rbuf[offset + 1] % 100u,
                  rbuf[offset + 2] % 100u);
    *unsent_date = text;
}

void Fiscal_store_cmd_1_1::calc_state_parse()
{
    answ_code_parse();
    // Bit 7 of the code is ignored, so 0x80 is parsed like 0. With another code the outputs keep
    // their old values.
    if ((rbuf[3] & 0x7F) != 0)
        return;
    fd_number_parse(4);
    fpd_number_parse(8);
    undelegated_docs_count_parse(12);
    undelegated_doc_date_parse(16);
}

void Fiscal_store_cmd_1_1::fs_number_parse()
{
    FS_LOG(6, "fs_number_parse\n");
    // The number is 16 characters at data offset 10. It ends at 26, where fs_status_get reads the
    // last document number.
    if (fs_no)
        fs_no->assign(reinterpret_cast<const char*>(rbuf + 4 + 10), 16);
}

namespace {

const char* const kSumLabels[FS_REC_SUMS] = {
    "TOTAL", "CASH", "ELECTRONIC", "PREPAYMENT", "CREDIT", "COUNTER-PROVISION",
    "VAT 18%", "VAT 10%", "VAT 0%", "NO VAT", "VAT 18/118", "VAT 10/110",
};

// Counter values are logged at level 7, so the parsers print their tables only when the log level
// lets that through.
void LogCount(const char* label, uint32_t v)
{
    FS_LOG(7, "||  %-32s %21lu  ||", label, static_cast<unsigned long>(v));
}

void LogSum(const char* label, const unsigned char* six)
{
    unsigned long long v = 0;
    for (unsigned i = 0; i < FS_SUM_SIZE; ++i)
        v |= static_cast<unsigned long long>(six[i]) << (8 * i);
    FS_LOG(7, "||  %-32s %21llu  ||", label, v);
}

}  // namespace

// A block is 76 bytes: a four-byte count and the sums of six bytes each, 4 + 12 * 6. Sums are
// copied as raw bytes; uint64_t_get turns one into a number. The check on offset guards the buffer
// only, so the caller has to make sure the answer was long enough.
int Fiscal_store_cmd_1_1::counters_parser(REC_COUNTERS* c, unsigned offset)
{
    if (!c) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    if (offset + 76 > FS_FRAME_MAX)
        return -1;
    c->count = uchar_to_uint32_convert(rbuf + offset);
    LogCount("COUNT", c->count);
    for (unsigned i = 0; i < FS_REC_SUMS; ++i) {
        std::memcpy(c->sums[i], rbuf + offset + 4 + i * FS_SUM_SIZE, FS_SUM_SIZE);
        LogSum(kSumLabels[i], c->sums[i]);
    }
    return 0;
}

namespace {

// Reads a four-byte count with its six-byte sum and returns the 10 bytes used, so callers can step
// their pointer from block to block.
unsigned ReadCountSum(const unsigned char* p, FS_COUNT_SUM& out, const char* label)
{
    out.count = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    std::memcpy(out.sum, p + 4, FS_SUM_SIZE);
    LogCount(label, out.count);
    LogSum(label, out.sum);
    return 4 + FS_SUM_SIZE;
}

}  // namespace

int Fiscal_store_cmd_1_1::counters_parser(COR_COUNTERS* c, unsigned offset)
{
    if (!c) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    // 44 is the four-byte number of corrections plus four blocks of 10 bytes.
    if (offset + 44 > FS_FRAME_MAX)
        return -1;
    const unsigned char* p = rbuf + offset;
    c->cor_count = uchar_to_uint32_convert(p);
    LogCount("CORRECTIONS", c->cor_count);
    p += 4;
    p += ReadCountSum(p, c->sale, "SALE");
    p += ReadCountSum(p, c->ret_sale, "RETURN SALE");
    p += ReadCountSum(p, c->purchase, "PURCHASE");
    ReadCountSum(p, c->ret_purchase, "RETURN PURCHASE");
    return 0;
}

int Fiscal_store_cmd_1_1::counters_parser(UNDELEGATED_DOCS_COUNTERS* c, unsigned offset)
{
    if (!c) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    if (offset + 44 > FS_FRAME_MAX)
        return -1;
    const unsigned char* p = rbuf + offset;
    c->count = uchar_to_uint32_convert(p);
    LogCount("DOCUMENTS", c->count);
    p += 4;
    const char* labels[4] = {"SALE", "RETURN SALE", "PURCHASE", "RETURN PURCHASE"};
    for (int i = 0; i < 4; ++i)
        p += ReadCountSum(p, c->blocks[i], labels[i]);
    return 0;
}

// The data holds the shift number at 4, the operation count at 6, four blocks of 76 bytes from 10
// and the corrections from 314. The last byte read is therefore 357, and the caller compares the
// frame with shift_cnt_len before coming here.
int Fiscal_store_cmd_1_1::shift_counters_parser(FS_SHIFT_COUNTERS_CMD* c)
{
    if (!c) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    c->shift_no = uchar_to_uint16_convert(rbuf + 4);
    c->op_count = uchar_to_uint32_convert(rbuf + 6);
    // The record keeps sale, purchase, return of sale, return of purchase;
    // the answer has them in operation order 1..4.
    REC_COUNTERS* blocks[4] = {&c->sale, &c->ret_sale, &c->purchase, &c->ret_purchase};
    const char* heads[4] = {"SALE COUNTERS:", "PURCHASE COUNTERS:", "RETURN SALE COUNTERS:",
                            "RETURN PURCHASE COUNTERS:"};
    for (unsigned i = 0; i < 4; ++i) {
        FS_LOG(7, "%s", heads[i]);
        if (counters_parser(blocks[i], 10 + i * 76) != 0)
            return -1;
    }
    FS_LOG(7, "CORRECTION COUNTERS:");
    return counters_parser(&c->cor, 10 + 4 * 76);
}

// ---- status and simple commands ----

int Fiscal_store_cmd_1_1::fs_status_get()
{
    // cmd_send refuses a length without data, so req_len has to be 0 for this and the other
    // requests that pass nullptr.
    if (cmd_send(0x30, nullptr, req_len) != 0) {
        FS_LOG(3, "FS CONNECT ERROR!");
        return -1;
    }
    // An answer without the status data (a refusal) cannot be read as one.
    if (answer_data_len() < 30) {
        FS_LOG(3, "WRONG PACKET SIZE!\n %u bytes < %u bytes", static_cast<unsigned>(*rlen), 36u);
        return -1;
    }
    // The first data byte carries the state bits: bit 0 ready, bit 1 fiscal, bit 2 closed. A value
    // of 0x03 means ready and fiscal but not closed. Each output is optional, and run_document
    // points some of them at its own variables for a while.
    const unsigned char* d = rbuf + 4;
    if (shift_open)
        *shift_open = d[3] != 0;
    if (fs_ready)
        *fs_ready = d[0] & 0x01;
    if (fs_fiscal)
        *fs_fiscal = (d[0] >> 1) & 0x01;
    if (fs_closed)
        *fs_closed = (d[0] >> 2) & 0x01;
    if (last_doc_number)
        *last_doc_number = uchar_to_uint32_convert(d + 26);
    fs_number_parse();
    return 0;
}

// Returns 0 once the exchange has gone through, whatever the storage answered; the code is left in
// rbuf[3]. The call replaces the previous answer in rbuf, so a caller must copy out what it still
// needs.
int Fiscal_store_cmd_1_1::fs_doc_cancel()
{
    g_log_init_lib_1_1();
    fs_set_log_level(7);
    std::printf("With PRINTF!!!");
    std::fflush(stdout);
    FS_LOG(3, "WITH LOG_ERR!\n");
    return cmd_send(0x06, nullptr, req_len) == 0 ? 0 : -1;
}

// The query functions share one result scheme: 0 for success, -1 for a bad argument, a failed
// exchange or a short answer, and a positive number for the code with which the storage refused.
// Testing for a negative result alone would miss a refusal.
int Fiscal_store_cmd_1_1::fs_format_get(FS_FORMAT* f)
{
    FS_LOG(7, "FS FORMAT GET");
    if (!f) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    if (cmd_send(0x3A, nullptr, req_len) != 0) {
        FS_LOG(3, "FS CONNECT ERROR!");
        return -1;
    }
    if (rbuf[3] != 0) {
        FS_LOG(3, "COMAND IS NOT COMPLITE!");
        return rbuf[3];
    }
    if (answer_data_len() < 2)
        return -1;
    f->used = rbuf[4];
    f->supported = rbuf[5];
    FS_LOG(7, "FORMAT SUPPORTED %d", f->supported);
    FS_LOG(7, "FORMAT USED %d", f->used);
    return 0;
}

int Fiscal_store_cmd_1_1::fs_validity_get(FS_VALIDITY* v)
{
    FS_LOG(7, "FS VALIDITY TIME GET");
    if (!v) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    // date_time is input: the caller fills its five bytes before the call, and only time_left is
    // written back.
    if (cmd_send(0x3B, v->date_time, 5) != 0) {
        FS_LOG(3, "FS CONNECT ERROR!");
        return -1;
    }
    if (rbuf[3] != 0) {
        FS_LOG(3, "COMMAND IS NOT COMPLITE!");
        return rbuf[3];
    }
    if (answer_data_len() < 2)
        return -1;
    v->time_left = uchar_to_uint16_convert(rbuf + 4);
    FS_LOG(7, "VALIDITY TIME LEFT %u", static_cast<unsigned>(v->time_left));
    return 0;
}

int Fiscal_store_cmd_1_1::fs_free_mem_get(FS_FREE_MEM* m)
{
    FS_LOG(7, "FS FREE MEMORY GET");
    if (!m) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    if (cmd_send(0x3D, nullptr, req_len) != 0) {
        FS_LOG(3, "FS CONNECT ERROR!");
        return -1;
    }
    if (rbuf[3] != 0) {
        FS_LOG(3, "COMMAND IS NOT COMPLITE!");
        return rbuf[3];
    }
    if (answer_data_len() < 8)
        return -1;
    m->data_resource_5y = uchar_to_uint32_convert(rbuf + 4);
    m->second_resource = uchar_to_uint32_convert(rbuf + 8);
    FS_LOG(7, "DATA RESOURCE 5 YEARS %lu", static_cast<unsigned long>(m->data_resource_5y));
    FS_LOG(7, "VALIDITY TIME LEFT %lu", static_cast<unsigned long>(m->second_resource));
    return 0;
}

int Fiscal_store_cmd_1_1::fs_restore()
{
    FS_LOG(7, "FS RESTORING");
    if (cmd_send(0x3E, nullptr, req_len) != 0) {
        FS_LOG(3, "FS CONNECT ERROR!");
        return -1;
    }
    if (rbuf[3] != 0) {
        FS_LOG(3, "COMMAND IS NOT COMPLITE!");
        return rbuf[3];
    }
    return 0;
}

namespace {

// Both numbers are whole frame lengths, with the six framing bytes counted. True means the answer
// is too short to parse.
bool ShortFrame(unsigned short rlen, unsigned short minimum)
{
    if (rlen >= minimum)
        return false;
    FS_LOG(3, "WRONG PACKET SIZE!\n %u bytes < %u bytes", static_cast<unsigned>(rlen), static_cast<unsigned>(minimum));
    return true;
}

}  // namespace

int Fiscal_store_cmd_1_1::fs_shift_counters_get(FS_SHIFT_COUNTERS_CMD* c)
{
    FS_LOG(7, "FS SHIFT COUNTERS GET");
    if (!c) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    // type is set by the caller in the same record that receives the counters, and must be 0 or 1.
    if (c->type > 1) {
        FS_LOG(3, "WRONG COUNTERS TYPE!");
        return -1;
    }
    unsigned char type = c->type;
    if (cmd_send(0x36, &type, 1) != 0) {
        FS_LOG(3, "FS CONNECT ERROR!\nFS SHIFT COUNTERS GET FAILED!");
        return -1;
    }
    if (rbuf[3] != 0) {
        FS_LOG(3, "COMMAND IS NOT COMPLITE!");
        return rbuf[3];
    }
    if (ShortFrame(*rlen, shift_cnt_len))
        return -1;
    if (shift_counters_parser(c) != 0) {
        FS_LOG(3, "FS PARSE FAILED!");
        return -1;
    }
    // Set after the whole record has been parsed. An earlier return does not touch the flag, so a
    // reused record may still carry it from the previous call.
    c->filled = 1;
    return 0;
}

int Fiscal_store_cmd_1_1::fs_operations_counters_get(uint8_t type, OPERATIONS_COUNTERS* c)
{
    FS_LOG(7, "FS OPERATIONS COUNTERS GET");
    if (!c) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    if (type > 1) {
        FS_LOG(3, "WRONG COUNTERS TYPE!");
        return -1;
    }
    if (cmd_send(0x37, &type, 1) != 0) {
        FS_LOG(3, "FS CONNECT ERROR!");
        return -1;
    }
    if (rbuf[3] != 0) {
        FS_LOG(3, "COMMAND IS NOT COMPLITE!");
        return rbuf[3];
    }
    if (ShortFrame(*rlen, oper_cnt_len))
        return -1;
    c->shift_no = uchar_to_uint16_convert(rbuf + 4);
    // Ten counts follow the shift number without a gap; the last one takes bytes 42 to 45.
    for (unsigned i = 0; i < 10; ++i)
        c->counts[i] = uchar_to_uint32_convert(rbuf + 6 + 4 * i);
    c->filled = 1;
    return 0;
}

int Fiscal_store_cmd_1_1::fs_clc_counters_get(FS_CLC_CNTS_GET_CMD* c)
{
    FS_LOG(7, "FS CALCULATION COUNTERS GET");
    if (!c) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    if (c->type > 1) {
        FS_LOG(3, "WRONG COUNTERS TYPE!");
        return -1;
    }
    if (c->clc_type < 1 || c->clc_type > 4) {
        FS_LOG(3, "WRONG CALCULATION TYPE!");
        return -1;
    }
    unsigned char req[2] = {c->type, c->clc_type};
    if (cmd_send(0x38, req, 2) != 0) {
        FS_LOG(3, "FS CONNECT ERROR!");
        return -1;
    }
    if (rbuf[3] != 0) {
        FS_LOG(3, "COMMAND IS NOT COMPLITE!");
        return rbuf[3];
    }
    if (ShortFrame(*rlen, clc_cnt_len))
        return -1;
    counters_parser(&c->rec, 4);
    // Behind the 76-byte block stand one more count at 80 and a six-byte total at 84, so the data
    // ends at 90.
    c->clc_count = uchar_to_uint32_convert(rbuf + 4 + 76);
    std::memcpy(c->clc_total, rbuf + 4 + 80, FS_SUM_SIZE);
    c->filled = 1;
    return 0;
}

int Fiscal_store_cmd_1_1::fs_undelegated_docs_get(UNDELEGATED_DOCS_COUNTERS* c)
{
    FS_LOG(7, "FS UNDELEGETED COUNTERS GET");
    if (!c) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    if (cmd_send(0x39, nullptr, req_len) != 0) {
        FS_LOG(3, "FS CONNECT ERROR!");
        return -1;
    }
    if (rbuf[3] != 0) {
        FS_LOG(3, "COMMAND IS NOT COMPLITE!");
        return rbuf[3];
    }
    if (ShortFrame(*rlen, undeleg_cnt_len))
        return -1;
    counters_parser(c, 4);
    c->filled = 1;
    return 0;
}

// ---- requisite lists ----

namespace {

// Writes the low n bytes of v, lowest first, and drops what does not fit: 12345 with n = 5 gives
// 0x39 0x30 0 0 0.
void Le(unsigned char* out, uint64_t v, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// Returns the first match, so with a repeated tag the later ones are not seen. The pointer refers
// into the list and is good only while the list stays unchanged.
const req_data_struct* FindTag(const REQ_DATA_LIST& list, uint16_t tag)
{
    for (const req_data_struct& r : list)
        if (r.tag == tag)
            return &r;
    return nullptr;
}

// Reads at most eight bytes, low byte first, bounded by both the declared length and the real size
// of the vector.
uint64_t BytesValue(const std::vector<unsigned char>& b, uint16_t len)
{
    uint64_t v = 0;
    for (size_t i = 0; i < b.size() && i < len && i < 8; ++i)
        v |= static_cast<uint64_t>(b[i]) << (8 * i);
    return v;
}

// The integer a requisite holds, whatever its input type.
uint64_t IntValue(const req_data_struct& r)
{
    switch (r.type) {
    case 1: return r.u16;
    case 2: return r.u32;
    case 3: return r.u64;
    // The signed types are widened with their sign, so -1 becomes all ones in 64 bits rather than
    // 0xFFFF. A text requisite, type 7, falls to the default and yields 0; its digits are not
    // read.
    case 4: return static_cast<uint64_t>(static_cast<int64_t>(r.i16));
    case 5: return static_cast<uint64_t>(static_cast<int64_t>(r.i32));
    case 6: return r.u64_2;
    case 8: return r.flag ? 1 : 0;
    case 9: return r.byte1;
    case 10: return r.byte2;
    case 11:
    case 13: return BytesValue(r.buf, r.len);
    case 12: return BytesValue(r.buf2, r.len);
    default: return 0;
    }
}

// The text a requisite holds: its text, or its bytes.
std::string TextValue(const req_data_struct& r)
{
    if (r.type == 7)
        return r.text;
    const std::vector<unsigned char>& b = r.type == 12 ? r.buf2 : r.buf;
    const size_t n = r.len < b.size() ? r.len : b.size();
    return std::string(reinterpret_cast<const char*>(b.data()), n);
}

}  // namespace

// Turns the user's requisites into TLV entries in out and returns how many were rejected. It goes
// on after a rejection, so out may be partly filled; the callers treat a result other than 0 as
// failure of the whole document.
int Fiscal_store_cmd_1_1::fs_req_list_pars(const REQ_DATA_LIST& in, REQ_LIST& out)
{
    int failed = 0;
    for (const req_data_struct& r : in) {
        // Only the value 7 puts a requisite into the document. One that is left out is not an
        // error, yet FindTag still finds it in the list when the closing data is built.
        if (r.include != 7)
            continue;
        unsigned char raw[8] = {};
        int result = 0;
        switch (r.type) {
        case 1:
            Le(raw, r.u16, 2);
            result = requisites.tlv_to_list_add_uch(r.tag, raw, 2, out);
            break;
        case 2:
            Le(raw, r.u32, 4);
            result = requisites.tlv_to_list_add_uch(r.tag, raw, 4, out);
            break;
        case 3:
        case 6:
            Le(raw, r.type == 3 ? r.u64 : r.u64_2, 8);
            result = requisites.tlv_to_list_add_uch(r.tag, raw, 8, out);
            break;
        case 4: result = requisites.tlv_to_list_add_int32(r.tag, r.i16, out); break;
        case 5: result = requisites.tlv_to_list_add_int32(r.tag, r.i32, out); break;
        case 7: result = requisites.tlv_to_list_add_str(r.tag, r.text, out); break;
        case 8:
        case 9:
        case 10:
            raw[0] = static_cast<unsigned char>(IntValue(r));
            result = requisites.tlv_to_list_add_uch(r.tag, raw, 1, out);
            break;
        case 11:
        case 12: {
            const std::vector<unsigned char>& b = r.type == 11 ? r.buf : r.buf2;
            const uint16_t n = static_cast<uint16_t>(r.len < b.size() ? r.len : b.size());
            result = requisites.tlv_to_list_add_uch(r.tag, b.data(), n, out);
            break;
        }
        case 13: {
            const uint16_t n = static_cast<uint16_t>(r.len < r.buf.size() ? r.len : r.buf.size());
            result = requisites.vln_to_list_add(r.tag, r.buf.data(), n, out);
            break;
        }
        default:
            FS_LOG(6, "UNKNOWN REQ %d TYPE VALUE\n", r.tag);
            FS_LOG(6, "REQUISITE NOT INCLUDED\n");
            // An unknown type is logged and left out without counting as failed.
            continue;
        }
        if (result != 0)
            ++failed;
    }
    return failed;
}

int Fiscal_store_cmd_1_1::fs_req_list_erase(REQ_DATA_LIST* list)
{
    FS_LOG(7, "FS REQUISITE LIST ERASE");
    if (!list) {
        FS_LOG(3, "NULL POINTER!");
        return -1;
    }
    list->clear();
    return 0;
}

// Sends the content of the STLV one TLV at a time, each in its own 0x07 exchange. Only a failed
// exchange or a broken length gives -1; the answer codes are not looked at, and the last one stays
// in rbuf[3], where fs_registration reads it. An empty vector sends nothing and returns 0.
int Fiscal_store_cmd_1_1::fs_stlv_data_send(const std::vector<unsigned char>& stlv)
{
    // The first four bytes are the header of the enclosing STLV, tag and length, and are skipped.
    // A TLV has the same header, so a value of 12 bytes is sent as 16.
    size_t at = 4;
    while (at + 4 <= stlv.size()) {
        const unsigned len = stlv[at + 2] | (stlv[at + 3] << 8);
        const unsigned n = len + 4;
        // A length that points past the end stops the sending before cmd_send could copy bytes
        // behind the vector.
        if (at + n > stlv.size())
            return -1;
        if (cmd_send(0x07, const_cast<unsigned char*>(&stlv[at]), static_cast<unsigned short>(n)) != 0)
            return -1;
        at += n;
    }
    return 0;
}

// ---- documents ----

bool Fiscal_store_cmd_1_1::aborted()
{
    if (abort_flag && *abort_flag) {
        *abort_flag = 0;
        return true;
    }
    return false;
}

int Fiscal_store_cmd_1_1::build_document(const DocOp& op, const REQ_DATA_LIST& list, std::vector<unsigned char>& stlv)
{
    REQ_LIST reqs;
    if (fs_req_list_pars(list, reqs) != 0) {
        FS_LOG(6, "%s", op.parseMsg);
        return -1;
    }
    FS_LOG(6, op.countMsg, static_cast<int>(reqs.size()));
    // For document 21 an empty list leaves stlv empty, and run_document then goes from the start
    // straight to the closing.
    if (op.docType == 21 && reqs.empty())
        return 0;
    requisites.stlv_len_clc(reqs);
    if (requisites.stlv_create(op.docType, reqs, stlv) != 0) {
        FS_LOG(6, "%s", op.stlvMsg);
        return -1;
    }
    return 0;
}

// Sends the start command in the form the row asks for. It is called again with retry set for each
// new round, and a DateAt start loads the current time anew every time. The answer code is left to
// the caller.
int Fiscal_store_cmd_1_1::send_start(const DocOp& op, bool retry)
{
    switch (op.start) {
    case Start::DateAt:
        date_to_data_load(param_buf + op.dateOffset);
        return cmd_send(op.startCmd, param_buf + op.dateOffset, 5);
    case Start::RegKind:
        // The kind byte is set to 1 by the constructor and zeroed here as it is taken. A repeat
        // sends the start without data, even with the flag still set.
        if (!retry && kind_flag && *kind_flag) {
            unsigned char kind = param_buf[FS_PRM_REPORT_KIND];
            param_buf[FS_PRM_REPORT_KIND] = 0;
            return cmd_send(op.startCmd, &kind, 1);
        }
        return cmd_send(op.startCmd, nullptr, req_len);
    case Start::ReRegKind: {
        unsigned char kind = 2;
        return cmd_send(op.startCmd, &kind, 1);
    }
    case Start::Empty:
    case Start::None:
        break;
    }
    return cmd_send(op.startCmd, nullptr, req_len);
}

// Builds the 39-byte closing data: date at 0, INN at 5 in 12 bytes, register number at 17 in 20
// bytes, tax system at 37, mode bits at 38. A re-registration adds its reason as byte 40. The
// values come from the requisite list, so six tags must be present even though the TLVs carry them
// too.
int Fiscal_store_cmd_1_1::registration_closing(const DocOp& op, const REQ_DATA_LIST& list,
                                               std::vector<unsigned char>& out)
{
    // The positions in this array are used as fixed indexes into found below, so the order must
    // not change alone.
    const uint16_t tags[6] = {FN_TAG_USER_INN, FN_TAG_KKT_REG_NUMBER, FN_TAG_TAX_SYSTEM, FN_TAG_ENCRYPTION_MODE, FN_TAG_AUTONOMOUS_MODE, FN_TAG_SERVICES_MODE};
    const req_data_struct* found[6] = {};
    int missing = 0;
    for (int i = 0; i < 6; ++i)
        if (!(found[i] = FindTag(list, tags[i])))
            ++missing;
    if (missing) {
        FS_LOG(6, "Fiscal_store:: %d requisites not founded!\n", missing);
        return -1;
    }
    std::string inn = TextValue(*found[0]);
    // Tested before padding because symbol_complite does not shorten. After it the strings have
    // exactly 12 and 20 characters, which the two memcpy calls rely on.
    if (inn.size() > 12) {
        FS_LOG(6, "%s", op.innMsg);
        return -1;
    }
    std::string regNum = TextValue(*found[1]);
    if (regNum.size() > 20) {
        FS_LOG(6, "%s", op.regNumMsg);
        return -1;
    }
    symbol_complite(inn, 1, " ", 12);
    symbol_complite(regNum, 1, " ", 20);
    out.assign(39, 0);
    date_to_data_load(out.data());
    std::memcpy(&out[5], inn.data(), 12);
    std::memcpy(&out[17], regNum.data(), 20);
    out[37] = static_cast<unsigned char>(IntValue(*found[2]));
    // Encryption counts 1, autonomous 2 and services 8; bit 2 is not used here. Encryption
    // together with services gives 9.
    out[38] = static_cast<unsigned char>((IntValue(*found[3]) ? 1 : 0) + (IntValue(*found[4]) ? 2 : 0) +
                                         (IntValue(*found[5]) ? 8 : 0));
    if (op.close == Close::ReRegistration)
        out.push_back(pending_reason);
    return 0;
}

int Fiscal_store_cmd_1_1::closing_data(const DocOp& op, const REQ_DATA_LIST& list, std::vector<unsigned char>& out)
{
    out.clear();
    switch (op.close) {
    case Close::None:
        return 0;
    case Close::Registration:
    case Close::ReRegistration:
        return registration_closing(op, list, out);
    case Close::Receipt: {
        const req_data_struct* type = FindTag(list, FN_TAG_OPERATION_TYPE);
        const req_data_struct* total = FindTag(list, FN_TAG_TOTAL);
        const int missing = (type ? 0 : 1) + (total ? 0 : 1);
        if (missing) {
            FS_LOG(6, "Fiscal_store:: %d requisites not founded!\n", missing);
            return -1;
        }
        // Eleven bytes: five of date, one of operation type and five of total, low byte first. The
        // total must stay below 2^40, as higher bytes are cut off.
        unsigned char* p = param_buf + FS_PRM_RECEIPT_END;
        date_to_data_load(p);
        p[5] = static_cast<unsigned char>(IntValue(*type));
        Le(p + 6, IntValue(*total), 5);
        out.assign(p, p + 11);
        return 0;
    }
    case Close::FnClose: {
        const req_data_struct* reg = FindTag(list, FN_TAG_KKT_REG_NUMBER);
        if (!reg) {
            FS_LOG(6, "Fiscal_store:: %d requisites not founded!\n", 1);
            return -1;
        }
        std::string regNum = TextValue(*reg);
        // The number has a 20-byte field; a longer one cannot be the register's.
        if (regNum.size() > 20) {
            FS_LOG(6, "Fiscal_store::fs_close Wrong kkt reg num!\n");
            return -1;
        }
        symbol_complite(regNum, 1, " ", 20);
        // The 25 bytes are the date and the register number padded with spaces to 20.
        out.assign(25, 0);
        date_to_data_load(out.data());
        std::memcpy(&out[5], regNum.data(), 20);
        return 0;
    }
    }
    return 0;
}

// Runs one document from its list to the closing. Returns 0 when it is closed, -1 for a failed
// exchange or unusable requisites, -4 if the shift is in the wrong state, -7 and -16 for the
// matching storage codes, and -100 if the user raised the abort flag. Without that flag the
// repeats have no limit of their own.
int Fiscal_store_cmd_1_1::run_document(const DocOp& op, const REQ_DATA_LIST& list)
{
    // The log is emptied first, so afterwards it shows the exchanges of this document alone.
    if (answ_log)
        answ_log->clear();
    std::vector<unsigned char> stlv;
    // The STLV is built before the first command, so a bad requisite is found while no document
    // has been started.
    if (build_document(op, list, stlv) != 0)
        return -1;

    if (op.shiftCheck) {
        if (op.shiftCheck == 2)
            FS_LOG(6, "Fiscal_store::fs_close_shift STLV create succeed!\n");
        uint8_t open = 0;
        // fs_status_get reports through the member pointer, which may be null. Pointing it at a
        // local variable gets the state in either case; the user's pointer is put back before the
        // first return, and the user's variable then receives the value.
        uint8_t* saved = shift_open;
        shift_open = &open;
        const int r = fs_status_get();
        shift_open = saved;
        if (saved)
            *saved = open;
        if (r != 0)
            return -1;
        if ((op.shiftCheck == 1 && open) || (op.shiftCheck == 2 && !open))
            return -4;
    }

    // Start.
    if (op.start == Start::ReRegKind) {
        // Repeats the start until the storage answers 0. Code 2 first cancels the document in
        // progress; other codes just lead to another try. Besides success, only a failed exchange
        // or the abort flag ends the loop.
        for (;;) {
            if (aborted())
                return -100;
            if (send_start(op, false) != 0)
                return -1;
            if (rbuf[3] == 0)
                break;
            if (rbuf[3] == 2)
                fs_doc_cancel();
        }
    } else {
        if (send_start(op, false) != 0)
            return -1;
        const uint8_t code = rbuf[3];
        // The mask drops bit 7, so 0x87 is treated as 7.
        if (op.code7AtStart && (code & 0x7F) == 7)
            return -7;
        if (op.receipt && (code & 0x16) == 0x16)
            return -16;
    }
    if (fs_stlv_data_send(stlv) != 0)
        return -1;
    // Built once, ahead of the loop, so a repeated closing sends the same bytes, its date
    // included.
    std::vector<unsigned char> closing;
    if (closing_data(op, list, closing) != 0)
        return -1;

    // Each round sends the closing and judges the result. If it did not succeed, the start and the
    // data are sent again, because the next closing needs a complete document before it.
    for (bool first = true;; first = false) {
        if (cmd_send(op.closeCmd, closing.empty() ? nullptr : closing.data(),
                     static_cast<unsigned short>(closing.size())) != 0)
            return -1;
        // Copied at once: the cancel and status exchanges below overwrite rbuf, while the
        // decisions further down still depend on this code.
        const uint8_t code = rbuf[3];
        answ_code_parse();
        if (op.docType == 21) {
            if ((code & 0x7F) == 7) {
                fs_doc_cancel();
                return -7;
            }
            // The report has to be parsed before command 0x20 goes out, as that answer replaces it
            // in rbuf. The second exchange supplies the number of the first unsent document from
            // data offset 4. Document 21 ends here and does not repeat.
            calc_state_parse();
            if (cmd_send(0x20, nullptr, req_len) != 0)
                return -1;
            if (first_unsent)
                *first_unsent = uchar_to_uint32_convert(rbuf + 4 + 4);
            FS_LOG(6, "FS::First doc in queue to OFD have %d num\n", static_cast<int>(uchar_to_uint32_convert(rbuf + 8)));
            return 0;
        }
        if ((code & 0x7F) == 7 && (first || !op.shiftOp)) {
            if (op.receipt)
                return -7;
            // Except for receipts the open document is cancelled first; if that exchange fails,
            // the result is -1 instead of -7.
            return fs_doc_cancel() == 0 ? -7 : -1;
        }
        // The numbers are taken now, while rbuf still holds the closing answer; the status query
        // below would replace it.
        if (code == 0) {
            switch (op.parse) {
            case Parse::Shift:
                // A shift answer has two bytes ahead of the document number, which are not read
                // here.
                fd_number_parse(6);
                fpd_number_parse(10);
                break;
            case Parse::Receipt: fs_reciept_param_parse(); break;
            case Parse::Registration: fs_registration_answer_parse(); break;
            case Parse::None: break;
            }
        }
        bool success = false;
        if (op.success == Success::Code0) {
            success = code == 0;
        } else {
            uint8_t flag = 0;
            uint8_t* target = op.success == Success::Fiscal ? fs_fiscal : fs_closed;
            // A reference to the member pointer itself, so that the status query can be steered
            // into the local flag and the user's pointer restored straight after. It works for a
            // null pointer too. A failed status query leaves flag at 0 and counts as no success,
            // which leads to a new round rather than to -1.
            uint8_t*& member = op.success == Success::Fiscal ? fs_fiscal : fs_closed;
            member = &flag;
            const int r = fs_status_get();
            member = target;
            if (target)
                *target = flag;
            success = r == 0 && flag;
        }
        if (success)
            return 0;
        // The flag is looked at after an unsuccessful closing only, so an abort raised during a
        // successful one does not undo the result and stays set for the next operation.
        if (aborted())
            return -100;
        if (send_start(op, true) != 0)
            return -1;
        if (op.receipt && rbuf[3] == 0x16)
            return -16;
        if (fs_stlv_data_send(stlv) != 0)
            return -1;
    }
}

namespace {

const char* const kCountMsg = "Fiscal_store::fiscal document consists %d requisites\n";

}  // namespace

// Success is read from the fiscal flag of the storage status, not from the code of the closing
// command.
int Fiscal_store_cmd_1_1::fs_reg_send(const REQ_DATA_LIST& list)
{
    const DocOp op = {1, 0x02, Start::RegKind, 0, 0x03, Close::Registration, Success::Fiscal, Parse::Registration,
                      false, false, 0, false,
                      "Fiscal_store::fs_registration req lis pars failed!\n", kCountMsg,
                      "Fiscal_store::fs_registration STLV create failed!\n",
                      "Fiscal_store::fs_registration Wrong INN!\n",
                      "Fiscal_store::fs_registration Wrong kkt reg num!\n"};
    return run_document(op, list);
}

int Fiscal_store_cmd_1_1::fs_re_reg_send(const REQ_DATA_LIST& list, uint8_t reason)
{
    // Checked first, so that no document is left open for a bad reason.
    if (reason < 2 || reason > 4)
        return -1;
    // Kept in a member because registration_closing appends it to the closing data. It has to be
    // set before run_document is called.
    pending_reason = reason;
    const DocOp op = {11, 0x02, Start::ReRegKind, 0, 0x03, Close::ReRegistration, Success::Code0,
                      Parse::Registration, false, false, 0, false,
                      "Fiscal_store::fs_re_registration req lis pars failed!\n", kCountMsg,
                      "Fiscal_store::fs_re_registration STLV create failed!\n",
                      "Fiscal_store::fs_re_registration Wrong INN!\n",
                      "Fiscal_store::fs_re_registration Wrong kkt reg num!\n"};
    return run_document(op, list);
}

// Refuses with -4 if a shift is already open. The start sends the date, and the closing command
// 0x12 goes without data.
int Fiscal_store_cmd_1_1::fs_open_shift_send(const REQ_DATA_LIST& list)
{
    const DocOp op = {2, 0x11, Start::DateAt, FS_PRM_OPEN_SHIFT_DT, 0x12, Close::None, Success::Code0, Parse::Shift,
                      true, false, 1, true,
                      "Fiscal_store::fs_open_shift req lis pars failed!\n",
                      "Fiscal_store::fiscal documen consists %d requisites\n",
                      "Fiscal_store::fs_open_shift STLV create failed!\n", "", ""};
    return run_document(op, list);
}

// The mirror of opening: an already closed shift gives -4.
int Fiscal_store_cmd_1_1::fs_close_shift_send(const REQ_DATA_LIST& list)
{
    const DocOp op = {5, 0x13, Start::DateAt, FS_PRM_CLOSE_SHIFT_DT, 0x14, Close::None, Success::Code0, Parse::Shift,
                      true, false, 2, true,
                      "Fiscal_store::fs_close_shift req list pars failed!\n", kCountMsg,
                      "Fiscal_store::fs_close_shift STLV create failed!\n", "", ""};
    return run_document(op, list);
}

int Fiscal_store_cmd_1_1::fs_receipt_send(const REQ_DATA_LIST& list)
{
    const DocOp op = {3, 0x15, Start::DateAt, FS_PRM_RECEIPT_DT, 0x16, Close::Receipt, Success::Code0, Parse::Receipt,
                      true, true, 0, false,
                      "Fiscal_store::fs_receipt req lis pars failed!\n", kCountMsg,
                      "Fiscal_store::fs_receipt STLV create failed!\n", "", ""};
    return run_document(op, list);
}

// Differs from fs_receipt_send in the start command, 0x17, and the date slot; the document type,
// the closing command 0x16 and its data are the same.
int Fiscal_store_cmd_1_1::fs_receipt_cor_send(const REQ_DATA_LIST& list)
{
    const DocOp op = {3, 0x17, Start::DateAt, FS_PRM_COR_DT, 0x16, Close::Receipt, Success::Code0, Parse::Receipt,
                      true, true, 0, false,
                      "fs_receipt_cor req lis pars failed!\n", "fiscal document consists %d requisites\n",
                      "fs_receipt_cor STLV create failed!\n", "", ""};
    return run_document(op, list);
}

// Closes the storage itself: the closing data is the date and the register number, and the
// operation succeeds once the status shows the closed flag.
int Fiscal_store_cmd_1_1::fs_close_cor_send(const REQ_DATA_LIST& list)
{
    const DocOp op = {6, 0x04, Start::Empty, 0, 0x05, Close::FnClose, Success::Closed, Parse::Registration,
                      false, false, 0, false,
                      "fs_close req lis pars failed!\n", "fiscal document consists %d requisites\n",
                      "Fiscal_store::fs_close STLV create failed!\n", "", ""};
    return run_document(op, list);
}

// Sends the closing once and then asks for the first unsent document; the Success and Parse
// settings are not reached for type 21.
int Fiscal_store_cmd_1_1::fs_calc_state_report(const REQ_DATA_LIST& list)
{
    const DocOp op = {21, 0x18, Start::DateAt, FS_PRM_CALC_DT, 0x19, Close::None, Success::Code0, Parse::None,
                      true, false, 0, false,
                      "fs_calc_state req lis pars failed!\n", "fiscal document consists %d requisites\n",
                      "Fiscal_store::fs_calc_state STLV create failed!\n", "", ""};
    return run_document(op, list);
}

// ---- registration, format 1.1 ----

namespace {

// Bit i of value is printed under names[i], so the order of the name arrays follows the bits.
void LogBits(const char* head, uint8_t value, const char* const* names, int count)
{
    FS_LOG(7, "%s", head);
    for (int i = 0; i < count; ++i)
        FS_LOG(7, "%s = %d", names[i], (value >> i) & 1);
}

}  // namespace

// Registers in a single pass with commands 0xA2, 0x07 and 0xA3, without the repeats of
// run_document. It returns 0, -1 or the positive code of a refusal, and fills data->answer only on
// success. The sizes and ranges are tested ahead of 0xA2.
int Fiscal_store_cmd_1_1::fs_registration(FS_REG_DATA* data)
{
    FS_LOG(7, "FS REGISTRATION");
    if (!data) {
        FS_LOG(3, "NULL POINTER");
        return -1;
    }
    static const char* const kTypeNames[3] = {"ACTIVATION_NEW", "ACTIVATION_REPLACE", "REG_DATA_CHANGE"};
    if (data->reg_type > 2) {
        FS_LOG(3, "WRONG REGISTRATION TYPE!");
        return -1;
    }
    FS_LOG(7, "%s", kTypeNames[data->reg_type]);
    if (data->reg_type == 2 && data->reasons > 0x80000000u) {
        FS_LOG(3, "WRONG REGISTRATION CODE!");
        return -1;
    }
    if (data->user_inn.size() > 12) {
        FS_LOG(3, "WRONG USER INN SIZE!");
        return -1;
    }
    if (data->reg_num.size() > 20) {
        FS_LOG(3, "WRONG REG NUM FULL SIZE!");
        return -1;
    }
    if (data->tax_systems > 63) {
        FS_LOG(3, "WRONG TAX SYSTEMS!");
        return -1;
    }
    // 63 allows six mode bits and the 15 below four sign bits, matching the six and four names
    // printed by LogBits.
    if (data->mode > 63) {
        FS_LOG(3, "WRONG FS MODE = 0x%02x!", data->mode);
        return -1;
    }
    if (data->add_signs > 15) {
        FS_LOG(3, "WRONG ADDITIONAL KKT MODE = 0x%02x!", data->add_signs);
        return -1;
    }
    if (data->ofd_inn.size() > 12) {
        FS_LOG(3, "WRONG OFD INN SIZE!");
        return -1;
    }

    std::string inn = data->user_inn;
    symbol_complite(inn, 1, " ", 12);
    FS_LOG(7, "USER INN %s", inn.c_str());
    std::string regNum = data->reg_num;
    // Zeros go in front up to 16 characters, then spaces behind up to 20: "1234567" becomes nine
    // zeros, the seven digits and four spaces. In the other order the text would already be 20
    // long and no zero would be added.
    symbol_complite(regNum, 0, "0", 16);
    symbol_complite(regNum, 1, " ", 20);
    FS_LOG(7, "KKT REG NUM %s", regNum.c_str());
    static const char* const kModes[6] = {"ENCRYPTION", "AUTONOMOUS", "AUTOMATIC", "SERVICES", "BCO", "INTERNET"};
    static const char* const kSigns[4] = {"EXCISABLE_GOODS", "GAMBLING", "LOTTERY", "PRINTER_MACHINE"};
    LogBits("FS AND KKT MODE", data->mode, kModes, 6);
    LogBits("ADDITIONAL KKT SIGNS", data->add_signs, kSigns, 4);
    std::string ofdInn;
    // In autonomous mode the INN of the operator is replaced by twelve zeros, whatever the caller
    // supplied.
    if (data->mode & FS_MODE_AUTONOMOUS) {
        ofdInn = "000000000000";
    } else {
        ofdInn = data->ofd_inn;
        symbol_complite(ofdInn, 1, " ", 12);
    }
    FS_LOG(7, "OFD INN %s", ofdInn.c_str());

    unsigned char type = data->reg_type;
    if (cmd_send(0xA2, &type, 1) != 0) {
        FS_LOG(3, "FS CONNECT ERROR!");
        return -1;
    }
    if (rbuf[3] != 0) {
        FS_LOG(3, "COMMAND IS NOT COMPLITE!");
        return rbuf[3];
    }

    if (!data->req_list) {
        FS_LOG(3, "NULL POINTER");
        return -1;
    }
    REQ_LIST reqs;
    if (fs_req_list_pars(*data->req_list, reqs) != 0) {
        FS_LOG(3, "REQUISITES LIST PARS FAILED!\n");
        return -1;
    }
    FS_LOG(6, "FISCAL DOCUMENT CONSISTS %d REQUISITES\n", static_cast<int>(reqs.size()));
    std::vector<unsigned char> stlv;
    if (requisites.stlv_create(1, reqs, stlv) != 0) {
        FS_LOG(3, "STLV CREATE FAILED!");
        return -1;
    }
    if (fs_stlv_data_send(stlv) != 0) {
        FS_LOG(3, "FS CONNECT ERROR!");
        return -1;
    }
    // This is the answer to the last TLV sent.
    if (rbuf[3] != 0) {
        FS_LOG(3, "COMMAND IS NOT COMPLITE!");
        return rbuf[3];
    }

    // The fields have fixed widths and no separators, so the padding above decides where each one
    // lands: 5 + 12 + 20 + 3 + 12 = 52 bytes, or 56 with the reasons. The date comes from the
    // caller, not from the clock.
    std::vector<unsigned char> req;
    req.insert(req.end(), data->date_time, data->date_time + 5);
    req.insert(req.end(), inn.begin(), inn.end());
    req.insert(req.end(), regNum.begin(), regNum.end());
    req.push_back(data->tax_systems);
    req.push_back(data->mode);
    req.push_back(data->add_signs);
    req.insert(req.end(), ofdInn.begin(), ofdInn.end());
    // A new activation, type 0, has no reasons field; types 1 and 2 add it as four bytes, low byte
    // first.
    if (data->reg_type == 1 || data->reg_type == 2) {
        unsigned char reasons[4];
        Le(reasons, data->reasons, 4);
        req.insert(req.end(), reasons, reasons + 4);
    }
    if (cmd_send(0xA3, req.data(), static_cast<unsigned short>(req.size())) != 0) {
        FS_LOG(3, "FS CONNECT ERROR!");
        return -1;
    }
    if (rbuf[3] != 0) {
        FS_LOG(3, "COMMAND IS NOT COMPLITE!");
        return rbuf[3];
    }
    data->answer.fd = uchar_to_uint32_convert(rbuf + 4);
    data->answer.fpd = uchar_to_uint32_convert(rbuf + 8);
    FS_LOG(7, "FD %lu", static_cast<unsigned long>(data->answer.fd));
    FS_LOG(7, "FPD %lu", static_cast<unsigned long>(data->answer.fpd));
    FS_LOG(7, "REGISTRATION COMLITE");
    return 0;
}
