// Building TLV and STLV data from the dictionary's rows.
#include "EncodeConvertor.h"
#include "g_log.h"
#include "logstore/logstore.h"
#include "requisites.h"

#include <algorithm>
#include <cstring>
#include <syslog.h>

namespace {

using Requisite = Requisites::Requisite;

// Writes the low n bytes of value, least significant first, and drops the rest. For tag 1000,
// which is 0x03E8, the bytes are E8 03. n must not exceed 8, since a shift by 64 bits or more is
// undefined.
void putLe(uint8_t* out, uint64_t value, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Bytes one list member takes in the encoding.
uint32_t memberSize(const Requisite& r)
{
    // An STLV member already carries its own tag and length inside its bytes. Any other member
    // gets two bytes of tag and two of length, so a text of 5 bytes takes 9. stlv_create must
    // advance by the same amounts.
    return r.type == Requisites::STLV ? r.cur_len : 4u + r.cur_len;
}

}  // namespace

// Appends a BYTES or STLV value; an unknown tag or another type returns -1 and leaves the list as
// it was. Data for an STLV tag must include its inner header, because stlv_create copies it
// without adding one.
int Requisites::tlv_to_list_add_uch(uint16_t tag, const uint8_t* data, uint16_t len, std::vector<Requisite>& list) const
{
    Requisite r;
    if (req_search(tag, &r) != 0)
        return -1;
    if (r.type != BYTES && r.type != STLV) {
        logINFO_c(0, "Requisites::wrong type of value!");
        return -1;
    }
    // Tag 1077 is fixed at 6 bytes, so 7 given bytes are cut to 6, while 5 bytes for tag 1206 are
    // padded with zeros to 328.
    r.cur_len = r.len_fix ? r.max_len : std::min(len, r.max_len);
    r.bytes_value.assign(r.cur_len, 0);
    if (data)
        std::copy(data, data + std::min(len, r.cur_len), r.bytes_value.begin());
    list.push_back(std::move(r));
    return 0;
}

// The text must be in CP866 already, as nothing is converted here. The terminating zero is not
// stored. Tag 1018 is fixed at 12, so a 10-character text gets two zero bytes at the end; tag 1021
// is variable, so 70 characters are silently cut to 64.
int Requisites::tlv_to_list_add_str(uint16_t tag, const char* text, std::vector<Requisite>& list) const
{
    Requisite r;
    if (req_search(tag, &r) != 0)
        return -1;
    if (r.type != ASCII) {
        logINFO_c(0, "Requisites::wrong type of value");
        return -1;
    }
    const size_t n = text ? std::strlen(text) : 0;
    r.cur_len = r.len_fix ? r.max_len : static_cast<uint16_t>(std::min<size_t>(n, r.max_len));
    r.text_value.assign(r.cur_len, 0);
    if (text)
        std::copy(text, text + std::min<size_t>(n, r.cur_len), r.text_value.begin());
    list.push_back(std::move(r));
    return 0;
}

int Requisites::tlv_to_list_add_int32(uint16_t tag, int32_t value, std::vector<Requisite>& list) const
{
    Requisite r;
    if (req_search(tag, &r) != 0)
        return -1;
    if (r.type != INT16 && r.type != INT32 && r.type != UNIXTIME) {
        logINFO_c(0, "Requisites::wrong type of value");
        return -1;
    }
    // The width comes from the dictionary: 2 bytes for tag 2, 4 for tag 1040. The value is stored
    // whole and reduced to that width only when stlv_create writes it.
    r.cur_len = r.len_fix ? r.max_len : 4;
    r.int_value = value;
    list.push_back(std::move(r));
    return 0;
}

// Here the caller has already encoded the number, and len is taken as given, without applying
// max_len or len_fix. A null data pointer gives len zero bytes.
int Requisites::vln_to_list_add(uint16_t tag, const uint8_t* data, uint16_t len, std::vector<Requisite>& list) const
{
    logINFO_c(0, "=============================================================");
    logINFO_c(0, "Requisites::vln_to_list_add");
    Requisite r;
    if (req_search(tag, &r) != 0)
        return -1;
    logINFO_c(0, "Requisites::req initialization");
    if (r.type != VLN && r.type != FVLN) {
        logINFO_c(0, "Requisites::wrong type of value");
        return -1;
    }
    r.cur_len = len;
    r.bytes_value.assign(len, 0);
    if (data)
        std::copy(data, data + len, r.bytes_value.begin());
    list.push_back(std::move(r));
    return 0;
}

int32_t Requisites::stlv_len_clc(const std::vector<Requisite>* list) const
{
    // Starts with the 4 bytes of the outer header, so a null or empty list gives 4, not 0.
    uint32_t total = 4;
    if (list)
        for (const Requisite& r : *list)
            total += memberSize(r);
    return total > 0xFFFF ? -1 : static_cast<int32_t>(total);
}

// Packs the list into out and empties it on success. The written size is not returned, so callers
// must take it from stlv_len_clc beforehand. On failure both the list and the buffer are left
// untouched.
int Requisites::stlv_create(uint16_t tag, std::vector<Requisite>& list, uint8_t* out, size_t outSize) const
{
    logDBG_c(0, "=====================STLV PACK CREATE=====================");
    logDBG_c(0, "REQUISITES QUANTITY = %d", static_cast<int>(list.size()));
    if (list.empty()) {
        logERR_c(0, "REQUISITES LIST IS EMPTY!");
        return -1;
    }
    const int32_t total = stlv_len_clc(&list);
    if (total < 0) {
        logERR_c(0, "STLV PACKAGE TOO LONG!");
        return -1;
    }
    // This is the only bounds check. The writes below rely on it, and on total having been
    // computed from the same cur_len values they use.
    if (!out || outSize < static_cast<size_t>(total)) {
        logERR_c(0, "STLV BUFFER TOO SMALL! %zu < %d", outSize, total);
        return -1;
    }
    putLe(out, tag, 2);
    // The length field leaves out the header itself: a package of 365 bytes stores 361, written as
    // 69 01.
    putLe(out + 2, static_cast<uint64_t>(total - 4), 2);
    size_t pos = 4;
    for (const Requisite& r : list) {
        if (r.type == STLV) {
            // The member is complete already; a short buffer gives zero bytes.
            std::fill(out + pos, out + pos + r.cur_len, 0);
            std::copy(r.bytes_value.begin(), r.bytes_value.begin() + std::min<size_t>(r.cur_len, r.bytes_value.size()),
                      out + pos);
            pos += r.cur_len;
            continue;
        }
        putLe(out + pos, r.tag, 2);
        putLe(out + pos + 2, r.cur_len, 2);
        pos += 4;
        const std::vector<uint8_t>* value = nullptr;
        switch (r.type) {
        case INT16:
        case INT32:
        case UNIXTIME:
            // The adders give integer tags their width as cur_len.
            putLe(out + pos, static_cast<uint64_t>(r.int_value), std::min<int>(r.cur_len, 8));
            // putLe handles at most 8 bytes, so a wider field is filled up with zeros to keep the
            // declared length true.
            std::fill(out + pos + std::min<int>(r.cur_len, 8), out + pos + r.cur_len, 0);
            break;
        case ASCII: value = &r.text_value; break;
        default: value = &r.bytes_value; break;
        }
        if (value) {
            // Zeros go in first so that a value shorter than cur_len still fills its field and no
            // old buffer content ends up in the package.
            std::fill(out + pos, out + pos + r.cur_len, 0);
            std::copy(value->begin(), value->begin() + std::min<size_t>(r.cur_len, value->size()), out + pos);
        }
        pos += r.cur_len;
    }
    logDBG_c(0, "STLV PACKAGE: ");
    if (getLogLevel() > 5) {
        std::string dump;
        for (int32_t i = 0; i < total; ++i) {
            char b[8];
            std::snprintf(b, sizeof b, "0x%02x ", out[i]);
            dump += b;
            if ((i + 1) % 20 == 0)
                dump += "\n";
        }
        logDBG_c(0, "%s\n", dump.c_str());
    }
    req_list_erase(&list);
    return 0;
}

// Type 1 selects 2 bytes, 255 selects 5 and any other type 4; the result is the number of bytes
// written, or 0 for a null out. The value 500 with type 1 gives F4 01 and returns 2.
int Requisites::uint_to_uchar_convert(uint64_t value, uint8_t type, uint8_t* out)
{
    const int n = type == 1 ? 2 : type == 255 ? 5 : 4;
    if (out)
        putLe(out, value, n);
    return out ? n : 0;
}

// An empty list also returns -1, so that result does not by itself mean that anything is left in
// the list.
int Requisites::req_list_erase(std::vector<Requisite>* list) const
{
    logINFO_c(0, "REQ LIST ERASE");
    if (!list) {
        logERR_c(0, "NULL POINTER!");
        return -1;
    }
    if (list->empty())
        return -1;
    list->clear();
    return 0;
}

// Encodes one sample of each kind except the VLN types and counts the adders that fail. The
// members take 9, 10, 328, 6 and 8 bytes, which with the header makes 365.
int Requisites::test_stlv_create() const
{
    logINFO_c(0, "Requisites::test_stlv_create");
    std::vector<Requisite> list;
    int failed = 0;
    const uint8_t fp[] = {1, 2, 3, 4, 5, 6, 7};
    const uint8_t message[] = {7, 8, 9, 10, 11};
    failed += tlv_to_list_add_str(1000, CP866_TEXT("АБВГД"), list) == -1;
    failed += tlv_to_list_add_uch(1077, fp, sizeof fp, list) == -1;
    failed += tlv_to_list_add_uch(1206, message, sizeof message, list) == -1;
    failed += tlv_to_list_add_int32(2, 500, list) == -1;
    failed += tlv_to_list_add_int32(1040, 500000, list) == -1;
    // Has to be taken before stlv_create, which empties the list when it succeeds.
    const int32_t size = stlv_len_clc(&list);
    bool encoded = false;
    if (size > 0) {
        std::vector<uint8_t> buf(static_cast<size_t>(size));
        encoded = stlv_create(5, list, buf.data(), buf.size()) == 0;
    }
    if (failed == 0 && encoded) {
        logINFO_c(0, "Requisites::test finished without errors!");
        return 0;
    }
    logINFO_c(0, "Requisites::test finished with errors!");
    return -1;
}
