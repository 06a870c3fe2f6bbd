// Login: an account is found by its password alone. The dialogue has no way
// out; wrong or empty entries lead back to the password screen. The typed
// password stays in memory (the current user's record) and is never logged.
#include "menu.h"

#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "g_log.h"
#include "ux.h"

#include <cstdint>

namespace {

// 5 s for the greeting and the route warning.
constexpr long long kNoticeTimeoutUs = 5000000;

}  // namespace

bool Menu::authorization(bool& isAdmin, bool& isUserChanged)
{
    const Users::User previous = user;
    isAdmin = false;
    isUserChanged = false;
    Users* users = Users::instance();
    for (;;) {
        while (!passwd_get()) {
        }
        if (!fiscal_data_init())
            logERR_c(0, "Menu authorization:: fiscal_data_init error! ");
        // A bus cashier works a route: no login before one is chosen.
        if (AmI::instance(config.ARTICLE)->aBus() && users->isCashier(user.password) &&
            config.CURRENT_ROUTE.empty()) {
            lcd->lcd_draw_info_mess({CP866_TEXT("Маршрут"), CP866_TEXT(" не выбран!"), ""}, NOTIFICATION_WARNING, "");
            wait(KEY_ENTER, KEY_CANCEL, kNoticeTimeoutUs);
            user.clear();
            continue;
        }
        break;
    }
    authRequired = false;
    isAdmin = users->isAdmin(user.password);
    isUserChanged = user.id != previous.id;
    logWARN_c(0, "\t isAdmin = %s\n\t isUserChanged = %s", isAdmin ? "TRUE" : "FALSE",
              isUserChanged ? "TRUE" : "FALSE");
    userLoginSuccessfully();
    return true;
}

bool Menu::passwd_get()
{
    uint8_t failures = 0;
    for (;;) {
        std::string typed;
        while (typed.empty())
            typed = UX::instance()->enterPassword();
        if (passwd_test(typed))
            return true;
        if (++failures < 3) {
            lcd->lcd_draw_info_mess(CP866_TEXT("Пользователя"), CP866_TEXT("с таким паролем"),
                                    CP866_TEXT("не существует"), " ", "");
        } else {
            lcd->lcd_draw_info_mess(CP866_TEXT("Чтобы восстановить"), CP866_TEXT("пароль обратитесь"),
                                    CP866_TEXT("в техподдержку"), " ", "");
            failures = 0;
        }
        wait(KEY_ENTER, KEY_CANCEL, 0);
    }
}

bool Menu::passwd_test(const std::string& password)
{
    if (!bios || !bios->rus() || !sqlWrapper) {
        logERR_c(0, "%s, nullptr!", "bool Menu::passwd_test(const string&)");
        return false;
    }
    Users* users = Users::instance();
    Users::User found;
    if (!users->getUser(password, Users::FIELD_PASSWORD, found))
        return false;
    user = found;
    user.password = password;
    users->outUser(user);
    if (printer)
        printer->user_init(&user);
    logWARN_c(0, "Authorised user: %s", user.name.c_str());
    return true;
}

void Menu::userLoginSuccessfully()
{
    lcd->lcd_draw_info_mess({user.name}, NOTIFICATION_USER, "");
    wait(KEY_ENTER, KEY_CANCEL, kNoticeTimeoutUs);
}
