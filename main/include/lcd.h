// Lcd: the main program's screen adapter. It owns the colour cashier display,
// the customer display and the lock that serialises every drawing; each drawn
// screen is mirrored to the test server as an "LCD" event. It also keeps the
// character frames of the older 128x64 matrix screen (4 lines of 16 columns
// for the cashier, 2 for the buyer): they never reach the colour display, but
// every string written through them is published as a "string_draw" event.
// Texts handed to Lcd are CP866.
#pragma once
#include "buyerdisp/CDisplayText.h"
#include "display.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VARNO_TEST_API;
class Convert;

class Lcd {
public:
    // Fixed underlying types: callers pass any value ("nonzero" means buyer, inverse).
    enum display_t : unsigned { DISPLAY_CASHIER = 0, DISPLAY_BUYER = 1 };
    enum bright_t : unsigned { BRIGHT_OFF = 0, BRIGHT_ON = 1 };
    enum matrix_lcd_t : unsigned { MATRIX_CASHIER = 0x701, MATRIX_BUYER = 0x702 };
    typedef unsigned pos_t;  // a column, 1..16
    typedef unsigned N_STR;  // a text line, 1..4 (cashier) or 1..2 (buyer)

    // A menu item's number: the key shared by the menu trees, their
    // visibility rules and the item dispatcher.
    enum MENU_ID : int {};

    // The screen of the transport sale: the route prompt or the chosen tariff.
    enum TRANSPORT_SCREEN : uint8_t { TRANSPORT_ROUTE = 0, TRANSPORT_SUM = 1 };

    // One entry of a choice list.
    struct item_selection {
        item_selection() = default;
        item_selection(const std::string& caption_, uint8_t selected_) : caption(caption_), selected(selected_) {}
        std::string caption;
        std::string rightText;
        std::string subscript;
        uint8_t selected = 0;  // 1 = chosen
    };

    struct scrollScreenParam_t {
        bool alignCenter = false;
        bool header = false;
        bool footer = false;
        unsigned notificationColorScheme = 0;  // a NOTIFICATIONS value
    };
    enum SCROLL_ERR : int { SCROLL_OK = 0, SCROLL_TEXT_EMPTY = -1, SCROLL_ONLY_HEADER = -2 };

    // 1 edits the date and time; any other mode only shows them.
    enum TIME_UPDATE_MODE : unsigned { TIME_SHOW = 0, TIME_EDIT = 1 };

    // The texts of the weight-with-tare screen.
    struct WeightWithTareScreen {
        std::string netWeight;
        std::string tareWeight;
        std::string title;
        std::string netCaption;
        std::string tareCaption;
        std::string hint1;
        std::string hint2;
    };

    static constexpr uint32_t kFrameSize = 1024;  // 4 lines of 256 bytes
    static constexpr uint32_t kBmpSize = 1086;    // header and raster of a saved frame
    static constexpr uint32_t kBmpHeaderSize = 62;

    // Where the banner pushed by the cloud cabinet is stored.
    static const std::string _nameFileModifyBanner;

    explicit Lcd(std::shared_ptr<VARNO_TEST_API> api);
    virtual ~Lcd();
    Lcd(const Lcd&) = delete;
    Lcd& operator=(const Lcd&) = delete;

    // ---- virtual slots, in order ----
    virtual int symbol_draw(display_t disp, unsigned line, pos_t col, bright_t bright, unsigned char ch);
    virtual int string_draw(display_t disp, unsigned line, pos_t col, bright_t bright, const char* text);
    virtual void lcd_update(matrix_lcd_t m);
    virtual int lcd_clear(display_t disp);
    virtual void lcd_draw_buyer_mess(std::string first, std::string second);
    virtual void lcd_draw_info_mess(std::string l1, std::string l2, std::string l3, std::string l4, const char* picture);
    virtual void lcd_draw_mess(std::string l1, std::string l2, std::string l3, std::string l4, unsigned short seconds);
    virtual void lcd_draw_force_mess(std::string l1, std::string l2, std::string l3, std::string l4,
                                     unsigned short seconds);
    virtual void lcd_draw_payment_screen(uint64_t sum, std::string input);
    virtual void lcd_draw_total_summ_for_cash_payment_con_sale(uint64_t sum);
    virtual void lcd_draw_rev_receipt_and_cash_return(uint64_t sum, uint8_t kind);
    virtual SCROLL_ERR scrollScreen(std::vector<std::string> lines, uint64_t& scroll,
                                    const scrollScreenParam_t& param);
    virtual void lcd_need_draw_loader();
    virtual void lcd_stop_draw_loader();
    virtual int lcd_draw_date_update(unsigned cursor, std::string digits, TIME_UPDATE_MODE mode);
    virtual void lcd_set_loader_strings_default();
    virtual bool lcdDrawQRcode(const std::string& text);

    // ---- text frames ----
    uint32_t font_load(const std::string& path);
    uint32_t byte_to_bufer_load(display_t disp, unsigned line, pos_t col, unsigned row, bright_t bright,
                                unsigned char ch);
    void sym_bright_set(unsigned col);
    void sym_bright_reset();
    std::string line_transfer(const std::string& text);
    uint32_t buf_clear(display_t disp);
    void lcd_clear();
    void lcd_clear_buyer();
    void test_LCD();
    int bmp_cashier_draw(const std::string& path);
    std::string align_right(const std::string& text);
    std::string align_center(const std::string& text, uint8_t width);
    Display::TextParam getDisplayParam(const std::vector<std::string>& lines, const std::string& picture);

    // ---- the colour display: every call takes lcdMutex; the *Unlocked
    // forms are for callers that already hold it ----
    Display::LCD_ERRORS_T updateStatusBar(const std::string& text);
    Display::LCD_ERRORS_T updateStatusBarUnlocked(const std::string& text);
    void outTimeInTray(bool show);
    Display::LCD_ERRORS_T displaySetStatusBar(const Display::StatusBarParam& param, Display::BAR_UPDATE_T what);
    Display::LCD_ERRORS_T displayRedrawStatusBar();
    Display::LCD_ERRORS_T displayGetStatusBar(Display::StatusBarParam& param, uint32_t& colour);
    Display::LCD_ERRORS_T displaySetScreenType(uint8_t type);
    Display::LCD_ERRORS_T displaySetScreenTypeUnlocked(uint8_t type);
    Display::LCD_ERRORS_T displaySetScreenMode(uint8_t mode);
    Display::LCD_ERRORS_T displayClear();
    Display::LCD_ERRORS_T displayClearUnlocked();
    Display::LCD_ERRORS_T displayUpdate();
    Display::LCD_ERRORS_T displayLoader(Display::LOADER_MODE mode, const Display::LoaderParam& param);
    Display::LCD_ERRORS_T displayLoaderUnlocked(Display::LOADER_MODE mode, const Display::LoaderParam& param);

    // ---- messages and notifications ----
    Display::LCD_ERRORS_T lcdDrawNotification(const Display::TextParam& text, NOTIFICATIONS kind);
    void lcd_draw_info_mess(const std::vector<std::string>& lines, NOTIFICATIONS kind, const std::string& picture);
    void lcd_draw_mess(const std::vector<std::string>& lines, NOTIFICATIONS kind, unsigned short seconds);
    void lcd_draw_fiscal_mode_err();
    void lcd_draw_pay_high();
    void lcd_need_change_date_time();
    void lcd_draw_fs_connect_error();
    void lcd_draw_email_error();
    void lcd_draw_kkt_mode_error();
    void lcd_draw_fs_doc_unload_error();
    void lcd_draw_credit_disable();
    void lcd_draw_spec_clc_disable();
    void lcd_draw_credit_error();
    void lcd_draw_price_error();
    void lcd_draw_fs_all_doc_unload_dialog(unsigned count);
    void lcd_draw_fs_res_all_doc_unload_dialog(unsigned count);
    void lcd_draw_fs_all_doc_bin_dialog(unsigned count);
    void lcd_draw_external_registration_email(std::string email);
    void lcd_draw_external_registration();
    void lcd_draw_cabinet_pass(const std::vector<std::string>& lines, const std::string& code);
    void cabPswdGet(std::string code);
    void msg2userCashless(const unsigned& kind);
    void user_insert_complite();
    void user_edit_complite();
    void user_delete_dialog();
    void user_delete_complite();
    void user_passwd_unable();
    void user_delete_unable();
    void goodsDb_clear();
    void invalid_host();
    void lcd_draw_item_action_plug(std::string name);

    // ---- list, menu, selection and scroll screens ----
    // Rows and cursors count from 1; every operation but lcdDrawList and
    // draw_list takes lcdMutex and refreshes after drawing.
    static std::string getMenuName(MENU_ID id);
    // The caller holds lcdMutex.
    Display::LCD_ERRORS_T lcdDrawList(const std::vector<Display::ListItem>& rows, const uint8_t& cursor,
                                      const std::string& status);
    Display::LCD_ERRORS_T draw_list(const std::vector<Display::ListItem>& rows);
    int lcd_draw_menu(std::vector<struct MenuItemData> items, unsigned cursor);
    int lcd_draw_check_list(std::vector<item_selection>& items, unsigned cursor);
    int lcd_draw_selection_box(uint16_t window, uint16_t first, std::vector<item_selection>& items);
    // Returns the largest first index (0-based) the caller may scroll to.
    uint16_t draw_selection_box_wth_header(std::vector<item_selection>& items, std::string header, uint16_t first);
    bool drawSingleSelectList(std::vector<item_selection>& items, std::string header, uint16_t cursor,
                              uint16_t& first, uint16_t& last, bool markChosen);
    // Returns the line count less 4.
    int lcd_draw_scroll_screen(std::string text, unsigned position);

    // (end of list screens)

    // ---- input screens ----
    // The caller holds lcdMutex.
    Display::LCD_ERRORS_T lcdDrawInputScreen(const Display::InputParam& param, const INPUT_TYPES& type);
    void lcd_draw_goods_code(uint8_t receiptKind, std::string text);
    void lcd_draw_reg_ofd_data(uint16_t, std::string text, uint16_t, const std::string& caption);
    void lcd_draw_reg_ofd_data_(uint16_t, std::string text, const std::string& caption);
    void drawInputPhoneNumber(const std::string& value, const std::string& caption, const std::string& hint);
    void lcd_draw_receipt_correction_data_(const std::string& value, const std::string& caption);
    void lcd_draw_receipt_correction_data(std::string value, std::string caption, std::string cash);
    void lcdDrawWeightScreen(const std::string& value, const std::string& caption, const std::string& middle,
                             const std::string& bottom);
    void lcdDrawWeightWithTareScreen(const WeightWithTareScreen& screen);
    void lcdDrawFracNumber(const Display::InputParam& param);
    void lcd_draw_fiscal_doc_load_dialog(uint64_t first, uint64_t last, std::string value);
    void lcd_draw_fs_doc_unload_dialog(uint32_t count, std::string value);
    void lcd_draw_fs_res_unload_dialog(uint32_t count, std::string value);
    // Shows only the length of a secret; the caption does not reach the screen.
    void drawStars(std::string caption, uint32_t count);
    void lcd_draw_X_report_screen(const Display::XreportParam& param);
    void lcd_draw_receipt_correction_data_weight(std::string value, std::string header, int);

    // (end of input screens)

    // ---- sale screens ----
    // The receipt as a window of at most three positions around `current`
    // (1-based); first/last carry the window from call to call (a pair with
    // last <= first starts afresh). False when nothing can be shown.
    bool drawSalesList(const class Receipt_new& receipt, int current, uint16_t& first, uint16_t& last,
                       const std::string& extra);
    bool drawSalesList(class Positions& positions, int current, uint16_t& first, uint16_t& last,
                       const std::string& extra);
    bool lcd_draw_sales_screen(Positions& positions, unsigned current, const Receipt_new& receipt, uint16_t& first,
                               uint16_t& last, const std::string& extra);
    bool lcd_draw_revert_screen(Positions& positions, unsigned current, uint16_t& first, uint16_t& last,
                                uint8_t unused, const std::string& extra);
    // Draws the rows and the bottom bar and sends the event; the caller holds lcdMutex.
    Display::LCD_ERRORS_T lcdDrawSalesList(const std::vector<Display::SaleItem>& rows, const uint8_t& selected,
                                           const std::string& total, const bool& hint, const std::string& extra);
    // The description line of position n (1-based): calculation method, discount, margin.
    std::string get_spec_method_name(Positions& positions, unsigned n);
    std::string get_spec_method_name(const std::vector<class Position_new>& positions, unsigned n);

    // (end of sale screens)

    // ---- payment, change and return screens ----
    void lcd_draw_total_summ_for_card_payment(uint64_t sum, std::string text);
    void lcd_draw_total_summ_for_card_consumption(uint64_t sum, std::string text);
    void lcd_draw_total_summ_for_card_payment_revert(uint64_t sum, std::string text);
    // kind 1 card payment, 3 card consumption, any other the card return.
    void draw_total_summ_for_card_payment(uint8_t kind, uint64_t sum, std::string text);
    void lcd_draw_total_summ_for_cash_payment_revert(uint64_t sum, uint8_t kind);
    void lcd_draw_insert_res(const class DYNAMIC_MASK& operation, uint64_t sum);
    void lcd_draw_rev_receipt_and_card_return(uint8_t kind);
    void lcd_draw_con_receipt_and_cash_return(uint64_t sum);
    Display::LCD_ERRORS_T drawBusRouteScreen(const std::string& status, bool fare);
    void lcd_draw_route_sum_screen();
    int lcd_draw_calculator(std::string caption, std::string input, int64_t sum, uint16_t unused, uint8_t kind,
                            bool priceMode);
    void lcd_draw_card_pay_msg(std::string text);

    // (end of payment screens)

    // ---- snapshots, QR and key-test screens ----
    // One tile of the keypad test screen; the caption is UTF-8 (the key-test
    // screen draws it unconverted). Row and column count from 1.
    struct KEY_SCREEN {
        KEY_SCREEN(std::string caption_ = "КНОПКА", int keyCode_ = -1, N_STR row_ = 1, pos_t column_ = 1,
                   bool isDouble_ = false, bright_t bright_ = BRIGHT_OFF)
            : caption(std::move(caption_)), keyCode(keyCode_), isDouble(isDouble_), row(row_), column(column_),
              bright(bright_)
        {
        }
        std::string caption;
        int keyCode;
        bool isDouble;  // two cells wide
        N_STR row;
        pos_t column;
        bright_t bright;  // not drawn
    };

    // The cashier frame as a 1086-byte BMP: 0, -1 null buffer, -2 nothing
    // new since the last snapshot.
    int screen_create(uint8_t* buffer);
    // Header and a 1024-byte raster to a file: 0, -1 empty name, -2 null
    // raster, -3 the file cannot be created, -4 short write.
    int image_create(std::string name, uint8_t* raster);
    // The raster as "SCREEN.bmp" in the working directory: 0, -1 null
    // raster, -2 not saved.
    int screen_save(uint8_t* raster);
    // Uploads a fresh snapshot; only with the test server, screenshotEnabled
    // and an upload host set.
    void sendScreenShot();
    void drawKeyTest(KEY_SCREEN key, bool pressed);
    void drawKeys(std::vector<KEY_SCREEN>& keys);
    // The development upload endpoint's host (port 8080, path "/upload");
    // empty, the default, uploads nothing. Start-up copies it from
    // Config::SCREENSHOT_UPLOAD_HOST when it sets screenshotEnabled.
    std::string screenshotUploadHost;

    // (end of snapshots)

    // ---- loader ----
    void lcd_get_custom_loader_strings(std::string& l1, std::string& l2, std::string& l3);
    void lcdSetLoaderStrings(const std::string& l1, const std::string& l2, const std::string& l3,
                             NOTIFICATIONS kind);
    void lcdSetLoaderStrings(const std::vector<std::string>& lines, NOTIFICATIONS kind);
    void lcd_loader_off();

    // ---- screen events ----
    void stringDrawEvent(const bright_t& bright, const unsigned& line, const std::string& text, const pos_t& col,
                         const display_t& disp);
    void lcdEventScroll(const std::vector<Display::ScrollItem>& items, const uint64_t& scroll,
                        const uint8_t& itemsCount, const bool& needScroll);
    void lcdEventMenu(const std::vector<Display::ListItem>& items, const uint8_t& cursor);
    void lcdEventNotification(const Display::TextParam& text, const NOTIFICATIONS& kind);
    void lcdEventXreport(const Display::XreportParam& param);
    void lcdEventInputScreen(const Display::InputParam& param, const INPUT_TYPES& type);
    void lcdEventDateTimeScreen(const uint8_t& cursor, const Display::DateTime& value);
    void lcdEventSalesList(const std::vector<Display::SaleItem>& items, const uint8_t& selected,
                           const std::string& total, const std::string& subscript);
    void lcdEventList(const std::vector<Display::ListItem>& items, const uint8_t& cursor);

    void initNotificationNames();
    void initinputScreenNames();
    void initPictureIdNames();

    // ---- data ----
    std::shared_ptr<VARNO_TEST_API> testApi;
    std::unique_ptr<Convert> convert;
    bool screenshotEnabled = false;
    std::atomic<bool> drawerRefresh{true};
    bool screenReady = false;
    CDisplayText buyerDisplay;
    std::mutex lcdMutex;
    std::condition_variable loaderCond;
    Display* display = nullptr;
    uint8_t bmpHeader[kBmpHeaderSize] = {};
    uint8_t bmpImage[kBmpSize] = {};
    uint32_t fontSize = 4096;
    std::vector<uint8_t> font;
    uint32_t cashierBufSize = kFrameSize;
    uint32_t buyerBufSize = kFrameSize / 2;
    uint8_t symbolSize = 16;
    uint8_t buyerLineLength = 20;
    std::vector<uint8_t> cashierBuf;
    std::vector<uint8_t> cashierShadow;
    std::vector<uint8_t> buyerBuf;
    uint32_t windowCapacity = 200;
    std::vector<int32_t> windowFirst;
    std::vector<int32_t> windowLast;
    int32_t listFirstRow = 0;
    int32_t listLastRow = 0;
    bool overline = false;
    bool underline = false;
    bool multiplyMode = false;
    N_STR strNum[4] = {1, 2, 3, 4};
    uint32_t brightMask = 0;
    std::vector<std::string> wrappedLines;
    std::string loaderText[3];
    int32_t loaderRequest = 0;
    int32_t loaderBarPos = 8;
    bool loaderBarFill = true;
    bool loaderActive = false;
    bool loaderRedraw = false;
    bool loaderStop = false;
    std::map<NOTIFICATIONS, std::string> notificationNames;
    std::map<INPUT_TYPES, std::string> inputScreenNames;
    std::map<MENU_PICTURE_ID, std::string> pictureIdNames;

private:
    // A wait on the platform clock (the held message keeps lcdMutex through it).
    static void waitTicks(uint32_t ticks);
    std::vector<uint8_t>& frame(display_t disp);
};

// The drawer device's frame; written only by bmp_cashier_draw.
extern uint8_t global_buf[Lcd::kFrameSize];
