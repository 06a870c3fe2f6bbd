// The screen event mirror: every drawn screen described to the test server as
// an "LCD" event. Texts are converted from CP866; the names come from the
// three tables filled at construction.
#include "EncodeConvertor.h"
#include "json_dump.h"
#include "lcd.h"
#include "logstore/logstore.h"
#include "varno_test_api.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// One converter and one error flag per event.
struct EventText {
    EncodeConvertor conv;
    int err = 0;
    // JSON strings have to be UTF-8, so a CP866 text must pass through here before it is stored in
    // an event.
    std::string operator()(const std::string& cp866) { return conv.CP866toUTF8(cp866, &err); }
};

// Looks the key up with find, which leaves the table unchanged; a key without an entry gives
// "UNDEFINED", so the event is still sent with a readable value.
template <typename Map, typename Key>
std::string nameOf(const Map& names, Key key)
{
    auto it = names.find(key);
    return it == names.end() ? std::string("UNDEFINED") : it->second;
}

// Builds the common frame around the screen member and hands the text to the
// test server; a JSON type error loses the event with a log line.
template <typename Fill>
void sendLcdEvent(const std::shared_ptr<VARNO_TEST_API>& api, const char* signature, const char* display,
                  const char* screenKey, Fill fill)
{
    // Without a test server connection the function leaves before fill runs, so no text is
    // converted and no JSON is built. The event methods can therefore be called on each draw
    // without a check of their own.
    if (!api)
        return;
    // The try block covers the fill callback as well as the dump, so a type error raised while a
    // screen is being described ends here too. Exceptions of other types pass on to the drawing
    // code.
    try {
        json event;
        event["type"] = VARNO_TEST_API::EVENT_LCD;
        // Indexing creates the missing levels, giving {"data": {"lcdData": {"display": ...,
        // "menuScreen": {...}}}} for a menu. The reference points into event, so event must not be
        // reassigned before the text is dumped.
        json& lcdData = event["data"]["lcdData"];
        lcdData["display"] = display;
        // The callback receives the still null member for its screen key and turns it into an
        // object with its first assignment. It runs before this function returns, which is why the
        // callers may capture their arguments by reference.
        fill(lcdData[screenKey]);
        const std::string text = jsonDump(event);
        // An empty dump is not handed to the server.
        if (!text.empty())
            api->addEvent(text);
    } catch (const json::type_error& e) {
        logERR_c(0, "%s JSON EXEPTION : %s", signature, e.what());
    }
}

// Leaves the key out for an empty text, so a group whose texts are all empty stays an empty
// object, and the caller can drop it with one empty() test.
void putIfSet(json& group, const char* key, const std::string& cp866, EventText& utf8)
{
    if (!cp866.empty())
        group[key] = utf8(cp866);
}

} // namespace

void Lcd::initNotificationNames()
{
    // The position in this array is the numeric value of the enumerator, so the order must follow
    // NOTIFICATIONS from 0 without gaps. A name inserted in the middle would shift the ones after
    // it and the events would report wrong types.
    static const char* const names[] = {"NOTIFICATION_UNDEFINED",
                                        "NOTIFICATION_ERROR",
                                        "NOTIFICATION_ERROR_BY",
                                        "NOTIFICATION_INFO",
                                        "NOTIFICATION_WARNING",
                                        "NOTIFICATION_OK",
                                        "NOTIFICATION_SALE_ENTER_SUM",
                                        "NOTIFICATION_CONSUMPTION_ENTER_SUM",
                                        "NOTIFICATION_REVERT_ENTER_SUM",
                                        "NOTIFICATION_SALE_CONFIRM",
                                        "NOTIFICATION_PRINT",
                                        "NOTIFICATION_CLOSE_SHIFT",
                                        "NOTIFICATION_OPEN_SHIFT",
                                        "NOTIFICATION_SHIFT_IS_OVER",
                                        "NOTIFICATION_SALE_FINISH",
                                        "NOTIFICATION_SALE_FINISH_SUM",
                                        "NOTIFICATION_LOAD_SCREEN",
                                        "NOTIFICATION_USER",
                                        "NOTIFICATION_PRINT_SLIP",
                                        "NOTIFICATION_INTEG_TERM_MSG",
                                        "NOTIFICATION_INTERNET_ON",
                                        "NOTIFICATION_INTERNET_OFF",
                                        "NOTIFICATION_INTERNET_ERROR",
                                        "NOTIFICATION_ACTUAL_VERSION",
                                        "NOTIFICATION_UPDATE_AVAILABLE",
                                        "NOTIFICATION_LOADING",
                                        "NOTIFICATION_KABINET"};
    // Clearing first makes a repeated call rebuild the table instead of leaving old entries in it.
    notificationNames.clear();
    // The bound comes from the array itself, so a name appended at the end is picked up. For i = 4
    // the value 4 gets "NOTIFICATION_WARNING".
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        notificationNames[static_cast<NOTIFICATIONS>(i)] = names[i];
}

void Lcd::initinputScreenNames()
{
    // Keys are written out here, so unlike the notification names the order does not matter.
    // lcdEventInputScreen reports a type without an entry as "UNDEFINED".
    inputScreenNames = {{INPUT_PASSWORD, "INPUT_PASSWORD"},
                        {INPUT_SUM, "INPUT_SUM"},
                        {INPUT_VALUE, "INPUT_VALUE"},
                        {INPUT_X_SALES, "INPUT_X_SALES"}};
}

void Lcd::initPictureIdNames()
{
    // Used for the imageId of list items; a picture that is added to the enumeration needs a line
    // here to appear under its name.
    pictureIdNames = {{CHECK_MARK, "CHECK_MARK"},     {ATTENTION, "ATTENTION"},     {ARROWS, "ARROWS"},
                      {RULES_ACT, "RULES_ACT"},       {RULES_INACT, "RULES_INACT"}, {SALES_ACT, "SALES_ACT"},
                      {SALES_INACT, "SALES_INACT"},   {SETTINGS_ACT, "SETTINGS_ACT"},
                      {SETTINGS_INACT, "SETTINGS_INACT"}, {SHIFT_ACT, "SHIFT_ACT"},
                      {SHIFT_INACT, "SHIFT_INACT"},   {DISABLED, "DISABLED"}};
}

void Lcd::stringDrawEvent(const bright_t& bright, const unsigned& line, const std::string& text, const pos_t& col,
                          const display_t& disp)
{
    // The display is a two-way choice: whatever is not DISPLAY_CASHIER is reported as the buyer's
    // display. Brightness below works the same way, with anything but BRIGHT_OFF reported as on.
    sendLcdEvent(testApi, __PRETTY_FUNCTION__, disp != DISPLAY_CASHIER ? "DISPLAY_BUYER" : "DISPLAY_CASHIER",
                 "string_draw", [&](json& s) {
                     EventText utf8;
                     s["bright"] = bright != BRIGHT_OFF ? "BRIGHT_ON" : "BRIGHT_OFF";
                     s["start_pos"] = col;
                     s["string_number"] = line;
                     s["text"] = utf8(text);
                 });
}

void Lcd::lcdEventScroll(const std::vector<Display::ScrollItem>& items, const uint64_t& scroll,
                         const uint8_t& itemsCount, const bool& needScroll)
{
    sendLcdEvent(testApi, __PRETTY_FUNCTION__, "DISPLAY_CASHIER", "scrollScreen", [&](json& s) {
        // The member is null until the first push_back makes it an array, so a screen without
        // items is sent with "items": null and not with an empty array. The menu, list and sales
        // events behave alike.
        json& list = s["items"];
        for (const Display::ScrollItem& item : items)
            list.push_back({{"text", item.text},
                            {"header", item.header},
                            {"footer", item.footer},
                            {"alignCenter", item.alignCenter}});
        s["scroll"] = scroll;
        // The library stores uint8_t as a number, not as a character, so a count of 3 is sent as
        // 3.
        s["itemsCount"] = itemsCount;
        s["needDrawScroll"] = needScroll;
    });
}

void Lcd::lcdEventMenu(const std::vector<Display::ListItem>& items, const uint8_t& cursor)
{
    sendLcdEvent(testApi, __PRETTY_FUNCTION__, "DISPLAY_CASHIER", "menuScreen", [&](json& s) {
        EventText utf8;
        json& list = s["items"];
        // A menu entry is a bare string, although the items have the same type as in lcdEventList,
        // which sends an object for each.
        for (const Display::ListItem& item : items)
            list.push_back(utf8(item.text));
        s["curPos"] = cursor;
    });
}

void Lcd::lcdEventNotification(const Display::TextParam& text, const NOTIFICATIONS& kind)
{
    // lcdDrawNotification calls this after the display has accepted the message, with the same
    // TextParam, so the event carries the lines as they were drawn, including the case where the
    // caller's lines were dropped.
    sendLcdEvent(testApi, __PRETTY_FUNCTION__, "DISPLAY_CASHIER", "notificationScreen", [&](json& s) {
        EventText utf8;
        s["type"] = nameOf(notificationNames, kind);
        json& lines = s["text"];
        for (const Display::StrParam& line : text.param)
            lines.push_back(utf8(line.str));
        s["img"] = text.imgPath;
    });
}

void Lcd::lcdEventXreport(const Display::XreportParam& param)
{
    // The amounts arrive as ready texts and are sent as strings; the receiver gets no numbers to
    // calculate with.
    sendLcdEvent(testApi, __PRETTY_FUNCTION__, "DISPLAY_CASHIER", "xReportScreen", [&](json& s) {
        EventText utf8;
        s["cashInFinal"] = utf8(param.cash_in_final);
        s["advent"] = utf8(param.advent);
        s["adventReturn"] = utf8(param.advent_return);
        s["reserve"] = utf8(param.reserve);
        s["insertion"] = utf8(param.insertion);
    });
}

void Lcd::lcdEventInputScreen(const Display::InputParam& param, const INPUT_TYPES& type)
{
    sendLcdEvent(testApi, __PRETTY_FUNCTION__, "DISPLAY_CASHIER", "inputScreen", [&](json& s) {
        EventText utf8;
        // Labels are gathered in three groups first and attached later if they hold something. The
        // goods code screen sets the top left and the first bottom centre label, so its event has
        // topLabel with "left", bottomLabel with "center1" and no middleLabel.
        json top = json::object(), middle = json::object(), bottom = json::object();
        putIfSet(top, "left", param.lb_top_left, utf8);
        putIfSet(top, "center", param.lb_top_center, utf8);
        putIfSet(top, "right", param.lb_top_right, utf8);
        putIfSet(middle, "left", param.lb_middle_left, utf8);
        putIfSet(middle, "center", param.lb_middle_center, utf8);
        putIfSet(middle, "right", param.lb_middle_right, utf8);
        putIfSet(bottom, "left", param.lb_bottom_left, utf8);
        putIfSet(bottom, "center1", param.lb_bottom_center_1, utf8);
        putIfSet(bottom, "center2", param.lb_bottom_center_2, utf8);
        putIfSet(bottom, "right", param.lb_bottom_right, utf8);
        if (!top.empty())
            s["topLabel"] = top;
        if (!middle.empty())
            s["middleLabel"] = middle;
        if (!bottom.empty())
            s["bottomLabel"] = bottom;
        // Unlike the labels, the input value is sent even when it is empty, so a receiver can tell
        // an empty field from a missing one.
        s["inputValue"] = utf8(param.input_value);
        s["type"] = nameOf(inputScreenNames, type);
    });
}

void Lcd::lcdEventDateTimeScreen(const uint8_t& cursor, const Display::DateTime& value)
{
    sendLcdEvent(testApi, __PRETTY_FUNCTION__, "DISPLAY_CASHIER", "dateTimeScreen", [&](json& s) {
        EventText utf8;
        s["date"] = utf8(value.date);
        s["time"] = utf8(value.time);
        // This is the screen character position that lcd_draw_date_update has worked out, not the
        // number of the digit: digit 3 arrives here as 4.
        s["curPos"] = cursor;
    });
}

void Lcd::lcdEventSalesList(const std::vector<Display::SaleItem>& items, const uint8_t& selected,
                            const std::string& total, const std::string& subscript)
{
    sendLcdEvent(testApi, __PRETTY_FUNCTION__, "DISPLAY_CASHIER", "salesListScreen", [&](json& s) {
        EventText utf8;
        json& list = s["items"];
        for (const Display::SaleItem& item : items)
            list.push_back({{"name", utf8(item.name)},
                            {"price", utf8(item.price)},
                            {"description", utf8(item.description)},
                            {"count", item.count}});
        s["selectedItem"] = selected;
        s["totalSum"] = utf8(total);
        s["subscript"] = utf8(subscript);
    });
}

void Lcd::lcdEventList(const std::vector<Display::ListItem>& items, const uint8_t& cursor)
{
    // The braces with five key and value pairs become one object per item. The disabled flag and
    // the picture name are sent next to the texts, so the state of a row can be checked without
    // looking at pixels.
    sendLcdEvent(testApi, __PRETTY_FUNCTION__, "DISPLAY_CASHIER", "listScreen", [&](json& s) {
        EventText utf8;
        json& list = s["items"];
        for (const Display::ListItem& item : items)
            list.push_back({{"text", utf8(item.text)},
                            {"subscript", utf8(item.subscript)},
                            {"rightText", utf8(item.right_text)},
                            {"imageId", nameOf(pictureIdNames, item.image_id)},
                            {"is_disabled", item.isDisabled}});
        s["curPos"] = cursor;
    });
}
