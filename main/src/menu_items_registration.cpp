// The registration items and the replacement and closing of the fiscal storage.
#include "menu.h"

void Menu::registrationItems(Lcd::MENU_ID) {}
void Menu::fsReplacementItems(Lcd::MENU_ID) {}
