// List, menu, selection and scroll screens through the real colour display on
// the framebuffer file: which rows each window shows and where the cursor
// sits (read back from the list events), the window records, refused windows
// and lists, the loader's silence, the scroll page and its bar, the menu
// captions, and golden pictures of a menu, a check list and a scroll page.
#include "EncodeConvertor.h"
#include "MenuTree.h"
#include "gfx/gfx.h"
#include "ugfx.h"
#include "test_lcd_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

using nlohmann::json;

namespace {

// The display methods take CP866 text while the events and the kept status text come back as
// UTF-8, so Russian input goes through here and the expected values stay plain literals.
std::string Cp(const char* utf8) { return toCp866(utf8); }

// The rows and cursor row of one list event.
struct Shown {
    // One entry per visible row from top to bottom; images[i] belongs to texts[i].
    std::vector<std::string> texts;
    std::vector<std::string> images;
    // The row inside the window, counted from 1, not the item number: item 5 in a window of items
    // 2-5 sits on row 4. The text pager reports 0, as it has no cursor; -1 means that no event has
    // been read.
    int cursor = -1;
};

// Reads with at(), which throws when a key is missing, so an event of another screen fails the
// test instead of passing for an empty list.
Shown ListOf(const std::string& event)
{
    Shown s;
    const json j = json::parse(event);
    const json& list = j.at("data").at("lcdData").at("listScreen");
    for (const json& item : list.at("items")) {
        s.texts.push_back(item.at("text").get<std::string>());
        s.images.push_back(item.at("imageId").get<std::string>());
    }
    s.cursor = list.at("curPos").get<int>();
    return s;
}

// Both ends count, so Names(2, 5) gives "Item 2" to "Item 5", the four rows of a full window. The
// item number is in the text, which lets a test tell which part of the list was shown.
std::vector<std::string> Names(int from, int to)
{
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i)
        out.push_back("Item " + std::to_string(i));
    return out;
}

std::vector<MenuItemData> MenuItems(int n)
{
    std::vector<MenuItemData> items;
    for (const std::string& name : Names(1, n))
        items.emplace_back(name, "", true);
    return items;
}

// chosen counts from 1 and 0 leaves the list unmarked: Choices(10, 5) marks items[4], "Item 5".
// The index is not checked, so chosen must not exceed n.
std::vector<Lcd::item_selection> Choices(int n, int chosen = 0)
{
    std::vector<Lcd::item_selection> items;
    for (const std::string& name : Names(1, n))
        items.emplace_back(name, 0);
    if (chosen > 0)
        items[static_cast<size_t>(chosen - 1)].selected = 1;
    return items;
}

// The status-bar text the renderer keeps (UTF-8).
std::string StatusText() { return Ugfx::status_bar.text; }

} // namespace

// The menu window puts the cursor on its bottom row once the cursor is past row 4: cursor 5 of 10
// gives items 2-5 and row 4. Cursor 11 of 10 lies past the end and goes back to items 1-4 with row
// 1. A list of three shows all its items, and the cursor number is then the row.
TEST_F(LcdTest, MenuWindowFollowsTheCursorWithTheHighlightOnItsRow)
{
    make();
    struct Case {
        int n;
        unsigned cursor;
        int first, last, row;
    };
    const Case cases[] = {{10, 4, 1, 4, 4}, {10, 5, 2, 5, 4}, {10, 10, 7, 10, 4},
                          {10, 11, 1, 4, 1}, {3, 2, 1, 3, 2}, {3, 1, 1, 3, 1}};
    for (const Case& c : cases) {
        // Recording has to start before the draw call and stop right after it, so that the fills
        // counted below belong to this menu alone.
        gfxRecordStart();
        ASSERT_EQ(lcd->lcd_draw_menu(MenuItems(c.n), c.cursor), 0) << c.n << "/" << c.cursor;
        const std::vector<GfxRecord> drawn = gfxRecordStop();
        // events() hands over what has come in since its last call. The count of one per round
        // rests on that, so a call left out here would upset the next round.
        const std::vector<std::string> got = events();
        ASSERT_EQ(got.size(), 1u);
        const Shown s = ListOf(got[0]);
        EXPECT_EQ(s.texts, Names(c.first, c.last)) << c.n << "/" << c.cursor;
        EXPECT_EQ(s.cursor, c.row) << c.n << "/" << c.cursor;
        // One highlighted row, in the menu's colour (RGB565 of 0x607D8B).
        int highlighted = 0;
        // Red 0x60 keeps 5 bits (12), green 0x7D keeps 6 (31) and blue 0x8B keeps 5 (17), which
        // packs to 0x6000 + 0x03E0 + 0x11 = 0x63F1. The bool adds 0 or 1 to the count.
        for (const GfxRecord& r : drawn)
            highlighted += r.op == "fill" && r.color == 0x63F1;
        // This is a lower bound because fill calls are counted, not rows; the row itself is
        // checked through the event's cursor.
        EXPECT_GE(highlighted, 1) << c.n << "/" << c.cursor;
    }
}

// An empty menu returns -1 and leaves picture and events alone, yet it still clears the loader
// flag. The flag is set directly here, without starting the loader, so the picture taken next
// holds no loader drawing.
TEST_F(LcdTest, AnEmptyMenuDrawsNothingAndSwitchesTheLoaderOff)
{
    make();
    lcd->loaderActive = true;
    const std::vector<uint8_t> before = framebuffer();
    EXPECT_EQ(lcd->lcd_draw_menu({}, 1), -1);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(framebuffer(), before);
    EXPECT_FALSE(lcd->loaderActive);
}

// The check list remembers its window between calls in listFirstRow and listLastRow, so the steps
// depend on each other and cannot be reordered. The row is cursor - first + 1: cursor 4 in the
// window 3-6 left by the step before gives row 2.
TEST_F(LcdTest, CheckListWindowMovesOnlyWhenTheCursorLeavesIt)
{
    make();
    std::vector<Lcd::item_selection> items = Choices(10, 5);
    struct Step {
        unsigned cursor;
        int first, last, row;
    };
    // 6 opens rows 3-6; 4 stays inside; 7 and 2 push the window; 11 wraps.
    const Step steps[] = {{6, 3, 6, 4}, {4, 3, 6, 2}, {7, 4, 7, 4}, {2, 2, 5, 1}, {11, 1, 4, 1}};
    for (const Step& st : steps) {
        ASSERT_EQ(lcd->lcd_draw_check_list(items, st.cursor), 0) << st.cursor;
        const std::vector<std::string> got = events();
        ASSERT_EQ(got.size(), 1u);
        const Shown s = ListOf(got[0]);
        EXPECT_EQ(s.texts, Names(st.first, st.last)) << st.cursor;
        EXPECT_EQ(s.cursor, st.row) << st.cursor;
        EXPECT_EQ(lcd->listFirstRow, st.first);
        EXPECT_EQ(lcd->listLastRow, st.last);
        // The mark belongs to the item and not to a row. Item 5 is on row 3 of window 3-6, on row
        // 2 of 4-7 and on row 4 of 2-5, and it is out of sight in 1-4.
        for (size_t i = 0; i < s.texts.size(); ++i)
            EXPECT_EQ(s.images[i], s.texts[i] == "Item 5" ? "CHECK_MARK" : "UNDEFINED") << s.texts[i];
    }
    // The remembered window is 1-4 at this point, one row more than this list has; the three items
    // must come out without a fourth row.
    std::vector<Lcd::item_selection> three = Choices(3);
    ASSERT_EQ(lcd->lcd_draw_check_list(three, 2), 0);
    EXPECT_EQ(ListOf(events().at(0)).texts, Names(1, 3));
    std::vector<Lcd::item_selection> none;
    EXPECT_EQ(lcd->lcd_draw_check_list(none, 1), -1);
    EXPECT_TRUE(events().empty());
}

// The window argument is a slot in windowFirst and windowLast, and first is the wanted top item,
// counted from 1. The cursor row comes from the selected item: item 9 in window 7-10 is on row 3,
// and with nothing selected the row is 1.
TEST_F(LcdTest, SelectionBoxShowsFourRowsFromAValidFirstRowAndRecordsItsWindow)
{
    make();
    struct Case {
        int n;
        uint16_t window, first;
        int chosen;
        int shownFirst, shownLast, row;
    };
    // With 10 items the last full page starts at 10 - 3 = 7, so 7 is kept and 8 falls back to 1. A
    // different slot per case keeps one case's record from satisfying the next. Slot 199 is the
    // highest the tables hold, and item 290 does not fit in 8 bits, where it would turn into 34.
    const Case cases[] = {
        {10, 3, 8, 2, 1, 4, 2},   // past n - 3: back to the top
        {10, 4, 7, 9, 7, 10, 3},  // the last page
        {10, 5, 1, 0, 1, 4, 1},   // below 2: the top
        {10, 6, 2, 0, 2, 5, 1},
        {4, 7, 3, 4, 1, 4, 4},  // four items: all, whatever the first row
        {300, 199, 290, 291, 290, 293, 2},
    };
    for (const Case& c : cases) {
        std::vector<Lcd::item_selection> items = Choices(c.n, c.chosen);
        ASSERT_EQ(lcd->lcd_draw_selection_box(c.window, c.first, items), 0) << c.n << "/" << c.first;
        const std::vector<std::string> got = events();
        ASSERT_EQ(got.size(), 1u);
        const Shown s = ListOf(got[0]);
        EXPECT_EQ(s.texts, Names(c.shownFirst, c.shownLast)) << c.n << "/" << c.first;
        EXPECT_EQ(s.cursor, c.row) << c.n << "/" << c.first;
        EXPECT_EQ(lcd->windowFirst[c.window], c.shownFirst);
        EXPECT_EQ(lcd->windowLast[c.window], c.shownLast);
    }
}

// The tables have 200 entries, so 200 is the first number refused and 65535 is the largest a
// uint16_t can carry. Both kinds of refusal return -1 before anything is drawn or sent.
TEST_F(LcdTest, SelectionBoxRefusesWindowNumbersBeyondItsTablesAndEmptyLists)
{
    make();
    std::vector<Lcd::item_selection> items = Choices(10);
    const std::vector<uint8_t> before = framebuffer();
    for (uint16_t window : {200, 201, 65535}) {
        EXPECT_EQ(lcd->lcd_draw_selection_box(window, 2, items), -1) << window;
        // The number is part of the searched text, so a message from an earlier round cannot stand
        // in for this one.
        EXPECT_NE(logText().find("window " + std::to_string(window) + " is out of range"), std::string::npos);
    }
    std::vector<Lcd::item_selection> none;
    EXPECT_EQ(lcd->lcd_draw_selection_box(1, 1, none), -1);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(framebuffer(), before);
    // The refused numbers must not have made the table grow either.
    EXPECT_EQ(lcd->windowFirst.size(), 200u);
}

// Here first is an index from 0, unlike the plain selection box: first 2 shows items 3-6. The
// result is the largest index that still fills four rows, n - 4 or 0 for shorter lists, whatever
// first was passed: 10 items give 6. A caller can use it as the limit for scrolling.
TEST_F(LcdTest, SelectionBoxWithHeaderReturnsTheLargestFirstIndexAndShowsTheHeader)
{
    make();
    struct Case {
        int n;
        uint16_t first;
        uint16_t result;
        int shownFirst, shownLast;
    };
    const Case cases[] = {{10, 0, 6, 1, 4}, {10, 2, 6, 3, 6}, {10, 6, 6, 7, 10}, {3, 0, 0, 1, 3}, {4, 0, 0, 1, 4},
                          {10, 8, 6, 9, 10}};  // past the largest index: only the rows that remain
    for (const Case& c : cases) {
        std::vector<Lcd::item_selection> items = Choices(c.n);
        EXPECT_EQ(lcd->draw_selection_box_wth_header(items, Cp("Выбор"), c.first), c.result) << c.n;
        const std::vector<std::string> got = events();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(ListOf(got[0]).texts, Names(c.shownFirst, c.shownLast)) << c.n << "/" << c.first;
        EXPECT_EQ(StatusText(), "Выбор");
    }
}

// The window lives in the caller's first and last, which are passed by reference and moved just
// far enough to hold the cursor. From 3-6, cursor 2 pulls it to 2-5, cursor 4 then leaves it there
// on row 3, and cursor 10 pushes it to 7-10.
TEST_F(LcdTest, SingleSelectListKeepsTheCallersWindowAroundTheCursor)
{
    make();
    std::vector<Lcd::item_selection> items = Choices(10);
    uint16_t first = 1, last = 4;
    struct Step {
        uint16_t cursor;
        int first, last, row;
    };
    const Step steps[] = {{6, 3, 6, 4}, {2, 2, 5, 1}, {4, 2, 5, 3}, {10, 7, 10, 4}};
    for (const Step& st : steps) {
        ASSERT_TRUE(lcd->drawSingleSelectList(items, Cp("Заголовок"), st.cursor, first, last, true)) << st.cursor;
        EXPECT_EQ(first, st.first) << st.cursor;
        EXPECT_EQ(last, st.last) << st.cursor;
        const std::vector<std::string> got = events();
        ASSERT_EQ(got.size(), 1u);
        const Shown s = ListOf(got[0]);
        EXPECT_EQ(s.texts, Names(st.first, st.last));
        EXPECT_EQ(s.cursor, st.row);
    }
    EXPECT_EQ(StatusText(), "Заголовок");
    // Cursors count from 1, so 0 is refused with false and a log line instead of being taken for
    // the first item.
    EXPECT_FALSE(lcd->drawSingleSelectList(items, "", 0, first, last, true));
    EXPECT_NE(logText().find("numOfStrings = 4"), std::string::npos);
    // A cursor past the list runs the window past its end.
    EXPECT_FALSE(lcd->drawSingleSelectList(items, "", 11, first, last, true));
    EXPECT_NE(logText().find("ERROR: listIndex > size of list"), std::string::npos);
    std::vector<Lcd::item_selection> none;
    EXPECT_FALSE(lcd->drawSingleSelectList(none, "", 1, first, last, true));
    // One check covers the three refused calls, as the loop above has already taken its own
    // events.
    EXPECT_TRUE(events().empty());
}

// Cursor 290 pushes the window to 290 - 3 = 287 up to 290. Numbers above 255 show that neither the
// window nor the item lookup is cut to 8 bits.
TEST_F(LcdTest, SingleSelectListOfMoreThan256ItemsShowsItsOwnRows)
{
    make();
    std::vector<Lcd::item_selection> items = Choices(300, 290);
    // Index 289 is "Item 290", the chosen one, which lands on the fourth row (index 3 in the
    // event).
    items[289].rightText = "12,00";
    items[289].subscript = "sub";
    uint16_t first = 1, last = 4;
    ASSERT_TRUE(lcd->drawSingleSelectList(items, "", 290, first, last, true));
    EXPECT_EQ(first, 287);
    EXPECT_EQ(last, 290);
    const json j = json::parse(events().at(0));
    const json& list = j["data"]["lcdData"]["listScreen"];
    EXPECT_EQ(list["curPos"], 4);
    EXPECT_EQ(list["items"][0]["text"], "Item 287");
    // The whole object is compared, so an added or missing key fails here as well as a changed
    // value.
    EXPECT_EQ(list["items"][3],
              json({{"text", "Item 290"}, {"subscript", "sub"}, {"rightText", "12,00"},
                    {"imageId", "CHECK_MARK"}, {"is_disabled", false}}));
    // Marking off: the chosen item carries no check mark.
    ASSERT_TRUE(lcd->drawSingleSelectList(items, "", 290, first, last, false));
    // The cursor is still inside 287-290, so the window has not moved and row index 3 is the same
    // item; it is still selected, and the last argument alone takes the mark away.
    EXPECT_EQ(ListOf(events().at(0)).images[3], "UNDEFINED");
}

// 70 characters make lines of 32, 32 and 6, so the result is 3 - 4 = -1; 192 characters make 6
// lines and give 2. Position counts from 1 and 0 acts like 1. An empty text has no lines, returns
// -4 and still sends an event with an empty list.
TEST_F(LcdTest, TextPagerCutsLinesOf32AndReturnsTheLineCountLessFour)
{
    make();
    const std::string text = std::string(32, 'a') + std::string(32, 'b') + "cccccc";
    struct Case {
        std::string text;
        unsigned position;
        int result;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {text, 0, -1, {std::string(32, 'a'), std::string(32, 'b'), "cccccc"}},
        {text, 1, -1, {std::string(32, 'a'), std::string(32, 'b'), "cccccc"}},
        {text, 2, -1, {std::string(32, 'b'), "cccccc"}},
        {std::string(32 * 6, 'x'), 3, 2, {std::string(32, 'x'), std::string(32, 'x'), std::string(32, 'x'),
                                         std::string(32, 'x')}},
        {"", 1, -4, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lcd->lcd_draw_scroll_screen(c.text, c.position), c.result) << c.text.size();
        const std::vector<std::string> got = events();
        ASSERT_EQ(got.size(), 1u);
        const Shown s = ListOf(got[0]);
        EXPECT_EQ(s.texts, c.rows) << c.text.size() << "/" << c.position;
        EXPECT_EQ(s.cursor, 0);
    }
}

// Under the loader these calls do all their work except the drawing: results and windows must be
// as usual, so that the right rows appear once the loader has gone.
TEST_F(LcdTest, ListsThatSkipWhileLoadingDrawNothingTheCheckListStillDraws)
{
    make();
    lcd->loaderActive = true;
    std::vector<Lcd::item_selection> items = Choices(10);
    uint16_t first = 1, last = 4;
    const std::vector<uint8_t> before = framebuffer();
    // The results match those without a loader: 7 is a valid last page of 10 items, the header
    // list gives 10 - 4 = 6, cursor 6 moves the window to 3-6, and 70 characters give -1.
    EXPECT_EQ(lcd->lcd_draw_selection_box(9, 7, items), 0);
    EXPECT_EQ(lcd->windowFirst[9], 7);  // the window is recorded all the same
    EXPECT_EQ(lcd->draw_selection_box_wth_header(items, "h", 0), 6);
    EXPECT_TRUE(lcd->drawSingleSelectList(items, "h", 6, first, last, true));
    EXPECT_EQ(first, 3);
    EXPECT_EQ(lcd->lcd_draw_scroll_screen(std::string(70, 'a'), 1), -1);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(framebuffer(), before);
    // The check list comes last because it does draw, which would spoil the two silence checks
    // above. It leaves the loader flag on.
    EXPECT_EQ(lcd->lcd_draw_check_list(items, 1), 0);
    EXPECT_EQ(events().size(), 1u);
    EXPECT_TRUE(lcd->loaderActive);
}

TEST_F(LcdTest, ScrollScreenShowsFiveLinesWithItsBarAndCorrectsThePosition)
{
    make();
    auto lines = [](int n) {
        std::vector<std::string> out;
        for (int i = 1; i <= n; ++i)
            out.push_back("L" + std::to_string(i));
        return out;
    };
    struct Case {
        int n;
        uint64_t scroll;
        bool header, footer;
        uint64_t scrollAfter;
        int shownFirst, shownLast;
        uint64_t percent;
        bool bar;
        bool headerShown, footerShown;
    };
    // This is 2^64 - 3, so adding the page height of 5 wraps round to 2. An end check written as
    // scroll + 5 <= n would accept it; the limit has to be compared with scroll itself.
    const uint64_t huge = std::numeric_limits<uint64_t>::max() - 2;
    const Case cases[] = {
        {8, 5, false, false, 3, 4, 8, 100, true, false, false},
        {4, 2, false, true, 0, 1, 4, 0, false, false, true},
        {8, 0, true, true, 0, 1, 5, 0, true, true, false},
        {8, 1, true, true, 1, 2, 6, 33, true, false, false},
        {10, 2, false, false, 2, 3, 7, 40, true, false, false},
        {8, huge, true, true, 3, 4, 8, 100, true, false, true},
    };
    for (const Case& c : cases) {
        // A copy, since scrollScreen writes the corrected position back through the reference.
        uint64_t scroll = c.scroll;
        Lcd::scrollScreenParam_t param;
        param.header = c.header;
        param.footer = c.footer;
        param.alignCenter = c.n == 4;
        ASSERT_EQ(lcd->scrollScreen(lines(c.n), scroll, param), Lcd::SCROLL_OK);
        EXPECT_EQ(scroll, c.scrollAfter) << c.n << "/" << c.scroll;
        const std::vector<std::string> got = events();
        ASSERT_EQ(got.size(), 1u);
        const json s = json::parse(got[0])["data"]["lcdData"]["scrollScreen"];
        EXPECT_EQ(s["scroll"], c.percent) << c.n << "/" << c.scroll;
        EXPECT_EQ(s["needDrawScroll"], c.bar);
        // This is the page height and not the number of items sent: with 4 lines it stays 5 while
        // the array holds 4.
        EXPECT_EQ(s["itemsCount"], 5);
        ASSERT_EQ(s["items"].size(), static_cast<size_t>(c.shownLast - c.shownFirst + 1));
        for (size_t i = 0; i < s["items"].size(); ++i) {
            const json& item = s["items"][i];
            EXPECT_EQ(item["text"], "L" + std::to_string(c.shownFirst + static_cast<int>(i)));
            EXPECT_EQ(item["header"], c.headerShown && i == 0);
            EXPECT_EQ(item["footer"], c.footerShown && i + 1 == s["items"].size());
            EXPECT_EQ(item["alignCenter"], c.n == 4);
        }
    }
}

// Both refusals come before the position is corrected, so scroll keeps its 7, although neither
// text has that many lines.
TEST_F(LcdTest, ScrollScreenRefusesNoLinesAndALoneHeader)
{
    make();
    const std::vector<uint8_t> before = framebuffer();
    uint64_t scroll = 7;
    EXPECT_EQ(lcd->scrollScreen({}, scroll, {}), Lcd::SCROLL_TEXT_EMPTY);
    EXPECT_EQ(lcd->scrollScreen({"only"}, scroll, {}), Lcd::SCROLL_ONLY_HEADER);
    EXPECT_EQ(scroll, 7u);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(framebuffer(), before);
    const std::string log = logText();
    EXPECT_NE(log.find("Text is empty!"), std::string::npos);
    EXPECT_NE(log.find("Only header!"), std::string::npos);
}

// The raw text is compared because parsing would hide key order, indentation and escaped letters.
// The Russian lines must stand in the event as plain UTF-8.
TEST_F(LcdTest, ScrollScreenEventCarriesUtf8Lines)
{
    make();
    uint64_t scroll = 0;
    Lcd::scrollScreenParam_t param;
    param.header = true;
    ASSERT_EQ(lcd->scrollScreen({Cp("Итоги"), Cp("Строка")}, scroll, param), Lcd::SCROLL_OK);
    const std::vector<std::string> got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "{\n    \"data\": {\n        \"lcdData\": {\n            \"display\": \"DISPLAY_CASHIER\",\n"
                      "            \"scrollScreen\": {\n                \"items\": [\n"
                      "                    {\n                        \"alignCenter\": false,\n"
                      "                        \"footer\": false,\n                        \"header\": true,\n"
                      "                        \"text\": \"Итоги\"\n                    },\n"
                      "                    {\n                        \"alignCenter\": false,\n"
                      "                        \"footer\": false,\n                        \"header\": false,\n"
                      "                        \"text\": \"Строка\"\n                    }\n"
                      "                ],\n                \"itemsCount\": 5,\n"
                      "                \"needDrawScroll\": false,\n                \"scroll\": 0\n"
                      "            }\n        }\n    },\n    \"type\": \"LCD\"\n}");
}

// getMenuName is called on the class, so no display is made. Ids without a caption, such as 131, 0
// and 223, give an empty string, and the captions come back in CP866.
TEST_F(LcdTest, MenuNamesOfTheDynamicItems)
{
    const struct {
        int id;
        const char* caption;
    } cases[] = {{130, "Подключение устройства"}, {193, "Продажа в суммовом режиме"}, {213, "Код кондуктора"},
                 {218, "Зона начала поездки"},     {219, "ГТС транс. средства"},      {222, "Код перевозчика"},
                 {131, ""},                        {0, ""},                            {223, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(Lcd::getMenuName(static_cast<Lcd::MENU_ID>(c.id)), Cp(c.caption)) << c.id;
}

TEST_F(LcdTest, GoldenPicturesOfAMenuACheckListAScrollPageAndALongSingleChoiceList)
{
    make();
    // Clearing before each picture keeps the pixels of the screen before out of the next one.
    lcd->displayClear();
    std::vector<MenuItemData> menu;
    const char* names[] = {"1.Продажа", "2.Возврат", "3.Отчёты", "4.Настройки", "5.Смена"};
    for (const char* n : names)
        menu.emplace_back(Cp(n), "", true);
    // Index 3 is the fourth item; with the cursor on 5 of 5 the window is 2-5, so the subscript is
    // in the picture.
    menu[3].subscript = Cp("Сеть, дата");
    ASSERT_EQ(lcd->lcd_draw_menu(menu, 5), 0);
    expectGolden("list_menu");

    lcd->displayClear();
    std::vector<Lcd::item_selection> items;
    for (const char* n : {"1.Наличные", "2.Карта", "3.Кредит", "4.Аванс", "5.Встречное"})
        items.emplace_back(Cp(n), 0);
    items[1].selected = 1;
    ASSERT_EQ(lcd->lcd_draw_check_list(items, 3), 0);
    expectGolden("list_check");

    lcd->displayClear();
    std::vector<std::string> lines;
    for (int i = 1; i <= 8; ++i)
        lines.push_back(Cp("Строка ") + std::to_string(i));
    uint64_t scroll = 5;
    ASSERT_EQ(lcd->scrollScreen(lines, scroll, {}), Lcd::SCROLL_OK);
    expectGolden("list_scroll_bar");

    // A list longer than 256 items shows its own rows (287-290), not 31-34.
    lcd->displayClear();
    // Item 289 is selected while the cursor is on 290, which puts the check mark on row 3 and the
    // highlight on row 4. The right text and subscript belong to item 290.
    std::vector<Lcd::item_selection> many;
    for (int i = 1; i <= 300; ++i)
        many.emplace_back(std::to_string(i) + Cp(".Товар"), i == 289);
    many[289].rightText = "12,00";
    many[289].subscript = Cp("шт");
    uint16_t first = 1, last = 4;
    ASSERT_TRUE(lcd->drawSingleSelectList(many, "", 290, first, last, true));
    expectGolden("list_single_select_300");
    events();
}
