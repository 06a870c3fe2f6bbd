// The item dispatcher.
#include "menu.h"
#include "not_built.h"

int Menu::item_action_by_id(Lcd::MENU_ID)
{
    notBuilt("Menu::item_action_by_id");
    return -1;
}
