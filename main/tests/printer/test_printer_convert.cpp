// The printer's number and padding helpers that the receipt model shares.
#include "printer.h"

#include <gtest/gtest.h>

namespace {

TEST(PrinterConvert, ByteStringsAsNumbers)
{
    const unsigned char b[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    const unsigned char ones[] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Most significant byte first: 01 02 gives 1 * 256 + 2 = 258. Four bytes is the longest length
    // accepted here; five answers -1.
    EXPECT_EQ(Printer::uchar_to_int64_convert(b, 2), 258);
    EXPECT_EQ(Printer::uchar_to_int64_convert(b, 0), 0);
    EXPECT_EQ(Printer::uchar_to_int64_convert(b, 4), 0x01020304);
    EXPECT_EQ(Printer::uchar_to_int64_convert(b, 5), -1);
    EXPECT_EQ(Printer::uchar_to_int64_convert(ones, 4), 4294967295LL);  // a fiscal sign stays positive
    // Least significant byte first: 01 02 gives 1 + 2 * 256 = 513. This reader takes up to eight
    // bytes and answers -1 for nine.
    EXPECT_EQ(Printer::uchar_le_to_int64_convert(b, 2), 513);
    EXPECT_EQ(Printer::uchar_le_to_int64_convert(b, 0), 0);
    EXPECT_EQ(Printer::uchar_le_to_int64_convert(b, 8), 0x0807060504030201LL);
    EXPECT_EQ(Printer::uchar_le_to_int64_convert(b, 9), -1);
}

TEST(PrinterConvert, LeadingDecimalNumber)
{
    // Leading spaces are skipped and reading stops at the first character that is not a digit, so
    // "5.07" gives 5. Text without a number gives 0, the same as a real zero.
    const struct {
        const char* text;
        uint64_t value;
    } cases[] = {{"12345", 12345}, {"  77 rub", 77}, {"18446744073709551615", 18446744073709551615ULL},
                 {"", 0},          {"abc", 0},        {"5.07", 5}};
    for (const auto& c : cases)
        EXPECT_EQ(Printer::str_to_uint64_convert(c.text), c.value) << c.text;
}

TEST(PrinterConvert, Padding)
{
    EXPECT_EQ(Printer::symbol_left_complite("ab", '*', 5), "***ab");
    EXPECT_EQ(Printer::symbol_right_complite("ab", '.', 5), "ab...");
    // Text longer than the width comes back whole, never cut.
    EXPECT_EQ(Printer::zero_left_complite("123456", 4), "123456");
    EXPECT_EQ(Printer::zero_left_complite("7", 3), "007");
    EXPECT_EQ(Printer::symbol_left_complite("abcde", ' ', 5), "abcde");
}

}  // namespace
