// The working network record and the Ethernet screens: the dialog that
// chooses automatic or manual addressing and writes /etc/netcfg through Net,
// and the switch that brings eth0 up or down. Menu thread only.
#include "EncodeConvertor.h"
#include "constants.h"
#include "filesvo.h"
#include "keypad.h"
#include "menu.h"
#include "net.h"
#include "sqlWrapper.h"
#include "toolrun/tool_runner.h"

namespace {

const unsigned kFirstStep = 112;
const unsigned kLastStep = 118;
const unsigned kLeave = 130;

// The entry kind under which the comma types a point after every group of
// digits (an IPv4 address), not only once (a number).
const uint16_t kAddressKind = 111;

// One address entry of the manual settings. The mask may be left empty (as
// the DNS servers may, by their ids); the address and the gateway may not.
struct AddressEntry {
    const char* caption;
    uint16_t dataId;
    bool emptyEnds;
    std::string Net_conf::*field;
    std::string Config::*key;
};

const AddressEntry& addressEntry(unsigned step)
{
    static const AddressEntry entries[] = {
        {"1/5 Введите IP-адрес:", 111, false, &Net_conf::ip_address, &Config::IP_ADDRESS},
        {"2/5 Маска подсети:", 333, true, &Net_conf::mask, &Config::MASK},
        {"3/5 Маршрутизатор:", 444, false, &Net_conf::router, &Config::ROUTER},
        {"4/5 Предпочитаемый  DNS-сервер:", 555, false, &Net_conf::dns_main, &Config::DNS_MAIN},
        {"5/5 Альтернативный  DNS-сервер:", 666, false, &Net_conf::dns_add, &Config::DNS_ADD},
    };
    return entries[step - 113];
}

// The Ethernet keys from one record into another (the copy takes its mask
// by reference).
void copyEthernetKeys(Config& to, Config& from)
{
    DYNAMIC_MASK mask = ETHERNET_SETTINGS_MASK;
    FilesVO::cfg_data_copy(&to, &from, mask);
}

}  // namespace

void Menu::net_data_update()
{
    if (!files) {
        logERR_c(0, "%s, nullptr!", "void Menu::net_data_update()");
        return;
    }
    net_cfg.eth_up = config.ETH_UP;
    net_cfg.ip_address = config.IP_ADDRESS;
    net_cfg.mask = config.MASK;
    net_cfg.router = config.ROUTER;
    net_cfg.dns_main = config.DNS_MAIN;
    net_cfg.dns_add = config.DNS_ADD;
    net_cfg.eth_manual = config.ETH_MANUAL;
    net_cfg.wifi_up = config.WIFI_UP;
    net_cfg.ssid = config.NET_WIFI_NAME;
    net_cfg.key = config.NET_WIFI_KEY;
    net_cfg.signal = config.NET_WIFI_SIGNAL;
    net_cfg.password = config.NET_PASS;
    net_cfg.is_2g_up = config.IS_2G_UP;
    net_cfg.index = 0;
}

void Menu::eth_settings()
{
    logINFO_c(0, "ETHERNET SETTINGS MODE");
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", "void Menu::eth_settings()");
        return;
    }
    sqlWrapper->updateOptimized(1, ETHERNET_SETTINGS_MASK, &config);
    copyEthernetKeys(editConfig, config);
    net_data_update();
    unsigned step = kFirstStep;
    for (;;) {
        const unsigned result = eth_settings_step(step);
        if (result == KEY_ENTER) {
            if (step == kLastStep) {
                logINFO_c(0, "ETHERNET SETTINGS COMPLITED!");
                return;
            }
            ++step;
        } else if (result == KEY_CANCEL) {
            if (step == kFirstStep) {
                net_data_update();
                logINFO_c(0, "ETHERNET SETTINGS ESCAPED!");
                return;
            }
            --step;
        } else if (result == kLeave) {
            logINFO_c(0, "ETHERNET SETTINGS ESCAPED!");
            return;
        }
    }
}

unsigned Menu::eth_settings_step(unsigned step)
{
    logINFO_c(0, "ETHERNET SETTINGS STEP %d", static_cast<int>(step) - 111);
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", "unsigned int Menu::eth_settings_step(unsigned int)");
        return KEY_CANCEL;
    }
    if (step < kFirstStep || step > kLastStep)
        return KEY_CANCEL;

    // Stores the Ethernet keys of the working copy and makes them current.
    const auto store = [this] {
        sqlWrapper->updateOptimized(0, ETHERNET_SETTINGS_MASK, &editConfig);
        copyEthernetKeys(config, editConfig);
        net_data_update();
    };
    const auto showResult = [this](bool up) {
        if (!lcd)
            return;
        if (up)
            lcd->lcd_draw_info_mess({CP866_TEXT("Сеть"), "Ethernet", CP866_TEXT("подключена")}, NOTIFICATION_OK, "");
        else
            lcd->lcd_draw_info_mess(CP866_TEXT("Ошибка"), CP866_TEXT("подключения"), CP866_TEXT("к сети"), " ", "");
    };

    if (step == kFirstStep) {
        std::vector<Lcd::item_selection> items = {{CP866_TEXT("1.Автоматич."), 0}, {CP866_TEXT("2.Ручная"), 0}};
        unsigned choice = editConfig.ETH_MANUAL ? 2 : 1;
        if (choose_radio_button(CP866_TEXT("Настройка сети:"), items, choice) != KEY_ENTER)
            return KEY_CANCEL;
        if (choice == 2) {
            editConfig.ETH_MANUAL = true;
            net_cfg.eth_manual = true;
            return KEY_ENTER;
        }
        editConfig.ETH_MANUAL = false;
        net_cfg.eth_manual = false;
        Net::NetCfgReset(&net_cfg, &editConfig, 1);
        store();
        const bool applied = Net::connectEthernetNet(net_cfg) == 0;
        showResult(applied && net && net->getEthernetStatus());
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return kLeave;
    }

    if (step < kLastStep) {
        const AddressEntry& entry = addressEntry(step);
        CorrectionData d;
        d.caption = toCp866(entry.caption);
        d.kind = kAddressKind;
        d.dataId = entry.dataId;
        d.keypadMode = KEYPAD_MODE_DIGITS;
        d.maxLength = 16;
        d.value = net_cfg.*entry.field;
        const int key = getDataPro(d, entry.emptyEnds);
        if (key != KEY_ENTER)
            return static_cast<unsigned>(key);
        net_cfg.*entry.field = d.value;
        editConfig.*entry.key = d.value;
        return KEY_ENTER;
    }

    // A value that is no IPv4 address is refused by Net before the file is
    // touched; then, as for a link that stays down, nothing is stored.
    const bool applied = Net::connectEthernetNet(net_cfg) == 0;
    const bool up = applied && net && net->getEthernetStatus();
    showResult(up);
    if (up)
        store();
    wait(KEY_ENTER, KEY_CANCEL, 0);
    return KEY_ENTER;
}

void Menu::eth_state()
{
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", "void Menu::eth_state()");
        return;
    }
    sqlWrapper->updateOptimized(1, ETHERNET_SETTINGS_MASK, &config);
    copyEthernetKeys(editConfig, config);
    net_data_update();
    std::vector<Lcd::item_selection> items = {{CP866_TEXT("1.Вкл."), 0}, {CP866_TEXT("2.Выкл."), 0}};
    unsigned choice = net_cfg.eth_up ? 1 : 2;
    if (choose_radio_button("", items, choice) != KEY_ENTER)
        return;
    if (lcd)
        lcd->lcd_draw_info_mess({CP866_TEXT("Идет"), CP866_TEXT("выполнение"), CP866_TEXT("операции")},
                                NOTIFICATION_LOADING, "");
    const bool on = choice == 1;
    if (on != net_cfg.eth_up) {
        loader(true);
        // The result is not looked at: the stored state follows the choice.
        toolrun::RunTool({"ifconfig", "eth0", on ? "up" : "down"});
        net_cfg.eth_up = on;
        loader(false);
    }
    config.ETH_UP = net_cfg.eth_up;
    sqlWrapper->updateOptimized(0, ::ETH_UP, &config);
}
