// The UTM cheque: admitting bottles, the alcohol code of old-form marks, the
// big integers behind it, the counterpart cheque, its XML and the module's answer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "EncodeConvertor.h"
#include "utm.h"
#include "utm_sample_cheque.h"

using EGAIS::Utm::Cheque;

namespace {

// An old-form mark: `code` (12 characters) at offset 7, `day` as the 27th character.
std::string OldMark(const std::string& code, char day = '2')
{
    // The lengths are 2 + 5 before the code (offset 7), then 12 + 4 + 3, which puts `day` at index
    // 26. The tail adds 10 + 31, so a 12-character code gives 68 characters in all.
    std::string mark = "22" + std::string("N1a2B") + code + "c3D4" + "1" + "0" + "1" + std::string(1, day) +
                       "0123456789" + "abcdefghijABCDEFGHIJ0123456789Z";
    return mark;
}

// The parts add up to 6 + 8 + 2 + 2 + 3 + 129 = 150 characters, the length of the newer form.
const std::string kNewMark = "123456" "00000001" "05" "20" "123" + std::string(129, 'A');
const std::string kDigitsMark(40, '7');
// The code is read as a base-36 number, where Z is 35, and written in decimal with leading zeros
// to 19 digits.
const std::string kOldCode = "0000000000000000035";  // of "00000000000Z"

// The defaults make an acceptable bottle, so a case passes only the argument it is about. All
// bottles made without an ean share the same one.
Cheque::Bottle MakeBottle(const std::string& mark, const std::string& ean = "4600000000001", double volume = 0.5,
                          int64_t price = 34990)
{
    Cheque::Bottle b;
    b.price = price;
    b.barcode = mark;
    b.ean = ean;
    b.volume = volume;
    b.goodsName = "Vodka";
    return b;
}

// Gives one entry per bottle, in order, so an added, lost or moved bottle changes the string. Only
// the first 8 characters of a mark are kept: marks that differ further on look alike here.
std::string Marks(const Cheque& c)
{
    std::string out;
    for (const auto& b : c.bottles)
        out += b.barcode.substr(0, 8) + "/" + b.ean + ";";
    return out;
}

}  // namespace

TEST(UtmCheque, AddBottleTable)
{
    // Checks the helper itself: with a mark of another length the old-form cases below would be
    // testing something else.
    ASSERT_EQ(OldMark("00000000000Z").size(), 68u);
    struct Case {
        const char* what;
        Cheque::Bottle bottle;
        std::string alcCode;
        Cheque::Err expected;
    };
    // The goods code is compared only for the old form, and as text, so "35" does not match
    // nineteen digits ending in 35. The 150-character form passes with the code "any". An empty
    // mark has to be reported as wrong bottle data and not as a mark that failed to parse.
    const Case cases[] = {
        {"150-character form", MakeBottle(kNewMark), "any", Cheque::OK},
        {"40-digit form", MakeBottle(kDigitsMark), "", Cheque::OK},
        {"old form, matching code", MakeBottle(OldMark("00000000000Z")), kOldCode, Cheque::OK},
        {"old form, digit 4 as 27th character", MakeBottle(OldMark("00000000000Z", '4')), kOldCode,
         Cheque::MARK_PARSE_FAILED},
        {"not a mark", MakeBottle("4600000000001"), "", Cheque::MARK_PARSE_FAILED},
        {"goods code without leading zeros", MakeBottle(OldMark("00000000000Z")), "35", Cheque::ALC_CODE_NOT_EQUAL},
        {"volume 0 with a valid mark", MakeBottle(kNewMark, "4600000000001", 0.0), "", Cheque::WRONG_BOTTLE_DATA},
        {"negative volume", MakeBottle(kNewMark, "4600000000001", -1.0), "", Cheque::WRONG_BOTTLE_DATA},
        {"empty ean", MakeBottle(kNewMark, ""), "", Cheque::WRONG_BOTTLE_DATA},
        {"empty mark", MakeBottle(""), "", Cheque::WRONG_BOTTLE_DATA},
    };
    for (const Case& c : cases) {
        Cheque cheque;
        cheque.number = 7;
        // One bottle goes in first so that a refusal can be seen to leave existing contents alone.
        // Its mark ends in 1 instead of 7, otherwise the 40-digit case would be refused as a
        // duplicate.
        ASSERT_EQ(cheque.addBottle(MakeBottle(kDigitsMark.substr(0, 39) + "1"), ""), Cheque::OK);
        const std::string before = Marks(cheque);
        EXPECT_EQ(cheque.addBottle(c.bottle, c.alcCode), c.expected) << c.what;
        if (c.expected == Cheque::OK)
            EXPECT_EQ(cheque.bottles.size(), 2u) << c.what;
        else
            EXPECT_EQ(Marks(cheque), before) << c.what;
        // The number was set before either call, so this shows that neither an accepted nor a
        // refused bottle touches the cheque's header.
        EXPECT_EQ(cheque.number, 7u) << c.what;
    }
}

TEST(UtmCheque, SameMarkTwiceAndSameGoodsWithAnotherMark)
{
    Cheque cheque;
    EXPECT_EQ(cheque.addBottle(MakeBottle(kDigitsMark), ""), Cheque::OK);
    EXPECT_EQ(cheque.addBottle(MakeBottle(kDigitsMark), ""), Cheque::MARK_EXISTS);
    // This bottle has the same ean, price and volume as the first one and is still accepted: only
    // the mark has to be unique.
    EXPECT_EQ(cheque.addBottle(MakeBottle(kNewMark), ""), Cheque::OK);
    ASSERT_EQ(cheque.bottles.size(), 2u);
    EXPECT_FALSE(cheque.isBottleUnique(kNewMark));
    EXPECT_TRUE(cheque.isBottleUnique("nothing"));
}

TEST(UtmCheque, OldAlcCode)
{
    // Letters count the same in either case. "10" at the end is 1 * 36 + 0 = 36, and twelve Z's
    // give the largest value, which still fits the 19 digits. Marks of the other two forms carry
    // no such code and give an empty string.
    const std::pair<std::string, std::string> cases[] = {
        {OldMark("000000000001"), "0000000000000000001"},
        {OldMark("00000000000Z"), "0000000000000000035"},
        {OldMark("00000000000z"), "0000000000000000035"},
        {OldMark("000000000010"), "0000000000000000036"},
        {OldMark("ZZZZZZZZZZZZ"), "4738381338321616895"},  // 36^12 - 1: exactly 19 digits
        {OldMark("00000abcdefg"), EGAIS::Utm::getOldAlcCode(OldMark("00000ABCDEFG"))},
        {kNewMark, ""},
        {kDigitsMark, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EGAIS::Utm::getOldAlcCode(c.first), c.second) << c.first;
}

TEST(UtmCheque, BigIntArithmetic)
{
    struct Case {
        const char* a;
        const char* b;
        const char* sum;
        const char* diff;
        const char* product;
    };
    // The rows cover equal and opposite signs, results that cross zero, leading zeros and "-0".
    // 18446744073709551616 is 2^64, so the last rows need carries and borrows that 64-bit
    // arithmetic could not hold.
    const Case cases[] = {
        {"0", "0", "0", "0", "0"},
        {"5", "-5", "0", "10", "-25"},
        {"-7", "3", "-4", "-10", "-21"},
        {"3", "7", "10", "-4", "21"},
        {"-3", "-7", "-10", "4", "21"},
        {"000123", "-0", "123", "123", "0"},
        {"-5", "0", "-5", "-5", "0"},
        {"-5", "-0", "-5", "-5", "0"},
        {"0", "-5", "-5", "5", "0"},
        {"18446744073709551616", "1", "18446744073709551617", "18446744073709551615", "18446744073709551616"},
        {"-18446744073709551616", "18446744073709551615", "-1", "-36893488147419103231",
         "-340282366920938463444927863358058659840"},
        {"99999999999999999999", "-99999999999999999999", "0", "199999999999999999998",
         "-9999999999999999999800000000000000000001"},
    };
    for (const Case& c : cases) {
        const BigInt a(c.a), b(c.b);
        EXPECT_EQ((a + b).toString(), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ((a - b).toString(), c.diff) << c.a << " - " << c.b;
        EXPECT_EQ((a * b).toString(), c.product) << c.a << " * " << c.b;
    }
    // Zero has one form only, a positive sign and a single digit, however it was written. The
    // fields are checked directly because they must be normal too, not just the printed text.
    BigInt zero("-000");
    EXPECT_EQ(zero.signum, 1);
    EXPECT_EQ(zero.digits, "0");
    EXPECT_EQ(BigInt(-42).toString(), "-42");
    BigInt hex;
    // The digits are put in as they are, past the decimal constructor, and toBase10 is told their
    // base: 15 * 16 + 15 = 255.
    hex.digits = "FF";
    EXPECT_EQ(hex.toBase10(16).toString(), "255");
}

TEST(UtmCheque, DeleteAndFindBottles)
{
    Cheque cheque;
    // A third mark of 40 digits that shares its ean with the first bottle, so that deleting by ean
    // has two bottles to remove.
    const std::string other = std::string(39, '1') + "2";
    ASSERT_EQ(cheque.addBottle(MakeBottle(kDigitsMark, "111"), ""), Cheque::OK);
    ASSERT_EQ(cheque.addBottle(MakeBottle(kNewMark, "222"), ""), Cheque::OK);
    ASSERT_EQ(cheque.addBottle(MakeBottle(other, "111"), ""), Cheque::OK);

    // The key may be an ean or a mark, and both lookups go through the same call.
    EXPECT_EQ(cheque.findBottle("222").barcode, kNewMark);
    EXPECT_EQ(cheque.findBottle(other).ean, "111");
    // A miss returns a reference to one shared blank bottle, the same object for every unknown
    // key. A caller recognises it by its empty fields.
    const Cheque::Bottle& none = cheque.findBottle("unknown");
    EXPECT_EQ(&none, &cheque.findBottle("another unknown"));
    EXPECT_TRUE(none.barcode.empty() && none.ean.empty() && none.price == 0 && none.volume == 0.0);

    EXPECT_TRUE(cheque.deleteBottle("111"));  // the goods: both of its bottles
    ASSERT_EQ(cheque.bottles.size(), 1u);
    EXPECT_EQ(cheque.bottles[0].barcode, kNewMark);
    // Both bottles of these goods went in the first call, so a repeat finds nothing and reports
    // false.
    EXPECT_FALSE(cheque.deleteBottle("111"));
    EXPECT_TRUE(cheque.deleteBottle(kNewMark));  // one bottle by its mark
    EXPECT_TRUE(cheque.bottles.empty());
}

TEST(UtmCheque, CounterpartAndReset)
{
    // The counterpart's number lies 1000000 away: numbers below a million go up by it, the others
    // go down. So 999999 becomes 1999999 and 1000000 becomes 0, and applying it twice returns the
    // first number.
    const std::pair<uint64_t, uint64_t> numbers[] = {{999999, 1999999}, {1999999, 999999}, {1000000, 0},
                                                     {0, 1000000}, {1000001, 1}};
    for (const auto& n : numbers) {
        Cheque cheque;
        cheque.number = n.first;
        ASSERT_EQ(cheque.addBottle(MakeBottle(kDigitsMark, "1", 0.5, 34990), ""), Cheque::OK);
        ASSERT_EQ(cheque.addBottle(MakeBottle(kNewMark, "2", 0.7, -150), ""), Cheque::OK);
        // The operator changes the cheque in place. Each price changes sign, so a price that was
        // already negative (-150) becomes positive.
        ~cheque;
        EXPECT_EQ(cheque.number, n.second) << n.first;
        EXPECT_EQ(cheque.bottles[0].price, -34990);
        EXPECT_EQ(cheque.bottles[1].price, 150);
    }
    Cheque cheque;
    cheque.inn = "1";
    cheque.sign = "s";
    cheque.shift = 3;
    cheque.number = 4;
    ASSERT_EQ(cheque.addBottle(MakeBottle(kDigitsMark), ""), Cheque::OK);
    cheque.reset();
    EXPECT_TRUE(cheque.inn.empty() && cheque.sign.empty() && cheque.bottles.empty());
    EXPECT_EQ(cheque.shift + cheque.number, 0u);
}

TEST(UtmCheque, XmlOfFixtureEqualsCommittedFile)
{
    // Quotes, angle brackets and an ampersand have to be escaped in the XML, and the Cyrillic text
    // shows that the encoding is right.
    Cheque cheque = SampleUtmCheque("г. Москва, ул. Лесная, д. 5 <\"&\">");
    // Set so that a url finding its way into the XML would break the comparison.
    cheque.url = "not written";
    ASSERT_EQ(cheque.addBottle(MakeBottle(kDigitsMark, "4600000000001", 0.5, 34990), ""), Cheque::OK);
    ASSERT_EQ(cheque.addBottle(MakeBottle(OldMark("00000000000Z"), "4600000000002", 0.75, -150), kOldCode),
              Cheque::OK);
    // Binary mode keeps the line ends as they are in the file, since the text is compared byte for
    // byte.
    std::ifstream in(std::string(UTM_FIXTURE_DIR) + "/utm_cheque.xml", std::ios::binary);
    // Stops here if the fixture cannot be opened; the comparison would otherwise be made against
    // an empty string.
    ASSERT_TRUE(in.good());
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(cheque.getXml(), expected.str());

    Cheque empty;
    // A cheque without bottles is a single self-closing element, and its empty attributes are
    // still written.
    EXPECT_EQ(empty.getXml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Cheque inn=\"\" kpp=\"\" address=\"\" "
                              "name=\"\" kassa=\"\" shift=\"0\" number=\"0\" datetime=\"\" />\n");
}

TEST(UtmCheque, ParseAnswers)
{
    struct Case {
        const char* answer;
        bool result;
        const char* url;
        const char* sign;
    };
    // True needs both a url and a non-empty sign. When only the sign is missing or empty the url
    // is still taken and the old sign is cleared. An answer that is not XML leaves both fields as
    // they were.
    const Case cases[] = {
        {"<A><url>https://check.example/?id=1</url><sign>ABCDEF</sign><ver>2</ver></A>", true,
         "https://check.example/?id=1", "ABCDEF"},
        {"<?xml version=\"1.0\"?><A><url>https://u</url><sign></sign></A>", false, "https://u", ""},
        {"<A><url>https://u</url></A>", false, "https://u", ""},
        {"not xml at all <", false, "old url", "old sign"},
        {"", false, "old url", "old sign"},
    };
    for (const Case& c : cases) {
        Cheque cheque;
        // Old values are put in first so that a field left alone can be told from one that was
        // emptied.
        cheque.url = "old url";
        cheque.sign = "old sign";
        EXPECT_EQ(cheque.parse(c.answer), c.result) << c.answer;
        EXPECT_EQ(cheque.url, c.url) << c.answer;
        EXPECT_EQ(cheque.sign, c.sign) << c.answer;
    }
}

TEST(UtmCheque, ErrMessagesAndExciseKinds)
{
    for (int code = 0; code <= 4; ++code)
        EXPECT_FALSE(Cheque::getErrMsg(static_cast<Cheque::Err>(code)).empty()) << code;
    // A message is a list of display lines in CP866, three of them for this code. A code outside
    // the known ones gives an empty list.
    EXPECT_EQ(Cheque::getErrMsg(Cheque::MARK_EXISTS).size(), 3u);
    EXPECT_EQ(Cheque::getErrMsg(Cheque::OK)[0], toCp866("Алкоголь"));
    EXPECT_TRUE(Cheque::getErrMsg(static_cast<Cheque::Err>(9)).empty());

    EXPECT_TRUE(EGAIS::Utm::isExciseAlcohol(200, true));
    EXPECT_FALSE(EGAIS::Utm::isExciseAlcohol(200, false));
    // These codes are not excise goods even with the flag set, while 200 above depends on the
    // flag.
    for (int code : {261, 262, 263, 500, 510, 520})
        EXPECT_FALSE(EGAIS::Utm::isExciseAlcohol(code, true)) << code;
}
