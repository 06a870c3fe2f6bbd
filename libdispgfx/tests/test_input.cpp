// Input screens: password dots, the bars of the value entry, the screens
// that take a whole CP866 record, and texts that do not fit.
#include "dispgfx_fixture.h"
#include "gdisp_lld_framebuffer.h"
#include "platform/cp866.h"
#include "ugfx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {
using Input = Display::InputParam;

// Checks with EXPECT because GoogleTest allows ASSERT only in functions that return void. A text
// that cannot be converted marks the test as failed, and the test carries on.
std::string cp866(const std::string& utf8)
{
    std::string out;
    EXPECT_TRUE(Cp866_FromUtf8Text(utf8, &out)) << utf8;
    return out;
}

// The two blanks in the title are deliberate: the conversion test below expects them to be drawn
// as one.
Input sumRecord()
{
    Input p;
    p.lb_top_left = cp866("Внесение  наличных");
    p.lb_top_right = cp866("Смена 12");
    p.lb_middle_left = cp866("Сумма:");
    p.input_value = "1 500,00";
    p.lb_bottom_center_1 = cp866("Подтвердите - \"Ввод\"");
    return p;
}

Input phoneRecord()
{
    Input phone;
    phone.lb_top_left = cp866("Телефон покупателя");
    // Digits and punctuation are the same bytes in CP866 and UTF-8, so the value needs no
    // conversion.
    phone.input_value = "+7 912 345-67-89";
    phone.lb_bottom_center_1 = cp866("Отправить - \"Ввод\"");
    return phone;
}

Input weightRecord()
{
    Input weight;
    weight.lb_top_left = cp866("Вес с тарой");
    // Any right text narrows the title's box: with this one the title is 300 wide, while the
    // record without it in the cutting test gets the full kW.
    weight.lb_top_right = "x";
    weight.lb_top_middle_left = cp866("Брутто");
    weight.lb_top_middle_right = cp866("Тара 0,150");
    weight.input_value_left = cp866("Нетто");
    weight.input_value = "1,250";
    weight.lb_bottom_center_1 = cp866("Тара - \"F1\"");
    weight.lb_bottom_center_2 = cp866("Подтвердите - \"Ввод\"");
    return weight;
}
} // namespace

// The prompt is painted when the entry opens, and each inputPassword call then repaints the lower
// band with one dot per character. The cases run in order on one open screen, so each must also
// clear the dots of the one before.
TEST(InputScreen, PasswordDotsDarkenFromTheFourthCharacter)
{
    ResetRenderer();
    auto recs = RecordedScreen([] { Ugfx::drawPasswdScreen(); });
    EXPECT_EQ(Ugfx::getCurrentScreenType(), unsigned(SCREEN_PASSWORD));
    ASSERT_NE(FindText(recs, "Введите пароль"), nullptr);
    ASSERT_NE(FindText(recs, "пользователя"), nullptr);
    EXPECT_TRUE(RecordedScreen([] { Ugfx::drawPasswdScreen(); }).empty());  // painted once per entry

    struct Case {
        std::string value;
        // The lighter 0xE71C holds for up to three characters and 0x8410 from four on, for all
        // dots at once. The second "123" comes after "1234" and checks that deleting a character
        // brings the lighter colour back.
        color_t colour;
        // The row is centred on x 240 with a step of 60, so the first dot is at 240 - 30 * (n -
        // 1): 150 for four characters. Ten give -30, a dot left of the screen that is still
        // recorded.
        int x0;
    } cases[] = {{"", 0, 0},           {"1", 0xE71C, 240},  {"12", 0xE71C, 210},        {"123", 0xE71C, 180},
                 {"1234", 0x8410, 150}, {"123", 0xE71C, 180}, {"1234567890", 0x8410, -30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        recs = RecordedScreen([&] { Ugfx::inputPassword(c.value); });
        // The band is filled for the empty value as well, which is what removes the last dot.
        EXPECT_TRUE(HasFill(recs, 0, 216, kW, kH - 216, 0xF79E));
        auto dots = OnlyOp(recs, "circle");
        ASSERT_EQ(dots.size(), c.value.size());
        for (size_t i = 0; i < dots.size(); ++i) {
            EXPECT_EQ(dots[i].x, c.x0 + int(i) * 60);
            EXPECT_EQ(dots[i].y, 225);
            EXPECT_EQ(dots[i].cx, 8);
            EXPECT_EQ(dots[i].color, c.colour);
        }
        EXPECT_TRUE(OnlyOp(recs, "string").empty());  // the characters are never drawn
    }

    // The password screen counts as painted after the calls above, so without a reset the drawing
    // below could record nothing and the prompt would not be found.
    ResetRenderer();
    Ugfx::lomvik = true;
    EXPECT_NE(FindText(RecordedScreen([] { Ugfx::drawPasswdScreen(); }), "Введите id"), nullptr);
    ResetRenderer();
}

// Each bottom line takes 40 rows of the bar, and an empty second line leaves a bar of 40. The
// value box stays in the same place in both layouts.
TEST(InputScreen, ValueEntryHasABarOfOneOrTwoLines)
{
    struct Case {
        const char* name;
        std::string line2;
        int bar;
    } cases[] = {{"one line", "", 40}, {"two lines", "Отмена - «Сброс»", 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRenderer();
        auto recs = RecordedScreen([&] { Ugfx::drawInputScreen("250,00", "Введите сумму", c.line2); });
        EXPECT_EQ(Ugfx::getCurrentScreenMode(), unsigned(Ugfx::MODE_ENTER_VALUE));
        EXPECT_EQ(Ugfx::bottom_text_line2, c.line2);
        EXPECT_TRUE(HasFill(recs, 0, kH - c.bar, kW, c.bar, 0xF79E));
        // The white area fills what is left between the 30 rows of the status bar and the top of
        // the bottom bar, so it shrinks by 40 when a second line appears.
        EXPECT_TRUE(HasFill(recs, 0, 30, kW, kH - c.bar - 30, 0xFFFF));
        const GfxRecord* line1 = FindText(recs, "Введите сумму");
        ASSERT_NE(line1, nullptr);
        // A lone line starts at the top of its bar, kH - 40. With two lines the first sits 8 rows
        // below the top of the taller bar, at kH - 72.
        EXPECT_EQ(line1->y, c.line2.empty() ? kH - 40 : kH - 80 + 8);
        const GfxRecord* value = FindText(recs, "250,00");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->x, 0);
        EXPECT_EQ(value->y, 46);
        // The box starts at 0 and the text is aligned right, so these 16 columns are the margin at
        // the right edge.
        EXPECT_EQ(value->cx, kW - 16);
        EXPECT_EQ(value->justify, justifyRight);
    }
    // Works on the screen left by the last case. The new value clears its own box, rows 46 to 101,
    // and draws a single string, leaving the title and the bar untouched.
    auto recs = RecordedScreen([] { Ugfx::updateInputValue("3"); });
    EXPECT_TRUE(HasFill(recs, 0, 46, kW - 16, 56, 0xFFFF));
    EXPECT_EQ(OnlyOp(recs, "string").size(), 1u);
    // Clearing the display also forgets the stored bottom text, so it cannot carry over into a
    // later entry.
    Ugfx::clearDisplay();
    EXPECT_EQ(Ugfx::bottom_text_line1, "");
    ResetRenderer();
}

// The sum, phone and weight screens take a whole CP866 record and convert it themselves, so the
// strings are looked up in UTF-8. The route screen at the end takes its texts as UTF-8 arguments.
TEST(InputScreen, RecordScreensConvertTheirTexts)
{
    ResetRenderer();
    auto recs = RecordedScreen([] { Ugfx::drawEnterSumScreen(sumRecord()); });
    EXPECT_EQ(Ugfx::getCurrentScreenMode(), unsigned(Ugfx::MODE_ENTER_SUM));
    const GfxRecord* title = FindText(recs, "Внесение наличных");  // double blank removed
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->x, 16);
    EXPECT_EQ(title->font, "robotoMedium24");
    EXPECT_EQ(title->color, 0x630C);
    EXPECT_TRUE(HasFill(recs, 0, 90, kW, 140, 0xFFFF));
    const GfxRecord* value = FindText(recs, "1 500,00");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->y, 160);
    EXPECT_EQ(value->font, "robotoRegular44");
    recs = RecordedScreen([] { Ugfx::updateEnterSum("2"); });
    // The strip cleared for a new value, rows 172 to 223, lies inside the area of rows 90 to 229
    // that the whole drawing filled white.
    EXPECT_TRUE(HasFill(recs, 0, 172, kW, 52, 0xFFFF));

    ResetRenderer();
    recs = RecordedScreen([&] { Ugfx::drawInpuPhone(phoneRecord()); });
    EXPECT_TRUE(HasFill(recs, 0, 131, kW, 101, 0xFFFF));
    ASSERT_NE(FindText(recs, "Телефон покупателя"), nullptr);
    EXPECT_EQ(FindText(recs, "+7 912 345-67-89")->font, "robotoRegular54");

    ResetRenderer();
    recs = RecordedScreen([&] { Ugfx::drawWeightWithTare(weightRecord()); });
    EXPECT_EQ(FindText(recs, "Вес с тарой")->cx, 300);

    ResetRenderer();
    recs = RecordedScreen([] {
        // The doubled blank in this title is reduced to one here too, although the text does not
        // come from a record.
        Ugfx::drawEnterBigValScreen("Маршрут  №", "", "Номер маршрута", "125", "Выбрать - «Ввод»");
    });
    EXPECT_EQ(FindText(recs, "Маршрут №")->cx, kW);  // no right text: the title takes the width
    EXPECT_EQ(FindText(recs, "125")->font, "robotoRegular128");
    ResetRenderer();
}

// In CP866 fourteen bytes are fourteen characters, so the title ends after the first letter of its
// second word. The same cut made after conversion would leave about seven Cyrillic letters and
// could split one in half.
TEST(InputScreen, AWeightTitleIsCutToFourteenBytesBeforeConversion)
{
    ResetRenderer();
    Input weight;
    weight.lb_top_left = cp866("Наименование товара!");  // 20 characters, 20 bytes in CP866
    ASSERT_EQ(weight.lb_top_left.size(), 20u);
    // Twelve digits are expected on the screen as the first eight, and the bottom line of 60
    // letters below as 40.
    weight.input_value = "123456789012";
    weight.lb_bottom_center_1 = std::string(60, 'a');
    auto recs = RecordedScreen([&] { Ugfx::drawWeightWithTare(weight); });
    const GfxRecord* title = FindText(recs, "Наименование т");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->cx, kW);  // no right text
    EXPECT_NE(FindText(recs, "12345678"), nullptr);
    EXPECT_NE(FindText(recs, std::string(40, 'a')), nullptr);

    // The second model fits the sum title's font to its length.
    ResetRenderer();
    Ugfx::lomvik = true;
    Input p = sumRecord();
    p.lb_top_left = cp866("Внесение наличных в кассу");  // 25 characters
    recs = RecordedScreen([&] { Ugfx::drawEnterSumScreen(p); });
    // At 25 characters the title gets the 20 font at x 8, where the 17 characters of the usual
    // title on the first model get robotoMedium24 at x 16.
    EXPECT_EQ(FindText(recs, "Внесение наличных в кассу")->font, "robotoRegular20");
    EXPECT_EQ(FindText(recs, "Внесение наличных в кассу")->x, 8);
    ResetRenderer();
}

// Tabs and line feeds count as blanks along with spaces, and the first character of a run survives
// as it is: "\t  a" keeps its tab. Runs at either end shrink to one blank and are not trimmed
// away.
TEST(InputScreen, RemoveDoubleSpacesKeepsTheFirstOfEachRun)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"ab", "ab"},
        {"a   b", "a b"},
        {"  a", " a"},
        {"a  ", "a "},
        {"a \t\nb", "a b"},
        {"\t  a", "\ta"},
        {"a b c", "a b c"},
        {"a  b   c    d", "a b c d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ugfx::removeDoubleSpaces(c.first), c.second) << c.first;
}

// Every text is 406 bytes of CP866: six unusual bytes followed by 400 Cyrillic letters. The
// screens have to draw each of them without failing, whatever length they cut it to.
TEST(InputScreen, OddBytesAndOverlongTextsDrawCut)
{
    ResetRenderer();
    const std::string odd = std::string("\x01\x07\x1B\xFF\x7F\xF0", 6) + std::string(400, '\xAE');
    Input p;
    // Filling the fields through pointers covers even those a given screen does not show. A text
    // field added to the record has to be added here to be covered.
    for (std::string* s : {&p.lb_top_left, &p.lb_top_center, &p.lb_top_right, &p.lb_top_middle_left,
                           &p.lb_top_middle_right, &p.lb_middle_left, &p.lb_middle_center, &p.lb_middle_right,
                           &p.lb_bottom_center_1, &p.lb_bottom_center_2, &p.lb_bottom_right, &p.lb_bottom_left,
                           &p.input_value, &p.input_value_left})
        *s = odd;
    const std::string utf8 = Ugfx::cp866ToUtf8(odd);
    EXPECT_EQ(utf8.substr(0, 5), std::string("\x01\x07\x1B\xC2\xA0", 5));
    auto recs = RecordedScreen([&] {
        Ugfx::drawEnterSumScreen(p);
        Ugfx::drawInpuPhone(p);
        Ugfx::drawWeightWithTare(p);
        // The route and value screens take UTF-8, so they get the converted text, while the record
        // screens and the password get the raw bytes.
        Ugfx::drawEnterBigValScreen(utf8, utf8, utf8, utf8, utf8);
        Ugfx::drawInputScreen(utf8, utf8, utf8);
        Ugfx::inputPassword(odd);
    });
    // Some boxes run past the right edge (the route's middle label, a title
    // without a right text); the drawing layer clips them to the screen.
    EXPECT_EQ(OnlyOp(recs, "string").size(), 5u + 3u + 7u + 5u + 3u);
    // The recorded boxes are those asked for before clipping, so the bound allows 16 columns of
    // overrun: a box that starts at x 16 and is kW wide ends exactly there.
    for (const GfxRecord& r : OnlyOp(recs, "string"))
        EXPECT_LE(r.x + r.cx, kW + 16);
    ResetRenderer();
}

namespace {
// Returns a copy of the frame, so a picture taken before a reset keeps its contents while the next
// one is drawn.
std::vector<uint8_t> BackBuffer() { return static_cast<const fbPriv*>(GDISP->priv)->frame0; }

// The entry screens that repaint their value alone, each drawn with a value.
struct EntryScreen {
    const char* name;
    std::function<void(const std::string&)> draw;
};
// The tests below pick entries by position, 2 for the value and 3 for the phone, so a new screen
// belongs at the end of the list.
const std::vector<EntryScreen>& EntryScreens()
{
    static const std::vector<EntryScreen> screens = {
        {"sum, one line", [](const std::string& v) { Ugfx::drawInputScreen(v, "Введите сумму", ""); }},
        {"sum, two lines", [](const std::string& v) { Ugfx::drawInputScreen(v, "Введите сумму", "Отмена"); }},
        {"value",
         [](const std::string& v) {
             // A fresh record for each drawing keeps all other texts equal, so the value is the
             // one thing that differs between two keys. Another text would bring the whole screen
             // back.
             Input p = sumRecord();
             p.input_value = v;
             Ugfx::drawEnterSumScreen(p);
         }},
        {"phone",
         [](const std::string& v) {
             Input p = phoneRecord();
             p.input_value = v;
             Ugfx::drawInpuPhone(p);
         }},
    };
    return screens;
}

// The renderer as a test starts it, without the clock (a minute passing
// between two drawings would tell them apart).
void ResetWithoutClock()
{
    ResetRenderer();
    Ugfx::needDrawTime = false;
}
} // namespace

// Each key of an entry repaints the value's box alone, and the screen ends as
// the whole redraw of the same value leaves it, byte for byte (a shorter
// value after a longer one included).
TEST(InputScreen, AKeyRepaintsOnlyTheValueYetLeavesWhatAWholeRedrawLeaves)
{
    for (const EntryScreen& screen : EntryScreens()) {
        SCOPED_TRACE(screen.name);
        ResetWithoutClock();
        // Paints the whole screen once with an empty value. The recordings in the loop depend on
        // it, since the first drawing after a reset is never a partial one.
        screen.draw("");
        for (const char* typed : {"4", "46", "460,5", "460", "46000000000017"}) {
            SCOPED_TRACE(typed);
            const auto recs = RecordedScreen([&] { screen.draw(typed); });
            const auto strings = OnlyOp(recs, "string");
            ASSERT_EQ(strings.size(), 1u);
            EXPECT_EQ(strings[0].text, typed);
            EXPECT_EQ(OnlyOp(recs, "fill").size(), 1u);
            // One fill and one string make up the whole recording, so this also rules out a redraw
            // of the status bar or of any line or circle.
            EXPECT_EQ(recs.size(), 2u);
        }
        // Taken after the last value of the loop, which is the one drawn again below on a reset
        // renderer, so both pictures should show the same text.
        const std::vector<uint8_t> typed = BackBuffer();
        ResetWithoutClock();
        screen.draw("46000000000017");
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole frame buffers.
        EXPECT_TRUE(BackBuffer() == typed);
    }
    ResetRenderer();
}

// Whatever else drew below the status bar, another text of the screen, or
// another screen between two keys brings the whole screen back; the status
// bar, which both ways redraw alike, does not.
TEST(InputScreen, AnotherDrawingBetweenKeysBringsTheWholeScreenBack)
{
    const EntryScreen& value = EntryScreens()[2];
    struct Case {
        const char* name;
        std::function<void()> between;
        std::function<void(const std::string&)> next;
        // Tells whether the second key must repaint everything. A repaint of the value alone
        // records one string, a whole screen several.
        bool whole;
    } cases[] = {
        {"nothing", [] {}, value.draw, false},
        {"the status bar's text",
         [] {
             Display::StatusBarParam bar;
             bar.text = "Смена 3";
             Ugfx::setStatusBar(bar, Display::BAR_UPDATE_TXT);
             Ugfx::updateStatusBar();
         },
         value.draw, false},
        {"a box below the bar", [] { gdispGFillArea(GDISP, 200, 250, 20, 10, 0xF800); }, value.draw, true},
        {"a notification",
         [] { Ugfx::drawNotificationScreen(NOTIFICATION_INFO, {"Касса"}, ""); }, value.draw, true},
        {"the other entry", [] { EntryScreens()[3].draw("1"); }, value.draw, true},
        {"another title", [] {},
         [](const std::string& v) {
             // Nothing is drawn between the keys in this case; the second drawing itself brings a
             // different title, and that alone must force the whole screen.
             Input p = sumRecord();
             p.lb_top_left = cp866("Изъятие");
             p.input_value = v;
             Ugfx::drawEnterSumScreen(p);
         },
         true},
        {"a reset renderer", [] { Ugfx::clearDisplay(); }, value.draw, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWithoutClock();
        value.draw("1");
        c.between();
        const auto recs = RecordedScreen([&] { c.next("12"); });
        EXPECT_EQ(OnlyOp(recs, "string").size() > 1, c.whole);
        const std::vector<uint8_t> typed = BackBuffer();
        // The same steps with the screen drawn whole: the same screen below
        // the status bar.
        ResetWithoutClock();
        // The first value is left out of this replay, so the drawing that follows has no earlier
        // entry to build on and paints the whole screen even in the cases that expect a partial
        // one.
        c.between();
        c.next("12");
        const std::vector<uint8_t> whole = BackBuffer();
        // An offset in bytes that skips the 30 rows of the status bar, which the comparison leaves
        // out.
        const long below = 30L * FB_FILE_LINELEN;
        EXPECT_TRUE(std::equal(typed.begin() + below, typed.end(), whole.begin() + below));
    }
    ResetRenderer();
}

TEST(ScreenGolden, EachInputType)
{
    struct Case {
        const char* name;
        std::function<void()> draw;
    } cases[] = {
        {"input_password",
         [] {
             // Two calls make up this picture: the first paints the prompt and the second the
             // dots. Four characters give the darker colour.
             Ugfx::drawPasswdScreen();
             Ugfx::inputPassword("1234");
         }},
        {"input_sum", [] { Ugfx::drawInputScreen("250,00", "Введите сумму", "Отмена - «Сброс»"); }},
        {"input_value", [] { Ugfx::drawEnterSumScreen(sumRecord()); }},
        {"input_phone", [] { Ugfx::drawInpuPhone(phoneRecord()); }},
        {"input_weight", [] { Ugfx::drawWeightWithTare(weightRecord()); }},
        {"input_route",
         [] { Ugfx::drawEnterBigValScreen("Маршрут  №", "", "Номер маршрута", "125", "Выбрать - «Ввод»"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each picture starts from a reset renderer, so it does not depend on the case before it
        // and no screen is skipped or repainted in part.
        ResetRenderer();
        c.draw();
        // The case name also selects the stored picture, so renaming a case means renaming its
        // picture as well.
        ExpectScreenMatchesGolden(c.name);
    }
    ResetRenderer();
}
