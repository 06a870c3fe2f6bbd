// The ends of the program's life: power-off and restart after a countdown on
// the platform clock, and the reset to the delivery state that ends in a
// power-off. The machine itself is the platform's (systemCalls holds the
// tests' recorders instead); on the board neither call returns.
#include "EncodeConvertor.h"
#include "bios.h"
#include "constants.h"
#include "counters.h"
#include "fiscal_doc_db.h"
#include "goods_new.h"
#include "menu.h"
#include "platform/root.h"
#include "platform/system.h"
#include "platform/ticks.h"
#include "printer.h"
#include "receiptsDb.h"
#include "slipsDB.h"
#include "sqlWrapper.h"
#include "users.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int kCountdownSeconds = 5;
constexpr long long kFiveSecondsUs = 5000000;

// A tick wait rather than a tick sleep: a test's manual clock holds it too.
void sleepSeconds(uint64_t s)
{
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    Platform_TickWaitFor(cv, lock, Platform_MsToTicks(1000 * s), [] { return false; });
}

// The keypad's readers other than the reset's thread wait while it runs.
class KeysOnlyHere {
public:
    explicit KeysOnlyHere(const std::shared_ptr<Keypad>& keypad) : keypad_(keypad)
    {
        if (keypad_)
            keypad_->keysOnlyTo(std::this_thread::get_id());
    }
    ~KeysOnlyHere()
    {
        if (keypad_)
            keypad_->keysToAll();
    }
    KeysOnlyHere(const KeysOnlyHere&) = delete;
    KeysOnlyHere& operator=(const KeysOnlyHere&) = delete;

private:
    std::shared_ptr<Keypad> keypad_;
};

}  // namespace

void Menu::shutdown()
{
    logDBG_c(0, "%s START SHUTDOWN KKT ...", __PRETTY_FUNCTION__);
    const std::string title = CP866_TEXT("Выключение");
    lcd->lcdSetLoaderStrings(title, deviceWord, "5", NOTIFICATION_LOADING);
    loader(true);
    for (int n = kCountdownSeconds; n > 0; --n) {
        logDBG_c(0, "%s WAIT SHUTDOWN ... %u SEC", __PRETTY_FUNCTION__, static_cast<unsigned>(n));
        lcd->lcdSetLoaderStrings(title, deviceWord, std::to_string(n), NOTIFICATION_LOADING);
        sleepSeconds(1);
    }
    loader(false);
    sleepSeconds(1);
    lcd->lcd_draw_mess(CP866_TEXT("Выключите"), deviceWord, " ", " ", 0);
    // Nothing drawn later replaces the last message.
    lcd->drawerRefresh = false;
    logDBG_c(0, "%s SHUTDOWN RIGHT NOW ...", __PRETTY_FUNCTION__);
    ::sync();
    if (systemCalls.shutdown)
        systemCalls.shutdown();
    else
        Platform_PowerOff();
}

void Menu::reboot()
{
    const std::string title = CP866_TEXT("Перезагрузка");
    for (int n = kCountdownSeconds; n > 0; --n) {
        logERR_c(0, "%s WAIT REBOOT ... %u SEC", __PRETTY_FUNCTION__, static_cast<unsigned>(n));
        lcd->lcd_draw_mess(title, deviceWord, CP866_TEXT("через"), std::to_string(n), 1);
        lcd->lcd_draw_buyer_mess(title, CP866_TEXT("через ") + std::to_string(n));
        sleepSeconds(1);
    }
    lcd->lcd_draw_mess(title, deviceWord, " ", " ", 0);
    lcd->lcd_draw_buyer_mess(title, deviceWord);
    ::sync();
    if (systemCalls.reboot)
        systemCalls.reboot();
    else
        Platform_Reboot();
}

bool Menu::resetKkt()
{
    // The reset may run on the test server's thread: its cancel must reach
    // this wait, not a screen of the menu thread, or the register is wiped.
    const KeysOnlyHere keys(keypad);
    loader(true);
    const int unlinked = systemCalls.registerInCabinet ? systemCalls.registerInCabinet("00000", false)
                                                       : registerInCabinet("00000", false);
    if (unlinked != 0) {
        loader(false);
        lcd->lcd_draw_mess({CP866_TEXT("Невозможно"), CP866_TEXT("отключиться от"), CP866_TEXT("кабинета,"),
                            CP866_TEXT("продолжить?")},
                           NOTIFICATION_WARNING, 0);
        if (wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs) == KEY_CANCEL) {
            logDBG_c(0, "%s cancelled: the cabinet is still linked", __PRETTY_FUNCTION__);
            return false;
        }
    }
    if (bios)
        bios->techZeroing(Printer::symbol_right_complite(config.KKT_PLANT_NUM, ' ', 14));

    // The delivery configuration; what names this register is kept, and
    // the keys outside the fields (registration, OFD) keep their values.
    Config fresh;
    fresh.ARTICLE = config.ARTICLE;
    fresh.UUID = config.UUID;
    fresh.KKT_PLANT_NUM = config.KKT_PLANT_NUM;
    fresh.WIFI_UP = config.WIFI_UP;
    fresh.STAGE = 0;
    if (sqlWrapper)
        sqlWrapper->updateOptimized(0, ::CONFIG_FIELDS & ~::CONNECT_TO, &fresh);
    if (counters) {
        counters->reset(ALL);
        counters->update(DOWNLOAD);
    }
    ::unlink(::sqlWrapper::hotkeyDbPath().c_str());
    for (const std::string& report : HttpsExchange::pendingRegistrationReports())
        ::unlink(report.c_str());

    loader(false);
    lcd->lcd_draw_mess({CP866_TEXT("Замените ФН"), CP866_TEXT("на новый"), CP866_TEXT("Выкл. ККТ")}, NOTIFICATION_INFO,
                       0);
    if (!goodsNew || goodsNew->clearGoodsDb() < 0)
        logERR_c(0, "Clear goods Db failed!");
    if (!receiptsDb || receiptsDb->clearReceiptsDb() < 0)
        logERR_c(0, "Clear receipts Db failed!");
    Users* users = Users::instance();
    if (!users || !users->clearAllUsers())
        logERR_c(0, "Clear users Db failed!");
    FiscalDocDb* fiscalDocs = FiscalDocDb::instance();
    if (!fiscalDocs || fiscalDocs->clearFiscalDb() != 0)
        logERR_c(0, "Clear fiscal doc DB failed!");
    slipsDb.clearSlipsDb();
    ::sync();
    sleepSeconds(1);
    wait(KEY_ENTER, kFiveSecondsUs);
    shutdown();
    return true;
}
