// The sale screen's side operations in their least form: the weight of a
// weighed good (typed while the scales are not built), the trees of the
// special payment methods and of the buyer's requisites, and the tares.
#include "EncodeConvertor.h"
#include "ar_tares.h"
#include "menu.h"
#include "scales.h"

#include <cmath>
#include <thread>

namespace {
// A weight typed in kilograms with three decimals, in grams; 0 when left.
uint64_t weightEntry(Menu& m, const std::string& caption, uint64_t startGrams = 0)
{
    Menu::GET_SCREEN_CFG cfg;
    cfg.caption = caption;
    cfg.precision = 3;
    cfg.maxInteger = 99;
    cfg.maxFraction = 999;
    cfg.value = static_cast<double>(startGrams) / 1000.0;
    const double kg = m.get_value(&cfg);
    if (cfg.key != KEY_ENTER || kg <= 0)
        return 0;
    return static_cast<uint64_t>(std::llround(kg * 1000.0));
}
}  // namespace

uint64_t Menu::typedWeight() { return weightEntry(*this, CP866_TEXT("Вес, кг")); }

int Menu::weightFromScale()
{
    if (!scales.isConnected())
        return static_cast<int>(typedWeight());
    // The scales answer in their own time: the keys are caught meanwhile.
    asyncKeyRun = true;
    asyncKeyReady = false;
    std::thread waiter([this] { asyncKeyWait({KEY_ENTER, KEY_CANCEL}); });
    int grams = 0;
    while (asyncKeyRun) {
        if (asyncKeyReady) {
            if (asyncKey == KEY_CANCEL)
                grams = 0;
            break;
        }
        asyncKeyNotify();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    asyncKeyThrStop();
    if (waiter.joinable())
        waiter.join();
    return grams;
}

void Menu::spec_clc_method_mode()
{
    {
        std::lock_guard<std::recursive_mutex> lock(treeMutex);
        specPayTree.current = specPayTree.root;
    }
    // The marks of the tree's items go on the line the sale screen selected.
    setCurPosSale(saleCurrent);
    Correct_tree_visibility(&specPayTree);
    menuCycle(specPayTree);
}

void Menu::buyers_data_get()
{
    {
        std::lock_guard<std::recursive_mutex> lock(treeMutex);
        buyerTree.current = buyerTree.root;
    }
    Correct_tree_visibility(&buyerTree);
    menuCycle(buyerTree);
}

void Menu::createTare()
{
    const std::string name = get_data_int(0, KEYPAD_MODE_CYRILLIC | KEYPAD_MODE_LATIN | KEYPAD_MODE_DIGITS, 24, CP866_TEXT("Название тары"));
    if (name.empty())
        return;
    const uint64_t grams = weightEntry(*this, CP866_TEXT("Вес тары, кг"));
    if (grams == 0)
        return;
    try {
        AR::ScaleTareBase::Tare tare;
        tare.name = name;
        tare.weight = static_cast<int64_t>(grams);
        AR::ScaleTareBase::instance()->insert(tare);
    } catch (const std::exception& e) {
        logERR_c(0, "%s %s", "createTare", e.what());
        lcd->lcd_draw_fs_connect_error();
        wait(KEY_ENTER, KEY_CANCEL, 0);
    }
}

void Menu::tareAction()
{
    std::vector<AR::ScaleTareBase::Tare> tares;
    try {
        AR::ScaleTareBase::instance()->selectAll(tares);
    } catch (const std::exception& e) {
        logERR_c(0, "%s %s", "tareAction", e.what());
        return;
    }
    if (tares.empty()) {
        lcd->lcd_draw_info_mess({CP866_TEXT("Нет тары")}, NOTIFICATION_INFO, "");
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return;
    }
    std::vector<Lcd::item_selection> items;
    for (size_t i = 0; i < tares.size(); ++i)
        items.emplace_back(std::to_string(i + 1) + "." + tares[i].name, 0);
    unsigned chosen = 1;
    if (radio_button_cursor(CP866_TEXT("Тара"), items, chosen, false) != KEY_ENTER || chosen < 1 ||
        chosen > tares.size())
        return;
    AR::ScaleTareBase::Tare tare = tares[chosen - 1];
    std::vector<Lcd::item_selection> actions = {Lcd::item_selection(CP866_TEXT("1.Изменить"), 0),
                                                Lcd::item_selection(CP866_TEXT("2.Удалить"), 0)};
    unsigned action = 1;
    if (radio_button_cursor(tare.name, actions, action, false) != KEY_ENTER)
        return;
    try {
        if (action == 2) {
            if (tare.id == config.TARE_DEFAULT) {
                lcd->lcd_draw_info_mess({CP866_TEXT("Удалить тару"), CP866_TEXT("по умолчанию?")}, NOTIFICATION_WARNING,
                                        "");
                if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
                    return;
            }
            AR::ScaleTareBase::instance()->del(tare.id);
            return;
        }
        const uint64_t grams =
            weightEntry(*this, CP866_TEXT("Вес тары, кг"), tare.weight > 0 ? static_cast<uint64_t>(tare.weight) : 0);
        if (grams == 0)
            return;
        tare.weight = static_cast<int64_t>(grams);
        AR::ScaleTareBase::instance()->update(tare);
    } catch (const std::exception& e) {
        logERR_c(0, "%s %s", "tareAction", e.what());
    }
}

void Menu::viewScaleInfo()
{
    // The scale's parameters come through its protocol, which is not built:
    // a scale that cannot be read is said so.
    if (!scales.isConnected()) {
        lcd->lcd_draw_info_mess({CP866_TEXT("Весы"), CP866_TEXT("не подключены")}, NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return;
    }
    std::vector<std::string> lines = {CP866_TEXT("Весы"), scales.getErrMsg()};
    scroll_screen(lines, 0);
}
