// The register image: its upload once per shift of a fiscal register and its
// restore from the cloud by the factory mode.
#include "menu.h"
#include "not_built.h"

bool Menu::applyImage()
{
    notBuilt("Menu::applyImage");
    return false;
}
