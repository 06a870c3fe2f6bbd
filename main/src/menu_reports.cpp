// Registration, shift and report services that the start-up and the item
// dispatcher call.
#include "menu.h"
#include "constants.h"
#include "not_built.h"

void Menu::config_display(const Config& cfg)
{
    // The value readers take a mutable record; nothing here changes it.
    Config& record = const_cast<Config&>(cfg);
    logINFO_c(0, "%s", "CONFIGURATION:");
    for (int i = 0; i < CONFIG_KEYS; ++i)
        logINFO_c(0, "%s = %s", Config::keyName(i), ConfigDb_shownValue(record, i).c_str());
}

void Menu::fs_num_wite_in_table(const std::string& fsNumber)
{
    regConfig.FS_NUMBERS_TABLE.push_back(fsNumber);
    ++regConfig.FS_NUMBER_COUNT;
}
void Menu::requisites_data_update(const Config&) { notBuilt("Menu::requisites_data_update"); }
void Menu::fs36MonthTest() { notBuilt("Menu::fs36MonthTest"); }
void Menu::checkDaysBeforeDelayedReg() { notBuilt("Menu::checkDaysBeforeDelayedReg"); }

int Menu::valid_is_shift_24h()
{
    notBuilt("Menu::valid_is_shift_24h");
    return 0;
}
