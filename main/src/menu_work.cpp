// The menu thread's work.
#include "menu.h"
#include "not_built.h"
#include "platform/ticks.h"

void Menu::work()
{
    menuReady = 1;
    // The menus and their main cycle take this thread over as they are built.
    for (;;)
        Platform_SleepTicks(100);
}

void Menu::first_start() { notBuilt("Menu::first_start"); }
