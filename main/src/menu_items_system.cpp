// The system, user, cloud cabinet and trade rule items.
#include "menu.h"

void Menu::systemItems(Lcd::MENU_ID) {}
void Menu::userItems(Lcd::MENU_ID) {}
void Menu::cloudCabinetItems(Lcd::MENU_ID) {}
void Menu::tradeRuleItems(Lcd::MENU_ID) {}
