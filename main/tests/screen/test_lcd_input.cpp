// Input screens through the real colour display on the framebuffer file:
// every builder's event (which field carries which text), the document-unload
// dialog byte for byte, the loader's silence for the builders that skip, the
// phone screen's status label, the X report, the date-time cursor mapping,
// the character-frame weight screen, and golden pictures of an input screen,
// the password stars and the date-time screen.
#include "EncodeConvertor.h"
#include "null_display.h"
#include "test_lcd_fixture.h"
#include "ugfx.h"

#include <nlohmann/json.hpp>

#include <functional>

using nlohmann::json;

namespace {

// Caller texts go in as CP866 and are expected back as UTF-8, so each case that uses this also
// checks the conversion.
std::string Cp(const char* utf8) { return toCp866(utf8); }

// at() throws when a member is missing, so an event of another kind, such as a string_draw, fails
// the test here instead of being compared as null.
json InputScreenOf(const std::string& event) { return json::parse(event).at("data").at("lcdData").at("inputScreen"); }

// The same table drives two tests: one compares the screen member, the other sets the loader flag
// and checks skipsWhileLoading.
struct BuilderCase {
    const char* name;
    std::function<void(Lcd&)> call;
    // Compared as parsed JSON, so key order and spacing don't matter here, but an extra or missing
    // label does.
    json screen;  // the event's inputScreen member
    // True means the call must send nothing and leave the framebuffer untouched while the loader
    // is active; false means it must both send and draw.
    bool skipsWhileLoading;
};

// The builders add this prompt and the next one themselves: the goods code case passes just a
// number and "4601", yet expects the prompt under center1. Both constants are therefore plain
// UTF-8 for the expected side.
const char* const kEnter = "После введения нажмите \"Ввод\"";
const char* const kPrint = "Нажмите \"Ввод\" для печати";

// The nested braces become JSON objects because each element is a pair that starts with a string.
// Dropping a level changes the meaning: {{"left", "x"}} is an object, while {"left", "x"} is an
// array of two strings.
std::vector<BuilderCase> Builders()
{
    // Filled by position, so the order of the seven texts matters. The event carries the second
    // one, "150", as inputValue, plus the title and the last two prompts; "1250" and the two
    // captions after the title are not in it.
    Lcd::WeightWithTareScreen tare{"1250", "150", Cp("Взвешивание"), Cp("Вес нетто, г"), Cp("Ящик, г"),
                                   Cp("Добавить в чек -\"Ввод\""), Cp("Обнулить - \"0\", Заменить тару - \"Вниз\"")};
    // Captured by value below, like tare, because both locals are gone by the time the returned
    // lambdas run.
    Display::InputParam frac;
    frac.lb_top_left = Cp("Количество");
    frac.input_value = "1,5";
    // Some inputs are chosen for their edge. The correction amount "1500" must appear as "1
    // 500,00", with grouped thousands and two decimals. 4294967295 is the largest 32-bit unsigned
    // value and would print as -1 if treated as signed. The stars case passes a length of 3 and
    // expects three spaces, with the caption absent from the event.
    return {
        {"goods code", [](Lcd& l) { l.lcd_draw_goods_code(3, "4601"); },
         {{"topLabel", {{"left", "Введите код товара"}}}, {"bottomLabel", {{"center1", kEnter}}},
          {"inputValue", "4601"}, {"type", "INPUT_VALUE"}},
         false},
        {"reg ofd data", [](Lcd& l) { l.lcd_draw_reg_ofd_data(1, "ofd.example", 2, Cp("Адрес ОФД")); },
         {{"topLabel", {{"left", "Адрес ОФД"}}}, {"inputValue", "ofd.example"}, {"type", "INPUT_VALUE"}}, true},
        {"reg ofd data_", [](Lcd& l) { l.lcd_draw_reg_ofd_data_(1, "7", Cp("Порт")); },
         {{"topLabel", {{"left", "Порт"}}}, {"bottomLabel", {{"center1", kEnter}}}, {"inputValue", "7"},
          {"type", "INPUT_VALUE"}},
         true},
        {"phone", [](Lcd& l) { l.drawInputPhoneNumber("+375291234567", Cp("Телефон"), Cp("Подсказка")); },
         {{"topLabel", {{"left", "Телефон"}}}, {"bottomLabel", {{"center1", "Подсказка"}}},
          {"inputValue", "+375291234567"}, {"type", "UNDEFINED"}},
         true},
        {"correction_", [](Lcd& l) { l.lcd_draw_receipt_correction_data_("12", Cp("Номер")); },
         {{"topLabel", {{"left", "Номер"}}}, {"bottomLabel", {{"center1", kEnter}}}, {"inputValue", "12"},
          {"type", "INPUT_VALUE"}},
         true},
        {"correction", [](Lcd& l) { l.lcd_draw_receipt_correction_data("5", Cp("Внесение"), "1500"); },
         {{"topLabel", {{"left", "Внесение"}}}, {"middleLabel", {{"left", "Сумма"}}},
          {"bottomLabel", {{"center1", "Сейчас в кассе 1 500,00"}}}, {"inputValue", "5"}, {"type", "INPUT_VALUE"}},
         true},
        {"weight", [](Lcd& l) { l.lcdDrawWeightScreen("0,250", Cp("Вес"), Cp("кг"), Cp("Ввод")); },
         {{"topLabel", {{"left", "Вес"}}}, {"middleLabel", {{"left", "кг"}}}, {"bottomLabel", {{"center1", "Ввод"}}},
          {"inputValue", "0,250"}, {"type", "INPUT_VALUE"}},
         true},
        {"weight with tare", [tare](Lcd& l) { l.lcdDrawWeightWithTareScreen(tare); },
         {{"topLabel", {{"left", "Взвешивание"}}},
          {"bottomLabel",
           {{"center1", "Добавить в чек -\"Ввод\""}, {"center2", "Обнулить - \"0\", Заменить тару - \"Вниз\""}}},
          {"inputValue", "150"}, {"type", "UNDEFINED"}},
         true},
        {"frac number", [frac](Lcd& l) { l.lcdDrawFracNumber(frac); },
         {{"topLabel", {{"left", "Количество"}}}, {"inputValue", "1,5"}, {"type", "INPUT_VALUE"}}, true},
        {"fiscal doc load", [](Lcd& l) { l.lcd_draw_fiscal_doc_load_dialog(1, 250, "25"); },
         {{"topLabel", {{"left", "1-250"}}}, {"middleLabel", {{"left", "Введите номер ФД:"}}},
          {"bottomLabel", {{"center1", kPrint}}}, {"inputValue", "25"}, {"type", "INPUT_VALUE"}},
         false},
        {"fs doc unload", [](Lcd& l) { l.lcd_draw_fs_doc_unload_dialog(17, "3"); },
         {{"topLabel", {{"left", "Документов в ФН: 17"}}}, {"middleLabel", {{"left", "Введите номер документа"}}},
          {"bottomLabel", {{"center1", kPrint}}}, {"inputValue", "3"}, {"type", "INPUT_VALUE"}},
         true},
        {"fs res unload", [](Lcd& l) { l.lcd_draw_fs_res_unload_dialog(4294967295u, ""); },
         {{"topLabel", {{"left", "Итого регистраций в ФН: 4294967295"}}},
          {"middleLabel", {{"left", "Введите номер итога"}}}, {"bottomLabel", {{"center1", kPrint}}},
          {"inputValue", ""}, {"type", "INPUT_VALUE"}},
         false},
        {"stars", [](Lcd& l) { l.drawStars(Cp("Пароль"), 3); },
         {{"inputValue", "   "}, {"type", "INPUT_PASSWORD"}}, true},
    };
}

// A colour display whose list and input screens fail; the rest succeeds.
class FailingDisplay : public NullDisplay {
public:
    // Returning an error here and from listDraw sends the screen code down its failure path.
    LCD_ERRORS_T inputScreen(const InputParam&, INPUT_TYPES) override { return LCD_ERROR; }
    LCD_ERRORS_T listDraw(const std::vector<ListItem>&, uint8_t) override { return LCD_ERROR; }
    // Refreshing still succeeds and is counted, so the test can tell that a failed draw is
    // followed by an update.
    LCD_ERRORS_T lcdUpdate() override
    {
        ++updates;
        return LCD_OK;
    }
    int updates = 0;
};

} // namespace

TEST_F(LcdTest, DisplayErrorsAreLoggedSendNoEventAndStillRefresh)
{
    make();
    FailingDisplay failing;
    // The failing display lives on this test's stack, so the real one is put back before the first
    // check. A fatal check between the two assignments would leave lcd pointing at a destroyed
    // object.
    Display* real = lcd->display;
    lcd->display = &failing;
    lcd->lcd_draw_fs_doc_unload_dialog(17, "");
    std::vector<Lcd::item_selection> items(2, Lcd::item_selection("x", 0));
    // The list error is not passed on to the caller: the result is expected to be 0 although
    // listDraw failed.
    const int checkList = lcd->lcd_draw_check_list(items, 1);
    lcd->display = real;
    EXPECT_EQ(checkList, 0);
    // One refresh for each of the two failed screens.
    EXPECT_EQ(failing.updates, 2);
    EXPECT_TRUE(events().empty());
    const std::string log = logText();
    // The log line holds the full signature, so changing the parameters of lcdDrawInputScreen
    // means changing this text too. The list check below looks only for the name and its opening
    // bracket.
    EXPECT_NE(log.find("Display::LCD_ERRORS_T Lcd::lcdDrawInputScreen(const Display::InputParam&, const "
                       "INPUT_TYPES&), Lcd error!"),
              std::string::npos);
    EXPECT_NE(log.find("Lcd::lcdDrawList("), std::string::npos);
}

TEST_F(LcdTest, EveryInputBuilderSendsItsFieldsAndKind)
{
    make();
    for (const BuilderCase& c : Builders()) {
        // Each case starts from a cleared display. The clearing itself must add no event, or the
        // count of one below would not hold.
        lcd->displayClear();
        c.call(*lcd);
        const std::vector<std::string> got = events();
        // Fatal because the next line reads got[0].
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(InputScreenOf(got[0]), c.screen) << c.name;
    }
}

TEST_F(LcdTest, BuildersThatSkipWhileLoadingDrawAndSendNothing)
{
    make();
    for (const BuilderCase& c : Builders()) {
        // Clearing comes before the flag and the snapshot, so the comparison below covers the
        // builder's call alone. It also removes the previous case's picture, which could otherwise
        // hide a change.
        lcd->displayClear();
        lcd->loaderActive = true;
        const std::vector<uint8_t> before = framebuffer();
        c.call(*lcd);
        const std::vector<std::string> got = events();
        // One comparison serves both kinds: the event list must be empty exactly when the case
        // says the builder skips.
        EXPECT_EQ(got.empty(), c.skipsWhileLoading) << c.name;
        if (c.skipsWhileLoading)
            EXPECT_EQ(framebuffer(), before) << c.name;
        else
            EXPECT_NE(framebuffer(), before) << c.name;
        // A builder may skip or draw, but it must not end the loader on its own.
        EXPECT_TRUE(lcd->loaderActive) << c.name;
        // Reset so that the next round's displayClear runs with the loader off.
        lcd->loaderActive = false;
    }
}

TEST_F(LcdTest, DocumentUnloadDialogEventByteForByte)
{
    make();
    lcd->lcd_draw_fs_doc_unload_dialog(17, "");
    const std::vector<std::string> got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "{\n    \"data\": {\n        \"lcdData\": {\n            \"display\": \"DISPLAY_CASHIER\",\n"
                      "            \"inputScreen\": {\n                \"bottomLabel\": {\n"
                      "                    \"center1\": \"Нажмите \\\"Ввод\\\" для печати\"\n                },\n"
                      "                \"inputValue\": \"\",\n                \"middleLabel\": {\n"
                      "                    \"left\": \"Введите номер документа\"\n                },\n"
                      "                \"topLabel\": {\n                    \"left\": \"Документов в ФН: 17\"\n"
                      "                },\n                \"type\": \"INPUT_VALUE\"\n            }\n        }\n"
                      "    },\n    \"type\": \"LCD\"\n}");
}

TEST_F(LcdTest, PhoneScreenLeavesTheStatusLabelEmptyAlsoWhenSkipped)
{
    make();
    // The first round draws the screen, the second is skipped because of the loader.
    for (bool loading : {false, true}) {
        // The label gets a text first, so finding it empty afterwards proves that the call cleared
        // it.
        lcd->updateStatusBar(Cp("Касса"));
        lcd->loaderActive = loading;
        lcd->drawInputPhoneNumber("+375", Cp("Телефон"), "");
        // Must hold in the second round as well, so the clearing can't be moved behind the loader
        // check.
        EXPECT_EQ(Ugfx::status_bar.text, "") << loading;
        lcd->loaderActive = false;
    }
    // The round that draws also sends an input event; it is taken here and not compared.
    events();
}

TEST_F(LcdTest, XReportIsDrawnAndSentEvenWhileLoading)
{
    make();
    Display::XreportParam x;
    x.cash_in_final = "1 000,00";
    x.advent = "250,00";
    x.advent_return = "0,00";
    x.reserve = "50,00";
    x.insertion = Cp("нет");
    // Unlike most input builders, the report ignores this flag, so both an event and a changed
    // framebuffer are expected below.
    lcd->loaderActive = true;
    const std::vector<uint8_t> before = framebuffer();
    lcd->lcd_draw_X_report_screen(x);
    const std::vector<std::string> got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(json::parse(got[0])["data"]["lcdData"]["xReportScreen"],
              json({{"cashInFinal", "1 000,00"}, {"advent", "250,00"}, {"adventReturn", "0,00"},
                    {"reserve", "50,00"}, {"insertion", "нет"}}));
    EXPECT_NE(framebuffer(), before);
}

TEST_F(LcdTest, DateUpdateMapsTheDigitCursorToAScreenCharacter)
{
    make();
    // The position counts characters from 1 across the date and time joined without a gap,
    // "14.12.2622:40". Cursor 9 is the ninth digit, with two dots and a colon before it, so 9 + 3
    // = 12; cursor 3 has one dot before it and gives 4. Cursor 0 and those above 10 fall back to
    // 1.
    const struct {
        unsigned cursor;
        int at;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 5}, {5, 7}, {8, 10}, {9, 12}, {10, 13}, {11, 1}, {1000, 1}};
    for (const auto& c : cases) {
        ASSERT_EQ(lcd->lcd_draw_date_update(c.cursor, "1412262240", Lcd::TIME_EDIT), 0);
        const std::vector<std::string> got = events();
        ASSERT_EQ(got.size(), 1u);
        // The ten digits are cut into pairs: 14, 12 and 26 form the date, 22 and 40 the time.
        EXPECT_EQ(json::parse(got[0])["data"]["lcdData"]["dateTimeScreen"],
                  json({{"curPos", c.at}, {"date", "14.12.26"}, {"time", "22:40"}}))
            << c.cursor;
    }
}

TEST_F(LcdTest, DateUpdateRefusesATextOfOtherThanTenDigitsAndKeepsQuietWhileLoading)
{
    make();
    const std::vector<uint8_t> before = framebuffer();
    // Nine digits, eleven and none: each is refused with 1.
    for (const char* digits : {"141226224", "14122622401", ""})
        EXPECT_EQ(lcd->lcd_draw_date_update(9, digits, Lcd::TIME_SHOW), 1) << digits;
    lcd->loaderActive = true;
    // Skipping because of the loader still returns 0, so the result doesn't tell a caller whether
    // anything was drawn.
    EXPECT_EQ(lcd->lcd_draw_date_update(9, "1412262240", Lcd::TIME_SHOW), 0);
    // Checked once at the end, which covers the three refused texts and the skipped call together.
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(framebuffer(), before);
}

TEST_F(LcdTest, CorrectionWeightWritesTheHeaderAndTheValuePiecesIntoTheCharacterFrame)
{
    make();
    const std::string header = "Correction weight!!";  // 19: two header lines
    const std::string value = std::string(16, 'a') + std::string(16, 'b') + "cccc";
    lcd->lcd_draw_receipt_correction_data_weight(value, header, 0);
    const std::vector<std::string> got = events();
    // Fatal, as the four lines below index the vector.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], StringDrawEvent("DISPLAY_CASHIER", "BRIGHT_OFF", 1, 1, "Correction weigh"));
    EXPECT_EQ(got[1], StringDrawEvent("DISPLAY_CASHIER", "BRIGHT_OFF", 1, 2, "t!!"));
    EXPECT_EQ(got[2], StringDrawEvent("DISPLAY_CASHIER", "BRIGHT_OFF", 1, 3, std::string(16, 'a')));
    EXPECT_EQ(got[3], StringDrawEvent("DISPLAY_CASHIER", "BRIGHT_OFF", 1, 4, std::string(16, 'b')));
    EXPECT_EQ(lcd->windowFirst[101], 1);
    EXPECT_EQ(lcd->windowLast[101], 2);
    // The wrapped pieces and the underline flag are members of lcd, so leftovers would still be
    // there at the next call.
    EXPECT_TRUE(lcd->wrappedLines.empty());
    EXPECT_FALSE(lcd->underline);
    // The last header line carries the underline: its glyph row 15 is full.
    for (unsigned col = 1; col <= 16; ++col)
        EXPECT_EQ(lcd->cashierBuf[256 + 16 * 15 + (col - 1)], 0xFF) << col;
}

TEST_F(LcdTest, GoldenPicturesOfAnInputScreenThePasswordStarsAndTheDateTime)
{
    make();
    // Cleared before each of the three pictures, so that nothing from the previous screen ends up
    // in the next comparison.
    lcd->displayClear();
    lcd->lcd_draw_fs_doc_unload_dialog(17, "3");
    expectGolden("input_doc_unload");
    lcd->displayClear();
    lcd->drawStars(Cp("Пароль"), 3);
    expectGolden("input_password_stars");
    lcd->displayClear();
    // Fatal, because a refused text would draw nothing and the picture check after it would be
    // pointless.
    ASSERT_EQ(lcd->lcd_draw_date_update(9, "1412262240", Lcd::TIME_EDIT), 0);
    expectGolden("input_date_time");
    // The three screens also sent events; they are taken here without being compared, since this
    // test is about pixels.
    events();
}
