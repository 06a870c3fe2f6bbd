// Menu operations of the flows that later work builds: the virtual slots of
// the sale, registration and status flows, the
// payment terminal bridges, the cloud exchange and the settings of
// connectivity and peripherals. Each logs one line naming itself and answers
// failure; nothing here reports success.
#include "constants.h"
#include "menu.h"
#include "sqlWrapper.h"

// The automatic withdrawal's on/off choice (item 190).
int Menu::choose_auto_reserve()
{
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", "int Menu::choose_auto_reserve()");
        return 130;
    }
    sqlWrapper->updateOptimized(1, ::AUTO_CASH_OUT, &editConfig);
    const bool on = editConfig.AUTO_CASH_OUT;
    std::vector<Lcd::item_selection> items = {{CP866_TEXT("1.Вкл"), static_cast<uint8_t>(on ? 1 : 0)},
                                              {CP866_TEXT("2.Выкл"), static_cast<uint8_t>(on ? 0 : 1)}};
    if (radio_button(items, CP866_TEXT("Автоматическое изъятие")) != KEY_ENTER)
        return 130;
    editConfig.AUTO_CASH_OUT = !(items.size() > 1 && items[1].selected);
    sqlWrapper->updateOptimized(0, ::AUTO_CASH_OUT, &editConfig);
    config.AUTO_CASH_OUT = editConfig.AUTO_CASH_OUT;
    return editConfig.AUTO_CASH_OUT ? 1 : 0;
}

