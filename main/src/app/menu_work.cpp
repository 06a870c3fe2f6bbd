// The menu thread's work: brings the register from a bare Menu to its main
// menu. Runs once per program run on the menu thread; the thread start-up
// polls menuReady, which is raised only once the menus exist, before it
// starts the threads that use them. The configuration backup (thread A) is
// joined before the configuration is read, the Wi-Fi start (thread B) before
// the production procedure; the other threads started here are detached and
// live as long as the Menu, which lives as long as the process.
#include "ami.h"
#include "barcodeScanner.h"
#include "bios.h"
#include "constants.h"
#include "counters.h"
#include "filesvo.h"
#include "g_log.h"
#include "menu.h"
#include "ntpd.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "sqlWrapper.h"
#include "timeSync.h"

#include <unistd.h>

#include <fstream>
#include <thread>

namespace {

// Carries start-up from the first loading screen to the menu loop, with work() calling the startup
// steps in a fixed order. The configuration is upgraded and loaded before the steps that read
// config, and the printer and display are shared with the cashier's notices, so a notice that
// waits for a key runs with the loader indicator stopped. first_start() stands apart from that
// sequence: it chooses between the root of the main menu and the sale screen from the edition and
// the shift state.
const char* const kBackupWas = "/flags/backupWas";
const char* const kRevertWas = "/flags/revertWas";
const char* const kUpdateArchive = "/download/varnoUpdate.tar";
const char* const kStatDir = "/Varno/stat";
const char* const kFastKeyCnt = "/Varno/stat/FastKeyCnt";
const char* const kCursorBlink = "/sys/class/graphics/fbcon/cursor_blink";

// Stages below this value count as not yet fiscal: work() skips valid_fn_test(), and first_start()
// also accepts config.SHIFT_TIMER as the sign of an open shift.
constexpr int64_t kStageFiscal = 2;

// Removes a consumed marker and flushes the file system, so that it is not
// consumed again after a power loss.
void removeMarker(const std::string& path)
{
    ::unlink(path.c_str());
    ::sync();
}

}  // namespace

void Menu::startupLoaderLines()
{
    lcd->lcdSetLoaderStrings(toCp866("Идёт запуск"), deviceWord, ".", NOTIFICATION_LOAD_SCREEN);
}

// The marker's presence alone triggers the notice; its content is not read. It is removed only
// after the key wait, so a power loss while the message is on screen brings the notice and its
// statistics again at the next start.
void Menu::startupRestoreNotice()
{
    const std::string path = Platform_Path(kBackupWas);
    std::ifstream marker(path);
    if (!marker.is_open())
        return;
    loader(false);
    lcd->lcd_draw_info_mess(toCp866("Система"), toCp866("была"), toCp866("восстановлена"), " ", "");
    JSON::UpdateInfo info;
    info.status = "REVERTED";
    info.version = sqlWrapper->getLastUpdVersion();
    sendStatistics(info);
    wait(KEY_ENTER, KEY_CANCEL, kStartupNoticeUs);
    marker.close();
    removeMarker(path);
    startupLoaderLines();
    loader(true);
}

// The marker file holds the version that was reverted from. An empty or unreadable marker sends no
// statistics but is removed all the same, so it cannot trigger this step at every start.
void Menu::startupManualRevert()
{
    const std::string path = Platform_Path(kRevertWas);
    if (files->isFileExist(path) != FilesVO::FILE_EXISTS)
        return;
    std::string version;
    if (files->strFromFile(path, version) == FilesVO::FILE_READ_OK && !version.empty()) {
        logERR_c(0, "MANUAL REVERT FROM VERSION= %s", version.c_str());
        JSON::UpdateInfo info;
        info.status = "MANUAL_REVERTED";
        info.version = version;
        sendStatistics(info);
    }
    removeMarker(path);
}

// Refreshes the core's status before testing documentOpen, then repeats closeDoc() until it
// succeeds or the cashier answers with anything but Enter. Giving up leaves the document open and
// lets start-up go on.
void Menu::startupCloseOpenDoc()
{
    bios->getStatusBIOS();
    const std::shared_ptr<BIOS::RUS> rus = bios->rus();
    if (!rus->documentOpen)
        return;
    bool retried = false;
    for (;;) {
        bool closed = false;
        {
            // The lock covers the command alone. It is released before the message and the key
            // wait, so a cashier who is slow to answer does not hold up other users of cmdMutex.
            std::lock_guard<std::mutex> lock(*rus->cmdMutex);
            closed = rus->closeDoc(std::string());
        }
        if (closed)
            break;
        loader(false);
        lcd->lcd_draw_info_mess({toCp866("Ошибка"), toCp866("выполнения"), toCp866("операции")}, NOTIFICATION_WARNING,
                                "");
        if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER) {
            logWARN_c(0, "%s", "the open document is left open");
            return;
        }
        lcd->lcdSetLoaderStrings(toCp866("Печать"), toCp866("кассового"), toCp866("чека"), NOTIFICATION_PRINT);
        loader(true);
        retried = true;
    }
    // The retry's indicator would go on drawing over the menus.
    if (retried)
        loader(false);
}

void Menu::startupUpdateNotice()
{
    // An archive already on disk counts as a loaded update. A missing one does not lower the flag,
    // so a value set elsewhere stays.
    if (files->isFileExist(Platform_Path(kUpdateArchive)) == FilesVO::FILE_EXISTS)
        updateLoaded = 1;
    if (!updateLoaded || !isUpdateDisable())
        return;
    lcd->lcd_draw_mess(toCp866("Закройте"), toCp866("смену"), toCp866("для обновления"), toCp866("ПО"), 0);
    wait(KEY_ENTER, KEY_CANCEL, kStartupNoticeUs);
}

void Menu::work()
{
    // bios->rus() and sqlWrapper are used below without another test, so start-up ends here when
    // either is missing.
    if (!goodsNew || !bios || !bios->rus() || !sqlWrapper) {
        logERR_c(0, "%s, nullptr!", "void Menu::work()");
        return;
    }
    startupLoaderLines();
    loader(true);

    start2Gcycle();
    Ntpd::instance();

    // Both threads run alongside the steps below until their own join. Do not add a return before
    // those joins: destroying a joinable std::thread terminates the process.
    std::thread backup([this] { createBackup(); });
    std::thread wifiStart([this] { wifi.init(); });

    // A plain write: the sysfs switch takes the digit as it is.
    {
        std::ofstream blink(Platform_Path(kCursorBlink));
        if (blink.is_open())
            blink << "0";
    }
    Platform_SleepTicks(Platform_MsToTicks(200));

    FilesVO::dirCreateIfNotExist(Platform_Path(kStatDir));
    const std::string fastKeys = Platform_Path(kFastKeyCnt);
    // Only a newly created file gets the starting 0; an existing one keeps its content across
    // restarts.
    if (files->fileCreateIfNotExist(fastKeys) == FilesVO::FILE_CREATED)
        files->write(fastKeys, 0, std::ios_base::trunc);

    startupHotkeys();

    logDBG_c(0, "%s", "CONFIGURATION TEST");
    backup.join();
    startupConfigUpgrade();
    startupConfigLoad();

    keypad->keyClick = config.SOUND_BUTTON;

    barcodeScanner.powerOnLomvikScanner();
    barcodeScanner.setParamLomvikScanner();
    net_data_update();

    wifiStart.join();

    factory();

    // The level is set in the running logger, in config and through sqlWrapper, so that the three
    // agree.
    setLogLevel(6);
    config.LOG_TYPE = 6;
    sqlWrapper->updateOptimized(0, ::LOG_TYPE, &config);

    startupStores();
    startupVersionChange();
    startupFiscalStage();
    startupConfigSave();

    startupRestoreNotice();
    startupLoaderLines();

    startupCountersStore();
    if (counters && counters->unload() == 0) {
        DYNAMIC_MASK all(ALL);
        counters->display(all);
    }

    if (fsOk && config.STAGE >= kStageFiscal)
        valid_fn_test();

    requisites_data_update(config);
    startupPrinterSettings();

    // Either call runs on its own thread, so the menus do not wait for it. wifi.init() was joined
    // above and cannot overlap with them.
    if (config.WIFI_UP)
        std::thread([this] { wifi.request_ip(); }).detach();
    else
        std::thread([this] { wifi.deinit(); }).detach();

    if (timeSync)
        timeSync->sync(bios->rus()->fs_number_get(), true);
    std::thread([this] { timeSyncRoutine(); }).detach();

    lcd->lcdSetLoaderStrings(toCp866("Чтение"), toCp866("типов оплат"), "", NOTIFICATION_LOAD_SCREEN);
    loader(true);
    bios->rus()->readPayTypes();
    bios->rus()->setPrinterExPrint();
    bios->rus()->setAutoOpenShift();
    fs36MonthTest();
    connectPinPadUSB();
    bluetoothStart();
    bluetoothCheckerUp();
    loader(false);

    startupManualRevert();
    startupCloseOpenDoc();
    startupUpdateNotice();

    createMenu();
    menuReady = 1;

    checkDaysBeforeDelayedReg();
    freePriceWarning();

    // Once menuCycle() returns, this thread ends, and threads_init(), waiting in its join, ends
    // the process with status 0.
    menuCycle(mainTree);
}

void Menu::first_start()
{
    if (!fn_connect_status()) {
        logERR_c(0, "%s", "FS ERROR!");
        return;
    }
    const auto toMainRoot = [this] {
        std::lock_guard<std::recursive_mutex> lock(treeMutex);
        mainTree.current = mainTree.root;
    };
    // The empty article counts only if no AmI exists yet; otherwise instance() returns the one
    // already made.
    const AmI* edition = AmI::instance("");
    if (edition->aBus() || edition->aCourier()) {
        toMainRoot();
        return;
    }
    // At STAGE 1 with SHIFT_TIMER 1 the shift counts as open even if the core reports none; at
    // STAGE 2 only the core's answer counts.
    const bool shiftOpen =
        bios->rus()->isShiftOpen_get() || (config.STAGE < kStageFiscal && config.SHIFT_TIMER == 1);
    if (shiftOpen) {
        scanToInput = 1;
        if (printer)
            printer->operation_kind = 1;
        receipt.type_set(Receipt_new::SALE);
        restorePurchaseBackup();
        // Only the result 4 moves the tree to its root; after any other result its position is
        // left alone. scanToInput is lowered in both cases.
        if (sale() == 4)
            toMainRoot();
        scanToInput = 0;
        return;
    }
    toMainRoot();
}
