// The screen adapter under test: one register root per test process with a
// framebuffer file of the board's size (480x272, RGB565), the display
// library's icons and font in the working directory ($REGISTER_ROOT/Varno),
// a fresh log database, and a test server whose events are taken without a
// network client.
#pragma once
#include "gdisp_lld_framebuffer.h"
#include "lcd.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "printer_events.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"
#include "ugfx.h"
#include "varno_display.h"
#include "varno_test_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Made once per process: the renderer maps the framebuffer file once.
inline const TestRoot& LcdRoot()
{
    static TestRoot root;
    static const bool made = [] {
        LayOutVarnoDisplay(root, LCD_ICO_PARENT);
        return ::chdir(root.at("/Varno").c_str()) == 0;
    }();
    EXPECT_TRUE(made);
    return root;
}

// The colour renderer is one per process and remembers what it drew (the
// notification's kind and lines, the bar's colour, the clock's text, the
// screen's type): a new display clears the screen but not that memory, so
// each test puts it back as a fresh process has it.
inline void FreshRenderer()
{
    Ugfx::bg_color = 0xF79E;
    Ugfx::bar_color = 0x3C67;
    Ugfx::previous_bar_color = 0x3C67;
    Ugfx::disp_is_clear = false;
    Ugfx::key_pressed = false;
    Ugfx::selected_item = 0;
    Ugfx::unselected_item = 0;
    Ugfx::current_screen_type = Ugfx::previous_screen_type = SCREEN_UNDEFINED;
    Ugfx::current_screen_mode = Ugfx::previous_screen_mode = Ugfx::MODE_UNDEFINED;
    Ugfx::status_bar_label.clear();
    Ugfx::total_sum.clear();
    Ugfx::previous_time.clear();
    Ugfx::sales_items.clear();
    Ugfx::menu_list.clear();
    Ugfx::list.clear();
    Ugfx::status_bar = Display::StatusBarParam();
    Ugfx::flag_update_sbar = Display::BAR_UPDATE_ALL;
    Ugfx::bottom_text_line1.clear();
    Ugfx::bottom_text_line2.clear();
    NotificationHandler::clear();
}

// The server's queue, counted without taking the events out (a take closes
// the channel for a moment, and a screen drawn then would be lost).
class QueueProbe : public VARNO_TEST_API {
public:
    size_t queued()
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        return events.size();
    }
    // Waits (a few seconds at most) until `n` events are queued. Polls: the
    // code's threads queue them, and the queue gives no notice.
    bool waitQueued(size_t n)
    {
        for (int i = 0; i < 5000 && queued() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return queued() >= n;
    }
};

// Takes the framebuffer's picture and compares it with the golden one (the
// clock box masked). DISPGFX_KEEP_SHOTS=DIR keeps the picture.
inline void ExpectGoldenScreen(const std::string& name)
{
    ExpectGoldenFramebuffer(LcdRoot(), FBSHOT, LCD_GOLDEN, name);
}

class LcdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LcdRoot();
        FreshRenderer();
        FreshLogDb(logPath());
        probe = std::make_shared<QueueProbe>();
        api = probe;
        api->eventsOpen();
    }
    void TearDown() override
    {
        lcd.reset();
        Platform_TicksSetManual(false);
        setLogLevel_c(LOGSTORE_INFO);
    }
    // A new Lcd; the two greeting events of its construction are taken.
    Lcd& make(bool withApi = true)
    {
        lcd = std::make_unique<Lcd>(withApi ? api : nullptr);
        events();
        return *lcd;
    }
    std::vector<std::string> events() { return TakeEvents(*api); }
    std::string logPath() const { return LcdRoot().at("/Varno/logDb.db"); }
    std::string logText() { return FlushedLogDbText(logPath()); }
    std::vector<uint8_t> framebuffer() const
    {
        std::ifstream in(LcdRoot().at("/dev/fb0"), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void expectGolden(const std::string& name) { ExpectGoldenScreen(name); }

    std::shared_ptr<QueueProbe> probe;
    std::shared_ptr<VARNO_TEST_API> api;
    std::unique_ptr<Lcd> lcd;
};

// The event text of a notification screen, as the mirror writes it.
inline std::string NotificationEvent(const std::string& type, const std::vector<std::string>& lines,
                                     const std::string& img = "")
{
    std::string text;
    if (lines.empty()) {
        text = " null";
    } else {
        text = " [\n";
        for (size_t i = 0; i < lines.size(); ++i)
            text += "                    \"" + lines[i] + "\"" + (i + 1 < lines.size() ? ",\n" : "\n");
        text += "                ]";
    }
    return "{\n    \"data\": {\n        \"lcdData\": {\n            \"display\": \"DISPLAY_CASHIER\",\n"
           "            \"notificationScreen\": {\n                \"img\": \"" +
           img + "\",\n                \"text\":" + text + ",\n                \"type\": \"" + type +
           "\"\n            }\n        }\n    },\n    \"type\": \"LCD\"\n}";
}

inline std::string StringDrawEvent(const std::string& display, const std::string& bright, int col, int line,
                                   const std::string& text)
{
    return "{\n    \"data\": {\n        \"lcdData\": {\n            \"display\": \"" + display +
           "\",\n            \"string_draw\": {\n                \"bright\": \"" + bright +
           "\",\n                \"start_pos\": " + std::to_string(col) + ",\n                \"string_number\": " +
           std::to_string(line) + ",\n                \"text\": \"" + text +
           "\"\n            }\n        }\n    },\n    \"type\": \"LCD\"\n}";
}
