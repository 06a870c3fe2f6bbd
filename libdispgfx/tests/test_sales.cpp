// The sale screen and the X-report screen: rows, selection, the total bar and
// the report's labels, with records the screen layer can leave half empty.
#include "dispgfx_fixture.h"
#include "ugfx.h"

#include <gtest/gtest.h>

namespace {
using Sale = Display::SaleItem;

// Builds one record from display texts. The default measure is given as CP866 bytes, and the tests
// expect it on the screen as "шт.", so the conversion is exercised along with the layout.
Sale sale(const std::string& name, const std::string& price, const std::string& count,
          const std::string& measure = "\xE8\xE2.", const std::string& description = "")
{
    Sale s;
    s.name = name;
    s.price = price;
    s.count = count;
    s.measure = measure;  // CP866, converted by the screen
    s.description = description;
    return s;
}

// One item more than the three rows the screen shows. Only the second has a description and a
// different measure, so it alone covers the two-line row. The list also feeds the "sales" golden
// picture, so changing an item changes that picture too.
const std::vector<Sale> kFour{sale("Хлеб белый", "45,90", "1"),
                              sale("Сыр российский", "312,40", "0,356", "\xAA\xA3", "весовой"),
                              sale("Молоко 3,2%", "89,00", "2"), sale("Четвертый", "1,00", "1")};

// Values in the order of the labels: the fourth, "2 500,00", belongs to "Изъятия". It occurs once
// in the list, unlike "0,00", so a search by text finds one definite row.
const std::vector<std::string> kReport{"12 500,00", "15 000,00", "0,00", "2 500,00", "0,00"};
} // namespace

// The selection counts from 1. Rows are 60 high and start at 30, so row 2 has its top at 30 + 60 =
// 90, where the white fill and the marker are expected.
TEST(SalesScreen, ThreeRowsTheSelectedOneWhiteAndTheTotalBar)
{
    ResetRenderer();
    auto recs = RecordedScreen([] { Ugfx::drawSalesScreen(kFour, 2, "1 356,90", false, ""); });
    EXPECT_EQ(Ugfx::getCurrentScreenMode(), unsigned(Ugfx::MODE_SALES_LIST));
    EXPECT_EQ(Ugfx::getCurrentScreenType(), unsigned(SCREEN_MAIN_MENU));
    // The whole list is kept, including the fourth item that gets no row.
    EXPECT_EQ(Ugfx::sales_items, kFour);
    EXPECT_TRUE(HasFill(recs, 0, 212, kW, 62, 0xE71C));
    EXPECT_TRUE(HasFill(recs, 0, 30, kW, 60, 0xEF5D));
    EXPECT_TRUE(HasFill(recs, 0, 90, kW, 60, 0xFFFF));
    EXPECT_TRUE(HasFill(recs, 0, 90, 8, 60, 0x0000));  // the marker
    EXPECT_EQ(FindText(recs, "Четвертый"), nullptr);
    const GfxRecord* weight = FindText(recs, "x0,356 кг");
    // ASSERT rather than EXPECT: a null record would be dereferenced on the next line, so the test
    // has to end here.
    ASSERT_NE(weight, nullptr);
    EXPECT_EQ(weight->x, 204);
    // The count cell ends at 204 + 116 = 320, exactly where the price cell begins.
    EXPECT_EQ(weight->cx, 116);
    EXPECT_EQ(weight->color, 0x4D6A);
    const GfxRecord* name = FindText(recs, "Сыр российский");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->cy, 45);  // room for the description
    const GfxRecord* description = FindText(recs, "весовой");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->y, 125);
    EXPECT_EQ(description->color, 0x8410);
    const GfxRecord* price = FindText(recs, "312,40");
    ASSERT_NE(price, nullptr);
    EXPECT_EQ(price->x, 320);
    // The price ends at 320 + 144 = 464, and so does the total below with 160 + 304, which keeps
    // both right-aligned on one edge.
    EXPECT_EQ(price->cx, 144);
    EXPECT_EQ(price->justify, justifyRight);
    const GfxRecord* total = FindText(recs, "1 356,90");
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->x, 160);
    EXPECT_EQ(total->y, 212);
    EXPECT_EQ(total->cx, 304);
    EXPECT_EQ(total->font, "robotoRegular32");
    ASSERT_NE(FindText(recs, "Итого:"), nullptr);
    // As many lines as rows drawn; the empty list in the next test records none.
    EXPECT_EQ(OnlyOp(recs, "line").size(), 3u);
    ResetRenderer();
}

TEST(SalesScreen, TheBarFollowsFlagAndExtraLine)
{
    // What one combination of flag and extra line should give. With an extra line the total moves
    // up by a quarter of a 60 pixel row, 212 - 15 = 197. With the flag the caption goes and the
    // total takes x 0 and the full 480.
    struct Case {
        const char* name;
        unsigned selected;
        bool flag;
        std::string extra;
        bool caption;
        int totalX, totalY, totalCx;
        justify_t totalJustify;
        color_t selectedCount;
    } cases[] = {
        {"plain", 1, false, "", true, 160, 212, 304, justifyRight, 0x4D6A},
        {"an extra line lifts the total a quarter row", 1, false, "Скидка 10%", true, 160, 197, 304, justifyRight,
         0x4D6A},
        {"flag: centred over the whole bar, grey count", 1, true, "", false, 0, 212, 480, justifyCenter, 0x630C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRenderer();
        auto recs = RecordedScreen([&] { Ugfx::drawSalesScreen(kFour, c.selected, "99,00", c.flag, c.extra); });
        const GfxRecord* caption = FindText(recs, "Итого:");
        EXPECT_EQ(caption != nullptr, c.caption);
        if (caption) {
            // The caption moves to the top of its cell only when an extra line needs the bottom.
            EXPECT_EQ(caption->justify, c.extra.empty() ? justifyLeft : justifyLeft | justifyTop);
        }
        const GfxRecord* total = FindText(recs, "99,00");
        ASSERT_NE(total, nullptr);
        EXPECT_EQ(total->x, c.totalX);
        EXPECT_EQ(total->y, c.totalY);
        EXPECT_EQ(total->cx, c.totalCx);
        EXPECT_EQ(total->justify, c.totalJustify);
        if (!c.extra.empty()) {
            const GfxRecord* extra = FindText(recs, c.extra);
            ASSERT_NE(extra, nullptr);
            EXPECT_EQ(extra->justify, justifyLeft | justifyBottom);
            EXPECT_EQ(extra->color, 0x8410);
        }
        // The first item is selected and has count 1. The fourth has the same count text but gets
        // no row, so the search can only meet the selected one.
        EXPECT_EQ(FindText(recs, "x1 шт.")->color, c.selectedCount);
    }

    // Selected 4 of four: three rows, none white.
    ResetRenderer();
    auto recs = RecordedScreen([] { Ugfx::drawSalesScreen(kFour, 4, "1,00", false, ""); });
    for (int y : {30, 90, 150}) {
        EXPECT_TRUE(HasFill(recs, 0, y, kW, 60, 0xEF5D)) << y;
        EXPECT_FALSE(HasFill(recs, 0, y, kW, 60, 0xFFFF)) << y;
    }
    // No items at all, and overlong or odd texts.
    recs = RecordedScreen([] { Ugfx::drawSalesScreen({}, 1, "", false, ""); });
    EXPECT_TRUE(OnlyOp(recs, "line").empty());
    // Far wider than any cell, and used for every text except the measure.
    const std::string odd(300, 'W');
    // The explicit length 4 keeps the zero byte inside the measure; without it the string would
    // end there. The records are dropped: the point is that drawing such texts returns.
    RecordedScreen([&] {
        Ugfx::drawSalesScreen({sale(odd, odd, odd, std::string("\x01\xFF\x00\x80", 4), odd)}, 1, odd, false, odd);
    });
    ResetRenderer();
}

// Label rows are 32 high from y 38: the third is at 38 + 2 * 32 = 102, the fourth at 38 + 3 * 32 =
// 134.
TEST(XReportScreen, FiveLabelsWithTheirValuesAndThePrintHint)
{
    ResetRenderer();
    auto recs = RecordedScreen([] { Ugfx::drawXreportScreen(kReport); });
    EXPECT_EQ(Ugfx::getCurrentScreenType(), unsigned(SCREEN_X_REPORT));
    EXPECT_EQ(Ugfx::bg_color, 0xF79Eu);
    const GfxRecord* label = FindText(recs, "Возвраты");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->x, 16);
    EXPECT_EQ(label->y, 102);
    EXPECT_EQ(label->cx, 240);
    EXPECT_EQ(label->cy, 32);
    EXPECT_EQ(label->color, 0x0000);  // readable on the light background
    const GfxRecord* value = FindText(recs, "2 500,00");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->x, 240);
    EXPECT_EQ(value->y, 134);
    EXPECT_EQ(value->cx, 224);
    EXPECT_EQ(value->justify, justifyRight);
    const GfxRecord* hint = FindText(recs, "Печать X-отчета - «Ввод»");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->font, "robotoBold20");
    EXPECT_TRUE(HasFill(recs, 0, 232, kW, 40, 0xE71C));

    // The five labels and the hint are drawn whatever the values are, so no values still give 6
    // strings. An empty value counts as a string, and values after the fifth are dropped: seven
    // give 5 + 5 + 1 = 11.
    struct Case {
        const char* name;
        std::vector<std::string> values;
        size_t strings;  // labels, values and the hint
    } cases[] = {
        {"four values", {"1", "2", "3", "4"}, 5 + 4 + 1},
        {"none", {}, 5 + 1},
        {"empty lines", {"", "", "", "", ""}, 5 + 5 + 1},
        {"more than five", {"1", "2", "3", "4", "5", "6", "7"}, 5 + 5 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recs = RecordedScreen([&] { Ugfx::drawXreportScreen(c.values); });
        EXPECT_EQ(OnlyOp(recs, "string").size(), c.strings);
        for (const char* l : {"Денег в кассе", "Приход", "Возвраты", "Изъятия", "Внесение"})
            EXPECT_NE(FindText(recs, l), nullptr) << l;
    }
    ResetRenderer();
}

// Same input as the first sales test, which checks the records while this one checks the picture.
// The reset in front keeps the state of earlier tests out of it.
TEST(ScreenGolden, SaleOfFourItems)
{
    ResetRenderer();
    Ugfx::drawSalesScreen(kFour, 2, "1 356,90", false, "");
    ExpectScreenMatchesGolden("sales");
    ResetRenderer();
}

TEST(ScreenGolden, XReport)
{
    ResetRenderer();
    Ugfx::drawXreportScreen(kReport);
    ExpectScreenMatchesGolden("xreport");
    ResetRenderer();
}
