// The sale flow's entry points that the menus call.
#include "menu.h"
#include "not_built.h"

int Menu::sale()
{
    notBuilt("Menu::sale");
    return -1;
}

void Menu::restorePurchaseBackup() { notBuilt("Menu::restorePurchaseBackup"); }
