// The colour display: the Display of the register's 480x272 screen and the
// only class of the library that the main program creates (once: its
// constructor starts the renderer). Each operation converts the CP866 texts
// it shows to UTF-8 in a copy of its arguments and hands them to one screen
// of the renderer; it also remembers which screen a notification replaced.
#pragma once
#include "display.h"

#include <cstdint>
#include <string>

class MulticolorLCD : public Display {
public:
    MulticolorLCD(unsigned width, unsigned height, DISPLAY_T type, COUNTRY_T country, KASSA_T model);
    ~MulticolorLCD() override;

    LCD_ERRORS_T lcdUpdate() override;
    LCD_ERRORS_T lcdClear() override;
    LCD_ERRORS_T outMsg(const TextParam& text, NOTIFICATIONS kind) override;
    LCD_ERRORS_T outCabinetScreen(const TextParam& text, const std::string& code) override;
    void outQrCodeScreen(const std::string& caption, std::vector<std::vector<bool>>& matrix) override;
    LCD_ERRORS_T inputScreen(const InputParam& param, INPUT_TYPES type) override;
    LCD_ERRORS_T menuDraw(const std::vector<MenuListItem>& items, uint8_t selected) override;
    LCD_ERRORS_T listDraw(const std::vector<ListItem>& items, uint8_t selected) override;
    LCD_ERRORS_T checkListDraw(std::string title, const std::vector<ItemParam>& items, uint8_t selected) override;
    LCD_ERRORS_T loader(LOADER_MODE mode, const LoaderParam& param) override;
    LCD_ERRORS_T dateTime(uint8_t cursor, const DateTime& value) override;
    LCD_ERRORS_T saveScreen(char* buffer) override;
    LCD_ERRORS_T printScreen(char* buffer) override;
    LCD_ERRORS_T setScreenMode(uint8_t mode) override;
    LCD_ERRORS_T setScreenType(uint8_t type) override;
    void setOutTimeInTray(bool on) override;
    LCD_ERRORS_T drawSalesList(const std::vector<SaleItem>& items, uint8_t selected, const TOTAL_PARAM& total,
                               bool flag) override;
    LCD_ERRORS_T xReportDraw(const XreportParam& param) override;
    LCD_ERRORS_T setStatusBar(const StatusBarParam& param, BAR_UPDATE_T what) override;
    LCD_ERRORS_T updateStatusBar() override;
    LCD_ERRORS_T getStatusBar(StatusBarParam& param, uint32_t& colour) override;
    LCD_ERRORS_T testDisplay() override;
    LCD_ERRORS_T scrollScreen(const std::vector<ScrollItem>& items, uint64_t position, uint8_t lines, bool thumb,
                              unsigned kind) override;
    LCD_ERRORS_T scrollScreen(const std::vector<std::string>& items, uint64_t position, uint8_t lines, bool thumb,
                              unsigned kind) override;
    LCD_ERRORS_T testKeyScreen(testKey key, const uint8_t& columns, const uint8_t& rows) override;

    // What the bookkeeping holds: the screen type a notification replaced,
    // and whether it is still to be restored.
    unsigned savedScreenType() const { return save_screen_type; }
    bool screenTypeToRestore() const { return flag_update_screen_type; }

private:
    // Makes the screen type a notification replaced current again.
    void restoreScreenType();
};

// Number, date and string conversions of the library.
class Convert_ {
public:
    struct Date {
        int day = 0;
        int month = 0;
        int year = 0;
        int hours = 0;
        int minutes = 0;
    };

    // Kopecks to roubles.
    static double int64_to_double(int64_t value);
    static double uint64_to_double(uint64_t value);
    // value / 100 with `precision` digits after the point.
    static std::string uint64_to_string_prec(uint64_t value, uint8_t precision);
    // `length` bytes of the buffer without their trailing NUL bytes.
    static std::string char_to_string_convert(const char* buffer, uint16_t length);
    // DDMMYYYYhhmm (12 characters) or DDMMYYhhmm; the year less 2000.
    static Date date_convert(const std::string& text);
    static std::string checkMaxLength(const std::string& text, unsigned max);
};
