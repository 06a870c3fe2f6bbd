// The menu's value-entry dialogs with keys injected through the keyboard
// stand-in: which key ends each dialog and with what text, the keys each one
// ignores (the text never grows beyond its maximum), the input screen each
// draws as its "inputScreen" event, and the date helpers.
#include "EncodeConvertor.h"
#include "ami.h"
#include "test_menu_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>

using nlohmann::json;

namespace {

// Captions go into the menu in CP866 but come back in the events as UTF-8, which is why a test
// passes Cp("Значение") and expects plain "Значение".
std::string Cp(const char* utf8) { return toCp866(utf8); }

// The inputScreen members of the events, in order.
std::vector<json> InputScreens(const std::vector<std::string>& events)
{
    std::vector<json> out;
    for (const std::string& e : events) {
        // With exceptions turned off, text that is not JSON gives a discarded value instead of
        // throwing. Each level is then tested with contains before it is indexed, because
        // operator[] on a const json must not be given a missing key.
        const json j = json::parse(e, nullptr, false);
        if (j.is_discarded() || !j.contains("data") || !j["data"].contains("lcdData") ||
            !j["data"]["lcdData"].contains("inputScreen"))
            continue;
        out.push_back(j["data"]["lcdData"]["inputScreen"]);
    }
    return out;
}

bool AnyEventHas(const std::vector<std::string>& events, const std::string& text)
{
    for (const std::string& e : events)
        if (e.find(text) != std::string::npos)
            return true;
    return false;
}

// Indexed by the digit's value, so nothing here relies on the key codes being consecutive.
const uint8_t kDigit[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};

// The keys of a run of digits.
std::vector<uint8_t> Digits(const std::string& digits)
{
    // Takes only the characters 0 to 9, as each one becomes an index into kDigit: "12" gives
    // KEY_1, KEY_2.
    std::vector<uint8_t> keys;
    for (char c : digits)
        keys.push_back(kDigit[c - '0']);
    return keys;
}

// Joins key runs in the order they are pressed. A bare brace list cannot be an operand of +, so
// the tables spell out std::vector<uint8_t>{...} around single keys.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

class MenuEntryTest : public MenuTest {
protected:
    // Presses the keys, then runs the dialog while the clock moves.
    template <class F>
    auto run(const std::vector<uint8_t>& keys, F dialog) -> decltype(dialog())
    {
        // All keys are queued before the dialog starts and it takes them in this order, so a list
        // has to include whatever ends the dialog.
        for (uint8_t k : keys)
            press(k);
        return withClock(dialog);
    }
    std::vector<std::string> events() { return TakeEvents(*menu->testApi); }
};

TEST_F(MenuEntryTest, GetDataProEndsByItsKeysAndKeepsItsRules)
{
    Menu& m = make();
    // key and value are the expected answer and the text left in d.value; name only labels a
    // failure. In the first row 1, 2, comma, 5 build "12.5" and the second comma is dropped
    // because a point is already there. With id 0 the comma adds nothing, and with id 666 it is
    // taken even on an empty text.
    struct Case {
        const char* name;
        uint16_t mode, dataId, kind;
        uint32_t maxLength;
        bool flag;
        const char* initial;
        std::vector<uint8_t> keys;
        int key;
        const char* value;
    } cases[] = {
        {"comma gives one point", 4, 111, 0, 10, false, "",
         Digits("12") + std::vector<uint8_t>{KEY_COMMA} + Digits("5") + std::vector<uint8_t>{KEY_COMMA, KEY_ENTER},
         KEY_ENTER, "12.5"},
        {"comma after a point", 4, 666, 0, 10, false, "", {KEY_COMMA, KEY_COMMA, KEY_ENTER}, KEY_ENTER, "."},
        {"comma of id 0", 4, 0, 0, 10, false, "", Digits("1") + std::vector<uint8_t>{KEY_COMMA, KEY_ENTER},
         KEY_ENTER, "1"},
        {"full text ignores digits and Menu", 4, 0, 0, 3, false, "123", Digits("4") + std::vector<uint8_t>{KEY_MENU, KEY_ENTER},
         KEY_ENTER, "123"},
        {"full text takes Delete", 4, 0, 0, 3, false, "123",
         std::vector<uint8_t>{KEY_DELETE} + Digits("45") + std::vector<uint8_t>{KEY_ENTER}, KEY_ENTER, "124"},
        {"never beyond the maximum", 4, 0, 0, 3, false, "", Digits("12345") + std::vector<uint8_t>{KEY_ENTER},
         KEY_ENTER, "123"},
        {"Delete on empty", 4, 0, 0, 3, false, "", {KEY_DELETE, KEY_7, KEY_ENTER}, KEY_ENTER, "7"},
        {"Enter on empty ignored", 4, 0, 0, 3, false, "", {KEY_ENTER, KEY_CANCEL}, KEY_CANCEL, ""},
        {"Enter on empty with the flag", 4, 0, 0, 3, true, "", {KEY_ENTER}, KEY_ENTER, ""},
        {"Enter on empty of kind 3", 4, 0, 3, 3, false, "", {KEY_ENTER}, KEY_ENTER, ""},
        {"Enter on empty of id 555", 4, 555, 0, 3, false, "", {KEY_ENTER}, KEY_ENTER, ""},
        {"Enter on empty of id 666", 4, 666, 0, 3, false, "", {KEY_ENTER}, KEY_ENTER, ""},
        {"Enter on empty of id 777", 4, 777, 0, 3, false, "", {KEY_ENTER}, KEY_ENTER, ""},
        {"Cancel empties", 4, 0, 0, 5, false, "42", {KEY_1, KEY_CANCEL}, KEY_CANCEL, ""},
        {"Menu empties", 4, 0, 0, 5, false, "42", {KEY_MENU}, KEY_MENU, ""},
        {"other action keys ignored", 4, 0, 0, 5, false, "4", {KEY_ARROW_UP, KEY_CASH, KEY_ENTER}, KEY_ENTER, "4"},
        // Latin multi-tap: a second press of a key replaces its letter, another key moves on.
        {"multi-tap", 2, 0, 0, 5, false, "x", {KEY_8, KEY_8, KEY_9, KEY_ENTER}, KEY_ENTER, "xBD"},
        // On a full text the last letter still cycles; another key adds nothing.
        {"multi-tap at the last place", 2, 0, 0, 3, false, "xy", {KEY_8, KEY_8, KEY_9, KEY_ENTER}, KEY_ENTER, "xyB"},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so no text or setting carries over from the row before.
        Menu::CorrectionData d;
        d.keypadMode = c.mode;
        d.dataId = c.dataId;
        d.kind = c.kind;
        d.maxLength = c.maxLength;
        d.value = c.initial;
        d.caption = Cp("Значение");
        EXPECT_EQ(c.key, run(c.keys, [&] { return m.getDataPro(d, c.flag); })) << c.name;
        EXPECT_EQ(c.value, d.value) << c.name;
        // Whichever key ended the dialog, it must give the keypad mode back.
        EXPECT_EQ(KEYPAD_MODE_FREE, get_keypad_mode()) << c.name;
        const std::vector<json> screens = InputScreens(events());
        ASSERT_FALSE(screens.empty()) << c.name;
        // The first screen is drawn before any key is taken, so it shows the initial text.
        EXPECT_EQ(c.initial, screens.front().value("inputValue", "")) << c.name;
        for (const json& s : screens) {
            EXPECT_EQ("Значение", s["topLabel"].value("left", "")) << c.name;
            EXPECT_EQ("INPUT_VALUE", s.value("type", "")) << c.name;
            // Checked on every screen and not just on the final value, so a text that grew too
            // long and was cut back later would fail as well.
            EXPECT_LE(s.value("inputValue", "").size(), c.maxLength) << c.name;
        }
    }
}

TEST_F(MenuEntryTest, GetDataProRedrawsAfterEveryKey)
{
    Menu& m = make();
    Menu::CorrectionData d;
    d.keypadMode = KEYPAD_MODE_DIGITS;
    d.dataId = 111;
    d.maxLength = 6;
    d.caption = "Sum";
    EXPECT_EQ(KEY_ENTER, run({KEY_1, KEY_COMMA, KEY_5, KEY_DELETE, KEY_ENTER}, [&] { return m.getDataPro(d, false); }));
    const std::vector<json> screens = InputScreens(events());
    std::vector<std::string> shown;
    // The "?" stands for a screen without the member, which keeps it apart from a screen with an
    // empty text.
    for (const json& s : screens)
        shown.push_back(s.value("inputValue", "?"));
    // Five keys give five screens: the empty start and one after each of the first four keys.
    // Enter ends the dialog without another drawing, so the last screen shows "1.", the text after
    // Delete.
    EXPECT_EQ((std::vector<std::string>{"", "1", "1.", "1.5", "1."}), shown);
    EXPECT_EQ(json::parse(R"({"topLabel":{"left":"Sum"},"bottomLabel":{"center1":"После введения нажмите \"Ввод\""},
                             "inputValue":"1.","type":"INPUT_VALUE"})"),
              screens.back());
}

TEST_F(MenuEntryTest, WrapperReentersWhileTheTextIsShorterThanTheMinimum)
{
    Menu& m = make();
    Menu::CorrectionData d;
    d.keypadMode = KEYPAD_MODE_DIGITS;
    d.minLength = 10;
    d.maxLength = 12;
    // Nine digits are one short of the minimum of ten, so the first Enter starts a second round;
    // the 0 then completes the number and the second Enter is accepted.
    const std::vector<uint8_t> keys = Digits("123456789") + std::vector<uint8_t>{KEY_ENTER} + Digits("0") +
                                      std::vector<uint8_t>{KEY_ENTER};
    EXPECT_EQ(KEY_ENTER, run(keys, [&] { return m.getDataProWrapper(d); }));
    EXPECT_EQ("1234567890", d.value);
    const std::vector<json> screens = InputScreens(events());
    // The nine digits stay on the screen of the second round.
    ASSERT_EQ(12u, screens.size());
    // The first round draws its empty start and nine digits, screens 0 to 9. The second draws its
    // start, screen 10, and the added 0, screen 11, which makes twelve.
    EXPECT_EQ("123456789", screens[9].value("inputValue", ""));
    EXPECT_EQ("123456789", screens[10].value("inputValue", ""));

    d.value.clear();
    // Two digits are too few for Enter, but Cancel leaves at any length and empties the text.
    EXPECT_EQ(KEY_CANCEL, run(Digits("12") + std::vector<uint8_t>{KEY_ENTER, KEY_CANCEL},
                              [&] { return m.getDataProWrapper(d); }));
    EXPECT_EQ("", d.value);
    events();
}

TEST_F(MenuEntryTest, NumberParamParsesTheDigitsOnEnterOnly)
{
    Menu& m = make();
    Menu::CorrectionData d;
    d.maxLength = 5;
    d.caption = "N";
    int64_t number = -1;
    // The text is read as decimal in spite of its leading zeros: "0042" gives 42, where an octal
    // reading would give 34.
    EXPECT_EQ(KEY_ENTER, run(Digits("0042") + std::vector<uint8_t>{KEY_ENTER}, [&] { return m.getNumberParam(d, number); }));
    EXPECT_EQ(42, number);
    // The test left the mode unset, so it is getNumberParam that chose digit entry.
    EXPECT_EQ(KEYPAD_MODE_DIGITS, d.keypadMode);
    // The record still holds "0042" from the first entry, and a dialog starts from the text it is
    // given.
    d.value.clear();
    EXPECT_EQ(KEY_CANCEL, run({KEY_7, KEY_CANCEL}, [&] { return m.getNumberParam(d, number); }));
    // The 7 typed before Cancel does not reach the number, which keeps its earlier value.
    EXPECT_EQ(42, number);
    events();
}

TEST_F(MenuEntryTest, RegistrationItemsStartFromTheirStoreAndKeepTheirLengthRules)
{
    Menu& m = make();
    m.printer->fiscal_data.kkt_reg_num = "";
    // The two trailing spaces bring the stored text to twelve characters. They must be dropped
    // before the dialog starts, since the first screen is expected to show just the ten digits.
    m.printer->fiscal_data.ofd_inn = "7707083893  ";
    m.printer->fiscal_data.organization_name = "Shop";
    m.editConfig.ORGANIZATION_KPP = "773601001";
    // initial is the text of the first screen and result the returned string. For 116, Enter after
    // fifteen digits is ignored and the 6 makes sixteen. For 121, Delete leaves nine digits, Enter
    // is ignored, and the 3 restores ten.
    struct Case {
        const char* name;
        uint16_t id, mode;
        uint32_t maxLength;
        std::vector<uint8_t> keys;
        const char* initial;
        const char* result;
    } cases[] = {
        {"116 needs sixteen", 116, 4, 20,
         Digits("123456789012345") + std::vector<uint8_t>{KEY_ENTER} + Digits("6") + std::vector<uint8_t>{KEY_ENTER},
         "", "1234567890123456"},
        {"121 needs ten, trailing spaces go", 121, 4, 12, {KEY_DELETE, KEY_ENTER, KEY_3, KEY_ENTER}, "7707083893",
         "7707083893"},
        {"112 from the printer", 112, 2, 20, {KEY_ENTER}, "Shop", "Shop"},
        {"134 from the working configuration", 134, 4, 9, {KEY_ENTER}, "773601001", "773601001"},
        {"Enter on empty, comma and Menu ignored", 111, 4, 5, {KEY_ENTER, KEY_COMMA, KEY_MENU, KEY_5, KEY_ENTER}, "",
         "5"},
        {"Cancel empties", 137, 4, 5, {KEY_5, KEY_CANCEL}, "", ""},
        {"never beyond the maximum", 137, 4, 2, Digits("987") + std::vector<uint8_t>{KEY_ENTER}, "", "98"},
    };
    for (const Case& c : cases) {
        // This call returns the text and no key, so a cancelled entry shows only as an empty
        // string.
        EXPECT_EQ(c.result, run(c.keys, [&] { return m.get_data_int(c.id, c.mode, c.maxLength, Cp("Реквизит")); }))
            << c.name;
        EXPECT_EQ(KEYPAD_MODE_FREE, get_keypad_mode()) << c.name;
        const std::vector<json> screens = InputScreens(events());
        ASSERT_FALSE(screens.empty()) << c.name;
        EXPECT_EQ(c.initial, screens.front().value("inputValue", "")) << c.name;
        EXPECT_EQ("Реквизит", screens.front()["topLabel"].value("left", "")) << c.name;
    }
    // The other overload takes the same arguments in another order.
    EXPECT_EQ("Shop", run({KEY_ENTER}, [&] { return m.get_data_int(112, 2, Cp("Реквизит"), 20); }));
    events();
}

TEST_F(MenuEntryTest, PhoneNumberStartsFromPlusSevenAndEndsOnTwelveCharacters)
{
    Menu& m = make();
    // In the first row Delete and the comma leave "+7" alone. Nine digits make eleven characters,
    // so Enter and Cash are ignored; the 9 makes twelve, the 0 finds no room, and Enter ends. In
    // the second row the first Delete removes the 5, the next one removes nothing, and Cancel
    // empties the value although "+7" was the last text shown.
    struct Case {
        const char* name;
        std::vector<uint8_t> keys;
        int key;
        const char* value;
        const char* lastShown;
    } cases[] = {
        {"ten digits", std::vector<uint8_t>{KEY_DELETE, KEY_COMMA} + Digits("912345678") +
                           std::vector<uint8_t>{KEY_ENTER, KEY_CASH} + Digits("90") + std::vector<uint8_t>{KEY_ENTER},
         KEY_ENTER, "+79123456789", "+7 912 3456789"},
        {"Delete takes digits but not +7", {KEY_5, KEY_DELETE, KEY_DELETE, KEY_CANCEL}, KEY_CANCEL, "", "+7"},
    };
    for (const Case& c : cases) {
        Menu::CorrectionData d;
        d.keypadMode = KEYPAD_MODE_DIGITS;
        d.maxLength = 12;
        d.caption = "Phone";
        d.screen.lb_bottom_center_1 = "Hint";
        EXPECT_EQ(c.key, run(c.keys, [&] { return m.tel_num_get(d); })) << c.name;
        EXPECT_EQ(c.value, d.value) << c.name;
        EXPECT_EQ(KEYPAD_MODE_FREE, get_keypad_mode()) << c.name;
        const std::vector<json> screens = InputScreens(events());
        ASSERT_FALSE(screens.empty()) << c.name;
        EXPECT_EQ("+7", screens.front().value("inputValue", "")) << c.name;
        EXPECT_EQ(c.lastShown, screens.back().value("inputValue", "")) << c.name;
        EXPECT_EQ("Phone", screens.back()["topLabel"].value("left", "")) << c.name;
        EXPECT_EQ("Hint", screens.back()["bottomLabel"].value("center1", "")) << c.name;
        // The screen form puts two spaces into the number, as in "+7 912 3456789", so twelve
        // characters are shown as at most fourteen.
        for (const json& s : screens)
            EXPECT_LE(s.value("inputValue", "").size(), 14u) << c.name;
    }
}

TEST_F(MenuEntryTest, CodeEndsAtTheFourthDigitAndShowsOnlyItsLength)
{
    Menu& m = make();
    // stars lists the text length on each screen. In the first row 1 and 2 give 0, 1, 2; Delete
    // goes back to 1; Menu and the comma redraw 1 twice; 0, 9 and 3 give 2, 3, 4. The fourth digit
    // ends the dialog, which answers KEY_ENTER though Enter was not pressed.
    struct Case {
        std::vector<uint8_t> keys;
        int key;
        const char* code;
        std::vector<size_t> stars;
    } cases[] = {
        {{KEY_1, KEY_2, KEY_DELETE, KEY_MENU, KEY_COMMA, KEY_0, KEY_9, KEY_3}, KEY_ENTER, "1093",
         {0, 1, 2, 1, 1, 1, 2, 3, 4}},
        {{KEY_DELETE, KEY_5, KEY_CANCEL}, KEY_CANCEL, "", {0, 0, 1}},
    };
    for (const Case& c : cases) {
        // The old text must not survive: the first screen is already empty, and Cancel leaves an
        // empty string.
        std::string code = "old";
        EXPECT_EQ(c.key, run(c.keys, [&] { return m.code_get(code); }));
        EXPECT_EQ(c.code, code);
        std::vector<size_t> stars;
        for (const json& s : InputScreens(events())) {
            EXPECT_EQ("INPUT_PASSWORD", s.value("type", ""));
            const std::string v = s.value("inputValue", "");
            // The event carries one space for each digit, so the length is visible but the code is
            // not.
            EXPECT_EQ(std::string(v.size(), ' '), v);
            stars.push_back(v.size());
        }
        EXPECT_EQ(c.stars, stars);
    }
    // Secret entry must be off again after both a completed and a cancelled code.
    EXPECT_FALSE(m.keypad->secretEntry());
}

TEST_F(MenuEntryTest, HourAboveTwentyThreeWarnsAndStartsAgainFromTheOldHour)
{
    Menu& m = make();
    // In the first row Delete clears the 5, 25 is typed and Enter brings up the warning. The next
    // Enter closes it, and the entry starts from 5 again, which is why a second Delete comes
    // before 13.
    struct Case {
        const char* name;
        int hour;
        std::vector<uint8_t> keys;
        int key;
        int result;
        bool warned;
    } cases[] = {
        {"25 then 13", 5,
         std::vector<uint8_t>{KEY_DELETE} + Digits("25") + std::vector<uint8_t>{KEY_ENTER, KEY_ENTER, KEY_DELETE} +
             Digits("13") + std::vector<uint8_t>{KEY_ENTER},
         KEY_ENTER, 13, true},
        {"23", 7, std::vector<uint8_t>{KEY_DELETE} + Digits("23") + std::vector<uint8_t>{KEY_ENTER}, KEY_ENTER, 23, false},
        {"0", 7, std::vector<uint8_t>{KEY_DELETE} + Digits("0") + std::vector<uint8_t>{KEY_ENTER}, KEY_ENTER, 0, false},
        {"Cancel keeps the hour", 7, {KEY_DELETE, KEY_CANCEL}, KEY_CANCEL, 7, false},
    };
    for (const Case& c : cases) {
        int hour = c.hour;
        EXPECT_EQ(c.key, run(c.keys, [&] { return m.getHour("Hour", hour); })) << c.name;
        // hour is written only by an accepted entry; after Cancel it holds the value passed in,
        // even though its digit had been deleted on the screen.
        EXPECT_EQ(c.result, hour) << c.name;
        const std::vector<std::string> ev = events();
        EXPECT_EQ(c.warned, AnyEventHas(ev, "[0-23]")) << c.name;
        const std::vector<json> screens = InputScreens(ev);
        ASSERT_FALSE(screens.empty()) << c.name;
        EXPECT_EQ(std::to_string(c.hour), screens.front().value("inputValue", "")) << c.name;
        if (c.warned) {
            // The second round starts from the old hour again.
            size_t fromOld = 0;
            // Each comparison adds 0 or 1. The text "5" appears only as the first screen of a
            // round, so two matches mean two rounds.
            for (const json& s : screens)
                fromOld += s.value("inputValue", "") == std::to_string(c.hour);
            EXPECT_EQ(2u, fromOld) << c.name;
            EXPECT_TRUE(AnyEventHas(ev, "часы")) << c.name;
        }
    }
}

TEST_F(MenuEntryTest, DateTextsAreCheckedByTheirShape)
{
    Menu& m = make();
    // The short form looks at the length and the places of the points but not at digits, so
    // "ab.cd.ef" passes while "14..12.2", also eight characters long, does not. The long form
    // wants digits too and exactly sixteen characters: a trailing space or a one-digit hour is
    // refused.
    const struct {
        const char* text;
        bool shortForm, longForm;
    } cases[] = {
        {"14.12.26", true, false},           {"14.12.2026", false, false},      {"14-12-26", false, false},
        {"ab.cd.ef", true, false},           {"14..12.2", false, false},        {"", false, false},
        {"14.12.2026 22:40", false, true},   {"14.12.26 22:40", false, false},  {"14.12.2026 2:40", false, false},
        {"14.12.2026 22:40 ", false, false}, {"1a.12.2026 22:40", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shortForm, m.date_str_valid(c.text)) << c.text;
        EXPECT_EQ(c.longForm, m.isStringDateFormat(c.text)) << c.text;
    }
}

TEST_F(MenuEntryTest, DateConversionsAndFileNameStamps)
{
    Menu& m = make();
    // Set ahead of the conversions because the parse error is looked for in the log further down.
    setLogLevel_c(LOGSTORE_INFO);
    const char* oldTz = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv. The pointer itself is
    // later tested only for null, to tell an unset variable from an empty one.
    const std::string savedTz = oldTz ? oldTz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The text is day, month, two-digit year, hour and minute without separators. It is read in
    // local time, so the expected seconds hold only while TZ is UTC. A text that cannot be parsed
    // gives 0.
    const struct {
        const char* text;
        uint32_t seconds;
    } cases[] = {
        {"1412262240", 1797288000u},  // 14.12.2026 22:40
        {"14122622", 0u},             // short
        {"", 0u},
        {"ab12262240", 0u},           // not digits
        {"141226224x", 0u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.seconds, m.date_to_unix_convert(c.text)) << c.text;
    // Puts the time zone back for the tests that follow. The loop above uses EXPECT and not
    // ASSERT, as a failed ASSERT would return before this point.
    if (oldTz)
        ::setenv("TZ", savedTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_TRUE(logged("Menu::strptime error: can't parse date!"));

    // The bytes are binary numbers in the order year, month, day, hour, minute, while the text
    // puts the day first and pads each part to two digits: 26, 12, 14, 9, 5 gives
    // "14_12_26_09_05_".
    const struct {
        char bytes[5];
        const char* text;
    } stamps[] = {
        {{26, 12, 14, 9, 5}, "14_12_26_09_05_"},
        {{0, 1, 1, 0, 0}, "01_01_00_00_00_"},
        {{99, 10, 31, 23, 59}, "31_10_99_23_59_"},
    };
    for (const auto& s : stamps)
        EXPECT_EQ(s.text, m.date_time_to_str_prs(s.bytes));
}

TEST_F(MenuEntryTest, OnTheBusEditionCashEndsACompletePhoneNumber)
{
    // front() on an empty list is undefined, so the test stops here if there is no bus article.
    ASSERT_FALSE(AmI::_busArticles.empty());
    storeArticle(AmI::_busArticles.front());
    Menu& m = make();
    Menu::CorrectionData d;
    d.keypadMode = KEYPAD_MODE_DIGITS;
    d.maxLength = 12;
    // Cash on eleven characters is ignored as Enter would be.
    EXPECT_EQ(KEY_CASH, run(Digits("912345678") + std::vector<uint8_t>{KEY_CASH} + Digits("9") +
                                std::vector<uint8_t>{KEY_CASH},
                            [&] { return m.tel_num_get(d); }));
    EXPECT_EQ("+79123456789", d.value);
    events();
}

TEST_F(MenuEntryTest, DrawStringWritesOneLineOfTheCashierFrame)
{
    Menu& m = make();
    m.draw_string("Hello", 3);
    const std::vector<std::string> ev = events();
    // find compares whole events, so the expected one must match in full, but other events may
    // stand before or after it.
    EXPECT_NE(ev.end(), std::find(ev.begin(), ev.end(), StringDrawEvent("DISPLAY_CASHIER", "BRIGHT_OFF", 1, 3, "Hello")));
}

TEST_F(MenuEntryTest, GoldenPicturesOfTheValueAndPhoneEntryScreens)
{
    Menu& m = make();
    Menu::CorrectionData d;
    d.keypadMode = KEYPAD_MODE_DIGITS;
    // Id 111 is one for which the comma enters a point, so the picture shows 12.5.
    d.dataId = 111;
    d.maxLength = 8;
    d.caption = Cp("Количество");
    EXPECT_EQ(KEY_ENTER, run(Digits("12") + std::vector<uint8_t>{KEY_COMMA} + Digits("5") +
                                 std::vector<uint8_t>{KEY_ENTER},
                             [&] { return m.getDataPro(d, false); }));
    ExpectGoldenScreen("entry_value");
    Menu::CorrectionData p;
    p.keypadMode = KEYPAD_MODE_DIGITS;
    p.maxLength = 12;
    p.caption = Cp("Телефон покупателя");
    p.screen.lb_bottom_center_1 = Cp("После введения нажмите \"Ввод\"");
    // Ten digits after "+7" make the twelve characters that Enter needs here.
    EXPECT_EQ(KEY_ENTER, run(Digits("9123456789") + std::vector<uint8_t>{KEY_ENTER}, [&] { return m.tel_num_get(p); }));
    ExpectGoldenScreen("entry_phone");
    events();
}
