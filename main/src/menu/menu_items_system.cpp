// The system, user, cloud cabinet and trade rule items. Accounts and the
// agent catalogue are the administrator's: those branches check the rights
// of the logged-in user themselves, as a hidden item can still be reached
// through the dispatcher. PINs and digests never reach a log line.
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "constants.h"
#include "g_log.h"
#include "menu.h"
#include "platform/ticks.h"
#include "sqlWrapper.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr long long kFiveSecondsUs = 5000000;
constexpr int kAutoCashOutBit = 4;  // bit 2 of the core's calculation mask

}  // namespace

// Passes the password kept in the logged-in record, so that record must hold the form isAdmin()
// expects; editUser() takes care to preserve it. The refusal is shown here, and callers simply
// return on false.
bool Menu::adminRights()
{
    if (Users::instance()->isAdmin(user.password))
        return true;
    logWARN_c(0, "%s: the logged-in user is not an administrator", "item_action_by_id");
    confirmedMessage(CP866_TEXT("Недостаточно"), CP866_TEXT("прав"), " ", " ");
    return false;
}

// ---- system items ----

void Menu::systemItems(Lcd::MENU_ID id)
{
    const int item = static_cast<int>(id);
    switch (item) {
    case 33: {
        // Both ways of logging in need these two outputs, but this item does not use what they
        // report.
        bool isAdmin = false;
        bool isUserChanged = false;
        // A hook set in peripheryCalls takes the place of the built-in login; the member method
        // runs only without one.
        if (peripheryCalls.authorization)
            peripheryCalls.authorization(isAdmin, isUserChanged);
        else
            authorization(isAdmin, isUserChanged);
        break;
    }
    case 34:
    case 35:
        lcd->lcd_draw_info_mess(item == 34 ? CP866_TEXT("Выключить") : CP866_TEXT("Перезагрузить"),
                                CP866_TEXT("кассу?"), " ", " ", "");
        // Anything but ENTER, including a cancel, leaves the register running.
        if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
            break;
        if (item == 34)
            shutdown();
        else
            reboot();
        break;
    case 38:
    case 39:
    case 40:
    // The menu ids map onto the log levels by a fixed offset: item 38 gives level 1 and item 41
    // gives level 4. Moving these ids or renumbering LOG_LEVELS breaks the match.
    case 41: log_level_choose(static_cast<LOG_LEVELS>(item - 37)); break;
    case 42: log_in_flash_save(); break;
    case 43: log_to_server_send(); break;
    case 45: versionUpdate(false); break;
    case 46: versionRevert(); break;
    case 47: lib_in_flash_save(); break;
    case 48: fullResetDialog(); break;
    case 63: deleteAllGoodsDialog(); break;
    case 66: diagnostics(config.ARTICLE); break;
    default: break;
    }
}

void Menu::fullResetDialog()
{
    // A type-1 storage still open must be closed first; a failed question
    // lets the reset go on.
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    int type = 0;
    // The type is compared only after fsTypeGet() reported success, so the initial 0 is not
    // mistaken for an answer. A type-1 storage already in post-fiscal mode passes.
    if (rus && rus->fsTypeGet(type) && type == 1 && !rus->isPostFiscalMode_get()) {
        lcd->lcd_draw_mess({CP866_TEXT("Закройте"), CP866_TEXT("ФН")}, NOTIFICATION_WARNING, 0);
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return;
    }
    std::vector<std::string> lines = {CP866_TEXT("Что будет удалено: ")};
    const std::vector<std::string> what = {CP866_TEXT(".Настройки ККТ"), CP866_TEXT(".Пользователи"),
                                           CP866_TEXT(".БД чеков"),      CP866_TEXT(".Товары"),
                                           CP866_TEXT(".Счетчики"),      CP866_TEXT(".Подключение к кабинету")};
    // The number is put before each text, which is why the texts begin with a dot: index 0 gives
    // "1." and index 5 gives "6.". An entry added to the list is numbered without further changes.
    for (size_t i = 0; i < what.size(); ++i)
        lines.push_back(std::to_string(i + 1) + what[i]);
    lines.push_back(CP866_TEXT("Продолжить?"));
    Lcd::scrollScreenParam_t param;
    param.alignCenter = false;
    param.header = true;
    param.footer = true;
    param.notificationColorScheme = 0;
    // Zero is the refusal; every other result goes on to the reset.
    if (scrollScreen(lines, param) == 0)
        return;
    // As with the login, a hook that is set replaces the built-in reset.
    if (systemCalls.resetKkt)
        systemCalls.resetKkt();
    else
        resetKkt();
}

void Menu::deleteAllGoodsDialog()
{
    lcd->lcd_draw_info_mess({CP866_TEXT("Удалить все"), CP866_TEXT("товары?")}, NOTIFICATION_WARNING, "");
    if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
        return;
    logDBG_c(0, "DELETE GOODS");
    // A negative result is the failure; zero or more brings up the confirmation.
    if (goodsNew->clearGoodsDb() < 0)
        logERR_c(0, "Failed to clear goodsDb!");
    else
        lcd->lcd_draw_info_mess({CP866_TEXT("Товары"), CP866_TEXT("удалены")}, NOTIFICATION_OK, "");
    wait(KEY_ENTER, KEY_CANCEL, 0);
}

// ---- user items ----

void Menu::userItems(Lcd::MENU_ID id)
{
    // One check in front of the switch covers adding, editing and deleting. The three methods do
    // not check the rights themselves, so a new way to call them needs its own check.
    if (!adminRights())
        return;
    switch (static_cast<int>(id)) {
    case 50: addUser(); break;
    case 51: editUser(); break;
    case 52: deleteUserDialog(); break;
    default: break;
    }
}

void Menu::addUser()
{
    Users::User account;
    // Nothing is stored until the entry was confirmed; a cancel just drops the local account.
    if (user_init(account) != KEY_ENTER)
        return;
    if (!Users::instance()->setUser(account, true)) {
        logERR_c(0, "MENU: new_user add FAILED!");
        return;
    }
    lcd->lcd_draw_info_mess({CP866_TEXT("Пользователь"), CP866_TEXT("добавлен")}, NOTIFICATION_OK, "");
    wait(KEY_ENTER, KEY_CANCEL, 0);
}

void Menu::editUser()
{
    std::vector<Users::User> all;
    if (!Users::instance()->getAllUsers(all)) {
        logERR_c(0, "SYSTEM_ID_USERS_EDIT:: Error while getting all users!");
        return;
    }
    Users::User edited;
    unsigned chosen = 0;
    // A cancel in the list leaves the item, whereas a cancel in the entry form returns to the
    // list. The loop is left downwards only with a confirmed entry.
    for (;;) {
        chosen = 0;
        // The bound is tested before the index is used. It also ends the item for an empty list,
        // where 0 >= 0 holds.
        if (chooseUser(all, chosen) != KEY_ENTER || chosen >= all.size())
            return;
        // The form works on a copy, so an abandoned entry leaves the list untouched and the next
        // round starts from the stored data. The original is needed again below for the rights.
        edited = all[chosen];
        if (user_init(edited) == KEY_ENTER)
            break;
    }
    // The entry makes every account a cashier: the rights stay as they were.
    edited.rights = all[chosen].rights;
    const std::string typed = edited.password;  // setUser leaves the digest here
    if (!Users::instance()->setUser(edited, true)) {
        logERR_c(0, "MENU: Failed to update user!");
        return;
    }
    // Changing somebody else's account must not touch the session; only the user's own record is
    // carried over into it.
    if (edited.id == user.id) {
        user = edited;
        // The logged-in record keeps the PIN as typed, so that the rights
        // checks still recognise the user without a new login.
        user.password = typed;
        if (printer)
            printer->user_init(&user);
    }
    lcd->lcd_draw_info_mess({CP866_TEXT("Пользователь"), CP866_TEXT("изменён")}, NOTIFICATION_OK, "");
    wait(KEY_ENTER, KEY_CANCEL, 0);
}

void Menu::deleteUserDialog()
{
    std::vector<Users::User> all;
    if (!Users::instance()->getAllUsers(all)) {
        logERR_c(0, "SYSTEM_ID_USERS_EDIT:: Error while getting all users!");
        return;
    }
    // A single remaining account is taken to be the current one and is refused before the list is
    // shown.
    if (all.size() <= 1) {
        confirmedMessage(CP866_TEXT("Текущий"), CP866_TEXT("пользователь"), " ", " ");
        return;
    }
    unsigned chosen = 0;
    for (;;) {
        chosen = 0;
        if (chooseUser(all, chosen) != KEY_ENTER || chosen >= all.size())
            return;
        const Users::User& account = all[chosen];
        // Tested before the rights, so an administrator who picks the own account is told about
        // the current user. Both refusals return to the list with the choice set back to 0.
        if (account.id == user.id) {
            confirmedMessage(CP866_TEXT("Вы не можете"), CP866_TEXT("удалить"), CP866_TEXT("текущего"),
                             CP866_TEXT("пользователя"));
            continue;
        }
        // Administrator accounts are refused whoever is logged in, so this dialog does not remove
        // the last one.
        if (account.rights == Users::RIGHTS_ADMIN) {
            confirmedMessage(CP866_TEXT("Вы не можете"), CP866_TEXT("удалить"), CP866_TEXT("администратора"), "");
            continue;
        }
        // Declining the question does not leave the item: the loop goes round and the list is
        // shown again.
        if (confirmedMessage(CP866_TEXT("Удалить"), CP866_TEXT("Пользователя?"), "", " ") == KEY_ENTER)
            break;
    }
    // The account is identified by its password field as getAllUsers() returned it, not by its id;
    // the id goes only to the log.
    if (!Users::instance()->deleteUser(all[chosen].password)) {
        logERR_c(0, "MENU: Failed to delete user %u!", all[chosen].id);
        lcd->lcd_draw_info_mess({CP866_TEXT("Ошибка"), CP866_TEXT("удаления"), CP866_TEXT("пользователя")},
                                NOTIFICATION_WARNING, "");
    } else {
        lcd->lcd_draw_info_mess({CP866_TEXT("Пользователь"), CP866_TEXT("удалён")}, NOTIFICATION_OK, "");
    }
    wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
}

// ---- cloud cabinet items ----

void Menu::cloudCabinetItems(Lcd::MENU_ID id)
{
    switch (static_cast<int>(id)) {
    case 237: cabinetBind(); break;
    case 238: cabinetUnbind(); break;
    case 239: reloadProducts(); break;
    default: break;
    }
}

void Menu::cabinetResultMessage(int result)
{
    // Sorts the result into three messages: 255 is a missing connection, 1 to 5 a wrong code, and
    // any other non-zero value, such as 6, a general error. Zero draws nothing. The method does
    // not wait for a key; that is left to the callers.
    if (result == 255)
        message(CP866_TEXT("Интернет"), CP866_TEXT("соединение"), CP866_TEXT("отсутствует"), " ");
    else if (result >= 1 && result <= 5)
        message(CP866_TEXT("Неверный"), CP866_TEXT("код"), " ", " ");
    else if (result != 0)
        message(CP866_TEXT("ОШИБКА"), CP866_TEXT("Кабинета"), " ", " ");
}

void Menu::cabinetBind()
{
    std::string pin;
    lcd->cabPswdGet("");
    if (cabinet_passwd_get(pin) == 0)
        return;
    lcd->lcdSetLoaderStrings(CP866_TEXT("Подключение"), CP866_TEXT("к Кабинету"), CP866_TEXT("Орвика"),
                             NOTIFICATION_LOADING);
    loader(true);
    // The second argument gives the direction: true binds and false unbinds. The hook and the
    // built-in method take the same arguments and return the same codes.
    const int result = systemCalls.registerInCabinet ? systemCalls.registerInCabinet(pin, true)
                                                     : registerInCabinet(pin, true);
    // The code is not needed after the request, so its characters are overwritten at the same
    // length before the waiting and loading that follow.
    pin.assign(pin.size(), '\0');
    // Taken after the request, so the mutex is not held while the cabinet answers. It is a
    // unique_lock because it has to be released by hand before the routes are loaded.
    std::unique_lock<std::mutex> lock(cabinetMutex);
    if (result == 0) {
        loader(false);
        sqlWrapper->fieldNamesInit();
        // A first argument of 1 reads the keys from the database into the structure, and 0 writes
        // them. The stored address must be read before the comparison below, which decides whether
        // the goods are kept.
        sqlWrapper->updateOptimized(1, ::CABINET_REG_EMAIL, &config);
        const std::string email = cloud ? cloud->cabinetRegister.response.owner : std::string();
        // Binding again to the same account keeps the goods.
        if (config.CABINET_REG_EMAIL != email) {
            // Another account: its catalogue replaces the old one.
            if (goodsNew->clearGoodsDb() < 0)
                logERR_c(0, "Failed to clear GoodsDb!");
            else
                logDBG_c(0, "All goods removed!");
            config.CABINET_REG_EMAIL = email;
        }
        config.IS_CABINET_ENABLE = true;
        sqlWrapper->updateOptimized(0, ::CABINET_REG_EMAIL | ::IS_CABINET_ENABLE, &config);
        lcd->lcd_draw_info_mess({CP866_TEXT("Касса"), CP866_TEXT("успешно"), CP866_TEXT("подключена")},
                                NOTIFICATION_OK, "");
    } else {
        loader(false);
        cabinetResultMessage(result);
    }
    wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
    AmI* ami = AmI::instance("");
    // Only these two editions go on to load routes, and only after a successful binding.
    if (result == 0 && ami && (ami->aBus() || ami->aCourier())) {
        setTerminalTask(TASK_POLL);
        // Loading the routes blocks; with the mutex still held, everything else that needs it
        // would have to wait until the end.
        lock.unlock();
        // A count past the route loader's range is read as its largest.
        const uint64_t goods = cloud ? cloud->cabinetRegister.response.productCount : 0;
        // The comparison is made in 64 bits before the narrowing: 4294967296 becomes 4294967295,
        // where a bare cast would give 0.
        loadRoutesBlocking(static_cast<uint32_t>(std::min<uint64_t>(goods, UINT32_MAX)));
    }
}

void Menu::cabinetUnbind()
{
    lcd->lcd_draw_info_mess({CP866_TEXT("Отключить кассу"), CP866_TEXT("от Кабинета"), CP866_TEXT("Орвика?")},
                            NOTIFICATION_INFO, "");
    if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
        return;
    lcd->lcdSetLoaderStrings(CP866_TEXT("Отключение"), CP866_TEXT("от Кабинета"), CP866_TEXT("Орвика"),
                             NOTIFICATION_LOADING);
    loader(true);
    // Unbinding asks for no code: the one kept in the configuration is sent.
    const int result = systemCalls.registerInCabinet
                           ? systemCalls.registerInCabinet(config.CABINET_UNBIND_PIN, false)
                           : registerInCabinet(config.CABINET_UNBIND_PIN, false);
    if (result == 0) {
        loader(false);
        // The flag is cleared only after the cabinet agreed. The stored address is left alone, so
        // that a later cabinetBind() can tell whether the account is the same.
        config.IS_CABINET_ENABLE = false;
        sqlWrapper->updateOptimized(0, ::IS_CABINET_ENABLE, &config);
        lcd->lcd_draw_info_mess({CP866_TEXT("Касса"), CP866_TEXT("успешно"), CP866_TEXT("отключена")},
                                NOTIFICATION_OK, "");
    } else {
        loader(false);
        cabinetResultMessage(result);
    }
    wait(KEY_ENTER, KEY_CANCEL, 0);
}

// ---- trade rule items ----

template <class T>
bool Menu::onOffKey(const std::string& title, const DYNAMIC_MASK& key, T Config::*field, bool flipWorking,
                    uint32_t pauseMs)
{
    // Reads the key afresh, so the dialog starts from the stored value. The method returns false
    // only when the dialog was not confirmed; choosing the value already set returns true as well.
    sqlWrapper->updateOptimized(1, key, &config);
    const bool on = config.*field != 0;
    std::vector<Lcd::item_selection> items = {{CP866_TEXT("1.Вкл."), 0}, {CP866_TEXT("2.Откл."), 0}};
    // The choice counts from 1 in the order of the items, so 1 is on and 2 is off.
    unsigned choice = on ? 1 : 2;
    if (choose_radio_button(title, items, choice) != KEY_ENTER)
        return false;
    // An unchanged choice skips the write, the loader and the pause.
    if ((choice == 1) == on)
        return true;
    loader(true);
    const T value = static_cast<T>(choice == 1 ? 1 : 0);
    // With flipWorking the working configuration is changed and written directly, and editConfig
    // is not touched. Otherwise the value goes through editConfig into the database and is read
    // back into config, which leaves both copies equal.
    if (flipWorking) {
        config.*field = value;
        sqlWrapper->updateOptimized(0, key, &config);
    } else {
        editConfig.*field = value;
        sqlWrapper->updateOptimized(0, key, &editConfig);
        sqlWrapper->updateOptimized(1, key, &config);
    }
    loader(false);
    if (pauseMs)
        Platform_SleepTicks(Platform_MsToTicks(pauseMs));
    return true;
}

// The template body is in this source file, so other sources can link only against the types
// instantiated here. A Config field of another type needs a further line.
template bool Menu::onOffKey<int32_t>(const std::string&, const DYNAMIC_MASK&, int32_t Config::*, bool, uint32_t);
template bool Menu::onOffKey<bool>(const std::string&, const DYNAMIC_MASK&, bool Config::*, bool, uint32_t);

void Menu::tradeRuleItems(Lcd::MENU_ID id)
{
    switch (static_cast<int>(id)) {
    case 135:
        // These items have no common rights check, unlike the user items, so the agent catalogue
        // is guarded in its own branch.
        if (adminRights())
            agentsDataWrapper();
        break;
    case 139: addDiscountRub(); break;
    case 140: addDiscountPer(); break;
    case 141: delDiscount(); break;
    case 143: selectTobaccoCostFrom(); break;
    case 149: checkScanner(false); break;
    case 150: nds_free_price(); break;
    case 190: autoCashOut(); break;
    case 192: onOffKey(CP866_TEXT("Схлопывать поз."), ::INC_POS, &Config::INC_POS, false, 0); break;
    case 193: setFreePriceSale(); break;
    case 195:
        logERR_c(0, "%s:: SETTINGS_ID_TRADE_RULES_CLOUD_LOAD", "item_action_by_id");
        onOffKey(CP866_TEXT("Загрузка товаров из облака"), ::CLOUD_GOODS, &Config::CLOUD_GOODS, true, 1000);
        break;
    case 196:
        // The dialog runs first, and by the time it returns true config already holds the stored
        // value that the keypad takes over. A cancel leaves the keypad alone.
        if (onOffKey(CP866_TEXT("Звук клавиш"), ::SOUND_BUTTON, &Config::SOUND_BUTTON, false, 1000) && keypad)
            keypad->keyClick = config.SOUND_BUTTON;
        break;
    case 201:
    case 202: chooseEnterWeight(); break;
    default: break;
    }
}

void Menu::autoCashOut()
{
    // Lives for the whole run; read afresh from the core before every use.
    static int curMask = 0;
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    // Without a fresh mask the item must stop: setCalcMask() writes the whole mask, so an outdated
    // one would also overwrite the bits that do not belong to this setting.
    if (!rus || !rus->getCalcMask(curMask)) {
        logERR_c(0, "%s", CP866_TEXT("Ошибка считывания флагов ККТ при установке автоизъятия!"));
        return;
    }
    logDBG_c(0, CP866_TEXT("BEFORE Флаги ККТ ДО = %d"), curMask);
    // The dialog starts from the state the core holds.
    const bool coreState = (curMask & kAutoCashOutBit) != 0;
    // The core's state is stored before the dialog, while the cashier's answer is taken from
    // config after it. A mask of 7 has the bit set and starts as on; a mask of 3 starts as off.
    editConfig.AUTO_CASH_OUT = coreState;
    sqlWrapper->updateOptimized(0, ::AUTO_CASH_OUT, &editConfig);
    choose_auto_reserve();
    // Only this one bit changes: 3 becomes 7 when switched on, and 7 becomes 3 when switched off.
    // The remaining flags go back to the core as they were read.
    if (config.AUTO_CASH_OUT)
        curMask |= kAutoCashOutBit;
    else
        curMask &= ~kAutoCashOutBit;
    if (rus->setCalcMask(curMask)) {
        logDBG_c(0, CP866_TEXT("Флаги ККТ ПОСЛЕ = %d"), curMask);
        return;
    }
    logERR_c(0, "AFTER curMask ERROR!!!!!!!");
    // The core kept its flag: the configuration goes back to it.
    editConfig.AUTO_CASH_OUT = coreState;
    sqlWrapper->updateOptimized(0, ::AUTO_CASH_OUT, &editConfig);
    config.AUTO_CASH_OUT = coreState;
    confirmedMessage(CP866_TEXT("Ошибка"), CP866_TEXT("выполнения"), CP866_TEXT("операции"), " ");
}
