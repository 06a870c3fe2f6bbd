// The register's Bluetooth: switching it on and off, pairing the payment
// terminal, its bring-up at start-up and the checker thread that watches the
// paired device. Every operation holds bluetoothMutex while its tools run
// (the status bar only try-locks it); the checker lets it go while it waits.
// One checker thread at a time: "up" starts one only when none runs, "down"
// returns once the running one has ended. Both of the checker's limits run
// on the platform's ticks.
#include "EncodeConvertor.h"
#include "btlink/Varno_bluetooth.h"
#include "constants.h"
#include "filesvo.h"
#include "menu.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "sqlWrapper.h"

#include <thread>

namespace {

// Compared with the whole dev_class value. The log in bluetoothIdentify prints the class in
// decimal, so a match shows there as 2360324.
constexpr uint32_t kTerminalClass = 0x240404;
constexpr uint64_t kCycleMs = 15000;
constexpr uint32_t kAwaySeconds = 600;
constexpr long long kThreeSecondsUs = 3000000;
constexpr long long kScanPauseUs = 500000;
// Turns tick differences into seconds for the away limit, while the checker's pause goes through
// Platform_MsToTicks. Both must mean the same tick, here 10 ms.
constexpr uint32_t kTicksPerSecond = 100;

// The literals in this source are UTF-8 and the display strings are passed in CP866, so each line
// is converted here. Plain ASCII such as "Bluetooth" is the same in both, which is why other calls
// pass it bare.
std::vector<std::string> lines(std::initializer_list<std::string> utf8)
{
    std::vector<std::string> out;
    for (const std::string& line : utf8)
        out.push_back(toCp866(line));
    return out;
}

}  // namespace

// Sets up the terminal bridge when the device is of the terminal class; another class leaves the
// bridge and TERMINAL_MODE as they were. Callers hold bluetoothMutex and terminalMutex is taken
// inside it, so code that needs both must lock in that order.
void Menu::bluetoothIdentify(const DeviceInfo& device)
{
    logWARN_c(0, "%s %lu", "bluetoothIdentify", static_cast<unsigned long>(device.dev_class));
    if (device.dev_class != kTerminalClass)
        return;
    logWARN_c(0, "%s Brisel connect", "bluetoothIdentify");
    // The node under the register's root (the board's own /dev on the board).
    auto bridge = std::make_unique<Brisel>(Platform_Path(Brisel::DEF_BT_DEV_PATH), 115200, 250);
    Brisel::configureLibrary();
    bridge->createIni();
    {
        // The bridge is configured before this lock and only handed over under it, so a holder of
        // terminalMutex sees either the previous bridge or a finished new one.
        std::lock_guard<std::mutex> lock(terminalMutex);
        brisel = std::move(bridge);
    }
    logWARN_c(0, "%s Brisel connect ok", "bluetoothIdentify");
    config.TERMINAL_MODE = 4;
    if (sqlWrapper)
        sqlWrapper->updateOptimized(0, ::TERMINAL_MODE, &config);
}

void Menu::bluetoothStart()
{
    {
        std::lock_guard<std::mutex> lock(bluetoothMutex);
        // A first argument of 1 reads the field into the given config and 0 writes it; a result
        // other than 0 is a failure. Without both values start-up leaves Bluetooth alone.
        if (!sqlWrapper || sqlWrapper->updateOptimized(1, ::BT_STATE, &config) != 0 ||
            sqlWrapper->updateOptimized(1, ::BT_PAIR, &config) != 0) {
            logERR_c(0, "%s Bluetooth configuration read fail!", "bluetoothStart");
            return;
        }
        if (config.BT_STATE) {
            logWARN_c(0, "%s", "bluetoothStart");
            lcd->lcdSetLoaderStrings(toCp866("Подключение"), "Bluetooth", toCp866("модуля"), NOTIFICATION_LOAD_SCREEN);
            if (!Varno_Bluetooth::On()) {
                logERR_c(0, "%s Bluetooth on fail!", "bluetoothStart");
                return;
            }
        }
        if (!config.BT_PAIR.empty()) {
            logWARN_c(0, "%s Bluetooth device bind ...", "bluetoothStart");
            if (!Varno_Bluetooth::RfcommBind(config.BT_PAIR)) {
                logERR_c(0, "%s Bluetooth bind fail!", "bluetoothStart");
                return;
            }
            logWARN_c(0, "%s Bluetooth device bind ok", "bluetoothStart");
            logWARN_c(0, "%s Bluetooth device info get ...", "bluetoothStart");
            // Only the address is filled in before the query; the class that bluetoothIdentify
            // tests comes from DeviceGetInfo. If the query fails, start-up still completes without
            // setting up the terminal.
            DeviceInfo device;
            device.addr = config.BT_PAIR;
            if (Varno_Bluetooth::DeviceGetInfo(device))
                bluetoothIdentify(device);
        }
    }
    // Called after the lock's scope has closed: the status bar only try-locks bluetoothMutex and
    // could find it taken if woken earlier.
    wakeStatusBar();
}

// Switches the module on, then tries the stored terminal. BT_STATE is set and saved only once On()
// succeeds, so after a failure the next call tries again instead of stopping at "already".
void Menu::bluetoothUp()
{
    logWARN_c(0, "%s ...", "bluetoothUp");
    {
        std::lock_guard<std::mutex> lock(bluetoothMutex);
        if (config.BT_STATE) {
            logWARN_c(0, "%s already!", "bluetoothUp");
            return;
        }
        lcd->lcdSetLoaderStrings(toCp866("Включене"), "Bluetooth", toCp866("модуля"), NOTIFICATION_LOADING);
        loader(true);
        const bool on = Varno_Bluetooth::On();
        loader(false);
        if (!on) {
            logERR_c(0, "%s fail!", "bluetoothUp");
            lcd->lcd_draw_info_mess(lines({"Bluetooth", "модуль", "не отвечает"}), NOTIFICATION_WARNING, "");
        } else {
            config.BT_STATE = true;
            if (sqlWrapper)
                sqlWrapper->updateOptimized(0, ::BT_STATE, &config);
            if (!config.BT_PAIR.empty()) {
                logWARN_c(0, "%s Bluetooth device connect ...", "bluetoothUp");
                lcd->lcdSetLoaderStrings(toCp866("Подключение"), "Bluetooth", toCp866("устройства"), NOTIFICATION_LOADING);
                loader(true);
                DeviceInfo device;
                device.addr = config.BT_PAIR;
                // The device is queried only after a successful bind; failure of either step gives
                // the same result.
                const bool found = Varno_Bluetooth::RfcommBind(config.BT_PAIR) && Varno_Bluetooth::DeviceGetInfo(device);
                loader(false);
                if (found) {
                    bluetoothIdentify(device);
                    logWARN_c(0, "%s Bluetooth device connect ok", "bluetoothUp");
                } else {
                    logERR_c(0, "%s Bluetooth device connect fail", "bluetoothUp");
                }
            }
            // This reports the module alone. A terminal that could not be reached is only logged,
            // and BT_STATE stays set.
            lcd->lcd_draw_info_mess(lines({"Bluetooth", "модуль", "включен"}), NOTIFICATION_OK, "");
            logWARN_c(0, "%s ok", "bluetoothUp");
        }
    }
    wakeStatusBar();
    // The message stays for up to three seconds, outside the lock, so the checker can work
    // meanwhile.
    wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
}

// Switches the module off but keeps BT_PAIR, so the next bluetoothUp binds the same terminal
// again. BT_STATE is cleared only when Off() succeeds.
void Menu::bluetoothDown()
{
    logWARN_c(0, "%s ...", "bluetoothDown");
    {
        std::lock_guard<std::mutex> lock(bluetoothMutex);
        if (!config.BT_STATE) {
            logWARN_c(0, "%s already!", "bluetoothDown");
            return;
        }
        lcd->lcdSetLoaderStrings(toCp866("Отключение"), "Bluetooth", toCp866("модуля"), NOTIFICATION_LOADING);
        loader(true);
        const bool off = Varno_Bluetooth::Off();
        loader(false);
        if (!off) {
            logERR_c(0, "%s fail!", "bluetoothDown");
            lcd->lcd_draw_info_mess(lines({"Bluetooth", "модуль", "не отвечает"}), NOTIFICATION_WARNING, "");
        } else {
            logWARN_c(0, "%s ok", "bluetoothDown");
            config.BT_STATE = false;
            if (sqlWrapper)
                sqlWrapper->updateOptimized(0, ::BT_STATE, &config);
            lcd->lcd_draw_info_mess(lines({"Bluetooth", "модуль", "отключен"}), NOTIFICATION_OK, "");
        }
    }
    wakeStatusBar();
    wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
}

// Searches, lets the user choose and binds the choice. The new address goes into editConfig, the
// database and config only after the device has answered, so cancelling or failing keeps the
// stored pair. The mutex stays held through the search and the menu, so a checker pass waits until
// they end.
void Menu::bluetoothPair()
{
    {
        std::lock_guard<std::mutex> lock(bluetoothMutex);
        // Reloads the stored address so that the list below can mark the device paired now.
        if (sqlWrapper)
            sqlWrapper->updateOptimized(1, ::BT_PAIR, &editConfig);
        lcd->lcdSetLoaderStrings(toCp866("Поиск"), "Bluetooth", toCp866("устройств"), NOTIFICATION_LOADING);
        loader(true);
        std::vector<DeviceInfo> devices;
        // A search with no device in range never ends by itself: the cancel
        // key between two scans leaves it.
        while (!(Varno_Bluetooth::Scan(devices) && !devices.empty())) {
            // Drops whatever a failed scan left behind, so the next one starts from an empty list.
            devices.clear();
            if (wait(KEY_CANCEL, KEY_CANCEL, kScanPauseUs) == KEY_CANCEL) {
                loader(false);
                logWARN_c(0, "%s cancelled", "bluetoothPair");
                return;
            }
        }
        loader(false);
        std::vector<Lcd::item_selection> items;
        unsigned chosen = 0;  // counted from 1; none: the first
        for (size_t i = 0; i < devices.size(); ++i) {
            Lcd::item_selection item(std::to_string(i + 1) + ". " + devices[i].name, 0);
            item.subscript = devices[i].addr;
            // The menu position counts from 1: a match at index 2 gives chosen 3, and
            // devices.at(chosen - 1) finds index 2 again.
            if (devices[i].addr == editConfig.BT_PAIR) {
                item.selected = 1;
                chosen = static_cast<unsigned>(i + 1);
            }
            items.push_back(item);
        }
        if (radio_button_cursor(toCp866("Выбор устройства"), items, chosen, true) != KEY_ENTER)
            return;
        try {
            // If chosen is still 0, the unsigned subtraction wraps to a huge index and at()
            // throws. That happens before loader(true), so the handler has no loader to stop.
            DeviceInfo& device = devices.at(chosen - 1);
            lcd->lcdSetLoaderStrings(toCp866("Подключение"), device.name, "", NOTIFICATION_LOADING);
            loader(true);
            logWARN_c(0, "%s Bluetooth device bind ...", "bluetoothPair");
            std::string seen;
            const bool reached = Varno_Bluetooth::RfcommBind(device.addr) && Varno_Bluetooth::DeviceConnectStatus(seen);
            logWARN_c(0, "%s Bluetooth device info get ...", "bluetoothPair");
            const bool known = reached && Varno_Bluetooth::DeviceGetInfo(device);
            loader(false);
            if (!known) {
                logERR_c(0, "%s Bluetooth device bind fail", "bluetoothPair");
                lcd->lcd_draw_info_mess({toCp866("Устройство"), device.name, toCp866("не подключено")},
                                        NOTIFICATION_WARNING, "");
            } else {
                logWARN_c(0, "%s Bluetooth device bind ok", "bluetoothPair");
                editConfig.BT_PAIR = device.addr;
                if (sqlWrapper)
                    sqlWrapper->updateOptimized(0, ::BT_PAIR, &editConfig);
                // The checker reads config, not editConfig, so the new address must be copied for
                // its next pass to watch this device.
                config.BT_PAIR = editConfig.BT_PAIR;
                bluetoothIdentify(device);
                lcd->lcd_draw_info_mess({toCp866("Устройство"), device.name, toCp866("подключено")}, NOTIFICATION_OK,
                                        "");
            }
        } catch (const std::out_of_range&) {
            logERR_c(0, "%s Ops!", "bluetoothPair");
        }
    }
    wakeStatusBar();
    wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
}

void Menu::bluetoothCheckerUp()
{
    std::lock_guard<std::mutex> lock(bluetoothMutex);
    bluetoothCheckerRun = true;
    if (bluetoothCheckerAlive) {
        logWARN_c(0, "%s runs already", "bluetoothCheckerUp");
        return;
    }
    logWARN_c(0, "%s", "bluetoothCheckerUp");
    // Set here under the lock rather than by the new thread. Otherwise a second call before that
    // thread got going would start another checker, and bluetoothCheckerDown would see none to
    // wait for.
    bluetoothCheckerAlive = true;
    // The thread is detached, so there is nothing to join; bluetoothCheckerAlive and
    // bluetoothCheckerEnded take the place of a join. Its first pass waits until this method
    // releases the mutex.
    std::thread([this] { bluetoothChecker(); }).detach();
}

// Must not be called with bluetoothMutex held, nor from the checker itself. The wait releases the
// mutex, which the checker needs to see the flag and finish. With no checker running it returns at
// once; otherwise it may take as long as the tools of the current pass.
void Menu::bluetoothCheckerDown()
{
    std::unique_lock<std::mutex> lock(bluetoothMutex);
    bluetoothCheckerRun = false;
    bluetoothCv.notify_all();
    bluetoothCheckerEnded.wait(lock, [this] { return !bluetoothCheckerAlive; });
}

void Menu::bluetoothChecker()
{
    logWARN_c(0, "%s start", "bluetoothChecker");
    // Counting starts with the thread, so a device that is never seen also gets the full away
    // limit.
    uint32_t lastSeen = Platform_Ticks();
    bool identified = false;
    std::unique_lock<std::mutex> lock(bluetoothMutex);
    for (;;) {
        if (!bluetoothCheckerRun)
            break;
        if (!Varno_Bluetooth::CheckRun()) {
            logWARN_c(0, "%s Bluetooth is not run", "bluetoothChecker");
            break;
        }
        std::string seen;
        // An empty BT_PAIR takes the disconnected branch too, so a module with no paired device is
        // also switched off after the away limit.
        if (!config.BT_PAIR.empty() && Varno_Bluetooth::DeviceConnectStatus(seen)) {
            config.BT_PAIR = seen;
            logWARN_c(0, "%s Bluetooth device is connected", "bluetoothChecker");
            bluetoothState = Display::STATE_CONNECT;
            lastSeen = Platform_Ticks();
            if (!identified) {
                logWARN_c(0, "%s Bluetooth device info get ...", "bluetoothChecker");
                DeviceInfo device;
                device.addr = config.BT_PAIR;
                if (Varno_Bluetooth::DeviceGetInfo(device))
                    bluetoothIdentify(device);
            }
            // Set even when the query failed, so the device is queried once per connection and not
            // on every pass. The disconnected branch resets it.
            identified = true;
        } else {
            // Unsigned subtraction stays right when the 32-bit counter wraps. The division drops
            // the fraction: 60099 ticks give 600 and do not pass the limit, 60100 give 601 and do.
            const uint32_t away = (Platform_Ticks() - lastSeen) / kTicksPerSecond;
            logWARN_c(0, "%s Bluetooth device is disconnected %ld seconds", "bluetoothChecker", static_cast<long>(away));
            bluetoothState = Display::STATE_OK;
            identified = false;
            if (away > kAwaySeconds) {
                logWARN_c(0, "%s Bluetooth timeout!", "bluetoothChecker");
                // BT_STATE is cleared and saved only if Off() succeeds, but the checker ends
                // either way and runs again only after another bluetoothCheckerUp.
                if (Varno_Bluetooth::Off()) {
                    logWARN_c(0, "%s Bluetooth down ok", "bluetoothChecker");
                    config.BT_STATE = false;
                    if (sqlWrapper)
                        sqlWrapper->updateOptimized(0, ::BT_STATE, &config);
                }
                break;
            }
        }
        lock.unlock();
        wakeStatusBar();
        lock.lock();
        // Releases the mutex for the 15-second pause and holds it again on return. A stop request
        // made while the lock was free above is not lost, because the condition is tested before
        // sleeping.
        Platform_TickWaitFor(bluetoothCv, lock, Platform_MsToTicks(kCycleMs), [this] { return !bluetoothCheckerRun; });
        logWARN_c(0, "%s Bluetooth next cycle", "bluetoothChecker");
    }
    // Both the stop request and the checker's own exits arrive here with the mutex held.
    bluetoothState = Display::STATE_UNDEFINED;
    // Cleared under the lock and before the notification; a waiting bluetoothCheckerDown would
    // otherwise wake, still see true and sleep on.
    bluetoothCheckerAlive = false;
    bluetoothCheckerEnded.notify_all();
    lock.unlock();
    logWARN_c(0, "%s finish", "bluetoothChecker");
    wakeStatusBar();
}
