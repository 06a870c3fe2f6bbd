// The interface through which the main program's screen layer draws the
// cashier's screen, with the records and enums that cross it. Texts are
// CP866 byte strings unless an operation says otherwise.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

enum INPUT_TYPES {
    INPUT_PASSWORD = 0,
    INPUT_SUM = 1,
    INPUT_VALUE = 2,
    INPUT_WEIGHT_WITH_TARE = 3,
    INPUT_X_SALES = 4,
    INPUT_ROUTE = 5,
    INPUT_PHONE = 6
};

// In the pairs the inactive picture is the active one plus one, such as SALES_ACT = 6 and
// SALES_INACT = 7. New pictures are best added without breaking these pairs.
enum MENU_PICTURE_ID {
    NO_PICTURE = 0,
    CHECK_MARK = 1,
    ATTENTION = 2,
    ARROWS = 3,
    RULES_ACT = 4,
    RULES_INACT = 5,
    SALES_ACT = 6,
    SALES_INACT = 7,
    SETTINGS_ACT = 8,
    SETTINGS_INACT = 9,
    SHIFT_ACT = 10,
    SHIFT_INACT = 11,
    DISABLED = 12
};

enum SCREEN_TYPES {
    SCREEN_UNDEFINED = 0,
    SCREEN_SALE_COMING = 1,
    SCREEN_SALE_CONSUMPTION = 2,
    SCREEN_REVERT_COMING = 3,
    SCREEN_REVERT_CONSUMPTION = 4,
    SCREEN_MAIN_MENU = 5,
    SCREEN_LOAD = 6,
    SCREEN_PASSWORD = 7,
    SCREEN_SHIFT = 8,
    SCREEN_NOTIFICATIONS = 9,
    SCREEN_TRADE_RULES = 10,
    SCREEN_SETTINGS = 11,
    SCREEN_SCROLL = 12,
    SCREEN_X_REPORT = 13
};

// outMsg() takes this enum itself, so a plain number needs a cast there, unlike in setScreenMode()
// and setScreenType(), which take any uint8_t.
enum NOTIFICATIONS {
    NOTIFICATION_UNDEFINED = 0,
    NOTIFICATION_ERROR = 1,
    NOTIFICATION_ERROR_BY = 2,
    NOTIFICATION_INFO = 3,
    NOTIFICATION_WARNING = 4,
    NOTIFICATION_OK = 5,
    NOTIFICATION_SALE_ENTER_SUM = 6,
    NOTIFICATION_CONSUMPTION_ENTER_SUM = 7,
    NOTIFICATION_REVERT_ENTER_SUM = 8,
    NOTIFICATION_SALE_CONFIRM = 9,
    NOTIFICATION_PRINT = 10,
    NOTIFICATION_CLOSE_SHIFT = 11,
    NOTIFICATION_OPEN_SHIFT = 12,
    NOTIFICATION_SHIFT_IS_OVER = 13,
    NOTIFICATION_SALE_FINISH = 14,
    NOTIFICATION_SALE_FINISH_SUM = 15,
    NOTIFICATION_LOAD_SCREEN = 16,
    NOTIFICATION_USER = 17,
    NOTIFICATION_PRINT_SLIP = 18,
    NOTIFICATION_INTEG_TERM_MSG = 19,
    NOTIFICATION_INTERNET_ON = 20,
    NOTIFICATION_INTERNET_OFF = 21,
    NOTIFICATION_INTERNET_ERROR = 22,
    NOTIFICATION_ACTUAL_VERSION = 23,
    NOTIFICATION_UPDATE_AVAILABLE = 24,
    NOTIFICATION_LOADING = 25,
    NOTIFICATION_KABINET = 26,
    NOTIFICATION_ROUTE_SALE = 27,
    NOTIFICATION_LOADING_DEFINED = 28,
    NOTIFICATION_QR_CODE = 29,
    NOTIFICATION_PROMO = 30,
    NOTIFICATION_MSG_WITH_HEADER = 31
};

// An abstract screen: callers fill a record, pass it to a drawing operation and then call
// lcdUpdate(). The mutex member makes the class impossible to copy, so it is handed about by
// pointer or reference.
class Display {
public:
    enum DISPLAY_T { DISPLAY_CASHIER = 0, DISPLAY_BUYER = 1 };
    enum COUNTRY_T { COUNTRY_RF = 0, COUNTRY_RB = 1 };
    enum KASSA_T { TARVEL = 0, LOMVIK = 1 };
    // Success is 0, so a result used as a condition is true for a warning as well as for an error.
    enum LCD_ERRORS_T { LCD_OK = 0, LCD_ERROR = 1, LCD_WARNING = 2 };
    enum LOADER_MODE { OFF = 0, ON_UNDEFINED = 1, ON_DEFINED = 2, UPDATE_PARAM = 3, RESET = 4 };
    enum STATE_T { STATE_UNDEFINED = 0, STATE_OK = 1, STATE_ERROR = 2, STATE_DISCONNECT = 3, STATE_CONNECT = 4 };
    // The values combine as bits: text 1 | icons 2 = 3, which is BAR_UPDATE_ALL.
    enum BAR_UPDATE_T { BAR_UPDATE_NOTHING = 0, BAR_UPDATE_TXT = 1, BAR_UPDATE_ICONS = 2, BAR_UPDATE_ALL = 3 };

    // The total amount and an extra line under the total caption.
    typedef std::pair<std::string, std::string> TOTAL_PARAM;

    struct StrParam {
        std::string str;
        uint8_t numStr = 0;
        uint8_t pos = 0;
        bool bright = false;
        bool underlining = false;
        bool overlining = false;
        StrParam() = default;
        // Converts a std::string implicitly, but a literal passed to push_back() would need two
        // conversions, so it has to be wrapped as StrParam("text").
        StrParam(const std::string& s) : str(s) {}
        StrParam(const StrParam&) = default;
        StrParam& operator=(const StrParam&) = default;
    };

    struct TextParam {
        std::vector<StrParam> param;
        std::string imgPath;
        TextParam() = default;
        // Copying and assigning differ: a copy has just the source's lines, while assigning 3
        // lines to a record that holds 2 leaves 5. Clear param first when a record is used again.
        TextParam(const TextParam&) = default;
        // Appends the source's lines: callers assign to a fresh record.
        TextParam& operator=(const TextParam& other);
    };

    struct DateTime {
        std::string date;
        std::string time;
    };

    // The texts start empty, so a caller sets only those its screen needs. A record used for
    // another screen keeps the earlier labels until they are overwritten.
    struct InputParam {
        std::string lb_top_left, lb_top_center, lb_top_right, lb_top_middle_left, lb_top_middle_right, lb_middle_left,
            lb_middle_center, lb_middle_right, lb_bottom_center_1, lb_bottom_center_2, lb_bottom_right, lb_bottom_left,
            input_value, input_value_left;
    };

    struct MenuListItem {
        std::string text;
        // Both flags start false: an entry made from its text alone is neither enabled nor
        // visible. Braced lists such as {text, true, true} depend on the order of these fields.
        bool enable = false;
        bool visible = false;
        bool operator==(const MenuListItem& o) const
        {
            return text == o.text && enable == o.enable && visible == o.visible;
        }
        bool operator!=(const MenuListItem& o) const { return !(*this == o); }
    };

    struct ListItem {
        std::string text;
        std::string subscript;
        std::string right_text;
        MENU_PICTURE_ID image_id = NO_PICTURE;
        bool backlight_background = true;
        bool backlight_enable = false;
        // The flags are kept apart from the colours, because a colour of 0 alone does not tell an
        // unset one from a chosen 0.
        bool custom_text_color = false;
        bool custom_subscript_color = false;
        bool isDisabled = false;
        uint32_t backlight_color = 0;
        uint32_t text_color = 0;
        uint32_t subscript_color = 0;
        // Rows are the same row when their texts are; looks do not count.
        bool operator==(const ListItem& o) const { return text == o.text && subscript == o.subscript; }
        bool operator!=(const ListItem& o) const { return !(*this == o); }
    };

    struct LoaderParam {
        // Assigning a whole LoaderParam assigns this member with its own operator, so the lines
        // are appended here too.
        TextParam textParam;
        uint8_t freq = 1;
        uint8_t pos = 1;
    };

    struct SaleItem {
        std::string name, price, description, count;
        bool isWeight = false;
        std::string measure;
        // The amounts are compared as texts, so counts "2" and "2,0" make two different items.
        bool operator==(const SaleItem& o) const
        {
            return name == o.name && price == o.price && description == o.description && count == o.count &&
                   isWeight == o.isWeight && measure == o.measure;
        }
        bool operator!=(const SaleItem& o) const { return !(*this == o); }
    };

    struct XreportParam {
        std::string cash_in_final, advent, advent_return, reserve, insertion, cash_on_top;
    };

    struct StatusBarParam {
        std::string text;
        STATE_T net_2g_state = STATE_UNDEFINED;
        STATE_T net_wlan_state = STATE_UNDEFINED;
        STATE_T net_eth_state = STATE_UNDEFINED;
        STATE_T cabinet_state = STATE_UNDEFINED;
        STATE_T bluetoothState = STATE_UNDEFINED;
        uint8_t chargePercent = 0;
        bool isCharge = false;
    };

    struct ScrollItem {
        std::string text;
        bool header = false;
        bool footer = false;
        bool alignCenter = false;
        ScrollItem() = default;
        ScrollItem(const std::string& s) : text(s) {}
        ScrollItem(const ScrollItem&) = default;
        ScrollItem& operator=(const ScrollItem&) = default;
        // Replaces the text only: a header item assigned "Total" stays a header. Assigning
        // ScrollItem("Total") instead resets all three flags.
        ScrollItem& operator=(const std::string& s)
        {
            text = s;
            return *this;
        }
    };

    struct testKey {
        bool isDoubleKey = false;
        bool isOn = false;
        std::string name;
        uint8_t xPos = 0;
        uint8_t yPos = 0;
    };

    // Named by checkListDraw; nothing reads it.
    struct ItemParam {};

    Display();
    // Virtual, so that an implementation deleted through a Display pointer is destroyed whole.
    virtual ~Display();

    virtual LCD_ERRORS_T lcdUpdate() = 0;
    virtual LCD_ERRORS_T lcdClear() = 0;
    virtual LCD_ERRORS_T outMsg(const TextParam& text, NOTIFICATIONS kind) = 0;
    virtual LCD_ERRORS_T outCabinetScreen(const TextParam& text, const std::string& code) = 0;
    // The matrix is taken by non-const reference: a temporary cannot be passed, and the signature
    // does not promise to leave the caller's matrix unchanged.
    virtual void outQrCodeScreen(const std::string& caption, std::vector<std::vector<bool>>& matrix) = 0;
    virtual LCD_ERRORS_T inputScreen(const InputParam& param, INPUT_TYPES type) = 0;
    // The selection counts from one: the screens bench passes 1 to 10 for its ten entries.
    virtual LCD_ERRORS_T menuDraw(const std::vector<MenuListItem>& items, uint8_t selected) = 0;
    virtual LCD_ERRORS_T listDraw(const std::vector<ListItem>& items, uint8_t selected) = 0;
    virtual LCD_ERRORS_T checkListDraw(std::string title, const std::vector<ItemParam>& items, uint8_t selected) = 0;
    virtual LCD_ERRORS_T loader(LOADER_MODE mode, const LoaderParam& param) = 0;
    virtual LCD_ERRORS_T dateTime(uint8_t cursor, const DateTime& value) = 0;
    // No length comes with the pointer, so caller and implementation must agree on the size. A
    // parameter of this name also hides the member buffer, which is then reached as this->buffer.
    virtual LCD_ERRORS_T saveScreen(char* buffer) = 0;
    virtual LCD_ERRORS_T printScreen(char* buffer) = 0;
    virtual LCD_ERRORS_T setScreenMode(uint8_t mode) = 0;
    virtual LCD_ERRORS_T setScreenType(uint8_t type) = 0;
    virtual void setOutTimeInTray(bool on) = 0;
    virtual LCD_ERRORS_T drawSalesList(const std::vector<SaleItem>& items, uint8_t selected, const TOTAL_PARAM& total,
                                       bool flag) = 0;
    virtual LCD_ERRORS_T xReportDraw(const XreportParam& param) = 0;
    virtual LCD_ERRORS_T setStatusBar(const StatusBarParam& param, BAR_UPDATE_T what) = 0;
    virtual LCD_ERRORS_T updateStatusBar() = 0;
    // Both arguments are outputs, so the caller needs variables of its own for the record and the
    // colour.
    virtual LCD_ERRORS_T getStatusBar(StatusBarParam& param, uint32_t& colour) = 0;
    virtual LCD_ERRORS_T testDisplay() = 0;
    virtual LCD_ERRORS_T scrollScreen(const std::vector<ScrollItem>& items, uint64_t position, uint8_t lines,
                                      bool thumb, unsigned kind) = 0;
    // Needed beside the ScrollItem form because a vector of strings does not convert to a vector
    // of ScrollItem, though a single string does. An implementation must override both.
    virtual LCD_ERRORS_T scrollScreen(const std::vector<std::string>& items, uint64_t position, uint8_t lines,
                                      bool thumb, unsigned kind) = 0;
    virtual LCD_ERRORS_T testKeyScreen(testKey key, const uint8_t& columns, const uint8_t& rows) = 0;

protected:
    std::mutex displayMutex;  // at the disposal of an implementation
    // Raw pointers that nothing in this class's inline code allocates or frees; an implementation
    // that puts memory here has to settle who releases it.
    char* buffer = nullptr;
    char* bufferSaved = nullptr;
    // The size is 0 by 0 unless a constructor sets it, so code that divides by it or sizes a
    // buffer from it must run after that.
    uint32_t width = 0;
    uint32_t height = 0;
    DISPLAY_T displayType = DISPLAY_CASHIER;
    COUNTRY_T country = COUNTRY_RF;
    KASSA_T kassa = TARVEL;
    unsigned save_screen_type = 0;
    bool flag_update_screen_type = false;
};
