// Registration, shift and report services that the start-up and the item
// dispatcher call.
#include "menu.h"
#include "not_built.h"

void Menu::config_display(const Config&) { notBuilt("Menu::config_display"); }
void Menu::fs_num_wite_in_table(const std::string&) { notBuilt("Menu::fs_num_wite_in_table"); }
void Menu::requisites_data_update(const Config&) { notBuilt("Menu::requisites_data_update"); }
void Menu::fs36MonthTest() { notBuilt("Menu::fs36MonthTest"); }
void Menu::checkDaysBeforeDelayedReg() { notBuilt("Menu::checkDaysBeforeDelayedReg"); }

int Menu::valid_is_shift_24h()
{
    notBuilt("Menu::valid_is_shift_24h");
    return 0;
}
