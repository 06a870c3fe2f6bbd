// Menu and list screens: the grid and its partial repaint when the selection
// moves, list row geometry and colours, and records the screen layer can get
// wrong (a cursor beyond the entries, an empty list).
#include "dispgfx_fixture.h"
#include "ugfx.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
using Item = Display::MenuListItem;
using Row = Display::ListItem;

// Names repeat after twelve entries, and index 3 is disabled, so any menu of four or more has
// exactly one disabled entry. Tests below count on that index.
std::vector<Item> menuOf(size_t n)
{
    static const char* names[] = {"Продажа", "Возврат", "Отчеты", "Смена", "Настройки", "Сервис",
                                  "Внесение", "Изъятие", "Кабинет", "Связь", "Обновление", "О кассе"};
    std::vector<Item> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({names[i % 12], i != 3, true});
    return out;
}

Row row(const std::string& text, const std::string& subscript = "")
{
    Row r;
    r.text = text;
    r.subscript = subscript;
    return r;
}

// The first row has a subscript and the second a right-hand text, so one list of two rows covers
// both extra kinds of string.
std::vector<Row> twoRows()
{
    std::vector<Row> rows{row("Наличные", "Без сдачи"), row("Карта")};
    rows[1].right_text = "1 250,00";
    return rows;
}
} // namespace

// The selection passed to drawMenu counts from 1: a value of 2 highlights entry 1. The first draw
// paints every entry and then repeats entry 0 and the selected one, which gives 3 + 2 strings.
TEST(MenuScreen, MovingTheSelectionRepaintsOnlyTwoEntries)
{
    ResetRenderer();
    const auto items = menuOf(3);
    auto recs = RecordedScreen([&] { Ugfx::drawMenu(items, 2); });
    EXPECT_TRUE(HasFill(recs, 0, 30, kW, kH - 30, 0xF79E));  // the whole screen
    EXPECT_EQ(OnlyOp(recs, "string").size(), 5u);  // three entries, then entry 0 and entry 1 again

    // Same entries, same screen, only the selection moves from 2 to 3. Entries lie 42 pixels apart
    // from y 48, so entry 1 is at 48 + 42 = 90 and entry 2 at 48 + 84 = 132. No other fill may
    // appear.
    recs = RecordedScreen([&] { Ugfx::drawMenu(items, 3); });
    auto fills = OnlyOp(recs, "fill");
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_TRUE(HasFill(recs, 4, 90, 236, 36, 0xF79E));  // entry 1 loses the highlight
    EXPECT_TRUE(HasFill(recs, 4, 132, 236, 36, 0xE71C)); // entry 2 gains it
    auto strings = OnlyOp(recs, "string");
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_EQ(strings[0].text, "Возврат");
    EXPECT_EQ(strings[0].font, "robotoRegular22");
    EXPECT_EQ(strings[1].text, "Отчеты");
    EXPECT_EQ(strings[1].font, "robotoBold22");
    // The text sits 8 pixels right of and 5 below the corner of its entry: 4 + 8 = 12 and 132 + 5
    // = 137.
    EXPECT_EQ(strings[1].x, 12);
    EXPECT_EQ(strings[1].y, 137);
    EXPECT_EQ(strings[1].cx, 240);
    EXPECT_EQ(strings[1].cy, 25);

    // Another screen in between: the menu is drawn whole again.
    Ugfx::drawNotificationScreen(NOTIFICATION_PRINT, "");
    recs = RecordedScreen([&] { Ugfx::drawMenu(items, 1); });
    EXPECT_TRUE(HasFill(recs, 0, 30, kW, kH - 30, 0xF79E));
    EXPECT_TRUE(HasFill(recs, 4, 48, 236, 36, 0xE71C));
    ResetRenderer();
}

// Five rows in two columns hold ten entries; the last two of the twelve are left out. Selection 7
// is index 6, the second row of the second column, hence the highlight at x 246 and y 48 + 42 =
// 90.
TEST(MenuScreen, TwelveEntriesShowTen)
{
    ResetRenderer();
    const auto items = menuOf(12);
    auto recs = RecordedScreen([&] { Ugfx::drawMenu(items, 7); });
    auto strings = OnlyOp(recs, "string");
    ASSERT_EQ(strings.size(), 12u);  // ten entries, then entry 0 and entry 6 again
    EXPECT_EQ(strings[5].x, 254);  // index 5: the second column's first row
    EXPECT_EQ(strings[5].y, 53);
    // Strings come in entry order during the full draw, so strings[3] is the entry that menuOf
    // disables.
    EXPECT_EQ(strings[3].color, 0x8410);  // a disabled entry
    EXPECT_EQ(strings[11].text, "Внесение");
    EXPECT_TRUE(HasFill(recs, 246, 90, 236, 36, 0xE71C));

    // Entries 11 and 12 (and cursors beyond every entry) highlight nothing.
    for (int selected : {11, 12, 13, 200, 0, -5}) {
        SCOPED_TRACE(selected);
        // Every value starts from a fresh menu with entry 0 selected, so the recording holds just
        // the step from a valid selection to one that has no entry on show. At most one string may
        // follow, for the entry that loses its highlight.
        ResetRenderer();
        Ugfx::drawMenu(items, 1);
        recs = RecordedScreen([&] { Ugfx::drawMenu(items, selected); });
        for (const GfxRecord& r : OnlyOp(recs, "fill"))
            EXPECT_NE(r.color, 0xE71C);
        EXPECT_LE(OnlyOp(recs, "string").size(), 1u);
    }
    ResetRenderer();
}

// selected_item counts from 0 here, unlike the argument of drawMenu. With four entries -1 becomes
// 3 and 4 becomes 0, while 2 stays. The value before wrapping is kept in unselected_item, even
// when it lies outside the menu.
TEST(MenuScreen, TheSelectionWrapsAndSkipsDisabledEntries)
{
    ResetRenderer();
    Ugfx::drawMenuBox(menuOf(4));
    struct Case {
        int from, want;
    } wraps[] = {{-1, 3}, {4, 0}, {2, 2}};
    for (const Case& c : wraps) {
        Ugfx::selected_item = c.from;
        Ugfx::selectItemHandler();
        EXPECT_EQ(Ugfx::selected_item, c.want) << c.from;
        EXPECT_EQ(Ugfx::unselected_item, c.from);
    }

    // menuOf already disables index 3, so with 0 and 1 switched off index 2 is the only entry left
    // to choose.
    std::vector<Item> items = menuOf(4);
    items[0].enable = false;
    items[1].enable = false;
    Ugfx::drawMenuBox(items);
    // The mode has to differ from MODE_MENU, because in that mode resetSelectedItem leaves the
    // selection alone, as the last check of this test shows.
    Ugfx::setCurrentScreenMode(Ugfx::MODE_LIST);
    Ugfx::resetSelectedItem();
    EXPECT_EQ(Ugfx::selected_item, 2);
    for (Item& i : items)
        i.enable = false;
    Ugfx::drawMenuBox(items);
    Ugfx::resetSelectedItem();
    EXPECT_EQ(Ugfx::selected_item, 0);  // none enabled: back at the start
    Ugfx::setCurrentScreenMode(Ugfx::MODE_MENU);
    Ugfx::selected_item = 3;
    Ugfx::resetSelectedItem();
    EXPECT_EQ(Ugfx::selected_item, 3);  // a menu on show keeps its selection
    ResetRenderer();
}

// Below a 2-pixel band at y 30, row i starts at 32 + 60 * i. Two rows end at 152, and everything
// under them is filled in one piece with the colour of an unselected row.
TEST(ListScreen, RowsAreSixtyHighAndTheRestIsCleared)
{
    ResetRenderer();
    const std::vector<Row> rows = twoRows();
    auto recs = RecordedScreen([&] {
        Ugfx::clearDisplay();
        Ugfx::drawList(rows, 1, false);
    });
    EXPECT_EQ(Ugfx::getCurrentScreenMode(), unsigned(Ugfx::MODE_LIST));
    EXPECT_TRUE(HasFill(recs, 0, 30, kW, 2, 0xFFFF));
    EXPECT_TRUE(HasFill(recs, 0, 32, kW, 60, 0xFFFF));  // selected row
    EXPECT_TRUE(HasFill(recs, 0, 92, kW, 60, 0xEF5D));
    EXPECT_TRUE(HasFill(recs, 0, 152, kW, kH - 152, 0xEF5D));
    auto strings = OnlyOp(recs, "string");
    // Order of the strings: text and subscript of row 0, then text and right-hand text of row 1.
    ASSERT_EQ(strings.size(), 4u);
    EXPECT_EQ(strings[0].text, "Наличные");
    EXPECT_EQ(strings[0].x, 10);
    EXPECT_EQ(strings[0].cy, 45);
    EXPECT_EQ(strings[1].text, "Без сдачи");
    EXPECT_EQ(strings[1].y, 65);
    EXPECT_EQ(strings[1].color, 0x8410);
    EXPECT_EQ(strings[2].y, 90);
    EXPECT_EQ(strings[2].cx, kW - 40);  // room for the right-hand text
    EXPECT_EQ(strings[3].text, "1 250,00");
    EXPECT_EQ(strings[3].justify, justifyRight);
    EXPECT_EQ(strings[3].x, 170);
    auto lines = OnlyOp(recs, "line");
    ASSERT_EQ(lines.size(), 2u);
    // The second separator is the last pixel line of row 1: 32 + 2 * 60 - 1 = 151.
    EXPECT_EQ(lines[1].y, 151);
    ResetRenderer();
}

TEST(ListScreen, RowLooksFollowTheirRecords)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<Row>&)> change;
        int selected;
        int textX;
        bool whiteRow0, stripe;
    } cases[] = {
        {"plain, first selected", [](std::vector<Row>&) {}, 1, 10, true, false},
        {"no highlight when the record says so", [](std::vector<Row>& r) { r[0].backlight_background = false; }, 1,
         10, false, false},
        {"a stripe moves every text to x 20",
         [](std::vector<Row>& r) {
             // The stripe of row 0 also covers the 2-pixel band above the row, so it is 62 high
             // from y 30 and ends at 92 with the row.
             r[0].backlight_enable = true;
             r[0].backlight_color = 0x00CC00;
         },
         1, 20, true, true},
        {"a stripe on another row moves the text too", [](std::vector<Row>& r) { r[2].backlight_enable = true; }, 1, 20,
         true, false},
    };
    // The list is built anew for each case because change() edits it in place. The x check runs
    // over all strings, as one striped row shifts the texts of the rows without a stripe as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRenderer();
        std::vector<Row> rows{row("Один"), row("Два"), row("Три")};
        c.change(rows);
        auto recs = RecordedScreen([&] { Ugfx::drawList(rows, c.selected, false); });
        for (const GfxRecord& s : OnlyOp(recs, "string"))
            EXPECT_EQ(s.x, c.textX) << s.text;
        EXPECT_EQ(HasFill(recs, 0, 32, kW, 60, 0xFFFF), c.whiteRow0);
        EXPECT_EQ(HasFill(recs, 0, 30, 10, 62, Ugfx::toRgb565(0x00CC00)), c.stripe);
    }

    // Disabled rows are grey and show the disabled picture; custom colours.
    ResetRenderer();
    std::vector<Row> rows{row("Выкл"), row("Цвет", "подпись")};
    rows[0].isDisabled = true;
    // This text must not be drawn: three strings are expected in all, one from the disabled row
    // and two from the other.
    rows[0].right_text = "не видно";
    rows[1].custom_text_color = true;
    rows[1].text_color = 0xD32F2F;
    rows[1].custom_subscript_color = true;
    rows[1].subscript_color = 0x0288D1;
    rows[1].image_id = CHECK_MARK;
    auto recs = RecordedScreen([&] { Ugfx::drawList(rows, 2, false); });
    auto strings = OnlyOp(recs, "string");
    ASSERT_EQ(strings.size(), 3u);
    EXPECT_EQ(strings[0].color, 0xA514);
    EXPECT_EQ(strings[1].color, Ugfx::toRgb565(0xD32F2F));
    EXPECT_EQ(strings[2].color, Ugfx::toRgb565(0x0288D1));
    auto pics = OnlyOp(recs, "image");
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_NE(pics[0].image.find("disabled.png"), std::string::npos);
    EXPECT_NE(pics[1].image.find("check_mark.png"), std::string::npos);
    EXPECT_GE(pics[1].x, kW - 10 - 32);
    ResetRenderer();
}

TEST(ListScreen, AnEmptyListAndOverlongTextsDrawWithoutFailing)
{
    ResetRenderer();
    // With no rows the cleared area starts right at 32. The last argument set to true keeps 25
    // pixels free at the bottom, which the second call shows.
    auto recs = RecordedScreen([] { Ugfx::drawList({}, 1, false); });
    EXPECT_TRUE(HasFill(recs, 0, 32, kW, kH - 32, 0xEF5D));
    EXPECT_TRUE(OnlyOp(recs, "string").empty());
    recs = RecordedScreen([] { Ugfx::drawList({}, 0, true); });
    EXPECT_TRUE(HasFill(recs, 0, 32, kW, kH - 32 - 25, 0xEF5D));

    const std::string odd = Ugfx::cp866ToUtf8(std::string("\x01\x02\xFF\xFE", 4)) + std::string(500, 'M');
    // Six rows are more than fit and the cursor 9 is beyond them all; the separators are counted
    // to tell how many rows were drawn.
    std::vector<Row> rows(6, row(odd, odd));
    rows[0].right_text = odd;
    recs = RecordedScreen([&] { Ugfx::drawList(rows, 9, true); });
    EXPECT_EQ(OnlyOp(recs, "line").size(), 3u);  // three rows with the reserve
    std::vector<Item> items(15, Item{odd, true, true});
    // Nothing is compared here: the call only has to return with 15 entries, a selection past the
    // ten on show and texts wider than their boxes.
    RecordedScreen([&] { Ugfx::drawMenu(items, 15); });
    ResetRenderer();
}

TEST(ScreenGolden, MenuOfTwelveEntries)
{
    ResetRenderer();
    Ugfx::drawMenu(menuOf(12), 7);
    ExpectScreenMatchesGolden("menu");
    ResetRenderer();
}

TEST(ScreenGolden, ListOfTwoRows)
{
    ResetRenderer();
    Ugfx::drawList(twoRows(), 1, false);
    ExpectScreenMatchesGolden("list");
    ResetRenderer();
}
