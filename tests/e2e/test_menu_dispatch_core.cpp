// The dispatcher's OFD-delay warning against the real fiscal core and FN
// simulator of a registered register with no OFD: its registration report
// stays unsent, dated when the register was registered, and the register's
// wall clock (the root's clock offset) is moved on to age it.
#include "bios_fixture.h"
#include "bsp.h"
#include "events_peek.h"
#include "menu.h"
#include "platform/system.h"
#include "printer_events.h"
#include "sqlWrapper.h"
#include "testsupport/logdb.h"
#include "varno_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class MenuDispatchCore : public FiscalRegister {
protected:
    void SetUp() override
    {
        FiscalRegister::SetUp();
        if (HasFatalFailure())
            return;
        LayOutVarnoDisplay(root_, LCD_ICO_PARENT);
        root_.mkdirs("/run");
        root_.mkdirs("/var/log");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        ASSERT_EQ(::chdir(root_.at("/Varno").c_str()), 0);
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
        set_keypad_mode(KEYPAD_MODE_FREE);

        menu_ = std::make_unique<Menu>();
        menu_->keypad->keyClick = false;
        menu_->testApi->eventsOpen();
        TakeEvents(*menu_->testApi);
        conn_.close();  // the core serves one client: the menu's takes over
        ConnectBios(*menu_->bios, port_);
        if (HasFatalFailure())
            return;
        menu_->config.STAGE = 2;
        menu_->fn_test();  // reads the fiscal mode the OFD refresh needs
        ASSERT_EQ(1, menu_->fsOk);
    }
    void TearDown() override
    {
        menu_.reset();
        setLogLevel_c(LOGSTORE_INFO);
    }
    // Runs the warning, confirming its message (if any) with Enter; the
    // notifications it showed.
    Menu::OfdDelay warn(std::vector<std::string>& notifications)
    {
        Menu& m = *menu_;
        auto run = std::async(std::launch::async, [&] { return m.ofdDelayWarning(); });
        while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (EventsPeek::queued(*m.testApi, "notificationScreen")) {
                KeyDown(KEY_ENTER);
                KeyUp(KEY_ENTER);
                if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                    ADD_FAILURE() << "Enter did not end the message";
                    KeyDown(KEY_CANCEL);
                    KeyUp(KEY_CANCEL);
                }
            }
        }
        notifications.clear();
        for (const std::string& e : TakeEvents(*m.testApi))
            if (e.find("notificationScreen") != std::string::npos)
                notifications.push_back(e);
        return run.get();
    }
    static void ageBy(int days) { ASSERT_EQ(0, Platform_SetClock(::time(nullptr) + days * 86400L + 3600)); }
    static bool has(const std::vector<std::string>& events, const std::string& text)
    {
        return std::any_of(events.begin(), events.end(),
                           [&](const std::string& e) { return e.find(text) != std::string::npos; });
    }
    std::unique_ptr<Menu> menu_;
};

}  // namespace

TEST_F(MenuDispatchCore, OfdDelayWarningFollowsTheAgeOfTheFirstUnsentDocument)
{
    const struct {
        int days;
        Menu::OfdDelay outcome;
        const char* message;  // the day count shown, null for none
    } cases[] = {
        {0, Menu::OfdDelay::silent, nullptr},
        {21, Menu::OfdDelay::warned, "20 дней,"},
        {31, Menu::OfdDelay::ended, "30 дней,"},
        {31, Menu::OfdDelay::ended, "30 дней,"},  // again while the core still reports it
    };
    for (const auto& c : cases) {
        ageBy(c.days);
        std::vector<std::string> shown;
        EXPECT_EQ(c.outcome, warn(shown)) << c.days;
        EXPECT_LT(0u, menu_->bios->rus()->getUndelegatedDocsCnt()) << c.days;
        if (!c.message) {
            EXPECT_TRUE(shown.empty()) << c.days;
            continue;
        }
        ASSERT_EQ(1u, shown.size()) << c.days;
        EXPECT_TRUE(has(shown, "\"Документы\"") && has(shown, "\"не уходят в ОФД\"") && has(shown, c.message) &&
                    has(shown, "\"проверьте настройки\""))
            << shown[0];
    }
}
