// Requisites and STLV documents of the storage library: a document goes to
// the module as one STLV (tag = document type, length, then the TLVs of its
// requisites). Requisites_lib_1_1 adds requisites to a list by tag, checking
// each value against the user's dictionary (value type, fixed or maximum
// length), sizes the STLV and writes it; it also names document types and,
// through the user's name table, requisites.
//
// The dictionary and the name table belong to the user, who aims req_dict and
// req_names at them. A list lives from its first add until stlv_create or
// req_list_erase empties it; each element owns its value bytes. An element
// never announces more bytes than it writes. One thread per object.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Value types of a requisite (its `type` byte).
enum REQ_VALUE_TYPE : uint16_t {
    REQ_T_UINT16 = 1,    // integer, 2 bytes on the wire
    REQ_T_UINT32 = 2,    // integer, 4 bytes
    REQ_T_INT32 = 4,     // integer, 4 bytes
    REQ_T_STRING = 8,    // text
    REQ_T_BYTES = 16,    // raw bytes
    REQ_T_BLOCK = 32,    // prepared block: copied as it is, no head of its own
    REQ_T_VLN = 64,      // variable-length number
    REQ_T_FVLN = 128,    // variable-length number
    REQ_T_NONE = 256,    // beyond the type byte: matches no requisite
};

struct Requisite {
    // Carried along, not interpreted by the library.
    std::string name;
    std::string print_name;
    std::string format;
    uint8_t print_flag = 0;
    uint8_t ofd_flag = 0;

    uint16_t tag = 0;
    uint8_t fixed = 0;       // the value always takes max_len bytes
    uint16_t len = 0;        // value bytes of this list element
    uint16_t max_len = 0;
    uint8_t doc_flag = 0;    // carried along
    uint8_t type = 0;        // REQ_VALUE_TYPE
    int64_t int_val = 0;     // integer types
    std::vector<unsigned char> str_buf;   // text value, len bytes
    std::vector<unsigned char> data_buf;  // bytes, block and number values, len bytes
};

struct REQ_NAME {
    uint16_t tag = 0;
    std::string name;
};

using REQ_LIST = std::vector<Requisite>;

class Requisites_lib_1_1 {
public:
    Requisites_lib_1_1();
    ~Requisites_lib_1_1() = default;

    // 0 and the first dictionary entry of the tag copied into `out`, or -1.
    int req_search(uint16_t tag, Requisite& out) const;
    // Name of the tag in the user's name table, or empty text.
    std::string req_name_search(uint16_t tag) const;
    // CP866 name of a document type, or empty text.
    std::string doc_name_search(uint16_t type) const;

    // Add operations: 0, or -1 (tag unknown, or the entry's type does not fit)
    // with nothing added.
    int tlv_to_list_add_str(uint16_t tag, const std::string& text, REQ_LIST& list) const;
    int tlv_to_list_add_int32(uint16_t tag, int32_t value, REQ_LIST& list) const;
    int tlv_to_list_add_uch(uint16_t tag, const unsigned char* bytes, uint16_t n, REQ_LIST& list) const;
    int vln_to_list_add(uint16_t tag, const unsigned char* bytes, uint16_t n, REQ_LIST& list) const;

    // Total STLV size: 4 + each element's length + 4 (a block adds its length).
    unsigned stlv_len_clc(const REQ_LIST& list) const;
    // Writes the STLV of the list into `out` (sized here to stlv_len_clc) and
    // empties the list. -1 for an empty list or one whose TLVs exceed the
    // 16-bit length field; the list is kept then.
    int stlv_create(uint16_t docType, REQ_LIST& list, std::vector<unsigned char>& out) const;
    // Low bytes of value, little-endian: 2 for type 1, else 4. Returns the count.
    int uint_to_uchar_convert(uint64_t value, uint8_t type, unsigned char* out) const;

    void req_clear(Requisite& req) const;
    void req_list_erase(REQ_LIST& list) const;

    // Value-type codes, as the module's dictionary numbers them.
    const uint16_t t_uint16, t_uint32, t_int32, t_string, t_bytes, t_block, t_vln, t_fvln, t_none;
    // Set by the constructor; not read by the library.
    const uint8_t c1, c2, c3, c4, c5;

    const std::vector<Requisite>* req_dict = nullptr;
    const std::vector<REQ_NAME>* req_names = nullptr;

private:
    int lookup(uint16_t tag, Requisite& out, const char* wrongTypeText, uint16_t typeMask) const;
};
