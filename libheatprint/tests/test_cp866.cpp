// UTF-8 <-> CP866 conversion of the printer library.
#include "heatprint/utf8_to_cp866.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// A CP866 character takes one byte and its UTF-8 form at least one, so a buffer of the input's
// size plus one holds the result and its terminator.
bool ToCp866(const std::string& utf8, std::string* out)
{
    // The 0xAA filling makes a missing terminator visible: the result is read up to the first zero
    // byte, so leftover filling would end up in the compared text.
    std::string buf(utf8.size() + 1, '\xAA');
    bool ok = convertUTF8ToCP866(utf8.data(), &buf[0], static_cast<uint32_t>(utf8.size()));
    *out = std::string(buf.c_str());
    return ok;
}

// The capacity goes in as the room available and comes back as the number of bytes written, which
// is why its address is passed and the buffer is cut to it afterwards. A failed conversion yields
// an empty string.
bool ToUtf8(const std::string& cp866, std::string* out, uint32_t capacity)
{
    std::string buf(capacity, '\0');
    bool ok = convertCP866ToUTF8(&buf[0], cp866.data(), static_cast<uint32_t>(cp866.size()), &capacity);
    *out = ok ? buf.substr(0, capacity) : std::string();
    return ok;
}

struct Pair {
    const char* utf8;
    const char* cp866;
};

} // namespace

class Cp866Pairs : public ::testing::TestWithParam<Pair> {};

TEST_P(Cp866Pairs, ConvertBothWays)
{
    std::string cp, back;
    ASSERT_TRUE(ToCp866(GetParam().utf8, &cp));
    EXPECT_EQ(cp, GetParam().cp866);
    ASSERT_TRUE(ToUtf8(cp, &back, 64));
    EXPECT_EQ(back, GetParam().utf8);
}

// The lower-case alphabet is split in CP866: "п" is 0xAF, but "р" goes on at 0xE0, with the box
// characters between them. The letters on both sides of the gap are therefore listed.
INSTANTIATE_TEST_SUITE_P(
    Letters, Cp866Pairs,
    ::testing::Values(Pair{"Total 1.00", "Total 1.00"}, Pair{"А", "\x80"}, Pair{"Я", "\x9F"}, Pair{"а", "\xA0"},
                      Pair{"п", "\xAF"}, Pair{"р", "\xE0"}, Pair{"я", "\xEF"}, Pair{"Ё", "\xF0"},
                      Pair{"ё", "\xF1"}, Pair{"Итого", "\x88\xE2\xAE\xA3\xAE"}, Pair{"№ 5", "\xFC 5"},
                      Pair{"°·√¤■", "\xF8\xFA\xFB\xFD\xFE"}, Pair{"\u00A0", "\xFF"}, Pair{"ЄєЇїЎў", "\xF2\xF3\xF4\xF5\xF6\xF7"}));

INSTANTIATE_TEST_SUITE_P(Boxes, Cp866Pairs,
                         ::testing::Values(Pair{"░▒▓", "\xB0\xB1\xB2"}, Pair{"│─┼", "\xB3\xC4\xC5"},
                                           Pair{"╔═╗", "\xC9\xCD\xBB"}, Pair{"╚═╝", "\xC8\xCD\xBC"},
                                           Pair{"┌┐└┘", "\xDA\xBF\xC0\xD9"}, Pair{"█▄▌▐▀", "\xDB\xDC\xDD\xDE\xDF"},
                                           Pair{"∙", "\xF9"}));

TEST(Cp866, EveryHighByteSurvivesTheRoundTrip)
{
    std::string all;
    for (int b = 0x80; b <= 0xFF; ++b)
        all += static_cast<char>(b);
    std::string utf8, back;
    // Three bytes for each of the 128 characters is the worst case, so room cannot be the reason
    // for a failure. Two bytes mapped to the same character would show up in the comparison below.
    ASSERT_TRUE(ToUtf8(all, &utf8, 3 * 128));
    ASSERT_TRUE(ToCp866(utf8, &back));
    EXPECT_EQ(back, all);
}

TEST(Cp866, StopsAtAZeroByteAndAtTheLength)
{
    char out[16];
    // The length of 5 spans the zero inside the literal, so the zero is what ends the text here;
    // in the next call it is the length of 2.
    ASSERT_TRUE(convertUTF8ToCP866("Ab\0cd", out, 5));
    EXPECT_STREQ(out, "Ab");
    ASSERT_TRUE(convertUTF8ToCP866("Abcd", out, 2));
    EXPECT_STREQ(out, "Ab");
}

struct Bad {
    const char* name;
    std::string utf8;
};

class Utf8Refused : public ::testing::TestWithParam<Bad> {};

TEST_P(Utf8Refused, ReturnsFalse)
{
    std::string out;
    EXPECT_FALSE(ToCp866(GetParam().utf8, &out));
}

// The literal "\xD0" "A" is in two pieces because a hex escape would take the A as another digit.
// The "é" and "€" cases are well-formed UTF-8 that has no place in CP866, unlike the cut and stray
// sequences.
INSTANTIATE_TEST_SUITE_P(All, Utf8Refused,
                         ::testing::Values(Bad{"cut_two_byte", "A\xD0"}, Bad{"cut_three_byte", "\xE2\x95"},
                                           Bad{"not_continuation", "\xD0" "A"},
                                           Bad{"two_byte_outside_table", "é"},
                                           Bad{"three_byte_outside_table", "€"},
                                           Bad{"four_byte_lead", "\xF0\x9F\x98\x80"},
                                           Bad{"stray_continuation", "\x80"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cp866, RefusesMissingArgumentsAndZeroLength)
{
    char out[4];
    EXPECT_FALSE(convertUTF8ToCP866(nullptr, out, 1));
    EXPECT_FALSE(convertUTF8ToCP866("a", nullptr, 1));
    EXPECT_FALSE(convertUTF8ToCP866("a", out, 0));
    // With room for 4 bytes, the null pointer is the only ground for refusal in the next two
    // calls.
    uint32_t cap = 4;
    EXPECT_FALSE(convertCP866ToUTF8(nullptr, "a", 1, &cap));
    EXPECT_FALSE(convertCP866ToUTF8(out, nullptr, 1, &cap));
    cap = 0;
    EXPECT_FALSE(convertCP866ToUTF8(out, "a", 1, &cap));
}

TEST(Cp866, RefusesOutputThatDoesNotFit)
{
    std::string out;
    EXPECT_FALSE(ToUtf8("\xB0", &out, 2));  // U+2591 takes three bytes
    EXPECT_TRUE(ToUtf8("\xB0", &out, 3));
    EXPECT_EQ(out, "░");
    // Two letters "А" need four bytes. With room for three the whole call fails instead of
    // delivering the first letter alone.
    EXPECT_FALSE(ToUtf8("\x80\x80", &out, 3));
}

TEST(Cp866, LowBytesAreCopied)
{
    std::string out;
    ASSERT_TRUE(ToUtf8(std::string("a\n\x01", 3), &out, 8));
    EXPECT_EQ(out, std::string("a\n\x01", 3));
}
