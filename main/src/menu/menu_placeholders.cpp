// Menu operations of the flows that later work builds: the virtual slots of
// the sale, registration and status flows, the
// payment terminal bridges, the cloud exchange and the settings of
// connectivity and peripherals. Each logs one line naming itself and answers
// failure; nothing here reports success.
#include "constants.h"
#include "menu.h"
#include "not_built.h"
#include "sqlWrapper.h"

int Menu::payByPax(int, uint64_t)
{
    notBuilt("Menu::payByPax");
    return 0;
}

KEYS Menu::extTermMsg()
{
    notBuilt("Menu::extTermMsg");
    return KEY_CANCEL;
}

// The automatic withdrawal's on/off choice, which item 190 needs now; the
// rest of the terminal settings come later.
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

void Menu::choose_terminal_state()
{
    notBuilt("Menu::choose_terminal_state");
}

void Menu::chooseTerminalType()
{
    notBuilt("Menu::chooseTerminalType");
}

void Menu::connectPinPadUSB()
{
    notBuilt("Menu::connectPinPadUSB");
}

void Menu::recon_total()
{
    notBuilt("Menu::recon_total");
}

void Menu::term_ad_operations(int)
{
    notBuilt("Menu::term_ad_operations");
}

void Menu::first_start_mode()
{
    notBuilt("Menu::first_start_mode");
}

bool Menu::isPollTime()
{
    notBuilt("Menu::isPollTime");
    return false;
}

bool Menu::isRevertVerExist()
{
    notBuilt("Menu::isRevertVerExist");
    return false;
}

void Menu::sendImage()
{
    notBuilt("Menu::sendImage");
}

void Menu::sendStatistics(const JSON::UpdateInfo&)
{
    notBuilt("Menu::sendStatistics");
}

void Menu::terminal_cab()
{
    notBuilt("Menu::terminal_cab");
}

void Menu::task_manager()
{
    notBuilt("Menu::task_manager");
}

void Menu::updateDownload()
{
    notBuilt("Menu::updateDownload");
}

void Menu::versionUpdate(bool)
{
    notBuilt("Menu::versionUpdate");
}

void Menu::fastKeyCntInc()
{
    notBuilt("Menu::fastKeyCntInc");
}

bool Menu::isUpdateDisable()
{
    notBuilt("Menu::isUpdateDisable");
    return true;
}

void Menu::log_to_server_send()
{
    notBuilt("Menu::log_to_server_send");
}

bool Menu::reloadProducts()
{
    notBuilt("Menu::reloadProducts");
    return false;
}

void Menu::timeSyncRoutine()
{
    notBuilt("Menu::timeSyncRoutine");
}

void Menu::versionRevert()
{
    notBuilt("Menu::versionRevert");
}
