// The dictionary of fiscal tags: for every tag its CP866 print name, value
// type, whether its length is fixed and its maximum length. The same record,
// Requisite, carries the values of fiscal documents read back from the fiscal
// storage and the items of STLV packets being built.
//
// Both tables keep their fill order, duplicate tags included; every lookup
// takes the first row with the tag. A Requisite owns its value bytes and its
// children: a copy is a full, independent copy. A Requisites object is not
// locked: its owner serialises the calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Requisites {
public:
    // Value type code: one byte with one bit set.
    enum REQ_TYPE : uint8_t {
        INT16 = 1,
        INT32 = 2,
        UNIXTIME = 4,
        ASCII = 8,
        BYTES = 16,
        STLV = 32,
        VLN = 64,
        FVLN = 128,
    };

    struct Requisite {
        std::string name;  // CP866
        uint16_t tag = 0;
        uint8_t len_fix = 0;  // 1 when the value always has max_len bytes
        uint16_t cur_len = 0;  // the TLV length of the value (an STLV item: with its header)
        uint16_t max_len = 0;
        uint8_t type = 0;  // REQ_TYPE
        int64_t int_value = 0;  // INT16, INT32, UNIXTIME
        std::vector<uint8_t> text_value;  // ASCII, cur_len bytes, not terminated
        std::vector<uint8_t> bytes_value;  // BYTES, VLN, FVLN; a built STLV item whole
        std::vector<Requisite> children;  // a parsed STLV
    };

    struct REQ_NAME {
        REQ_NAME() = default;
        explicit REQ_NAME(const Requisite& r) : tag(r.tag), name(r.name) {}
        uint16_t tag = 0;
        std::string name;  // CP866
    };

    // Fills the requisite table, then the tag-name table from it.
    Requisites();

    // Every row again, in the fixed order (121 rows).
    void req_table_init();
    // One (tag, name) row per requisite row, in table order.
    void req_names_table_init();

    // Copies the first row with the tag into *out: 0; 1 when no row has it
    // (*out left as it was).
    int req_search(uint16_t tag, Requisite* out) const;
    // Name of the first row with the tag, or the empty default name.
    std::string req_name_search(uint16_t tag) const;
    // Printed name of a fiscal document type; empty for an unknown type.
    std::string doc_name_search(uint16_t docType) const;
    // True when any row with the tag is an STLV.
    bool isReqSTLV(uint16_t tag) const;
    // True when the tag is in the list.
    bool IsTagExist(const std::vector<uint16_t>* tags, uint16_t tag) const;
    // Makes the record the empty record; 0.
    int req_clear(Requisite& r) const;

    // Dumps to the log.
    int req_list_display() const;
    void req_names_table_show() const;

    // Building TLV and STLV data: the adders append one checked value to the
    // caller's list (0, or -1 and the list unchanged); stlv_create encodes the
    // list as one STLV and empties it. Lengths are computed in 32 bits: an
    // encoding above 65535 bytes does not fit the length field and is refused.
    int tlv_to_list_add_uch(uint16_t tag, const uint8_t* data, uint16_t len, std::vector<Requisite>& list) const;
    int tlv_to_list_add_str(uint16_t tag, const char* text, std::vector<Requisite>& list) const;
    int tlv_to_list_add_int32(uint16_t tag, int32_t value, std::vector<Requisite>& list) const;
    int vln_to_list_add(uint16_t tag, const uint8_t* data, uint16_t len, std::vector<Requisite>& list) const;
    // Bytes stlv_create needs for the list (4 for an empty one); -1 above 65535.
    int32_t stlv_len_clc(const std::vector<Requisite>* list) const;
    // Writes the list under `tag` into out (outSize bytes at least
    // stlv_len_clc) and erases the list: 0. -1, nothing written, for an empty
    // list, an encoding above 65535 bytes or too small a buffer.
    int stlv_create(uint16_t tag, std::vector<Requisite>& list, uint8_t* out, size_t outSize) const;
    // The low bytes of value, little-endian: 2 for type 1, 5 for 255, else 4.
    static int uint_to_uchar_convert(uint64_t value, uint8_t type, uint8_t* out);
    // Empties the list: 0; -1 for a null or empty list.
    int req_list_erase(std::vector<Requisite>* list) const;
    // Builds a known list and encodes it: 0 when all went well, else -1.
    int test_stlv_create() const;

    const std::vector<Requisite>& table() const { return reqTable; }
    const std::vector<REQ_NAME>& namesTable() const { return reqNames; }

private:
    std::vector<REQ_NAME> reqNames;
    std::string defaultName;
    std::vector<Requisite> reqTable;
};
