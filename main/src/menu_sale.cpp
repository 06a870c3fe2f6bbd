// The sale flow's entry points that the menus call.
#include "menu.h"
#include "not_built.h"

// Gives the menus fixed answers for sale, return, payment and scale calls. No receipt, position or
// sum is changed, and the codes differ by operation: -1 from sale and revert, 2 from
// ExternalReceiptTask, 0 from the other int calls.
int Menu::sale()
{
    notBuilt("Menu::sale");
    return -1;
}

int Menu::revert()
{
    notBuilt("Menu::revert");
    return -1;
}

// The int64_t reference is not written, so the caller's sum stands after the 0.
int Menu::calculator(const std::string&, int64_t&, const bool&)
{
    notBuilt("Menu::calculator");
    return 0;
}

void Menu::search_goods(const std::string&) { notBuilt("Menu::search_goods"); }
void Menu::goods_display() { notBuilt("Menu::goods_display"); }
void Menu::goods_display_revert() { notBuilt("Menu::goods_display_revert"); }

// Answers 0 where receipt_send_rb answers -1, so one shared test does not fit both.
int Menu::receipt_send_rf(Positions*, Receipt_new*)
{
    notBuilt("Menu::receipt_send_rf");
    return 0;
}

void Menu::restorePurchaseBackup() { notBuilt("Menu::restorePurchaseBackup"); }

int Menu::pay_by_card_success(unsigned, unsigned long long, unsigned)
{
    notBuilt("Menu::pay_by_card_success");
    return 0;
}

int Menu::pay_by_card_success_ease(unsigned, unsigned long long, unsigned)
{
    notBuilt("Menu::pay_by_card_success_ease");
    return 0;
}

// The string reference is left as passed, so only the 2 carries the outcome.
int Menu::ExternalReceiptTask(JSON::JSON_EXTERNAL_PURCHASE*, Receipt_new*, std::string&)
{
    notBuilt("Menu::ExternalReceiptTask");
    return 2;
}

int Menu::weightFromScale()
{
    notBuilt("Menu::weightFromScale");
    return 0;
}

void Menu::spec_clc_method_mode() { notBuilt("Menu::spec_clc_method_mode"); }
void Menu::buyers_data_get() { notBuilt("Menu::buyers_data_get"); }
void Menu::createTare() { notBuilt("Menu::createTare"); }
void Menu::tareAction() { notBuilt("Menu::tareAction"); }
void Menu::viewScaleInfo() { notBuilt("Menu::viewScaleInfo"); }
