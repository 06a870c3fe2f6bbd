// Convert: text, hex, byte-field, checksum and Base64 helpers.
#include "convert.h"
#include "gen_uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Takes the characters without a terminating zero, so the checksum and Base64 tests pass exact
// lengths: "f" becomes one byte, not two.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ConvertText, ZeroTerminatedStringsAndBuffers)
{
    EXPECT_EQ(Convert::charToString(nullptr), "");
    EXPECT_EQ(Convert::charToString("abc"), "abc");
    EXPECT_EQ(Convert::charToString("abcdef", 3), "abc");
    EXPECT_EQ(Convert::charToString("ab", 10), "ab");
    // With no terminator in the array, the given size is the only thing that ends the read.
    const char unterminated[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(Convert::charToString(unterminated, 4), "wxyz");

    // Only the zeros at the end are dropped. The six bytes A B 0 C 0 0 become four, and the
    // expected string needs an explicit length because a plain literal would stop at the inner
    // zero.
    const char block[6] = {'A', 'B', '\0', 'C', '\0', '\0'};
    EXPECT_EQ(Convert::char_to_string_convert(block, 6), std::string("AB\0C", 4));
    EXPECT_EQ(Convert::char_to_string_convert(block, 0), "");
    const char zeros[3] = {0, 0, 0};
    EXPECT_EQ(Convert::char_to_string_convert(zeros, 3), "");

    auto copy = Convert::str_to_char("hello");
    EXPECT_STREQ(copy.get(), "hello");

    char buf[6];
    // The 'x' fill makes both effects visible: "abc" in a field of 5 is padded with two zeros, and
    // the sixth byte must stay 'x'.
    std::memset(buf, 'x', sizeof buf);
    Convert::stringToChar("abc", buf, 5);
    EXPECT_EQ(std::string(buf, 6), std::string("abc\0\0x", 6));
    // A text longer than the field fills all five bytes and leaves no terminator, so the buffer
    // has to be compared by length and not as a C string.
    Convert::stringToChar("abcdefgh", buf, 5);
    EXPECT_EQ(std::string(buf, 6), std::string("abcdex", 6));

    EXPECT_EQ(Convert::end_symbols_delete("1200", '0'), "12");
    EXPECT_EQ(Convert::end_symbols_delete("000", '0'), "");
    EXPECT_EQ(Convert::end_symbols_delete(std::string("ab\0\0", 4), 0), "ab");
}

TEST(ConvertText, PaddingAndCutting)
{
    EXPECT_EQ(Convert::str_complite("ab", '.', 5), "ab...");
    EXPECT_EQ(Convert::str_complite("abcdef", '.', 5), "abcdef");
    EXPECT_EQ(Convert::complite("ab", ' ', 4), "ab  ");

    // The filler is repeated and cut at its left end, so the copy next to the text stays whole:
    // "5" to width 4 needs three characters, and "abab" gives "bab". A text already at or over the
    // width is unchanged, and so is one with an empty filler, which could never reach the width.
    struct Left {
        const char* text;
        const char* filler;
        unsigned n;
        const char* out;
    } left[] = {{"5", "ab", 4, "bab5"}, {"5", "0", 3, "005"}, {"98765432", "0", 3, "98765432"},
                {"123", "0", 3, "123"},  {"7", "", 5, "7"},   {"", "$00", 6, "$00$00"}};
    for (const Left& c : left) {
        std::string t = c.text;
        Convert::strLeftComplite(t, c.filler, c.n);
        EXPECT_EQ(t, c.out) << c.text << " / " << c.filler;
    }

    // The text is shortened in place and the cut-off tail is the answer. A length equal to or
    // beyond the size cuts nothing, so t is set again only after a call that changed it.
    std::string t = "abcdef";
    EXPECT_EQ(Convert::str_len_div(t, 4), "ef");
    EXPECT_EQ(t, "abcd");
    t = "abcdef";
    EXPECT_EQ(Convert::str_len_div(t, 6), "");
    EXPECT_EQ(t, "abcdef");
    EXPECT_EQ(Convert::str_len_div(t, 7), "");
    EXPECT_EQ(t, "abcdef");

    // The padding is (7 - 2) / 2 = 2 spaces on the left only, then a newline. A text wider than
    // the line gets the newline alone.
    EXPECT_EQ(Convert::alignCenter("ab", 7), "  ab\n");
    EXPECT_EQ(Convert::alignCenter("abcdefgh", 4), "abcdefgh\n");
}

TEST(ConvertText, Splitting)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Convert::splitString("a,,b", ','), (V{"a", "", "b"}));
    EXPECT_EQ(Convert::splitString(",a", ','), (V{"", "a"}));
    // A separator at the end opens no further field, while a leading or doubled one does give an
    // empty field.
    EXPECT_EQ(Convert::splitString("a,", ','), (V{"a"}));
    EXPECT_EQ(Convert::splitString("", ','), V{});
    EXPECT_EQ(Convert::splitStringLength("abcdefg", 3), (V{"abc", "def", "g"}));
    EXPECT_EQ(Convert::splitStringLength("", 3), V{});
    // A piece length of zero could never move through the text, so it answers an empty list.
    EXPECT_EQ(Convert::splitStringLength("abc", 0), V{});
    EXPECT_EQ(Convert::insertSymbol("0A1B2C", '$', 2), "$0A$1B$2C");
    EXPECT_EQ(Convert::insertSymbol("0A1B2", '$', 2), "$0A$1B$2");
    EXPECT_EQ(Convert::insertSymbol("", '$', 2), "");
}

TEST(ConvertText, RemovingAndEscaping)
{
    // The second text is a set of characters, not a substring: "aabb" loses all four letters,
    // where cutting out "ab" once would leave "ab".
    struct Rm {
        const char* text;
        const char* del;
        const char* out;
    } rm[] = {{"aabb", "ab", ""}, {"a-b-c", "-", "abc"}, {"abc", "", "abc"}, {"abc", "x", "abc"}};
    for (const Rm& c : rm) {
        std::string t = c.text;
        Convert::removeDel(t, c.del);
        EXPECT_EQ(t, c.out) << c.text;
    }
    EXPECT_EQ(Convert::escapingOfQuotes("say \"hi\""), "say \\\"hi\\\"");
    EXPECT_EQ(Convert::escapingOfSlash("a\\b"), "a\\\\b");
    EXPECT_EQ(Convert::escapingOfSqlite("it's", "'", "''"), "it''s");
    // The x stays as it is, so the search text is not used as a set of characters.
    EXPECT_EQ(Convert::escapingOfSqlite("it's x", "'x", "''"), "it''s x");
    // The replacement contains the searched quote itself, so the scan has to go on behind the
    // inserted text. Otherwise it would keep meeting its own output.
    EXPECT_EQ(Convert::escapingOfSqlite("''", "'", "''"), "''''");
    EXPECT_EQ(Convert::escapingOfSqlite("abc", "", "''"), "abc");
}

TEST(ConvertText, ReplaceSymbolsTurnsGuillemetsIntoQuotesAtAnyLength)
{
    // The literal is split after \xAB because a hex escape would otherwise take in the letters a,
    // b and c as further digits.
    EXPECT_EQ(Convert::replaceSymbols("\xC2\xAB" "abc\xC2\xBB"), "\"abc\"");
    // The sign C2 A9 shares its lead byte with the guillemets and must survive, as must a lone C2
    // at the end, which has no second byte to look at.
    EXPECT_EQ(Convert::replaceSymbols("\xC2\xA9\xC2"), "\xC2\xA9\xC2");
    std::string longText(5000, 'x');
    longText += "\xC2\xAB";
    const std::string out = Convert::replaceSymbols(longText);
    EXPECT_EQ(out.size(), 5001u);
    EXPECT_EQ(out.back(), '"');
}

TEST(ConvertText, CaseChangesAsciiLettersOnly)
{
    std::string t = "abc XYZ 123 \xD0\xB0";
    Convert::toUpperCase(t);
    EXPECT_EQ(t, "ABC XYZ 123 \xD0\xB0");
    Convert::toLowerCase(t);
    EXPECT_EQ(t, "abc xyz 123 \xD0\xB0");
}

TEST(ConvertHex, HexTexts)
{
    const unsigned char b = 0xAF;
    EXPECT_EQ(Convert::hex2str(b), "af");
    const unsigned char data[] = {0x00, 0x0A, 0xFF};
    const unsigned len = 3;
    EXPECT_EQ(Convert::hex2ASCII(data, len), "000aff");
    std::vector<unsigned char> big(5000, 0xAB);
    const unsigned bigLen = static_cast<unsigned>(big.size());
    EXPECT_EQ(Convert::hex2ASCII(big.data(), bigLen).size(), 10000u);
    EXPECT_EQ(Convert::strToHexStr("A\xFF"), "41ff");

    // The width counts bytes and is a minimum. 2815 is 0x0AFF: width 4 puts two zero bytes in
    // front, and width 1 cuts nothing. Zero has no bytes of its own, so at width 0 it answers an
    // empty text, as do negative numbers and those beyond 64 bits.
    struct Get {
        const char* dec;
        uint64_t width;
        const char* out;
    } get[] = {{"2815", 0, "$0a$ff"}, {"2815", 4, "$00$00$0a$ff"}, {"0", 2, "$00$00"},
               {"0", 0, ""},          {"-5", 0, ""},               {"99999999999999999999", 0, ""},
               {"2815", 1, "$0a$ff"}, {"1", 0, "$01"}};
    for (const Get& c : get)
        EXPECT_EQ(Convert::hexStrGet(c.dec, c.width), c.out) << c.dec << " " << c.width;
}

TEST(ConvertHex, HexToBytes)
{
    uint64_t len = 0;
    auto bytes = Convert::hex2char("0aFf", len);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    // An odd number of digits answers null, yet the length is still set to 3 / 2 = 1, so a caller
    // has to test the pointer and not the length.
    EXPECT_EQ(Convert::hex2char("abc", len), nullptr);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(Convert::hex2char(nullptr, len), nullptr);
    EXPECT_EQ(len, 0u);

    // The conversion overwrites its own input, and n changes from characters to bytes: six digits
    // become three bytes. When it refuses, buffer and n both keep their values.
    char buf[1000];
    std::memcpy(buf, "0aff10", 6);
    int n = 6;
    ASSERT_TRUE(Convert::convertASCIImassToHex(buf, n));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(buf, 3), "\x0a\xff\x10");
    std::memcpy(buf, "abc", 3);
    n = 3;
    EXPECT_FALSE(Convert::convertASCIImassToHex(buf, n));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // 1002 is even, so it is the size that is refused here. That must happen before the data is
    // read, since buf holds only 1000 bytes.
    n = 1002;
    EXPECT_FALSE(Convert::convertASCIImassToHex(buf, n));
}

TEST(ConvertBytes, ByteFields)
{
    EXPECT_EQ(Convert::getCharsLE(uint32_t{0x01020304}), (Bytes{4, 3, 2, 1}));
    // The answer refers to a vector that the next call with the same type on this thread hands out
    // again, so bytes needed for longer must be copied.
    std::vector<unsigned char>& again = Convert::getCharsLE(uint32_t{0x01020304});
    EXPECT_EQ(&again, &Convert::getCharsLE(uint32_t{0x01020304}));
    EXPECT_EQ(Convert::getCharsLE(uint16_t{0xABCD}), (Bytes{0xCD, 0xAB}));
    EXPECT_EQ(Convert::getCharsLE(uint32_t{0}), (Bytes{0, 0, 0, 0}));

    // Each thread has its own answer vector.
    Bytes other;
    // The bytes are copied inside the thread, while its vector still exists, and join() puts that
    // write before the comparison.
    std::thread([&other] { other = Convert::getCharsLE(uint32_t{0x0A0B0C0D}); }).join();
    EXPECT_EQ(other, (Bytes{0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(Convert::getCharsLE(uint32_t{0}), (Bytes{0, 0, 0, 0}));

    const unsigned char le[4] = {0x04, 0x03, 0x02, 0x81};
    EXPECT_EQ(Convert::uchar_to_uint32_convert(le), 0x81020304u);

    Bytes out = {9};
    Convert::appendToVectorStr("ab", out);
    EXPECT_EQ(out, (Bytes{9, 'a', 'b'}));

    // Bytes are appended with the highest first, and n is a minimum: 2815 with n = 6 gives four
    // zeros, 0A and FF, while n = 1 still gives both bytes. A negative number counts as zero and
    // succeeds; one beyond 64 bits fails.
    struct Num {
        const char* dec;
        uint64_t n;
        bool ok;
        Bytes appended;
    } nums[] = {{"2815", 6, true, {0, 0, 0, 0, 0x0A, 0xFF}}, {"2815", 1, true, {0x0A, 0xFF}},
                {"0", 3, true, {0, 0, 0}},                     {"-7", 2, true, {0, 0}},
                {"99999999999999999999", 2, false, {}},        {"256", 2, true, {1, 0}}};
    for (const Num& c : nums) {
        // The byte already in the vector shows that the call appends, and that a failed call
        // leaves the vector as it was.
        Bytes v = {0xEE};
        EXPECT_EQ(Convert::appendToVectNum(c.dec, v, c.n), c.ok) << c.dec;
        Bytes expected = {0xEE};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(v, expected) << c.dec;
    }
}

TEST(ConvertChecksums, PublishedCheckValues)
{
    EXPECT_EQ(Convert::crc_16_ciit_clc("123456789", 9), 0x29B1);
    // With no input the CRC-16 answers its start value 0xFFFF. The CRC-32 below answers 0, because
    // its final inversion cancels the start value.
    EXPECT_EQ(Convert::crc_16_ciit_clc("123456789", 0), 0xFFFF);
    const Bytes digits = bytesOf("123456789");
    const uint32_t n = 9;
    EXPECT_EQ(Convert::crc32(digits.data(), n), 0xCBF43926u);
    const uint32_t zero = 0;
    EXPECT_EQ(Convert::crc32(digits.data(), zero), 0u);
    const Bytes fox = bytesOf("The quick brown fox jumps over the lazy dog");
    const uint32_t foxLen = static_cast<uint32_t>(fox.size());
    EXPECT_EQ(Convert::crc32(fox.data(), foxLen), 0x414FA339u);
}

TEST(ConvertBase64, Rfc4648Vectors)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases)
        EXPECT_EQ(Convert::toBase64(bytesOf(c.in)), c.out) << c.in;
    // These 24 bits split into 62, 63, 62, 63, the two values whose characters differ between the
    // standard and the URL alphabet.
    EXPECT_EQ(Convert::toBase64(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
    // 100 bytes make 34 groups of four characters, 136 in all. That is long enough to show a line
    // break from an encoder that wraps its output.
    const std::string hundred = Convert::toBase64(Bytes(100, 0x5A));
    EXPECT_EQ(hundred.size(), 136u);
    EXPECT_EQ(hundred.find('\n'), std::string::npos);
}

TEST(GenUuid, PlantNumberInTheLastTenCharacters)
{
    Gen_uuid gen;
    // Nine and eleven characters are both refused with an empty text; the number must have exactly
    // ten.
    EXPECT_EQ(gen.genUuid("123456789"), "");
    EXPECT_EQ(gen.genUuid("12345678901"), "");
    const std::string a = gen.genUuid("0123456789");
    const std::string b = gen.genUuid("0123456789");
    ASSERT_EQ(a.size(), 36u);
    for (size_t pos : {8u, 13u, 18u, 23u})
        EXPECT_EQ(a[pos], '-') << pos;
    // Position 14 holds the UUID version and position 19 the variant. The number takes positions
    // 26 to 35, so two calls with the same number can differ only before it.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    EXPECT_EQ(a.substr(26), "0123456789");
    EXPECT_NE(a.substr(0, 26), b.substr(0, 26));
}

} // namespace
