// Menu operations of the transport edition's sale: the route sale and its
// tariffs, the free-fare limit, and the ticket sale. Not built yet: each
// logs one line naming itself and answers failure (a free-price sum counts
// as over the limit, so no sale goes on).
#include "menu.h"
#include "not_built.h"

void Menu::saleRouteWrapper()
{
    notBuilt("Menu::saleRouteWrapper");
}

void Menu::saleRoute(const Goods_new::DEPARTMENT_GOODS&)
{
    notBuilt("Menu::saleRoute");
}

Position_new Menu::getTariff(const Goods_new::DEPARTMENT_GOODS&, uint32_t)
{
    notBuilt("Menu::getTariff");
    return Position_new();
}

void Menu::createFreePriceTariff(Position_new&, uint64_t)
{
    notBuilt("Menu::createFreePriceTariff");
}

bool Menu::isFreePriceSaleMaxSumOver(uint64_t)
{
    notBuilt("Menu::isFreePriceSaleMaxSumOver");
    return true;
}

void Menu::setFreePriceSaleMaxSum()
{
    notBuilt("Menu::setFreePriceSaleMaxSum");
}

void Menu::payTicket()
{
    notBuilt("Menu::payTicket");
}

bool Menu::saleTicket()
{
    notBuilt("Menu::saleTicket");
    return false;
}
