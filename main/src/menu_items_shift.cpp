// The shift, document, expense and refund items of the main menu.
#include "menu.h"

void Menu::shiftItems(Lcd::MENU_ID) {}
void Menu::documentItems(Lcd::MENU_ID) {}
void Menu::expenseRefundItems(Lcd::MENU_ID) {}
