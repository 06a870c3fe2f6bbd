// Menu operations of the excise goods in the sale, the marking export, the
// alcohol module exchange, the alcohol settings and the minimum retail
// prices. Not built yet: each logs one line naming itself and answers
// failure (0 from getAlcoholMRP is also its answer for goods that are not
// excise alcohol).
#include "menu.h"
#include "not_built.h"

bool Menu::prepareExciseGoods(Positions::Position&, bool&)
{
    notBuilt("Menu::prepareExciseGoods");
    return false;
}

bool Menu::isEan(KEYS&)
{
    notBuilt("Menu::isEan");
    return false;
}

bool Menu::correctTobaccoByMRC(const DataMatrix::Data&)
{
    notBuilt("Menu::correctTobaccoByMRC");
    return false;
}

bool Menu::isTavrinCode(const std::string&)
{
    notBuilt("Menu::isTavrinCode");
    return false;
}

bool Menu::isIncreaseCount(std::pair<std::string, std::string>, Goods&, Receipt_new&)
{
    notBuilt("Menu::isIncreaseCount");
    return false;
}

void Menu::selectTobaccoCostFrom()
{
    notBuilt("Menu::selectTobaccoCostFrom");
}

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

std::string Menu::getUtmUrl()
{
    notBuilt("Menu::getUtmUrl");
    return {};
}

void Menu::checkUtmServer()
{
    notBuilt("Menu::checkUtmServer");
}

bool Menu::isAlcoholPayExit(const EGAIS::Utm::Cheque&)
{
    notBuilt("Menu::isAlcoholPayExit");
    return false;
}

std::string Menu::getAlcoholMark(std::vector<std::string>)
{
    notBuilt("Menu::getAlcoholMark");
    return {};
}

void Menu::prepareUtmCheque(EGAIS::Utm::Cheque&, Receipt_new::REC_TYPE)
{
    notBuilt("Menu::prepareUtmCheque");
}

bool Menu::sendUtmCheque(EGAIS::Utm::Cheque&)
{
    notBuilt("Menu::sendUtmCheque");
    return false;
}

void Menu::setSaleAlcoholMode()
{
    notBuilt("Menu::setSaleAlcoholMode");
}

void Menu::setUtmAddress()
{
    notBuilt("Menu::setUtmAddress");
}

void Menu::setUtmPort()
{
    notBuilt("Menu::setUtmPort");
}

void Menu::setUtmTimeout()
{
    notBuilt("Menu::setUtmTimeout");
}

void Menu::setPrintEgais()
{
    notBuilt("Menu::setPrintEgais");
}

void Menu::setCheckAlcSaleTime()
{
    notBuilt("Menu::setCheckAlcSaleTime");
}

void Menu::setAvailableAlcSaleTime()
{
    notBuilt("Menu::setAvailableAlcSaleTime");
}

void Menu::updateEgaisMenu()
{
    notBuilt("Menu::updateEgaisMenu");
}

uint64_t Menu::getAlcoholMRP(const Position_new&)
{
    notBuilt("Menu::getAlcoholMRP");
    return 0;
}

int Menu::requestMRPtables(bool)
{
    notBuilt("Menu::requestMRPtables");
    return -1;
}
