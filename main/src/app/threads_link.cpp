// The fiscal-core link thread and the background-events thread: keeping the
// client linked, and turning the codes that fiscal operations leave in the
// outcome record into screens.
#include "EncodeConvertor.h"
#include "bios.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "platform/ticks.h"
#include "threads.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kTicksPerSecond = 100;
constexpr int kLinkQuietCode = 2010;      // the client's own "no link yet": nothing to show
constexpr int kStudyOnlyCode = 2222;      // not shown before the register is fiscal
constexpr int kOfdMemoryExhausted = 84;
constexpr int kShownWarning = 8;
constexpr size_t kTextLimit = 127;

// The first four words of a core text, a missing word being one blank.
std::vector<std::string> fourWords(const std::string& text)
{
    const std::string head = text.substr(0, kTextLimit);
    std::vector<std::string> words;
    size_t i = 0;
    while (words.size() < 4 && i < head.size()) {
        const size_t start = head.find_first_not_of(" \t\r\n", i);
        if (start == std::string::npos)
            break;
        size_t end = head.find_first_of(" \t\r\n", start);
        if (end == std::string::npos)
            end = head.size();
        words.push_back(head.substr(start, end - start));
        i = end;
    }
    while (words.size() < 4)
        words.push_back(" ");
    return words;
}

// The core's port: FISCORE_PORT when it names one, else the core's own.
int fiscorePort()
{
    const char* env = std::getenv("FISCORE_PORT");
    if (env && *env) {
        char* end = nullptr;
        const long port = std::strtol(env, &end, 10);
        if (*end == '\0' && port > 0 && port < 65536)
            return static_cast<int>(port);
    }
    return 50003;
}

// Clears the error group when it still holds `code`: a newer error written
// meanwhile by another thread stays pending.
void clearErrorIf(int code)
{
    std::lock_guard<std::mutex> g(fb_errMutex);
    if (fb_errCode == code) {
        fb_wasErr = false;
        fb_errCode = 0;
        fb_errMess.clear();
    }
}

void clearWarningIf(int code)
{
    std::lock_guard<std::mutex> g(fb_errMutex);
    if (fb_warnCode == code) {
        fb_wasWarning = false;
        fb_warnCode = 0;
        fb_warnMess.clear();
    }
}

// The core messages up to `seq` have been judged; logged once per number,
// so that a pass with nothing new writes nothing.
void judgedCoreMessages(Menu::BackgroundMemory& memory, unsigned seq, const char* how)
{
    if (seq == memory.judged)
        return;
    memory.judged = seq;
    logDBG_c(0, "core messages judged up to #%u (%s)", seq, how);
}

}  // namespace

void Menu::msgBIOS2User(const std::string& text)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    const std::vector<std::string> w = fourWords(text);
    keypad->keypadModeLock();
    if (lcd->loaderActive)
        loader(false);
    lcd->lcd_draw_force_mess(w[0], w[1], w[2], w[3], 2);
    keypad->keypadModeUnlock();
}

bool Menu::isWarning2User(int code)
{
    return code == kShownWarning;
}

void Menu::fn_test()
{
    if (bios->rus()->fs_status_get()) {
        fsOk = 1;
        logDBG_c(0, "FN OK!");
    } else {
        fsOk = 0;
        logWARN_c(0, "FN NOT OK!");
    }
}

bool Menu::fn_connect_status()
{
    if (bios->isConnected())
        return true;
    if (config.STAGE == 0 || config.STAGE == 1)
        return false;
    lcd->lcd_draw_info_mess(CP866_TEXT("Ошибка"), CP866_TEXT("выполнения"), CP866_TEXT("операции"), " ", "");
    wait(KEY_ENTER, KEY_CANCEL, 0);
    return bios->isConnected();
}

void Menu::biosLinkSetUp()
{
    logWARN_c(0, "BIOS: \tMORDIX");
    bios->setConnected(false);
    bios->setIP("127.0.0.1");
    bios->setPort(fiscorePort());
    bios->setPass(COUNTRY_RUSSIA);
    bios->setErrors(COUNTRY_RUSSIA);
    // A core killed or restarted under the register needs its start of work
    // again before it takes the next command.
    bios->setLinkRecovery(true);
}

bool Menu::biosLinkPass()
{
    if (bios->initConnection()) {
        Platform_SleepTicks(60 * kTicksPerSecond);
        // The flows read the storage's and the core's flags that the
        // refresh writes: it runs on the menu thread.
        if (bios->isConnected())
            requests.post("linkStatus", [this] {
                if (!bios->isConnected())
                    return;
                bios->rus()->fs_status_get();
                bios->getStatusBIOS();
            });
        return true;
    }
    const FbErrorState e = fbErrorSnapshot();
    logERR_c(0, "BIOS: Error init initConnection!!! message = '%s'", e.errMess.c_str());
    if (e.errCode != kLinkQuietCode) {
        const std::vector<std::string> w = fourWords(e.errMess);
        keypad->keypadModeLock();
        lcd->lcd_draw_mess(w[0], w[1], w[2], w[3], 3);
        keypad->keypadModeUnlock();
        lcd->drawerRefresh = true;
    }
    clearErrorIf(e.errCode);
    Platform_SleepTicks(5 * kTicksPerSecond);
    return false;
}

void Menu::backgroundEventsPass(BackgroundMemory& memory)
{
    if (keypad->locked) {
        // A message holds the screen: what came meanwhile is dropped.
        Platform_SleepTicks(kTicksPerSecond);
        const FbErrorState dropped = fbErrorSnapshot();
        memory.lastErrCode = dropped.errCode;
        clearErrorIf(dropped.errCode);
        judgedCoreMessages(memory, dropped.seq, "dropped under a message");
        return;
    }
    const FbErrorState e = fbErrorSnapshot();
    const MenuRecordsView records = publishedRecords();
    bool errorShown = false;
    if (e.errCode == kStudyOnlyCode && (records.stage == 0 || records.stage == 1)) {
        memory.lastErrCode = kStudyOnlyCode;
    } else if (e.wasErr && e.errCode != memory.lastErrCode) {
        logERR_c(0, CP866_TEXT("Критическая ошибка СОЛУМ(код ошибки %d): '%s'"), e.errCode, e.errMess.c_str());
        if (e.errCode == kOfdMemoryExhausted) {
            logERR_c(0, CP866_TEXT("%s Исчерпана память хранения ОФД!"), __PRETTY_FUNCTION__);
            ofdMemoryExhausted = 1;
        }
        msgBIOS2User(e.errMess);
        memory.lastErrCode = e.errCode;
        clearErrorIf(e.errCode);
        errorShown = true;
    }
    bool warningShown = false;
    if (!errorShown && e.wasWarning && e.warnCode != memory.lastWarnCode) {
        logWARN_c(0, CP866_TEXT("Предупреждение СОЛУМ(код ошибки %d): '%s'"), e.warnCode, e.warnMess.c_str());
        warningShown = isWarning2User(e.warnCode);
        if (warningShown)
            msgBIOS2User(e.warnMess);
        memory.lastWarnCode = e.warnCode;
        clearWarningIf(e.warnCode);
    }
    // Written once the message is off the screen: from here on a key is taken.
    judgedCoreMessages(memory, e.seq, errorShown || warningShown ? "shown" : "not shown");
    // The periodic fiscal checks: shift age, storage warnings, OFD silence,
    // the overdue shift's close. They read the flags the flows refresh, and
    // the close prints and changes the counters, the tree and the shift's
    // records: they run on the menu thread, between the cashier's keys.
    requests.post("fiscalChecks", [this] {
        fs_shift_24h_test();
        fs_warning_test();
        fs_ofd_disconnect_test();
        extCloseShift();
    });
    // The pending registration report.
    oldRegRep();
    Platform_SleepTicks(kTicksPerSecond);
}

void varno_bios_(Menu* menu)
{
    menu->biosLinkSetUp();
    for (;;)
        menu->biosLinkPass();
}

void background_events_(Menu* menu)
{
    if (!menu) {
        logERR_c(0, "%s, l is null!", __PRETTY_FUNCTION__);
        return;
    }
    if (!menu->lcd || !menu->keypad) {
        logERR_c(0, "%s, l->lcd or l->keypad is null!", __PRETTY_FUNCTION__);
        return;
    }
    Menu::BackgroundMemory memory;
    for (;;)
        menu->backgroundEventsPass(memory);
}
