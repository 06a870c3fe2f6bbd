// Convert: validators of user and cloud input and the masked phone number.
#include "EncodeConvertor.h"
#include "convert.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Runs the validators over a table of texts and expected verdicts, and checks the masked phone
// form. Every row carries its validator as a std::function, so member functions, static functions
// and the plate check with its re-encoding go through one parameterized test. The member
// validators share a single Convert object. Separate tests cover what a UTF-8 table cannot show
// well: raw CP866 bytes, very long inputs and the phone mask.
struct ValidCase {
    const char* what;
    std::function<bool(const std::string&)> check;
    std::string text;
    bool valid;
};

Convert g_conv;

std::function<bool(const std::string&)> mac = [](const std::string& s) { return g_conv.isMacValid(s); };
std::function<bool(const std::string&)> email = [](const std::string& s) { return g_conv.isEmailValid(s); };
std::function<bool(const std::string&)> tel = [](const std::string& s) { return g_conv.isTelNumberValid(s); };
std::function<bool(const std::string&)> fn = [](const std::string& s) { return g_conv.isFnNumberValid(s); };
std::function<bool(const std::string&)> ip = [](const std::string& s) { return Convert::isIp(s); };
std::function<bool(const std::string&)> kpp = [](const std::string& s) { return Convert::isKpp(s); };
// The plate check works on CP866, where a Cyrillic letter is one byte; in the UTF-8 of this source
// it takes two, so the text is converted first.
std::function<bool(const std::string&)> plate = [](const std::string& s) { return Convert::isPlateNumberValid(toCp866(s)); };

class Validators : public ::testing::TestWithParam<ValidCase> {};

TEST_P(Validators, WholeTextMatch)
{
    const ValidCase& c = GetParam();
    EXPECT_EQ(c.check(c.text), c.valid) << c.what << " '" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Validators,
    ::testing::Values(
        ValidCase{"mac", mac, "00:1A:2b:3C:4d:5E", true}, ValidCase{"mac", mac, "00-1A-2B.3C:4D-5E", true},
        ValidCase{"mac", mac, "001A2B3C4D5E", false}, ValidCase{"mac", mac, "00:1A:2B:3C:4D", false},
        ValidCase{"mac", mac, "00:1A:2B:3C:4D:5G", false},
        ValidCase{"email", email, "a@b", true}, ValidCase{"email", email, "a@@b", false},
        ValidCase{"email", email, "@ab", false}, ValidCase{"email", email, "ab@", false},
        ValidCase{"email", email, "a@b@c", false},
        ValidCase{"email", email, std::string(62, 'a') + "@bc", false},  // 65 bytes
        ValidCase{"email", email, std::string(61, 'a') + "@bc", true},   // 64 bytes
        ValidCase{"tel", tel, "+79161112233", true}, ValidCase{"tel", tel, "+7916111223", false},
        ValidCase{"tel", tel, "89161112233", false}, ValidCase{"tel", tel, "+" + std::string(63, '1'), true},
        ValidCase{"tel", tel, "+" + std::string(64, '1'), false},
        ValidCase{"fn", fn, "9999078900001234", true}, ValidCase{"fn", fn, "999907890000123", false},
        ValidCase{"fn", fn, "99990789000012345", false}, ValidCase{"fn", fn, "9999078900 01234", false},
        ValidCase{"ip", ip, "192.168.0.1", true}, ValidCase{"ip", ip, "999.999.999.999", true},
        ValidCase{"ip", ip, "1.2.3", false}, ValidCase{"ip", ip, "1.2.3.4 ", false},
        ValidCase{"ip", ip, "1.2.3.4444", false},
        ValidCase{"kpp", kpp, "770101001", true}, ValidCase{"kpp", kpp, "77010100", false},
        ValidCase{"kpp", kpp, "77010100a", false},
        ValidCase{"plate", plate, "А123ВС77", true}, ValidCase{"plate", plate, "а123вс777", true},
        ValidCase{"plate", plate, "A123BC77", false}, ValidCase{"plate", plate, "А123ВС7", false},
        ValidCase{"plate", plate, "Ё123ВС77", false}, ValidCase{"plate", plate, "Я999яя99", true}));

TEST(Validators, PlateLetterClassTakesTheCp866PseudoGraphicsBetweenLetters)
{
    // 0xB0..0xDF lie inside the range "а".."я" of CP866.
    EXPECT_TRUE(Convert::isPlateNumberValid(std::string("\xB0" "123\xDF\x80" "77")));
    // 0xF1 lies past 0xEF, the code of "я", so the first letter alone spoils this plate. The
    // literal is split after the escape because a hex escape would otherwise swallow the digits
    // 123.
    EXPECT_FALSE(Convert::isPlateNumberValid(std::string("\xF1" "123\x80\x80" "77")));
}

TEST(Validators, LongTextsAreRefusedWithoutTrouble)
{
    // Digits are legal characters for most of these checks, so the refusal has to come from length
    // or shape.
    const std::string huge(200000, '1');
    EXPECT_FALSE(Convert::isKpp(huge));
    EXPECT_FALSE(Convert::isIp(huge));
    EXPECT_FALSE(g_conv.isFnNumberValid(huge));
    EXPECT_FALSE(g_conv.isEmailValid(huge + "@x"));
    EXPECT_EQ(Convert::getFmtPhone(huge), "");
}

TEST(FmtPhone, MasksTheMiddleDigits)
{
    // Two forms are accepted, "+7" or "8" followed by ten digits. Of 9161112233 the mask keeps 916
    // and 33 and hides the five digits between. Anything else, "+8" included, gives an empty
    // string.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"+79161112233", "+7-916-***-**-33"}, {"89161112233", "8-916-***-**-33"},
                 {"+7916111223", ""},                  {"+89161112233", ""},
                 {"", ""},                             {"8916111223a", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(Convert::getFmtPhone(c.in), c.out) << c.in;
}

} // namespace
