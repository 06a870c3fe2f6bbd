// The technical report, taxation system and ENVD mode items.
#include "menu.h"

void Menu::techReportTaxItems(Lcd::MENU_ID) {}
void Menu::envdModeItem(Lcd::MENU_ID) {}
