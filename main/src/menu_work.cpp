// The menu thread's work.
#include "menu.h"

void Menu::work() { menuReady = 1; }
