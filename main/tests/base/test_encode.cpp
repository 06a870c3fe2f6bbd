// EncodeConvertor: round trips between UTF-8, CP866 and CP1251, lossy
// conversion of characters a page lacks, the guillemet retry and the sticky
// error flag.
#include "EncodeConvertor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kRussian = "Съешь же ещё этих мягких французских булок, да выпей чаю. ЁЖ №5";

class Encode : public ::testing::Test {
protected:
    EncodeConvertor conv_;
    int err_ = 0;
};

TEST_F(Encode, RoundTripsThroughCp866)
{
    const std::string cp866 = conv_.UTF8toCP866(kRussian, &err_);
    ASSERT_EQ(err_, 0);
    EXPECT_EQ(cp866.size(), 63u);  // one byte per character
    EXPECT_EQ(conv_.CP866toUTF8(cp866, &err_), kRussian);
    EXPECT_EQ(err_, 0);
    // Known bytes: "А" 0x80, "я" 0xEF, "Ё" 0xF0, "№" 0xFC.
    EXPECT_EQ(conv_.UTF8toCP866("Ая Ё№", &err_), "\x80\xEF \xF0\xFC");
}

TEST_F(Encode, RoundTripsThroughCp1251)
{
    const std::string cp1251 = conv_.UTF8toCP1251(kRussian, &err_);
    ASSERT_EQ(err_, 0);
    EXPECT_EQ(conv_.UTF8toCP1251("Ая", &err_), "\xC0\xFF");
    EXPECT_EQ(conv_.CP1251toUTF8(cp1251, &err_), kRussian);
    EXPECT_EQ(err_, 0);
}

TEST_F(Encode, PseudoGraphicsConvertWhole)
{
    // Every CP866 byte from 0x80 up has a UTF-8 form; box drawing takes 3 bytes.
    std::string all;
    for (int b = 0x80; b <= 0xFF; ++b)
        all += static_cast<char>(b);
    const std::string utf8 = conv_.CP866toUTF8(all, &err_);
    ASSERT_EQ(err_, 0);
    EXPECT_NE(utf8.find("\xE2\x95\xAC"), std::string::npos);  // 0xCE, double cross
    EXPECT_EQ(conv_.UTF8toCP866(utf8, &err_), all);
    EXPECT_EQ(err_, 0);
}

TEST_F(Encode, CharactersWithoutACp866FormAreDropped)
{
    EXPECT_EQ(conv_.UTF8toCP866("Цена 5€ ✓ok", &err_), conv_.UTF8toCP866("Цена 5 ok", &err_));
    EXPECT_EQ(err_, 0);
    EXPECT_EQ(conv_.CP866toUTF8(conv_.UTF8toCP866("Цена 5€", &err_), &err_), "Цена 5");
    EXPECT_EQ(err_, 0);
    // Invalid UTF-8 is dropped the same way.
    EXPECT_EQ(conv_.UTF8toCP866("a\xFF\xFE" "b", &err_), "ab");
    EXPECT_EQ(err_, 0);
    // Characters CP1251 lacks are dropped too, those it has are kept.
    EXPECT_EQ(conv_.UTF8toCP1251("€✓", &err_), "\x88");
    EXPECT_EQ(err_, 0);
}

TEST_F(Encode, GuillemetsBecomeStraightQuotesInCp866)
{
    EXPECT_EQ(conv_.UTF8toCP866("«Рога»", &err_), "\"\x90\xAE\xA3\xA0\"");
    EXPECT_EQ(err_, 0);
    // CP1251 has guillemets of its own.
    EXPECT_EQ(conv_.UTF8toCP1251("«x»", &err_), "\xABx\xBB");
    EXPECT_EQ(err_, 0);
}

TEST_F(Encode, FailureSetsTheFlagAndTheFlagIsSticky)
{
    // 0x98 has no character in CP1251.
    EXPECT_EQ(conv_.CP1251toUTF8("a\x98" "b", &err_), "");
    EXPECT_EQ(err_, 1);
    EXPECT_EQ(conv_.CP866toUTF8("\x80", &err_), "");
    EXPECT_EQ(err_, 1);
    err_ = 0;
    EXPECT_EQ(conv_.CP866toUTF8("\x80", &err_), "А");
}

TEST_F(Encode, EmptyInputNullFlagAndEmbeddedNul)
{
    EXPECT_EQ(conv_.UTF8toCP866("", &err_), "");
    EXPECT_EQ(err_, 0);
    EXPECT_EQ(conv_.UTF8toCP866("x", nullptr), "");
    EXPECT_EQ(conv_.CP866toUTF8("\x80\x81", 0, &err_), "");
    EXPECT_EQ(err_, 0);

    const std::string withNul("\x80\x81\0\x82", 4);
    EXPECT_EQ(conv_.CP866toUTF8(withNul, &err_), "АБ");
    EXPECT_EQ(conv_.CP866toUTF8(withNul.data(), 4, &err_), "АБ");
    const std::string utf8Nul("Да\0Нет", 9);
    EXPECT_EQ(conv_.UTF8toCP866(utf8Nul.data(), 9, &err_), "\x84\xA0");
    EXPECT_EQ(err_, 0);
}

TEST_F(Encode, LongBlocksConvertWhole)
{
    std::string cp866(40000, '\xA0');  // "а" x 40000, 80000 bytes of UTF-8
    const std::string utf8 = conv_.CP866toUTF8(cp866.data(), static_cast<unsigned>(cp866.size()), &err_);
    ASSERT_EQ(err_, 0);
    EXPECT_EQ(utf8.size(), 80000u);
    EXPECT_EQ(conv_.UTF8toCP866(utf8.data(), static_cast<unsigned>(utf8.size()), &err_), cp866);
}

TEST(Encode866, SharedLiteralHelper)
{
    EXPECT_EQ(toCp866("Ошибка"), "\x8E\xE8\xA8\xA1\xAA\xA0");
    EXPECT_STREQ(CP866_TEXT("ФН"), "\x94\x8D");
}

} // namespace
