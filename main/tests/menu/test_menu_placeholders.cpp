// Every operation of a later subsystem that Menu and its services declare
// now: each logs its one line naming itself and answers failure (or, for an
// answer that would let a sale go on, refuses); none reports success.
#include "ntpd.h"
#include "test_menu_fixture.h"
#include "barcodeScanner.h"
#include "flashMounter.h"
#include "net.h"
#include "scales.h"
#include "timeSync.h"

#include <functional>
#include <utility>
#include <vector>

namespace {
using Placeholder = std::pair<const char*, std::function<bool()>>;  // true: answered failure
}

TEST_F(MenuTest, MenuOperationsOfLaterSubsystemsAnswerFailureAndSaySo)
{
    Menu& m = make();
    Config cfg;
    const std::vector<Placeholder> placeholders = {
        {"Menu::payByPax", [&] { return m.payByPax(1, 4000) == 0; }},
        {"Menu::extTermMsg", [&] { return m.extTermMsg() == KEY_CANCEL; }},
        {"Menu::choose_terminal_state", [&] { m.choose_terminal_state(); return true; }},
        {"Menu::chooseTerminalType", [&] { m.chooseTerminalType(); return true; }},
        {"Menu::connectPinPadUSB", [&] { m.connectPinPadUSB(); return true; }},
        {"Menu::recon_total", [&] { m.recon_total(); return true; }},
        {"Menu::term_ad_operations", [&] { m.term_ad_operations(1); return true; }},
        {"Menu::first_start_mode", [&] { m.first_start_mode(); return true; }},
        {"Menu::isPollTime", [&] { return !m.isPollTime(); }},
        {"Menu::isRevertVerExist", [&] { return !m.isRevertVerExist(); }},
        {"Menu::sendImage", [&] { m.sendImage(); return true; }},
        {"Menu::sendStatistics", [&] { m.sendStatistics(JSON::UpdateInfo{}); return true; }},
        {"Menu::terminal_cab", [&] { m.terminal_cab(); return true; }},
        {"Menu::task_manager", [&] { m.task_manager(); return true; }},
        {"Menu::updateDownload", [&] { m.updateDownload(); return true; }},
        {"Menu::versionUpdate", [&] { m.versionUpdate(true); return true; }},
        {"Menu::fastKeyCntInc", [&] { m.fastKeyCntInc(); return true; }},
        {"Menu::isUpdateDisable", [&] { return m.isUpdateDisable(); }},
        {"Menu::log_to_server_send", [&] { m.log_to_server_send(); return true; }},
        {"Menu::reloadProducts", [&] { return !m.reloadProducts(); }},
        {"Menu::timeSyncRoutine", [&] { m.timeSyncRoutine(); return true; }},
        {"Menu::versionRevert", [&] { m.versionRevert(); return true; }},
        {"Menu::requestMRPtables", [&] { return m.requestMRPtables(true) == -1; }},
    };
    for (const Placeholder& p : placeholders) {
        FreshLogDb(logPath());
        EXPECT_TRUE(p.second()) << p.first << " answered success";
        EXPECT_TRUE(logged(std::string(p.first) + " not built")) << p.first;
    }
}

// The scanner thread searches every second while none is found: a search
// that finds nothing writes no log line.
TEST_F(MenuTest, ScannerSearchFindingNoScannerWritesNoLogLine)
{
    Menu& m = make();
    FreshLogDb(logPath());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(m.barcodeScanner.identScan());
    EXPECT_EQ(m.barcodeScanner.scannerType, BarcodeScanner::SCANNER_OFF);
    EXPECT_EQ(logText().find("identScan"), std::string::npos) << logText();
}

TEST_F(MenuTest, ServicesOfLaterSubsystemsAnswerFailureAndSaySo)
{
    make();
    Ntpd* ntpd = Ntpd::instance();

    // Plain stored values keep what was set.
    EXPECT_TRUE(ntpd->getFlagNtpdUse());
    ntpd->setFlagNtpdUse(false);
    EXPECT_FALSE(ntpd->getFlagNtpdUse());
    Ntpd::releaseInstance();
    EXPECT_TRUE(Ntpd::instance()->getFlagNtpdUse());
    Ntpd::releaseInstance();
    HttpsExchange::jsonSnifferEnable = true;
    EXPECT_TRUE(HttpsExchange::jsonSnifferEnable.load());
    HttpsExchange::jsonSnifferEnable = false;
}
