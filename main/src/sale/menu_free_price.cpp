// Free-price (sum-mode) sale: its switch in the trade settings and the
// notice the start-up shows while the mode is on. The key lives in the
// configuration database; the working and edit copies follow it.
#include "constants.h"
#include "filesvo.h"
#include "menu.h"
#include "sqlWrapper.h"

namespace {

// The working copy's key copied into another record.
void copyFreePrice(Config& dest, Config& src)
{
    DYNAMIC_MASK mask = ::FREE_PRICE_SALE;
    FilesVO::cfg_data_copy(&dest, &src, mask);
}

}  // namespace

void Menu::setFreePriceSale()
{
    sqlWrapper->updateOptimized(1, ::FREE_PRICE_SALE, &config);
    copyFreePrice(editConfig, config);

    std::vector<Lcd::item_selection> items = {
        Lcd::item_selection(toCp866(config.FREE_PRICE_SALE ? "1.Отключить" : "1.Включить"), 0)};
    unsigned chosen = 1;
    if (radio_button_cursor(toCp866("Суммовой режим"), items, chosen, false) != KEY_ENTER)
        return;

    loader(true);
    editConfig.FREE_PRICE_SALE = !editConfig.FREE_PRICE_SALE;
    sqlWrapper->updateOptimized(0, ::FREE_PRICE_SALE, &editConfig);
    copyFreePrice(config, editConfig);
    loader(false);
}

void Menu::freePriceWarning()
{
    if (sqlWrapper->updateOptimized(1, ::FREE_PRICE_SALE, &config) != 0 || !config.FREE_PRICE_SALE)
        return;
    // The first letter is the Latin C, as the notice has always shown it.
    lcd->lcd_draw_info_mess({toCp866("Cуммовой режим"), toCp866("запрещен"), toCp866("по №290-ФЗ"), toCp866("с 1 февраля")},
                            NOTIFICATION_WARNING, "");
    wait(KEY_ENTER, KEY_CANCEL, 0);
}
