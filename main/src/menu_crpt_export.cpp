// The marking export: the packet of the storage's documents built from the
// core's archive and saved to a USB stick. Not built yet: each logs one line
// naming itself and answers failure.
#include "menu.h"
#include "not_built.h"

bool Menu::createCRPTPacket()
{
    notBuilt("Menu::createCRPTPacket");
    return false;
}

bool Menu::saveCRPTPacket(const std::string&)
{
    notBuilt("Menu::saveCRPTPacket");
    return false;
}
