// The sale screen through the real colour display on the framebuffer file:
// the window that keeps the cursor visible (also past 256 positions), the
// quantity, price and description texts of both receipt models, the bar
// with the total or the quantity hint, the loader's silence, the refused
// windows, and the screen's event and picture.
#include "EncodeConvertor.h"
#include "positions.h"
#include "receipt_new.h"
#include "lcd_unclocked.h"
#include "test_lcd_fixture.h"

#include <nlohmann/json.hpp>

namespace {

// The position fields and the description texts are held in CP866, while the mirrored events carry
// UTF-8, so literals go through here on the way in and are compared raw against an event.
std::string Cp(const char* utf8) { return toCp866(utf8); }

constexpr uint64_t kWeight = 64;  // goods type bit of weight goods

// A good sold by the piece: the quantity is a plain count (3 shows as "3") and the total is in
// kopecks (1500 shows as "15,00"). The goods type keeps its default, so the weight bit is not set
// here.
Position_new Piece(const std::string& name, uint64_t quantity, uint64_t total)
{
    Position_new p;
    p.goods_name = Cp(name.c_str());
    p.measure = Cp("шт");
    p.quantity = quantity;
    p.total_pos_sum = total;
    return p;
}

// Starts from Piece and then overrides the measure, so the order matters. What the quantity means
// depends on the last two settings: 1500 "кг" without scales shows as "1,500", while 250 "г" from
// the scales shows as "250".
Position_new Weighed(uint64_t quantity, const char* measure, bool scales, uint64_t total)
{
    Position_new p = Piece("Сыр", quantity, total);
    p.goods_type = kWeight;
    p.measure = Cp(measure);
    p.is_scale_use = scales;
    return p;
}

// All rows share one name, so the number in "3.Товар" can come only from the screen. The total is
// a fixed 123456 that does not match the sum of the rows; "1 234,56" on the bar therefore shows
// that the field is used as given and not added up.
Receipt_new ReceiptOf(size_t n)
{
    Receipt_new r;
    for (size_t i = 1; i <= n; ++i)
        r.positions.push_back(Piece("Товар", 1, 100 * i));
    r.TOTAL_SUM_DISPLAY = 123456;
    return r;
}

// Gives a null value unless exactly one event came. An event of another kind also ends as null,
// because operator[] on a non-const object adds a missing key as null. Callers that go on to read
// rows should rule out null first.
nlohmann::json SalesEvent(const std::vector<std::string>& events)
{
    if (events.size() != 1)
        return nlohmann::json();
    return nlohmann::json::parse(events[0])["data"]["lcdData"]["salesListScreen"];
}

// The argument is const, so operator[] needs "items" to be there; a null screen must be stopped
// before this call.
std::vector<std::string> Names(const nlohmann::json& screen)
{
    std::vector<std::string> names;
    for (const nlohmann::json& item : screen["items"])
        names.push_back(item["name"]);
    return names;
}

} // namespace

// The window is in and out: the call moves it just far enough to hold the cursor, clips it to the
// list and reports it back through the two references.
TEST_F(LcdTest, SaleWindowFollowsTheCursorAndRefusesWhatItCannotShow)
{
    make();
    struct Case {
        const char* name;
        size_t positions;
        int current;
        // Both ends count from 1 and are inclusive, so 1..3 is three rows.
        uint16_t first, last;          // in
        bool result;
        // Checked for refused calls too: cursor 4 in a list of 3 is refused, yet the window has
        // already moved to 2..4.
        uint16_t firstOut, lastOut;
        std::vector<std::string> rows;  // shown names; none when nothing is drawn
        // The row within the window, counted from 1: current - firstOut + 1, so cursor 280 in
        // 278..280 is row 3.
        int selected;
        const char* log;
    };
    // A cursor below the window becomes its last row (5 gives 5 - 2 = 3, so 3..5); one above
    // becomes its first row (1 gives 1..3); one inside leaves it alone. The 300-position cases use
    // numbers that do not fit in eight bits: 280 cut to a byte would be 24 and the wrong rows
    // would show.
    const Case cases[] = {
        {"5, current 5 from 1..3", 5, 5, 1, 3, true, 3, 5, {"3.Товар", "4.Товар", "5.Товар"}, 3, nullptr},
        {"5, current 1 from 3..5", 5, 1, 3, 5, true, 1, 3, {"1.Товар", "2.Товар", "3.Товар"}, 1, nullptr},
        {"5, current 4 inside 3..5", 5, 4, 3, 5, true, 3, 5, {"3.Товар", "4.Товар", "5.Товар"}, 2, nullptr},
        {"2, stale 0..0", 2, 2, 0, 0, true, 1, 2, {"1.Товар", "2.Товар"}, 2, nullptr},
        {"3, stale 1..9", 3, 1, 1, 9, true, 1, 3, {"1.Товар", "2.Товар", "3.Товар"}, 1, nullptr},
        {"300, current 280", 300, 280, 1, 3, true, 278, 280, {"278.Товар", "279.Товар", "280.Товар"}, 3, nullptr},
        {"300, current 257 from 278..280", 300, 257, 278, 280, true, 257, 259, {"257.Товар", "258.Товар", "259.Товар"},
         1, nullptr},
        {"3, current 0", 3, 0, 1, 3, false, 1, 3, {}, 0,
         ": Выход из отрисовки, numOfStrings = 3, размер списка = 3, тек позиция(>0) = 0 "},
        {"empty", 0, 1, 1, 3, false, 1, 3, {}, 0,
         ": Выход из отрисовки, numOfStrings = 0, размер списка = 0, тек позиция(>0) = 1 "},
        {"3, current 4", 3, 4, 1, 3, false, 2, 4, {}, 0, "ERROR: listIndex > size of list"},
    };
    for (const Case& c : cases) {
        const Receipt_new receipt = ReceiptOf(c.positions);
        lcd->displayClear();
        lcd->displayUpdate();
        // Taken after the clear, so it is the reference both ways: a refused call must leave it as
        // it is and an accepted one must change it.
        const std::vector<uint8_t> before = Unclocked(framebuffer());
        // Copies, because the call writes to its window arguments and the case table is const.
        uint16_t first = c.first, last = c.last;
        EXPECT_EQ(lcd->drawSalesList(receipt, c.current, first, last, ""), c.result) << c.name;
        EXPECT_EQ(first, c.firstOut) << c.name;
        EXPECT_EQ(last, c.lastOut) << c.name;
        const std::vector<std::string> got = events();
        // No expected rows marks a refused case. Such a case must name a log text, since a null
        // pointer cannot be passed to find.
        if (c.rows.empty()) {
            EXPECT_TRUE(got.empty()) << c.name;
            EXPECT_EQ(Unclocked(framebuffer()), before) << c.name;
            EXPECT_NE(logText().find(c.log), std::string::npos) << c.name;
            continue;
        }
        const nlohmann::json screen = SalesEvent(got);
        // Has to stop the test here: Names below reads from a const value and cannot cope with
        // null.
        ASSERT_FALSE(screen.is_null()) << c.name;
        EXPECT_EQ(Names(screen), c.rows) << c.name;
        EXPECT_EQ(screen["selectedItem"], c.selected) << c.name;
        EXPECT_EQ(screen["totalSum"], "1 234,56") << c.name;
        EXPECT_NE(Unclocked(framebuffer()), before) << c.name;
    }
}

TEST_F(LcdTest, SaleRowsShowQuantityAndPriceOfBothReceiptModels)
{
    make();
    struct Case {
        const char* name;
        Position_new position;
        const char* count;
        const char* price;
    };
    // Kind 1 takes the discount as a sum in kopecks: 1000 - 100 = 900, shown as "9,00". Kind 0,
    // below, takes it as a percentage.
    Position_new kindOne = Weighed(1000, "кг", false, 1000);
    kindOne.discountType = 1;
    kindOne.discountSum = 100;
    Position_new percent = Weighed(1000, "кг", false, 1000);
    percent.discountType = 0;
    percent.discountSum = 15;  // 15 % of 10,00 = 1,50
    // A discount of 50,00 on a total of 10,00 must stop at "0,00" and not go below zero.
    Position_new tooBig = Weighed(1000, "кг", false, 1000);
    tooBig.discountType = 1;
    tooBig.discountSum = 5000;
    Position_new pieceDiscount = Piece("Хлеб", 2, 1500);
    pieceDiscount.discountType = 1;
    pieceDiscount.discountSum = 5000;  // a piece good's total is shown as it is
    // Scale quantities count grams: 375 in "кг" is divided by 1000 to "0,375", 2500000 in "т" by
    // 1000000 to "2,500", and "г" stays as it is. A whole result loses its fraction, so 1000
    // without scales is "1" and not "1,000".
    const Case cases[] = {
        {"kg, no scales", Weighed(1500, "кг", false, 100), "1,500", "1,00"},
        {"grams from the scales", Weighed(250, "г", true, 100), "250", "1,00"},
        {"tonnes from the scales", Weighed(2500000, "т", true, 100), "2,500", "1,00"},
        {"kg from the scales", Weighed(375, "кг", true, 100), "0,375", "1,00"},
        {"piece", Piece("Хлеб", 3, 987650), "3", "9 876,50"},
        {"15 roubles", Piece("Хлеб", 1, 1500), "1", "15,00"},
        {"5 kopecks", Piece("Хлеб", 1, 5), "1", "0,05"},
        {"weighed, discount of kind 1", kindOne, "1", "9,00"},
        {"weighed, discount in percent", percent, "1", "8,50"},
        {"weighed, discount above the total", tooBig, "1", "0,00"},
        {"piece with a discount", pieceDiscount, "2", "15,00"},
    };
    for (const Case& c : cases) {
        Receipt_new receipt;
        receipt.positions.push_back(c.position);
        // Starting from 0..0 in each case lets the screen work out the window itself, so no case
        // depends on the one before.
        uint16_t first = 0, last = 0;
        ASSERT_TRUE(lcd->drawSalesList(receipt, 1, first, last, "")) << c.name;
        const nlohmann::json screen = SalesEvent(events());
        ASSERT_EQ(screen["items"].size(), 1u) << c.name;
        EXPECT_EQ(screen["items"][0]["count"], c.count) << c.name;
        EXPECT_EQ(screen["items"][0]["price"], c.price) << c.name;
    }

    // The older list: every quantity scaled, the total as it stands.
    Positions list;
    // One object serves for both rows: push_back copies it, and the later assignments change only
    // what differs, so the second row is also named "Молоко".
    Positions::Position line;
    line.goods.name = Cp("Молоко");
    line.goods.measure = Cp("шт");
    // Thousandths even for "шт": 2000 shows as "2" here, whereas the newer model holds a plain 2
    // for two pieces.
    line.quantity = 2000;
    line.total_sum_pos = 987650;
    list.positions.push_back(line);
    line.quantity = 1500;
    line.goods.measure = Cp("кг");
    line.total_sum_pos = 5;
    list.positions.push_back(line);
    list.to_pay = 987655;
    uint16_t first = 0, last = 0;
    ASSERT_TRUE(lcd->lcd_draw_revert_screen(list, 2, first, last, 0, Cp("Скидка 0,00")));
    const nlohmann::json screen = SalesEvent(events());
    ASSERT_EQ(screen["items"].size(), 2u);
    EXPECT_EQ(screen["items"][0]["name"], "1.Молоко");
    EXPECT_EQ(screen["items"][0]["count"], "2");
    EXPECT_EQ(screen["items"][0]["price"], "9 876,50");
    EXPECT_EQ(screen["items"][1]["count"], "1,500");
    EXPECT_EQ(screen["items"][1]["price"], "0,05");
    EXPECT_EQ(screen["selectedItem"], 2);
    EXPECT_EQ(screen["totalSum"], "9 876,55");
    EXPECT_EQ(screen["subscript"], "Скидка 0,00");
}

// The description is built from the payment method, then the discount, then the margin. Sums are
// written with a point here ("100.00"), unlike the comma in the price column.
TEST_F(LcdTest, SaleDescriptionsNameMethodDiscountAndMargin)
{
    make();
    struct Case {
        const char* name;
        std::function<void(Position_new&)> set;
        const char* text;
    };
    // With several method flags set, one is named: the agent wins over the prepayment. The
    // discount sum printed comes from discount and not from discountSum, as the percent case
    // shows: 120 gives "1.20" although discountSum is 10. The blank after a method stays even when
    // nothing follows.
    const Case cases[] = {
        {"prepayment and discount",
         [](Position_new& p) {
             p.clc_prepayment = true;
             p.prepayment = 10000;
             p.discount = 500;
             p.discountType = 1;
             p.discountSum = 500;
             p.discountName = Cp("Акция");
         },
         "Предоплата 100.00 Скидка 5.00 Акция"},
        {"agent before prepayment",
         [](Position_new& p) {
             p.clc_pl_agent = true;
             p.clc_prepayment = true;
         },
         "Пл. агент "},
        {"full prepayment", [](Position_new& p) { p.clc_full_prepayment = true; }, "Предопл. 100% "},
        {"advance", [](Position_new& p) { p.clc_imprest = true; }, "Аванс "},
        {"full credit", [](Position_new& p) { p.clc_full_credit = true; }, "Кредит 100% "},
        {"credit and percent discount",
         [](Position_new& p) {
             p.clc_credit = true;
             p.credit = 250;
             p.discount = 120;
             p.discountType = 0;
             p.discountSum = 10;
             p.discountName = Cp("Клуб");
         },
         "Кредит 2.50 Скидка 1.20 Клуб"},
        {"margin", [](Position_new& p) {
             p.marginName = Cp("Наценка");
             p.marginSum = 1550;
         },
         "Наценка 15.50"},
        {"nothing", [](Position_new&) {}, ""},
    };
    for (const Case& c : cases) {
        // The index counts from 1, so 2 means list[1]. The first position stays untouched; reading
        // it by mistake would give an empty text and fail the cases that expect one.
        std::vector<Position_new> list(2);
        c.set(list[1]);
        EXPECT_EQ(lcd->get_spec_method_name(list, 2), Cp(c.text)) << c.name;
    }

    // Beyond the list: logged, empty; the row is still drawn.
    EXPECT_EQ(lcd->get_spec_method_name(std::vector<Position_new>(1), 2), "");
    EXPECT_NE(logText().find("Stack overflow!"), std::string::npos);

    // The older list: no blank after the discount, the pairs' sums glued to their names.
    Positions list;
    Positions::Position line;
    line.clc_credit = true;
    line.credit = 100;
    line.discount = 500;
    line.discountName = Cp("Акция");
    line.discountSum = 300;
    line.marginName = Cp("Наценка");
    line.marginSum = 200;
    list.positions.push_back(line);
    EXPECT_EQ(lcd->get_spec_method_name(list, 1), Cp("Кредит 1.00 Скидка 5.00Акция3.00Наценка2.00"));
    // Positions count from 1, so 0 names none and gives an empty text.
    EXPECT_EQ(lcd->get_spec_method_name(list, 0), "");

    // Without a converter nothing can be written.
    lcd->convert.reset();
    // The same call gave the full text above, so the empty result is due to the missing converter
    // alone. Keep this step last, as the display has no converter from here on.
    EXPECT_EQ(lcd->get_spec_method_name(list, 1), "");
    EXPECT_NE(logText().find("nullptr!"), std::string::npos);
}

TEST_F(LcdTest, SaleBarShowsTheTotalOrTheQuantityHint)
{
    make();
    Receipt_new receipt = ReceiptOf(2);
    Positions unused;
    uint16_t first = 0, last = 0;
    // Both models are passed, but the older list is empty; the total must therefore come from the
    // receipt.
    ASSERT_TRUE(lcd->lcd_draw_sales_screen(unused, 2, receipt, first, last, Cp("Скидка 5%")));
    nlohmann::json screen = SalesEvent(events());
    EXPECT_EQ(screen["totalSum"], "1 234,56");
    EXPECT_EQ(screen["subscript"], "Скидка 5%");
    const std::vector<uint8_t> totalShown = Unclocked(framebuffer());

    // While a quantity is being entered the hint takes the place of the total, and the subscript
    // is dropped even though the call still passes one.
    lcd->multiplyMode = true;
    ASSERT_TRUE(lcd->drawSalesList(receipt, 2, first, last, Cp("Скидка 5%")));
    screen = SalesEvent(events());
    EXPECT_EQ(screen["totalSum"], "Сохранить количество - \"Ввод\"");
    EXPECT_EQ(screen["subscript"], "");
    EXPECT_NE(Unclocked(framebuffer()), totalShown);
}

TEST_F(LcdTest, WhileTheLoaderRunsTheSaleScreenMovesItsWindowAndDrawsNothing)
{
    make();
    const Receipt_new receipt = ReceiptOf(5);
    uint16_t first = 1, last = 3;
    ASSERT_TRUE(lcd->drawSalesList(receipt, 1, first, last, ""));
    // events() hands over what has gathered since the last call, so calling it and ignoring the
    // result clears the queue. It is done again once the loader has started, so that the emptiness
    // check covers the sale call alone.
    events();
    lcd->lcd_need_draw_loader();
    ASSERT_TRUE(lcd->loaderActive);
    events();
    const std::vector<uint8_t> before = Unclocked(framebuffer());
    // The result is true although nothing is drawn, and the window still moves from 1..3 to 3..5,
    // so the next real drawing starts from the right rows.
    EXPECT_TRUE(lcd->drawSalesList(receipt, 5, first, last, ""));
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 5);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(Unclocked(framebuffer()), before);
    lcd->lcd_stop_draw_loader();
}

TEST_F(LcdTest, GoldenPictureAndEventOfTheSaleScreen)
{
    make();
    Receipt_new receipt;
    Position_new milk = Piece("Молоко 3,2%", 3, 26970);
    // The row price is the total less the discount: 98765 - 500 = 98265, shown as "982,65".
    Position_new cheese = Weighed(1500, "кг", false, 98765);
    cheese.clc_prepayment = true;
    cheese.prepayment = 10000;
    cheese.discount = 500;
    cheese.discountType = 1;
    cheese.discountSum = 500;
    cheese.discountName = Cp("Акция");
    receipt.positions = {milk, cheese, Piece("Хлеб", 1, 4500)};
    // The row totals before the discount: 26970 + 98765 + 4500 = 130235. The screen prints this
    // field and does not work it out from the rows.
    receipt.TOTAL_SUM_DISPLAY = 130235;
    uint16_t first = 0, last = 0;
    lcd->displayClear();
    ASSERT_TRUE(lcd->drawSalesList(receipt, 2, first, last, Cp("Скидка 5,00")));
    const std::vector<std::string> got = events();
    ASSERT_EQ(got.size(), 1u);
    // Compared as text, so the key order and the four-space indent count as well as the values.
    EXPECT_EQ(got[0], R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_CASHIER",
            "salesListScreen": {
                "items": [
                    {
                        "count": "3",
                        "description": "",
                        "name": "1.Молоко 3,2%",
                        "price": "269,70"
                    },
                    {
                        "count": "1,500",
                        "description": "Предоплата 100.00 Скидка 5.00 Акция",
                        "name": "2.Сыр",
                        "price": "982,65"
                    },
                    {
                        "count": "1",
                        "description": "",
                        "name": "3.Хлеб",
                        "price": "45,00"
                    }
                ],
                "selectedItem": 2,
                "subscript": "Скидка 5,00",
                "totalSum": "1 302,35"
            }
        }
    },
    "type": "LCD"
})");
    expectGolden("sale_screen");

    // A stale window over two positions starts afresh: both rows, the second selected.
    receipt.positions.resize(2);
    // The call above left a valid window here; it is set back to 0..0 to make it stale again. The
    // total is not changed with the rows, so this picture still carries 1 302,35.
    first = last = 0;
    lcd->displayClear();
    ASSERT_TRUE(lcd->drawSalesList(receipt, 2, first, last, ""));
    EXPECT_EQ(SalesEvent(events())["selectedItem"], 2);
    expectGolden("sale_stale_window");
}
