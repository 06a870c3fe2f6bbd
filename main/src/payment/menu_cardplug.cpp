// The card plug-in flows of the Belarusian edition: card payment, the
// payment's codes in NEXGO.db, the plug-in's cheque, balance, reversal,
// X report, cancellation, business-day close, the connection check and the
// terminal-type choice. Menu thread only; flowMutex is held around the
// plug-in work of the payment, the X report, the cancellation, the day close
// and the connection check.
#include "EncodeConvertor.h"
#include "bios.h"
#include "cardplug.h"
#include "constants.h"
#include "convert.h"
#include "filesvo.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "sqlWrapper.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// TERMINAL_MODE value under which the balance, reversal, X report, cancellation, day close and
// payment saving run; with another value they return at once and leave the bridge alone.
constexpr uint8_t kNexGoMode = 4;
constexpr uint8_t kExternalMode = 1;
constexpr uint16_t kTerminalTypeList = 104;
constexpr Cardplug::ProtoEPOS::OPERATION kNoOperation = static_cast<Cardplug::ProtoEPOS::OPERATION>(13);

// Takes its lines in UTF-8, as written in the source, and converts them to the display's CP866.
// Without a display it does nothing, so the calling flow still runs to its end.
void Info(Menu& m, const std::vector<const char*>& utf8, NOTIFICATIONS kind)
{
    if (!m.lcd)
        return;
    std::vector<std::string> lines;
    for (const char* line : utf8)
        lines.push_back(toCp866(line));
    m.lcd->lcd_draw_info_mess(lines, kind, "");
}

// Unloads the plug-in and drops its kept answer; loads nothing.
void Release()
{
    // The null check serves the flows that failed before a bridge came to be, since instance() can
    // throw; their cleanup then has nothing to clear.
    if (Cardplug::NexGo* nexGo = Cardplug::NexGo::existing())
        nexGo->clear();
}

// Hands out the answer by value, so a caller's copy outlives a later Release. Without a bridge it
// is a default-constructed result, which is why callers test for empty texts and zero codes and
// not for a missing answer.
Cardplug::OperationResult KeptAnswer()
{
    Cardplug::NexGo* nexGo = Cardplug::NexGo::existing();
    return nexGo ? nexGo->getOperationResult() : Cardplug::OperationResult();
}

// One bridge request of the X report, cancellation, day close, balance and
// reversal: their common steps, from the busy indicator to the release.
struct RequestFlow {
    const char* name;
    bool quiet;              // the balance: no busy indicator, no cheque
    // Set for the X report, the cancellation and the day close; the balance and the reversal run
    // without the mutex.
    bool locked;             // under flowMutex
    bool errorOnException;   // the error window after a failed load too
    bool cancelForm;         // the log line in the cancellation's form
    // Returns the plug-in's code: zero is success, another value opens the error window and goes
    // back to the caller.
    std::function<long(Cardplug::NexGo&)> request;
};

// The steps depend on their order: the cheque and the error window both read the answer kept in
// the bridge, so Release can come only after them. Returns the plug-in's code, or 1 when an
// ExcNexGo cut the request short. A flow that needs the answer afterwards, as the payment does,
// cannot go through here.
long RunRequest(Menu& m, const RequestFlow& f)
{
    // Deferred, so that one lock object serves both the locked and the unlocked flows. The
    // owns_lock() tests below tell them apart, and the destructor gives the mutex back if some
    // other exception leaves the function.
    std::unique_lock<std::mutex> lock(m.flowMutex, std::defer_lock);
    try {
        if (!f.quiet)
            m.loader(true);
        if (f.locked)
            lock.lock();
        // Making the bridge and sending the request share the try block, so a plug-in that fails
        // to load ends in the same handler as a request that throws.
        const long r = f.request(*Cardplug::NexGo::instance());
        if (!f.quiet) {
            m.loader(false);
            // A zero count leaves the number of copies to the answer. This runs for a refused
            // request as well, since the terminal may have sent a text to print with the refusal.
            m.printNexGoCheque(0, true);
        }
        // The error window waits for a key, so the mutex is given back before it opens.
        if (lock.owns_lock())
            lock.unlock();
        if (r != 0)
            m.nexgoErrorWindow();
        Release();
        return r;
    } catch (const Cardplug::ExcNexGo& e) {
        if (f.cancelForm)
            logERR_c(0, "%s:: Exeption!  %s", f.name, e.message.c_str());
        else
            logERR_c(0, "%s %s", f.name, e.message.c_str());
        if (!f.quiet)
            m.loader(false);
        if (lock.owns_lock())
            lock.unlock();
        // After an exception the kept answer may hold no text; nexgoErrorWindow then shows its
        // general message.
        if (f.errorOnException)
            m.nexgoErrorWindow();
        Release();
        return 1;
    }
}

// A call of the card-operation store; its failure is logged and its code
// returned.
template <class F>
int StoreCall(const char* name, F call)
{
    // Both opening the store and the call itself are covered, so callers need to compare one int
    // with zero and handle no database exception.
    try {
        return call(*DB::NexGoBase::instance());
    } catch (const DB::ExcDb& e) {
        logERR_c(0, "%s Ops! Err:\t%d\nMessage:\t%s", name, e.code, e.message.c_str());
        return e.code;
    }
}

}  // namespace

// On success the answer stays in the bridge, so saveCardplugPayment has to run before another flow
// clears it. The lock is held until return, the wait for the key included. Returns 0 for a done
// payment, the plug-in's code for a refused one and 1 for an exception.
int Menu::payCardplug(Cardplug::ProtoEPOS::OPERATION type, uint64_t amount, Receipt_new& receipt)
{
    (void)receipt;  // the terminal needs only the amount
    Info(*this, {"Следуйте", "инструкциям", "на терминале"}, NOTIFICATION_INTEG_TERM_MSG);
    // Switched on before the lock is taken, so the busy indicator also covers a wait for the
    // mutex.
    loader(true);
    std::unique_lock<std::mutex> lock(flowMutex);
    try {
        Cardplug::NexGo* nexGo = Cardplug::NexGo::instance();
        nexGo->clear();  // no earlier answer may pass for this one
        const long r = nexGo->card(type, amount);
        loader(false);
        // Exactly one copy at first, whatever the answer's count, so that it can be torn off
        // before the next. A refusal with a text is printed too.
        printNexGoCheque(1, true);
        if (r != 0) {
            nexgoErrorWindow();
            return static_cast<int>(r);
        }
        if (lcd)
            lcd->lcd_draw_mess({"", toCp866("Оторвите чек"), toCp866("и нажмите \"Ввод\"")}, NOTIFICATION_PRINT_SLIP,
                               0);
        // Both keys lead on: the payment is already done, and cancel does not undo it.
        wait(KEY_ENTER, KEY_CANCEL, 0);
        // With a chequeCount of 0 or 1 the copy above was the whole job; with 2 or more one
        // further copy follows here, without the closing feed.
        if (nexGo->getOperationResult().chequeCount > 1)
            printNexGoCheque(1, false);
        // The answer stays with the bridge for saveCardplugPayment.
        return 0;
    } catch (...) {
        // Catches everything, not just ExcNexGo, so no exception reaches the caller in the middle
        // of a payment. The lock is released as the function returns.
        logERR_c(0, "%s Ops!", "payCardplug");
        loader(false);
        return 1;
    }
}

Cardplug::ProtoEPOS::OPERATION Menu::getCardplugOperation(uint8_t receiptType)
{
    switch (receiptType) {
    case 1: return Cardplug::ProtoEPOS::SALE;
    case 2: return Cardplug::ProtoEPOS::RETURN;
    // An out-of-band value tells the caller that this receipt type has no card operation.
    default: return kNoOperation;
    }
}

// Belongs after both the successful payment and the closing of its document: the number is worked
// out from the next one, and the codes come from the answer still kept in the bridge.
void Menu::saveCardplugPayment()
{
    if (config.TERMINAL_MODE != kNexGoMode)
        return;
    const std::shared_ptr<BIOS::BEL> bel = bios ? bios->bel() : nullptr;
    // A missing BIOS or a missing BEL part gives -1, the same mark as an unknown number, so one
    // test below covers them.
    const int next = bel ? bel->getNextDocNum() : -1;
    // A row under -2 would never be found by a reversal.
    if (next < 0) {
        logERR_c(0, "%s next document number unknown, payment not saved", "saveCardplugPayment");
        return;
    }
    const Cardplug::OperationResult answer = KeptAnswer();
    // A refused or unread payment has no code a reversal could send back.
    if (answer.resultCode != 0 || answer.originalCode == 0) {
        logERR_c(0, "%s no done payment kept, nothing saved", "saveCardplugPayment");
        return;
    }
    // The row is filed under the document just made, one below the next number: with 58 next, it
    // is saved under 57, the number a later reversal must ask for.
    saveCardplugRecord({next - 1, answer.originalCode, answer.rrn});
}

int Menu::saveCardplugRecord(const DB::NexGoBase::Record& record)
{
    return StoreCall("saveCardplugRecord", [&record](DB::NexGoBase& db) { return db.save(record); });
}

// The record goes in with its document number filled and comes back with the stored codes; zero
// means it was read.
int Menu::readCardplugRecord(DB::NexGoBase::Record& record)
{
    return StoreCall("readCardplugRecord", [&record](DB::NexGoBase& db) { return db.read(record); });
}

void Menu::printNexGoCheque(uint64_t copies, bool closingFeed)
{
    const Cardplug::OperationResult answer = KeptAnswer();
    // One text of the two is enough to print; with both empty there is no cheque, and the user
    // sees no printing screen.
    if (answer.chequeText.empty() && answer.resultText.empty())
        return;
    // An explicit count wins, then the answer's, then one. With copies 0 and chequeCount 2, two
    // are printed; with both 0, one; with copies 1, one whatever the answer says.
    const uint64_t count = copies ? copies : answer.chequeCount ? answer.chequeCount : 1;
    for (uint64_t copy = 0; copy < count; ++copy) {
        // Repeats the same copy until it prints or the user declines, so a retry neither skips a
        // copy nor prints an earlier one again.
        for (;;) {
            if (!printer)
                break;
            Info(*this, {"Печать", "банковского", "отчёта"}, NOTIFICATION_INTEG_TERM_MSG);
            loader(true);
            const int r = printer->printNexGoCheque(answer, closingFeed);
            loader(false);
            if (r == 0)
                break;
            // The failed print is cancelled in the BIOS before the user is asked, hence before a
            // second attempt can begin.
            if (bios)
                bios->cancelDocBIOS();
            if (r == 8) {  // end of paper
                Info(*this, {"", "Конец", "бумаги"}, NOTIFICATION_WARNING);
                // The time is in microseconds, so the paper notice gives way to the question after
                // five seconds at most.
                wait(KEY_ENTER, KEY_CANCEL, 5000000);
            }
            Info(*this, {"Напечатать", "отчёт", "снова?"}, NOTIFICATION_WARNING);
            if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
                return;  // the copies still due are given up
        }
    }
}

// Has to be called before Release, because the text comes from the answer kept in the bridge.
void Menu::nexgoErrorWindow()
{
    const std::string text = KeptAnswer().resultText;
    if (text.empty()) {
        Info(*this, {"", "Ошибка", "терминала!"}, NOTIFICATION_INTEG_TERM_MSG);
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return;
    }
    EncodeConvertor convertor;
    int err = 0;
    std::vector<std::string> lines = Convert::splitString(convertor.UTF8toCP866(text, &err), ' ');
    compactScrollMess(lines);
    // Added after compaction, so the prompt stays a line of its own; being the last line, it
    // serves as the footer switched on below.
    lines.push_back(toCp866("\"Ввод\" - Продолжить"));
    Lcd::scrollScreenParam_t param;
    param.alignCenter = true;
    param.header = false;
    param.footer = true;
    param.notificationColorScheme = NOTIFICATION_WARNING;
    scrollScreen(lines, param);
}

// Success yields 0, and so does a terminal mode other than NEXGO, so the result does not tell the
// two apart.
int Menu::viewCardplugCardBalance()
{
    if (config.TERMINAL_MODE != kNexGoMode)
        return 0;
    return static_cast<int>(RunRequest(*this, {"viewCardplugCardBalance", true, false, false, false,
                                               [](Cardplug::NexGo& n) { return n.balance(); }}));
}

// The terminal knows the payment by its original code, not by the receipt number, so the code is
// first looked up in the store. A failed lookup returns 1 without a request to the terminal.
int Menu::cardplugReversal(int receiptNum)
{
    if (config.TERMINAL_MODE != kNexGoMode)
        return 0;
    DB::NexGoBase::Record record{receiptNum, 0, 0};
    if (readCardplugRecord(record) != 0) {
        // No request was made, but an answer from an earlier operation may still be kept; it is
        // dropped here as RunRequest would have done.
        Release();
        return 1;
    }
    const uint64_t code = record.originalCode;
    return static_cast<int>(RunRequest(*this, {"cardplugReversal", false, false, false, false,
                                               [code](Cardplug::NexGo& n) { return n.reversal(code); }}));
}

int Menu::cardplugXReport()
{
    if (config.TERMINAL_MODE != kNexGoMode)
        return 0;
    Info(*this, {"Запрос", "X-отчёта"}, NOTIFICATION_INTEG_TERM_MSG);
    return static_cast<int>(RunRequest(*this, {"cardplugXReport", false, true, true, false,
                                               [](Cardplug::NexGo& n) { return n.xReport(); }}));
}

// Takes no document number and reads no stored record: the request names the terminal's last
// payment by itself.
int Menu::cardplugCancelDoc()
{
    if (config.TERMINAL_MODE != kNexGoMode)
        return 0;
    logDBG_c(0, "%s:: Cancel last cashless pay...", "cardplugCancelDoc");
    Info(*this, {"Отмена", "оплаты"}, NOTIFICATION_INTEG_TERM_MSG);
    return static_cast<int>(RunRequest(*this, {"cardplugCancelDoc", false, true, true, true,
                                               [](Cardplug::NexGo& n) { return n.cancelLastPay(); }}));
}

// Works in two stages: the terminal closes its day, then the card-operation store is reset. A
// refused close returns before the reset, so the stored payment codes stay available for
// reversals.
int Menu::closeCardplugBusinessDay()
{
    if (config.TERMINAL_MODE != kNexGoMode)
        return 0;
    if (lcd) {
        std::vector<std::string> lines;
        for (const char* line : {"Закрытие смены", "банковского терминала", "Может занять несколько минут. Не",
                                 "прерывайте процесс, т.к. это приведёт", "к проблемам в работе терминала."})
            lines.push_back(toCp866(line));
        lcd->lcd_draw_mess(lines, NOTIFICATION_MSG_WITH_HEADER, 0);
    }
    const long r = RunRequest(*this, {"closeCardplugBusinessDay", false, true, true, false,
                                      [](Cardplug::NexGo& n) { return n.closeDay(); }});
    if (r != 0)
        return static_cast<int>(r);
    try {
        // A result of 1 from here on means the terminal has closed its day but the store was not
        // reset.
        return DB::NexGoBase::instance()->reset() == 0 ? 0 : 1;
    } catch (const DB::ExcDb&) {
        logERR_c(0, "%s Ops!", "closeCardplugBusinessDay");
        return 1;
    }
}

// Tells the user the outcome itself and holds flowMutex until the last screen is closed. When the
// bridge throws, it writes to the log and returns false without a screen.
bool Menu::isNexGoConnected()
{
    std::unique_lock<std::mutex> lock(flowMutex);
    bool ready = false;
    try {
        ready = Cardplug::NexGo::instance()->testConnection();
    } catch (const Cardplug::ExcNexGo& e) {
        lock.unlock();
        logERR_c(0, "%s %s", "isNexGoConnected", e.message.c_str());
        Release();
        return false;
    }
    if (!ready) {
        logERR_c(0, "%s NEXGO init connection failed!", "isNexGoConnected");
        Info(*this, {"Отсутствует", "связь", "с терминалом"}, NOTIFICATION_WARNING);
    } else {
        std::vector<std::string> lines;
        for (const char* line : {"Требуемые параметры терминала", "Протокол:", "cardplug", "Вид связи:", "COM",
                                 "Кодировка чеков:", "UTF-8", "Количество символов в строке:", "30"})
            lines.push_back(toCp866(line));
        // The settings the terminal must have are shown first; the success message follows when
        // this list is closed.
        scrollScreen(lines, Lcd::scrollScreenParam_t());
        Info(*this, {"Терминал", "успешно", "подключен"}, NOTIFICATION_OK);
    }
    wait(KEY_ENTER, KEY_CANCEL, 0);
    lock.unlock();
    Release();
    return ready;
}

// Returns the mode now in force, or 130 when the database is missing or the user cancels, in which
// case nothing is saved.
int Menu::chooseTerminalTypeRB()
{
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", "chooseTerminalTypeRB");
        return 130;
    }
    // The marks come from the working copy as it was before the read.
    std::vector<Lcd::item_selection> items = {
        {toCp866("1.Внешний"), static_cast<uint8_t>(editConfig.TERMINAL_MODE == kExternalMode)},
        {"2.NEXGO", static_cast<uint8_t>(editConfig.TERMINAL_MODE == kNexGoMode)},
    };
    DYNAMIC_MASK mask = ::TERMINAL_MODE;
    // A first argument of 1 reads the masked field from the database and 0 writes it, as the call
    // after the choice does.
    sqlWrapper->updateOptimized(1, mask, &editConfig);
    if (choose_selection_list_items(kTerminalTypeList, items, true) == KEY_CANCEL)
        return 130;
    if (lcd)
        lcd->lcd_draw_selection_box(kTerminalTypeList, 1, items);
    if (items[0].selected)
        editConfig.TERMINAL_MODE = kExternalMode;
    else if (items[1].selected)
        editConfig.TERMINAL_MODE = isNexGoConnected() ? kNexGoMode : kExternalMode;
    sqlWrapper->updateOptimized(0, mask, &editConfig);
    // The flows test config, not editConfig, so the choice takes effect with this copy and not
    // before.
    FilesVO::cfg_data_copy(&config, &editConfig, mask);
    return editConfig.TERMINAL_MODE;
}

void Menu::cardplugItems(Lcd::MENU_ID id)
{
    (void)id;  // item 15 only
    // The result can be dropped, since a refusal has already been shown in the error window.
    viewCardplugCardBalance();
}
