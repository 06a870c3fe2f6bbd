// Free-price (sum-mode) sale: its switch and the start-up warning.
#include "menu.h"
#include "not_built.h"

void Menu::setFreePriceSale() { notBuilt("Menu::setFreePriceSale"); }
void Menu::freePriceWarning() { notBuilt("Menu::freePriceWarning"); }
