// The colour display: CP866 texts reach the screens as UTF-8 in copies of
// the caller's records, the screen-type bookkeeping around notifications,
// the operations that draw nothing, and the Convert_ helpers.
#include "dispgfx_fixture.h"
#include "graph_api.h"
#include "ugfx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {
// The one colour display of the test program (its constructor starts the
// renderer again over the fixture's framebuffer file).
MulticolorLCD& Lcd()
{
    // Built on the first call and kept for the whole program, while the reset below runs on every
    // call. A test therefore starts from a reset renderer but the same display object, so it must
    // set the screen type it relies on.
    static std::unique_ptr<MulticolorLCD> lcd = [] {
        StartRenderer();
        return std::make_unique<MulticolorLCD>(kW, kH, Display::DISPLAY_CASHIER, Display::COUNTRY_RF,
                                               Display::TARVEL);
    }();
    ResetRenderer();
    return *lcd;
}

// Keeps the drawn strings in recorded order and drops their boxes, fonts and colours, for tests
// that ask what was written and not where.
std::vector<std::string> Texts(const std::vector<GfxRecord>& recs)
{
    std::vector<std::string> out;
    for (const GfxRecord& r : OnlyOp(recs, "string"))
        out.push_back(r.text);
    return out;
}

// Matches a whole drawn string. A text that was cut, or drawn together with other words, does not
// count; the sum input test searches a joined string for that reason.
bool Has(const std::vector<std::string>& texts, const std::string& t)
{
    return std::find(texts.begin(), texts.end(), t) != texts.end();
}

// Makes one StrParam per string, in order. The strings go in as CP866, since the display does the
// conversion; an empty vector gives a record without lines.
Display::TextParam Lines(const std::vector<std::string>& texts)
{
    Display::TextParam t;
    for (const std::string& s : texts)
        t.param.push_back(Display::StrParam(s));
    return t;
}

// Five bytes here against ten in the UTF-8 form below, so a text that skipped the conversion can
// never compare equal to the expected one.
const std::string kKassa = "\x8A\xA0\xE1\xE1\xA0";  // Касса in CP866
const std::string kKassaUtf8 = "Касса";
} // namespace

// Each case raises two notifications over SCREEN_SETTINGS and then draws another screen. The
// second notification finds SCREEN_NOTIFICATIONS current and must not save that over the type kept
// by the first.
TEST(MulticolorLCD, NotificationsKeepTheFirstReplacedTypeForTheNextScreenToRestore)
{
    MulticolorLCD& lcd = Lcd();
    struct Case {
        const char* name;
        std::function<void(MulticolorLCD&)> next;
        // True for a screen that puts the saved type back and clears the flag, false for one that
        // leaves both alone.
        bool restores;
    };
    // The X sales input belongs here although it draws nothing, as a later test checks: the type
    // has to come back even when no screen is painted.
    const std::vector<Case> cases = {
        {"menu", [](MulticolorLCD& l) { l.menuDraw({{kKassa, true, true}}, 1); }, true},
        {"list", [](MulticolorLCD& l) { l.listDraw({Display::ListItem()}, 1); }, true},
        {"input", [](MulticolorLCD& l) { l.inputScreen(Display::InputParam(), INPUT_VALUE); }, true},
        {"input X sales", [](MulticolorLCD& l) { l.inputScreen(Display::InputParam(), INPUT_X_SALES); }, true},
        {"X report", [](MulticolorLCD& l) { l.xReportDraw(Display::XreportParam()); }, true},
        {"date-time", [](MulticolorLCD& l) { l.dateTime(1, {"01.01.2027", "00:00"}); }, false},
        {"scroll", [](MulticolorLCD& l) { l.scrollScreen(std::vector<std::string>{"a"}, 0, 5, false, 3); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in every round, because the cases share one display: the date-time case leaves
        // its flag set, and the scroll case starts from there.
        lcd.setScreenType(SCREEN_SETTINGS);
        ASSERT_EQ(lcd.outMsg(Lines({kKassa}), NOTIFICATION_INFO), Display::LCD_OK);
        EXPECT_EQ(Ugfx::getCurrentScreenType(), unsigned(SCREEN_NOTIFICATIONS));
        // This one has no lines at all, which is still accepted and still counts as a
        // notification.
        ASSERT_EQ(lcd.outMsg(Display::TextParam(), NOTIFICATION_WARNING), Display::LCD_OK);
        EXPECT_EQ(lcd.savedScreenType(), unsigned(SCREEN_SETTINGS));  // not the notification's own type
        EXPECT_TRUE(lcd.screenTypeToRestore());
        c.next(lcd);
        EXPECT_EQ(lcd.screenTypeToRestore(), !c.restores);
        // Restored before the screen drew (which may set a type of its own).
        const bool settingsSeen = Ugfx::getCurrentScreenType() == unsigned(SCREEN_SETTINGS) ||
                                  Ugfx::previous_screen_type == unsigned(SCREEN_SETTINGS);
        // A restoring screen that then sets its own type leaves SCREEN_SETTINGS as the previous
        // one, hence the two places searched. For date-time and scroll, neither the current nor
        // the previous type may be SCREEN_SETTINGS.
        EXPECT_EQ(settingsSeen, c.restores);
    }
    // The scroll screen left the flag set; once another type is current, a
    // menu restores nothing and the type stays.
    lcd.setScreenType(SCREEN_SHIFT);
    // The saved type is still SCREEN_SETTINGS at this point, so a menu that trusted the flag alone
    // would show up here as that type instead of SCREEN_SHIFT.
    lcd.menuDraw({{kKassa, true, true}}, 1);
    EXPECT_EQ(Ugfx::getCurrentScreenType(), unsigned(SCREEN_SHIFT));
    EXPECT_TRUE(lcd.screenTypeToRestore());
}

// Stricter than the table above: after the menu and after the list, the restored type itself must
// be the current one. The second round also shows that a notification following a restore sets the
// flag again, since otherwise the list would leave SCREEN_NOTIFICATIONS in place.
TEST(MulticolorLCD, AMenuAfterANotificationShowsTheTypeFromBeforeIt)
{
    MulticolorLCD& lcd = Lcd();
    lcd.setScreenType(SCREEN_TRADE_RULES);
    lcd.outMsg(Lines({kKassa}), NOTIFICATION_ERROR);
    lcd.outMsg(Lines({kKassa}), NOTIFICATION_OK);
    lcd.menuDraw({{kKassa, true, true}, {kKassa, true, true}}, 2);
    EXPECT_EQ(Ugfx::getCurrentScreenType(), unsigned(SCREEN_TRADE_RULES));
    lcd.outMsg(Lines({kKassa}), NOTIFICATION_OK);
    lcd.listDraw({Display::ListItem()}, 1);
    EXPECT_EQ(Ugfx::getCurrentScreenType(), unsigned(SCREEN_TRADE_RULES));
}

// Ugfx keeps the records it was given, so most conversions are read back from there, and the rest
// from the recorded strings. Converting the caller's record in place would spoil its next use:
// 0x8A becomes the bytes D0 9A, and a second pass would turn each of those into a character of its
// own.
TEST(MulticolorLCD, TextsReachTheScreensAsUtf8AndTheCallersRecordsStayCp866)
{
    MulticolorLCD& lcd = Lcd();
    const std::vector<Display::MenuListItem> menu = {{kKassa, true, true}};
    lcd.menuDraw(menu, 1);
    ASSERT_EQ(Ugfx::menu_list.size(), 1u);
    EXPECT_EQ(Ugfx::menu_list[0].text, kKassaUtf8);
    EXPECT_EQ(menu[0].text, kKassa);

    Display::ListItem row;
    row.text = kKassa;
    // The endings 1 and 2 tell the three texts of the row apart, so a field copied into the wrong
    // place fails the comparison.
    row.subscript = kKassa + "1";
    row.right_text = kKassa + "2";
    lcd.listDraw({row}, 1);
    ASSERT_EQ(Ugfx::list.size(), 1u);
    EXPECT_EQ(Ugfx::list[0].text, kKassaUtf8);
    EXPECT_EQ(Ugfx::list[0].subscript, kKassaUtf8 + "1");
    EXPECT_EQ(Ugfx::list[0].right_text, kKassaUtf8 + "2");

    Display::SaleItem item;
    item.name = kKassa;
    item.description = kKassa + "!";
    item.price = "1,00";
    item.count = "1";
    // The total and the extra line are arguments of the call, not part of an item, so they are
    // looked for among the drawn strings.
    std::vector<std::string> drawn = Texts(Recorded([&] {
        lcd.drawSalesList({item}, 1, {"12,34", kKassa}, false);
    }));
    ASSERT_EQ(Ugfx::sales_items.size(), 1u);
    EXPECT_EQ(Ugfx::sales_items[0].name, kKassaUtf8);
    EXPECT_EQ(Ugfx::sales_items[0].description, kKassaUtf8 + "!");
    EXPECT_TRUE(Has(drawn, "12,34"));  // the amount is the total
    EXPECT_TRUE(Has(drawn, kKassaUtf8));  // the extra line under the caption

    // The byte 0x01 passes through unchanged while 0xFF grows to two bytes, so the second line
    // goes from two bytes to three.
    lcd.outMsg(Lines({kKassa, std::string("\x01\xFF", 2)}), NOTIFICATION_INFO);
    EXPECT_EQ(NotificationHandler::getText(),
              (std::vector<std::string>{kKassaUtf8, "\x01\xC2\xA0"}));  // 0xFF is the no-break space

    Display::StatusBarParam bar;
    bar.text = kKassa;
    bar.chargePercent = 40;
    lcd.setStatusBar(bar, Display::BAR_UPDATE_ALL);
    EXPECT_EQ(Ugfx::status_bar.text, kKassaUtf8);
    EXPECT_EQ(bar.text, kKassa);

    std::vector<std::vector<bool>> matrix(25, std::vector<bool>(25, true));
    drawn = Texts(Recorded([&] { lcd.outQrCodeScreen(kKassa, matrix); }));
    EXPECT_TRUE(Has(drawn, kKassaUtf8));
}

// Covers the first line alone, both lines, and the second alone. In the last case an empty first
// line must not suppress the second.
TEST(MulticolorLCD, TheSumInputChoosesItsBottomLines)
{
    MulticolorLCD& lcd = Lcd();
    const std::string one = "\x8E\xA4\xA8\xAD", two = "\x84\xA2\xA0";  // Один, Два
    struct Case {
        std::string line1, line2;
        std::vector<std::string> shown, hidden;
    };
    const std::vector<Case> cases = {
        {one, "", {"Один"}, {"Два"}},
        {one, two, {"Один", "Два"}, {}},
        {"", two, {"Два"}, {"Один"}},
    };
    for (const Case& c : cases) {
        Display::InputParam p;
        p.input_value = "1500";
        p.lb_bottom_center_1 = c.line1;
        p.lb_bottom_center_2 = c.line2;
        const std::vector<std::string> drawn = Texts(Recorded([&] { lcd.inputScreen(p, INPUT_SUM); }));
        // Joined so that a line is found even inside a longer drawn string. The bar between the
        // pieces keeps the end of one string and the start of the next from forming a match.
        std::string all;
        for (const std::string& t : drawn)
            all += t + "|";
        for (const std::string& s : c.shown)
            EXPECT_NE(all.find(s), std::string::npos) << s << " in " << all;
        for (const std::string& s : c.hidden)
            EXPECT_EQ(all.find(s), std::string::npos) << s << " in " << all;
    }
}

// These calls must report success, record no drawing and leave no progress bar running. The loader
// gets a position of 50 to show that a reset does not start the bar even with a value at hand.
TEST(MulticolorLCD, TheOperationsWithoutAScreenDrawNothing)
{
    MulticolorLCD& lcd = Lcd();
    char buf[8] = {};
    Display::LoaderParam p;
    p.pos = 50;
    const std::vector<std::pair<const char*, std::function<Display::LCD_ERRORS_T()>>> ops = {
        {"input X sales", [&] { return lcd.inputScreen(Display::InputParam(), INPUT_X_SALES); }},
        {"loader reset", [&] { return lcd.loader(Display::RESET, p); }},
        {"check list", [&] { return lcd.checkListDraw("x", {}, 1); }},
        {"save screen", [&] { return lcd.saveScreen(buf); }},
        {"print screen", [&] { return lcd.printScreen(buf); }},
        {"screen mode", [&] { return lcd.setScreenMode(4); }},
    };
    for (const auto& entry : ops) {
        const char* name = entry.first;
        // A named reference because the lambda below captures it; a structured binding in its
        // place could not be captured before C++20.
        const auto& op = entry.second;
        // Starts as an error, so the LCD_OK expected below has to come from the call itself.
        Display::LCD_ERRORS_T result = Display::LCD_ERROR;
        EXPECT_TRUE(Recorded([&] { result = op(); }).empty()) << name;
        EXPECT_EQ(result, Display::LCD_OK) << name;
        EXPECT_FALSE(Ugfx::progressBarRunning()) << name;
    }
}

// The record carries six amounts. The first five must each be drawn as a whole string, and the
// sixth, 777,77, must not appear in any; the search for 777 finds it inside a longer text too.
TEST(MulticolorLCD, TheXReportShowsFiveFiguresAndNeverCashOnTop)
{
    MulticolorLCD& lcd = Lcd();
    const std::vector<std::string> drawn = Texts(Recorded([&] {
        EXPECT_EQ(lcd.xReportDraw({"100,00", "200,00", "300,00", "400,00", "500,00", "777,77"}), Display::LCD_OK);
    }));
    for (const char* v : {"100,00", "200,00", "300,00", "400,00", "500,00"})
        EXPECT_TRUE(Has(drawn, v)) << v;
    for (const std::string& t : drawn)
        EXPECT_EQ(t.find("777"), std::string::npos) << t;
}

// Runs the bar through both ways of starting it. Each start is paired with an OFF, and the second
// start shows that a stopped bar can run again.
TEST(MulticolorLCD, TheLoaderRunsTheProgressBar)
{
    MulticolorLCD& lcd = Lcd();
    Display::LoaderParam p;
    p.pos = 30;
    EXPECT_EQ(lcd.loader(Display::ON_DEFINED, p), Display::LCD_OK);
    EXPECT_TRUE(Ugfx::progressBarRunning());
    p.pos = 70;
    EXPECT_EQ(lcd.loader(Display::UPDATE_PARAM, p), Display::LCD_OK);
    EXPECT_EQ(lcd.loader(Display::OFF, p), Display::LCD_OK);
    EXPECT_FALSE(Ugfx::progressBarRunning());
    EXPECT_EQ(lcd.loader(Display::ON_UNDEFINED, p), Display::LCD_OK);
    EXPECT_TRUE(Ugfx::progressBarRunning());
    EXPECT_EQ(lcd.loader(Display::OFF, p), Display::LCD_OK);
    EXPECT_FALSE(Ugfx::progressBarRunning());
}

TEST(MulticolorLCD, TheStringScrollScreenGoesThroughTheVirtualTable)
{
    // Overrides the item form alone and records what arrives. Declaring it hides the string form
    // of the same name, which the using declaration brings back so that the test can call it.
    struct Watching : MulticolorLCD {
        using MulticolorLCD::MulticolorLCD;
        using MulticolorLCD::scrollScreen;
        std::vector<ScrollItem> seen;
        LCD_ERRORS_T scrollScreen(const std::vector<ScrollItem>& items, uint64_t, uint8_t, bool, unsigned) override
        {
            seen = items;
            // Differs from the usual LCD_OK, so seeing it at the caller proves that the string
            // form hands back the result of the override.
            return LCD_WARNING;
        }
    };
    // Called for its effect: the renderer must be started and reset before another display is
    // built over it.
    Lcd();
    Watching w(kW, kH, Display::DISPLAY_CASHIER, Display::COUNTRY_RF, Display::TARVEL);
    EXPECT_EQ(w.scrollScreen(std::vector<std::string>{"a", "b"}, 10, 5, true, 3), Display::LCD_WARNING);
    ASSERT_EQ(w.seen.size(), 2u);
    EXPECT_EQ(w.seen[1].text, "b");
    EXPECT_FALSE(w.seen[1].header || w.seen[1].footer || w.seen[1].alignCenter);
}

// Twelve digits are read as day, month, four-digit year, hours and minutes; ten digits carry a
// two-digit year. Both give the year as two digits, so 2026 and 26 come out as 26, and 2000 as 0.
TEST(ConvertUnderscore, DateConvertReadsBothYearForms)
{
    struct Case {
        std::string text;
        int day, month, year, hours, minutes;
    };
    const std::vector<Case> cases = {
        {"171220262359", 17, 12, 26, 23, 59},
        {"1712262359", 17, 12, 26, 23, 59},
        {"010120000000", 1, 1, 0, 0, 0},
        {"0101", 1, 1, 0, 0, 0},  // short: the missing parts read as 0
        {"", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Convert_::Date d = Convert_::date_convert(c.text);
        EXPECT_EQ(std::vector<int>({d.day, d.month, d.year, d.hours, d.minutes}),
                  std::vector<int>({c.day, c.month, c.year, c.hours, c.minutes}))
            << c.text;
    }
}

// The amounts are in hundredths, so 5 is 0.05. The precision argument changes the digits printed
// and not the divisor: 123456 is 1234.56 with two digits and rounds to 1235 with none, while 5
// with three digits gives 0.050.
TEST(ConvertUnderscore, NumberAndTextHelpers)
{
    EXPECT_DOUBLE_EQ(Convert_::int64_to_double(-12345), -123.45);
    EXPECT_DOUBLE_EQ(Convert_::uint64_to_double(5), 0.05);
    EXPECT_EQ(Convert_::uint64_to_string_prec(123456, 2), "1234.56");
    EXPECT_EQ(Convert_::uint64_to_string_prec(123456, 0), "1235");
    EXPECT_EQ(Convert_::uint64_to_string_prec(5, 3), "0.050");
    EXPECT_EQ(Convert_::char_to_string_convert("AB\0\0\0", 5), "AB");
    // Zero bytes are dropped from the end but kept inside, so four bytes give three. The expected
    // string needs its explicit length, as a plain literal would stop at the first zero.
    EXPECT_EQ(Convert_::char_to_string_convert("A\0B\0", 4), std::string("A\0B", 3));
    EXPECT_EQ(Convert_::char_to_string_convert(nullptr, 4), "");
    EXPECT_EQ(Convert_::checkMaxLength("12345678901234567890", 14), "12345678901234");
    EXPECT_EQ(Convert_::checkMaxLength("short", 14), "short");
}
