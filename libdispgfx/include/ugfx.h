// The screen renderer of the colour display: one per process (all members
// static). It starts the drawing layer on the framebuffer driver, keeps the
// fonts by name, the cached icons, the colour state of the current screen and
// the status bar, and runs the progress bar. Everything is drawn into the
// back buffer; nothing is visible until updateLCD.
#pragma once
#include "display.h"
#include "gfx/gfx.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The palette (24-bit 0xRRGGBB).
enum Color : uint32_t {
    WHITE = 0xFFFFFF,
    BLACK = 0x000000,
    LIGHT_GRAY = 0xF3F3F3,
    WHISPER = 0xE8E8E8,
    BRIGHT_GRAY = 0xE0E0E0,
    NOT_SO_BRIGHT_GRAY = 0xA0A0A0,
    GRAY = 0x808080,
    DARK_GRAY = 0x616161,
    DARKEST_GRAY = 0x607D8B,
    DARK_CYAN = 0x0097A7,
    CYAN = 0x00BCD4,
    GREEN = 0x00CC00,
    LIGHT_GREEN = 0x4CAF50,
    JAPANESE_LAUREL = 0x388E3C,
    ORANGE = 0xFF8F00,
    LIGHT_ORANGE = 0xFFA000,
    BLUE = 0x0288D1,
    LIGHT_BLUE = 0x2196F3,
    LIGHTEST_BLUE = 0xAAD3FF,
    RED = 0xD32F2F,
    LIGHT_RED = 0xF44336
};

// Layout constants of the screens (colours RGB565).
struct MenuBoxSettings {
    static constexpr unsigned labels_height = 25;
    static inline const std::vector<unsigned> columns_x{12, 254};
    static inline const std::vector<unsigned> rows_y{53, 95, 137, 179, 221};
    static inline const std::string label_inactive_font = "robotoRegular22";
    static inline const std::string label_active_font = "robotoRegular22";
    static inline const std::string label_selected_font = "robotoBold22";
    static constexpr unsigned text_active_color = 0x0000;
    static constexpr unsigned text_inactive_color = 0x8410;
    static constexpr unsigned lightning_label_color = 0xE71C;
    static constexpr unsigned bar_color = 0x3C67;
    static constexpr unsigned bg_color = 0xF79E;
};

struct XreportScreenSettings {
    static constexpr unsigned labels_x = 16;
    static inline const std::vector<unsigned> rows_y{38, 70, 102, 134, 166, 198};
    static constexpr unsigned labels_height = 32;
    static constexpr unsigned text_color = 0xFFFF;
    static constexpr unsigned bar_color = 0x3C67;
    static constexpr unsigned bg_color = 0xF79E;
    static inline const std::string label_font = "robotoRegular24";
    static inline const std::vector<std::string> label_names{"Денег в кассе", "Приход", "Возвраты", "Изъятия",
                                                             "Внесение"};
    static inline const std::string lower_bar_font = "robotoBold20";
    static inline const std::string lower_bar_text = "Печать X-отчета - «Ввод»";
    static constexpr unsigned lower_bar_color = 0xE71C;
    static constexpr unsigned lower_bar_text_color = 0x8410;
    static constexpr unsigned lower_bar_height = 40;
};

struct EnterScreenSettings {
    static constexpr unsigned top_labels_y = 48;
    static constexpr unsigned top_labels_cy = 35;
    static constexpr unsigned top_labels_left_x = 16;
    static constexpr unsigned top_labels_left_cx = 300;
    static constexpr unsigned top_labels_right_x = 0;
    static constexpr unsigned top_labels_right_cx = 463;
    static constexpr unsigned color_top_labels = 0xFFFF;
    static inline const std::string top_labels_font = "robotoMedium24";
    static constexpr unsigned middle_labels_x = 16;
    static constexpr unsigned middle_label_left_y = 132;
    static constexpr unsigned middle_label_left_cy = 35;
    static constexpr unsigned middle_label_right_y = 172;
    static constexpr unsigned middle_label_right_cx = 464;
    static constexpr unsigned middle_label_right_cy = 52;
    static inline const std::string middle_left_label_font = "robotoRegular24";
    static inline const std::string middle_right_label_font = "robotoRegular44";
    static inline const std::string middle_right_label_font_big = "robotoRegular128";
    static inline const std::string fontRobotoRegular32 = "robotoRegular32";
    static inline const std::string fontRobotoRegular54 = "robotoRegular54";
    static inline const std::string bottom_label_font = "robotoRegular20";
};

struct InputScreenSettings {
    static constexpr unsigned lower_bar_height = 40;
    static constexpr unsigned input_bg_color = 0xFFFF;
    static constexpr unsigned input_text_color = 0x8410;
    static inline const std::string input_font = "robotoRegular44";
    static constexpr unsigned lower_bar_color = 0xF79E;
    static constexpr unsigned lower_bar_text_color = 0x8410;
    static inline const std::string lower_bar_font = "robotoRegular20";
};

struct SalesListSettings {
    static constexpr unsigned bg_color = 0xEF5D;
    static constexpr unsigned lower_bar_height = 60;
    static constexpr unsigned lower_bar_color = 0xE71C;
    static constexpr unsigned lower_bar_text_color = 0x0000;
    static inline const std::string lower_bar_font = "robotoRegular20";
    static inline const std::string items_font = "robotoRegular24";
    static inline const std::string items_font_lomvik = "robotoRegular20";
    static inline const std::string items_font_lomvik_small = "robotoRegular16";
    static constexpr unsigned label_color = 0x0000;
    static constexpr unsigned count_color = 0x4D6A;
    static constexpr unsigned price_color = 0x0000;
    static constexpr unsigned selected_color = 0xFFFF;
    static constexpr unsigned line_color = 0xE71C;
    static inline const std::string total_sum_font = "robotoRegular32";
};

struct ListSettings {
    static constexpr unsigned bg_color = 0xEF5D;
    static constexpr unsigned item_color = 0xEF5D;
    static constexpr unsigned text_color = 0x0000;
    static constexpr unsigned subscript_color = 0x8410;
    static constexpr unsigned selected_color = 0xFFFF;
    static constexpr unsigned line_color = 0xE71C;
    static constexpr unsigned disabled_color = 0xA514;
    static inline const std::string label_font = "robotoRegular24";
    static inline const std::string subscript_font = "robotoRegular18";
    static inline const std::string subscript_font_small = "robotoRegular16";
};

// One line slot of a notification: its box, the font family and pixel size
// (opened as the two run together, "robotoRegular32"), a 24-bit colour and
// the justification (left, centre or right; vertically centred).
struct TextLine {
    unsigned x = 0, y = 0, cx = 0, cy = 0;
    std::string font;
    unsigned font_size = 0;
    unsigned color = 0xFFFFFF;
    justify_t position = justifyLeft;
};

struct NotificationsSettings {
    // The fixed slot sets, built by Ugfx::initTextStrings (some sizes depend
    // on the model).
    static inline std::vector<TextLine> sale_confirm, error, open_shift, shift_is_over, internet_error,
        actual_version, update_available, sale_enter_sum, load_screen, user, notificationMsgWithHeader;
    static inline std::vector<TextLine> simple_black_three, simple_black_two, simple_white_three, simple_white_two;
    // The support web sites on the critical-error screens (Russia, Belarus).
    static inline std::string support_site_rf = "support.example.ru";
    static inline std::string support_site_rb = "support.example.by";
    static constexpr unsigned img_sale_enter_sum_x = 166;
    static constexpr unsigned img_sale_enter_sum_y = 44;
    static constexpr unsigned img_load_screen_y = 91;
    static constexpr unsigned img_load_screen_y_lomvik = 40;
    static constexpr unsigned img_user_x = 63;
    static constexpr unsigned img_right_x = 328;
    static constexpr unsigned left_str_box_x = 10;
    static constexpr unsigned left_str_box_y = 40;
    static constexpr unsigned left_str_box_cx = 285;
    static constexpr unsigned left_str_box_cy = 210;
    static constexpr unsigned center_str_box_x = 16;
    static constexpr unsigned center_str_box_y = 195;
    static constexpr unsigned center_str_box_cx = 416;
    static constexpr unsigned center_str_box_cy = 68;
    static constexpr unsigned text_left_indent = 8;
    static constexpr unsigned max_text_length = 312;
    static constexpr unsigned max_num_text_length = 340;
    static constexpr unsigned update_available_y = 52;
    static constexpr unsigned lower_bar_width = 480;
    static constexpr unsigned lower_bar_height = 40;
};

// The cached icons, each read from "ico" + its file, relative to the working
// directory.
struct Images {
    gdispImage info, info_small, print, warning, warning_small, ok, ok_small, error, close_shift, close_shift_small,
        shift_is_over, sale_finish, sale_finish_sum, sale_enter_sum, routeSale, routeSaleSmall, load_screen, user,
        integ_term_msg, integ_term_msg_small, print_slip, internet_on, internet_off, internet_error, actual_version,
        update_available, loading, cabinet, promo, cabinet_on, ethernet_on, sim_on, wifi_on, bluetoothOn,
        bluetoothPair, cabinet_off, ethernet_off, sim_off, wifi_off, cabinet_err, ethernet_err, sim_err, wifi_err,
        battery_err, battery_0, battery_25, battery_50, battery_75, battery_100, battery_0_charge, battery_25_charge,
        battery_50_charge, battery_75_charge, battery_100_charge, menuRules_active, menuRules_inactive,
        menuSales_active, menuSales_inactive, menuSettings_active, menuSettings_inactive, menuShifts_active,
        menuShifts_inactive, menu_disabled, checkMark, attention, arrows;

    struct File {
        gdispImage Images::*member;
        const char* file;
    };
    // The 66 images in load order.
    static const std::vector<File>& files();
};

class Ugfx {
public:
    enum : unsigned {
        MODE_UNDEFINED = 0,
        MODE_MENU = 1,
        MODE_LIST = 2,
        MODE_NOTIFICATION = 3,
        MODE_X_REPORT = 4,
        MODE_PRINT = 5,
        MODE_PASSWD = 6,
        MODE_ENTER_VALUE = 7,
        MODE_ENTER_SUM = 8,
        MODE_LOAD = 9,
        MODE_SALES_LIST = 10,
        MODE_ENTER_X_SALE = 11,
        MODE_DATETIME = 12,
        MODE_SCROLL_SCREEN = 13,
        MODE_QR_CODE = 14
    };
    static constexpr uint32_t TRAY_ICON_WIDTH = 24;

    static void init(bool lomvik, unsigned width, unsigned height);
    static void updateLCD();
    static void clearScreen();
    static void clearDisplay();
    static void drawBasicScreen();
    static void fillArea(uint16_t x, uint16_t y, uint16_t cx, uint16_t cy, uint16_t colour);
    static void setActiveScreen(unsigned type);
    static void setCurrentScreenType(unsigned type, unsigned kind);
    static void setCurrentScreenMode(unsigned mode);
    static unsigned getCurrentScreenType() { return current_screen_type; }
    static unsigned getCurrentScreenMode() { return current_screen_mode; }
    static unsigned getWidth() { return width; }
    static unsigned getHeight() { return height; }
    static void setNeedDrawTime(bool on) { needDrawTime = on; }
    static bool getNeedDrawTime() { return needDrawTime; }
    static void keyPressHandler();
    static std::string getOptimalLomvikFont(unsigned length);
    static void loadImages();
    static void unloadImages();
    static void initTextStrings();
    // 24-bit 0xRRGGBB to RGB565 (the top 5, 6 and 5 bits).
    static uint16_t toRgb565(uint32_t rgb);

    // Images from a file (opened, drawn and closed each time) or cached.
    static void drawImage(unsigned x, unsigned y, const std::string& path);
    static void drawImage(unsigned x, unsigned y, gdispImage& img);
    static void drawImageCenter(const std::string& path);
    static void drawImageCenter(gdispImage& img);
    static void drawImageOnArea(unsigned x, unsigned y, unsigned cx, unsigned cy, const std::string& path);
    static void drawImageOnArea(unsigned x, unsigned y, unsigned cx, unsigned cy, gdispImage& img);
    static void drawImageVerticalCenter(unsigned x, const std::string& path);
    static void drawImageVerticalCenter(unsigned x, gdispImage& img);
    static void drawImageHorizontalCenter(unsigned y, const std::string& path);
    static void drawImageHorizontalCenter(unsigned y, gdispImage& img);

    // Status bar.
    static void setStatusBar(const Display::StatusBarParam& p, Display::BAR_UPDATE_T what);
    static void updateStatusBar();
    static void drawTimeStatusBar();
    static void getStatusBar(Display::StatusBarParam& out, uint32_t& colour);
    static void setStatusBarLabel(const std::string& label);
    static void clearStatusBarLabel();

    // Progress bar along the bottom edge. Start only when no bar runs; stop
    // from any thread, any number of times; returns when the animation
    // thread has ended.
    static void startProgressBar(bool defined, unsigned position);
    static void setProgressBarPosition(unsigned position);
    static void stopProgressBar();
    static bool progressBarRunning();

    static bool lomvik;
    static std::string default_font;
    static std::string bar_font;
    static unsigned bg_color, bar_color, previous_bar_color;
    static bool disp_is_clear;
    static unsigned width, height;
    static bool key_pressed;
    static int selected_item, unselected_item;
    static unsigned current_screen_type, previous_screen_type;
    static unsigned current_screen_mode, previous_screen_mode;
    static std::string status_bar_label, total_sum, previous_time;
    static std::vector<Display::SaleItem> sales_items;
    static std::vector<Display::MenuListItem> menu_list;
    static std::vector<Display::ListItem> list;
    static Display::StatusBarParam status_bar;
    static Display::BAR_UPDATE_T flag_update_sbar;
    static std::string bottom_text_line1, bottom_text_line2;
    static std::mutex notification_mutex;
    static bool needDrawTime;
    static Images images;
    static std::map<MENU_PICTURE_ID, gdispImage*> menuPictMap;

    // ---- screens ----
    // CP866 to UTF-8, the register's one conversion (up to the first NUL
    // byte; an empty text stays empty).
    static std::string cp866ToUtf8(const std::string& cp866);

    // Notification, cabinet and QR screens. Texts are UTF-8.
    static void drawNotificationScreen(unsigned kind, const std::vector<std::string>& texts,
                                       const std::string& imgPath);
    static void drawNotificationScreen(unsigned kind, const std::string& imgPath);
    static void drawNotificationText(unsigned kind, const std::vector<std::string>& texts, unsigned background);
    static void drawNotificationImage(unsigned kind, const std::string& imgPath);
    static void drawCabinetScreen(const std::vector<std::string>& texts, const std::string& code);
    static void drawRectangleWithSymbol(const std::string& symbol, const uint8_t& position, bool cursor);
    static void drawQrCode(const std::vector<std::vector<bool>>& matrix, const std::string& caption);
    static void setColorForNotifScreen(unsigned kind);

    // Menu and list screens; `selected` counts from 1. Texts are UTF-8.
    static void drawMenu(const std::vector<Display::MenuListItem>& items, int selected);
    static void drawMenuBox(const std::vector<Display::MenuListItem>& items);
    static void selectMenuItem();
    static void resetSelectedItem();
    static void selectItemHandler();
    static void drawList(const std::vector<Display::ListItem>& items, int selected, bool keepBottom);

    // Sale and X-report screens.
    static void drawSalesScreen(const std::vector<Display::SaleItem>& items, unsigned selected,
                                const std::string& total, bool flag, const std::string& extra);
    static void drawXreportScreen(const std::vector<std::string>& values);

    // Input screens; the records' texts are CP866, the plain strings UTF-8.
    static void drawPasswdScreen();
    static void inputPassword(const std::string& value);
    static void drawInputScreen(const std::string& value, const std::string& line1, const std::string& line2);
    static void drawEnterSumScreen(const Display::InputParam& p);
    static void drawInpuPhone(const Display::InputParam& p);
    static void drawWeightWithTare(const Display::InputParam& p);
    static void drawEnterBigValScreen(const std::string& topLeft, const std::string& topRight,
                                      const std::string& middleLeft, const std::string& value,
                                      const std::string& bottom);
    static void updateInputValue(const std::string& value);
    static void updateEnterSum(const std::string& value);
    static std::string removeDoubleSpaces(const std::string& text);

    // Date-time, scroll, key-test and panel-test screens (UTF-8 texts).
    static void drawDateTimeScreen(uint8_t cursor, const Display::DateTime& value);
    static void drawScrollScreen(const std::vector<Display::ScrollItem>& items, uint64_t position, uint8_t lines,
                                 bool scrollbar, unsigned kind);
    static void drawKey(Display::testKey key, const uint8_t& columns, const uint8_t& rows);
    // Blocks its caller for 12 s of the platform clock.
    static void testDisplay();

private:
    static void drawTextStatusBar();
    static void drawIconsStatusBar();
    static gdispImage* batteryIcon();
    // Waits while a progress bar started by another thread runs.
    static void waitProgressBarStopped();
};

// The notification on show, so that a repeated notification of one kind
// redraws only the lines that changed. Emptied whenever the renderer's mode
// becomes anything but MODE_NOTIFICATION.
class NotificationHandler {
public:
    static void clear();
    static void set(unsigned kind, const std::vector<std::string>& texts, const std::vector<TextLine>& slots);
    static unsigned getType() { return type; }
    static const std::vector<std::string>& getText() { return text; }
    static const std::vector<TextLine>& getSettings() { return settings; }

    // Slot generators: at most 5 lines (getTextSettingsHiPos at most 2).
    static std::vector<TextLine> getTextSettings(unsigned n, unsigned colour, justify_t justification,
                                                 unsigned offset);
    static std::vector<TextLine> getTextSettingsLoader(unsigned n, unsigned colour, unsigned lastColour);
    static std::vector<TextLine> getTextSettingsHiPos(unsigned n, unsigned colour);

    // Draws texts[i] in slots[i] (centred across the width when `centred`).
    static void drawStrings(const std::vector<TextLine>& slots, const std::vector<std::string>& texts,
                            bool centred);
    // Repaints only the lines that differ from the remembered ones; a
    // changed line count clears every remembered slot and draws anew.
    static void redrawStrings(const std::vector<TextLine>& slots, const std::vector<std::string>& texts,
                              unsigned background);

private:
    static unsigned type;
    static std::vector<std::string> text;
    static std::vector<TextLine> settings;
};
