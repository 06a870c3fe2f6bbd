// The monochrome character panel: 16 columns by 4 rows of 8x16 characters
// (128x64 pixels, one bit a pixel) drawn from a 256-character CP866 font
// file, on the cashier's panel (libmonoscreen) or a customer's (libbuyerlcd).
// Of the display operations it clears, updates and runs a progress
// animation with a message; the others accept their arguments and do
// nothing.
#pragma once
#include "display.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class MonoLCD : public Display {
public:
    // One character cell: the font index (texts are CP866 bytes drawn as
    // they are), row 1-4, column 1-16 and the cell's looks.
    struct SymParam {
        uint8_t symbol = ' ';
        uint8_t row = 1;
        uint8_t column = 1;
        bool bright = false;
        bool underline = false;
        bool overline = false;
    };

    MonoLCD(unsigned width, unsigned height, DISPLAY_T type, COUNTRY_T country, KASSA_T model);
    // Stops and joins the animation thread.
    ~MonoLCD() override;

    LCD_ERRORS_T lcdUpdate() override;
    LCD_ERRORS_T lcdClear() override;
    LCD_ERRORS_T outMsg(const TextParam&, NOTIFICATIONS) override { return LCD_OK; }
    LCD_ERRORS_T outCabinetScreen(const TextParam&, const std::string&) override { return LCD_OK; }
    void outQrCodeScreen(const std::string&, std::vector<std::vector<bool>>&) override {}
    LCD_ERRORS_T inputScreen(const InputParam&, INPUT_TYPES) override { return LCD_OK; }
    LCD_ERRORS_T menuDraw(const std::vector<MenuListItem>&, uint8_t) override { return LCD_OK; }
    LCD_ERRORS_T listDraw(const std::vector<ListItem>&, uint8_t) override { return LCD_OK; }
    LCD_ERRORS_T checkListDraw(std::string, const std::vector<ItemParam>&, uint8_t) override { return LCD_OK; }
    LCD_ERRORS_T loader(LOADER_MODE mode, const LoaderParam& param) override;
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
    LCD_ERRORS_T getStatusBar(StatusBarParam&, uint32_t&) override { return LCD_OK; }
    LCD_ERRORS_T testDisplay() override { return LCD_OK; }
    LCD_ERRORS_T scrollScreen(const std::vector<ScrollItem>&, uint64_t, uint8_t, bool, unsigned) override
    {
        return LCD_OK;
    }
    LCD_ERRORS_T scrollScreen(const std::vector<std::string>&, uint64_t, uint8_t, bool, unsigned) override
    {
        return LCD_OK;
    }
    LCD_ERRORS_T testKeyScreen(testKey, const uint8_t&, const uint8_t&) override { return LCD_OK; }

    LCD_ERRORS_T loadFont();
    // A raw one-bit frame at the end of the file.
    LCD_ERRORS_T bmpDraw(const std::string& path);
    LCD_ERRORS_T stringDraw(const StrParam& line);
    LCD_ERRORS_T symbolDraw(const SymParam& sym);
    void pushSymbolToBuffer(const SymParam& sym);
    void posBrightOn(uint8_t) {}
    void posBrightOff(uint8_t) {}
    void overline(uint8_t) {}
    void underline(uint8_t) {}

    // The loader mode the animation works in now.
    LOADER_MODE loaderMode();
    // The frame as it is now (frame-size bytes).
    const uint8_t* frame() const { return reinterpret_cast<const uint8_t*>(buffer); }

    static constexpr unsigned kColumns = 16;
    static constexpr unsigned kRows = 4;

private:
    void loaderRoutine();
    void loaderDrawBar(unsigned position, bool fill);
    void loaderDrawMess();

    std::string fontFile = "keyrus.fnt";
    size_t fontSize = 4096;
    size_t frameSize = 0;
    std::unique_ptr<char[]> frame_;
    std::unique_ptr<char[]> savedFrame_;
    std::unique_ptr<uint8_t[]> font_;
    std::mutex mutex_;
    std::thread loaderThread_;
    LOADER_MODE loaderMode_ = OFF;
    LOADER_MODE previousLoaderMode_ = OFF;
    LoaderParam loaderParam_;
    std::condition_variable loaderCv_;
    unsigned period_ = 1;   // ticks of 10 ms between animation steps
    uint32_t due_ = 0;      // tick of the next step
    unsigned changes_ = 0;  // loader calls so far: a call restarts the wait for the step
    bool stopping_ = false;
};
