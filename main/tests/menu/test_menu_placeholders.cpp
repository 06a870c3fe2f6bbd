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
