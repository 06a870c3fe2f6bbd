// The money, decimal and fraction entries with keys injected through the
// keyboard stand-in: for each case the texts the dialog showed (read back from
// its "inputScreen" events, one per draw), the result and the record it left.
#include "EncodeConvertor.h"
#include "key_text.h"
#include "test_menu_fixture.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// The inputScreen members of the events, in order.
std::vector<json> Screens(const std::vector<std::string>& events)
{
    std::vector<json> out;
    for (const std::string& e : events) {
        // Parsing may throw here: an event that is not JSON fails the test instead of being passed
        // over.
        const json j = json::parse(e);
        // The type is compared first because at() throws on a missing member, and other kinds of
        // event need not have lcdData.
        if (j.at("type") == "LCD" && j.at("data").at("lcdData").contains("inputScreen"))
            out.push_back(j.at("data").at("lcdData").at("inputScreen"));
    }
    return out;
}
// Reduces the screens to their input texts, one per draw, so that a whole entry can be compared as
// a list of steps.
std::vector<std::string> Shown(const std::vector<json>& screens)
{
    std::vector<std::string> out;
    for (const json& s : screens)
        out.push_back(s.at("inputValue").get<std::string>());
    return out;
}

class MenuMoneyTest : public MenuTest {
protected:
    // Presses the keys, runs the dialog, and returns the screens it drew.
    template <class F>
    std::vector<json> run(const std::string& keys, F call)
    {
        // In the key texts E is Enter, C is Cancel, D is Delete, Z is the double zero, and digits
        // and the comma are themselves. The text must end the dialog, as no key is added later.
        for (uint8_t k : KeysOfText(keys))
            press(k);
        call();
        return Screens(TakeEvents(*menu->testApi));
    }
};

}  // namespace

TEST_F(MenuMoneyTest, CashEntryTable)
{
    Menu& m = make();
    // shown starts with the draw before the first key and has one more text for each key up to the
    // final Enter, so an ignored key repeats the text before it. The result drops the comma and
    // fills up to two kopeck digits: 78,5 becomes 7850 and 0,05 becomes 005. maxLength limits the
    // digits before the comma: with 4, a double zero after 123 adds a single 0, giving 1230 and
    // the result 123000.
    struct Case {
        const char* name;
        std::string start;
        uint32_t maxLength;
        std::string keys;
        std::vector<std::string> shown;
        std::string result;
    } cases[] = {
        {"digits", "", 10, "789E", {"0", "7", "78", "789"}, "78900"},
        {"comma", "", 10, "78,5E", {"0", "7", "78", "78,", "78,5"}, "7850"},
        {"kopecks from the placeholder", "", 10, "0,05E",
         {"0", "0", "0,", "0,0", "0,05"}, "005"},
        // one Delete takes a kopeck digit; one more digit fits, a second not
        {"five-digit start", "12345", 10, "D67E",
         {"123,45", "123,4", "123,46", "123,46"}, "12346"},
        {"at maxLength only the comma and kopecks", "", 5,
         "123456Z,789E",
         {"0", "1", "12", "123", "1234", "12345", "12345", "12345", "12345,", "12345,7", "12345,78", "12345,78"},
         "1234578"},
        {"Enter on the placeholder", "", 10, "E", {"0"}, "0"},
        {"zero start is the placeholder", "000", 10, "4E", {"0", "4"}, "400"},
        {"one-digit start padded", "5", 10, "E", {"0,05"}, "005"},
        {"second comma and a third kopeck digit ignored", "", 10,
         "1,2,34E",
         {"0", "1", "1,", "1,2", "1,2", "1,23", "1,23"}, "123"},
        {"Delete on an empty text", "", 10, "DDD0E",
         {"0", "", "", "", "0"}, "0"},
        {"Delete the comma, no leading zeros", "", 10,
         "0,D7E", {"0", "0", "0,", "0", "0"},
         "0"},
        {"double zero", "", 10, "5Z,ZE", {"0", "5", "500", "500,", "500,00"},
         "50000"},
        {"double zero near maxLength", "", 4, "123ZE", {"0", "1", "12", "123", "1230"},
         "123000"},
        {"double zero fills one kopeck", "", 10, "1,5ZE",
         {"0", "1", "1,", "1,5", "1,50"}, "150"},
        {"double zero on the placeholder", "", 10, "ZE", {"0", "0"}, "0"},
    };
    for (const Case& c : cases) {
        std::string got;
        // The dialog's answer leaves through got, since run itself returns the screens.
        const std::vector<json> screens = run(c.keys, [&] {
            got = withClock([&] { return m.get_cash(toCp866("Внесение"), c.start, c.maxLength); });
        });
        EXPECT_EQ(c.result, got) << c.name;
        // The same text must also stay in the Menu's correction record, not just in the return
        // value.
        EXPECT_EQ(c.result, m.correctionData.value) << c.name;
        EXPECT_EQ(c.shown, Shown(screens)) << c.name;
        EXPECT_EQ(4, m.correctionData.keypadMode) << c.name;
    }
}

TEST_F(MenuMoneyTest, CashEntryScreenAndCancel)
{
    Menu& m = make();
    // Starts as a text the dialog cannot give here, so the empty result is known to come from
    // Cancel.
    std::string got = "x";
    const std::vector<json> screens =
        run("12C", [&] { got = withClock([&] { return m.get_cash(toCp866("Изъятие"), "", 8); }); });
    EXPECT_EQ("", got);
    EXPECT_EQ("", m.correctionData.value);
    // Three draws: the placeholder, 1 and 12. Cancel closes the dialog without another, so the
    // last one still shows 12.
    ASSERT_EQ(3u, screens.size());
    EXPECT_EQ(json::parse(R"({"bottomLabel": {"center1": "Сейчас в кассе 0,00"}, "inputValue": "12",
                              "middleLabel": {"left": "Сумма"}, "topLabel": {"left": "Изъятие"},
                              "type": "INPUT_VALUE"})"),
              screens[2]);
    EXPECT_TRUE(logged("GET CASH"));
}

TEST_F(MenuMoneyTest, DecimalEntryTable)
{
    Menu& m = make();
    // A start of 0 opens an empty text, while 12.5 opens as 12,50 through the precision of 2. A
    // digit that would pass maxInteger is refused but still redraws: with 5 as the limit, 7 leaves
    // the text empty and the next 5 is taken. In the Cancel row the 1 finds both fraction digits
    // used, and the result is 0 rather than the 7.25 it began with.
    struct Case {
        const char* name;
        double start;
        int32_t maxInteger;
        std::string keys;
        std::vector<std::string> shown;
        double result;
        int32_t lastKey;
    } cases[] = {
        {"one digit", 0, 9999, "5E", {"", "5"}, 5.0, KEY_ENTER},
        {"four integer digits", 0, 9999, "12345E",
         {"", "1", "12", "123", "1234", "1234"}, 1234.0, KEY_ENTER},
        {"initial value", 12.5, 9999, "E", {"12,50"}, 12.5, KEY_ENTER},
        {"fraction limited, second comma ignored", 0, 9999,
         "3,1,45E",
         {"", "3", "3,", "3,1", "3,1", "3,14", "3,14"}, 3.14, KEY_ENTER},
        {"first digit above the largest integer", 0, 5, "75E", {"", "", "5"}, 5.0,
         KEY_ENTER},
        {"Delete on an empty text", 0, 9999, "D2DD8E",
         {"", "", "2", "", "", "8"}, 8.0, KEY_ENTER},
        {"no leading zeros", 0, 9999, "07E", {"", "0", "0"}, 0.0, KEY_ENTER},
        {"zero entry", 0, 9999, "0,0E", {"", "0", "0,", "0,0"}, 0.0, KEY_ENTER},
        {"Enter on an empty text", 0, 9999, "E", {""}, 0.0, KEY_ENTER},
        // the double zero keeps the integer part within four digits
        {"double zero", 0, 9999, "12ZE", {"", "1", "12", "1200"}, 1200.0, KEY_ENTER},
        {"Cancel", 7.25, 9999, "1C", {"7,25", "7,25"}, 0.0, KEY_CANCEL},
    };
    for (const Case& c : cases) {
        // Made anew for each case, because get_value writes the closing key back into it.
        Menu::GET_SCREEN_CFG cfg;
        cfg.caption = toCp866("Цена");
        cfg.precision = 2;
        cfg.maxInteger = c.maxInteger;
        cfg.maxFraction = 99;
        cfg.value = c.start;
        // No row expects -1, so a result that was never assigned cannot pass.
        double got = -1;
        const std::vector<json> screens = run(c.keys, [&] { got = withClock([&] { return m.get_value(&cfg); }); });
        EXPECT_DOUBLE_EQ(c.result, got) << c.name;
        EXPECT_EQ(c.lastKey, cfg.key) << c.name;
        EXPECT_EQ(c.shown, Shown(screens)) << c.name;
    }

    // The screen of the decimal entry.
    Menu::GET_SCREEN_CFG cfg;
    cfg.caption = toCp866("Цена");
    cfg.precision = 2;
    cfg.maxInteger = 9999;
    cfg.maxFraction = 99;
    // The result is of no interest here; the lone Enter gives exactly one draw to compare.
    const std::vector<json> screens = run("E", [&] { withClock([&] { return m.get_value(&cfg); }); });
    ASSERT_EQ(1u, screens.size());
    EXPECT_EQ(json::parse(R"({"bottomLabel": {"center1": "После введения нажмите \"Ввод\""}, "inputValue": "",
                              "topLabel": {"left": "Цена"}, "type": "INPUT_VALUE"})"),
              screens[0]);

    // A null configuration gives 0 and a log entry, and no key has to be pressed.
    EXPECT_EQ(0.0, m.get_value(nullptr));
    EXPECT_TRUE(logged("NULL SCREEN CFG POINTER!!!"));
}

TEST_F(MenuMoneyTest, FractionEntryTable)
{
    Menu& m = make();
    // Enter gives the value three fraction digits: 5 becomes 5,000 and 5,2 becomes 5,200. The
    // whole part stops at 100: after 10 both the 1 and the 2 are refused, since 101 and 102 are
    // too large, and 2 with a double zero would be 200. Enter on an empty text or on 0 redraws and
    // keeps the dialog open. Cancel puts the starting text back without filling it up.
    struct Case {
        const char* name;
        std::string start;
        std::string keys;
        std::vector<std::string> shown;
        int result;
        std::string value;
    } cases[] = {
        {"100 takes no comma", "", "100,E", {"", "1", "10", "100", "100"}, KEY_ENTER,
         "100,000"},
        {"99 takes the comma", "", "99,E", {"", "9", "99", "99,"}, KEY_ENTER, "99,000"},
        {"whole number", "", "5E", {"", "5"}, KEY_ENTER, "5,000"},
        {"fraction filled up", "", "5,2E", {"", "5", "5,", "5,2"}, KEY_ENTER, "5,200"},
        {"above the largest integer", "", "1012E", {"", "1", "10", "10", "10"},
         KEY_ENTER, "10,000"},
        {"second comma and a fourth fraction digit", "", "1,234,5E",
         {"", "1", "1,", "1,2", "1,23", "1,234", "1,234", "1,234"}, KEY_ENTER, "1,234"},
        {"Delete on an empty text, Enter on zero ignored", "",
         "DE0ED3E",
         {"", "", "", "0", "0", "", "3"}, KEY_ENTER, "3,000"},
        {"double zero", "", "1ZE", {"", "1", "100"}, KEY_ENTER, "100,000"},
        {"double zero past the largest integer refused", "", "2ZE", {"", "2", "2"},
         KEY_ENTER, "2,000"},
        {"double zero in the fraction", "", "4,Z5E",
         {"", "4", "4,", "4,00", "4,005"}, KEY_ENTER, "4,005"},
        {"Cancel restores", "12,5", "7DDC", {"12,5", "12,57", "12,5", "12,"},
         KEY_CANCEL, "12,5"},
    };
    for (const Case& c : cases) {
        // The value goes in as the starting text and comes out as the result, so each case needs a
        // record of its own.
        Menu::CorrectionData d;
        d.value = c.start;
        d.screen.lb_top_left = toCp866("Скидка, %");
        int got = -1;
        const std::vector<json> screens =
            run(c.keys, [&] { got = withClock([&] { return m.getFracNumber(d, "100", "999", 100); }); });
        EXPECT_EQ(c.result, got) << c.name;
        EXPECT_EQ(c.value, d.value) << c.name;
        EXPECT_EQ(c.shown, Shown(screens)) << c.name;
        // front() needs at least one screen, so the test stops here if nothing was drawn.
        ASSERT_FALSE(screens.empty());
        json first = screens.front();
        // The input text differs between the cases; what is left of the first screen must be the
        // same for all of them.
        first.erase("inputValue");
        EXPECT_EQ(json::parse(R"({"topLabel": {"left": "Скидка, %"}, "type": "INPUT_VALUE"})"), first) << c.name;
    }
}

TEST_F(MenuMoneyTest, GoldenPicturesOfTheCashAndDecimalEntryScreens)
{
    Menu& m = make();
    std::string got;
    run("78,5E", [&] { got = withClock([&] { return m.get_cash(toCp866("Внесение"), "", 10); }); });
    // Checking the amount first shows that the entry went as planned before its picture is
    // compared.
    EXPECT_EQ("7850", got);
    ExpectGoldenScreen("money_cash");

    Menu::GET_SCREEN_CFG cfg;
    cfg.caption = toCp866("Цена");
    cfg.precision = 2;
    cfg.maxInteger = 9999;
    cfg.maxFraction = 99;
    // Differs from the expected 12.5, so the check below depends on the assignment inside the
    // call.
    double value = 0;
    run("12,5E", [&] { value = withClock([&] { return m.get_value(&cfg); }); });
    EXPECT_DOUBLE_EQ(12.5, value);
    ExpectGoldenScreen("money_value");
}
