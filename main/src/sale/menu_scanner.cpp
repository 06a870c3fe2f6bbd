// The hand-over of a scanned code to the sale flow, shared by the scanner
// thread and the test server's scan, and the pauses of the service threads.
#include "bsp.h"
#include "menu.h"
#include "platform/ticks.h"
#include "varno_test_runner.h"

void Menu::scannerHandOver(const std::string& code, bool emulated)
{
    const char* caller = emulated ? "scannerEmulate" : "barcodeScannerThread_";
    std::lock_guard<std::mutex> lock(scannerMutex);
    scannedCode = code;
    scannedCodeReady = 1;
    scannerCv.notify_all();
    // Readers hold their own reference: the record they took stays whole.
    markingCode.reset();
    if (!emulated)
        logDBG_c(0, "%s", code.c_str());
    if (code.size() >= 20) {
        auto mark = std::make_shared<DataMatrix>(code);
        try {
            mark->init();
            scannedCode = mark->data.gtin;
            markingCode = std::move(mark);
        } catch (const DataMatrixExc& e) {
            logERR_c(0, "%s Ops! %s", caller, e.what());
        }
    }
    if (emulated) {
        scannedInput = scannedCode;
        codeArrived = true;
        logDBG_c(0, "barcodeString: %s", scannedInput.c_str());
    }
    if (scanToInput) {
        if (!emulated)
            scannedInput = scannedCode;
        codeArrived = true;
        if (keypad)
            keypad->emulateEnterKeyDown();
    }
}

void Menu::scannerEmulate(const std::string& code)
{
    logDBG_c(0, "scannerEmulate");
    scannerHandOver(code, true);
}

std::shared_ptr<DataMatrix> Menu::scannedMarkingCode()
{
    std::lock_guard<std::mutex> lock(scannerMutex);
    return markingCode;
}

VarnoTestRunner Menu::testRunner()
{
    auto keys = [](VarnoTestRunner::KeyAction action, uint8_t key) {
        switch (action) {
        case VarnoTestRunner::KeyAction::KeyDown: KeyDown(key); break;
        case VarnoTestRunner::KeyAction::KeyUp: KeyUp(key); break;
        case VarnoTestRunner::KeyAction::KeyHold: KeyHold(key); break;
        }
    };
    return VarnoTestRunner(testApi, keys, [this](const std::string& code) { scannerEmulate(code); }, testServices());
}

void Menu::imageSendWake()
{
    {
        std::lock_guard<std::mutex> lock(imageSendMutex);
        imageSendPending = true;
    }
    imageSendCv.notify_all();
    {
        std::lock_guard<std::mutex> lock(updateDownloadMutex);
    }
    updateCv.notify_all();
}

bool Menu::serviceSleep(uint32_t seconds)
{
    std::unique_lock<std::mutex> lock(serviceMutex);
    // The deadline is fixed before the pause is counted, so a clock moved
    // after the count is seen is measured from here.
    const uint32_t deadline = Platform_Ticks() + Platform_MsToTicks(uint64_t{seconds} * 1000);
    ++serviceSleeps;
    Platform_TickWaitUntil(serviceCv, lock, deadline, [this] { return serviceStopping.load(); });
    return !serviceStopping;
}

void Menu::stopServiceThreads()
{
    {
        std::lock_guard<std::mutex> lock(serviceMutex);
        serviceStopping = true;
    }
    serviceCv.notify_all();
    {
        std::lock_guard<std::mutex> lock(imageSendMutex);
    }
    imageSendCv.notify_all();
    {
        std::lock_guard<std::mutex> lock(updateDownloadMutex);
    }
    updateCv.notify_all();
}
