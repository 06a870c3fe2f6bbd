// The menu's choice and scroll dialogs with keys injected through the keyboard
// stand-in: what each returns, what it leaves in the caller's list or number,
// and every screen it drew, read back from the list events of the test server
// (a row is shown as its caption, ">" before the cursor row, "*" after a
// check mark). Also the busy indicator's calls of the display and the wait
// for a key to be let go on the manual clock.
#include "EncodeConvertor.h"
#include "platform/ticks.h"
#include "support/null_display.h"
#include "test_menu_fixture.h"
#include "bios.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Captions "1.a", "2.b", ... as the callers number their entries.
std::vector<Lcd::item_selection> Items(int n, std::vector<int> marked = {})
{
    std::vector<Lcd::item_selection> items;
    for (int i = 1; i <= n; ++i)
        items.emplace_back(std::to_string(i) + "." + std::string(1, static_cast<char>('a' + i - 1)), 0);
    for (int m : marked)
        items[static_cast<size_t>(m - 1)].selected = 1;
    return items;
}

std::vector<int> Marked(const std::vector<Lcd::item_selection>& items)
{
    std::vector<int> out;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].selected == 1)
            out.push_back(static_cast<int>(i + 1));
    return out;
}

// The list screens among the events, each as one line.
std::vector<std::string> Screens(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const std::string& e : events) {
        const json j = json::parse(e);
        if (!j.contains("data") || !j["data"].contains("lcdData") || !j["data"]["lcdData"].contains("listScreen"))
            continue;
        const json& list = j["data"]["lcdData"]["listScreen"];
        const int cursor = list.at("curPos").get<int>();
        std::string line;
        int row = 0;
        for (const json& item : list.at("items")) {
            ++row;
            if (!line.empty())
                line += " ";
            if (row == cursor)
                line += ">";
            line += item.at("text").get<std::string>();
            if (item.at("imageId").get<std::string>() == "CHECK_MARK")
                line += "*";
        }
        out.push_back(line);
    }
    return out;
}

// Counts the display's loader calls by mode.
class LoaderCounter : public NullDisplay {
public:
    LCD_ERRORS_T loader(LOADER_MODE mode, const LoaderParam& param) override
    {
        modes.push_back(mode);
        freq = param.freq;
        pos = param.pos;
        return LCD_OK;
    }
    std::vector<LOADER_MODE> modes;
    int freq = 0, pos = 0;
};

}  // namespace

class MenuChoiceTest : public MenuTest {
protected:
    static void pressAll(const std::vector<uint8_t>& keys)
    {
        for (uint8_t k : keys)
            press(k);
    }
    std::vector<std::string> screens() { return Screens(TakeEvents(*menu->testApi)); }
};

TEST_F(MenuChoiceTest, RadioButtonCursorMovesWrapsAndTakesADigitAtOnce)
{
    Menu& m = make();
    struct Case {
        int n;
        unsigned chosen;
        std::vector<uint8_t> keys;
        int result;
        unsigned chosenAfter;
        std::vector<std::string> screens;
    } cases[] = {
        // The cursor starts at 1; up wraps to 5; 7 is above the count and only
        // redraws; 3 is taken without a confirming key.
        {5, 0, {KEY_ARROW_UP, KEY_7, KEY_3}, KEY_ENTER, 3,
         {">1.a* 2.b 3.c 4.d", "2.b 3.c 4.d >5.e", "2.b 3.c 4.d >5.e"}},
        {5, 2, {KEY_ARROW_DOWN, KEY_ENTER}, KEY_ENTER, 3, {"1.a >2.b 3.c 4.d", "1.a 2.b >3.c 4.d"}},
        // Down from the last wraps to the first; KEY_0 and other keys are no choice.
        {3, 3, {KEY_ARROW_DOWN, KEY_0, KEY_MENU, KEY_ENTER}, KEY_ENTER, 1,
         {"1.a 2.b >3.c", ">1.a 2.b 3.c", ">1.a 2.b 3.c", ">1.a 2.b 3.c"}},
        // A number above the count starts at 1; a cancel keeps the number.
        {3, 9, {KEY_ARROW_DOWN, KEY_CANCEL}, 0, 9, {">1.a 2.b 3.c", "1.a >2.b 3.c"}},
        // An empty list cannot be drawn: 0 as for a cancel, before any key.
        {0, 1, {}, 0, 1, {}},
    };
    for (const Case& c : cases) {
        std::vector<Lcd::item_selection> items = Items(c.n, c.n >= 1 ? std::vector<int>{1} : std::vector<int>{});
        unsigned chosen = c.chosen;
        pressAll(c.keys);
        EXPECT_EQ(c.result, withClock([&] { return m.radio_button_cursor("Head", items, chosen, false); }))
            << c.n << "/" << c.chosen;
        EXPECT_EQ(c.chosenAfter, chosen) << c.n << "/" << c.chosen;
        std::vector<std::string> got = screens();
        // markChosen off: no check marks, whatever `selected` holds.
        for (std::string& s : got)
            EXPECT_EQ(std::string::npos, s.find('*')) << s;
        std::vector<std::string> expected = c.screens;
        for (std::string& s : expected)
            s.erase(std::remove(s.begin(), s.end(), '*'), s.end());
        EXPECT_EQ(expected, got) << c.n << "/" << c.chosen;
    }
    EXPECT_TRUE(logged("Ошибка при отрисовке списка(drawSingleSelectList)!"));

    // With markChosen the chosen items carry the mark.
    std::vector<Lcd::item_selection> items = Items(3, {2});
    unsigned chosen = 2;
    press(KEY_ENTER);
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.radio_button_cursor("Head", items, chosen, true); }));
    EXPECT_EQ(std::vector<std::string>{"1.a >2.b* 3.c"}, screens());
}

TEST_F(MenuChoiceTest, RadioButtonMovesTheMarkByDigitsAndScrollsByArrows)
{
    Menu& m = make();
    struct Case {
        int n;
        std::vector<int> marked;
        std::vector<uint8_t> keys;
        int result;
        std::vector<int> markedAfter;
        std::vector<std::string> screens;
    } cases[] = {
        // 3 moves the mark from 2, 2 moves it back.
        {3, {2}, {KEY_3, KEY_2, KEY_ENTER}, KEY_ENTER, {2}, {"1.a >2.b* 3.c", "1.a 2.b >3.c*", "1.a >2.b* 3.c"}},
        // The current choice, 0 and digits above the count change and redraw
        // nothing; another key redraws.
        {3, {2}, {KEY_2, KEY_0, KEY_9, KEY_MENU, KEY_CANCEL}, KEY_CANCEL, {2}, {"1.a >2.b* 3.c", "1.a >2.b* 3.c"}},
        // Six items: the first index runs 0..2 and wraps both ways.
        {6, {}, {KEY_ARROW_UP, KEY_ARROW_DOWN, KEY_1, KEY_ENTER}, KEY_ENTER, {1},
         {">1.a 2.b 3.c 4.d", ">3.c 4.d 5.e 6.f", ">1.a 2.b 3.c 4.d", ">1.a* 2.b 3.c 4.d"}},
    };
    for (const Case& c : cases) {
        std::vector<Lcd::item_selection> items = Items(c.n, c.marked);
        pressAll(c.keys);
        EXPECT_EQ(c.result, withClock([&] { return m.radio_button(items, "Head"); }));
        EXPECT_EQ(c.markedAfter, Marked(items));
        EXPECT_EQ(c.screens, screens());
    }
}

TEST_F(MenuChoiceTest, ChooseRadioButtonShowsOnlyWhenExactlyOneItemHasTheValue)
{
    Menu& m = make();
    std::vector<Lcd::item_selection> twice = Items(3);
    twice[2].caption = "2.again";
    struct Case {
        std::vector<Lcd::item_selection> items;
        unsigned value;
        std::vector<uint8_t> keys;
        int result;
        unsigned valueAfter;
        size_t screens;
    } cases[] = {
        {Items(3), 4, {}, 0, 4, 0},   // no match: nothing shown
        {twice, 2, {}, 0, 2, 0},      // two matches
        {{}, 1, {}, 0, 1, 0},         // an empty list
        {Items(3, {1}), 2, {KEY_3, KEY_ENTER}, KEY_ENTER, 3, 2},
        {Items(3), 2, {KEY_3, KEY_CANCEL}, KEY_CANCEL, 2, 2},
    };
    for (bool checkList : {false, true}) {
        for (Case c : cases) {
            pressAll(c.keys);
            unsigned value = c.value;
            EXPECT_EQ(c.result, withClock([&] {
                          return checkList ? m.choose_from_check_list("Head", c.items, value)
                                           : m.choose_radio_button("Head", c.items, value);
                      }));
            EXPECT_EQ(c.valueAfter, value);
            EXPECT_EQ(c.screens, screens().size());
        }
    }
}

TEST_F(MenuChoiceTest, CheckBoxNumbersTheTextsAndReturnsTheMarkedOne)
{
    Menu& m = make();
    struct Case {
        int value;
        std::vector<uint8_t> keys;
        int result;
        int valueAfter;
        std::vector<std::string> screens;
    } cases[] = {
        {1, {KEY_2, KEY_ENTER}, KEY_ENTER, 2, {">1.One* 2.Two", "1.One >2.Two*"}},
        {2, {KEY_1, KEY_CANCEL}, 0, 2, {"1.One >2.Two*", ">1.One* 2.Two"}},
    };
    for (const Case& c : cases) {
        pressAll(c.keys);
        int value = c.value;
        EXPECT_EQ(c.result, withClock([&] { return m.check_box("Head", {"One  ", "Two\t "}, value, 7); }));
        EXPECT_EQ(c.valueAfter, value);
        EXPECT_EQ(c.screens, screens());
    }
}

TEST_F(MenuChoiceTest, SelectionListTakesDigitsWithZeroAsTenAndTheFourItemRule)
{
    Menu& m = make();
    struct Case {
        int n;
        std::vector<int> marked;
        bool single;
        bool regDataChange;
        std::vector<uint8_t> keys;
        int result;
        std::vector<int> markedAfter;
    } cases[] = {
        {10, {}, true, false, {KEY_0, KEY_ENTER}, KEY_ENTER, {10}},
        {10, {10}, true, false, {KEY_1, KEY_1, KEY_ENTER}, KEY_ENTER, {1}},  // entry 10 is let go
        {10, {2}, false, false, {KEY_2, KEY_2, KEY_ENTER}, KEY_ENTER, {2}},  // toggled twice
        {10, {}, false, false, {KEY_2, KEY_0, KEY_CANCEL}, KEY_CANCEL, {2, 10}},
        {3, {}, true, false, {KEY_4, KEY_MENU, KEY_ENTER}, KEY_ENTER, {}},  // above the count
        // While registration data change only a list of four takes digits.
        {10, {}, true, true, {KEY_3, KEY_ENTER}, KEY_ENTER, {}},
        {5, {}, false, true, {KEY_3, KEY_ENTER}, KEY_ENTER, {}},
        {4, {}, true, true, {KEY_3, KEY_ENTER}, KEY_ENTER, {3}},
    };
    for (const Case& c : cases) {
        m.bios->rus()->regDataChange = c.regDataChange ? 1 : 0;
        std::vector<Lcd::item_selection> items = Items(c.n, c.marked);
        pressAll(c.keys);
        EXPECT_EQ(c.result, withClock([&] { return m.choose_selection_list_items(0, items, c.single); }))
            << c.n << (c.single ? " single" : " multi") << (c.regDataChange ? " reg" : "");
        EXPECT_EQ(c.markedAfter, Marked(items))
            << c.n << (c.single ? " single" : " multi") << (c.regDataChange ? " reg" : "");
        // One screen at the start and one after every key but the last.
        EXPECT_EQ(c.keys.size(), screens().size());
        EXPECT_EQ(KEYPAD_MODE_FREE, get_keypad_mode());
    }
    m.bios->rus()->regDataChange = 0;

    // Six items: the first row runs 1..3; up from 1 goes to 3, down from 3 to 1.
    std::vector<Lcd::item_selection> items = Items(6, {2});
    pressAll({KEY_ARROW_UP, KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_ARROW_UP, KEY_ENTER});
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.choose_selection_list_items(0, items, true); }));
    EXPECT_EQ((std::vector<std::string>{"1.a >2.b* 3.c 4.d", ">3.c 4.d 5.e 6.f", "1.a >2.b* 3.c 4.d",
                                        ">2.b* 3.c 4.d 5.e", "1.a >2.b* 3.c 4.d"}),
              screens());
}

TEST_F(MenuChoiceTest, ScrollScreenPagesFourLinesAndWrapsOnlyWithTheMask)
{
    Menu& m = make();
    const std::vector<std::string> six = {"l1", "l2", "l3", "l4", "l5", "l6"};
    struct Case {
        std::vector<std::string> lines;
        uint8_t flags;
        std::vector<uint8_t> keys;
        int result;
        std::vector<std::string> firstLines;  // the top line of each page drawn
    } cases[] = {
        {six, 1, {KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_ARROW_UP, KEY_ENTER}, KEY_ENTER,
         {"l1", "l2", "l3", "l1", "l3"}},
        {six, 0, {KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_ARROW_UP, KEY_CANCEL}, KEY_CANCEL,
         {"l1", "l2", "l3", "l3", "l2"}},
        {six, 0, {KEY_ARROW_UP, KEY_MENU, KEY_ENTER}, KEY_ENTER, {"l1", "l1", "l1"}},
        {six, 3, {KEY_ARROW_UP, KEY_ENTER}, KEY_ENTER, {"l1", "l3"}},
        {{"a", "b", "c"}, 1, {KEY_ARROW_DOWN, KEY_ENTER}, KEY_ENTER, {"a", "a"}},
        {{}, 1, {}, 0, {}},
    };
    for (Case& c : cases) {
        pressAll(c.keys);
        EXPECT_EQ(c.result, withClock([&] { return m.scroll_screen(c.lines, c.flags); }));
        std::vector<std::string> firstLines;
        for (const std::string& s : screens()) {
            firstLines.push_back(s.substr(0, s.find(' ')));
            EXPECT_EQ(std::min<size_t>(c.lines.size(), 4), static_cast<size_t>(std::count(s.begin(), s.end(), ' ') + 1));
        }
        EXPECT_EQ(c.firstLines, firstLines) << static_cast<int>(c.flags);
    }
    EXPECT_TRUE(logged("NOTHING TO SCREEN!!!"));
}

TEST_F(MenuChoiceTest, CompactScrollMessJoinsShortNeighbours)
{
    Menu& m = make();
    const std::string s20(20, 'x'), s15(15, 'y'), s14(14, 'z');
    struct Case {
        std::vector<std::string> in, out;
    } cases[] = {
        // After a join the walk goes on from the second line.
        {{"ab", "cd", "ef"}, {"ab cd", "ef"}},
        {{s20, s15}, {s20, s15}},                // 35 is not below 35
        {{s20, s14}, {s20 + " " + s14}},
        {{s20, s15, "a", "b"}, {s20, s15 + " a b"}},
        {{"one"}, {"one"}},
        {{}, {}},
    };
    for (Case& c : cases) {
        m.compactScrollMess(c.in);
        EXPECT_EQ(c.out, c.in);
    }
}

TEST_F(MenuChoiceTest, LoaderSwitchesTheDisplayOnOnceAndOffAlways)
{
    Menu& m = make();
    LoaderCounter counter;
    Display* const real = m.lcd->display;
    m.lcd->display = &counter;
    m.loader(true);
    EXPECT_TRUE(m.lcd->loaderActive);
    m.loader(true);
    m.loader(false);
    EXPECT_FALSE(m.lcd->loaderActive);
    m.loader(false);
    m.loader(true);
    m.loader(false);
    m.lcd->display = real;
    EXPECT_EQ((std::vector<Display::LOADER_MODE>{Display::ON_UNDEFINED, Display::OFF, Display::OFF,
                                                 Display::ON_UNDEFINED, Display::OFF}),
              counter.modes);
    EXPECT_EQ(1, counter.freq);
    EXPECT_EQ(1, counter.pos);
}

TEST_F(MenuChoiceTest, WaitResetMessageGivesUpAfterThirtySecondsOfPlatformClock)
{
    Menu& m = make();
    struct Case {
        uint8_t key;
        bool givesUp;
    } cases[] = {{KEY_ENTER, false}, {KEY_CANCEL, false}, {KEY_MENU, true}, {KEY_ARROW_DOWN, true}};
    for (const Case& c : cases) {
        press(c.key);
        EXPECT_EQ(c.key, withClock([&] { return m.keypad->key1_get(0); }));
        EXPECT_EQ(c.key, m.keypad->getCurrentKey());
        std::atomic<int> tid{0};
        auto done = AsyncTracked(tid, [&] { m.wait_reset_message(); });
        const auto ended = [&] { return FutureReady(done); };
        if (!c.givesUp) {
            EXPECT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(5)));
            EXPECT_EQ(c.key, m.keypad->getCurrentKey());
            continue;
        }
        // Its looks count from its start: each step once it sleeps again.
        for (int t = 0; t < 2990; t += 10) {
            AsleepOrDone(tid, ended);
            Platform_TicksAdvance(10);
        }
        AsleepOrDone(tid, ended);  // past the last look but one
        EXPECT_EQ(std::future_status::timeout, done.wait_for(std::chrono::milliseconds(0)));
        EXPECT_EQ(c.key, m.keypad->getCurrentKey());
        Platform_TicksAdvance(10);
        ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(5)));
        EXPECT_EQ(0, m.keypad->getCurrentKey());
    }
}

TEST_F(MenuChoiceTest, PagersOfLongMessagesFollowTheArrowsWithinTheText)
{
    Menu& m = make();
    // The flows' pager: five lines a page; the screen layer keeps the
    // position within the text.
    const std::vector<std::string> eight = {"l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8"};
    pressAll({KEY_ARROW_UP, KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_MENU, KEY_CANCEL});
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.scrollScreen(eight, Lcd::scrollScreenParam_t()); }));
    std::vector<std::string> tops;
    for (const std::string& e : TakeEvents(*m.testApi)) {
        const json j = json::parse(e);
        if (j["data"].contains("lcdData") && j["data"]["lcdData"].contains("scrollScreen"))
            tops.push_back(j["data"]["lcdData"]["scrollScreen"]["items"][0]["text"].get<std::string>());
    }
    EXPECT_EQ((std::vector<std::string>{"l1", "l1", "l2", "l3", "l4", "l4", "l4"}), tops);
    // A text the screen layer refuses ends the pager before any key.
    EXPECT_EQ(static_cast<KEYS>(0), withClock([&] { return m.scrollScreen({"only"}, Lcd::scrollScreenParam_t()); }));
    EXPECT_TRUE(logged("Scroll screen error"));

    // The older one-text pager: 32 characters a line, positions 1..3 here.
    std::string text;
    for (char c : std::string("ABCDEF"))
        text += std::string(32, c);
    pressAll({KEY_ARROW_UP, KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_MENU, KEY_ENTER});
    withClock([&] { m.scroll_screen(text); });
    std::vector<std::string> firsts;
    for (const std::string& s : screens())
        firsts.push_back(s.substr(0, 1));
    EXPECT_EQ((std::vector<std::string>{"A", "C", "A", "B", "B"}), firsts);
}

TEST_F(MenuChoiceTest, GoldenPicturesOfTheChoiceAndScrollDialogs)
{
    Menu& m = make();
    std::vector<Lcd::item_selection> items;
    for (const char* caption : {"1.Наличные", "2.Безналичные", "3.Смешанная", "4.Кредит", "5.Аванс"})
        items.emplace_back(toCp866(caption), 0);
    items[0].selected = 1;
    unsigned chosen = 1;
    pressAll({KEY_ARROW_DOWN, KEY_ARROW_DOWN, KEY_ENTER});
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.radio_button_cursor(toCp866("Вид оплаты"), items, chosen, true); }));
    EXPECT_EQ(3u, chosen);
    ExpectGoldenScreen("choice_radio_cursor");

    std::vector<std::string> lines;
    for (const char* line : {"Смена открыта", "Чеков: 12", "Выручка: 1500,00", "Возвратов: 1", "Наличных: 900,00",
                             "Безналичных: 600,00"})
        lines.push_back(toCp866(line));
    pressAll({KEY_ARROW_DOWN, KEY_ENTER});
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.scroll_screen(lines, 1); }));
    ExpectGoldenScreen("choice_scroll");
    screens();
}
