// Fuzzes the storage library's requisite lists and STLV builder with
// arbitrary tags, values and lengths against a small dictionary, and the
// core's reader of a document's TLVs (the one the reprint reads positions
// with) over what was built and over raw input. Every STLV built must be
// exactly as long as sized and must read back as a chain of TLVs in which
// every element of its list is found.
// Input: [operation][tag index][length][value bytes]... ; operations from
// 0xF0 read the value bytes as TLVs instead.
#include "fuzz_root.h"

#include "fnlink_1_1/fs_stlv.h"
#include "print_archive.h"

#include <cstdlib>
#include <vector>

namespace {

Requisite Entry(uint16_t tag, uint8_t type, uint16_t maxLen, uint8_t fixed)
{
    Requisite r;
    r.tag = tag;
    r.type = type;
    r.max_len = maxLen;
    r.fixed = fixed;
    return r;
}

const std::vector<Requisite> kDict = {
    Entry(1048, REQ_T_STRING, 256, 0), Entry(1018, REQ_T_STRING, 12, 1), Entry(1037, REQ_T_STRING, 20, 1),
    Entry(1209, REQ_T_BYTES, 1, 1),    Entry(1162, REQ_T_BYTES, 32, 0),  Entry(1040, REQ_T_UINT32, 4, 1),
    Entry(1038, REQ_T_UINT32, 4, 1),   Entry(1020, REQ_T_VLN, 6, 0),     Entry(1023, REQ_T_FVLN, 8, 0),
    Entry(1059, REQ_T_BLOCK, 1024, 0), Entry(1199, REQ_T_UINT16, 2, 1),  Entry(1, REQ_T_INT32, 4, 1),
};

uint16_t Le16(const std::vector<unsigned char>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

void CheckStlv(const std::vector<unsigned char>& out, unsigned sized, const REQ_LIST& list)
{
    if (out.size() != sized || out.size() < 4)
        std::abort();
    if (Le16(out, 2) != out.size() - 4)
        std::abort();
    const uint16_t body = static_cast<uint16_t>(out.size() - 4);
    for (const Requisite& r : list) {
        ArchiveTagCopy found;
        if (getWareTlv(r.tag, out.data() + 4, body, &found) != 1 || found.tag != r.tag)
            std::abort();
    }
}

// Raw bytes as the TLVs of a position, as the reprint reads them.
void ReadTlvs(const uint8_t* value, size_t n)
{
    const uint16_t length = static_cast<uint16_t>(n);
    for (const Requisite& r : kDict) {
        ArchiveTagCopy found;
        if (getWareTlv(r.tag, value, length, &found) == 1 && (found.tag != r.tag || found.length > 256 ||
                                                               found.value[found.length] != 0))
            std::abort();
    }
    if (PrintArchive_RateFromTaxTags(value, length) > 6)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in{data, size};
    Requisites_lib_1_1 lib;
    lib.req_dict = &kDict;
    REQ_LIST list;
    for (int ops = 0; in.left() > 0 && ops < 256; ++ops) {
        const uint8_t op = in.byte();
        const uint8_t pick = in.byte();
        // Mostly known tags; sometimes a tag the dictionary lacks.
        const uint16_t tag = pick < 240 ? kDict[pick % kDict.size()].tag : static_cast<uint16_t>(pick * 7);
        size_t n = in.u16() % 1200;
        const uint8_t* value = in.take(n);
        if (op >= 0xF0) {
            ReadTlvs(value, n);
            continue;
        }
        switch (op % 6) {
        case 0:
            lib.tlv_to_list_add_str(tag, std::string(reinterpret_cast<const char*>(value), n), list);
            break;
        case 1:
            lib.tlv_to_list_add_int32(tag, static_cast<int32_t>(n * 2654435761u), list);
            break;
        case 2:
            lib.tlv_to_list_add_uch(tag, value, static_cast<uint16_t>(n), list);
            break;
        case 3:
            lib.vln_to_list_add(tag, value, static_cast<uint16_t>(n), list);
            break;
        case 4: {
            const unsigned sized = lib.stlv_len_clc(list);
            std::vector<unsigned char> out;
            const size_t before = list.size();
            if (lib.stlv_create(static_cast<uint16_t>(pick), list, out) == 0)
                CheckStlv(out, sized, list);
            else if (list.size() != before)
                std::abort();  // a refused list is kept
            break;
        }
        default: {
            Requisite found;
            if (lib.req_search(tag, found) == 0 && found.tag != tag)
                std::abort();
            lib.req_name_search(tag);
            lib.doc_name_search(static_cast<uint16_t>(pick));
            break;
        }
        }
        // An element never announces more bytes than it holds.
        for (const Requisite& r : list)
            if (r.len > r.str_buf.size() + r.data_buf.size() && r.type != REQ_T_UINT16 && r.type != REQ_T_UINT32 &&
                r.type != REQ_T_INT32)
                std::abort();
    }
    return 0;
}
