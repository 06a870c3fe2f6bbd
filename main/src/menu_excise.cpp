// Menu operations of the excise goods in the sale, the marking export, the
// alcohol module exchange, the alcohol settings and the minimum retail
// prices. Not built yet: each logs one line naming itself and answers
// failure (0 from getAlcoholMRP is also its answer for goods that are not
// excise alcohol).
#include "menu.h"
#include "menu_not_built.h"

bool Menu::prepareExciseGoods(Positions::Position&, bool&)
{
    menuNotBuilt("Menu::prepareExciseGoods");
    return false;
}

bool Menu::isEan(KEYS&)
{
    menuNotBuilt("Menu::isEan");
    return false;
}

bool Menu::correctTobaccoByMRC(const DataMatrix::Data&)
{
    menuNotBuilt("Menu::correctTobaccoByMRC");
    return false;
}

bool Menu::isTavrinCode(const std::string&)
{
    menuNotBuilt("Menu::isTavrinCode");
    return false;
}

bool Menu::isIncreaseCount(std::pair<std::string, std::string>, Goods&, Receipt_new&)
{
    menuNotBuilt("Menu::isIncreaseCount");
    return false;
}

void Menu::selectTobaccoCostFrom()
{
    menuNotBuilt("Menu::selectTobaccoCostFrom");
}

bool Menu::createCRPTPacket()
{
    menuNotBuilt("Menu::createCRPTPacket");
    return false;
}

bool Menu::saveCRPTPacket(const std::string&)
{
    menuNotBuilt("Menu::saveCRPTPacket");
    return false;
}

std::string Menu::getUtmUrl()
{
    menuNotBuilt("Menu::getUtmUrl");
    return {};
}

void Menu::checkUtmServer()
{
    menuNotBuilt("Menu::checkUtmServer");
}

bool Menu::isAlcoholPayExit(const EGAIS::Utm::Cheque&)
{
    menuNotBuilt("Menu::isAlcoholPayExit");
    return false;
}

std::string Menu::getAlcoholMark(std::vector<std::string>)
{
    menuNotBuilt("Menu::getAlcoholMark");
    return {};
}

void Menu::prepareUtmCheque(EGAIS::Utm::Cheque&, Receipt_new::REC_TYPE)
{
    menuNotBuilt("Menu::prepareUtmCheque");
}

bool Menu::sendUtmCheque(EGAIS::Utm::Cheque&)
{
    menuNotBuilt("Menu::sendUtmCheque");
    return false;
}

void Menu::setSaleAlcoholMode()
{
    menuNotBuilt("Menu::setSaleAlcoholMode");
}

void Menu::setUtmAddress()
{
    menuNotBuilt("Menu::setUtmAddress");
}

void Menu::setUtmPort()
{
    menuNotBuilt("Menu::setUtmPort");
}

void Menu::setUtmTimeout()
{
    menuNotBuilt("Menu::setUtmTimeout");
}

void Menu::setPrintEgais()
{
    menuNotBuilt("Menu::setPrintEgais");
}

void Menu::setCheckAlcSaleTime()
{
    menuNotBuilt("Menu::setCheckAlcSaleTime");
}

void Menu::setAvailableAlcSaleTime()
{
    menuNotBuilt("Menu::setAvailableAlcSaleTime");
}

void Menu::updateEgaisMenu()
{
    menuNotBuilt("Menu::updateEgaisMenu");
}

uint64_t Menu::getAlcoholMRP(const Position_new&)
{
    menuNotBuilt("Menu::getAlcoholMRP");
    return 0;
}

int Menu::requestMRPtables(bool)
{
    menuNotBuilt("Menu::requestMRPtables");
    return -1;
}
