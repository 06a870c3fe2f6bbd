// The login of a Menu with its whole object graph against the real fiscal
// core and FN simulator of a registered register: keys come from the
// keyboard stand-in, the accounts are the defaults of a fresh users
// database, the screens arrive as events and on the framebuffer file.
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios_fixture.h"
#include "bsp.h"
#include "events_peek.h"
#include "key_text.h"
#include "menu.h"
#include "printer_events.h"
#include "screen_lines.h"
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

void PressText(const std::string& text)
{
    for (uint8_t k : KeysOfText(text))
        Press(k);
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
    struct Login {
        bool admin = false;
        bool changed = false;
        bool done = false;
    };
    // Types the keys (written as for KeysOfText), then logs in.
    Login login(const std::string& keys)
    {
        PressText(keys);
        Login r;
        auto f = std::async(std::launch::async, [&] { return menu_->authorization(r.admin, r.changed); });
        r.done = f.wait_for(std::chrono::seconds(20)) == std::future_status::ready && f.get();
        return r;
    }
    // A PIN as typed: one of 4 to 6 digits needs Enter, the seventh digit
    // ends the entry; then Enter closes the greeting or the message.
    static std::string pin(const std::string& digits) { return digits + (digits.size() < 7 ? "E" : ""); }
    static std::string admin() { return Users::getDefaultAdministrator().password; }
    static std::string cashier() { return Users::getDefaultCashier().password; }
    static std::string greeting(const Users::User& u)
    {
        int err = 0;
        return "NOTIFICATION_USER:" + EncodeConvertor().CP866toUTF8(u.name, &err);
    }
    std::vector<std::string> notifications()
    {
        std::vector<std::string> out;
        for (const std::string& line : ScreenLines(TakeEvents(*menu_->testApi)))
            if (line.rfind("NOTIFICATION_", 0) == 0)
                out.push_back(line);
        return out;
    }
    std::unique_ptr<Menu> menu_;
};

const std::string kNoUser = "NOTIFICATION_WARNING:Пользователя|с таким паролем|не существует| ";
const std::string kSupport = "NOTIFICATION_WARNING:Чтобы восстановить|пароль обратитесь|в техподдержку| ";

}  // namespace

TEST_F(MenuLoginCore, TheCashierLogsInFromThePasswordScreen)
{
    Menu& m = *menu_;
    const std::string pin = Users::getDefaultCashier().password;
    ASSERT_EQ(7u, pin.size());
    PressText(pin.substr(0, 3));
    bool isAdmin = true, isUserChanged = false;
    auto login = std::async(std::launch::async, [&] { return m.authorization(isAdmin, isUserChanged); });

    // Three digits typed: the password screen with three stars waits for more.
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "\"inputValue\": \"   \""));
    ExpectGoldenFramebuffer(root_, BinPath("fbshot"), LCD_GOLDEN, "login_password");

    // The seventh digit ends the entry; Enter ends the greeting.
    PressText(pin.substr(3));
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

TEST_F(MenuLoginCore, EmptyAndWrongEntriesAskAgainUntilAnAccountMatches)
{
    // Enter on the empty screen asks again without a message; every third
    // wrong PIN in a row shows the support hint, the fourth the first
    // message again; each message waits for Enter.
    const Login r = login("E" + pin("1111") + "E" + pin("2222") + "E" + pin("3333") + "E" + pin("4444") + "E" +
                          pin(admin()) + "E");
    ASSERT_TRUE(r.done);
    EXPECT_TRUE(r.admin);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(Users::getDefaultAdministrator().name, menu_->user.name);
    EXPECT_EQ((std::vector<std::string>{kNoUser, kNoUser, kSupport, kNoUser, greeting(Users::getDefaultAdministrator())}),
              notifications());
}

TEST_F(MenuLoginCore, UserChangedOnlyWhenAnotherAccountLogsIn)
{
    const struct {
        std::string pin;
        bool admin, changed;
    } steps[] = {
        {cashier(), false, true},  // nobody was logged in
        {cashier(), false, false},
        {admin(), true, true},
        {admin(), true, false},
        {cashier(), false, true},
    };
    for (const auto& s : steps) {
        menu_->authRequired = true;
        const Login r = login(pin(s.pin) + "E");
        ASSERT_TRUE(r.done) << s.pin;
        EXPECT_EQ(s.admin, r.admin) << s.pin;
        EXPECT_EQ(s.changed, r.changed) << s.pin;
        EXPECT_FALSE(menu_->authRequired);
        EXPECT_EQ(menu_->user.name, menu_->printer->fiscal_data.cashier_name) << s.pin;
    }
}

TEST_F(MenuLoginCore, OnTheBusEditionACashierWithoutARouteIsRefused)
{
    ASSERT_FALSE(AmI::_busArticles.empty());
    Menu& m = *menu_;
    // The edition is read once per process; the Menu's end releases it.
    m.config.ARTICLE = AmI::_busArticles.front();
    AmI::releaseInstance();
    ASSERT_TRUE(AmI::instance(m.config.ARTICLE)->aBus());
    m.config.CURRENT_ROUTE.clear();
    const Login r = login(pin(cashier()) + "E" + pin(admin()) + "E");
    ASSERT_TRUE(r.done);
    EXPECT_TRUE(r.admin);
    EXPECT_EQ(Users::getDefaultAdministrator().name, m.user.name);
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Маршрут| не выбран!",
                                        greeting(Users::getDefaultAdministrator())}),
              notifications());
}
