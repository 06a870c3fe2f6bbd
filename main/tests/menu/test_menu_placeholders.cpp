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
    Printer::TechnicalReport report;
    const std::vector<Placeholder> placeholders = {
        {"Menu::checkKeyboardBeeper", [&] { return !m.checkKeyboardBeeper(); }},
        {"Menu::checkFlash", [&] { return !m.checkFlash(); }},
        {"Menu::checkNAND", [&] { return !m.checkNAND(); }},
        {"Menu::checkPrinter", [&] { return !m.checkPrinter(); }},
        {"Menu::checkDrawer", [&] { return !m.checkDrawer(); }},
        {"Menu::checkIntegratedScanner", [&] { return !m.checkIntegratedScanner(); }},
        {"Menu::check2G", [&] { return !m.check2G(); }},
        {"Menu::checkFS", [&] { return !m.checkFS(); }},
        {"Menu::first_start_mode", [&] { m.first_start_mode(); return true; }},
        {"Menu::isPollTime", [&] { return !m.isPollTime(); }},
        {"Menu::isPurchaseAvailable", [&] { return !m.isPurchaseAvailable(); }},
        {"Menu::isRevertVerExist", [&] { return !m.isRevertVerExist(); }},
        {"Menu::receipts_query", [&] { m.receipts_query(); return true; }},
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
        {"Menu::checkModule", [&] { m.checkModule(); return true; }},
        {"Menu::start2Gcycle", [&] { m.start2Gcycle(); return true; }},
        {"Menu::createBackup", [&] { m.createBackup(); return true; }},
        {"Menu::diagnostics", [&] { m.diagnostics("/Varno/"); return true; }},
        {"Menu::factory", [&] { m.factory(); return true; }},
        {"Menu::fillTechnicalReportData", [&] { m.fillTechnicalReportData(report); return true; }},
        {"Menu::fiscal_docs_bin_in_flash_save", [&] { return !m.fiscal_docs_bin_in_flash_save("/Varno/"); }},
        {"Menu::lib_in_flash_save", [&] { m.lib_in_flash_save(); return true; }},
        {"Menu::log_in_flash_save", [&] { m.log_in_flash_save(); return true; }},
        {"Menu::off2G", [&] { m.off2G(); return true; }},
        {"Menu::on2G", [&] { m.on2G(); return true; }},
        {"Menu::screenTechnicalReport", [&] { m.screenTechnicalReport(report); return true; }},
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
    Menu& m = make();
    Ntpd* ntpd = Ntpd::instance();
    const std::vector<Placeholder> placeholders = {
        {"Ntpd::startNtpd", [&] { ntpd->startNtpd(); return true; }},
        {"Ntpd::stopNtpd", [&] { return ntpd->stopNtpd() == -1; }},
        {"Ntpd::setHardwareClock", [&] { return ntpd->setHardwareClock() == -1; }},
        {"Ntpd::setSystemClock", [&] { return ntpd->setSystemClock(time_t{1}) == -1; }},
        {"Ntpd::getZoneinfo", [&] { return ntpd->getZoneinfo().empty(); }},
        {"Ntpd::getCurrentZoneIndex", [&] { return ntpd->getCurrentZoneIndex() == 0; }},
        {"Ntpd::changeTimeZone", [&] { return !ntpd->changeTimeZone(1); }},
        {"FlashMounter::eventHandler", [&] { return !m.flashMounter.isMounted() && !m.flashMounter.getModeWrite(); }},
        {"FlashMounter::storyLogToFlash", [&] { return !m.flashMounter.storyLogToFlash(); }},
        {"FlashMounter::storyLIBToFlash", [&] { return !m.flashMounter.storyLIBToFlash(); }},
        {"FlashMounter::storyDirToFlash", [&] { return !m.flashMounter.storyDirToFlash("/Varno"); }},
        {"FlashMounter::testFlash", [&] { return !m.flashMounter.testFlash(FlashMounter::FLASH_USB); }},
        {"TimeSyncAbstract::sync", [&] { return !m.timeSync->sync("9999078900001234", true) &&
                                                 m.timeSync->getFnNumber() == "9999078900001234"; }},
        {"TimeSyncAbstract::timeUpdate", [&] { m.timeSync->timeUpdate(Lcd::TIME_EDIT); return true; }},
        {"TimeSyncAbstract::timeZoneUpdate", [&] { m.timeSync->timeZoneUpdate(); return true; }},
        {"TimeSyncAbstract::fillTimeFromFS", [&] { return !m.timeSync->fillTimeFromFS(); }},
        {"TimeSyncAbstract::getTimeStamp", [&] { return m.timeSync->getTimeStamp() == -1; }},
        {"TimeSyncAbstract::dateTimeEvent", [&] { m.timeSync->dateTimeEvent(2, 1); return true; }},
    };
    for (const Placeholder& p : placeholders) {
        FreshLogDb(logPath());
        EXPECT_TRUE(p.second()) << p.first << " answered success";
        EXPECT_TRUE(logged(std::string(p.first) + " not built")) << p.first;
    }
    EXPECT_FALSE(m.timeSync->isNtpAllowed());  // until the shift state is asked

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
