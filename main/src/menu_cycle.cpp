// The main menu cycle.
#include "ami.h"
#include "menu.h"
#include "not_built.h"

// Builds the transport tree for the aBus or aCourier editions and the ordinary tree otherwise,
// then corrects visibility.
void Menu::menuCycle(MenuTree&) { notBuilt("Menu::menuCycle"); }

bool Menu::isGoDownAvailable(Lcd::MENU_ID) { return true; }

void Menu::createMenu()
{
    const AmI* edition = AmI::instance("");
    if (edition->aBus() || edition->aCourier())
        menu_transport_tree_create();
    else
        menu_tree_create();
    // Runs last, once either tree exists.
    Correct_tree_visibility(nullptr);
}
