// The screen event mirror: each builder's text compared byte for byte (keys
// sorted, four-space indent, null for empty arrays, no final newline), the
// three name tables and their "UNDEFINED", and what is and is not converted.
#include "EncodeConvertor.h"
#include "test_lcd_fixture.h"

#include <functional>

namespace {

// Literals here are UTF-8, while the screen code takes most of its text in CP866, so input passes
// through this first. The expected events hold UTF-8 again, which means a builder that stopped
// converting a field back would fail the comparison.
std::string Cp(const char* utf8) { return toCp866(utf8); }

// One round of the byte-for-byte test: build must leave exactly one event on the fixture, and its
// whole text must equal expected. The name only labels a failure.
struct EventCase {
    const char* name;
    std::function<void(Lcd&)> build;
    const char* expected;
};

} // namespace

TEST_F(LcdTest, EveryBuilderWritesItsEventByteForByte)
{
    make();
    Display::ListItem row;
    row.text = Cp("Продажа");
    row.subscript = Cp("наличные");
    row.right_text = "12,00";
    // NO_PICTURE has no entry in pictureIdNames, so this row must come out with the imageId
    // "UNDEFINED".
    row.image_id = NO_PICTURE;
    Display::ListItem marked;
    // Subscript and right text stay unset here; the expected item still carries both keys, with
    // empty strings.
    marked.text = "B";
    marked.image_id = CHECK_MARK;
    marked.isDisabled = true;
    // The colour has no key in the expected item, so this value pins that it stays out of the
    // event.
    marked.text_color = 0xFF0000;
    Display::InputParam phone;
    phone.lb_middle_center = Cp("Телефон");
    phone.lb_bottom_center_2 = "OK";
    // This is the one top label the phone case sets, and the expected event has no topLabel object
    // at all. A label object appears only when a field that is sent fills it.
    phone.lb_top_middle_left = "not sent";
    phone.input_value = "+7900";
    phone.input_value_left = "not sent";
    // No value is set, yet inputValue is expected as an empty string, while the unset middle and
    // bottom labels leave no object behind.
    Display::InputParam sum;
    sum.lb_top_left = "L";
    sum.lb_top_right = "R";
    Display::SaleItem sale;
    sale.name = Cp("Хлеб");
    sale.price = "45,00";
    sale.description = "";
    sale.count = "1 шт";  // UTF-8 already: passed as it is
    // Neither the weight flag nor the measure below reaches the event: the expected item has just
    // count, description, name and price.
    sale.isWeight = true;
    sale.measure = "kg";
    Display::ScrollItem head("Чек №1");  // scroll lines come converted
    head.header = true;
    head.alignCenter = true;
    Display::XreportParam x;
    x.cash_in_final = "100,00";
    x.advent = Cp("Приход");
    x.advent_return = "0";
    x.reserve = "1";
    x.insertion = "2";
    // Filled to show that it is dropped: the expected xReportScreen has five keys and none of them
    // carries this text.
    x.cash_on_top = "not sent";
    Display::TextParam withEmpty;
    withEmpty.param.emplace_back("A");
    // An empty line is still a line: the text array must be "A" followed by "", whereas a
    // parameter list with no lines at all gives null.
    withEmpty.param.emplace_back("");
    withEmpty.imgPath = "ico/ok.png";

    // The raw strings are compared as they stand, so reindenting them breaks the test. Keys are in
    // alphabetical order, which is why dateTimeScreen comes before display while the other screens
    // follow it. The lambdas capture the locals above by reference, so the table must not outlive
    // this test body. The last case casts 3 and 5 into the brightness and display types and
    // expects BRIGHT_ON and DISPLAY_BUYER.
    const EventCase cases[] = {
        {"list without rows", [](Lcd& l) { l.lcdEventList({}, 0); }, R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_CASHIER",
            "listScreen": {
                "curPos": 0,
                "items": null
            }
        }
    },
    "type": "LCD"
})"},
        {"list rows", [&](Lcd& l) { l.lcdEventList({row, marked}, 1); }, R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_CASHIER",
            "listScreen": {
                "curPos": 1,
                "items": [
                    {
                        "imageId": "UNDEFINED",
                        "is_disabled": false,
                        "rightText": "12,00",
                        "subscript": "наличные",
                        "text": "Продажа"
                    },
                    {
                        "imageId": "CHECK_MARK",
                        "is_disabled": true,
                        "rightText": "",
                        "subscript": "",
                        "text": "B"
                    }
                ]
            }
        }
    },
    "type": "LCD"
})"},
        {"notification kind 29", [](Lcd& l) { l.lcdEventNotification({}, NOTIFICATION_QR_CODE); }, R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_CASHIER",
            "notificationScreen": {
                "img": "",
                "text": null,
                "type": "UNDEFINED"
            }
        }
    },
    "type": "LCD"
})"},
        {"notification kind 0 keeps empty lines",
         [&](Lcd& l) { l.lcdEventNotification(withEmpty, NOTIFICATION_UNDEFINED); }, R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_CASHIER",
            "notificationScreen": {
                "img": "ico/ok.png",
                "text": [
                    "A",
                    ""
                ],
                "type": "NOTIFICATION_UNDEFINED"
            }
        }
    },
    "type": "LCD"
})"},
        {"input phone", [&](Lcd& l) { l.lcdEventInputScreen(phone, INPUT_PHONE); }, R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_CASHIER",
            "inputScreen": {
                "bottomLabel": {
                    "center2": "OK"
                },
                "inputValue": "+7900",
                "middleLabel": {
                    "center": "Телефон"
                },
                "type": "UNDEFINED"
            }
        }
    },
    "type": "LCD"
})"},
        {"input sum", [&](Lcd& l) { l.lcdEventInputScreen(sum, INPUT_SUM); }, R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_CASHIER",
            "inputScreen": {
                "inputValue": "",
                "topLabel": {
                    "left": "L",
                    "right": "R"
                },
                "type": "INPUT_SUM"
            }
        }
    },
    "type": "LCD"
})"},
        {"sales list", [&](Lcd& l) { l.lcdEventSalesList({sale}, 0, "45,00", Cp("Итог")); }, R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_CASHIER",
            "salesListScreen": {
                "items": [
                    {
                        "count": "1 шт",
                        "description": "",
                        "name": "Хлеб",
                        "price": "45,00"
                    }
                ],
                "selectedItem": 0,
                "subscript": "Итог",
                "totalSum": "45,00"
            }
        }
    },
    "type": "LCD"
})"},
        {"scroll", [&](Lcd& l) { l.lcdEventScroll({head}, 3, 7, true); }, R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_CASHIER",
            "scrollScreen": {
                "items": [
                    {
                        "alignCenter": true,
                        "footer": false,
                        "header": true,
                        "text": "Чек №1"
                    }
                ],
                "itemsCount": 7,
                "needDrawScroll": true,
                "scroll": 3
            }
        }
    },
    "type": "LCD"
})"},
        {"menu", [&](Lcd& l) { l.lcdEventMenu({row}, 2); }, R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_CASHIER",
            "menuScreen": {
                "curPos": 2,
                "items": [
                    "Продажа"
                ]
            }
        }
    },
    "type": "LCD"
})"},
        {"x report", [&](Lcd& l) { l.lcdEventXreport(x); }, R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_CASHIER",
            "xReportScreen": {
                "advent": "Приход",
                "adventReturn": "0",
                "cashInFinal": "100,00",
                "insertion": "2",
                "reserve": "1"
            }
        }
    },
    "type": "LCD"
})"},
        {"date time", [](Lcd& l) { l.lcdEventDateTimeScreen(4, {"18.12.2026", "12:34"}); }, R"({
    "data": {
        "lcdData": {
            "dateTimeScreen": {
                "curPos": 4,
                "date": "18.12.2026",
                "time": "12:34"
            },
            "display": "DISPLAY_CASHIER"
        }
    },
    "type": "LCD"
})"},
        {"string on a nonzero display and brightness",
         [](Lcd& l) { l.stringDrawEvent(static_cast<Lcd::bright_t>(3), 4, "", 9, static_cast<Lcd::display_t>(5)); },
         R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_BUYER",
            "string_draw": {
                "bright": "BRIGHT_ON",
                "start_pos": 9,
                "string_number": 4,
                "text": ""
            }
        }
    },
    "type": "LCD"
})"},
    };
    for (const EventCase& c : cases) {
        c.build(*lcd);
        // Taken once per round: a count of one can hold in later rounds only because the events of
        // earlier rounds are no longer returned.
        const std::vector<std::string> got = events();
        // Fatal, since got[0] below would read past the end of an empty vector. The cases after a
        // failing one are then not run.
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0], c.expected) << c.name;
    }
}

TEST_F(LcdTest, NameTablesCoverTheirValuesAndNothingElse)
{
    make();
    // The exact size catches an added name that the spot checks below would miss.
    ASSERT_EQ(lcd->notificationNames.size(), 27u);
    // With at(), a missing name fails the test; operator[] on a standard map would quietly add an
    // empty entry and change the size.
    EXPECT_EQ(lcd->notificationNames.at(NOTIFICATION_WARNING), "NOTIFICATION_WARNING");
    EXPECT_EQ(lcd->notificationNames.at(NOTIFICATION_KABINET), "NOTIFICATION_KABINET");
    // These five values lie just past the named ones. The event for kind 29 above shows the result
    // of such a gap: the type "UNDEFINED", which differs from the real name
    // "NOTIFICATION_UNDEFINED" of kind 0.
    for (int k = 27; k <= 31; ++k)
        EXPECT_EQ(lcd->notificationNames.count(static_cast<NOTIFICATIONS>(k)), 0u) << k;
    EXPECT_EQ(lcd->inputScreenNames.size(), 4u);
    // An input kind outside the table is still drawn and sent, but with the type "UNDEFINED", as
    // the phone case above expects.
    EXPECT_EQ(lcd->inputScreenNames.count(INPUT_WEIGHT_WITH_TARE), 0u);
    EXPECT_EQ(lcd->inputScreenNames.count(INPUT_ROUTE), 0u);
    EXPECT_EQ(lcd->inputScreenNames.at(INPUT_X_SALES), "INPUT_X_SALES");
    EXPECT_EQ(lcd->pictureIdNames.size(), 12u);
    // This gap is what turns the first list row's picture into "UNDEFINED" in the test above.
    EXPECT_EQ(lcd->pictureIdNames.count(NO_PICTURE), 0u);
    EXPECT_EQ(lcd->pictureIdNames.at(DISABLED), "DISABLED");
}
