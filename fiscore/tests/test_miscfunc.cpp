// Tables of cases for the core's shared routines: hex text, CRC-16, dates and
// day numbers, printed money texts, text fix-up, validators, the registration
// number check and the requisites that travel with documents.
#include "miscfunc.h"

#include "non_volatile_memory.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// An eight-byte number in the form the routines take it, least significant byte first.
struct Val {
    uint8_t b[8];
};

// Shifting instead of copying memory gives the same byte order on any machine: V(0x0102) starts
// with 02 01, then six zeros.
Val V(uint64_t x)
{
    Val v;
    for (int i = 0; i < 8; ++i)
        v.b[i] = static_cast<uint8_t>(x >> (8 * i));
    return v;
}

// The reverse of V() for the first width bytes: 6 for the short money form, 2 for the year in a
// date. The loop tests before it decrements, so the unsigned index ends cleanly at byte 0.
uint64_t U(const uint8_t* b, size_t width = 8)
{
    uint64_t x = 0;
    for (size_t i = width; i-- > 0;)
        x = (x << 8) | b[i];
    return x;
}

// Byte order: day, month, year low, year high, hour, minute, second.
struct Date {
    uint8_t b[7];
};

Date D(uint8_t day, uint8_t month, uint16_t year, uint8_t h = 0, uint8_t m = 0, uint8_t s = 0)
{
    // The cast keeps the low eight bits of the year and the shift gives the rest: 2024 is 0x07E8,
    // stored as E8 07.
    return Date{{day, month, static_cast<uint8_t>(year), static_cast<uint8_t>(year >> 8), h, m, s}};
}

// Resets the status words the validators leave their refusals in.
class MiscChecks : public ::testing::Test {
protected:
    // Both are globals that outlive a test. A refusal code left by an earlier one would break the
    // checks that success leaves StatusErrorExt at 0.
    void SetUp() override
    {
        DocFormMode = 0;
        StatusErrorExt = 0;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Hexadecimal and numbers

TEST(MiscHex, ByteConversions)
{
    uint8_t byte = 0x55;
    EXPECT_EQ(HexToByte("4a", &byte), 0);
    EXPECT_EQ(byte, 0x4A);
    EXPECT_EQ(HexToByte("F0", &byte), 0);
    EXPECT_EQ(byte, 0xF0);
    // A bad first digit and a bad second digit are both refused; the byte keeps the value of the
    // last good call.
    EXPECT_EQ(HexToByte("G1", &byte), 3);
    EXPECT_EQ(HexToByte("1g", &byte), 3);
    EXPECT_EQ(byte, 0xF0);  // not written on a bad digit
    // The third x is a guard: exactly two characters are written and no terminator, so callers
    // must add their own.
    char two[3] = {'x', 'x', 'x'};
    ByteToHex(0xAB, two);
    EXPECT_EQ(std::string(two, 3), "ABx");
    ByteToHex(0x05, two);
    EXPECT_EQ(std::string(two, 2), "05");
}

TEST(MiscHex, ParseAscii)
{
    uint8_t bytes[4] = {};
    EXPECT_EQ(HexParseAscii("0A1b", bytes, sizeof bytes), 0);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0x1B);
    // No pairs at all is valid input, whereas an odd number of digits or a null pointer is
    // refused.
    EXPECT_EQ(HexParseAscii("", bytes, sizeof bytes), 0);
    EXPECT_EQ(HexParseAscii("0A1", bytes, sizeof bytes), 3);
    EXPECT_EQ(HexParseAscii(nullptr, bytes, sizeof bytes), 3);
    // Five pairs for four bytes.
    EXPECT_EQ(HexParseAscii("0102030405", bytes, sizeof bytes), 3);  // no room
    EXPECT_EQ(HexParseAscii("77ZZ11", bytes, sizeof bytes), 3);
    EXPECT_EQ(bytes[0], 0x77);  // the pairs before the bad one are written
}

TEST(MiscHex, ParseStr)
{
    struct Case {
        const char* text;
        // A std::string rather than a C string, because "$00" decodes to a zero byte in the middle
        // of the result.
        std::string out;
    } cases[] = {
        {"A$41B", "AAB"},
        {"A$GHB", "AB"},    // bad digits: "$GH" dropped
        {"AB$4", "AB"},     // "$" in the last two positions ends the copy
        {"AB$", "AB"},
        {"$00x", std::string("\0x", 2)},
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        char out[32];
        // The returned count, not the terminator, gives the length: "$00x" yields two characters,
        // the first of them zero. The terminator follows at out[n] and is not counted.
        const uint8_t n = HexParseStr(c.text, out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.out) << c.text;
        EXPECT_EQ(out[n], '\0') << c.text;
    }
}

TEST(MiscHex, ParseStrIsBoundedAndCountsModulo256)
{
    char out[4];
    // Four bytes of room hold three characters and the terminator; the rest of the text is dropped
    // without an error.
    EXPECT_EQ(HexParseStr("abcdef", out, sizeof out), 3);
    EXPECT_STREQ(out, "abc");
    std::string longText(300, 'z');
    static char big[400];
    // The count is eight bits wide, so 300 characters are reported as 44 although all 300 are
    // written. It cannot serve as the length of texts beyond 255.
    EXPECT_EQ(HexParseStr(longText.c_str(), big, sizeof big), 300 % 256);
    EXPECT_EQ(std::strlen(big), 300u);
}

TEST(MiscNumbers, FixToULongScalesAndRefusesBeyond32Bits)
{
    // The input has four implied decimals and d says how many to keep. 567800 is 56.78: d=2 gives
    // 5678, d=5 gives 5678000, and 567899 with d=0 is cut, not rounded, to 56. Refusal starts
    // exactly at 2^32: 42949672950000 gives 4294967295, while 42949672960000 gives 3.
    struct Case {
        uint64_t fix;
        uint8_t d;
        int rc;
        uint32_t out;
    } cases[] = {
        {567800, 2, 0, 5678}, {567899, 0, 0, 56}, {567800, 4, 0, 567800}, {567800, 5, 0, 5678000},
        {0, 19, 0, 0}, {42949672950000ULL, 0, 0, 4294967295u}, {42949672960000ULL, 0, 3, 7},
        {567800, 9, 3, 7}, {1ULL << 32, 4, 3, 7},
    };
    for (const auto& c : cases) {
        // A value no accepted row produces: a refused conversion must leave it as it is.
        uint32_t out = 7;
        EXPECT_EQ(Int64toULong(&out, V(c.fix).b, c.d), c.rc) << c.fix << " d=" << int(c.d);
        EXPECT_EQ(out, c.out) << c.fix << " d=" << int(c.d);
    }
}

TEST(MiscNumbers, KopecksInSixBytes)
{
    // The two 0xEE bytes are guards behind the six that may be written.
    uint8_t six[8] = {0, 0, 0, 0, 0, 0, 0xEE, 0xEE};
    // Four decimals become two by dividing by 100 and cutting: 567899 becomes 5678. The way back
    // multiplies, 5678 * 100 = 567800, so the last two digits are lost for good.
    Int64toUChar(six, V(567899).b);
    EXPECT_EQ(U(six, 6), 5678u);
    EXPECT_EQ(six[6], 0xEE);  // exactly 6 bytes written
    Val back = V(1);
    UChartoInt64(back.b, six);
    EXPECT_EQ(U(back.b), 567800u);
}

TEST(MiscNumbers, CutOffZeroes)
{
    // Counts the bytes left once the leading zero bytes are dropped: 0xFF needs one and 0x100 two.
    // Zero still counts as one byte, so the result is never 0 here.
    struct Case {
        uint64_t value;
        uint8_t bytes;
    } cases[] = {{0, 1}, {0xFF, 1}, {0x100, 2}, {0x80000000u, 4}, {1ULL << 56, 8}, {UINT64_MAX, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(CutOffZeroes(c.value), c.bytes) << c.value;
}

TEST(MiscNumbers, Crc16CheckValue)
{
    const char* digits = "123456789";
    // 0x29B1 is the well-known check value of the CRC-16 with polynomial 0x1021 and start value
    // 0xFFFF. With no input the start value comes back unchanged.
    EXPECT_EQ(CalcCRC16(reinterpret_cast<const uint8_t*>(digits), 9), 0x29B1);
    EXPECT_EQ(CalcCRC16(reinterpret_cast<const uint8_t*>(digits), 0), 0xFFFF);
}

// ---------------------------------------------------------------------------
// Dates and times

TEST(MiscDates, ParseDateText)
{
    // The text is day, month and two digits of the year, counted from 2000 and accepted up to 50.
    // The refused rows expect zeros because the date starts as zeros and must not be partly
    // filled.
    struct Case {
        const char* text;
        int rc;
        uint8_t day, month;
        uint16_t year;
    } cases[] = {
        {"010124", 0, 1, 1, 2024}, {"311250", 0, 31, 12, 2050},
        {"310224", 0, 31, 2, 2024},  // the day is not checked against the month here
        {"310151", 3, 0, 0, 0},      // beyond 2050
        {"000124", 3, 0, 0, 0},      {"320124", 3, 0, 0, 0}, {"011324", 3, 0, 0, 0}, {"010024", 3, 0, 0, 0},
        {"01a124", 3, 0, 0, 0},      {"0101", 3, 0, 0, 0},   {"0101245", 3, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Date d = D(0, 0, 0);
        ASSERT_EQ(atoDate(c.text, d.b), c.rc) << c.text;
        EXPECT_EQ(d.b[0], c.day) << c.text;
        EXPECT_EQ(d.b[1], c.month) << c.text;
        EXPECT_EQ(U(d.b + 2, 2), c.year) << c.text;
    }
}

TEST(MiscDates, ParseTimeText)
{
    uint8_t t[3] = {};
    EXPECT_EQ(atoTime("235959", t), 0);
    EXPECT_EQ(t[0], 23);
    EXPECT_EQ(t[1], 59);
    EXPECT_EQ(t[2], 59);
    // One fault each: hour 24, minute 60, second 60, a digit short, a character that is no digit,
    // and no text.
    for (const char* bad : {"240000", "236000", "235960", "12345", "12:345", ""})
        EXPECT_EQ(atoTime(bad, t), 3) << bad;
}

TEST(MiscDates, DayNumbers)
{
    // Day 0 is 1 January 1900: the 70 years to 1970 have 17 leap days, and 70 * 365 + 17 = 25567.
    // Only 1970 to 2077 is accepted, and unlike atoDate this checks the day against the month,
    // leap years included.
    struct Case {
        uint8_t day, month;
        uint16_t year;
        int rc;
        uint16_t number;
    } cases[] = {
        {1, 1, 1970, 0, 25567}, {1, 1, 2000, 0, 36524},  {1, 1, 2024, 0, 45290}, {29, 2, 2024, 0, 45349},
        {31, 12, 2077, 0, 65013}, {29, 2, 2023, 3, 0},   {29, 2, 2100, 3, 0},     {31, 4, 2024, 3, 0},
        {31, 12, 1969, 3, 0},     {1, 1, 2078, 3, 0},    {0, 1, 2024, 3, 0},      {1, 13, 2024, 3, 0},
    };
    for (const auto& c : cases) {
        uint16_t n = 0;
        EXPECT_EQ(INTtoDate(c.day, c.month, c.year, &n), c.rc) << int(c.day) << "." << int(c.month) << "." << c.year;
        EXPECT_EQ(n, c.number) << int(c.day) << "." << int(c.month) << "." << c.year;
    }
}

TEST(MiscDates, CompareDays)
{
    EXPECT_EQ(CmpDate(D(2, 1, 2024).b, D(1, 1, 2024).b), 1);
    // The result is a count of days, not just a sign: February 2024 has 29.
    EXPECT_EQ(CmpDate(D(1, 3, 2024).b, D(1, 2, 2024).b), 29);
    EXPECT_EQ(CmpDate(D(1, 1, 2024).b, D(2, 1, 2024).b), -1);
    // 30 February makes the comparison give 0, the same answer as for equal days, so a caller that
    // must tell them apart has to check the dates first.
    EXPECT_EQ(CmpDate(D(30, 2, 2024).b, D(1, 1, 2024).b), 0);  // invalid
}

TEST(MiscDates, CompareDateTimes)
{
    // The difference is a minus b in seconds: one day and one hour is 86400 + 3600 = 90000. An
    // invalid date on either side gives 1000000. From 24855 days on the result is held at 24855 *
    // 86400 = 2147472000, because the remaining 11647 seconds up to the 32-bit limit would not
    // hold the time of day.
    struct Case {
        Date a, b;
        int32_t seconds;
    } cases[] = {
        {D(2, 1, 2024, 1, 0, 0), D(1, 1, 2024), 90000},
        {D(1, 1, 2024), D(2, 1, 2024, 1, 0, 0), -90000},
        {D(1, 1, 2024, 0, 0, 1), D(1, 1, 2024), 1},
        {D(30, 2, 2024), D(31, 2, 2024), 1000000},  // both invalid
        {D(1, 1, 2024), D(1, 1, 1969), 1000000},
        {D(18, 1, 2038, 0, 0, 1), D(1, 1, 1970), 2147385601},  // 24854 days and 1 s
        {D(19, 1, 2038), D(1, 1, 1970), 2147472000},           // 24855 days
        {D(20, 1, 2038), D(1, 1, 1970), 2147472000},           // 24856 days: saturated
        {D(1, 1, 1970), D(31, 12, 2077), -2147472000},
        // 24855 days and most of a day: still the limit, never a wrapped value
        {D(19, 1, 2038, 23, 59, 59), D(1, 1, 1970), 2147472000},
        {D(1, 1, 1970), D(19, 1, 2038, 23, 59, 59), -2147472000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CmpDateTime(c.a.b, c.b.b), c.seconds)
            << int(c.a.b[0]) << "." << int(c.a.b[1]) << " vs " << int(c.b.b[0]) << "." << int(c.b.b[1]);
}

TEST(MiscDates, UnixTime)
{
    EXPECT_EQ(DateToUnixTime(1970, 1, 1, 0, 0), 0u);
    EXPECT_EQ(DateToUnixTime(2024, 1, 1, 0, 0), 1704067200u);
    EXPECT_EQ(DateToUnixTime(2000, 2, 29, 12, 30), 951827400u);
    // Beyond 2^31, so the result has to be treated as unsigned.
    EXPECT_EQ(DateToUnixTime(2077, 12, 31, 23, 59), 3408220740u);
    Date d = D(0, 0, 0);
    // DateToUnixTime takes no seconds; the 17 added here must come back in the last byte of the
    // date.
    UnixTimeToDate(951827400u + 17, d.b);
    EXPECT_EQ(std::memcmp(d.b, D(29, 2, 2000, 12, 30, 17).b, 7), 0);
    // The largest 32-bit value, which must be read as a moment in 2106 and not as -1.
    UnixTimeToDate(4294967295u, d.b);
    EXPECT_EQ(std::memcmp(d.b, D(7, 2, 2106, 6, 28, 15).b, 7), 0);
}

TEST(MiscDates, Texts)
{
    EXPECT_STREQ(GetDateString(D(1, 2, 2024).b), "010224");
    const uint8_t t[3] = {23, 5, 9};
    EXPECT_STREQ(GetTimeString(t), "230509");
    // A damaged record prints its fields in full instead of overrunning.
    EXPECT_STREQ(GetDateString(D(200, 12, 60000).b), "2001258000");
    const uint8_t odd[3] = {255, 255, 255};
    EXPECT_STREQ(GetTimeString(odd), "255255255");
}

// ---------------------------------------------------------------------------
// Texts for printed documents

TEST(MiscTexts, Money)
{
    // Amounts have four implied decimals, cut to two, so 5 prints as 0.00. With c = 0 the amount
    // is signed and the last character is "-" or a space. With any other c, that character ends
    // the text and the same bits are printed unsigned, which turns -1000000 into
    // 1844674407370855.16.
    struct Case {
        uint64_t amount;
        char c;
        const char* text;
    } cases[] = {
        {0 - 1000000ULL, 0, "100.00-"},
        {1000000, 0, "100.00 "},
        {567800, '*', "56.78*"},
        {5, 0, "0.00 "},
        {0 - 1000000ULL, ' ', "1844674407370855.16 "},  // c given: printed as stored
        {UINT64_MAX, '=', "1844674407370955.16="},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(MoneyToStr(V(c.amount).b, c.c), c.text) << c.amount;
}

TEST(MiscTexts, EachFormatterHasItsOwnBuffer)
{
    // All three texts are read only after the last call; with a shared buffer the first two would
    // show the quantity.
    const char* money = MoneyToStr(V(10000).b, 0);
    const char* fix = FixToStr(V(20000).b);
    const char* qty = QtyToStr(V(15000).b);
    EXPECT_STREQ(money, "1.00 ");
    EXPECT_STREQ(fix, "2.00");
    EXPECT_STREQ(qty, "*1.500");
}

TEST(MiscTexts, QuantitiesCountsAndPercents)
{
    EXPECT_STREQ(FixToStr(V(UINT64_MAX).b), "1844674407370955.16");
    // Exact multiples of 10000 print without decimals, everything else with three. A value of 1 is
    // therefore "*0.000" and not "*0", although it is cut to zero.
    EXPECT_STREQ(QtyToStr2(V(20000).b), "*2");
    EXPECT_STREQ(QtyToStr2(V(25000).b), "*2.500");
    EXPECT_STREQ(QtyToStr2(V(0).b), "*0");
    EXPECT_STREQ(QtyToStr2(V(1).b), "*0.000");
    EXPECT_STREQ(CountToStr(42), "*42");
    EXPECT_STREQ(CountToStr(-7), "*-7");
    char expected[32];
    // LONG_MIN has no positive counterpart in a long, so a formatter that negates first would
    // overflow. The expected text comes from snprintf because the width of long depends on the
    // platform.
    std::snprintf(expected, sizeof expected, "*%ld", LONG_MIN);
    EXPECT_STREQ(CountToStr(LONG_MIN), expected);
    // With c = 0 a plus sign is put in front; otherwise c takes that place. The value itself is
    // printed unsigned.
    EXPECT_STREQ(PercentToStr(V(180000).b, 0), "+18.00%");
    EXPECT_STREQ(PercentToStr(V(180000).b, ' '), " 18.00%");
    EXPECT_STREQ(PercentToStr(V(UINT64_MAX).b, 0), "+1844674407370955.16%");
}

// ---------------------------------------------------------------------------
// Text fix-up

TEST(MiscStrings, UpdateStrFamily)
{
    char buf[8];
    // The literal is split because a hex escape takes in all hex digits that follow, and C and D
    // would be read as part of it.
    std::memcpy(buf, "AB\x01" "CD\x02XY", 8);
    // From the first control character on, the rest of the given length becomes spaces, so C and D
    // go too. Bytes past the length stay, and no terminator is added.
    UpdateStr(buf, 5);
    EXPECT_EQ(std::string(buf, 8), std::string("AB   \x02XY"));
    std::memcpy(buf, "AB\x01" "CDEFG", 8);
    // The z form also writes a terminator at index 6, so the buffer must be one byte longer than
    // the length passed.
    UpdateStrz(buf, 6);
    EXPECT_STREQ(buf, "AB    ");
    std::memcpy(buf, "ABCDEFG", 8);
    UpdateStrz(buf, 0);
    EXPECT_STREQ(buf, "");
    std::memcpy(buf, "AB\x01" "CDEFG", 8);
    // The control character itself becomes a space and only the places after it get the fill
    // character: A, B, space, then two underscores. Without a control character, as in the next
    // case, the text is just cut to the length.
    UpdateStrChrz(buf, 5, '_');
    EXPECT_STREQ(buf, "AB __");
    std::memcpy(buf, "ABCDEFG", 8);
    UpdateStrChrz(buf, 4, '_');
    EXPECT_STREQ(buf, "ABCD");
}

TEST(MiscStrings, Trim)
{
    // Arrays, not pointers to literals, because trimming changes the text in place.
    char a[] = "  ab  ";
    EXPECT_STREQ(rtrim(a, ' '), "  ab");
    char b[] = "  ab  ";
    EXPECT_STREQ(ltrim(b, ' '), "ab  ");
    char c[] = "00ab00";
    EXPECT_STREQ(trim(c, '0'), "ab");
    char d[] = "____";
    EXPECT_STREQ(trim(d, '_'), "");
}

TEST(MiscStrings, DigitStringAndCompare)
{
    // Spaces pass as digits and so does an empty text; a caller that needs a number must check for
    // that itself.
    EXPECT_TRUE(IsDigitString("12 3"));
    EXPECT_TRUE(IsDigitString(""));
    EXPECT_FALSE(IsDigitString("12a"));
    // Null is accepted on either side: it sorts before any text and equals another null.
    EXPECT_EQ(ShellOverStrcmp(nullptr, nullptr), 0);
    EXPECT_EQ(ShellOverStrcmp(nullptr, "a"), -1);
    EXPECT_EQ(ShellOverStrcmp("a", nullptr), 1);
    EXPECT_LT(ShellOverStrcmp("a", "b"), 0);
    EXPECT_EQ(ShellOverStrcmp("a", "a"), 0);
}

TEST(MiscStrings, Pad)
{
    char buf[11] = "xxxxxxxxxx";
    // Writes the text at offset 2, fills it to width 5 with spaces and returns the next offset, 2
    // + 5 = 7. The x after it survives because no terminator is written.
    EXPECT_EQ(Pad(buf, 2, "abc", 5, 10), 7);
    EXPECT_STREQ(buf, "xxabc  xxx");
    // A text longer than its width is cut, so the following column cannot shift.
    EXPECT_EQ(Pad(buf, 0, "longer text", 3, 10), 3);
    EXPECT_STREQ(buf, "lonbc  xxx");
    EXPECT_EQ(Pad(buf, 4, "zzz", 0, 10), 4);
    EXPECT_STREQ(buf, "lonbc  xxx");
    // nothing at or beyond the buffer's size; the offset still advances
    EXPECT_EQ(Pad(buf, 8, "abcdef", 5, 10), 13);
    EXPECT_STREQ(buf, "lonbc  xab");
    // The offset is eight bits wide: 250 + 10 = 260 comes back as 4. Offset 250 is already beyond
    // the size of 10, so nothing is written.
    EXPECT_EQ(Pad(buf, 250, "q", 10, 10), 4);  // modulo 256
    EXPECT_STREQ(buf, "lonbc  xab");
}

// ---------------------------------------------------------------------------
// Validation

TEST(MiscValidate, Inn)
{
    // The flag decides only whether an empty number is allowed; the last case shows that a bad
    // character is refused even with it set.
    EXPECT_EQ(ValidateINN("", true), 0);
    EXPECT_EQ(ValidateINN("", false), 3);
    EXPECT_EQ(ValidateINN("1234567890", false), 0);
    EXPECT_EQ(ValidateINN("123456789012", false), 0);
    // Trailing spaces are ignored, so a ten-digit number in a twelve-character field passes.
    // Eleven digits are refused: only 10 or 12 will do.
    EXPECT_EQ(ValidateINN("1234567890  ", false), 0);
    EXPECT_EQ(ValidateINN("12345678901", false), 3);
    EXPECT_EQ(ValidateINN("12345678901a", true), 3);
}

TEST(MiscValidate, Ip4)
{
    uint8_t ip[4] = {9, 9, 9, 9};
    EXPECT_EQ(IsValidIp4(" 192. 168.0 .1 ", ip), 0);
    EXPECT_EQ(ip[0], 192);
    EXPECT_EQ(ip[1], 168);
    EXPECT_EQ(ip[2], 0);
    EXPECT_EQ(ip[3], 1);
    EXPECT_EQ(IsValidIp4("0.0.0.0", ip), 0);
    for (const char* bad : {"1.2.3", "1..2.3", "1.2.3.256", "1.2.3.4.5", "1.2.3.", ".1.2.3", "a.b.c.d", "1.2.3.4x",
                            "", "99999999999.1.1.1"}) {
        std::memset(ip, 9, sizeof ip);
        EXPECT_EQ(IsValidIp4(bad, ip), 1) << bad;
        EXPECT_EQ(ip[0], 9) << bad;
    }
    EXPECT_EQ(IsValidIp4(nullptr, ip), 1);
}

TEST(MiscValidate, Phones)
{
    char out[32];
    GetOnlyPhone("+7 (912) 345-67-89", out, sizeof out);
    EXPECT_STREQ(out, "+79123456789");
    // A plus is kept only as the first character; a later one is dropped like any other separator.
    GetOnlyPhone("8+912", out, sizeof out);
    EXPECT_STREQ(out, "8912");
    // Five bytes of room: four characters and the terminator.
    GetOnlyPhone("+7 (912) 345-67-89", out, 5);
    EXPECT_STREQ(out, "+791");

    char phone[] = "+7 (912) 345-67-89";
    EXPECT_EQ(OnlyPhone(phone), 0);
    EXPECT_STREQ(phone, "+79123456789");
    // The length counts after cleaning and must be 2 to 19 with the plus. The plus is looked for
    // in the raw text, so a leading space is enough to refuse the number.
    struct Case {
        const char* text;
        int rc;
    } cases[] = {
        {"+ ()", 1},                      // one character after cleaning
        {"+1234567890123456789", 1},      // 20 characters
        {"+123456789012345678", 0},       // 19 characters
        {"+1", 0},
        {"79123456789", 1},               // no plus
        {" +79123456789", 1},             // the plus must be the first character
    };
    for (const auto& c : cases) {
        char text[64];
        std::strcpy(text, c.text);
        EXPECT_EQ(OnlyPhone(text), c.rc) << c.text;
        // A refused number must stay as it was typed, separators included.
        if (c.rc != 0) {
            EXPECT_STREQ(text, c.text);
        }
    }
}

TEST(MiscValidate, ParsePhones)
{
    char fields[3 * PHONE_FIELD_SIZE];
    // Filled with x so that a field left without its terminator would show in the comparisons.
    std::memset(fields, 'x', sizeof fields);
    // There is room for three numbers; the fourth is ignored without an error.
    EXPECT_EQ(ParsePhones(fields, "+7 111,+7(222),+7-333,+7444"), 0);
    EXPECT_STREQ(fields, "+7111");
    EXPECT_STREQ(fields + PHONE_FIELD_SIZE, "+7222");
    EXPECT_STREQ(fields + 2 * PHONE_FIELD_SIZE, "+7333");

    std::memset(fields, 0, sizeof fields);
    // Parsing stops at the bad piece. The number before it is already stored, so after a 3 the
    // fields may be partly filled.
    EXPECT_EQ(ParsePhones(fields, "+7111,bad,+7333"), 3);
    EXPECT_STREQ(fields, "+7111");
    EXPECT_STREQ(fields + PHONE_FIELD_SIZE, "");

    std::memset(fields, 0, sizeof fields);
    EXPECT_EQ(ParsePhones(fields, "+7111,,+7333"), 0);  // an empty piece ends the list
    EXPECT_STREQ(fields + PHONE_FIELD_SIZE, "");
    EXPECT_EQ(ParsePhones(fields, ""), 0);

    // The limit applies to the raw piece, spaces included: 50 characters are refused although only
    // "+7" would remain, and 49 are accepted.
    std::string longPiece = "+7" + std::string(48, ' ');  // 50 characters
    EXPECT_EQ(ParsePhones(fields, longPiece.c_str()), 3);
    std::string okPiece = "+7" + std::string(47, ' ');  // 49 characters
    EXPECT_EQ(ParsePhones(fields, okPiece.c_str()), 0);
    EXPECT_STREQ(fields, "+7");
}

TEST(MiscValidate, Email)
{
    // An empty address passes. Otherwise there must be exactly one @, neither first nor last, and
    // no dot at the end; a tilde and a tab are refused. A space is allowed, and the part after the
    // @ needs no dot.
    struct Case {
        const char* text;
        int rc;
    } cases[] = {
        {"", 0},          {"a@b.ru", 0},     {"a@b.", 3},      {"@ab.ru", 3},      {"ab.ru@", 3},
        {"a@b@c.ru", 3},  {"a~b@c.ru", 3},   {"abcdef", 3},    {"a\tb@c.ru", 3},   {"Ivan Petrov@x", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckEmail(c.text), c.rc) << c.text;
}

TEST_F(MiscChecks, HeaderNeedsTheUserName)
{
    uint8_t saved[2 * CONFIG_LINE_WIDTH];
    // config is shared by all tests, so its first two header lines are put back at the end.
    std::memcpy(saved, config + CONFIG_HEADER_LINES, sizeof saved);
    std::memset(config + CONFIG_HEADER_LINES, 0, sizeof saved);
    EXPECT_EQ(CheckHeader(), 1);
    EXPECT_EQ(StatusErrorExt, 31);
    StatusErrorExt = 0;
    config[CONFIG_HEADER_LINES + CONFIG_LINE_WIDTH] = 'N';  // line 2 alone is enough
    EXPECT_EQ(CheckHeader(), 0);
    EXPECT_EQ(StatusErrorExt, 0);
    std::memcpy(config + CONFIG_HEADER_LINES, saved, sizeof saved);
}

TEST_F(MiscChecks, NonFiscalModeIsStatusBit1)
{
    const uint16_t saved = Status;
    // Bit 1 counted from zero is the value 2; the next case shows that bit 0 has no say.
    Status = 0x02;
    EXPECT_TRUE(NonFiscalMode());
    Status = 0x01;
    EXPECT_FALSE(NonFiscalMode());
    Status = saved;
}

namespace {

// Registration number whose check part is the CRC of the built text.
std::string MakeRegNum(const std::string& first10, const std::string& built42)
{
    // The number is ten given digits and the CRC of the 42-character text. A 16-bit CRC has at
    // most five decimal digits, so padding to six gives a fixed total of 16.
    const uint16_t crc = CalcCRC16(reinterpret_cast<const uint8_t*>(built42.data()), 42);
    char check[8];
    std::snprintf(check, sizeof check, "%06u", static_cast<unsigned>(crc));
    return first10 + check;
}

} // namespace

TEST_F(MiscChecks, RegistrationNumber)
{
    // first 10 | taxpayer right-aligned in 12 | serial right-aligned in 20
    const std::string built = "0000000001" "007701234567" "00000000123456789012";
    ASSERT_EQ(built.size(), 42u);
    const std::string good = MakeRegNum("0000000001", built);
    EXPECT_EQ(CheckRegNum(good.c_str(), "7701234567", "123456789012"), 0);
    EXPECT_EQ(StatusErrorExt, 0);

    std::string bad = good;
    // Swaps the last digit for another digit, so the length and the character check still pass and
    // only the CRC can refuse it.
    bad[15] = bad[15] == '9' ? '0' : static_cast<char>(bad[15] + 1);
    // The code tells which input was at fault: 37 for the registration number, 60 for a missing or
    // malformed taxpayer number or serial, 109 for a serial longer than its 20 places.
    struct Case {
        const char* reg;
        const char* inn;
        const char* serial;
        uint16_t ext;
    } cases[] = {
        {bad.c_str(), "7701234567", "123456789012", 37},
        {nullptr, "7701234567", "123456789012", 37},
        {"000000000112345", "7701234567", "123456789012", 37},      // 15 long
        {"00000000011234x5", "7701234567", "123456789012", 37},
        {good.c_str(), nullptr, "123456789012", 60},
        {good.c_str(), "77012345678", "123456789012", 60},         // 11 long
        {good.c_str(), "77012345a7", "123456789012", 60},
        {good.c_str(), "7701234567", nullptr, 60},
        {good.c_str(), "7701234567", "12345678901A", 60},
        {good.c_str(), "7701234567", "123456789012345678901", 109},  // 21 digits
    };
    for (const auto& c : cases) {
        // Cleared for each case, or a code left by the previous one could hide that none was set.
        StatusErrorExt = 0;
        EXPECT_EQ(CheckRegNum(c.reg, c.inn, c.serial), 1) << (c.reg ? c.reg : "(none)");
        EXPECT_EQ(StatusErrorExt, c.ext) << (c.reg ? c.reg : "(none)");
    }
}

TEST_F(MiscChecks, RegistrationNumberWithFullWidthFields)
{
    // Both fields fill their full width here, so the CRC must match without any padding.
    const std::string built = "1234567890" "123456789012" "98765432109876543210";
    const std::string good = MakeRegNum("1234567890", built);
    EXPECT_EQ(CheckRegNum(good.c_str(), "123456789012", "98765432109876543210"), 0);
}

// ---------------------------------------------------------------------------
// Requisites that travel with documents

namespace {

// Works on blank copies of the two global records and restores them afterwards, so neither earlier
// tests nor the machine's defaults decide which settings count as empty.
class MiscRequisites : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memcpy(savedConfig_, config, CONFIG_SIZE);
        std::memcpy(savedReg_, Reg, REG_SIZE);
        std::memset(config, 0, CONFIG_SIZE);
        std::memset(Reg, 0, REG_SIZE);
        // The directory the records are written to at commit; the last test reads its files back.
        root_.mkdirs("/solum_memory_files");
    }
    void TearDown() override
    {
        std::memcpy(config, savedConfig_, CONFIG_SIZE);
        std::memcpy(Reg, savedReg_, REG_SIZE);
        std::memset(NeedSendReqs, 0, sizeof NeedSendReqs);
        std::memset(ATMNo20, 0, sizeof ATMNo20);
    }
    // Copies no terminator and relies on the record being zero behind the text. Writing a shorter
    // text over a longer one would leave the old tail, so such a field has to be cleared first.
    static void Put(uint8_t* record, size_t offset, const char* text)
    {
        std::memcpy(record + offset, text, std::strlen(text));
    }
    static std::string Text(const uint8_t* record, size_t offset)
    {
        return reinterpret_cast<const char*>(record + offset);
    }

    // Header lines one and two hold the user name; the address takes the third and fourth.
    static constexpr size_t ADDRESS1 = CONFIG_HEADER_LINES + 2 * CONFIG_LINE_WIDTH;
    static constexpr size_t ADDRESS2 = CONFIG_HEADER_LINES + 3 * CONFIG_LINE_WIDTH;
    TestRoot root_;
    uint8_t savedConfig_[CONFIG_SIZE];
    uint8_t savedReg_[REG_SIZE];
};

} // namespace

TEST_F(MiscRequisites, AutomatNumberJoinsBothParts)
{
    Put(Reg, REGIST_AUTOMAT_NUMBER, "123456789012");
    Put(Reg, REGIST_AUTOMAT_NUMBER2, "34567890");
    GetATMNo20();
    EXPECT_STREQ(ATMNo20, "12345678901234567890");

    // Without this the ten old characters after "12" would still belong to the number.
    std::memset(Reg + REGIST_AUTOMAT_NUMBER, 0, REGIST_AUTOMAT_NUMBER_WIDTH);
    Put(Reg, REGIST_AUTOMAT_NUMBER, "12");
    GetATMNo20();
    // The parts are joined without padding: "12" and "34567890" give ten characters.
    EXPECT_STREQ(ATMNo20, "1234567890");

    // Fields filled to the brim without terminators stay within 20 characters.
    std::memset(Reg + REGIST_AUTOMAT_NUMBER, 'A', REGIST_AUTOMAT_NUMBER_WIDTH);
    std::memset(Reg + REGIST_AUTOMAT_NUMBER2, 'B', REGIST_AUTOMAT_NUMBER2_WIDTH);
    GetATMNo20();
    // The first field gives its full 13 characters, which leaves 20 - 13 = 7 for the second.
    EXPECT_STREQ(ATMNo20, "AAAAAAAAAAAAABBBBBBB");
}

TEST_F(MiscRequisites, FlagsFollowTheEmptySettings)
{
    // Set beforehand to show that the call clears the fifth flag whatever the settings hold.
    NeedSendReqs[4] = 1;
    SetNeedSendReqs();
    // 1 marks a setting that is empty and so has to be sent with documents.
    const uint8_t allEmpty[5] = {1, 1, 1, 1, 0};
    EXPECT_EQ(std::memcmp(NeedSendReqs, allEmpty, 5), 0);

    Put(config, ADDRESS2, "street");  // either address line counts
    Put(config, CONFIG_SETTLEMENT_PLACE, "shop");
    // The first part of the automat number is enough; the second stays empty.
    Put(Reg, REGIST_AUTOMAT_NUMBER, "42");
    Put(config, CONFIG_SENDER_EMAIL, "a@b.ru");
    NeedSendReqs[4] = 1;
    SetNeedSendReqs();
    const uint8_t allSet[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(NeedSendReqs, allSet, 5), 0);
}

TEST_F(MiscRequisites, ClearSentReqsClearsWhatWasSentAndSaves)
{
    // Called while the records are still blank, so the first four flags are 1. The values are
    // filled in only afterwards, which makes them look like data supplied for sending.
    SetNeedSendReqs();
    NeedSendReqs[1] = 0;  // the settlement place is configured: it stays
    Put(config, ADDRESS1, "city");
    Put(config, ADDRESS2, "street");
    Put(config, CONFIG_SETTLEMENT_PLACE, "shop");
    Put(config, CONFIG_SENDER_EMAIL, "a@b.ru");
    Put(Reg, REGIST_AUTOMAT_NUMBER, "123456789012");
    Put(Reg, REGIST_AUTOMAT_NUMBER2, "34567890");
    // Builds the joined number first, so that the empty ATMNo20 expected below can only come from
    // the clearing.
    GetATMNo20();

    ClearSentReqs();

    EXPECT_EQ(Text(config, ADDRESS1), "");
    EXPECT_EQ(Text(config, ADDRESS2), "");
    EXPECT_EQ(Text(config, CONFIG_SETTLEMENT_PLACE), "shop");
    EXPECT_EQ(Text(config, CONFIG_SENDER_EMAIL), "");
    EXPECT_EQ(Text(Reg, REGIST_AUTOMAT_NUMBER), "");
    EXPECT_EQ(Text(Reg, REGIST_AUTOMAT_NUMBER2), "");
    EXPECT_STREQ(ATMNo20, "");
    // Both records were saved: stamped and, at the command's commit, written to their files.
    EXPECT_TRUE(NVM_ChecksumOk(config, CONFIG_SIZE));
    EXPECT_TRUE(NVM_ChecksumOk(Reg, REG_SIZE));
    // The files are compared only after the commit, which is what writes them; they must then
    // match memory byte for byte, checksum included.
    ASSERT_TRUE(SolumMemory_Commit());
    const std::string cfgFile = root_.readFile("/solum_memory_files/solum_config.bin");
    ASSERT_EQ(cfgFile.size(), CONFIG_SIZE);
    EXPECT_EQ(std::memcmp(cfgFile.data(), config, CONFIG_SIZE), 0);
    const std::string regFile = root_.readFile("/solum_memory_files/solum_registration.bin");
    ASSERT_EQ(regFile.size(), REG_SIZE);
    EXPECT_EQ(std::memcmp(regFile.data(), Reg, REG_SIZE), 0);
}
