// Building TLV and STLV data with the tag dictionary, and reading it back
// with the facade's parsers: byte fixtures, bounds of every length (these run
// under AddressSanitizer), and a build-then-parse round trip.
#include "EncodeConvertor.h"
#include "bios.h"
#include "logstore/logstore.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include "log_root_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;
using List = std::vector<Requisites::Requisite>;

// Builds tag-length-value bytes from lists of requisites and reads such bytes back, comparing both
// directions with bytes worked out by hand. The fixture's encode asks for the total length,
// allocates exactly that much and then encodes, so a write past the computed length lands outside
// the buffer. Encoding empties the list it was given, so a list has to be filled again before it
// can be used once more. The derived fixture adds the parser, whose own requisites member builds
// the data for the round trip.
class Stlv : public LogRootTest {
protected:
    // Encodes the list under tag 5.
    Bytes encode(List& list)
    {
        // The length counts the 4-byte outer header and is -1 when the list can't be encoded. The
        // expectation below doesn't end the function, so the check for n > 0 keeps a negative
        // length from becoming a huge size_t.
        const int32_t n = req_.stlv_len_clc(&list);
        EXPECT_GT(n, 0);
        Bytes out(n > 0 ? static_cast<size_t>(n) : 0);
        EXPECT_EQ(0, req_.stlv_create(5, list, out.data(), out.size()));
        return out;
    }
    Requisites req_;
};

// Both tag and length go out low byte first: tag 1040 is 0x0410 and gives 10 04, and a value of 4
// bytes gives 04 00. The length keeps only its low 16 bits, so a value has to stay within 65535
// bytes to be described correctly.
Bytes Tlv(uint16_t tag, const Bytes& value)
{
    Bytes out = {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(value.size()),
                 static_cast<uint8_t>(value.size() >> 8)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// Joins literal headers with computed values in the order given, so a fixture can state a header
// whose length disagrees with what follows it.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(Stlv, AddersAndEncodingAsOneTable)
{
    const std::string abvgd = toCp866("АБВГД");
    // One array is longer and one shorter than the 6 bytes that tag 1077 takes, so the first is
    // cut to 1..6 and the second is filled up with two zeros.
    const uint8_t seven[] = {1, 2, 3, 4, 5, 6, 7};
    const uint8_t four[] = {9, 8, 7, 6};
    struct Case {
        const char* what;
        // The calls are stored here and run later in the loop. They capture by reference, so the
        // arrays and the text must live as long as the table, which they do as locals of the same
        // test.
        std::function<int(List&)> add;
        int result;
        Bytes member;  // the encoded member after the 4-byte header; empty when refused
    } cases[] = {
        {"1000 ASCII", [&](List& l) { return req_.tlv_to_list_add_str(1000, abvgd.c_str(), l); }, 0,
         Cat({{0xE8, 0x03, 0x05, 0x00}, Bytes(abvgd.begin(), abvgd.end())})},
        {"1077 from 7 bytes", [&](List& l) { return req_.tlv_to_list_add_uch(1077, seven, 7, l); }, 0,
         {0x35, 0x04, 0x06, 0x00, 1, 2, 3, 4, 5, 6}},
        {"1077 from 4 bytes", [&](List& l) { return req_.tlv_to_list_add_uch(1077, four, 4, l); }, 0,
         {0x35, 0x04, 0x06, 0x00, 9, 8, 7, 6, 0, 0}},
        {"1040 INT32", [&](List& l) { return req_.tlv_to_list_add_int32(1040, 500000, l); }, 0,
         {0x10, 0x04, 0x04, 0x00, 0x20, 0xA1, 0x07, 0x00}},
        {"2 INT16", [&](List& l) { return req_.tlv_to_list_add_int32(2, 500, l); }, 0,
         {0x02, 0x00, 0x02, 0x00, 0xF4, 0x01}},
        {"1079 VLN", [&](List& l) { return req_.vln_to_list_add(1079, four, 3, l); }, 0,
         {0x37, 0x04, 0x03, 0x00, 9, 8, 7}},
        {"1079 as text", [&](List& l) { return req_.tlv_to_list_add_str(1079, "12", l); }, -1, {}},
        {"1030 as integer", [&](List& l) { return req_.tlv_to_list_add_int32(1030, 1, l); }, -1, {}},
        {"1040 as bytes", [&](List& l) { return req_.tlv_to_list_add_uch(1040, four, 4, l); }, -1, {}},
        {"1030 as VLN", [&](List& l) { return req_.vln_to_list_add(1030, four, 4, l); }, -1, {}},
        {"unknown tag", [&](List& l) { return req_.tlv_to_list_add_int32(9999, 1, l); }, -1, {}},
    };
    for (const Case& c : cases) {
        List list;
        EXPECT_EQ(c.result, c.add(list)) << c.what;
        // A refused call must leave the list as it was, here empty. There is nothing to encode
        // then, so the case ends before encode, which expects success.
        if (c.result != 0) {
            EXPECT_TRUE(list.empty()) << c.what;
            continue;
        }
        const Bytes out = encode(list);
        // The outer header is tag 5 and the member's size: the 8 bytes of the 1040 member give 05
        // 00 08 00. The high length byte is written as a plain zero, so a case added here must
        // have a member shorter than 256 bytes.
        EXPECT_EQ(Cat({{0x05, 0x00, static_cast<uint8_t>(c.member.size()), 0x00}, c.member}), out) << c.what;
        EXPECT_TRUE(list.empty()) << c.what;  // stlv_create erases what it encoded
    }

    List empty;
    // An empty list still measures 4, the header alone, yet encoding it is refused. A positive
    // length is therefore no promise that stlv_create will succeed.
    EXPECT_EQ(4, req_.stlv_len_clc(&empty));
    uint8_t untouched[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(-1, req_.stlv_create(5, empty, untouched, sizeof untouched));
    EXPECT_EQ(0xAA, untouched[0]);
    // Erasing reports -1 both for a list with nothing in it and for a null pointer.
    EXPECT_EQ(-1, req_.req_list_erase(&empty));
    EXPECT_EQ(-1, req_.req_list_erase(nullptr));

    uint8_t b[8] = {0};
    // The second argument decides how many bytes come out: 1 gives 2, 2 gives 4, and 255 gives 5,
    // as many as 0x0102030405 needs. The lowest byte comes first, so 0x05 is at index 0 and 0x01
    // at index 4.
    EXPECT_EQ(2, Requisites::uint_to_uchar_convert(0x0102030405ULL, 1, b));
    EXPECT_EQ(0x05, b[0]);
    EXPECT_EQ(5, Requisites::uint_to_uchar_convert(0x0102030405ULL, 255, b));
    EXPECT_EQ(0x01, b[4]);
    EXPECT_EQ(4, Requisites::uint_to_uchar_convert(0x0102030405ULL, 2, b));
}

TEST_F(Stlv, SelfTestListIs365Bytes)
{
    EXPECT_EQ(0, req_.test_stlv_create());
    EXPECT_NE(logText().find("Requisites::test finished without errors!"), std::string::npos);

    const uint8_t seven[] = {1, 2, 3, 4, 5, 6, 7};
    const uint8_t five[] = {7, 8, 9, 10, 11};
    List list;
    ASSERT_EQ(0, req_.tlv_to_list_add_str(1000, toCp866("АБВГД").c_str(), list));
    ASSERT_EQ(0, req_.tlv_to_list_add_uch(1077, seven, 7, list));
    ASSERT_EQ(0, req_.tlv_to_list_add_uch(1206, five, 5, list));
    ASSERT_EQ(0, req_.tlv_to_list_add_int32(2, 500, list));
    ASSERT_EQ(0, req_.tlv_to_list_add_int32(1040, 500000, list));
    // The members take 9 bytes for 1000, 10 for 1077, 328 for 1206, 6 for tag 2 and 8 for 1040.
    // That makes 361, and the outer header brings it to 365.
    EXPECT_EQ(365, req_.stlv_len_clc(&list));
    const Bytes out = encode(list);
    ASSERT_EQ(365u, out.size());
    // The length field holds 361, which is 0x0169, so it leaves out the header's own 4 bytes.
    // Member 1206 starts at offset 4 + 9 + 10 = 23 and has no tag or length of its own there,
    // which is why its first value byte is looked for at that offset.
    EXPECT_EQ((Bytes{0x05, 0x00, 0x69, 0x01}), Bytes(out.begin(), out.begin() + 4));
    // The 1206 member is copied as given: its 5 bytes, then zeros to 328.
    EXPECT_EQ((Bytes{7, 8, 9, 10, 11, 0}), Bytes(out.begin() + 23, out.begin() + 29));
}

TEST_F(Stlv, EncodingOver65535BytesIsRefusedAndWritesNothing)
{
    List list;
    // Seventy members of 1024 bytes.
    const uint8_t big[1024] = {0};
    // The values alone come to 70 * 1024 = 71680 bytes, more than a 16-bit length can state.
    // Adding them still succeeds, as the limit is applied when the whole list is measured or
    // encoded.
    for (int i = 0; i < 70; ++i)
        ASSERT_EQ(0, req_.tlv_to_list_add_uch(1059, big, sizeof big, list));
    EXPECT_EQ(-1, req_.stlv_len_clc(&list));
    Bytes out(16, 0xAA);
    EXPECT_EQ(-1, req_.stlv_create(5, list, out.data(), out.size()));
    // The buffer was filled with 0xAA beforehand, so one written byte, even of a header, would
    // show.
    EXPECT_EQ(Bytes(16, 0xAA), out);
    // Unlike a successful call, a refused one keeps the list, so the caller still owns all seventy
    // members.
    EXPECT_EQ(70u, list.size());

    // A buffer smaller than the encoding is refused as well.
    List one;
    ASSERT_EQ(0, req_.tlv_to_list_add_int32(1040, 1, one));
    // One INT32 member needs 4 + 4 + 4 = 12 bytes, so 11 is the largest size that is still too
    // small. The buffer really has 16, and it's the stated size that counts.
    EXPECT_EQ(-1, req_.stlv_create(5, one, out.data(), 11));
    EXPECT_EQ(0xAA, out[0]);
}

class Parse : public Stlv {
protected:
    BIOS::RUS rus_;
};

TEST_F(Parse, FixturesOfOneRecord)
{
    // Tag 1077 with six value bytes. The parser drops the first two, A1 A2, and keeps 1, 2, 3, 4,
    // as the checks after the loop show.
    const Bytes fp = {0x35, 0x04, 0x06, 0x00, 0xA1, 0xA2, 0x01, 0x02, 0x03, 0x04};
    const Bytes shortInt = {0x10, 0x04, 0x03, 0x00, 0x01, 0x02, 0x03};
    // The return value and the number of records added are separate results: an INT32 of 3 bytes
    // is skipped with a log line and the parse still succeeds. The last two cases test the bounds
    // of a container. In one, 10 bytes hold an 8-byte record and 2 bytes too few for a header. In
    // the other, the inner record claims 4 bytes where its container has 2 left, though the input
    // itself goes on for 3 more.
    struct Case {
        const char* what;
        Bytes input;
        bool ok;
        size_t added;
        const char* logLine;  // or null
    } cases[] = {
        {"1077 with L 6", fp, true, 1, nullptr},
        {"INT32 with L 3", shortInt, true, 0, "WRONG LEN! REQUISITE MISSED!"},
        {"length past the chunk", {0x10, 0x04, 0x04, 0x00, 0x01, 0x02, 0x03}, false, 0, nullptr},
        {"header cut", {0x10, 0x04, 0x04}, false, 0, nullptr},
        {"1077 with L 1", {0x35, 0x04, 0x01, 0x00, 0x01}, false, 0, "WRONG LEN! REQUISITE MISSED!"},
        {"unknown tag", {0x0F, 0x27, 0x01, 0x00, 0x01}, false, 0, "REQUISITE MISSED!"},
        {"STLV ending two bytes early",
         Cat({{0x23, 0x04, 0x0A, 0x00}, Tlv(1040, {1, 0, 0, 0}), {0x00, 0x00}}), false, 0,
         "STLV PARSE FAILED!"},
        {"nested record past its container",
         Cat({{0x23, 0x04, 0x06, 0x00}, {0xAF, 0x04, 0x04, 0x00, 0x06, 0x00}, {0x01, 0x02, 0x03}}), false, 0,
         nullptr},
    };
    for (const Case& c : cases) {
        // The exact bytes in their own allocation: a read past them is seen.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.input.size()]);
        std::copy(c.input.begin(), c.input.end(), exact.get());
        List list;
        uint16_t len = 0xFFFF;
        EXPECT_EQ(c.ok, rus_.tlv_parse(exact.get(), c.input.size(), &list, len)) << c.what;
        EXPECT_EQ(c.added, list.size()) << c.what;
        if (c.logLine) {
            EXPECT_NE(logText().find(c.logLine), std::string::npos) << c.what;
        }
    }

    List list;
    uint16_t len = 0;
    ASSERT_TRUE(rus_.tlv_parse(fp.data(), fp.size(), &list, len));
    // The reported length is that of the value, 6, and not the 10 bytes of the whole record.
    EXPECT_EQ(6u, len);
    EXPECT_EQ((Bytes{1, 2, 3, 4}), list.at(0).bytes_value);
    EXPECT_FALSE(rus_.tlv_parse(nullptr, 4, &list, len));
    EXPECT_FALSE(rus_.tlv_parse(fp.data(), fp.size(), nullptr, len));
}

TEST_F(Parse, BuiltStlvParsesBackToTheSameRequisites)
{
    const std::string name = toCp866("Хлеб");
    const uint8_t price[] = {0x10, 0x27};
    const uint8_t qty[] = {0x00, 0x01};
    const uint8_t vat[] = {1};
    List item;
    ASSERT_EQ(0, rus_.requisites.tlv_to_list_add_str(1030, name.c_str(), item));
    ASSERT_EQ(0, rus_.requisites.vln_to_list_add(1079, price, 2, item));
    ASSERT_EQ(0, rus_.requisites.vln_to_list_add(1023, qty, 2, item));
    ASSERT_EQ(0, rus_.requisites.tlv_to_list_add_uch(1199, vat, 1, item));
    // The name is one byte per letter in CP866, so the members take 8, 6, 6 and 5 bytes. With the
    // header n is 29, and the parser is expected to report n - 4 = 25.
    const int32_t n = rus_.requisites.stlv_len_clc(&item);
    Bytes out(static_cast<size_t>(n));
    ASSERT_EQ(0, rus_.requisites.stlv_create(1059, item, out.data(), out.size()));

    List parsed;
    uint16_t len = 0;
    ASSERT_TRUE(rus_.tlv_parse(out.data(), out.size(), &parsed, len));
    EXPECT_EQ(n - 4, len);
    ASSERT_EQ(1u, parsed.size());
    EXPECT_EQ(1059, parsed[0].tag);
    const List& kids = parsed[0].children;
    // The parser descends into the container and keeps the order in which the members were added,
    // so the checks below can go by index.
    ASSERT_EQ(4u, kids.size());
    EXPECT_EQ(1030, kids[0].tag);
    EXPECT_EQ(name, std::string(kids[0].text_value.begin(), kids[0].text_value.end()));
    EXPECT_EQ(rus_.requisites.req_name_search(1030), kids[0].name);
    // The VLN members come back as the raw bytes that were put in, in bytes_value. They aren't
    // turned into a number, whereas the text of 1030 is found in text_value.
    EXPECT_EQ((Bytes{0x10, 0x27}), kids[1].bytes_value);
    EXPECT_EQ((Bytes{0x00, 0x01}), kids[2].bytes_value);
    EXPECT_EQ((Bytes{1}), kids[3].bytes_value);
}

TEST_F(Parse, HeaderGoesInFront)
{
    Bytes v;
    // The caller supplies the length and it isn't compared with the vector: here it is 0x20 while
    // the vector is empty. The second call shows that bytes already present move behind the header
    // and aren't overwritten.
    ASSERT_TRUE(rus_.addSTLVheader(v, 0x0105, 0x0020));
    EXPECT_EQ((Bytes{0x05, 0x01, 0x20, 0x00}), v);
    v = {0xEE};
    ASSERT_TRUE(rus_.addSTLVheader(v, 0x0001, 0x0001));
    EXPECT_EQ((Bytes{0x01, 0x00, 0x01, 0x00, 0xEE}), v);
}

}  // namespace
