// Menu operations of the flows that later work builds: the virtual slots of
// the sale, registration and status flows, the device self-tests, the
// payment terminal bridges, the cloud exchange and the settings of
// connectivity and peripherals. Each logs one line naming itself and answers
// failure; nothing here reports success.
#include "menu.h"
#include "not_built.h"

// Gives fixed answers for the device checks, payment terminal calls, updates, links and power
// operations, without touching a device or the menu's state. The bool operations answer false
// except isUpdateDisable, and the two that return a key answer KEY_CANCEL. The void ones just
// return after their log line, so a caller learns nothing from them about the outcome. The bodies
// share no data and need no order of calls.
bool Menu::checkKeyboardBeeper()
{
    notBuilt("Menu::checkKeyboardBeeper");
    return false;
}

bool Menu::checkFlash()
{
    notBuilt("Menu::checkFlash");
    return false;
}

bool Menu::checkNAND()
{
    notBuilt("Menu::checkNAND");
    return false;
}

bool Menu::checkPrinter()
{
    notBuilt("Menu::checkPrinter");
    return false;
}

bool Menu::checkDrawer()
{
    notBuilt("Menu::checkDrawer");
    return false;
}

bool Menu::checkIntegratedScanner()
{
    notBuilt("Menu::checkIntegratedScanner");
    return false;
}

bool Menu::check2G()
{
    notBuilt("Menu::check2G");
    return false;
}

bool Menu::checkFS()
{
    notBuilt("Menu::checkFS");
    return false;
}

void Menu::briselSetDateTime()
{
    notBuilt("Menu::briselSetDateTime");
}

void Menu::briselTcValidate()
{
    notBuilt("Menu::briselTcValidate");
}

Brisel::Response Menu::briselWrapper(const Brisel::TermFuncData&)
{
    notBuilt("Menu::briselWrapper");
    // The empty braces keep plain members from being indeterminate when Brisel::Response has no
    // constructor of its own.
    return Brisel::Response{};
}

void Menu::checkBriselConnection()
{
    notBuilt("Menu::checkBriselConnection");
}

int Menu::choose_auto_reserve()
{
    notBuilt("Menu::choose_auto_reserve");
    // Positive, unlike the -1 of item_action_by_id, so a test for a negative result does not catch
    // it.
    return 130;
}

void Menu::choose_terminal_state()
{
    notBuilt("Menu::choose_terminal_state");
}

void Menu::chooseTerminalType()
{
    notBuilt("Menu::chooseTerminalType");
}

void Menu::connectPinPadUSB()
{
    notBuilt("Menu::connectPinPadUSB");
}

// action_close_shift calls this before closeShiftCommon. With no return value it cannot stop the
// closing, and externalActionCloseShift closes the shift without it.
void Menu::recon_total()
{
    notBuilt("Menu::recon_total");
}

void Menu::term_ad_operations(int)
{
    notBuilt("Menu::term_ad_operations");
}

void Menu::first_start_mode()
{
    notBuilt("Menu::first_start_mode");
}

// False on each call, so work that waits for a true answer here does not run.
bool Menu::isPollTime()
{
    notBuilt("Menu::isPollTime");
    return false;
}

bool Menu::isPurchaseAvailable()
{
    notBuilt("Menu::isPurchaseAvailable");
    return false;
}

bool Menu::isRevertVerExist()
{
    notBuilt("Menu::isRevertVerExist");
    return false;
}

void Menu::receipts_query()
{
    notBuilt("Menu::receipts_query");
}

void Menu::sendImage()
{
    notBuilt("Menu::sendImage");
}

void Menu::sendStatistics(const JSON::UpdateInfo&)
{
    notBuilt("Menu::sendStatistics");
}

void Menu::terminal_cab()
{
    notBuilt("Menu::terminal_cab");
}

void Menu::task_manager()
{
    notBuilt("Menu::task_manager");
}

void Menu::updateDownload()
{
    notBuilt("Menu::updateDownload");
}

void Menu::versionUpdate(bool)
{
    notBuilt("Menu::versionUpdate");
}

void Menu::fastKeyCntInc()
{
    notBuilt("Menu::fastKeyCntInc");
}

bool Menu::isUpdateDisable()
{
    notBuilt("Menu::isUpdateDisable");
    // True is the answer that holds work back: a caller that updates only on false does not
    // update. Changing it to false to match the other bool operations would reverse that.
    return true;
}

void Menu::log_to_server_send()
{
    notBuilt("Menu::log_to_server_send");
}

bool Menu::reloadProducts()
{
    notBuilt("Menu::reloadProducts");
    return false;
}

// The task is dropped, not stored, so nothing can read it back later.
void Menu::setTerminalTask(TASK)
{
    notBuilt("Menu::setTerminalTask");
}

void Menu::timeSyncRoutine()
{
    notBuilt("Menu::timeSyncRoutine");
}

void Menu::versionRevert()
{
    notBuilt("Menu::versionRevert");
}

void Menu::checkModule()
{
    notBuilt("Menu::checkModule");
}

void Menu::start2Gcycle()
{
    notBuilt("Menu::start2Gcycle");
}

void Menu::bluetoothCheckerDown()
{
    notBuilt("Menu::bluetoothCheckerDown");
}

void Menu::bluetoothCheckerUp()
{
    notBuilt("Menu::bluetoothCheckerUp");
}

void Menu::bluetoothDown()
{
    notBuilt("Menu::bluetoothDown");
}

void Menu::bluetoothPair()
{
    notBuilt("Menu::bluetoothPair");
}

void Menu::bluetoothStart()
{
    notBuilt("Menu::bluetoothStart");
}

void Menu::bluetoothUp()
{
    notBuilt("Menu::bluetoothUp");
}

bool Menu::checkScanner(bool)
{
    notBuilt("Menu::checkScanner");
    return false;
}

KEYS Menu::chooseUser(std::vector<Users::User>, unsigned& position)
{
    // The out parameter is set even on cancel, so a caller that reads it whatever the key finds 0
    // and not an older value. Since 0 is also a valid index into a non-empty list, KEY_CANCEL and
    // not position tells that nobody was chosen.
    position = 0;
    notBuilt("Menu::chooseUser");
    return KEY_CANCEL;
}

void Menu::createBackup()
{
    notBuilt("Menu::createBackup");
}

void Menu::diagnostics(const std::string&)
{
    notBuilt("Menu::diagnostics");
}

void Menu::eth_settings()
{
    notBuilt("Menu::eth_settings");
}

void Menu::eth_state()
{
    notBuilt("Menu::eth_state");
}

void Menu::factory()
{
    notBuilt("Menu::factory");
}

// The report is left as the caller passed it, so its fields must already hold values fit to be
// read afterwards.
void Menu::fillTechnicalReportData(Printer::TechnicalReport&)
{
    notBuilt("Menu::fillTechnicalReportData");
}

bool Menu::fiscal_docs_bin_in_flash_save(const std::string&)
{
    notBuilt("Menu::fiscal_docs_bin_in_flash_save");
    return false;
}

void Menu::lib_in_flash_save()
{
    notBuilt("Menu::lib_in_flash_save");
}

void Menu::log_in_flash_save()
{
    notBuilt("Menu::log_in_flash_save");
}

void Menu::net_data_update()
{
    notBuilt("Menu::net_data_update");
}

void Menu::off2G()
{
    notBuilt("Menu::off2G");
}

void Menu::on2G()
{
    notBuilt("Menu::on2G");
}

// Control comes back to the caller, so statements placed after the call do run; the same holds for
// shutdown.
void Menu::reboot()
{
    notBuilt("Menu::reboot");
}

bool Menu::resetKkt()
{
    notBuilt("Menu::resetKkt");
    return false;
}

void Menu::screenTechnicalReport(const Printer::TechnicalReport&)
{
    notBuilt("Menu::screenTechnicalReport");
}

void Menu::shutdown()
{
    notBuilt("Menu::shutdown");
}

// The user record is not written: after KEY_CANCEL it holds what it held before the call.
KEYS Menu::user_init(Users::User&)
{
    notBuilt("Menu::user_init");
    return KEY_CANCEL;
}

void Menu::wifi_settings(bool)
{
    notBuilt("Menu::wifi_settings");
}

void Menu::wifi_state()
{
    notBuilt("Menu::wifi_state");
}
