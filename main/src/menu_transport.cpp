// Menu operations of the transport edition: route data, route and ticket
// sale, the driver's shift report and the transport settings. Not built
// yet: each logs one line naming itself and answers failure (a free-price
// sum counts as over the limit, so no sale goes on).
#include "menu.h"
#include "menu_not_built.h"

bool Menu::getCurrentRouteData(AR::RoutesBase::Route&)
{
    menuNotBuilt("Menu::getCurrentRouteData");
    return false;
}

KEYS Menu::setRouteData(Lcd::MENU_ID, int64_t&)
{
    menuNotBuilt("Menu::setRouteData");
    return KEY_CANCEL;
}

void Menu::setInspectorId()
{
    menuNotBuilt("Menu::setInspectorId");
}

void Menu::setDriverId()
{
    menuNotBuilt("Menu::setDriverId");
}

void Menu::setRunId()
{
    menuNotBuilt("Menu::setRunId");
}

void Menu::setTailNumber()
{
    menuNotBuilt("Menu::setTailNumber");
}

void Menu::setRouteId()
{
    menuNotBuilt("Menu::setRouteId");
}

void Menu::setStartZone()
{
    menuNotBuilt("Menu::setStartZone");
}

void Menu::setVechicleId()
{
    menuNotBuilt("Menu::setVechicleId");
}

void Menu::setOperatorId()
{
    menuNotBuilt("Menu::setOperatorId");
}

void Menu::updateRouteDataMenu()
{
    menuNotBuilt("Menu::updateRouteDataMenu");
}

void Menu::createDefaultRouteData()
{
    menuNotBuilt("Menu::createDefaultRouteData");
}

void Menu::checkDriver()
{
    menuNotBuilt("Menu::checkDriver");
}

bool Menu::loadRoutesBlocking(uint32_t)
{
    menuNotBuilt("Menu::loadRoutesBlocking");
    return false;
}

void Menu::saleRouteWrapper()
{
    menuNotBuilt("Menu::saleRouteWrapper");
}

void Menu::saleRoute(const Goods_new::DEPARTMENT_GOODS&)
{
    menuNotBuilt("Menu::saleRoute");
}

Position_new Menu::getTariff(const Goods_new::DEPARTMENT_GOODS&, uint32_t)
{
    menuNotBuilt("Menu::getTariff");
    return Position_new();
}

void Menu::createFreePriceTariff(Position_new&, uint64_t)
{
    menuNotBuilt("Menu::createFreePriceTariff");
}

bool Menu::isFreePriceSaleMaxSumOver(uint64_t)
{
    menuNotBuilt("Menu::isFreePriceSaleMaxSumOver");
    return true;
}

void Menu::setFreePriceSaleMaxSum()
{
    menuNotBuilt("Menu::setFreePriceSaleMaxSum");
}

void Menu::payTicket()
{
    menuNotBuilt("Menu::payTicket");
}

bool Menu::saleTicket()
{
    menuNotBuilt("Menu::saleTicket");
    return false;
}

KEYS Menu::atpReport()
{
    menuNotBuilt("Menu::atpReport");
    return KEY_CANCEL;
}

void Menu::setVechicleType()
{
    menuNotBuilt("Menu::setVechicleType");
}

void Menu::selectSortTarif()
{
    menuNotBuilt("Menu::selectSortTarif");
}

void Menu::setPlateNumber()
{
    menuNotBuilt("Menu::setPlateNumber");
}
