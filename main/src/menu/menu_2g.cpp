// The 2G screens: switching the modem's link on and off from the menus, its
// start at power-up and the modem's test of the diagnostics. Every start,
// stop and test releases the PPP object and makes a new one; a failed modem
// step arrives as ATcommander::ATexception. The pauses are ticks of the
// platform's clock. Menu thread only.
#include "EncodeConvertor.h"
#include "atCommander.h"
#include "constants.h"
#include "keypad.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "platform/ticks.h"
#include "ppp.h"
#include "sqlWrapper.h"

#include <string>
#include <vector>

namespace {

// Each failed try is followed by the pause, the last one too, so a start that fails twice spends
// 10 seconds in pauses alone.
constexpr int kStartTries = 2;
constexpr uint32_t kStartRetryMs = 5000;
// At power-up five failed tries add 50 seconds of pauses before the startup goes on.
constexpr int kStartupTries = 5;
constexpr uint32_t kStartupRetryMs = 10000;
constexpr long long kResultShownUs = 2000000;

std::vector<std::string> cp866Lines(const std::vector<const char*>& utf8)
{
    std::vector<std::string> out;
    for (const char* l : utf8)
        out.push_back(toCp866(l));
    return out;
}

}  // namespace

// Does nothing if the link is already marked as up, and any key but Enter on the requirements
// screen leaves without touching the modem.
void Menu::on2G()
{
    if (config.IS_2G_UP)
        return;
    const std::vector<std::string> requirements = cp866Lines({
        "Требования 2G модема:",
        " SIM-карта:",
        "     [вставлена]",
        "     [зарегистрирована]",
        " PIN-код",
        "     [отключен]",
        " GPRS-сервис",
        "     [доступен]",
        "Поддерживаемые операторы связи:",
        "     [МТС]",
        "     [Мегафон]",
        "     [Билайн]",
        "     [Теле2]",
        "Настройка 2G модема может занимать",
        "до 1 минуты",
    });
    if (scrollScreen(requirements, Lcd::scrollScreenParam_t{}) != KEY_ENTER)
        return;
    start2G();
    // start2G sets the net_cfg flag only on success, so the stored setting follows the outcome and
    // not the request.
    config.IS_2G_UP = net_cfg.is_2g_up;
    if (sqlWrapper)
        sqlWrapper->updateOptimized(0, ::IS_2G_UP, &config);
    net_data_update();
}

// Returns 0 once a try succeeds, otherwise the fail value of the last exception.
int Menu::start2G()
{
    lcd->lcdSetLoaderStrings(CP866_TEXT("Подключение"), "2G", CP866_TEXT("модема"), NOTIFICATION_LOADING);
    loader(true);
    // The old object goes before the first try, so that INST_START works on a new one.
    PPP::releaseInstance();
    bool started = false;
    int failed = 0;
    std::vector<std::string> failLines;
    for (int i = 0; i < kStartTries && !started; ++i) {
        try {
            PPP::instance(PPP::INST_START);
            started = true;
        } catch (const ATcommander::ATexception& e) {
            logERR_c(0, "%s\t%s", "start2G", e.message.c_str());
            // Each failure overwrites the one before, so the screen and the result tell of the
            // last try.
            failLines = e.lines;
            failed = e.fail;
            Platform_SleepTicks(Platform_MsToTicks(kStartRetryMs));
        }
    }
    loader(false);
    if (started) {
        lcd->lcd_draw_info_mess({"2G", CP866_TEXT("модем"), CP866_TEXT("подключен")}, NOTIFICATION_OK, "");
        net_cfg.is_2g_up = true;
    } else {
        // An exception may carry no lines for the screen; a general message is shown then.
        if (failLines.empty())
            failLines = cp866Lines({"Ошибка", "подключения", "2G модема"});
        lcd->lcd_draw_info_mess(failLines, NOTIFICATION_WARNING, "");
    }
    wait(KEY_ENTER, KEY_CANCEL, kResultShownUs);
    return started ? 0 : failed;
}

void Menu::off2G()
{
    if (!config.IS_2G_UP)
        return;
    stop2G();
    // The flag is cleared in stop2G only after the release succeeded, so if that throws, the link
    // stays stored as up.
    config.IS_2G_UP = net_cfg.is_2g_up;
    if (sqlWrapper)
        sqlWrapper->updateOptimized(0, ::IS_2G_UP, &config);
    net_data_update();
}

void Menu::stop2G()
{
    try {
        lcd->lcdSetLoaderStrings(CP866_TEXT("Отключение"), "2G", CP866_TEXT("модема"), NOTIFICATION_LOADING);
        loader(true);
        PPP::releaseInstance();
        loader(false);
        lcd->lcd_draw_info_mess({"2G", CP866_TEXT("модем"), CP866_TEXT("отключён")}, NOTIFICATION_OK, "");
        net_cfg.is_2g_up = false;
        wait(KEY_ENTER, KEY_CANCEL, kResultShownUs);
    } catch (const ATcommander::ATexception& e) {
        logERR_c(0, "%s\t%s", "stop2G", e.message.c_str());
    }
}

// Reads the stored flag first, since it decides whether the modem is started at all. Failed tries
// are only logged and leave the flag set, so the next power-up tries again.
void Menu::start2Gcycle()
{
    if (sqlWrapper)
        sqlWrapper->updateOptimized(1, ::IS_2G_UP, &config);
    if (config.IS_2G_UP) {
        lcd->lcdSetLoaderStrings(CP866_TEXT("Запуск 2G"), "", "...", NOTIFICATION_LOAD_SCREEN);
        PPP::releaseInstance();
        for (int i = 0; i < kStartupTries; ++i) {
            try {
                PPP::instance(PPP::INST_START);
                break;
            } catch (const ATcommander::ATexception& e) {
                logERR_c(0, "%s\t%s", "start2Gcycle", e.message.c_str());
                Platform_SleepTicks(Platform_MsToTicks(kStartupRetryMs));
            }
        }
        // Reached after a success and after the last failure alike: a dead modem delays the
        // startup but does not stop it.
        wakeStatusBar();
    }
    startupLoaderLines();
}

// The test releases the running PPP object, so it ends a link in use, and it leaves the 2G flags
// as they were. The modem passes if neither the release nor INST_CHECK throws.
bool Menu::check2G()
{
    lcd->lcdSetLoaderStrings(CP866_TEXT("Тест"), "2G", CP866_TEXT("модема"), NOTIFICATION_LOADING);
    loader(true);
    bool answered = true;
    try {
        PPP::releaseInstance();
        PPP::instance(PPP::INST_CHECK);
    } catch (const ATcommander::ATexception& e) {
        logERR_c(0, "%s\t%s", "check2G", e.message.c_str());
        answered = false;
    }
    // The handler above does not return, so the loader is stopped on both outcomes.
    loader(false);
    return answered;
}
