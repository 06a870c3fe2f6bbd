// The start-up's preparation of the configuration and the stores.
#include "menu.h"
#include "not_built.h"

// Start-up steps that log and return without reading or changing the configuration or the stores.
// Being void, they give the caller no sign of failure.
void Menu::startupHotkeys() { notBuilt("Menu::startupHotkeys"); }
void Menu::startupConfigUpgrade() { notBuilt("Menu::startupConfigUpgrade"); }
void Menu::startupConfigLoad() { notBuilt("Menu::startupConfigLoad"); }
void Menu::startupStores() { notBuilt("Menu::startupStores"); }
void Menu::startupVersionChange() { notBuilt("Menu::startupVersionChange"); }
void Menu::startupFiscalStage() { notBuilt("Menu::startupFiscalStage"); }
void Menu::startupConfigSave() { notBuilt("Menu::startupConfigSave"); }
void Menu::startupCountersStore() { notBuilt("Menu::startupCountersStore"); }
void Menu::agents_display() { notBuilt("Menu::agents_display"); }

// Answers 0 just as getLastPurchaseNumCfg does, so comparing the two numbers shows no difference.
uint64_t Menu::getLastPurchaseNumBios()
{
    notBuilt("Menu::getLastPurchaseNumBios");
    return 0;
}
