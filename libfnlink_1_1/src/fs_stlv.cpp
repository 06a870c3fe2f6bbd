// Requisite lists and STLV documents: every add looks the tag up in the
// user's dictionary and copies the entry with the value's length and bytes;
// stlv_create writes the list in order behind the 4-byte head and consumes it.
// Integer requisites write exactly the bytes their length announces, so the
// STLV's length fields always match the bytes behind them.
#include "fnlink_1_1/fs_stlv.h"

#include <cstdio>
#include <cstring>

#include "fnlink_1_1/fs_log.h"
#include "platform/cp866.h"

namespace {

// Turns tagged values into one byte document with the low byte first in its integers. The add
// methods share lookup(), which copies a dictionary entry and filters it by type; each then sets
// the length and one value field and appends the copy to the caller's list. stlv_create sizes that
// list with stlv_len_clc, writes it in order and empties it, so a filled list serves one document.
// The dictionary and the name list are reached through pointers set from outside, and without a
// dictionary every add fails. A failed add or build returns -1 and leaves the list as it was.
struct DocName {
    uint16_t type;
    const char* name;  // UTF-8 source text; given out as CP866
};

const DocName kDocNames[] = {
    {1, "Отчёт о регистрации"},
    {2, "Отчёт об открытии смены"},
    {3, "Кассовый чек"},
    {4, "Бланк строгой отчетности"},
    {5, "Отчёт о закрытии смены"},
    {6, "Отчёт о закрытии фискального накопителя"},
    {7, "Подтверждение оператора"},
    {11, "Отчёт об изменении параметров регистрации"},
    {21, "Отчёт о текущем состоянии расчетов"},
    {31, "Кассовый чек коррекции"},
    {41, "Бланк строгой отчетности коррекции"},
};

std::string Cp866(const char* utf8)
{
    std::string out;
    Cp866_FromUtf8(utf8, std::strlen(utf8), &out, false);
    return out;
}

// Writes two bytes with no bounds check, so the caller must have sized the buffer first; 0x0412
// goes out as 12 04.
void PutLe16(std::vector<unsigned char>& out, size_t at, uint16_t v)
{
    out[at] = static_cast<unsigned char>(v & 0xFF);
    out[at + 1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

Requisites_lib_1_1::Requisites_lib_1_1()
    : t_uint16(REQ_T_UINT16), t_uint32(REQ_T_UINT32), t_int32(REQ_T_INT32), t_string(REQ_T_STRING),
      t_bytes(REQ_T_BYTES), t_block(REQ_T_BLOCK), t_vln(REQ_T_VLN), t_fvln(REQ_T_FVLN), t_none(REQ_T_NONE),
      c1(1), c2(0), c3(1), c4(2), c5(4)
{
}

// The first entry with the tag wins, so a later duplicate is never reached. On a miss the output
// stays untouched, and a null dictionary counts as a miss.
int Requisites_lib_1_1::req_search(uint16_t tag, Requisite& out) const
{
    if (req_dict) {
        for (const Requisite& entry : *req_dict) {
            if (entry.tag == tag) {
                out = entry;
                return 0;
            }
        }
    }
    FS_LOG(6, "Requisites::requisite % d not found!\n", tag);
    return -1;
}

std::string Requisites_lib_1_1::req_name_search(uint16_t tag) const
{
    if (req_names)
        for (const REQ_NAME& entry : *req_names)
            if (entry.tag == tag)
                return entry.name;
    return std::string();
}

std::string Requisites_lib_1_1::doc_name_search(uint16_t type) const
{
    // The table is UTF-8, so the match is converted on each call, whereas req_name_search returns
    // its entry as stored.
    for (const DocName& d : kDocNames)
        if (d.type == type)
            return Cp866(d.name);
    FS_LOG(6, "Requisites::doc name not found!");
    return std::string();
}

int Requisites_lib_1_1::lookup(uint16_t tag, Requisite& out, const char* wrongTypeText, uint16_t typeMask) const
{
    if (req_search(tag, out) != 0)
        return -1;
    // This is a bit test, which lets callers accept several types by joining them with OR. The
    // output already holds the entry when the type is refused, so a caller must discard it on -1.
    if ((out.type & typeMask) == 0) {
        FS_LOG(6, "%s", wrongTypeText);
        return -1;
    }
    // Whatever value the dictionary entry carries must not leak into the document; tag, type and
    // length limits stay.
    out.str_buf.clear();
    out.data_buf.clear();
    out.int_val = 0;
    return 0;
}

int Requisites_lib_1_1::tlv_to_list_add_str(uint16_t tag, const std::string& text, REQ_LIST& list) const
{
    Requisite r;
    if (lookup(tag, r, "Requisites::wrong type of value\n", REQ_T_STRING) != 0)
        return -1;
    // Text beyond the limit is cut: 300 bytes against a max_len of 256 give 256. A fixed entry
    // takes max_len even for shorter text.
    size_t len = text.size() < r.max_len ? text.size() : r.max_len;
    if (r.fixed)
        len = r.max_len;
    r.len = static_cast<uint16_t>(len);
    // Zero filling comes before the copy, so a fixed entry of 10 bytes holding 6 characters ends
    // in four zero bytes.
    r.str_buf.assign(len, 0);
    if (len && !text.empty())
        std::memcpy(r.str_buf.data(), text.data(), text.size() < len ? text.size() : len);
    list.push_back(std::move(r));
    return 0;
}

int Requisites_lib_1_1::tlv_to_list_add_int32(uint16_t tag, int32_t value, REQ_LIST& list) const
{
    Requisite r;
    if (lookup(tag, r, "Requisites::wrong type of value\n", REQ_T_UINT16 | REQ_T_UINT32 | REQ_T_INT32) != 0)
        return -1;
    r.int_val = value;
    // A 2-byte integer announces the 2 bytes it writes.
    if (r.fixed)
        r.len = r.max_len;
    else
        r.len = r.type == REQ_T_UINT16 ? 2 : 4;
    list.push_back(std::move(r));
    return 0;
}

int Requisites_lib_1_1::tlv_to_list_add_uch(uint16_t tag, const unsigned char* bytes, uint16_t n,
                                            REQ_LIST& list) const
{
    Requisite r;
    if (lookup(tag, r, "Requisites::wrong type of value!\n", REQ_T_BYTES | REQ_T_BLOCK) != 0)
        return -1;
    // A null pointer is accepted only with a zero count, which gives an empty value, or all zeros
    // for a fixed entry.
    if (n && !bytes)
        return -1;
    const uint16_t len = (r.fixed || n > r.max_len) ? r.max_len : n;
    r.len = len;
    r.data_buf.assign(len, 0);
    if (bytes && n && len)
        std::memcpy(r.data_buf.data(), bytes, n < len ? n : len);
    list.push_back(std::move(r));
    return 0;
}

int Requisites_lib_1_1::vln_to_list_add(uint16_t tag, const unsigned char* bytes, uint16_t n, REQ_LIST& list) const
{
    Requisite r;
    if (lookup(tag, r, "Requisites::wrong type of value\n", REQ_T_VLN | REQ_T_FVLN) != 0)
        return -1;
    if (n && !bytes)
        return -1;
    // The caller's bytes are kept whole, with neither cut nor padding.
    r.len = n;
    if (n)
        r.data_buf.assign(bytes, bytes + n);
    list.push_back(std::move(r));
    return 0;
}

unsigned Requisites_lib_1_1::stlv_len_clc(const REQ_LIST& list) const
{
    // Starts with the head and must match what stlv_create writes, or its writes would miss the
    // buffer's end. Values of 6 and 1 bytes give 4 + 10 + 5 = 19; a block adds only its own bytes.
    unsigned total = 4;
    for (const Requisite& r : list)
        total += r.type == REQ_T_BLOCK ? r.len : r.len + 4u;
    FS_LOG(6, "Requisites::stlv package len = %d\n", static_cast<int>(total));
    return total;
}

int Requisites_lib_1_1::uint_to_uchar_convert(uint64_t value, uint8_t type, unsigned char* out) const
{
    // Any type other than REQ_T_UINT16 yields four bytes, so the output needs room for them.
    const int n = type == REQ_T_UINT16 ? 2 : 4;
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
    return n;
}

int Requisites_lib_1_1::stlv_create(uint16_t docType, REQ_LIST& list, std::vector<unsigned char>& out) const
{
    FS_LOG(6, "Requisites::requisites quantity = %d\n", static_cast<int>(list.size()));
    if (list.empty()) {
        FS_LOG(6, "Requisites::list is empty\n");
        return -1;
    }
    const unsigned total = stlv_len_clc(list);
    // The length field has 16 bits and leaves out the head, so at most 65535 bytes may follow it.
    if (total - 4 > 0xFFFF) {
        FS_LOG(3, "Requisites::stlv package too long: %u\n", total);
        return -1;
    }
    out.assign(total, 0);
    PutLe16(out, 0, docType);
    PutLe16(out, 2, static_cast<uint16_t>(total - 4));
    size_t at = 4;
    for (const Requisite& r : list) {
        // A block goes in raw, without a tag and length of its own.
        if (r.type != REQ_T_BLOCK) {
            PutLe16(out, at, r.tag);
            PutLe16(out, at + 2, r.len);
            at += 4;
        }
        switch (r.type) {
        case REQ_T_UINT16:
        case REQ_T_UINT32:
        case REQ_T_INT32: {
            // The low bytes of the value, zero past the eighth.
            const uint64_t v = static_cast<uint64_t>(r.int_val);
            for (unsigned i = 0; i < r.len; ++i)
                out[at + i] = i < 8 ? static_cast<unsigned char>((v >> (8 * i)) & 0xFF) : 0;
            break;
        }
        default: {
            const std::vector<unsigned char>& value = r.type == REQ_T_STRING ? r.str_buf : r.data_buf;
            // Taking the smaller size keeps the copy inside the value; bytes it does not cover
            // stay zero from the assign above.
            const size_t n = r.len < value.size() ? r.len : value.size();
            if (n)
                std::memcpy(out.data() + at, value.data(), n);
            break;
        }
        }
        // Advances by the announced length, not by the bytes copied, so the next tag lands where a
        // reader expects it.
        at += r.len;
    }
    if (getLogLevel_1_1() > 5) {
        FS_LOG(6, "Requisites::stlv package: \n");
        for (size_t i = 0; i < out.size(); ++i) {
            std::printf("0x%02x ", out[i]);
            if ((i + 1) % 20 == 0)
                std::printf("\n");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    // Reached only on success, so a refused list can still be corrected and built again.
    req_list_erase(list);
    return 0;
}

void Requisites_lib_1_1::req_clear(Requisite& req) const { req = Requisite(); }

void Requisites_lib_1_1::req_list_erase(REQ_LIST& list) const { list.clear(); }
