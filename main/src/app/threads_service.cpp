// The periodic and service threads of the main program. Their pauses go
// through Menu::serviceSleep, on the platform clock.
#include "threads.h"

#include "ami.h"
#include "barcodeScanner.h"
#include "g_log.h"
#include "log_servant.h"
#include "menu.h"
#include "node_resolver.h"
#include "receiptsDb.h"
#include "varno_test_runner.h"

// Bodies of the service threads, which all work on the same Menu. The periodic ones do a pass and
// then call serviceSleep(), whose false result ends the thread; the image sender waits on a
// condition variable instead. The scanner thread here searches until identScan() succeeds, then
// passes each code read to scannerHandOver(), and an empty read clears scannedCode and starts
// another identification.
void barcodeScannerThread_(Menu* menu)
{
    if (menu == nullptr || !menu->keypad) {
        logERR_c(0, "%s\tnullptr!", __PRETTY_FUNCTION__);
        return;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(menu->scannerMutex);
            if (menu->barcodeScanner.identScan()) {
                menu->scannerFound = 1;
                break;
            }
        }
        if (!menu->serviceSleep(1))
            return;
    }
    while (menu->scannerFound) {
        const std::string code = menu->barcodeScanner.readCodeString();
        if (!code.empty()) {
            menu->scannerHandOver(code, false);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(menu->scannerMutex);
            menu->scannedCode.clear();
        }
        // Nothing read or the device lost: look for it again, at once for
        // the built-in scanner.
        if (NodeConflictResolver::instance()->getScanerNode().empty() && !menu->serviceSleep(1))
            return;
        std::lock_guard<std::mutex> lock(menu->scannerMutex);
        menu->barcodeScanner.identScan();
    }
}

void send_statistic_(Menu* menu)
{
    const uint32_t period = menu->testApiEnabled ? 60 : 7200;
    // The pass comes before the pause, so the first statistics go out as soon as the thread
    // starts.
    do {
        menu->sendStatistics(JSON::UpdateInfo{});
    } while (menu->serviceSleep(period));
}

void receipts_query_(Menu* menu)
{
    do {
        // Read afresh on each pass from the published view, because the menu thread owns the
        // records themselves. Switching the cabinet on or off thus takes effect at the next pass.
        if (menu->publishedRecords().cabinetEnabled) {
            menu->receipts_query();
            if (menu->receiptsDb != nullptr)
                menu->receiptsDb->checkReceiptsDb();
        }
    } while (menu->serviceSleep(2));
}

void receipts_Db_Clean_thread_(Menu* menu)
{
    do {
        if (menu->receiptsDb != nullptr && menu->receiptsDb->removeOldReceipts() != 0)
            logERR_c(0, "FAILED TO REMOVE RECEIPTS FROM BASE");
    } while (menu->serviceSleep(300));
}

void log_servant_thread_(Menu* menu)
{
    do {
        // A successful clearing goes straight to the long pause without measuring again; a failed
        // one is retried after the short pause for as long as the log is too big.
        while (menu->logServant.isLogTooBig()) {
            setLogLevel(6);
            const int cleaned = menu->logServant.clearLog();
            setLogLevel(3);
            if (cleaned)
                break;
            logERR_c(0, "Failed to clean system log!");
            if (!menu->serviceSleep(10))
                return;
        }
    } while (menu->serviceSleep(3600));
}

void log_db_thread_(Menu* menu)
{
    setLogLevel_c(menu->logLevel);
    setMaxQuerySize_c(200);
    setMaxQuerySize_c(10000);
    setWriteDBPeriod_c(500000);
    runLogDaemon();
}

// Makes one update attempt after the initial pause, and none if that pause is cut short. The bus
// edition leaves at once.
void updateVarno_(Menu* menu)
{
    if (AmI::instance(menu->publishedRecords().article)->aBus())
        return;
    if (menu->serviceSleep(600))
        menu->versionUpdate(true);
}

void thread_image_send(Menu* menu)
{
    for (;;) {
        std::unique_lock<std::mutex> lock(menu->imageSendMutex);
        // The pending flag keeps a wake-up that came during an upload.
        menu->imageSendCv.wait(lock, [menu] { return menu->imageSendPending || menu->serviceStopping; });
        // Stopping wins over a pending image, which is then not sent.
        if (menu->serviceStopping)
            return;
        menu->imageSendPending = false;
        logINFO_c(0, "imageSendCv!");
        menu->sendImage();
    }
}

void VarnoTestServer_(Menu* menu)
{
    if (!menu->testApi)
        return;
    VarnoTestRunner runner = menu->testRunner();
    // Overload resolution picks the version that takes a VarnoTestRunner, so this is not
    // recursion.
    VarnoTestServer_(runner);
}
