// The status-bar thread and the device checks behind its icons and the
// printer warnings of the shift flow.
#include "threads.h"

#include "EncodeConvertor.h"
#include "bios.h"
#include "bsp.h"
#include "drawer/drawer_api.h"
#include "fcclient/fclib.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "net.h"
#include "platform/system.h"
#include "platform/ticks.h"

#include <mutex>

void update_statusbar_(Menu* menu) { menu->updateStatusBarRoutine(); }

void Menu::updateStatusBarRoutine()
{
    for (;;)
        updateStatusBarOnce();
}

// The wake-up is a flag under statusBarMutex so that a wake that comes while
// a refresh runs is not lost, and a tick of the platform clock is not taken
// for one.
void Menu::updateStatusBarOnce()
{
    std::unique_lock<std::mutex> lock(statusBarMutex);
    Platform_TickWaitFor(statusBarCv, lock, Platform_MsToTicks(kStatusBarPeriodMs), [this] { return statusBarWake; });
    statusBarWake = false;
    updateStatusBar();
}

void Menu::wakeStatusBar()
{
    // A flow that changed a link setting wakes the bar for it: the view
    // carries the change.
    if (requests.onOwner())
        publishRecords();
    {
        std::lock_guard<std::mutex> lock(statusBarMutex);
        statusBarWake = true;
    }
    statusBarCv.notify_all();
}

void Menu::updateStatusBar()
{
    const std::shared_ptr<Lcd> screen = lcd;
    if (!screen || !screen->display)
        return;
    // The links are read before the screen's lock is taken: the cloud's
    // check waits for the route to settle over 2G, and no screen may wait
    // for that.
    const MenuRecordsView records = publishedRecords();
    const bool resolved = cloud && cloud->isSiteServerResolved();
    const bool eth = net && net->ethIsReady();
    const bool wlan = net && net->wlanIsReady();
    const bool modem = net && net->is2Gready();

    std::lock_guard<std::mutex> lcdLock(screen->lcdMutex);
    Display& display = *screen->display;

    // Text, charge and (when busy) Bluetooth keep what the bar shows.
    Display::StatusBarParam param;
    uint32_t colour = 0;
    display.getStatusBar(param, colour);

    param.cabinet_state = resolved && records.cabinetEnabled ? Display::STATE_OK : Display::STATE_DISCONNECT;

    if (eth)
        param.net_eth_state = Display::STATE_OK;
    else
        param.net_eth_state = records.ethUp ? Display::STATE_ERROR : Display::STATE_UNDEFINED;

    if (!records.wifiUp)
        param.net_wlan_state = Display::STATE_UNDEFINED;
    else if (!wlan)
        param.net_wlan_state = Display::STATE_ERROR;
    else  // Ethernet carries the traffic when both are up
        param.net_wlan_state = param.net_eth_state == Display::STATE_OK ? Display::STATE_DISCONNECT : Display::STATE_OK;

    if (!records.modemUp)
        param.net_2g_state = Display::STATE_UNDEFINED;
    else
        param.net_2g_state = modem ? Display::STATE_OK : Display::STATE_DISCONNECT;

    // The Bluetooth checker may hold its lock for long: never wait for it.
    std::unique_lock<std::mutex> bt(bluetoothMutex, std::try_to_lock);
    if (bt.owns_lock()) {
        param.bluetoothState = bluetoothState;
        bt.unlock();
    }

    display.setStatusBar(param, Display::BAR_UPDATE_ICONS);
    display.updateStatusBar();
    display.lcdUpdate();
}

void Menu::updateStatusBarName(const std::string& text)
{
    const std::shared_ptr<Lcd> screen = lcd;
    if (!screen || !screen->display)
        return;
    std::lock_guard<std::mutex> lock(screen->lcdMutex);
    screen->updateStatusBarUnlocked(text);
    screen->display->updateStatusBar();
}

bool Menu::checkHardwareErr()
{
    struct Flag {
        uint8_t bit;
        uint8_t Menu::*member;
        bool error;  // an error, else a warning
        const char* text;
    };
    static const Flag flags[] = {
        {0x01, &Menu::keyboardLost, true, "ERROR!!! keyboard disconnect!"},
        {0x02, &Menu::displayLost, true, "ERROR!!! Lcd disconnect!"},
        {0x04, &Menu::printerLost, true, "ERROR!!! Printer disconnect!"},
        {0x08, &Menu::noPaper, false, "WARNING!!! No paper!"},
        {0x10, &Menu::overheat, false, "WARNING!!!! High temperature!"},
    };
    bool none = true;
    for (const Flag& f : flags) {
        this->*f.member = 0;
        if ((bsp_dev_status_check() & f.bit) == 0)
            continue;
        this->*f.member = 1;
        none = false;
        if (f.error)
            logERR_c(0, "%s", f.text);
        else
            logWARN_c(0, "%s", f.text);
    }
    return none;
}

bool Menu::warning_draw()
{
    bool result = true;
    if (noPaper) {
        if (lcd)
            lcd->lcd_draw_info_mess(CP866_TEXT("Вставьте"), CP866_TEXT("бумагу"), " ", " ", "");
        wait(KEY_0, 0);
        result = false;
    }
    if (overheat) {
        if (lcd) {
            draw_string(CP866_TEXT("Высокая температура!"), 1);
        }
        wait(KEY_0, 0);
        return false;
    }
    return result;
}

int Menu::paperPlease()
{
    if (lcd)
        lcd->lcd_draw_info_mess("", CP866_TEXT("Ошибка"), CP866_TEXT("принтера"), " ", "");
    Platform_SleepTicks(Platform_MsToTicks(2000));
    return 0;
}

bool Menu::printerIsOK()
{
    int status = 0;
    int rc;
    {
        std::lock_guard<std::mutex> lock(BIOS::commandMutex());
        rc = getPrinterStatus(status);
    }
    return rc == 0 && status == 0;
}

int Menu::openDrawer()
{
    const int rc = drawer_API::open(1);
    logINFO_c(0, "%s %s", "openDrawer", rc == 0 ? "success" : "failed!");
    return rc;
}

bool Menu::checkCurDate()
{
    const time_t now = convert ? convert->cur_unixtime_get() : Platform_Time();
    if (lcd)
        lcd->lcd_draw_mess(CP866_TEXT("Дата и время"), Convert::getStrShortDateTime(now), " ",
                           CP866_TEXT("Продолжить?"), 0);
    return wait(KEY_0, KEY_ENTER, 0) != KEY_0;
}

void Menu::updateBatteryVoltage()
{
    int millivolts = 0;
    if (!bios || !bios->getBatteryVoltage(millivolts)) {
        logERR_c(0, CP866_TEXT("%s Ошибка! Не удалось получить напряжение на батарейке!"), __func__);
        millivolts = 0;
    }
    config.batteryVoltage = millivolts;
}
