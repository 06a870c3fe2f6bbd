// Menu operations of the transport edition: route data, the driver's shift
// report and the transport settings (the route and ticket sale are in
// menu_transport_sale.cpp). Not built yet: each logs one line naming itself
// and answers failure.
#include "menu.h"
#include "not_built.h"

bool Menu::getCurrentRouteData(AR::RoutesBase::Route&)
{
    notBuilt("Menu::getCurrentRouteData");
    return false;
}

KEYS Menu::setRouteData(Lcd::MENU_ID, int64_t&)
{
    notBuilt("Menu::setRouteData");
    return KEY_CANCEL;
}

void Menu::setInspectorId()
{
    notBuilt("Menu::setInspectorId");
}

void Menu::setDriverId()
{
    notBuilt("Menu::setDriverId");
}

void Menu::setRunId()
{
    notBuilt("Menu::setRunId");
}

void Menu::setTailNumber()
{
    notBuilt("Menu::setTailNumber");
}

void Menu::setRouteId()
{
    notBuilt("Menu::setRouteId");
}

void Menu::setStartZone()
{
    notBuilt("Menu::setStartZone");
}

void Menu::setVechicleId()
{
    notBuilt("Menu::setVechicleId");
}

void Menu::setOperatorId()
{
    notBuilt("Menu::setOperatorId");
}

void Menu::updateRouteDataMenu()
{
    notBuilt("Menu::updateRouteDataMenu");
}

void Menu::createDefaultRouteData()
{
    notBuilt("Menu::createDefaultRouteData");
}

void Menu::checkDriver()
{
    notBuilt("Menu::checkDriver");
}

bool Menu::loadRoutesBlocking(uint32_t)
{
    notBuilt("Menu::loadRoutesBlocking");
    return false;
}

KEYS Menu::atpReport()
{
    notBuilt("Menu::atpReport");
    return KEY_CANCEL;
}

void Menu::setVechicleType()
{
    notBuilt("Menu::setVechicleType");
}

void Menu::selectSortTarif()
{
    notBuilt("Menu::selectSortTarif");
}

void Menu::setPlateNumber()
{
    notBuilt("Menu::setPlateNumber");
}
