// The purchase queue with its worker, the purchase backup, the last
// purchase number, the paper watchdog and the clean-up of the receipt.
#include "menu.h"
#include "not_built.h"

// Gives fixed answers for saving, queueing and backing up a purchase, with no queue, worker or
// store behind them. Receipts arrive by value, so the caller's own copy is not affected.
bool Menu::saveReceiptData(Receipt_new)
{
    notBuilt("Menu::saveReceiptData");
    return false;
}

bool Menu::addPurchaseInQueue(Receipt_new)
{
    notBuilt("Menu::addPurchaseInQueue");
    return false;
}

void Menu::queuePurchasesRoutine() { notBuilt("Menu::queuePurchasesRoutine"); }
void Menu::queuePurchasesUp() { notBuilt("Menu::queuePurchasesUp"); }
void Menu::queuePurchasesDown() { notBuilt("Menu::queuePurchasesDown"); }

int Menu::createPurchaseBackup(Receipt_new)
{
    notBuilt("Menu::createPurchaseBackup");
    return -1;
}

// Nothing links this to setLastPurchaseNum: after setLastPurchaseNum(42), which answers -1, this
// still gives 0.
uint64_t Menu::getLastPurchaseNumCfg()
{
    notBuilt("Menu::getLastPurchaseNumCfg");
    return 0;
}

int Menu::setLastPurchaseNum(uint64_t)
{
    notBuilt("Menu::setLastPurchaseNum");
    return -1;
}

void Menu::setPrintReceiptLoaderMessage() { notBuilt("Menu::setPrintReceiptLoaderMessage"); }
void Menu::clean_receipt() { notBuilt("Menu::clean_receipt"); }

bool Menu::isDefaultAgentSet(Agent&)
{
    notBuilt("Menu::isDefaultAgentSet");
    return false;
}

// Holding the pointer by value keeps a non-null PaperWatch alive during the call.
void Menu::paperWatchdog(std::shared_ptr<PaperWatch>) { notBuilt("Menu::paperWatchdog"); }
