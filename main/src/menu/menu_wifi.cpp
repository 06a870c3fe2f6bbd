// The Wi-Fi screens of the menu: the on/off choice, the three-step wizard
// (choose a network, its pass phrase, connect) over the menu's Varno_Wifi,
// and the names of the manager's states. The manager's start and connection
// run under the fiscal-core client's connection lock: the core drives the
// same supplicant, so no core command runs while it restarts. A pass phrase
// is never logged and is drawn masked while typed. Menu thread only.
#include "EncodeConvertor.h"
#include "bios.h"
#include "constants.h"
#include "keypad.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "net.h"
#include "platform/deploy.h"
#include "sqlWrapper.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The three steps must stay consecutive: wifi_settings moves between them with ++ and --, and the
// log line subtracts 111 to print them as 1 to 3.
constexpr unsigned kStepChoose = 112;
constexpr unsigned kStepPassword = 113;
constexpr unsigned kStepConnect = 114;
// Returned by a step in place of a key code. wifi_settings compares the result with KEY_ENTER and
// KEY_CANCEL first, so the value must differ from both.
constexpr int kConnectFailed = 130;
// Latin letters and digits, as the pass phrases of the factory's networks are.
constexpr uint16_t kPasswordKeypadMode = KEYPAD_MODE_LATIN | KEYPAD_MODE_DIGITS;
constexpr uint32_t kPasswordMaxLength = 256;
constexpr uint16_t kPasswordKind = 2;

// The factory network: its name filters the list, its pass phrase starts the entry.
struct FactoryNetwork {
    std::string name;
    std::string password;
};

// The settings are asked for on each call, once for the list and again for the pass phrase. A key
// absent from the map reads as an empty string through operator[], and an empty name switches the
// filter off in getWiFiNets.
FactoryNetwork factoryNetwork()
{
    std::map<std::string, std::string> v = Platform_DeploySettings(
        {{"wifiFactoryName", "orvika"}, {"wifiFactoryPassword", "46193857"}},
        [](const std::string& line) { logWARN_c(0, "%s", line.c_str()); });
    return {v["wifiFactoryName"], v["wifiFactoryPassword"]};
}

}  // namespace

// Appends to nets without clearing it. A failed scan returns -1 with nets untouched, while a scan
// that finds nothing suitable returns 0, so a caller that needs to tell them apart must look at
// the result.
int Net::getWiFiNets(std::vector<Net_conf>& nets, Varno_Wifi& wifi, const std::string& filter)
{
    if (!wifi.scan_net())
        return -1;
    const std::vector<Varno_Wifi::Wifi_Data> found = wifi.getWifi_networks();
    // The loop counts positions in the unfiltered list. If the filter drops the first two
    // networks, the third becomes nets[0] but keeps index 2, the number connect expects.
    for (size_t i = 0; i < found.size(); ++i) {
        const Varno_Wifi::Wifi_Data& n = found[i];
        if (!filter.empty()) {
            // A case-sensitive prefix match: the filter "shop" lets "shop-2" through and drops
            // "myshop" and "Shop".
            if (n.ssid.compare(0, filter.size(), filter) != 0) {
                logWARN_c(0, "%s:: Filtered name: '%s'", "getWiFiNets", n.ssid.c_str());
                continue;
            }
            logWARN_c(0, "%s:: OK name: '%s'", "getWiFiNets", n.ssid.c_str());
        }
        Net_conf conf;
        conf.ssid = n.ssid;
        conf.bssid = n.bssid;
        // The position in the manager's list, which connect takes.
        conf.index = static_cast<uint16_t>(i);
        nets.push_back(conf);
    }
    return 0;
}

std::string Menu::getWiFiStatus(const Varno_Wifi::WIFI_STATUS& status)
{
    // With no default case a compiler can warn when a new state lacks a name; a value outside the
    // enumeration gives an empty string.
    switch (status) {
    case Varno_Wifi::WIFI_INTERFACE_DISABLED: return "WIFI_INTERFACE_DISABLED";
    case Varno_Wifi::WIFI_SCANNING: return "WIFI_SCANNING";
    case Varno_Wifi::WIFI_ASSOCIATING: return "WIFI_ASSOCIATING";
    case Varno_Wifi::WIFI_COMPLETED: return "WIFI_COMPLETED";
    case Varno_Wifi::WIFI_DISCONNECTED: return "WIFI_DISCONNECTED";
    case Varno_Wifi::WIFI_INITIALIZATION: return "WIFI_INITIALIZATION";
    case Varno_Wifi::WIFI_UNKNOWN_STATE: return "WIFI_UNKNOWN_STATE";
    }
    return std::string();
}

void Menu::wifiPower(bool) {}

Varno_Wifi::Pauses Menu::wifiPausesFromEnvironment()
{
    return Varno_Wifi::pausesFromEnvironment("VARNO_WIFI_PAUSES");
}

// Drives the manager only when the choice differs from net_cfg.wifi_up, but writes the flag to the
// database after any confirmed choice. Leaving the list without Enter changes nothing.
void Menu::wifi_state()
{
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", "void Menu::wifi_state()");
        return;
    }
    std::vector<Lcd::item_selection> items = {{CP866_TEXT("1.Вкл."), 0}, {CP866_TEXT("2.Выкл."), 0}};
    // The list counts from 1, so the row that matches the present state is preselected.
    unsigned choice = net_cfg.wifi_up ? 1 : 2;
    if (choose_radio_button("", items, choice) != KEY_ENTER)
        return;
    lcd->lcdSetLoaderStrings(CP866_TEXT("Идет"), CP866_TEXT("выполнение"), CP866_TEXT("операции"),
                             NOTIFICATION_LOADING);
    if (choice == 2 && net_cfg.wifi_up) {
        loader(true);
        wifi.deinit();
        wifi.turn_off();
        net_cfg.wifi_up = false;
        loader(false);
    } else if (choice == 1 && !net_cfg.wifi_up) {
        loader(true);
        wifi.turn_on();
        // The flag says that Wi-Fi was switched on, not that the manager started: when init fails,
        // the error is logged, the address is still requested and the flag stays true.
        net_cfg.wifi_up = true;
        {
            // The block ends the lock before the loader is stopped and the database is written, so
            // core commands wait only for the start itself.
            std::lock_guard<std::mutex> command(BIOS::commandMutex());
            if (!wifi.init())
                logERR_c(0, "Error init wifi!!!");
            wifi.request_ip();
        }
        loader(false);
    }
    config.WIFI_UP = net_cfg.wifi_up;
    sqlWrapper->updateOptimized(0, ::WIFI_UP, &config);
}

// Runs the steps as a small state machine: Enter goes forward, Cancel goes back, and any other key
// repeats the step. Returns true only after a connection succeeds.
bool Menu::wifi_settings(bool factory)
{
    logINFO_c(0, "%s:: Start", "wifi_settings");
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", "bool Menu::wifi_settings(bool)");
        return false;
    }
    // Loads the stored Wi-Fi settings into editConfig, which the steps then change. Nothing in the
    // wizard writes it back, so a true result still leaves the storing to the caller.
    sqlWrapper->updateOptimized(1, WI_FI_SETTINGS_MASK, &editConfig);
    unsigned step = kStepChoose;
    bool joined = false;
    for (;;) {
        const int key = wifi_settings_step(step, factory);
        if (key == KEY_ENTER) {
            if (step == kStepConnect) {
                joined = true;
                break;
            }
            ++step;
        } else if (key == KEY_CANCEL) {
            // Cancel leaves the wizard only from the first step; from the connection step it would
            // lead back to the pass phrase.
            if (step == kStepChoose)
                break;
            --step;
        } else if (key == kConnectFailed) {
            break;
        }
    }
    logINFO_c(0, "%s:: %s", "wifi_settings", joined ? "COMPLITED!" : "ESCAPED!");
    updateStatusBar();
    return joined;
}

// Returns the key that drives wifi_settings, or kConnectFailed. The steps pass data on through
// net_cfg: the first fills in the network, the second the pass phrase, and the third connects with
// both, so they depend on running in that order.
int Menu::wifi_settings_step(const unsigned& step, bool factory)
{
    logINFO_c(0, "WI-FI SETTINGS STEP %d", static_cast<int>(step) - 111);
    switch (step) {
    case kStepChoose: {
        const Varno_Wifi::WIFI_STATUS state = wifi.get_status();
        // No scan is started while the manager is still initializing. The KEY_CANCEL returned here
        // ends the wizard, since this is its first step.
        if (state == Varno_Wifi::WIFI_INITIALIZATION) {
            message(CP866_TEXT("Инициализация"), "Wi-Fi", " ", " ");
            wait(KEY_ENTER, KEY_CANCEL, 0);
            return KEY_CANCEL;
        }
        if (state == Varno_Wifi::WIFI_ASSOCIATING) {
            lcd->lcd_draw_mess(CP866_TEXT("Идет попытка"), CP866_TEXT("подключения к"),
                               CP866_TEXT("пред. сети Wi-Fi"), CP866_TEXT("Прервать?"), 0);
            // Enter goes on to the scan; any other key leaves the wizard with the pending
            // connection undisturbed.
            if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
                return KEY_CANCEL;
        }
        lcd->lcdSetLoaderStrings(CP866_TEXT("Поиск"), CP866_TEXT("доступных"), CP866_TEXT("сетей"),
                                 NOTIFICATION_LOADING);
        loader(true);
        const std::string filter = factory ? factoryNetwork().name : std::string();
        std::vector<Net_conf> nets;
        // The result can be ignored because nets starts empty: a failed scan and an empty one both
        // end at the "not found" screen.
        Net::getWiFiNets(nets, wifi, filter);
        if (nets.empty()) {
            loader(false);
            message(factory ? filter + "[N]" : std::string(), CP866_TEXT("Сети"), CP866_TEXT("не найдены"), " ");
            wait(KEY_ENTER, KEY_CANCEL, 0);
            return KEY_CANCEL;
        }
        std::vector<Lcd::item_selection> items;
        unsigned chosen = 0;
        for (size_t i = 0; i < nets.size(); ++i) {
            items.emplace_back(std::to_string(i + 1) + "." + nets[i].ssid, 0);
            // Preselects the network stored in config. chosen is a 1-based row and 0 means none
            // yet, so when several access points share the name the first one wins.
            if (chosen == 0 && nets[i].ssid == config.NET_WIFI_NAME)
                chosen = static_cast<unsigned>(i + 1);
        }
        loader(false);
        // Enter with no row selected is treated as a cancel, which also keeps chosen - 1 from
        // wrapping around below.
        if (radio_button_cursor(CP866_TEXT("Доступные сети:"), items, chosen, false) != KEY_ENTER || chosen == 0 ||
            chosen > nets.size())
            return KEY_CANCEL;
        const Net_conf& picked = nets[chosen - 1];
        // The choice goes to two places: net_cfg serves the next two steps, editConfig holds the
        // values meant for the settings.
        net_cfg.ssid = picked.ssid;
        net_cfg.bssid = picked.bssid;
        net_cfg.key = picked.key;
        net_cfg.signal = picked.signal;
        net_cfg.index = picked.index;
        editConfig.NET_WIFI_NAME = picked.ssid;
        editConfig.NET_WIFI_KEY = picked.key;
        editConfig.NET_WIFI_SIGNAL = picked.signal;
        return KEY_ENTER;
    }
    case kStepPassword: {
        // Looked up by bssid rather than by name, so access points with the same name are told
        // apart.
        const std::string stored = wifi.getPassword(net_cfg.bssid);
        std::printf("\t\t\t net_cfg.bssid : %s\n", net_cfg.bssid.c_str());
        CorrectionData& d = correctionData;
        // correctionData is a member shared between entries, so it is reset first to keep options
        // of an earlier entry from leaking into this one.
        d = CorrectionData();
        d.caption = CP866_TEXT("Введите пароль:");
        d.kind = kPasswordKind;
        d.keypadMode = kPasswordKeypadMode;
        d.maxLength = kPasswordMaxLength;
        d.value = factory ? factoryNetwork().password : stored;
        d.masked = true;
        const int key = getDataPro(d, false);
        // Only a confirmed entry is kept; after a cancel net_cfg and editConfig hold what they
        // held before. The copy has to be made before the record is cleared below.
        if (key == KEY_ENTER) {
            net_cfg.password = d.value;
            editConfig.NET_PASS = d.value;
        }
        // The record outlives the entry: no pass phrase stays in it.
        d = CorrectionData();
        return key;
    }
    case kStepConnect: {
        lcd->lcdSetLoaderStrings({CP866_TEXT("Подключение"), CP866_TEXT("к сети ...")}, NOTIFICATION_LOADING);
        loader(true);
        bool connected = false;
        {
            std::lock_guard<std::mutex> command(BIOS::commandMutex());
            // The index is narrowed to eight bits, so the chosen network must stand among the
            // first 256 of the manager's list. The list must also be the one that was scanned in
            // the first step, as the index is only a position in it.
            connected = wifi.connect(static_cast<uint8_t>(net_cfg.index), net_cfg.password);
        }
        loader(false);
        if (connected) {
            lcd->lcd_draw_info_mess({CP866_TEXT("Сеть Wi-Fi"), net_cfg.ssid, CP866_TEXT("подключена")},
                                    NOTIFICATION_OK, "");
            wait(KEY_ENTER, KEY_CANCEL, 0);
            // The key that closes the message is ignored: even Cancel there reports success, and
            // wifi_settings finishes as joined.
            return KEY_ENTER;
        }
        message(CP866_TEXT("Ошибка"), CP866_TEXT("подключения"), CP866_TEXT("к сети"), " ");
        wait(KEY_ENTER, KEY_CANCEL, 0);
        // A failure ends the wizard instead of returning to the pass phrase, so a new try starts
        // again from the list of networks.
        return kConnectFailed;
    }
    default: return KEY_CANCEL;
    }
}
