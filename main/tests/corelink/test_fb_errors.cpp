// Fiscal-core error tables: row order, look-up by code, levels and the
// byte-exact CP866 texts.
#include "EncodeConvertor.h"
#include "fb_errors.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Checks the two fiscal-core error tables, FB_errs_RF and FB_errs_RB, and the look-up
// FB_findError() does in them. The shape test pins row counts, a few positions and unique codes;
// the parameterised test then looks codes up in the table its case selects. utf8() turns the
// stored CP866 into UTF-8 so that expected texts stay readable here. It ignores the converter's
// error code, so a failed conversion shows up as a text mismatch.
std::string utf8(const std::string& cp866)
{
    int err = 0;
    return EncodeConvertor().CP866toUTF8(cp866, &err);
}

TEST(FbErrors, TableShapes)
{
    ASSERT_EQ(FB_errs_RF.size(), 59u);
    ASSERT_EQ(FB_errs_RB.size(), 45u);
    // Fixed positions catch a row inserted or moved near the start, which the row count and the
    // last row alone could miss.
    EXPECT_EQ(FB_errs_RF[3].code, 64);
    EXPECT_EQ(FB_errs_RB[16].code, 72);
    EXPECT_EQ(FB_errs_RF.back().code, 2222);
    EXPECT_EQ(FB_errs_RB.back().code, 2222);
    for (const auto* table : {&FB_errs_RF, &FB_errs_RB}) {
        // insert() reports false for a code already present. A repeated code would leave one of
        // its rows out of reach of a look-up that returns a single row.
        std::set<int> codes;
        for (const FB_err& e : *table)
            EXPECT_TRUE(codes.insert(e.code).second) << e.code;
    }
}

// One look-up. With found false the look-up must return nullptr, and text and level are not
// examined.
struct LookupCase {
    bool russian;
    int code;
    bool found;
    const char* text;  // UTF-8
    int level;
};

class FbErrorLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(FbErrorLookup, ByCode)
{
    const LookupCase& c = GetParam();
    const FB_err* e = FB_findError(c.russian ? FB_errs_RF : FB_errs_RB, c.code);
    if (!c.found) {
        EXPECT_EQ(e, nullptr);
        return;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(utf8(e->text), c.text);
    EXPECT_EQ(static_cast<int>(e->level), c.level);
}

// The same code can differ between tables: 72 has level 1 in the Russian table and 2 in the other,
// and 13 exists only in the other. Texts are not unique either: 1001, 1002, 1004 and 1005 share
// one but have levels 3, 0, 0 and 3, so the level must be found by code.
INSTANTIATE_TEST_SUITE_P(
    Cases, FbErrorLookup,
    ::testing::Values(LookupCase{true, 1, true, "тек.статус ККТ: Функция невыполнима", 3},
                      LookupCase{true, 32, true, "Фатальная ошибка ККТ", 3},
                      LookupCase{false, 32, true, "Фатальная ошибка КСА", 2},
                      LookupCase{true, 72, true, "Нет запрошенных данных", 1},
                      LookupCase{false, 72, true, "Нет запрошенных данных", 2},
                      LookupCase{true, 33, true, "ФН переполнен", 1}, LookupCase{true, 70, true, "ФН переполнен", 1},
                      LookupCase{true, 96, true, "Неверное сообщение от ОФД", 0},
                      LookupCase{true, 1001, true, "Ошибка обмена с ФН", 3},
                      LookupCase{true, 1002, true, "Ошибка обмена с ФН", 0},
                      LookupCase{true, 1004, true, "Ошибка обмена с ФН", 0},
                      LookupCase{true, 1005, true, "Ошибка обмена с ФН", 3},
                      LookupCase{false, 1003, true, "Ошибка контр.суммы в команд", 0},
                      LookupCase{false, 1009, true, "Таймаут при передаче инф-ции", 3},
                      LookupCase{false, 2011, true, "Таймаут при передаче инф-ции", 3},
                      LookupCase{false, 13, true, "Неверный пароль БЭП", 2},
                      LookupCase{true, 13, false, "", 0}, LookupCase{false, 17, false, "", 0},
                      LookupCase{false, 99, false, "", 0}, LookupCase{true, 128, false, "", 0},
                      LookupCase{false, 152, true, "Память СКНО переполнена", 3},
                      LookupCase{true, 0, false, "", 0}));

TEST(FbErrors, TextsThatLookLikeTyposAreKeptByteForByte)
{
    const FB_err* rf86 = FB_findError(FB_errs_RF, 86);
    ASSERT_NE(rf86, nullptr);
    EXPECT_EQ(rf86->text[0], '\x43');  // Latin C
    // D0 BC is the UTF-8 form of Cyrillic "м", so the word is Cyrillic after its first letter.
    EXPECT_EQ(utf8(rf86->text), "C\xD0\xBC" "ена ФН >24 часов");

    const FB_err* rf7 = FB_findError(FB_errs_RF, 7);
    ASSERT_NE(rf7, nullptr);
    EXPECT_EQ(utf8(rf7->text), "Ошибка контр.суммы в команде");

    const FB_err* rb151 = FB_findError(FB_errs_RB, 151);
    ASSERT_NE(rb151, nullptr);
    EXPECT_EQ(rb151->text[0], 'Z');
    EXPECT_NE(rb151->text.find('\xF1'), std::string::npos);  // ё in CP866

    // "Конец бумаги" in CP866, byte for byte.
    const FB_err* rf8 = FB_findError(FB_errs_RF, 8);
    ASSERT_NE(rf8, nullptr);
    // Compared without utf8(), so a converter error cannot hide a wrong byte in the table.
    EXPECT_EQ(rf8->text, "\x8A\xAE\xAD\xA5\xE6 \xA1\xE3\xAC\xA0\xA3\xA8");
}

TEST(FbErrors, EveryRowHasAKnownLevelAndText)
{
    for (const auto* table : {&FB_errs_RF, &FB_errs_RB})
        for (const FB_err& e : *table) {
            EXPECT_FALSE(e.text.empty()) << e.code;
            // The level is cast to int so that a value outside 0 to 3 is caught as a number.
            EXPECT_GE(static_cast<int>(e.level), 0);
            EXPECT_LE(static_cast<int>(e.level), 3);
        }
}

} // namespace
