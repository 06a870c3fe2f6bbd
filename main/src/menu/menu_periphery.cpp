// The periphery branches of the item dispatcher: network and clock leaves,
// scales and Bluetooth, the bank terminal, the alcohol settings, the route
// items of the transport tree and the online-store switch. Each guards and
// forwards; the operations themselves belong to other work and are reached
// through peripheryCalls where a test needs to see or answer them.
// Menu thread only.
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "constants.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "not_built.h"
#include "ntpd.h"
#include "platform/ticks.h"
#include "sqlWrapper.h"
#include "ux.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr long long kFiveSecondsUs = 5000000;
// Shows date and time without letting them change (the edit mode is 1).
constexpr unsigned kTimeShowOnly = 2;

// The PAX additional operation of each service item.
int termAdCode(int item)
{
    // Items 106 to 112 map to 0 to 6. Since 0 is a real operation, "no operation" has to be -1.
    switch (item) {
    case 106: return 0;
    case 107: return 1;
    case 108: return 2;
    case 109: return 3;
    case 110: return 4;
    case 111: return 5;
    case 112: return 6;
    default: return -1;
    }
}

// The Brisel function of each single-function item; 0 for none.
Brisel::TERM_FUNC briselFunction(int item)
{
    // The caller takes 0 as "not in this table", so a function whose enumerator is 0 could not be
    // started from here.
    switch (item) {
    case 114: return Brisel::REVERSAL_LAST;
    case 117: return Brisel::SHORT_REPORT;
    case 118: return Brisel::FULL_REPORT;
    case 121: return Brisel::REBOOT;
    case 124: return Brisel::SERVICE_MENU;
    case 125: return Brisel::SESSION_TMS;
    case 126: return Brisel::ACTIVATION;
    default: return static_cast<Brisel::TERM_FUNC>(0);
    }
}

// A test's recorder when set, else the Menu's own operation.
template <typename R>
void runSlotOr(Menu& menu, const std::function<R()>& slot, R (Menu::*own)())
{
    // The result is dropped in both cases, so an operation may return any type. It fits only
    // operations without arguments; those that take one choose between recorder and own method at
    // their call.
    if (slot)
        slot();
    else
        (menu.*own)();
}

}  // namespace

// The core's own flag decides only in fiscal mode. Without a core, or outside fiscal mode, the
// shift counts as open when SHIFT_TIMER is 1.
bool Menu::dateShiftOpen()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus)
        return config.SHIFT_TIMER == 1;
    rus->fs_status_get();  // refreshes the flags below; its answer does not matter
    if (rus->isFiscalMode_get())
        return rus->isShiftOpen_get();
    return config.SHIFT_TIMER == 1;
}

// Items are matched by their plain numbers, hence the cast; a number not listed does nothing.
// Settings of a network module open only while that module is up, otherwise a message says that it
// is off.
void Menu::connectionDateItems(Lcd::MENU_ID id)
{
    switch (static_cast<int>(id)) {
    case 82: eth_state(); break;
    case 83:
        if (!net_cfg.eth_up) {
            confirmedMessage(CP866_TEXT("Модуль"), "Ethernet", CP866_TEXT("выключен"), " ");
            break;
        }
        eth_settings();
        break;
    case 85: wifi_state(); break;
    case 86:
        if (!net_cfg.wifi_up) {
            confirmedMessage(CP866_TEXT("Модуль"), "Wi-Fi", CP866_TEXT("выключен"), " ");
            break;
        }
        wifi_settings(false);
        break;
    case 88: on2G(); break;
    case 89:
        // With 2G already down the item does nothing and shows nothing.
        if (config.IS_2G_UP)
            off2G();
        break;
    case 91: {
        logERR_c(0, "---DATE AND TIME UPDATE---");
        // An open shift does not block the item: the dialogue still opens, but in the mode that
        // only shows date and time.
        const bool open = dateShiftOpen();
        const time_t t = UX::instance()->timeUpdate(
            open ? static_cast<Lcd::TIME_UPDATE_MODE>(kTimeShowOnly) : Lcd::TIME_EDIT);
        // A time of zero or less means there is nothing to set; the item ends without a message
        // and both clocks stay untouched.
        if (t <= 0)
            break;
        // The time service keeps the change as the platform clock's offset
        // under REGISTER_ROOT; the host's clock is never set.
        Ntpd* clock = peripheryCalls.clock ? peripheryCalls.clock : Ntpd::instance();
        // The hardware clock is written from the system clock: only after it was set.
        const bool set = clock->setSystemClock(t) == 0 && clock->setHardwareClock() == 0;
        // One message covers both steps: if the system clock was not set, or it was set but the
        // hardware clock was not, the cashier sees the error.
        if (set)
            lcd->lcd_draw_info_mess(
                {CP866_TEXT("Дата и время"), CP866_TEXT("успешно"), CP866_TEXT("установлены")}, NOTIFICATION_OK, "");
        else
            lcd->lcd_draw_mess({CP866_TEXT("Ошибка"), CP866_TEXT("установки!"), " ", " "}, NOTIFICATION_ERROR, 0);
        // The key itself does not matter; the message goes away on Enter, Cancel or after the five
        // seconds.
        wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
        break;
    }
    case 92: {
        logERR_c(0, "---TIME ZONE UPDATE---");
        const bool open = dateShiftOpen();
        const AmI* edition = AmI::instance(config.ARTICLE);
        // An open shift blocks a zone change, except in the bus and courier editions, where it is
        // allowed at any time. The date item above makes no such exception.
        if (!open || edition->aBus() || edition->aCourier()) {
            UX::instance()->timeZoneUpdate();
            break;
        }
        message(CP866_TEXT("Необходимо"), CP866_TEXT("закрыть"), CP866_TEXT("смену"), " ");
        wait(KEY_CANCEL, KEY_ENTER, kFiveSecondsUs);
        break;
    }
    default: break;
    }
}

void Menu::scalesBluetoothItems(Lcd::MENU_ID id)
{
    // Binds this menu, so that each case names only its recorder and its method. The method may be
    // one without arguments and result only.
    const auto slotOr = [this](const std::function<void()>& slot, void (Menu::*own)()) { runSlotOr(*this, slot, own); };
    switch (static_cast<int>(id)) {
    case 95: slotOr(peripheryCalls.useTareSwitch, &Menu::useTareSwitch); break;
    case 97: slotOr(peripheryCalls.createTare, &Menu::createTare); break;
    case 98: slotOr(peripheryCalls.tareAction, &Menu::tareAction); break;
    case 99: slotOr(peripheryCalls.chooseDefaultTare, &Menu::chooseDefaultTare); break;
    case 100: slotOr(peripheryCalls.viewScaleInfo, &Menu::viewScaleInfo); break;
    // The checker must not act on the module while it changes: "checker
    // down" returns once the checker thread has ended, and a new one is
    // started whatever the operation did.
    case 128:
        slotOr(peripheryCalls.bluetoothCheckerDown, &Menu::bluetoothCheckerDown);
        slotOr(peripheryCalls.bluetoothUp, &Menu::bluetoothUp);
        slotOr(peripheryCalls.bluetoothCheckerUp, &Menu::bluetoothCheckerUp);
        break;
    // Switching off is the one Bluetooth item here that leaves no checker running afterwards.
    case 129:
        slotOr(peripheryCalls.bluetoothDown, &Menu::bluetoothDown);
        slotOr(peripheryCalls.bluetoothCheckerDown, &Menu::bluetoothCheckerDown);
        break;
    case 130:
        slotOr(peripheryCalls.bluetoothCheckerDown, &Menu::bluetoothCheckerDown);
        slotOr(peripheryCalls.bluetoothPair, &Menu::bluetoothPair);
        slotOr(peripheryCalls.bluetoothCheckerUp, &Menu::bluetoothCheckerUp);
        break;
    default: break;
    }
}

// Looks an item up in three steps, and the first hit ends the search: the table of additional
// operations, the table of single Brisel functions, then the switch for the rest. Item 109 runs
// operation 3, item 118 the full report, and item 102 is in neither table and reaches the switch.
// A new item must stand in one place only, or the earlier one wins.
void Menu::bankTerminalItems(Lcd::MENU_ID id)
{
    const int item = static_cast<int>(id);
    // Every Brisel function started here goes through this one place, so a recorder sees those
    // from the table as well as the reconciliation of item 115.
    const auto brisel = [this](Brisel::TERM_FUNC function) {
        const Brisel::TermFuncData data(function);
        if (peripheryCalls.briselWrapper)
            peripheryCalls.briselWrapper(data);
        else
            briselWrapper(data);
    };
    // The test must let 0 through: it is the code of item 106.
    if (const int code = termAdCode(item); code >= 0) {
        if (peripheryCalls.termAdOperations)
            peripheryCalls.termAdOperations(code);
        else
            term_ad_operations(code);
        return;
    }
    if (const Brisel::TERM_FUNC function = briselFunction(item); function != 0) {
        brisel(function);
        return;
    }
    switch (item) {
    case 102: runSlotOr(*this, peripheryCalls.chooseTerminalState, &Menu::choose_terminal_state); break;
    case 103: runSlotOr(*this, peripheryCalls.chooseTerminalType, &Menu::chooseTerminalType); break;
    // The same item means different work for different terminals, so it is not in the Brisel
    // table: modes 2 and 3 run recon_total, mode 4 the Brisel reconciliation. For another mode
    // there is only a log entry and nothing on the screen.
    case 115:
        switch (config.TERMINAL_MODE) {
        case 2:
        case 3: runSlotOr(*this, peripheryCalls.reconTotal, &Menu::recon_total); break;
        case 4: brisel(Brisel::RECONCILIATION); break;
        default: logERR_c(0, "%s unknown pinpad type!", "item_action_by_id"); break;
        }
        break;
    case 116: runSlotOr(*this, peripheryCalls.checkBriselConnection, &Menu::checkBriselConnection); break;
    case 120: runSlotOr(*this, peripheryCalls.briselTcValidate, &Menu::briselTcValidate); break;
    case 123: runSlotOr(*this, peripheryCalls.briselSetDateTime, &Menu::briselSetDateTime); break;
    default: break;
    }
}

// Forwards each item to its own setting method. Only item 189 can be answered by a recorder; it
// takes an argument, so runSlotOr does not fit and the choice is written out.
void Menu::alcoholItems(Lcd::MENU_ID id)
{
    switch (static_cast<int>(id)) {
    case 179: setSaleAlcoholMode(); break;
    case 181: setUtmAddress(); break;
    case 182: setUtmPort(); break;
    case 183: setUtmTimeout(); break;
    case 184: checkUtmServer(); break;
    case 185: setPrintEgais(); break;
    case 187: setCheckAlcSaleTime(); break;
    case 188: setAvailableAlcSaleTime(); break;
    case 189:
        if (peripheryCalls.requestMRPtables)
            peripheryCalls.requestMRPtables(true);
        else
            requestMRPtables(true);
        break;
    default: break;
    }
}

// Fixes the last two arguments of onOffKey, so that a switch item gives only its title, its key
// and the setting. The setting is a pointer to member, so any int32_t field of Config can be
// switched this way.
void Menu::onOffSwitch(const std::string& title, const DYNAMIC_MASK& key, int32_t Config::*field)
{
    onOffKey(title, key, field, false, 1000);
}

void Menu::routeOnlineStoreItems(Lcd::MENU_ID id)
{
    const auto slotOr = [this](const std::function<void()>& slot, void (Menu::*own)()) { runSlotOr(*this, slot, own); };
    switch (static_cast<int>(id)) {
    case 256: {
        std::vector<std::string> routes;
        // Without routes there is nothing to choose or sell, so the item ends after the warning
        // and the sale is not started.
        if (!goodsNew->getAllRoutes(routes)) {
            logERR_c(0, CP866_TEXT("%s:: Нет маршрутов на кассе!"), "item_action_by_id");
            lcd->lcd_draw_info_mess({CP866_TEXT("Загрузите"), CP866_TEXT("маршруты"), CP866_TEXT("из Кабинета"),
                                     CP866_TEXT("Орвика")},
                                    NOTIFICATION_WARNING, "");
            wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
            break;
        }
        // A route that is no longer in the list must not be sold on. Clearing it here also makes
        // the test below offer the choice to a cashier.
        if (std::find(routes.begin(), routes.end(), config.CURRENT_ROUTE) == routes.end())
            config.CURRENT_ROUTE.clear();  // this run only; the stored name stays
        // Accounts are told apart by password, so the rights are looked up with the one kept in
        // the current user's record.
        const bool admin = Users::instance()->isAdmin(user.password);
        // A cashier with a valid route skips the choice and goes straight to the sale; an
        // administrator is offered it each time.
        if (config.CURRENT_ROUTE.empty() || admin) {
            std::vector<Lcd::item_selection> items;
            for (const std::string& r : routes)
                items.emplace_back(r, 0);
            // The choice counts from 1 and 0 means none: with two routes, a choice of 2 takes
            // routes[1]. The items are built in the order of routes, and the range test below
            // guards the index.
            unsigned chosen = 0;
            if (radio_button_cursor(CP866_TEXT("Выбор маршрута"), items, chosen, false) == KEY_ENTER && chosen >= 1 &&
                chosen <= routes.size()) {
                config.CURRENT_ROUTE = routes[chosen - 1];
                // config must hold the new route before this call, since the update is given
                // config itself. The global CURRENT_ROUTE names the setting, the member of the
                // same name holds its value.
                sqlWrapper->updateOptimized(0, ::CURRENT_ROUTE, &config);
                if (admin) {
                    // An administrator who picked a route does not go on to the sale: a new login
                    // is asked for instead, and authorization() clears the flag once it succeeds.
                    authRequired = true;
                    break;
                }
            }
        }
        slotOr(peripheryCalls.saleRouteWrapper, &Menu::saleRouteWrapper);
        break;
    }
    case 257: {
        // authorization needs both variables to write to, but only its return value decides here
        // whether the sale starts.
        bool isAdmin = false;
        bool isUserChanged = false;
        const bool loggedIn = peripheryCalls.authorization ? peripheryCalls.authorization(isAdmin, isUserChanged)
                                                           : authorization(isAdmin, isUserChanged);
        if (loggedIn)
            slotOr(peripheryCalls.saleRouteWrapper, &Menu::saleRouteWrapper);
        break;
    }
    case 213: setInspectorId(); break;
    case 214: setDriverId(); break;
    case 215: setRunId(); break;
    case 216: setTailNumber(); break;
    case 217: setRouteId(); break;
    case 218: setStartZone(); break;
    case 219: setPlateNumber(); break;
    case 220: setVechicleId(); break;
    case 221: setVechicleType(); break;
    case 222: setOperatorId(); break;
    case 144: selectSortTarif(); break;
    case 194: setFreePriceSaleMaxSum(); break;
    // The global INTERNET_RECIEPT is the key and the Config member of the same name is the field;
    // the two must belong to the same setting.
    case 209: onOffSwitch(CP866_TEXT("Авто печать"), ::INTERNET_RECIEPT, &Config::INTERNET_RECIEPT); break;
    default: break;
    }
}
