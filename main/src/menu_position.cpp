// Position entry of the sale and return screens: the code entry, the name
// entry, the search state, the goods checks, the count and quantity changes
// and the split of free units before payment.
#include "menu.h"
#include "not_built.h"

// Gives fixed answers for entering, checking and changing a position, and draws nothing. The int
// answers fall into two groups: 0 from the two entry operations and addZeroPositions, -1 from the
// key analysis, the goods type checks and the receipt_send_rb pair. Arguments passed by reference
// are not written.
int Menu::barcode_get()
{
    notBuilt("Menu::barcode_get");
    return 0;
}

int Menu::barcode_key_analyaze(int, unsigned)
{
    notBuilt("Menu::barcode_key_analyaze");
    return -1;
}

void Menu::draw_barcode(unsigned char) { notBuilt("Menu::draw_barcode"); }
void Menu::product_barcode_reset() { notBuilt("Menu::product_barcode_reset"); }

int Menu::name_goods_get(std::string&)
{
    notBuilt("Menu::name_goods_get");
    return 0;
}

void Menu::searchGoodsReset() { notBuilt("Menu::searchGoodsReset"); }

// The text is the same whatever the step, so it cannot tell steps apart, and no line is logged.
std::string Menu::getStepName(FIND_GOOD_STEPS)
{
    return "UNDEFINED(!)";
}

bool Menu::isGoodsAvailable(Positions::Position&)
{
    notBuilt("Menu::isGoodsAvailable");
    return false;
}

bool Menu::goodsFromCloud(const std::string&)
{
    notBuilt("Menu::goodsFromCloud");
    return false;
}

// The answer is -1 for any type, as in getRealGoodsType, so the result must be tested before it is
// used as a type.
int Menu::isGoodsTypeValid(int, const Config*, long double)
{
    notBuilt("Menu::isGoodsTypeValid");
    return -1;
}

int Menu::getRealGoodsType(int, const Config*, long double)
{
    notBuilt("Menu::getRealGoodsType");
    return -1;
}

bool Menu::increasePosition(unsigned)
{
    notBuilt("Menu::increasePosition");
    return false;
}

// Both uint16_t references keep the caller's values, so they must be initialised before the call.
void Menu::checkMultiply(unsigned, uint16_t&, uint16_t&) { notBuilt("Menu::checkMultiply"); }
void Menu::pos_multiply_mode(unsigned, uint16_t&, uint16_t&) { notBuilt("Menu::pos_multiply_mode"); }

int Menu::addZeroPositions(Positions&, std::vector<Position_new>&)
{
    notBuilt("Menu::addZeroPositions");
    return 0;
}

void Menu::draw_pos(unsigned, uint16_t&, uint16_t&, const std::string&) { notBuilt("Menu::draw_pos"); }
void Menu::draw_name_goods(unsigned char, const std::string&) { notBuilt("Menu::draw_name_goods"); }
void Menu::draw_first_sale_msg() { notBuilt("Menu::draw_first_sale_msg"); }
void Menu::draw_first_revert_msg() { notBuilt("Menu::draw_first_revert_msg"); }
void Menu::draw_pos_revert(unsigned, uint16_t&, uint16_t&, const std::string&) { notBuilt("Menu::draw_pos_revert"); }

// This body and the two below log nothing: the return value is the sole sign that nothing was sent
// or queued.
int Menu::receipt_send_rb(Positions*, Receipt_new*) { return -1; }
int Menu::receipt_send_rb_ext(Receipt_new*) { return -1; }
bool Menu::addCancelDocInQueue(const DocFromKL&) { return false; }
