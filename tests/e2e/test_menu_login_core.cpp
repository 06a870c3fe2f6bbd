// The login of a Menu with its whole object graph against the real fiscal
// core and FN simulator of a registered register: keys come from the
// keyboard stand-in, the accounts are the defaults of a fresh users
// database, the screens arrive as events and on the framebuffer file.
#include "EncodeConvertor.h"
#include "bios_fixture.h"
#include "bsp.h"
#include "events_peek.h"
#include "menu.h"
#include "printer_events.h"
#include "sqlWrapper.h"
#include "testsupport/logdb.h"
#include "varno_display.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {


void Press(uint8_t key)
{
    KeyDown(key);
    KeyUp(key);
}

void PressDigits(const std::string& digits)
{
    static const uint8_t kDigit[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    for (char c : digits)
        Press(kDigit[c - '0']);
}

class MenuLoginCore : public FiscalRegister {
protected:
    void SetUp() override
    {
        FiscalRegister::SetUp();
        if (HasFatalFailure())
            return;
        // The screen adapter's root: framebuffer file, icons and font.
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
        // The core serves one client: the menu's takes over.
        conn_.close();
        ConnectBios(*menu_->bios, port_);
        if (HasFatalFailure())
            return;
        menu_->config.STAGE = 2;  // fiscal mode: the login reads the shift from the core
        ASSERT_TRUE(Users::instance()->prepareStore());
    }
    void TearDown() override
    {
        menu_.reset();
        setLogLevel_c(LOGSTORE_INFO);
    }
    std::unique_ptr<Menu> menu_;
};

}  // namespace

TEST_F(MenuLoginCore, TheCashierLogsInFromThePasswordScreen)
{
    Menu& m = *menu_;
    const std::string pin = Users::getDefaultCashier().password;
    ASSERT_EQ(7u, pin.size());
    PressDigits(pin.substr(0, 3));
    bool isAdmin = true, isUserChanged = false;
    auto login = std::async(std::launch::async, [&] { return m.authorization(isAdmin, isUserChanged); });

    // Three digits typed: the password screen with three stars waits for more.
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "\"inputValue\": \"   \""));
    ExpectGoldenFramebuffer(root_, BinPath("fbshot"), LCD_GOLDEN, "login_password");

    // The seventh digit ends the entry; Enter ends the greeting.
    PressDigits(pin.substr(3));
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "NOTIFICATION_USER"));
    Press(KEY_ENTER);
    ASSERT_EQ(std::future_status::ready, login.wait_for(std::chrono::seconds(10)));
    EXPECT_TRUE(login.get());
    EXPECT_FALSE(isAdmin);
    EXPECT_TRUE(isUserChanged);
    EXPECT_FALSE(m.authRequired);
    EXPECT_EQ(Users::getDefaultCashier().name, m.user.name);
    EXPECT_EQ(m.user.name, m.printer->fiscal_data.cashier_name);
    EXPECT_EQ(static_cast<uint16_t>(m.bios->rus()->shift_num_get()), m.printer->shiftNumber);

    int err = 0;
    const std::string name = EncodeConvertor().CP866toUTF8(m.user.name, &err);
    bool passwordScreen = false, greeting = false;
    for (const std::string& e : TakeEvents(*m.testApi)) {
        const nlohmann::json j = nlohmann::json::parse(e, nullptr, false);
        if (j.is_discarded() || !j.contains("data") || !j["data"].contains("lcdData"))
            continue;
        const nlohmann::json& lcd = j["data"]["lcdData"];
        if (lcd.contains("inputScreen") && lcd["inputScreen"].value("type", "") == "INPUT_PASSWORD")
            passwordScreen = true;
        if (lcd.contains("notificationScreen") && lcd["notificationScreen"].value("type", "") == "NOTIFICATION_USER")
            greeting = lcd["notificationScreen"]["text"] == nlohmann::json::array({name});
    }
    EXPECT_TRUE(passwordScreen);
    EXPECT_TRUE(greeting);
    const std::string log = FlushedLogDbText(root_.at("/Varno/logDb.db"));
    EXPECT_EQ(std::string::npos, log.find("fiscal_data_init error"));
}
