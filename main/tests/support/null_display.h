// A colour display that draws nothing and answers LCD_OK to everything: the
// base of the test doubles that record or fail one kind of screen.
#pragma once
#include "display.h"

// Overrides the Display calls with bodies that ignore their arguments, so code that draws can run
// without a device. The class holds no state, so calls may come in any order and repeat freely. A
// derived double overrides just the calls it wants to record or fail, and the rest go on reporting
// success. Arguments passed by reference or pointer are left untouched.
class NullDisplay : public Display {
public:
    LCD_ERRORS_T lcdUpdate() override { return LCD_OK; }
    LCD_ERRORS_T lcdClear() override { return LCD_OK; }
    LCD_ERRORS_T outMsg(const TextParam&, NOTIFICATIONS) override { return LCD_OK; }
    LCD_ERRORS_T outCabinetScreen(const TextParam&, const std::string&) override { return LCD_OK; }
    // Returns nothing, so a caller gets no status here, and the matrix stays exactly as it was
    // passed in.
    void outQrCodeScreen(const std::string&, std::vector<std::vector<bool>>&) override {}
    LCD_ERRORS_T inputScreen(const InputParam&, INPUT_TYPES) override { return LCD_OK; }
    LCD_ERRORS_T menuDraw(const std::vector<MenuListItem>&, uint8_t) override { return LCD_OK; }
    LCD_ERRORS_T listDraw(const std::vector<ListItem>&, uint8_t) override { return LCD_OK; }
    LCD_ERRORS_T checkListDraw(std::string, const std::vector<ItemParam>&, uint8_t) override { return LCD_OK; }
    LCD_ERRORS_T loader(LOADER_MODE, const LoaderParam&) override { return LCD_OK; }
    LCD_ERRORS_T dateTime(uint8_t, const DateTime&) override { return LCD_OK; }
    LCD_ERRORS_T saveScreen(char*) override { return LCD_OK; }
    LCD_ERRORS_T printScreen(char*) override { return LCD_OK; }
    LCD_ERRORS_T setScreenMode(uint8_t) override { return LCD_OK; }
    LCD_ERRORS_T setScreenType(uint8_t) override { return LCD_OK; }
    void setOutTimeInTray(bool) override {}
    LCD_ERRORS_T drawSalesList(const std::vector<SaleItem>&, uint8_t, const TOTAL_PARAM&, bool) override
    {
        return LCD_OK;
    }
    LCD_ERRORS_T xReportDraw(const XreportParam&) override { return LCD_OK; }
    LCD_ERRORS_T setStatusBar(const StatusBarParam&, BAR_UPDATE_T) override { return LCD_OK; }
    LCD_ERRORS_T updateStatusBar() override { return LCD_OK; }
    // LCD_OK comes back although neither output is written: the caller goes on with whatever its
    // two variables held before the call, so they need initial values.
    LCD_ERRORS_T getStatusBar(StatusBarParam&, uint32_t&) override { return LCD_OK; }
    LCD_ERRORS_T testDisplay() override { return LCD_OK; }
    // Both overloads of scrollScreen are overridden here. A derived class that declares just one
    // hides the other for calls made through the derived type, while calls through Display still
    // reach both.
    LCD_ERRORS_T scrollScreen(const std::vector<ScrollItem>&, uint64_t, uint8_t, bool, unsigned) override
    {
        return LCD_OK;
    }
    LCD_ERRORS_T scrollScreen(const std::vector<std::string>&, uint64_t, uint8_t, bool, unsigned) override
    {
        return LCD_OK;
    }
    LCD_ERRORS_T testKeyScreen(testKey, const uint8_t&, const uint8_t&) override { return LCD_OK; }
};
