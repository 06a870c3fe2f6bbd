// Start-up of the main program's threads and the bodies that only hand over.
#include "threads.h"

#include "bios.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "ntpd.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "sqlite_store.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// The register has no orderly stop: once its threads run they share the
// Menu until the process ends, so the process ends here, never by
// destroying the Menu or a joinable thread under them.
[[noreturn]] void endProcess(int status)
{
    flushLogDb_c();
    std::fflush(nullptr);
    std::_Exit(status);
}

// Starts a thread that is never joined.
void startDetached(const char* name, void (*body)(Menu*), Menu* menu)
{
    std::thread(body, menu).detach();
    logINFO_c(0, "thread %s started", name);
}

void createSystemLog()
{
    namespace fs = std::filesystem;
    const fs::path dir = Platform_Path("/var/log");
    // Private like every other log the register keeps.
    const fs::path file = Platform_Path("/var/log/messages");
    if (fs::exists(file))  // an exception here reaches main's guard
        return;
    logERR_c(0, "LOG FILE IS NOT EXIST!!!");
    try {
        if (fs::create_directory(dir)) {
            SqliteStore::createPrivate(file.string());
        } else {
            logERR_c(0, "Failed to create directory");
            if (fs::exists(dir))
                SqliteStore::createPrivate(file.string());
        }
    } catch (const fs::filesystem_error&) {
        logERR_c(0, "Filesystem exception!");
    }
}

}  // namespace

void threads_init(Menu& menu)
{
    Ntpd* ntpd = Ntpd::instance();
    ntpd->setFlagNtpdUse(menu.useNtpd);
    if (!ntpd->getFlagNtpdUse())
        ntpd->stopNtpd();

    createSystemLog();

    // The menu thread owns the records from its start on: the readers' view
    // is made now, and every key wait's poll drains the posted requests.
    menu.publishRecords();
    menu.requests.setPublish([&menu] { menu.publishRecords(); });
    MenuRequests::setPolled(&menu.requests);

    if (menu.testApiEnabled) {
        menu.lcd->screenshotEnabled = true;
        menu.lcd->screenshotUploadHost = menu.config.SCREENSHOT_UPLOAD_HOST;
        HttpsExchange::jsonSnifferEnable = true;
        startDetached("VarnoTestServer_", VarnoTestServer_, &menu);
    }

    startDetached("varno_bios_", varno_bios_, &menu);
    if (!menu.bios->waitInitConnection()) {
        menu.lcd->lcd_draw_info_mess(std::vector<std::string>(), NOTIFICATION_ERROR, "");
        // A start without the fiscal core is a failed start.
        endProcess(1);
    }

    startDetached("log_db_thread_", log_db_thread_, &menu);
    std::thread menuThread(main_, &menu);
    logINFO_c(0, "thread %s started", "main_");
    startDetached("barcodeScannerThread_", barcodeScannerThread_, &menu);

    while (!menu.menuReady)
        Platform_SleepTicks(100);

    startDetached("keypad_mixed_mode_", keypad_mixed_mode_, &menu);
    startDetached("background_events_", background_events_, &menu);
    startDetached("send_statistic_", send_statistic_, &menu);
    startDetached("cabTerminalThread_", cabTerminalThread_, &menu);
    startDetached("taskManagerThread_", taskManagerThread_, &menu);
    startDetached("receipts_query_", receipts_query_, &menu);
    startDetached("log_servant_thread_", log_servant_thread_, &menu);
    startDetached("receipts_Db_Clean_thread_", receipts_Db_Clean_thread_, &menu);
    startDetached("updateVarno_", updateVarno_, &menu);
    startDetached("updateDowload_", updateDowload_, &menu);
    startDetached("thread_image_send", thread_image_send, &menu);
    menu.queuePurchasesUp();
    startDetached("first_start_", first_start_, &menu);
    startDetached("update_statusbar_", update_statusbar_, &menu);

    menuThread.join();
    endProcess(0);
}

void main_(Menu* menu)
{
    menu->requests.setOwner(std::this_thread::get_id());
    set_keypad_mode(KEYPAD_MODE_FREE);
    menu->work();
}

void keypad_mixed_mode_(Menu* menu)
{
    menu->keypad->mixedModeRoutine();
}

void cabTerminalThread_(Menu* menu)
{
    menu->terminal_cab();
}

void taskManagerThread_(Menu* menu)
{
    menu->task_manager();
}

void updateDowload_(Menu* menu)
{
    // Every accepted update is served, also one after a failed download.
    while (!menu->serviceStopping)
        menu->updateDownload();
}

void first_start_(Menu* menu)
{
    Platform_SleepTicks(10 * 100);
    menu->first_start_mode();
}
