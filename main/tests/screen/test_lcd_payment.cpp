// Payment, change and return screens through the real colour display on the
// framebuffer file: each notification's event byte for byte, the input
// screens (cash payment, route fare, calculator) and their events, the
// loader's rules (which screens switch it off, which stay silent), the
// customer display over its simulator while the loader runs, the
// character-frame card message, and the golden pictures.
#include "EncodeConvertor.h"
#include "ami.h"
#include "constants.h"
#include "dispsim/dispsim.h"
#include "dynamic_mask.h"
#include "lcd_unclocked.h"
#include "test_lcd_fixture.h"

#include <nlohmann/json.hpp>

#include <functional>

using namespace std::chrono_literals;

namespace {

std::string Cp(const char* utf8) { return toCp866(utf8); }

// One call and the event it must produce. The calls take the display as an argument, so the table
// can be written apart from the loop that clears the screen and runs them.
struct NotificationCase {
    const char* name;
    std::function<void(Lcd&)> call;
    const char* type;                // null: nothing drawn
    std::vector<std::string> lines;  // UTF-8, as the event carries them
};

// Gives null unless there is exactly one event. An event of another screen gives null too, since
// operator[] adds a missing key as null instead of throwing. Comparing with an expected object
// then fails without ending the test.
nlohmann::json InputEvent(const std::vector<std::string>& events)
{
    if (events.size() != 1)
        return nlohmann::json();
    return nlohmann::json::parse(events[0])["data"]["lcdData"]["inputScreen"];
}

// The input-screen event as the mirror writes it, from the labels set.
nlohmann::json Input(const char* type, const std::string& value, nlohmann::json labels = nlohmann::json::object())
{
    // labels is a copy, so adding these two keys leaves the caller's object alone. A pair such as
    // {"left", "x"} inside braces becomes a key and its value, which is why the label lists in the
    // tests turn into objects.
    labels["inputValue"] = value;
    labels["type"] = type;
    return labels;
}

// Keeps the simulator's own log lines out of the test output.
dispsim::Options QuietDisplay()
{
    dispsim::Options o;
    o.logToStderr = false;
    return o;
}

// The bus edition for the length of a test.
struct BusEdition {
    // The existing instance has to go first, so that the next one is set up from the bus article.
    BusEdition()
    {
        AmI::releaseInstance();
        AmI::instance(AmI::_busArticles.at(0));
    }
    // Runs on an early return from a failed ASSERT as well, so the bus edition does not leak into
    // later tests.
    ~BusEdition() { AmI::releaseInstance(); }
};

} // namespace

// Sums are in hundredths: 150050 reads "1 500,50 руб.", and a whole sum such as 150000 drops its
// fraction. The change after a consumption is the exception and keeps it, "1 000,00 руб.". The
// operation kind picks the wording, and for the end of a cash return it also decides whether there
// is a sum line (2), none (4) or no screen at all (1).
TEST_F(LcdTest, PaymentNotificationsDrawTheirLinesAndSendTheirEvent)
{
    make();
    // Neither of the two masks the deposit screen has a word for; its middle line then stays
    // empty, but the line itself is kept.
    const DYNAMIC_MASK& other = CONFIG_VER;
    const char* C = "NOTIFICATION_SALE_CONFIRM";
    const char* F = "NOTIFICATION_SALE_FINISH";
    const char* S = "NOTIFICATION_SALE_FINISH_SUM";
    const char* R = "UNDEFINED";  // the route kind has no name in the event
    // The text is split at line feeds and the sum follows as a line of its own. An empty text adds
    // no line, an empty line in the middle is kept, and a final feed adds nothing: "a\n\nb\n"
    // gives "a", "" and "b".
    const std::string twoLines = Cp("Оплата картой\nПодтвердите");
    const NotificationCase cases[] = {
        {"card 1 500", [&](Lcd& l) { l.lcd_draw_total_summ_for_card_payment(150000, twoLines); }, C,
         {"Оплата картой", "Подтвердите", "1 500 руб."}},
        {"card 1 500,50", [&](Lcd& l) { l.lcd_draw_total_summ_for_card_payment(150050, twoLines); }, C,
         {"Оплата картой", "Подтвердите", "1 500,50 руб."}},
        {"card, empty text", [](Lcd& l) { l.lcd_draw_total_summ_for_card_consumption(5, ""); }, C, {"0,05 руб."}},
        {"card, empty middle line, final feed",
         [](Lcd& l) { l.lcd_draw_total_summ_for_card_payment_revert(100, "a\n\nb\n"); }, C, {"a", "", "b", "1 руб."}},
        {"card dispatch kind 1", [&](Lcd& l) { l.draw_total_summ_for_card_payment(1, 700, twoLines); }, C,
         {"Оплата картой", "Подтвердите", "7 руб."}},
        {"card dispatch kind 5", [&](Lcd& l) { l.draw_total_summ_for_card_payment(5, 800, twoLines); }, C,
         {"Оплата картой", "Подтвердите", "8 руб."}},
        {"cash return kind 3", [](Lcd& l) { l.lcd_draw_total_summ_for_cash_payment_revert(123456789, 3); }, C,
         {"Оформить возврат", "на сумму", "1 234 567,89 руб."}},
        {"cash return kind 2", [](Lcd& l) { l.lcd_draw_total_summ_for_cash_payment_revert(150000, 2); }, C,
         {"Оформить возврат", "прихода наличными", "на сумму", "1 500 руб."}},
        {"cash return kind 4", [](Lcd& l) { l.lcd_draw_total_summ_for_cash_payment_revert(150000, 4); }, C,
         {"Оформить возврат", "расхода наличными", "на сумму", "1 500 руб."}},
        {"consumption", [](Lcd& l) { l.lcd_draw_total_summ_for_cash_payment_con_sale(100000); }, C,
         {"Оформить", "расход", "на сумму?", "1 000 руб."}},
        {"deposit", [](Lcd& l) { l.lcd_draw_insert_res(INSERTION, 250050); }, C,
         {"Произвести", "внесение", "на сумму?", "2 500,50 руб."}},
        {"withdrawal", [](Lcd& l) { l.lcd_draw_insert_res(RESERVE, 100); }, C,
         {"Произвести", "изъятие", "на сумму?", "1 руб."}},
        {"other mask", [&](Lcd& l) { l.lcd_draw_insert_res(other, 100); }, C,
         {"Произвести", "", "на сумму?", "1 руб."}},
        // 12345678901234567.89 is 20 characters: cut to 15 and "e".
        {"deposit too wide", [](Lcd& l) { l.lcd_draw_insert_res(INSERTION, 1234567890123456789ULL); }, C,
         {"Произвести", "внесение", "на сумму?", "123 456 789 012 345 руб."}},
        {"card return kind 2", [](Lcd& l) { l.lcd_draw_rev_receipt_and_card_return(2); }, F,
         {"Отдайте", "покупателю чек", "возврата прихода"}},
        {"card return kind 4", [](Lcd& l) { l.lcd_draw_rev_receipt_and_card_return(4); }, F,
         {"Отдайте", "покупателю чек", "возврата расхода"}},
        {"card return kind 1", [](Lcd& l) { l.lcd_draw_rev_receipt_and_card_return(1); }, F,
         {"Отдайте", "покупателю чек"}},
        {"cash return end kind 2", [](Lcd& l) { l.lcd_draw_rev_receipt_and_cash_return(150050, 2); }, S,
         {"Отдайте", "покупателю чек", "возврата и сумму", "1 500,50 руб."}},
        {"cash return end kind 4", [](Lcd& l) { l.lcd_draw_rev_receipt_and_cash_return(150050, 4); }, F,
         {"Отдайте", "покупателю чек", "возврата расхода"}},
        {"cash return end kind 1", [](Lcd& l) { l.lcd_draw_rev_receipt_and_cash_return(150050, 1); }, nullptr, {}},
        {"consumption change", [](Lcd& l) { l.lcd_draw_con_receipt_and_cash_return(100000); }, S,
         {"Отдайте", "покупателю чек", "расхода и сумму", "1 000,00 руб."}},
        {"route zone", [](Lcd& l) { EXPECT_EQ(l.drawBusRouteScreen(Cp("Маршрут 7"), false), Display::LCD_OK); }, R,
         {"Укажите", "тарифную зону"}},
        {"route fare", [](Lcd& l) { EXPECT_EQ(l.drawBusRouteScreen(Cp("Маршрут 7"), true), Display::LCD_OK); }, R,
         {"Введите стоимость", "проезда"}},
    };
    for (const NotificationCase& c : cases) {
        // Each case starts from a cleared display, so a changed picture can come from its own call
        // alone, and the call that draws nothing must leave exactly this picture.
        lcd->displayClear();
        lcd->displayUpdate();
        const std::vector<uint8_t> before = Unclocked(framebuffer());
        c.call(*lcd);
        const std::vector<std::string> got = events();
        if (!c.type) {
            EXPECT_TRUE(got.empty()) << c.name;
            EXPECT_EQ(Unclocked(framebuffer()), before) << c.name;
            // Skips the checks below, which need an event.
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0], NotificationEvent(c.type, c.lines)) << c.name;
        EXPECT_NE(Unclocked(framebuffer()), before) << c.name;
    }
    // The route screens put their status text into the status bar.
    const auto statusBand = [&](const char* status) {
        lcd->drawBusRouteScreen(Cp(status), true);
        // The bar is redrawn and the display updated explicitly, so that the new status text is in
        // the framebuffer before it is read.
        lcd->displayRedrawStatusBar();
        lcd->displayUpdate();
        const std::vector<uint8_t> fb = Unclocked(framebuffer());
        // 30 rows of 480 pixels at 2 bytes each, 28800 bytes from the top. The rest is left out
        // because the route hint below the bar is the same for each status.
        return std::vector<uint8_t>(fb.begin(), fb.begin() + 30 * 480 * 2);  // the bar's rows
    };
    // The first status is drawn again at the end and must give the same bytes, which shows that
    // the difference in between came from the text and not from repeated drawing.
    const std::vector<uint8_t> seven = statusBand("Маршрут 7");
    EXPECT_NE(statusBand("Маршрут 12"), seven);
    EXPECT_EQ(statusBand("Маршрут 7"), seven);
}

// Under a running loader a screen either draws and sends one event or does neither. The drawing
// ones also stop the loader, except the calculator. The silent ones must leave the loader running,
// so the flag is checked in each case.
TEST_F(LcdTest, WhileTheLoaderRunsOnlyTheClosingScreensDraw)
{
    make();
    struct Case {
        const char* name;
        std::function<void(Lcd&)> call;
        bool draws;  // switches the loader off and draws
    };
    // Each screen unlike the one before: the renderer skips a like screen.
    const Case cases[] = {
        {"card payment", [](Lcd& l) { l.lcd_draw_total_summ_for_card_payment(100, "a"); }, true},
        {"card consumption", [](Lcd& l) { l.lcd_draw_total_summ_for_card_consumption(200, "b"); }, true},
        {"card revert", [](Lcd& l) { l.lcd_draw_total_summ_for_card_payment_revert(300, "c"); }, true},
        {"consumption", [](Lcd& l) { l.lcd_draw_total_summ_for_cash_payment_con_sale(100); }, true},
        {"card return end", [](Lcd& l) { l.lcd_draw_rev_receipt_and_card_return(2); }, true},
        {"cash return end", [](Lcd& l) { l.lcd_draw_rev_receipt_and_cash_return(100, 2); }, true},
        {"consumption change", [](Lcd& l) { l.lcd_draw_con_receipt_and_cash_return(100); }, true},
        {"calculator", [](Lcd& l) { l.lcd_draw_calculator("", "12", 0, 0, 1, false); }, true},
        {"cash return", [](Lcd& l) { l.lcd_draw_total_summ_for_cash_payment_revert(100, 2); }, false},
        {"deposit", [](Lcd& l) { l.lcd_draw_insert_res(INSERTION, 100); }, false},
        {"route", [](Lcd& l) { EXPECT_EQ(l.drawBusRouteScreen("", true), Display::LCD_OK); }, false},
        {"route sum", [](Lcd& l) { l.lcd_draw_route_sum_screen(); }, false},
    };
    for (const Case& c : cases) {
        lcd->lcd_need_draw_loader();
        ASSERT_TRUE(lcd->loaderActive) << c.name;
        // Drops what starting the loader may have sent, so the count below belongs to the call.
        // The picture is taken with the loader already on, as that is what a silent screen must
        // leave in place.
        events();
        const std::vector<uint8_t> before = Unclocked(framebuffer());
        c.call(*lcd);
        EXPECT_EQ(events().size(), c.draws ? 1u : 0u) << c.name;
        // Picture and event are checked against the same flag: a screen that sent its event
        // without drawing, or the other way round, fails.
        EXPECT_EQ(Unclocked(framebuffer()) != before, c.draws) << c.name;
        // The calculator draws over the loader without stopping it.
        const bool stopped = c.draws && std::string(c.name) != "calculator";
        EXPECT_EQ(lcd->loaderActive, !stopped) << c.name;
        // Needed after the silent screens and the calculator, which leave the loader on; the next
        // round starts it afresh.
        lcd->lcd_stop_draw_loader();
    }
}

// The payment screen serves two displays in one call: first the cashier's input screen, then two
// text lines for the buyer. The route screen takes no arguments and reads fare, zone name and
// payment form from the AmI instance.
TEST_F(LcdTest, PaymentAndRouteInputScreensFillTheirFields)
{
    make();
    lcd->lcd_draw_payment_screen(150050, "2000");
    std::vector<std::string> got = events();
    ASSERT_EQ(got.size(), 3u);
    // The first event is wrapped in a list of its own, because InputEvent refuses three at once.
    EXPECT_EQ(InputEvent({got[0]}),
              Input("INPUT_VALUE", "2000",
                    {{"topLabel", {{"left", "Итого:"}, {"right", "1 500,50"}}},
                     {"middleLabel", {{"left", "Сумма от покупателя:"}}},
                     {"bottomLabel", {{"center1", "Нажмите \"Ввод\" для оплаты"}}}}));
    EXPECT_EQ(got[1], StringDrawEvent("DISPLAY_BUYER", "BRIGHT_OFF", 1, 1, "Оплата наличными"));
    // The buyer's sum uses a point and no thousands gap, unlike the cashier's "1 500,50", and is
    // padded on the left to 16 characters: 9 blanks and the 7 of "1500.50".
    EXPECT_EQ(got[2], StringDrawEvent("DISPLAY_BUYER", "BRIGHT_OFF", 1, 2, "         1500.50"));

    // The fare is in hundredths and appears as the typed value: 5000 gives "50", 5050 gives
    // "50.50" and 0 gives "0".
    struct RouteCase {
        uint64_t fare;
        bool electronic;
        const char* value;
        const char* hint;
    };
    // A new instance keeps settings of earlier tests out of the tariff used here.
    AmI::releaseInstance();
    AmI* ami = AmI::instance("");
    ami->atp.tariff.goods_name = Cp("Зона А");
    for (const RouteCase& c : {RouteCase{5000, false, "50", "\"Ввод\" оплата (НАЛИЧНЫМИ)"},
                               RouteCase{5050, true, "50.50", "\"Ввод\" оплата (ЭЛЕКТРОННЫМИ)"},
                               RouteCase{0, false, "0", "\"Ввод\" оплата (НАЛИЧНЫМИ)"}}) {
        // These must be set before the draw call, which has no other source for them.
        ami->atp.tariff.pos_sum_display = c.fare;
        ami->atp.electronicPayment = c.electronic;
        lcd->lcd_draw_route_sum_screen();
        EXPECT_EQ(InputEvent(events()), Input("UNDEFINED", c.value,
                                              {{"topLabel", {{"left", "Зона А"}}},
                                               {"bottomLabel", {{"center1", c.hint}}}}))
            << c.fare;
    }
    // Takes the fare and zone set above away from later tests; ami must not be used after this.
    AmI::releaseInstance();
}

// Without price mode the typed text is shown and decides the hint: a short sum or a product offers
// adding it, ten digits offer the search by code, and eight digits offer both. In price mode the
// sum argument is shown instead, so the typed "7" gives way to 5, written "0,05".
TEST_F(LcdTest, CalculatorHintsSumTextsAndEmptyInputScreens)
{
    make();
    const char* add = "Добавить сумму в чек - \"Ввод\"";
    const char* find = "Искать товар по коду - \"Товары\"";
    const char* after = "После введения нажмите \"Ввод\"";
    struct Case {
        const char* name;
        std::string input;
        int64_t sum;
        uint8_t kind;
        bool price;
        nlohmann::json event;  // null: nothing drawn
    };
    const std::string caption = Cp("Свободная цена");
    // Price mode outside the bus edition: the caption above, the sum typed in.
    const auto price = [&](const char* value) {
        // The three labels do not depend on the sum, so the price cases differ just in the value.
        return Input("INPUT_VALUE", value,
                     {{"topLabel", {{"left", "Свободная цена"}}}, {"middleLabel", {{"left", "Цена"}}},
                      {"bottomLabel", {{"center1", after}}}});
    };
    // Of the 20 characters in "99123456789012345678" the last 16 stay, so the newest digits remain
    // visible. For -5 the whole part is 0, which has no sign of its own, yet the minus must be
    // shown. INT64_MIN has no positive counterpart in int64_t, so its sign cannot be removed by
    // plain negation; its text is cut after 16 characters and closed with "E".
    const Case cases[] = {
        {"12,5", "12,5", 0, 1, false, Input("INPUT_SUM", "12,5", {{"bottomLabel", {{"center1", add}}}})},
        {"2*3", "2*3", 0, 1, false, Input("INPUT_SUM", "2*3", {{"bottomLabel", {{"center1", add}}}})},
        {"ten digits", "1234567890", 0, 1, false,
         Input("INPUT_SUM", "1234567890", {{"bottomLabel", {{"center1", find}}}})},
        {"eight digits", "12345678", 0, 1, false,
         Input("INPUT_SUM", "12345678", {{"bottomLabel", {{"center1", add}, {"center2", find}}}})},
        {"last 16 kept", "99123456789012345678", 0, 1, false,
         Input("INPUT_SUM", "3456789012345678", {{"bottomLabel", {{"center1", find}}}})},
        {"-2,50", "", -250, 1, true, price("-2,50")},
        {"-0,05", "", -5, 1, true, price("-0,05")},
        {"0,05", "7", 5, 1, true, price("0,05")},
        {"0,00", "", 0, 1, true, price("0,00")},
        {"wide sum cut with E", "", INT64_MIN, 1, true, price("-922337203685477E")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lcd->lcd_draw_calculator(caption, c.input, c.sum, 0, c.kind, c.price), 0) << c.name;
        EXPECT_EQ(InputEvent(events()), c.event) << c.name;
    }

    // With nothing typed and no price mode a notification asks for the sum, and the sum argument
    // of 100 does not appear. Kinds 2 and 4 share the revert type. Kind 7 is unknown: it leaves a
    // log line and draws nothing.
    struct EmptyCase {
        uint8_t kind;
        const char* type;
    };
    for (const EmptyCase& c : {EmptyCase{1, "NOTIFICATION_SALE_ENTER_SUM"}, EmptyCase{2, "NOTIFICATION_REVERT_ENTER_SUM"},
                               EmptyCase{3, "NOTIFICATION_CONSUMPTION_ENTER_SUM"},
                               EmptyCase{4, "NOTIFICATION_REVERT_ENTER_SUM"}, EmptyCase{7, nullptr}}) {
        lcd->lcd_draw_calculator(caption, "", 100, 0, c.kind, false);
        const std::vector<std::string> got = events();
        if (!c.type) {
            EXPECT_TRUE(got.empty());
            EXPECT_NE(logText().find("lcd_draw_calculator:: UNKNOWN REC TYPE!"), std::string::npos);
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << int(c.kind);
        EXPECT_EQ(got[0], NotificationEvent(c.type, {})) << int(c.kind);
    }

    // The bus edition names the fare and keeps the typed digits.
    BusEdition bus;
    // In the bus edition the sum argument moves into the top label as the fare, 5000 becoming
    // "50,00", and replaces the caption passed in. The value shown is the typed "75".
    lcd->lcd_draw_calculator(caption, "75", 5000, 0, 1, true);
    EXPECT_EQ(InputEvent(events()), Input("INPUT_VALUE", "75",
                                          {{"topLabel", {{"left", "Тариф 50,00 руб."}}},
                                           {"middleLabel", {{"left", "Цена"}}},
                                           {"bottomLabel", {{"center1", after}}}}));
    // A fare of 0 leaves the bare word without a sum.
    lcd->lcd_draw_calculator(caption, "75", 0, 0, 1, true);
    EXPECT_EQ(InputEvent(events())["topLabel"]["left"], "Тариф");
}

// The loader holds back the cashier's screen, but the buyer's two lines must still go out, both as
// events and to the simulated device. The simulator is started before make() so that it is there
// to receive the greeting.
TEST_F(LcdTest, PaymentScreenUnderTheLoaderStillShowsTheBuyerTheSum)
{
    dispsim::DisplaySim sim(QuietDisplay());
    std::string error;
    ASSERT_TRUE(sim.start(LcdRoot().path(), &error)) << error;
    make();
    // Waiting here matters for clearRecord below: a greeting that came in after the clearing would
    // be taken for the payment text.
    ASSERT_TRUE(sim.waitForHistory(1, 1, 3s));  // the greeting
    lcd->lcd_need_draw_loader();
    ASSERT_TRUE(lcd->loaderActive);
    events();
    const std::vector<uint8_t> before = Unclocked(framebuffer());
    sim.clearRecord();

    lcd->lcd_draw_payment_screen(123450, "1300");
    EXPECT_EQ(Unclocked(framebuffer()), before);
    const std::vector<std::string> got = events();
    // Without the loader the same call sends three events; the missing one is the cashier's input
    // screen.
    ASSERT_EQ(got.size(), 2u);  // the buyer's lines only
    EXPECT_EQ(got[0], StringDrawEvent("DISPLAY_BUYER", "BRIGHT_OFF", 1, 1, "Оплата наличными"));
    EXPECT_EQ(got[1], StringDrawEvent("DISPLAY_BUYER", "BRIGHT_OFF", 1, 2, "         1234.50"));
    // The device text may arrive after the call has returned, so each line is waited for, up to 3
    // seconds, before it is read.
    ASSERT_TRUE(sim.waitForHistory(0, 1, 3s));
    ASSERT_TRUE(sim.waitForHistory(1, 1, 3s));
    // The device line has two more blanks in front than the event: 2 + 16 characters here, and 2 +
    // 9 = 11 blanks before the sum in the next line.
    EXPECT_EQ(sim.text(0), "  " + Cp("Оплата наличными"));
    EXPECT_EQ(sim.text(1), std::string(11, ' ') + "1234.50");
    EXPECT_TRUE(lcd->loaderActive);
    // The simulator is a local object and goes away at the end of this test, so the loader is
    // stopped while it still exists.
    lcd->lcd_stop_draw_loader();
}

// The message needs at least three lines. Two are refused as a whole, with a log entry and no
// partial output; of four, the first three are written to rows 1 to 3 and the last is dropped.
TEST_F(LcdTest, CardMessageWritesThreeLinesOfTheTextFrame)
{
    make();
    lcd->lcd_draw_card_pay_msg("one\ntwo");
    EXPECT_TRUE(events().empty());
    EXPECT_NE(logText().find("STR VECTOR SIZE ERROR!!!"), std::string::npos);

    lcd->lcd_draw_card_pay_msg("one\ntwo\nthree\nfour");
    const std::vector<std::string> got = events();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], StringDrawEvent("DISPLAY_CASHIER", "BRIGHT_OFF", 1, 1, "one"));
    EXPECT_EQ(got[1], StringDrawEvent("DISPLAY_CASHIER", "BRIGHT_OFF", 1, 2, "two"));
    EXPECT_EQ(got[2], StringDrawEvent("DISPLAY_CASHIER", "BRIGHT_OFF", 1, 3, "three"));
}

// The three pictures cover the input screen with its labels, a notification with a sum line, and
// the calculator with both hints, which eight digits bring up.
TEST_F(LcdTest, GoldenPicturesOfThePaymentReturnAndCalculatorScreens)
{
    make();
    struct Case {
        const char* name;
        std::function<void(Lcd&)> call;
    };
    const Case cases[] = {
        {"pay_cash", [](Lcd& l) { l.lcd_draw_payment_screen(150050, "2000"); }},
        {"pay_return_change", [](Lcd& l) { l.lcd_draw_rev_receipt_and_cash_return(150050, 2); }},
        {"pay_calculator", [](Lcd& l) { l.lcd_draw_calculator("", "12345678", 0, 0, 1, false); }},
    };
    for (const Case& c : cases) {
        // The screens before must not show through, as the pictures are compared whole.
        lcd->displayClear();
        c.call(*lcd);
        // Fails before the comparison if the screen stayed silent, and takes the events so that
        // the next case counts its own.
        ASSERT_FALSE(events().empty()) << c.name;
        expectGolden(c.name);
    }
}
