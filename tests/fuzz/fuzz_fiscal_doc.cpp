// Fuzzes the fiscal documents read back from the core: the TLV and STLV
// readers of the link, the receipt made from the requisites they give, the
// hex chunks the core sends them in, and the STLV builder whose output the
// readers must read back whole.
// Input: [operation][bytes]. Operation 0: the bytes as one STLV; 1: as a run
// of TLVs, read chunk by chunk as a document is; 2: as the core's hex text
// of a chunk; 3: as a script of [row][length][value bytes] for the builder.
#include "fuzz_main.h"

#include "bios.h"
#include "convert.h"
#include "receipt_new.h"
#include "requisites.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Requisite = Requisites::Requisite;

BIOS::RUS* g_rus = nullptr;

// A value read never holds more than its record announced.
void checkTree(const std::vector<Requisite>& list, size_t inputSize, int depth = 0)
{
    for (const Requisite& r : list) {
        if (r.cur_len + 4u > inputSize)
            std::abort();
        if (r.type == Requisites::ASCII && r.text_value.size() != r.cur_len)
            std::abort();
        if (r.bytes_value.size() > r.cur_len)
            std::abort();
        if (r.type != Requisites::STLV && !r.children.empty())
            std::abort();
        checkTree(r.children, inputSize, depth + 1);
    }
}

void readDocument(const std::vector<Requisite>& reqs, size_t inputSize)
{
    checkTree(reqs, inputSize);
    Receipt_new receipt(reqs);
    if (receipt.positions.size() + 1 != static_cast<size_t>(receipt.POS_COUNT))
        std::abort();
}

void readStlv(const uint8_t* data, size_t size)
{
    std::vector<Requisite> reqs;
    const int rc = g_rus->stlv_parse(data, size, &reqs);
    if (rc != 0 && rc != 1)
        std::abort();
    if (rc == 0 && reqs.size() != 1)
        std::abort();
    if (rc == 1 && !reqs.empty())
        std::abort();  // a structure refused whole adds nothing
    if (rc == 0)
        readDocument(reqs[0].children, size);
}

// As the link reads a document: each chunk one TLV.
void readTlvs(const uint8_t* data, size_t size)
{
    std::vector<Requisite> reqs;
    size_t pos = 0;
    while (pos < size) {
        uint16_t len = 0;
        if (!g_rus->tlv_parse(data + pos, size - pos, &reqs, len))
            break;
        if (pos + len + 4u > size)
            std::abort();
        pos += len + 4u;
    }
    readDocument(reqs, size);
}

void readHex(const uint8_t* data, size_t size)
{
    std::vector<char> buf(data, data + size);
    buf.push_back('\0');
    int length = static_cast<int>(std::strlen(buf.data()));
    const int was = length;
    if (!Convert::convertASCIImassToHex(buf.data(), length, static_cast<int>(buf.size() - 1)))
        return;
    if (length * 2 != was)
        std::abort();
    readTlvs(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(length));
}

// The builder over rows of the dictionary; what it writes reads back with
// one record per value, in order.
void build(const uint8_t* data, size_t size)
{
    static const Requisites dictionary;
    const std::vector<Requisite>& table = dictionary.table();
    FuzzInput in{data, size};
    std::vector<Requisite> list;
    std::vector<uint16_t> tags;
    while (in.left() > 0 && list.size() < 64) {
        const Requisite& row = table[in.byte() % table.size()];
        size_t n = in.byte();
        const uint8_t* value = in.take(n);
        const size_t before = list.size();
        int rc = -1;
        switch (row.type) {
        case Requisites::ASCII: {
            const std::string text(reinterpret_cast<const char*>(value), n);
            rc = dictionary.tlv_to_list_add_str(row.tag, text.c_str(), list);
            break;
        }
        case Requisites::BYTES:
            rc = dictionary.tlv_to_list_add_uch(row.tag, value, static_cast<uint16_t>(n), list);
            break;
        case Requisites::VLN:
        case Requisites::FVLN:
            rc = dictionary.vln_to_list_add(row.tag, value, static_cast<uint16_t>(n), list);
            break;
        case Requisites::INT16:
        case Requisites::INT32:
        case Requisites::UNIXTIME: {
            int32_t v = 0;
            std::memcpy(&v, value, n < 4 ? n : 4);
            rc = dictionary.tlv_to_list_add_int32(row.tag, v, list);
            break;
        }
        default:
            continue;  // nested structures are built by their own callers
        }
        if ((rc == 0) != (list.size() == before + 1))
            std::abort();
        if (rc == 0)
            tags.push_back(row.tag);
    }
    const int32_t total = dictionary.stlv_len_clc(&list);
    if (list.empty() || total < 0)
        return;
    std::vector<uint8_t> out(static_cast<size_t>(total) + 8, 0xEE);
    if (dictionary.stlv_create(1059, list, out.data(), static_cast<size_t>(total)) != 0)
        std::abort();
    if (!list.empty() || out[static_cast<size_t>(total)] != 0xEE)
        std::abort();  // erased, and nothing written past its size
    std::vector<Requisite> back;
    if (g_rus->stlv_parse(out.data(), static_cast<size_t>(total), &back) != 0 || back.size() != 1)
        std::abort();
    // A short integer or a fiscal sign of under two bytes is skipped.
    size_t next = 0;
    for (const Requisite& r : back[0].children) {
        while (next < tags.size() && tags[next] != r.tag)
            ++next;
        if (next == tags.size())
            std::abort();
        ++next;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeMainRoot();
    g_rus = new BIOS::RUS();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65535)
        return 0;
    switch (data[0] & 3) {
    case 0: readStlv(data + 1, size - 1); break;
    case 1: readTlvs(data + 1, size - 1); break;
    case 2: readHex(data + 1, size - 1); break;
    default: build(data + 1, size - 1); break;
    }
    return 0;
}
