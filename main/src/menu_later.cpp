// Menu operations of the flows that later work builds: the virtual slots of
// the sale, registration and status flows, the device self-tests, the
// payment terminal bridges, the cloud exchange and the settings of
// connectivity and peripherals. Each logs one line naming itself and answers
// failure; nothing here reports success.
#include "menu.h"
#include "menu_not_built.h"

bool Menu::valid_fn_test()
{
    menuNotBuilt("Menu::valid_fn_test");
    return false;
}

bool Menu::saveReceiptData(Receipt_new)
{
    menuNotBuilt("Menu::saveReceiptData");
    return false;
}

bool Menu::msg_enough_money(unsigned long long)
{
    menuNotBuilt("Menu::msg_enough_money");
    return false;
}

bool Menu::addPurchaseInQueue(Receipt_new)
{
    menuNotBuilt("Menu::addPurchaseInQueue");
    return false;
}

void Menu::init_start_config(Config&)
{
    menuNotBuilt("Menu::init_start_config");
}

bool Menu::checkKeyboardBeeper()
{
    menuNotBuilt("Menu::checkKeyboardBeeper");
    return false;
}

bool Menu::checkFlash()
{
    menuNotBuilt("Menu::checkFlash");
    return false;
}

bool Menu::checkNAND()
{
    menuNotBuilt("Menu::checkNAND");
    return false;
}

bool Menu::checkPrinter()
{
    menuNotBuilt("Menu::checkPrinter");
    return false;
}

bool Menu::checkDrawer()
{
    menuNotBuilt("Menu::checkDrawer");
    return false;
}

bool Menu::checkIntegratedScanner()
{
    menuNotBuilt("Menu::checkIntegratedScanner");
    return false;
}

bool Menu::check2G()
{
    menuNotBuilt("Menu::check2G");
    return false;
}

bool Menu::checkFS()
{
    menuNotBuilt("Menu::checkFS");
    return false;
}

void Menu::briselSetDateTime()
{
    menuNotBuilt("Menu::briselSetDateTime");
}

void Menu::briselTcValidate()
{
    menuNotBuilt("Menu::briselTcValidate");
}

Brisel::Response Menu::briselWrapper(const Brisel::TermFuncData&)
{
    menuNotBuilt("Menu::briselWrapper");
    return Brisel::Response{};
}

void Menu::checkBriselConnection()
{
    menuNotBuilt("Menu::checkBriselConnection");
}

int Menu::choose_auto_reserve()
{
    menuNotBuilt("Menu::choose_auto_reserve");
    return 130;
}

void Menu::choose_terminal_state()
{
    menuNotBuilt("Menu::choose_terminal_state");
}

void Menu::chooseTerminalType()
{
    menuNotBuilt("Menu::chooseTerminalType");
}

void Menu::connectPinPadUSB()
{
    menuNotBuilt("Menu::connectPinPadUSB");
}

void Menu::recon_total()
{
    menuNotBuilt("Menu::recon_total");
}

void Menu::term_ad_operations(int)
{
    menuNotBuilt("Menu::term_ad_operations");
}

void Menu::first_start_mode()
{
    menuNotBuilt("Menu::first_start_mode");
}

bool Menu::isPollTime()
{
    menuNotBuilt("Menu::isPollTime");
    return false;
}

bool Menu::isPurchaseAvailable()
{
    menuNotBuilt("Menu::isPurchaseAvailable");
    return false;
}

bool Menu::isRevertVerExist()
{
    menuNotBuilt("Menu::isRevertVerExist");
    return false;
}

void Menu::receipts_query()
{
    menuNotBuilt("Menu::receipts_query");
}

void Menu::sendImage()
{
    menuNotBuilt("Menu::sendImage");
}

void Menu::sendStatistics(const JSON::UpdateInfo&)
{
    menuNotBuilt("Menu::sendStatistics");
}

void Menu::terminal_cab()
{
    menuNotBuilt("Menu::terminal_cab");
}

void Menu::task_manager()
{
    menuNotBuilt("Menu::task_manager");
}

void Menu::updateDownload()
{
    menuNotBuilt("Menu::updateDownload");
}

void Menu::versionUpdate(bool)
{
    menuNotBuilt("Menu::versionUpdate");
}

void Menu::fastKeyCntInc()
{
    menuNotBuilt("Menu::fastKeyCntInc");
}

bool Menu::isUpdateDisable()
{
    menuNotBuilt("Menu::isUpdateDisable");
    return true;
}

void Menu::log_to_server_send()
{
    menuNotBuilt("Menu::log_to_server_send");
}

bool Menu::reloadProducts()
{
    menuNotBuilt("Menu::reloadProducts");
    return false;
}

void Menu::setTerminalTask(TASK)
{
    menuNotBuilt("Menu::setTerminalTask");
}

void Menu::timeSyncRoutine()
{
    menuNotBuilt("Menu::timeSyncRoutine");
}

void Menu::versionRevert()
{
    menuNotBuilt("Menu::versionRevert");
}

void Menu::checkModule()
{
    menuNotBuilt("Menu::checkModule");
}

void Menu::start2Gcycle()
{
    menuNotBuilt("Menu::start2Gcycle");
}

void Menu::bluetoothCheckerDown()
{
    menuNotBuilt("Menu::bluetoothCheckerDown");
}

void Menu::bluetoothCheckerUp()
{
    menuNotBuilt("Menu::bluetoothCheckerUp");
}

void Menu::bluetoothDown()
{
    menuNotBuilt("Menu::bluetoothDown");
}

void Menu::bluetoothPair()
{
    menuNotBuilt("Menu::bluetoothPair");
}

void Menu::bluetoothStart()
{
    menuNotBuilt("Menu::bluetoothStart");
}

void Menu::bluetoothUp()
{
    menuNotBuilt("Menu::bluetoothUp");
}

bool Menu::checkScanner(bool)
{
    menuNotBuilt("Menu::checkScanner");
    return false;
}

KEYS Menu::chooseUser(std::vector<Users::User>, unsigned& position)
{
    position = 0;
    menuNotBuilt("Menu::chooseUser");
    return KEY_CANCEL;
}

void Menu::createBackup()
{
    menuNotBuilt("Menu::createBackup");
}

void Menu::diagnostics(const std::string&)
{
    menuNotBuilt("Menu::diagnostics");
}

void Menu::eth_settings()
{
    menuNotBuilt("Menu::eth_settings");
}

void Menu::eth_state()
{
    menuNotBuilt("Menu::eth_state");
}

void Menu::factory()
{
    menuNotBuilt("Menu::factory");
}

void Menu::fillTechnicalReportData(Printer::TechnicalReport&)
{
    menuNotBuilt("Menu::fillTechnicalReportData");
}

bool Menu::fiscal_docs_bin_in_flash_save(const std::string&)
{
    menuNotBuilt("Menu::fiscal_docs_bin_in_flash_save");
    return false;
}

void Menu::lib_in_flash_save()
{
    menuNotBuilt("Menu::lib_in_flash_save");
}

void Menu::log_in_flash_save()
{
    menuNotBuilt("Menu::log_in_flash_save");
}

void Menu::net_data_update()
{
    menuNotBuilt("Menu::net_data_update");
}

void Menu::off2G()
{
    menuNotBuilt("Menu::off2G");
}

void Menu::on2G()
{
    menuNotBuilt("Menu::on2G");
}

void Menu::reboot()
{
    menuNotBuilt("Menu::reboot");
}

bool Menu::resetKkt()
{
    menuNotBuilt("Menu::resetKkt");
    return false;
}

void Menu::screenTechnicalReport(const Printer::TechnicalReport&)
{
    menuNotBuilt("Menu::screenTechnicalReport");
}

void Menu::shutdown()
{
    menuNotBuilt("Menu::shutdown");
}

KEYS Menu::user_init(Users::User&)
{
    menuNotBuilt("Menu::user_init");
    return KEY_CANCEL;
}

void Menu::wifi_settings(bool)
{
    menuNotBuilt("Menu::wifi_settings");
}

void Menu::wifi_state()
{
    menuNotBuilt("Menu::wifi_state");
}
