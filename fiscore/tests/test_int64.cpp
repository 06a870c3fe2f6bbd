// Tables of cases for the 8-byte integer, fixed-point and decimal-quantity
// arithmetic: parsing, printing, multiplication overflow, division, rounding.
#include "int64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Holds a number as eight separate bytes, least significant first, the form the arithmetic takes
// through plain pointers. Wrapping the array in a struct lets helpers return it by value. A
// temporary such as V(1).b lives until the end of the full expression, long enough for the call
// that receives it.
struct Val {
    uint8_t b[8];
};

Val V(uint64_t x)
{
    // Shifting the value, rather than copying its memory, gives the same byte order on any host:
    // 0x0102 becomes b[0] = 2, b[1] = 1.
    Val v;
    for (int i = 0; i < 8; ++i)
        v.b[i] = static_cast<uint8_t>(x >> (8 * i));
    return v;
}

// Inverse of V. It takes a bare pointer so that it can also read a number from the middle of a
// record.
uint64_t U(const uint8_t* b)
{
    uint64_t x = 0;
    // Starts at the most significant byte, since each later shift moves the earlier bytes up by
    // eight bits.
    for (int i = 7; i >= 0; --i)
        x = (x << 8) | b[i];
    return x;
}

uint64_t Neg(uint64_t x)
{
    // Unsigned subtraction wraps modulo 2^64, so Neg(2) is 0xFFFFFFFFFFFFFFFE, the two's
    // complement pattern of -2.
    return 0 - x;
}

// Decimal quantity: 7-byte mantissa and a count of decimals.
Val Q(uint64_t mantissa, uint8_t decimals)
{
    Val v = V(mantissa);
    // Overwrites the top mantissa byte, so the mantissa must stay below 2^56. Q(15, 1) stands for
    // 1.5.
    v.b[7] = decimals;
    return v;
}

std::string FixText(uint64_t x, uint8_t d)
{
    Val v = V(x);
    char text[FIX_TEXT_SIZE];
    Fixtoa(v.b, text, d, sizeof text);
    return text;
}

} // namespace

TEST(Int64, ValuesLieAtAnyOffset)
{
    uint8_t record[20] = {};
    Val one = V(0x0102030405060708ULL);
    // The number takes bytes 3 to 10, which makes bytes 2 and 11 its neighbours; the zero checks
    // below catch a write past either end.
    Int64MOV(record + 3, one.b);
    Int64ADD(record + 3, V(1).b);
    EXPECT_EQ(U(record + 3), 0x0102030405060709ULL);
    EXPECT_EQ(record[2], 0);
    EXPECT_EQ(record[11], 0);
    // Bytes 9 and 10 still hold 02 and 01 from the previous number. They fall in the upper half of
    // the new one, so the check passes only if setting a 32-bit value also clears the upper four
    // bytes.
    Int64SET(record + 5, 0xFFFFFFFFu);
    EXPECT_EQ(U(record + 5), 0xFFFFFFFFULL);
}

TEST(Int64, AddSubWrapAndCompareUnsigned)
{
    Val a = V(5);
    // 5 - 7 borrows past the top byte and leaves 2^64 - 2; adding 2 then carries out of the top
    // byte, and the lost carry leaves 0.
    Int64SUB(a.b, V(7).b);
    EXPECT_EQ(U(a.b), Neg(2));
    Int64ADD(a.b, V(2).b);
    EXPECT_EQ(U(a.b), 0u);
    // -1 lies above 1 when compared as unsigned numbers
    EXPECT_EQ(Int64CMP(V(Neg(1)).b, V(1).b), 1);
    EXPECT_EQ(Int64CMP(V(1).b, V(2).b), -1);
    EXPECT_EQ(Int64CMP(V(9).b, V(9).b), 0);
}

TEST(Int64, MulKeepsLowBitsAndDivGivesRemainder)
{
    Val a = V(0x100000000ULL);
    // 2^32 x (2^32 + 1) is 2^64 + 2^32. The first term lies beyond 64 bits and is dropped.
    Int64MUL(a.b, V(0x100000001ULL).b);
    EXPECT_EQ(U(a.b), 0x100000000ULL);
    // The 99 is a marker that the remainder must replace: 17 / 5 leaves 3 in the dividend and 2 in
    // r.
    Val n = V(17), r = V(99);
    EXPECT_EQ(Int64DIV(n.b, V(5).b, r.b), 0);
    EXPECT_EQ(U(n.b), 3u);
    EXPECT_EQ(U(r.b), 2u);
    // The remainder argument may be left out. The dividend is now the earlier quotient, so this
    // computes 3 / 2.
    EXPECT_EQ(Int64DIV(n.b, V(2).b), 0);
    EXPECT_EQ(U(n.b), 1u);
}

TEST(Int64, DivisionByZeroIsRefusedAndChangesNothing)
{
    Val n = V(17), r = V(99);
    // Return code 1 means refusal; dividend and remainder both keep their former values.
    EXPECT_EQ(Int64DIV(n.b, V(0).b, r.b), 1);
    EXPECT_EQ(U(n.b), 17u);
    EXPECT_EQ(U(r.b), 99u);
}

// The conversion leaves zero in its input, so a caller that still needs the number has to convert
// a copy. UINT64_MAX sets the longest text: twenty digits and the terminator.
TEST(Int64, ToTextConsumesTheValue)
{
    struct Case {
        uint64_t value;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {1234567890123ULL, "1234567890123"}, {UINT64_MAX, "18446744073709551615"}};
    for (const Case& c : cases) {
        Val v = V(c.value);
        char text[INT64_TEXT_SIZE];
        Int64toa(v.b, text, sizeof text);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(U(v.b), 0u);
    }
}

TEST(Int64, ToTextIsBoundedByTheBuffer)
{
    Val v = V(123456);
    char text[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    // The size includes the terminator, so 4 leaves room for the three leading digits. The array
    // is longer than the stated size, so that text[4] can show a write beyond it.
    Int64toa(v.b, text, 4);
    EXPECT_STREQ(text, "123");
    EXPECT_EQ(text[4], 'x');
}

struct ParseCase {
    const char* text;
    int rc;
    uint64_t value;
};

class AtoInt64 : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AtoInt64, Parses)
{
    const ParseCase& c = GetParam();
    // The starting value is not zero, so the refused cases, which expect 0, prove that the parser
    // clears its output on failure too.
    Val v = V(0xDEAD);
    EXPECT_EQ(atoInt64(c.text, v.b), c.rc) << c.text;
    EXPECT_EQ(U(v.b), c.value) << c.text;
}

// Empty text counts as zero, while signs, blanks and trailing letters are refused. Counting digits
// cannot detect overflow, because 18446744073709551616 is as long as the largest accepted number.
INSTANTIATE_TEST_SUITE_P(Cases, AtoInt64,
    ::testing::Values(ParseCase{"", 0, 0}, ParseCase{"123456789", 0, 123456789},
        ParseCase{"98765432101", 0, 98765432101ULL}, ParseCase{"18446744073709551615", 0, UINT64_MAX},
        ParseCase{"12a", 3, 0}, ParseCase{"-1", 3, 0}, ParseCase{" 1", 3, 0},
        // one past 2^64 - 1 would wrap to 0
        ParseCase{"18446744073709551616", 3, 0}, ParseCase{"99999999999999999999", 3, 0}));

struct FixParseCase {
    const char* text;
    int rc;
    uint64_t value;
    const char* after;  // the caller's text afterwards (nullptr: not checked)
};

class AtoFix : public ::testing::TestWithParam<FixParseCase> {};

TEST_P(AtoFix, Parses)
{
    const FixParseCase& c = GetParam();
    // atoFix edits the caller's text by taking out the decimal point, so it needs a writable copy
    // and not the literal from the table.
    char text[64];
    std::strcpy(text, c.text);
    Val v = V(0xDEAD);
    EXPECT_EQ(atoFix(text, v.b), c.rc) << c.text;
    EXPECT_EQ(U(v.b), c.value) << c.text;
    if (c.after != nullptr) {
        EXPECT_STREQ(text, c.after) << c.text;
    }
}

// Results are in units of 1/10000: "56.78" gives 5678 x 100 = 567800. Decimals after the fourth
// are cut, not rounded, but only nine may be given. The upper limit is the signed range:
// 922337203685477 x 10000 stays below 2^63, and the next whole amount passes it.
INSTANTIATE_TEST_SUITE_P(Cases, AtoFix,
    ::testing::Values(FixParseCase{"56.78", 0, 567800, "5678"}, FixParseCase{"0.5", 0, 5000, "05"},
        FixParseCase{"12", 0, 120000, "12"}, FixParseCase{"7.", 0, 70000, "7"},
        FixParseCase{"1.2345", 0, 12345, nullptr}, FixParseCase{"3.1415926", 0, 31415, nullptr},
        FixParseCase{"0.123456789", 0, 1234, nullptr}, FixParseCase{"", 0, 0, ""},
        FixParseCase{"0.1234567890", 3, 0, nullptr},  // ten decimals
        FixParseCase{"-1.5", 3, 0, nullptr}, FixParseCase{"1.2.3", 3, 0, nullptr},
        FixParseCase{"1 .5", 3, 0, nullptr},
        // amounts that would wrap or turn negative are bad text, not garbage
        FixParseCase{"9999999999999999", 3, 0, nullptr}, FixParseCase{"922337203685478", 3, 0, nullptr},
        FixParseCase{"922337203685477", 0, 9223372036854770000ULL, nullptr}));

// Unlike atoFix, this does not rescale: "1.50" stays 150 with two decimals, trailing zero
// included.
TEST(AtoFloat, KeepsMantissaAndDecimals)
{
    struct Case {
        const char* text;
        int rc;
        uint64_t mantissa;
        uint8_t decimals;
    } cases[] = {
        {"1.50", 0, 150, 2},
        {"0.125", 0, 125, 3},
        {"15", 0, 15, 0},
        {"72057594037927935", 0, 72057594037927935ULL, 0},  // 2^56 - 1
        {"72057594037927936", 3, 0, 0},                     // needs byte 7
        {"1,5", 3, 0, 0},
    };
    for (const auto& c : cases) {
        char text[64];
        std::strcpy(text, c.text);
        Val v = V(0);
        ASSERT_EQ(atoFloat(text, v.b), c.rc) << c.text;
        // After a refusal only the return code is checked; the output bytes are left open.
        if (c.rc == 0) {
            EXPECT_EQ(v.b[7], c.decimals) << c.text;
            // The count shares the eight bytes with the mantissa, so it is cleared before U reads
            // them as one number.
            v.b[7] = 0;
            EXPECT_EQ(U(v.b), c.mantissa) << c.text;
        }
    }
}

// Digits beyond d are dropped: 5678 is 0.5678 and prints as "0.56". With d = 0 the point goes as
// well, and beyond four decimals zeros are added.
TEST(Fixtoa, TruncatesToTheDecimals)
{
    struct Case {
        uint64_t value;
        uint8_t d;
        const char* text;
    } cases[] = {
        {567800, 2, "56.78"}, {5678, 2, "0.56"},      {5, 2, "0.00"},
        {567891, 0, "56"},    {567891, 5, "56.78910"}, {567891, 4, "56.7891"},
        {0, 0, "0"},          {0, 3, "0.000"},          {0, 6, "0.000000"},
        {10000, 3, "1.000"},  {UINT64_MAX, 2, "1844674407370955.16"},
        // more decimals than stored must not wrap: the digits are exact
        {UINT64_MAX, 9, "1844674407370955.161500000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FixText(c.value, c.d), c.text) << c.value << " d=" << int(c.d);
}

TEST(Fixtoa, SignedTextShowsTheMagnitude)
{
    char text[FIX_TEXT_SIZE];
    Val v = V(Neg(567800));
    SignFixtoa(v.b, text, 2, sizeof text);
    EXPECT_STREQ(text, "-56.78");
    v = V(567800);
    SignFixtoa(v.b, text, 2, sizeof text);
    EXPECT_STREQ(text, "56.78");
    // 2^63 is its own negation in 64 bits, so the magnitude has to be read as unsigned:
    // 9223372036854775808 / 10000 gives 922337203685477.
    v = V(1ULL << 63);
    SignFixtoa(v.b, text, 0, sizeof text);
    EXPECT_STREQ(text, "-922337203685477");
}

TEST(Fixtoa, IsBoundedByTheBuffer)
{
    Val v = V(567800);
    char text[8];
    std::memset(text, 'x', sizeof text);
    Fixtoa(v.b, text, 2, 4);
    EXPECT_STREQ(text, "56.");
    EXPECT_EQ(text[4], 'x');
}

// The operands' bit lengths may add up to 64 at most. Both are scaled by 10000, so the product is
// divided by 10000 once: 25000 x 30000 / 10000 = 75000. A refusal returns 1 and leaves the left
// operand as it was.
TEST(FixMUL, MultipliesOrRefusesByTheBitRule)
{
    struct Case {
        uint64_t a, b;
        int rc;
        uint64_t result;
    } cases[] = {
        {25000, 30000, 0, 75000},                 // 2.5 x 3
        {5, Neg(10000), 1, 5},                    // negative operand refused
        {Neg(10000), 5, 1, Neg(10000)},
        {0, Neg(1), 0, 0},                        // zero times anything is allowed
        // 32 + 32 bits: allowed
        {0xFFFFFFFFULL, 0xFFFFFFFFULL, 0, 0xFFFFFFFFULL * 0xFFFFFFFFULL / 10000},
        // 33 + 32 bits: refused although the product would fit
        {1ULL << 32, 1ULL << 31, 1, 1ULL << 32},
    };
    for (const auto& c : cases) {
        Val a = V(c.a);
        EXPECT_EQ(FixMUL(a.b, V(c.b).b), c.rc) << c.a << " x " << c.b;
        EXPECT_EQ(U(a.b), c.result) << c.a << " x " << c.b;
    }
}

// Divides by the power of ten that the quantity names, not by a fixed 10000: 123400 x 15 / 10 =
// 185100. The left operand survives both kinds of refusal.
TEST(FloatMUL, UsesTheQuantitysOwnDecimals)
{
    Val a = V(123400);  // 12.34
    EXPECT_EQ(FloatMUL(a.b, Q(15, 1).b), 0);
    EXPECT_EQ(U(a.b), 185100u);  // x 1.5
    a = V(100000);
    EXPECT_EQ(FloatMUL(a.b, Q(333, 3).b), 0);
    EXPECT_EQ(U(a.b), 33300u);  // 10 x 0.333
    a = V(100000);
    EXPECT_EQ(FloatMUL(a.b, Q(1, 10).b), 1);  // more than 9 decimals
    EXPECT_EQ(U(a.b), 100000u);
    a = V(1ULL << 40);
    EXPECT_EQ(FloatMUL(a.b, Q(1ULL << 30, 0).b), 1);  // 41 + 31 bits
    EXPECT_EQ(U(a.b), 1ULL << 40);
}

// Fewer than four decimals multiply the mantissa, more divide it and truncate: 15 with one decimal
// gives 15 x 1000, 987654 with six gives 987654 / 100 = 9876. Twelve decimals are accepted here
// and yield 0, whereas FloatMUL refuses ten.
TEST(FloatToFix, ScalesToFourDecimals)
{
    struct Case {
        uint64_t mantissa;
        uint8_t decimals;
        uint64_t fix;
    } cases[] = {
        {987654, 6, 9876}, {15, 1, 15000}, {3, 0, 30000}, {1234, 4, 1234}, {125, 3, 1250},
        {123456789, 9, 1234}, {1, 12, 0},
    };
    for (const auto& c : cases) {
        Val v = V(0);
        EXPECT_EQ(FloatToFix(Q(c.mantissa, c.decimals).b, v.b), 0);
        EXPECT_EQ(U(v.b), c.fix) << c.mantissa << "e-" << int(c.decimals);
    }
}

TEST(FloatToFix, RefusesAValueBeyond64Bits)
{
    Val v = V(7);
    // The mantissa fits its seven bytes, but times 10000 it is nearly 10^20, above 2^64. The
    // output keeps its 7.
    EXPECT_EQ(FloatToFix(Q(9999999999999999ULL, 0).b, v.b), 1);
    EXPECT_EQ(U(v.b), 7u);
}

// Computes a x 10000 / b, so 10000 / 30000, that is 1 / 3, gives 3333. The intermediate product
// may exceed 64 bits; only a quotient that does, or a zero divisor, is refused.
TEST(FixDIV, DividesWithoutWrapping)
{
    struct Case {
        uint64_t a, b;
        int rc;
        uint64_t r;
    } cases[] = {
        {10000, 30000, 0, 3333},
        {567800, 20000, 0, 283900},
        // a x 10000 beyond 2^64: the quotient still is exact
        {1ULL << 62, 1ULL << 62, 0, 10000},
        {4000000000000000000ULL, 20000, 0, 2000000000000000000ULL},
        {UINT64_MAX, 10000, 0, UINT64_MAX},
        {UINT64_MAX, 9999, 1, 42},  // quotient beyond 64 bits
        {10000, 0, 1, 42},          // zero divisor
    };
    for (const auto& c : cases) {
        // 42 marks an untouched result, which the refused cases expect to find again.
        Val r = V(42);
        Val a = V(c.a), b = V(c.b);
        EXPECT_EQ(FixDIV(r.b, a.b, b.b), c.rc) << c.a << " / " << c.b;
        EXPECT_EQ(U(r.b), c.r) << c.a << " / " << c.b;
        EXPECT_EQ(U(a.b), c.a);
        EXPECT_EQ(U(b.b), c.b);
    }
}

// Works on native signed integers. 7 x 3 / 2 is 10.5 and gives 10, with a minus sign -10, never
// -11. In the overflow case MAX x 4 is 2^65 - 4, whose low 64 bits read as -4.
TEST(Int64MulDiv, KeepsTheWholeProductAndTruncatesTowardZero)
{
    constexpr int64_t MAX = INT64_MAX, MIN = INT64_MIN;
    struct Case {
        int64_t a, b, c, result;
    } cases[] = {
        {7, 3, 2, 10}, {-7, 3, 2, -10}, {7, -3, 2, -10}, {7, 3, -2, -10}, {-7, -3, -2, -10}, {-7, -3, 2, 10},
        {0, MAX, 3, 0}, {MIN, 0, -1, 0},
        // the product passes 64 bits, the quotient does not
        {MAX, MAX, MAX, MAX}, {MIN, MIN, MIN, MIN}, {MIN, -1, -1, MIN},
        {999999999900LL, 100000000000LL, 100000000000LL, 999999999900LL},
        {9000000000000000LL, 2000, 10000, 1800000000000000LL},
        {-9000000000000000LL, 2000, 10000, -1800000000000000LL},
        // above 2^31 kopecks on either side
        {214748364900LL, 3, 1, 644245094700LL}, {-214748364900LL, 10000, 12000, -178956970750LL},
        // a quotient beyond 64 bits keeps its low 64 bits; a zero divisor gives 0
        {MAX, 4, 1, -4}, {5, 7, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Int64MulDiv(c.a, c.b, c.c), c.result) << c.a << " x " << c.b << " / " << c.c;
}

#ifdef __SIZEOF_INT128__
// Where the compiler has a 128-bit integer, it is the reference.
TEST(Int64MulDiv, AgreesWithA128BitInteger)
{
    // A fixed seed repeats the same sequence on each run, so a failure can be reproduced. It must
    // not be zero, because the shifts and XORs below would then yield only zeros.
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    auto next = [&x](int shift) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The right shift narrows the range but keeps the sign: shift 0 leaves a full 64-bit
        // number, shift 39 about 25 bits.
        return static_cast<int64_t>(x) >> shift;
    };
    for (int i = 0; i < 20000; ++i) {
        // The two shifts for a and b run through all 1600 pairs, mixing large and small factors. A
        // shift of 62 leaves c between -2 and 1, hence the test for zero.
        const int64_t a = next(i % 40), b = next((i / 40) % 40), c = next(i % 63);
        if (c == 0)
            continue;
        const __int128 q = static_cast<__int128>(a) * b / c;
        // The cast keeps the low 64 bits of the quotient, matching what Int64MulDiv returns when
        // the quotient is too large.
        ASSERT_EQ(Int64MulDiv(a, b, c), static_cast<int64_t>(q)) << a << " x " << b << " / " << c;
    }
}
#endif

// The step is 10^(4 - d) units. For d = 2 it is 100, so 56745 goes down to 56700 and 56750 up to
// 56800. From d = 4 on nothing changes. Negative halves move away from zero: -5650 becomes -5700.
TEST(FixRound, RoundsHalfUpToTheStep)
{
    struct Case {
        uint64_t value;
        uint8_t d;
        uint64_t result;
    } cases[] = {
        {56745, 2, 56700}, {56750, 2, 56800}, {5645, 2, 5600}, {5650, 2, 5700},
        {56749, 3, 56750}, {56744, 3, 56740}, {14999, 0, 10000}, {15000, 0, 20000},
        {56745, 4, 56745}, {56745, 7, 56745},
        // a negative amount rounds by its magnitude, onto the step
        {Neg(5650), 2, Neg(5700)}, {Neg(5645), 2, Neg(5600)}, {Neg(50), 2, Neg(100)},
    };
    for (const auto& c : cases) {
        Val v = V(c.value);
        FixRound(v.b, c.d);
        EXPECT_EQ(U(v.b), c.result) << c.value << " d=" << int(c.d);
    }
}

// Returns the sign as -1, 0 or 1. Values from 2^63 up count as negative here, while Int64CMP
// treats the same bytes as large unsigned numbers.
TEST(FixSignedCMPZ, LooksAtTheTopBit)
{
    EXPECT_EQ(FixSignedCMPZ(V(0).b), 0);
    EXPECT_EQ(FixSignedCMPZ(V(1).b), 1);
    EXPECT_EQ(FixSignedCMPZ(V(Neg(1)).b), -1);
    EXPECT_EQ(FixSignedCMPZ(V(1ULL << 63).b), -1);
}
