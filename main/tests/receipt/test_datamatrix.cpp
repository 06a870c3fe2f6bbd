// Marking codes: the seven forms with their separators and bracketed
// identifiers, the pack's base-80 price, the product code in both forms and
// the cloud product code in the core's text form.
#include "dataMatrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string GS = "\x1D";
// The length of the field after identifier 92 tells shoes from clothes: 88 characters or 44, after
// otherwise equal beginnings.
const std::string kCode88(88, 'c');
const std::string kCode44(44, 'k');

// One code and the fields expected from it. mrcCode is the price as written in the code and mrc
// its value in hundredths of a rouble, so both "ACbo" and "015000" stand for 15000.
struct ParseCase {
    const char* name;
    std::string code;
    GoodsData::GOODS_TYPE goodsType;
    DataMatrix::DATAMATRIX_TYPE dmType;
    std::string gtin, ean8, serial, mrcCode;
    uint32_t mrc;
    std::string crypto;
};

std::vector<ParseCase> parseCases()
{
    const auto T = GoodsData::GOODS_TOBACCO;
    const std::string ean = "4606203084623";
    // Identifier 01 with 14 digits, then 21 with a serial of 7 characters. The block cases append
    // 8005 with a six-digit price and 93 with four characters, which differ only in how the fields
    // are parted.
    const std::string block = "0104606203084623" "21" "Xy12345";
    // A bare pack has no identifiers and is cut by position: 14 digits, 7 of serial, 4 of price
    // and 4 of crypto, 29 characters in all. Photo differs from clothes by its longer serial, and
    // a milk code may go on with a weight field after the crypto part, which changes none of the
    // fields checked here.
    std::vector<ParseCase> cases = {
        // A tobacco pack, bare, with GS bytes and with "<GS>" texts.
        {"PackBare", "0" + ean + "AbC-123ACboZ7mQ", T, DataMatrix::DM_TOBACCO, ean, "", "AbC-123", "ACbo", 15000, "Z7mQ"},
        {"PackGsBytes", "0" + ean + "AbC-123" + GS + "ACbo" + GS + "Z7mQ", T, DataMatrix::DM_TOBACCO, ean, "",
         "AbC-123", "ACbo", 15000, "Z7mQ"},
        {"PackGsText", "0" + ean + "AbC-123<GS>ACbo<GS>Z7mQ", T, DataMatrix::DM_TOBACCO, ean, "", "AbC-123", "ACbo",
         15000, "Z7mQ"},
        {"PackEan8", "00000046012345AbC-123AAABZ7mQ", T, DataMatrix::DM_TOBACCO, "46012345", "46012345", "AbC-123",
         "AAAB", 1, "Z7mQ"},
        // A tobacco block: separators, bracketed identifiers and "]" after fields.
        {"BlockGsBytes", block + GS + "8005015000" + GS + "93ab+/" + GS + "2400012", T, DataMatrix::DM_TOBACCO, ean,
         "", "Xy12345", "015000", 15000, "ab+/"},
        {"BlockGsText", block + "<GS>8005015000<GS>93ab+/<GS>2400012", T, DataMatrix::DM_TOBACCO, ean, "", "Xy12345",
         "015000", 15000, "ab+/"},
        {"BlockBare", block + "8005015000" "93ab+/", T, DataMatrix::DM_TOBACCO, ean, "", "Xy12345", "015000", 15000,
         "ab+/"},
        {"BlockBracketed", "(01)0" + ean + "(21)Xy12345(8005)015000(93)ab+/", T, DataMatrix::DM_TOBACCO, ean, "",
         "Xy12345", "015000", 15000, "ab+/"},
        {"BlockClosingBrackets", block + "]8005015000]93ab+/]", T, DataMatrix::DM_TOBACCO, ean, "", "Xy12345",
         "015000", 15000, "ab+/"},
        // Shoes: the GTIN's first digit tells a mark sequence.
        {"ShoesMarkSeq", "0102900001234567" "21" "SERIAL0000001" + GS + "91KEY1" + GS + "92" + kCode88,
         GoodsData::GOODS_SHOES, DataMatrix::DM_SHOES_MARK_SEQ, "2900001234567", "", "SERIAL0000001", "", 0, ""},
        {"ShoesGsText", "0104600001234567" "21" "SERIAL0000001<GS>91KEY1<GS>92" + kCode88, GoodsData::GOODS_SHOES,
         DataMatrix::DM_SHOES, "4600001234567", "", "SERIAL0000001", "", 0, ""},
        {"ShoesBracketed", "(01)04600001234567(21)SERIAL0000001(91)KEY1(92)" + kCode88, GoodsData::GOODS_SHOES,
         DataMatrix::DM_SHOES, "4600001234567", "", "SERIAL0000001", "", 0, ""},
        {"Clothes", "0104600001234567" "21" "SERIAL0000001" + GS + "91KEY1" + GS + "92" + kCode44,
         GoodsData::GOODS_CLOTHES, DataMatrix::DM_CLOTHES, "4600001234567", "", "SERIAL0000001", "", 0, ""},
        {"ClothesBracketed", "(01)04600001234567(21)SERIAL0000001(91)KEY1(92)" + kCode44, GoodsData::GOODS_CLOTHES,
         DataMatrix::DM_CLOTHES, "4600001234567", "", "SERIAL0000001", "", 0, ""},
        {"Photo", "0104600001234567" "21" "SERIAL00000000000001" + GS + "91KEY1" + GS + "92" + kCode44,
         GoodsData::GOODS_PHOTO, DataMatrix::DM_PHOTO, "4600001234567", "", "SERIAL00000000000001", "", 0, ""},
        {"Milk", "0104600001234567" "21" "Ab1-2x" "93" "cr+5", GoodsData::GOODS_MILK, DataMatrix::DM_MILK,
         "4600001234567", "", "Ab1-2x", "", 0, "cr+5"},
        {"MilkWeight", "0104600001234567" "21" "Ab1-2x" "93" "cr+5" "3103" "001500", GoodsData::GOODS_MILK,
         DataMatrix::DM_MILK, "4600001234567", "", "Ab1-2x", "", 0, "cr+5"},
        {"Furs", "RU-123456-ABCDEFGHIJ", GoodsData::GOODS_FURS, DataMatrix::DM_FURS, "", "", "", "", 0, ""},
    };
    return cases;
}

TEST(DataMatrixParse, EachFormGivesItsFields)
{
    for (const ParseCase& c : parseCases()) {
        SCOPED_TRACE(c.name);
        DataMatrix dm(c.code);
        // The constructor only takes the code; the fields checked below are those left by init().
        // A throw here ends the whole test, so the cases after it don't run.
        ASSERT_NO_THROW(dm.init());
        EXPECT_EQ(c.goodsType, dm.data.goodsType);
        EXPECT_EQ(c.dmType, dm.getDatamatrixType());
        EXPECT_EQ(c.gtin, dm.data.gtin);
        EXPECT_EQ(c.ean8, dm.data.ean8);
        // The number goes to ean13 or to ean8, not to both. Six zeros in front of 46012345 make it
        // an EAN-8, and ean13 then stays empty.
        EXPECT_EQ(c.ean8.empty() ? c.gtin : "", dm.data.ean13);
        EXPECT_EQ(c.serial, dm.data.serial);
        EXPECT_EQ(c.mrcCode, dm.data.mrcCode);
        EXPECT_EQ(c.mrc, dm.data.mrc);
        EXPECT_EQ(c.crypto, dm.data.crypto);
        EXPECT_EQ("", dm.data.tnved);
        // The stored barcode has the separator bytes taken out, even where the scanned code held
        // them.
        EXPECT_EQ(std::string::npos, dm.data.barcode.find('\x1D'));
    }
}

TEST(DataMatrixParse, SeparatedFormsGiveTheSameProductCode)
{
    // Here the number has its leading zero already, 14 digits, unlike the 13-digit one in
    // parseCases().
    const std::string ean = "04606203084623";
    const std::vector<std::vector<std::string>> alike = {
        {ean + "AbC-123ACboZ7mQ", ean + "AbC-123" + GS + "ACbo" + GS + "Z7mQ", ean + "AbC-123<GS>ACbo<GS>Z7mQ"},
        {"01" + ean + "21Xy123458005015000" "93ab+/", "(01)" + ean + "(21)Xy12345(8005)015000(93)ab+/",
         "01" + ean + "21Xy12345]8005015000]93ab+/]", "01" + ean + "21Xy12345" + GS + "8005015000" + GS + "93ab+/"},
    };
    // Each group is one marking code written in several ways. The first spelling gives the
    // reference, so the product code must not depend on separators, brackets or closing brackets.
    for (const auto& group : alike) {
        DataMatrix first(group[0]);
        first.init();
        for (const std::string& code : group) {
            SCOPED_TRACE(code);
            DataMatrix dm(code);
            dm.init();
            EXPECT_EQ(first.data.productCode, dm.data.productCode);
            EXPECT_EQ(first.data.productCodeBs64, dm.data.productCodeBs64);
        }
    }
}

TEST(DataMatrixParse, TextsOfNoFormAreUnknown)
{
    // The last text has the length of a valid furs code, 20 characters, with the byte C0 in place
    // of its sixth digit. Such a byte is negative where char is signed, so a character check has
    // to cope with that.
    const std::vector<std::string> codes = {
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ123",  // 29 characters, the first 14 not digits
        "(01)04600001234567(21)Ab1-2x(93)cr+5",  // milk takes bare identifiers only
        "",
        "0" "4606203084623" "AbC-123ACbo",  // a pack cut short
        std::string("RU-12345\xC0-ABCDEFGHIJ"),
    };
    for (const std::string& code : codes) {
        SCOPED_TRACE(code);
        DataMatrix dm(code);
        try {
            dm.init();
            // Reached only when init() accepts the text. The failure is recorded without leaving
            // the loop, so the remaining texts are still tried.
            ADD_FAILURE() << "parsed";
        } catch (const DataMatrixExc& e) {
            EXPECT_EQ("DataMatrix type is UNKNOWN!", e.message());
        }
    }
}

TEST(DataMatrixProductCode, FursCarryTheWholeCode)
{
    DataMatrix dm("RU-123456-ABCDEFGHIJ");
    dm.init();
    // In the text form a header byte is "$" and two hex digits, while the characters of the code
    // stand as they are. The base64 form is made from the bytes themselves, so it starts from 52
    // 46 and not from the "$" text.
    EXPECT_EQ("$52$46RU-123456-ABCDEFGHIJ", dm.data.productCode);
    EXPECT_EQ("UkZSVS0xMjM0NTYtQUJDREVGR0hJSg==", dm.data.productCodeBs64);  // 52 46 and the code's characters
    EXPECT_EQ(std::vector<uint8_t>({0x52, 0x46}), dm.data.headerBytes);
}

TEST(DataMatrixProductCode, TextAndBytesOfThePack)
{
    // The bytes are 2 of header, 6 of the number with the highest first, 7 of serial and 4 of
    // price, 19 in all. The number's hex digits are in lower case and the header's in upper case,
    // and the comparison is exact. 46012345 is 02be17b9, which needs two zero bytes in front to
    // fill its six.
    struct Case {
        std::string code, text, base64;
    } cases[] = {
        // 4606203084623 is 04 30 77 19 3f 4f; the price 150.00 is valid.
        {"04606203084623AbC-123ACboZ7mQ", "$44$4D$04$30$77$19$3f$4fAbC-123ACbo", "RE0EMHcZP09BYkMtMTIzQUNibw=="},
        // An 8-digit GTIN: zero bytes in front.
        {"00000046012345AbC-123AAABZ7mQ", "$44$4D$00$00$02$be$17$b9AbC-123AAAB", "RE0AAAK+F7lBYkMtMTIzQUFBQg=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        DataMatrix dm(c.code);
        dm.init();
        EXPECT_EQ(c.text, dm.data.productCode);
        EXPECT_EQ(c.base64, dm.data.productCodeBs64);
    }
}

TEST(DataMatrixProductCode, OnlyACorrectPriceEndsTheCode)
{
    // A price counts as correct up to 500000 and not at 0. In base 80 "A>KA" has the digits 0, 78,
    // 10 and 0: 78 * 6400 + 10 * 80 = 500000, and a last letter B makes it one too many. A
    // character outside the alphabet gives 4294967295, which fails the same check. The literal is
    // split after \xC1 because the A that follows would be read as another hex digit.
    struct Case {
        std::string code;
        uint32_t mrc;
        bool correct;
    } cases[] = {
        {"04606203084623AbC-123A>KAZ7mQ", 500000, true},  // 5000.00 roubles, the top
        {"04606203084623AbC-123A>KBZ7mQ", 500001, false},
        {"04606203084623AbC-123AAAAZ7mQ", 0, false},
        {"04606203084623AbC-123AA\xC1" "AZ7mQ", 4294967295u, false},  // not in the alphabet
        {"0104606203084623" "21Xy12345" "8005500000" "93ab+/", 500000, true},
        {"0104606203084623" "21Xy12345" "8005500001" "93ab+/", 500001, false},
        {"0104606203084623" "21Xy12345" "8005000000" "93ab+/", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        DataMatrix dm(c.code);
        dm.init();
        EXPECT_EQ(c.mrc, dm.data.mrc);
        EXPECT_EQ(c.correct, dm.data.isMRCCorrect());
        // An incorrect price is left out of the product code, which then ends with the serial;
        // parsing itself still succeeds.
        const std::string tail = dm.data.serial + (c.correct ? dm.data.mrcCode : "");
        // Without this check a product code shorter than the tail would make the unsigned
        // subtraction below wrap, and substr would throw.
        ASSERT_GE(dm.data.productCode.size(), tail.size());
        EXPECT_EQ(tail, dm.data.productCode.substr(dm.data.productCode.size() - tail.size()));
        // Three characters per byte make 6 for the two header bytes and 18 for the six of the
        // number. A pack with a correct price has 24 + 7 + 4 = 35 characters, and 31 without it.
        EXPECT_EQ(6 + 18 + tail.size(), dm.data.productCode.size());
    }
}

TEST(DataMatrixMrc, BaseEightyDigits)
{
    // A to Z are the digits 0 to 25 and a to z follow from 26, so "ACbo" is 2 * 6400 + 27 * 80 +
    // 40 = 15000. Texts shorter than four characters count as well: "BA" is 1 * 80 + 0.
    struct Case {
        std::string text;
        bool result;
        uint32_t mrc;
    } cases[] = {{"ACbo", true, 15000}, {"AAAB", true, 1}, {"?", true, 79}, {"BA", true, 80}, {"", false, 0}};
    for (const Case& c : cases) {
        DataMatrix dm("");
        // A value left from before must not survive: the empty text returns false and still sets
        // the price to 0.
        dm.data.mrc = 7;
        dm.data.mrcCode = c.text;
        EXPECT_EQ(c.result, dm.calculateMRC()) << c.text;
        EXPECT_EQ(c.mrc, dm.data.mrc) << c.text;
    }
}

TEST(DataMatrixType, OnlyParsedTypesAreMarking)
{
    DataMatrix dm("");
    EXPECT_EQ(DataMatrix::DM_UNKNOWN, dm.getDatamatrixType());
    // A goods type that init() did not find in a code has no marking type of its own, so the
    // answer stays DM_UNKNOWN.
    dm.data.goodsType = GoodsData::GOODS_COUNTABLE;
    EXPECT_EQ(DataMatrix::DM_UNKNOWN, dm.getDatamatrixType());
    // There is nothing to compare here: an exception leaving view() would fail the test by itself.
    dm.data.view();  // a type outside the table is logged, not thrown
}

TEST(DataMatrixCloudCode, ProductCode2Bios)
{
    // The input is hex text: 4 digits of header, 12 of the number, then the serial. The first two
    // parts come out as "$" and two digits per byte, the serial as characters, so 414243 becomes
    // ABC. Input that can't be taken gives an empty string as a whole, without the parts that were
    // readable. That includes 16 characters, where no serial is left.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"0005" "04606203084a" "414243", "$00$05$04$60$62$03$08$4aABC"},
        {"444D" "04606203084a" "414243", ""},  // hex letters in the header
        {"0005" "04606203084a" "41004243", "$00$05$04$60$62$03$08$4aA"},  // up to the first zero byte
        {"0005" "04606203084a" "41424", ""},  // odd hex: nothing decoded
        {"0005046062030846", ""},  // 16 characters
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, DataMatrix::productCode2Bios(c.in)) << c.in;
}

}  // namespace
