// Requisite lists and STLV documents: each value type and length rule built
// into a byte-exact STLV, refusals that add nothing, and the document names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fnlink_1_1/fs_stlv.h"
#include "heatprint/utf8_to_cp866.h"

namespace {

using Bytes = std::vector<unsigned char>;

// For a fixed entry maxLen is the exact length of the value; otherwise it is a limit or, for
// numbers, not applied at all.
Requisite Entry(uint16_t tag, uint8_t type, uint16_t maxLen, bool fixed = false)
{
    Requisite r;
    r.tag = tag;
    r.type = type;
    r.max_len = maxLen;
    r.fixed = fixed ? 1 : 0;
    r.name = "tag " + std::to_string(tag);
    return r;
}

std::string Cp866(const char* utf8)
{
    // One zero byte more than the converter is told of keeps the result terminated. Cyrillic
    // letters shrink from two bytes to one, so the unused tail is cut off by returning through
    // c_str().
    std::string out(std::string(utf8).size() + 1, '\0');
    convertUTF8ToCP866(utf8, &out[0], static_cast<uint32_t>(out.size() - 1));
    return out.c_str();
}

class Stlv : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tags are grouped by kind: 1001 to 1005 integers, 1010 and 1011 texts, 1020 and 1021
        // bytes, 1030 a block, 1040 and up numbers. ByteValuesAndNumbers relies on that last
        // boundary.
        dict_ = {
            Entry(1001, REQ_T_UINT16, 2),       Entry(1002, REQ_T_UINT16, 1, true),
            Entry(1003, REQ_T_UINT32, 4),       Entry(1004, REQ_T_INT32, 4),
            Entry(1005, REQ_T_UINT32, 6, true), Entry(1010, REQ_T_STRING, 10),
            Entry(1011, REQ_T_STRING, 10, true), Entry(1020, REQ_T_BYTES, 4),
            Entry(1021, REQ_T_BYTES, 4, true),  Entry(1030, REQ_T_BLOCK, 64),
            Entry(1040, REQ_T_VLN, 6),          Entry(1041, REQ_T_FVLN, 8),
        };
        // The library points at the vector itself, not at its elements, so a test may still append
        // entries to dict_ afterwards.
        lib_.req_dict = &dict_;
    }
    // STLV of document type 3 holding one requisite.
    static Bytes One(uint16_t tag, const Bytes& value)
    {
        // Four little-endian fields: document type, document length, tag, value length. The
        // document length includes the requisite's own 4-byte head, so a 2-byte value gives 6
        // there and 2 in the last field.
        Bytes out = {0x03, 0x00, static_cast<unsigned char>((value.size() + 4) & 0xFF),
                     static_cast<unsigned char>((value.size() + 4) >> 8), static_cast<unsigned char>(tag & 0xFF),
                     static_cast<unsigned char>(tag >> 8), static_cast<unsigned char>(value.size() & 0xFF),
                     static_cast<unsigned char>(value.size() >> 8)};
        out.insert(out.end(), value.begin(), value.end());
        return out;
    }
    std::vector<Requisite> dict_;
    Requisites_lib_1_1 lib_;
};

struct IntCase {
    uint16_t tag;
    int32_t value;
    // The value bytes alone; One() puts both heads in front of them.
    Bytes expected;
};

TEST_F(Stlv, IntegersWriteTheBytesTheyAnnounce)
{
    const IntCase cases[] = {
        {1001, 0x1234, {0x34, 0x12}},                          // type 1: 2 bytes
        {1001, -1, {0xFF, 0xFF}},
        {1002, 0x1234, {0x34}},                                // type 1, fixed 1
        {1003, 1000, {0xE8, 0x03, 0x00, 0x00}},                // type 2: 4 bytes
        {1004, -2, {0xFE, 0xFF, 0xFF, 0xFF}},                  // type 4, sign-extended
        {1005, 0x01020304, {0x04, 0x03, 0x02, 0x01, 0x00, 0x00}},  // fixed 6: zero past the value
        {1005, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},      // sign-extended into the padding
    };
    for (const IntCase& c : cases) {
        REQ_LIST list;
        ASSERT_EQ(0, lib_.tlv_to_list_add_int32(c.tag, c.value, list)) << c.tag;
        // The 8 is the document head plus the requisite head, 4 bytes each: a 2-byte integer makes
        // 10.
        EXPECT_EQ(c.expected.size() + 8, lib_.stlv_len_clc(list)) << c.tag;
        Bytes out;
        ASSERT_EQ(0, lib_.stlv_create(3, list, out));
        EXPECT_EQ(One(c.tag, c.expected), out) << c.tag << " " << c.value;
        // A successful build empties the list, so the requisites have to be added again for
        // another document.
        EXPECT_TRUE(list.empty());
    }
}

struct TextCase {
    uint16_t tag;
    std::string text;
    Bytes expected;
};

TEST_F(Stlv, TextsAreCutOrPaddedToTheirLength)
{
    const TextCase cases[] = {
        {1010, "ABCDEFGHIJKLMN", Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'}},
        {1010, "ABC", Bytes{'A', 'B', 'C'}},
        {1010, "", Bytes{}},
        {1011, "ABC", Bytes{'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0}},
        {1011, "ABCDEFGHIJKLMN", Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'}},
    };
    for (const TextCase& c : cases) {
        REQ_LIST list;
        ASSERT_EQ(0, lib_.tlv_to_list_add_str(c.tag, c.text, list));
        ASSERT_EQ(1u, list.size());
        // The entry already holds the final length before the document is built: 14 letters are
        // cut to 10, and "ABC" under the fixed tag 1011 counts as 10.
        EXPECT_EQ(c.expected.size(), list[0].len);
        Bytes out;
        ASSERT_EQ(0, lib_.stlv_create(3, list, out));
        EXPECT_EQ(One(c.tag, c.expected), out) << c.text;
    }
}

struct BytesCase {
    uint16_t tag;
    Bytes in;
    Bytes expected;
};

TEST_F(Stlv, ByteValuesAndNumbers)
{
    const BytesCase cases[] = {
        {1020, {1, 2, 3}, {1, 2, 3}},
        {1020, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}},  // cut to the maximum
        {1021, {1, 2}, {1, 2, 0, 0}},              // fixed: zero-filled
        {1040, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},  // no limit on numbers
        {1041, {0x10}, {0x10}},
    };
    for (const BytesCase& c : cases) {
        REQ_LIST list;
        // Numbers have an adding call of their own, and each of the two calls refuses the other's
        // entries, so the tag decides which one is used.
        const int r = (c.tag >= 1040) ? lib_.vln_to_list_add(c.tag, c.in.data(), static_cast<uint16_t>(c.in.size()), list)
                                      : lib_.tlv_to_list_add_uch(c.tag, c.in.data(), static_cast<uint16_t>(c.in.size()), list);
        ASSERT_EQ(0, r) << c.tag;
        Bytes out;
        ASSERT_EQ(0, lib_.stlv_create(3, list, out));
        EXPECT_EQ(One(c.tag, c.expected), out) << c.tag;
    }
}

TEST_F(Stlv, DocumentKeepsListOrderAndBlocksHaveNoHead)
{
    const Bytes block = {0xAA, 0xBB, 0x04, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};  // 12 prepared bytes
    REQ_LIST list;
    ASSERT_EQ(0, lib_.tlv_to_list_add_str(1010, "AB", list));
    ASSERT_EQ(0, lib_.tlv_to_list_add_uch(1030, block.data(), 12, list));
    ASSERT_EQ(0, lib_.tlv_to_list_add_int32(1001, 7, list));
    // Document head 4, text 4 + 2, block 12 with no head added, integer 4 + 2: 28 in all.
    EXPECT_EQ(4u + 6 + 12 + 6, lib_.stlv_len_clc(list));
    Bytes out;
    ASSERT_EQ(0, lib_.stlv_create(21, list, out));
    // The length field says 24, not 28, because it leaves out the document's own 4-byte head. Tag
    // 1010 is 0x03F2, written low byte first.
    Bytes expected = {21, 0, 24, 0, 0xF2, 0x03, 2, 0, 'A', 'B'};
    expected.insert(expected.end(), block.begin(), block.end());
    expected.insert(expected.end(), {0xE9, 0x03, 2, 0, 7, 0});
    EXPECT_EQ(expected, out);
}

TEST_F(Stlv, RefusalsAddNothing)
{
    // One list serves all the refused calls, so an entry added by any of them would show in the
    // checks after them.
    REQ_LIST list;
    const unsigned char b[2] = {1, 2};
    EXPECT_EQ(-1, lib_.tlv_to_list_add_str(9999, "x", list));   // unknown tag
    EXPECT_EQ(-1, lib_.tlv_to_list_add_str(1001, "x", list));   // integer entry
    EXPECT_EQ(-1, lib_.tlv_to_list_add_int32(1010, 1, list));   // text entry
    EXPECT_EQ(-1, lib_.tlv_to_list_add_uch(1040, b, 2, list));  // number entry
    EXPECT_EQ(-1, lib_.vln_to_list_add(1020, b, 2, list));      // bytes entry
    EXPECT_TRUE(list.empty());
    // An empty list still measures 4 bytes for the document head, yet building a document from it
    // is refused.
    EXPECT_EQ(4u, lib_.stlv_len_clc(list));
    Bytes out;
    EXPECT_EQ(-1, lib_.stlv_create(3, list, out));

    Requisites_lib_1_1 noDictionary;
    // The fixture's dictionary knows tag 1010 as a text, so what is refused here is the object
    // without a dictionary.
    EXPECT_EQ(-1, noDictionary.tlv_to_list_add_str(1010, "x", list));
}

TEST_F(Stlv, SearchCopiesTheFirstEntry)
{
    // A second entry for 1010 goes to the end. Both entries bear the same name, so it is the type
    // that tells which one was found.
    dict_.push_back(Entry(1010, REQ_T_BYTES, 3));
    Requisite r;
    ASSERT_EQ(0, lib_.req_search(1010, r));
    EXPECT_EQ(REQ_T_STRING, r.type);
    EXPECT_EQ("tag 1010", r.name);
    EXPECT_EQ(-1, lib_.req_search(4242, r));
    lib_.req_clear(r);
    EXPECT_EQ(0, r.tag);
    EXPECT_TRUE(r.name.empty());
}

TEST_F(Stlv, Names)
{
    EXPECT_EQ(Cp866("Кассовый чек коррекции"), lib_.doc_name_search(31));
    EXPECT_EQ(Cp866("Отчёт о регистрации"), lib_.doc_name_search(1));
    // A document type without a name gives an empty string, not an error.
    EXPECT_EQ("", lib_.doc_name_search(8));
    const std::vector<REQ_NAME> names = {{1018, "INN"}, {1037, "REG"}, {1018, "second"}};
    // Until a name list is set, a lookup gives an empty string, the same result as for a tag the
    // list lacks.
    EXPECT_EQ("", lib_.req_name_search(1018));
    lib_.req_names = &names;
    EXPECT_EQ("INN", lib_.req_name_search(1018));
    EXPECT_EQ("", lib_.req_name_search(1));
}

TEST_F(Stlv, ConvertWritesTwoBytesForTypeOneElseFour)
{
    unsigned char out[4] = {};
    EXPECT_EQ(2, lib_.uint_to_uchar_convert(0x11223344, REQ_T_UINT16, out));
    // The last two bytes are still zero, so the two-byte form leaves the rest of the buffer alone.
    // This has to be checked before the next call fills all four.
    EXPECT_EQ((Bytes{0x44, 0x33, 0, 0}), Bytes(out, out + 4));
    EXPECT_EQ(4, lib_.uint_to_uchar_convert(0x11223344, REQ_T_UINT32, out));
    EXPECT_EQ((Bytes{0x44, 0x33, 0x22, 0x11}), Bytes(out, out + 4));
}

}  // namespace
