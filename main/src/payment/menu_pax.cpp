// The integrated card terminal of the menu: the choice of the terminal and
// its start-up connection, the card steps of a sale and of a return, and the
// PAX pinpad's slips, reconciliation, automatic cancellation and service
// operations. Everything runs on the menu thread and blocks it while the
// terminal works; the PAX bridge serialises its own operations.
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "constants.h"
#include "convert.h"
#include "counters.h"
#include "filesvo.h"
#include "goods.h"
#include "keypad.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "node_resolver.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "positions.h"
#include "printer.h"
#include "slipsDB.h"
#include "smartSale.h"
#include "sqlWrapper.h"

#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <sstream>

using TerminalAPI::SmartSale;
using TerminalAPI::TerminalExc;

namespace {

constexpr long long kTwoSecondsUs = 2000000;
constexpr long long kThreeSecondsUs = 3000000;
constexpr uint16_t kTerminalList = 104;
constexpr uint32_t kAutoCancelNoticeMs = 5000;
constexpr uint32_t kAddOperationPause = 10;
// Ends the loop of pay_by_card_integ_term as a paid receipt, where 0 ends it unpaid; other results
// go round again.
constexpr int kApproved = 242;

// These are searched for as plain characters, not as byte values. Being ASCII, they come through
// the conversion to CP866 that print_slip does before the split.
const char* const kFirstCopy = "0xDF^^";
const char* const kSecondCopy = "0xDA^^";

std::vector<std::string> cp866(std::initializer_list<const char*> utf8)
{
    std::vector<std::string> out;
    for (const char* line : utf8)
        out.push_back(toCp866(line));
    return out;
}

void logTerminalExc(const char* op, const TerminalExc& e)
{
    logERR_c(0, "%s Ops! Err: %d msg: %s", op, e.code(), e.text().c_str());
}

// These two stages take the shift number from the counters and close the receipt through
// pay_by_card_success_ease, without asking the BIOS for the shift.
bool studyStage(const Config& config)
{
    return config.STAGE == 0 || config.STAGE == 1;
}

// The slip text from the first marker on split into its copies, each with
// the feeds that end it; empty without the first marker.
std::vector<std::string> slipCopies(const std::string& text)
{
    const size_t first = text.find(kFirstCopy);
    if (first == std::string::npos)
        return {};
    const size_t begin = first + std::char_traits<char>::length(kFirstCopy);
    // The second marker counts only after the first, so a stray one before it
    // cannot cut the first copy short.
    const size_t second = text.find(kSecondCopy, begin);
    // Without a second marker the rest of the text is a single copy.
    if (second == std::string::npos)
        return {text.substr(begin) + "\n\n\n"};
    // The markers are cut out along with whatever precedes the first: "0xDF^^A0xDA^^B" gives "A"
    // with three feeds and "B" with two.
    return {text.substr(begin, second - begin) + "\n\n\n",
            text.substr(second + std::char_traits<char>::length(kSecondCopy)) + "\n\n"};
}

// The leading decimal digits of a stored shift number; 0 without any.
long long leadingNumber(const std::string& text)
{
    long long n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        // The limit is tested after each digit, so n stays far below the range of long long. "12a"
        // gives 12, "abc" gives 0, and a row of eleven nines stops at 2147483647.
        n = n * 10 + (c - '0');
        if (n > INT32_MAX)
            return INT32_MAX;
    }
    return n;
}

// Held while the card step runs, so that a scan cannot start the payment.
class ScannerPaused {
public:
    // Lives as a local of the card step, so each return from it, early ones included, turns
    // scanning back on. The destructor sets 1 and does not restore an earlier value.
    explicit ScannerPaused(Menu& m) : m_(m) { m_.scanToInput = 0; }
    ~ScannerPaused()
    {
        // A code that came in during the card step is forgotten before scanning resumes, so it is
        // not acted on afterwards.
        m_.codeArrived = false;
        m_.scanToInput = 1;
    }
    // A copy would turn scanning on again at its own end, while the card step is still running.
    ScannerPaused(const ScannerPaused&) = delete;
    ScannerPaused& operator=(const ScannerPaused&) = delete;

private:
    Menu& m_;
};

}  // namespace

// ---- terminal choice and connection ----

void Menu::connectPinPadUSB()
{
    static const char* const op = "connectPinPadUSB";
    logDBG_c(0, "%s", op);
    DYNAMIC_MASK mask = ::TERMINAL_MODE;
    // Reads the stored mode straight into the live configuration. If that fails, no device is
    // touched.
    if (!sqlWrapper || sqlWrapper->updateOptimized(1, mask, &config) != 0) {
        logERR_c(0, "%s read terminal mode fail!", op);
        return;
    }
    // Mode 0 is no terminal and mode 1 an external one; neither has a link to open.
    if (config.TERMINAL_MODE == 0 || config.TERMINAL_MODE == 1)
        return;
    if (lcd)
        lcd->lcdSetLoaderStrings(toCp866("Подключение"), "USB", toCp866("устройств"), NOTIFICATION_LOAD_SCREEN);
    switch (config.TERMINAL_MODE) {
    case 2:
    case 3:
        try {
            // The call is made for its effect: it creates the bridge and connects. A failure is
            // logged and start-up goes on; later operations call instance() again.
            SmartSale::instance();
        } catch (const TerminalExc& e) {
            logTerminalExc(op, e);
        }
        break;
    case 4: {
        // Only a Brisel node (kind 2) gets the USB link; a later Bluetooth
        // identification replaces it.
        const std::pair<int, std::string> pinpad = NodeConflictResolver::instance()->getPinpadNode();
        if (pinpad.first != 2 || pinpad.second.empty())
            break;
        // The resolver names the node as the board sees it.
        auto bridge = std::make_unique<Brisel>(Platform_Path(pinpad.second), 115200, 4096);
        Brisel::configureLibrary();
        bridge->createIni();
        // The bridge stays local until it is set up. If a step above throws, it is destroyed and
        // the brisel member keeps what it had.
        brisel = std::move(bridge);
        break;
    }
    default: logERR_c(0, "%s unknown pinpad type!", op); break;
    }
}

void Menu::resetSmartSale()
{
    // The old bridge has to go first, or instance() would hand it back instead of connecting anew.
    // A failed connection is just logged, so the caller gets no sign of it.
    SmartSale::releaseInstance();
    try {
        SmartSale::instance();
    } catch (const TerminalExc& e) {
        logTerminalExc("resetSmartSale", e);
    }
}

// Callers set editConfig.TERMINAL_MODE beforehand and have already checked sqlWrapper, which is
// used here without a test. The value goes to the database first and then into the live
// configuration.
void Menu::saveTerminalMode()
{
    DYNAMIC_MASK mask = ::TERMINAL_MODE;
    sqlWrapper->updateOptimized(0, mask, &editConfig);
    FilesVO::cfg_data_copy(&config, &editConfig, mask);
}

// Serves two menus that differ in what "on" means: with onMeansExternal it is the external
// terminal, without it "on" keeps an integrated mode already chosen. Returns the resulting mode,
// or 130 if nothing was chosen.
int Menu::chooseTerminalOnOff(const char* name, const char* onCaption, bool onMeansExternal)
{
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", name);
        return 130;
    }
    DYNAMIC_MASK mask = ::TERMINAL_MODE;
    sqlWrapper->updateOptimized(1, mask, &editConfig);
    const bool on = editConfig.TERMINAL_MODE != 0;
    std::vector<Lcd::item_selection> items = {
        {toCp866(onMeansExternal ? "1.Выкл" : "1.Выкл."), static_cast<uint8_t>(on ? 0 : 1)},
        {toCp866(onCaption), static_cast<uint8_t>(on ? 1 : 0)},
    };
    if (choose_selection_list_items(kTerminalList, items, true) != KEY_ENTER)
        return 130;
    if (lcd)
        lcd->lcd_draw_selection_box(kTerminalList, 1, items);
    // Say the stored mode is 3. "Off" makes it 0; "on" leaves it 3, or makes it 1 when
    // onMeansExternal is set. From mode 0, "on" gives 1 in both menus.
    if (!items[1].selected) {
        editConfig.TERMINAL_MODE = 0;
        if (!onMeansExternal)
            SmartSale::releaseInstance();
    } else if (onMeansExternal || editConfig.TERMINAL_MODE == 0) {
        editConfig.TERMINAL_MODE = 1;
    }
    saveTerminalMode();
    return editConfig.TERMINAL_MODE;
}

int Menu::choose_terminal_state()
{
    return chooseTerminalOnOff("int Menu::choose_terminal_state()", "2.Вкл.", false);
}

int Menu::choose_terminal_mode()
{
    return chooseTerminalOnOff("int Menu::choose_terminal_mode()", "2.Внешний", true);
}

// For an integrated terminal the user does not name the model: a Brisel is looked for by its
// device node, then a PAX by trying to connect. If neither is found, nothing is saved and the mode
// in force is returned.
int Menu::chooseTerminalType()
{
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", "chooseTerminalType");
        return 130;
    }
    const uint8_t before = editConfig.TERMINAL_MODE;
    DYNAMIC_MASK mask = ::TERMINAL_MODE;
    sqlWrapper->updateOptimized(1, mask, &editConfig);
    std::vector<Lcd::item_selection> items = {
        {toCp866("1.Внешний"), static_cast<uint8_t>(editConfig.TERMINAL_MODE == 1 ? 1 : 0)},
        {toCp866("2.Интегрированный"), static_cast<uint8_t>(before >= 2 && before <= 4 ? 1 : 0)},
    };
    if (choose_selection_list_items(kTerminalList, items, true) != KEY_ENTER)
        return 130;
    if (lcd)
        lcd->lcd_draw_selection_box(kTerminalList, 1, items);
    // An external terminal has no link, so the choice is stored without a search.
    if (items[0].selected) {
        editConfig.TERMINAL_MODE = 1;
        saveTerminalMode();
        return 1;
    }
    const std::pair<int, std::string> pinpad = NodeConflictResolver::instance()->getPinpadNode();
    if (pinpad.first == 2 && !pinpad.second.empty()) {
        connectBrisel(Platform_Path(pinpad.second));
        // What is stored is whatever mode editConfig holds once connectBrisel is done, and the
        // same value is returned.
        saveTerminalMode();
        return editConfig.TERMINAL_MODE;
    }
    if (checkPaxConnection()) {
        // Zero marks an unknown kind. If the question throws, or the answer is neither 2 nor 3,
        // control falls through to the not-found message even though the connection itself
        // succeeded.
        uint8_t kind = 0;
        try {
            kind = SmartSale::instance()->kind();
        } catch (const TerminalExc& e) {
            logTerminalExc("chooseTerminalType", e);
        }
        if (kind == 2 || kind == 3) {
            editConfig.TERMINAL_MODE = kind;
            saveTerminalMode();
            return kind;
        }
    }
    if (lcd)
        lcd->lcd_draw_info_mess(cp866({"Терминал", "не", "найден"}), NOTIFICATION_WARNING, "");
    wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
    return config.TERMINAL_MODE;
}

// Success means that a new bridge could be made without an exception. The bridge is left in place,
// so chooseTerminalType can ask it for its kind straight away.
bool Menu::checkPaxConnection()
{
    bool found = false;
    loader(true);
    try {
        SmartSale::releaseInstance();
        SmartSale::instance();
        loader(false);
        if (lcd)
            lcd->lcd_draw_info_mess(cp866({"Терминал", "успешно", "подключен"}), NOTIFICATION_OK, "");
        found = true;
    } catch (const TerminalExc& e) {
        logTerminalExc("checkPaxConnection", e);
        // The exception skipped the loader(false) of the normal path, so the indicator is switched
        // off here before the message is drawn.
        loader(false);
        if (lcd)
            lcd->lcd_draw_info_mess(cp866({"Нет", "ответа", "от", "терминала"}), NOTIFICATION_WARNING, "");
    }
    wait(KEY_ENTER, KEY_CANCEL, kTwoSecondsUs);
    return found;
}

KEYS Menu::extTermMsg()
{
    if (lcd)
        lcd->lcd_draw_info_mess(cp866({"Следуйте", "инструкциям", "на терминале"}), NOTIFICATION_INTEG_TERM_MSG, "");
    return wait(KEY_ENTER, KEY_CANCEL, 0);
}

// ---- the card steps ----

uint64_t Menu::cardStepSum()
{
    Positions& p = *goods->positions;
    // Needs goods and its positions, which both card steps check before calling. The totals are
    // recalculated first, because the sums returned below are read from them.
    p.calc_total_sum_receipt(0);
    // With one of these five kinds present the card covers just what is left to pay, otherwise the
    // whole receipt. With an advance and to_pay at 400 the card takes 400, whatever the receipt's
    // total.
    const bool payable = p.is_payment_exist() || p.is_advance_exist() || p.is_credit_pay_exist() ||
                         p.is_full_credit_exist() || p.is_credit_exist();
    return payable ? p.to_pay : p.get_total_sum_receipt();
}

long long Menu::currentShiftNumber()
{
    if (studyStage(config))
        return counters ? counters->get(CURR_SHIFT_NUM) : 0;
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus)
        return 0;
    // The shift parameters are requested first; shift_num_get then gives the number. Without a
    // BIOS or its RUS part the function returns 0.
    rus->getFSshiftParam();
    return rus->shift_num_get();
}

// A result of 0 means that no receipt was made; payByPax answers it by cancelling the charge.
int Menu::completeCardReceipt(uint8_t receiptKind, uint64_t sum)
{
    return studyStage(config) ? pay_by_card_success_ease(receiptKind, sum, Receipt_new::PAYMENT_CASHLESS)
                              : pay_by_card_success(receiptKind, sum, Receipt_new::PAYMENT_CASHLESS);
}

bool Menu::terminalAmountFits(uint64_t sum)
{
    // The PAX operations take a signed 32-bit amount, so callers ask here before they cast:
    // 2147483647 passes, 2147483648 is refused with a message instead of wrapping.
    if (sum <= static_cast<uint64_t>(INT32_MAX))
        return true;
    logERR_c(0, "%s sum %llu does not fit the terminal", "terminalAmountFits", static_cast<unsigned long long>(sum));
    if (lcd)
        lcd->lcd_draw_info_mess(cp866({"", "Неверные", "параметры"}), NOTIFICATION_WARNING, "");
    wait(KEY_ENTER, KEY_CANCEL, kTwoSecondsUs);
    return false;
}

void Menu::terminalNoAnswer()
{
    if (lcd)
        lcd->lcd_draw_info_mess(cp866({"Нет", "ответа", "от", "терминала"}), NOTIFICATION_WARNING, "");
    wait(KEY_ENTER, KEY_CANCEL, kTwoSecondsUs);
}

// Returns kApproved for a paid receipt and 0 when the step ended unpaid. With nothing left to pay
// there is no sum screen and no confirmation: the terminal is called at once.
int Menu::pay_by_card_integ_term()
{
    if (!goods || !goods->positions || !keypad) {
        logERR_c(0, "%s Null ptr!", "pay_by_card_integ_term");
        return 0;
    }
    ScannerPaused paused(*this);
    Positions& positions = *goods->positions;
    // Comes before the tests of to_pay, because cardStepSum recalculates the receipt.
    const uint64_t sum = cardStepSum();
    const uint8_t type = receipt.TYPE;
    if (positions.to_pay != 0 && lcd)
        lcd->draw_total_summ_for_card_payment(type == Receipt_new::PURHASE ? 3 : 1, sum,
                                              payment_msg_get(Receipt_new::PAYMENT_CASHLESS));
    // Starts as neither 0 nor kApproved, so a round with an unknown terminal type does not end the
    // loop by accident.
    int result = -1;
    for (;;) {
        if (positions.to_pay != 0) {
            // A return of -1 means no key yet. Keys other than Enter and cancel are ignored, so a
            // stray press does not start a payment.
            const int key = keypad->key1_get(0);
            if (key == -1)
                continue;
            if (key == KEY_CANCEL)
                return 0;
            if (key != KEY_ENTER)
                continue;
        }
        switch (config.TERMINAL_MODE) {
        case 2:
        case 3: result = payByPax(type, sum); break;
        case 4: result = payByBrisel(type, sum); break;
        default:
            logERR_c(0, "%s unknown pinpad type!", "pay_by_card_integ_term");
            // With nothing to wait for, another round would only log again.
            if (positions.to_pay == 0)
                return 0;
            break;
        }
        // Other results lead back to the key prompt, where Enter tries again and cancel gives up.
        if (result == 0 || result == kApproved)
            return result;
    }
}

// Once the card is charged, either a receipt is completed or the charge is cancelled. A failed
// slip print or a failed receipt therefore leads to the automatic cancellation and a result of 0,
// and kApproved is returned only when both steps went through.
int Menu::payByPax(int receiptKind, uint64_t sum)
{
    static const char* const op = "payByPax";
    logDBG_c(0, "%s", op);
    int result = 0;
    if (!terminalAmountFits(sum)) {
        logDBG_c(0, "%s result: %d", op, result);
        return result;
    }
    const int32_t amount = static_cast<int32_t>(sum);
    // Prepared as FAILED with no authorization code; the code is filled in once the terminal
    // approves.
    SlipsDB::StatusOp status{"", std::to_string(static_cast<unsigned long long>(sum)), "FAILED"};
    try {
        const AmI* ami = AmI::instance(config.ARTICLE);
        // For these articles the receipt is not completed here, the slip is printed only with
        // atp.paperTicket set, and the shift is stored as 1.
        const bool transport = ami->aBus() || ami->aCourier();
        if (lcd)
            lcd->lcd_draw_info_mess(cp866({"Следуйте", "инструкциям", "на терминале"}), NOTIFICATION_INTEG_TERM_MSG,
                                    "");
        SmartSale::Response answer;
        loader(true);
        const int paid = SmartSale::instance()->pay(amount, answer);
        loader(false);
        if (paid != 1 || answer.status != 1) {
            error_handler(answer.textResponse);
        } else {
            // Stays true when there is no slip text or no slip is wanted, so only a print that was
            // tried and failed counts against the payment.
            bool printed = true;
            if (!answer.receipt.empty()) {
                status.authorizationCode = answer.authCode;
                // Stored before the printing and the receipt, and cleared once both are done. A
                // payment broken off in between leaves its row behind with the amount and the
                // authorization code.
                slipsDb.add(&status);
                if (!transport || ami->atp.paperTicket)
                    printed = print_slip(answer.receipt) == 1;
                // Keeps what a later return needs: the reference number to find the payment, the
                // authorization code to send back, and the shift as decimal text to choose between
                // cancellation and refund.
                SlipsDB::Slip slip{answer.hostDateTime, answer.authCode, answer.pan, answer.refNumber,
                                   std::to_string(transport ? 1LL : currentShiftNumber())};
                slipsDb.add(&slip);
            }
            // The 4 is just a non-zero start, which stands when no receipt is due here. A failed
            // print gives 0 and skips the receipt; otherwise the result of completeCardReceipt
            // replaces it.
            int completed = printed ? 4 : 0;
            if (!transport && printed)
                completed = completeCardReceipt(static_cast<uint8_t>(receiptKind), sum);
            if (completed == 0) {
                if (lcd)
                    lcd->lcd_draw_info_mess(cp866({"", "Выполняется", "автоотмена"}), NOTIFICATION_WARNING, "");
                // Keeps the notice on the screen for five seconds before the cancellation takes
                // over the terminal.
                Platform_SleepTicks(Platform_MsToTicks(kAutoCancelNoticeMs));
                // The result stays 0 whether or not the cancellation succeeds; a failure adds the
                // message that the money must be returned by hand.
                if (emergency_cancel(amount) != 0)
                    autoCancelFailed();
            } else {
                slipsDb.clearStatTbl();
                result = kApproved;
            }
        }
    } catch (const TerminalExc& e) {
        logTerminalExc(op, e);
        // The exception may have come while the busy indicator was on, so it is switched off
        // before the message.
        loader(false);
        terminalNoAnswer();
        result = 0;
    }
    logDBG_c(0, "%s result: %d", op, result);
    return result;
}

void Menu::autoCancelFailed()
{
    // The card stays charged for a receipt that was not made: the cashier
    // must settle it on the terminal by hand.
    if (lcd)
        lcd->lcd_draw_info_mess(cp866({"Автоотмена", "не выполнена!", "Верните оплату", "на терминале"}),
                                NOTIFICATION_WARNING, "");
    wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
}

// The payment is identified by the reference number the cashier types in, looked up among the
// stored slips. The money goes back first and the receipt is made after it, so a refusal by the
// terminal leaves no receipt behind.
int Menu::pay_by_card_revert_integ_term()
{
    static const char* const op = "pay_by_card_revert_integ_term";
    if (!goods || !goods->positions || !keypad) {
        logERR_c(0, "%s Null ptr!", op);
        return 0;
    }
    ScannerPaused paused(*this);
    const uint64_t sum = cardStepSum();
    const uint8_t type = receipt.TYPE;
    // A zero sum needs no confirmation and goes straight to the reference number.
    if (sum != 0) {
        if (lcd)
            lcd->draw_total_summ_for_card_payment(type == Receipt_new::RETURN ? 2 : 4, sum,
                                                  payment_msg_get(Receipt_new::PAYMENT_CASHLESS));
        for (;;) {
            const int key = keypad->key1_get(0);
            if (key == KEY_CANCEL)
                return 0;
            if (key == KEY_ENTER)
                break;
        }
    }
    CorrectionData& entry = correctionData;
    // Clears the shared entry, so that no value or setting from an earlier input carries over.
    entry = CorrectionData{};
    entry.caption = toCp866("Введите номер   ссылки");
    entry.keypadMode = 4;
    entry.maxLength = 16;
    const int key = getDataPro(entry, false);
    if (key == KEY_CANCEL)
        return 0;
    // A key other than Enter leaves the number empty, and the lookup below then rejects it as a
    // wrong reference.
    std::string rrn = key == KEY_ENTER ? entry.value : std::string();
    if (rrn.size() > 16)
        rrn.resize(16);
    const long long shift = currentShiftNumber();
    SlipsDB::Slip slip;
    // An empty entry names no payment, not even a slip stored without its number.
    if (rrn.empty() || !slipsDb.findSlip("RRN", rrn, &slip)) {
        if (lcd)
            lcd->lcd_draw_info_mess(cp866({"Неверный", "номер", "ссылки"}), NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
        return 0;
    }
    // The shift decides the operation: a slip stored with "57" is cancelled while shift 57 is
    // current and refunded from shift 58 on.
    const bool sameShift = leadingNumber(slip.shiftNum) == shift;
    switch (config.TERMINAL_MODE) {
    case 2:
    case 3: {
        if (!terminalAmountFits(sum))
            return 0;
        if (lcd)
            lcd->lcd_draw_info_mess(cp866({"Следуйте", "инструкциям", "на терминале"}), NOTIFICATION_INTEG_TERM_MSG,
                                    "");
        try {
            SmartSale::Response answer;
            // The answer object also carries the request: these two fields tell the terminal which
            // payment is meant and must be set before the call.
            answer.refNumber = slip.rrn;
            answer.authCode = slip.authorizationCode;
            const int32_t amount = static_cast<int32_t>(sum);
            SmartSale* pax = SmartSale::instance();
            if (sameShift)
                pax->cancel(amount, answer);
            else
                pax->revert(amount, answer);
            if (answer.status != 1) {
                error_handler(answer.textResponse);
                return 0;
            }
            // The print result is not used: the money is already on its way back, so the receipt
            // follows even without a slip.
            print_slip(answer.receipt);
            return completeCardReceipt(type, sum);
        } catch (const TerminalExc& e) {
            logTerminalExc(op, e);
            terminalNoAnswer();
            return 0;
        }
    }
    case 4: {
        Brisel::TermFuncData data(sameShift ? Brisel::CANCEL : Brisel::REFUND);
        data.setAmount(sum);
        data.rrn = slip.rrn;
        // A replacement installed in peripheryCalls takes precedence over the menu's own
        // briselWrapper.
        const Brisel::Response answer = peripheryCalls.briselWrapper ? peripheryCalls.briselWrapper(data)
                                                                     : briselWrapper(data);
        if (answer.code != Brisel::CODE_OK)
            return 0;
        return completeCardReceipt(type, sum);
    }
    default: logERR_c(0, "%s unknown pinpad type!", op); return 0;
    }
}

// ---- PAX slips, errors, reconciliation and service operations ----

int Menu::print_slip(const std::string& text)
{
    int err = 0;
    // Converted before the split, so the lines go to the printer in its own encoding. Returns 1
    // once the copies are printed, and 0 without a first marker, without a printer or when the
    // printer is not ready.
    const std::vector<std::string> copies = slipCopies(EncodeConvertor().UTF8toCP866(text, &err));
    if (copies.empty()) {
        logERR_c(0, "Empty reseipt data from pinpad!");
        return 0;
    }
    if (!printer)
        return 0;
    // Held for the whole slip, so that another slip cannot come between its copies.
    std::lock_guard<std::mutex> lock(slipPrintMutex);
    for (const std::string& copy : copies) {
        // Asked before each copy, since the paper may run out between them. The slip then counts
        // as failed although the first copy is already out.
        if (!printerIsOK()) {
            paperPlease();
            return 0;
        }
        printer->setFont(Printer::FONT_BODY, false);
        for (const std::string& line : Convert::splitString(copy, '\n')) {
            printer->printer_buf_load(line.c_str());
            printer->printer_line_feed(1);
        }
        printer->print_buffer(false);
    }
    return 1;
}

void Menu::printSlipIfReady(const std::string& text)
{
    if (text.empty())
        return;
    bool ready;
    {
        // Held in a block of its own: print_slip locks the same mutex, which is not recursive, so
        // it must be free again before that call.
        std::lock_guard<std::mutex> lock(slipPrintMutex);
        ready = printerIsOK();
    }
    // A printer that is not ready drops the slip quietly, without the paper request print_slip
    // would make. This suits callers whose operation stands with or without a slip.
    if (ready)
        print_slip(text);
}

int Menu::recon_total()
{
    static const char* const op = "recon_total";
    try {
        SmartSale::Response answer;
        // Only a result of 1 counts as reconciled. Another result and an exception both end in the
        // log line below and -1; the exception also shows the no-answer message.
        if (SmartSale::instance()->checkResult(answer) == 1) {
            if (!answer.receipt.empty())
                print_slip(answer.receipt);
            return 0;
        }
    } catch (const TerminalExc& e) {
        logTerminalExc(op, e);
        terminalNoAnswer();
    }
    logERR_c(0, "Failed to exec pinpad operation!");
    return -1;
}

// Cancels the charge payByPax has just made, so the amount must be the one that was paid. Returns
// 0 when the terminal confirms and -1 otherwise, upon which payByPax asks the cashier to settle it
// by hand.
int Menu::emergency_cancel(int amount)
{
    try {
        SmartSale::Response answer;
        const int done = SmartSale::instance()->cancelError(amount, answer);
        logERR_c(0, "Status errror cancel %d \n", answer.status);
        if (done != 1)
            return -1;
        // The cancellation is complete at this point, so a slip that cannot be printed does not
        // change the result.
        printSlipIfReady(answer.receipt);
        return 0;
    } catch (const TerminalExc& e) {
        logTerminalExc("emergency_cancel", e);
        terminalNoAnswer();
        return -1;
    }
}

void Menu::error_handler(const std::string& text)
{
    // A refusal without a text is shown as no answer from the terminal.
    if (text.empty()) {
        terminalNoAnswer();
        return;
    }
    std::istringstream words(text);
    std::vector<std::string> lines;
    std::string word;
    int err = 0;
    // Puts one word on each line and stops at four: "Card declined by bank today" shows the first
    // four words and drops the last.
    while (lines.size() < 4 && words >> word)
        lines.push_back(EncodeConvertor().UTF8toCP866(word, &err));
    if (lcd)
        lcd->lcd_draw_info_mess(lines, NOTIFICATION_WARNING, "");
    wait(KEY_ENTER, KEY_CANCEL, kTwoSecondsUs);
}

// The code is an index into the table: 1 runs operation 21 in mode 2, and 5 runs operation 23. Row
// 4 is a filler that keeps the later rows in place, as code 4 goes to checkConnection instead.
int Menu::term_ad_operations(int code)
{
    // Key loading (21) in its three modes, then the parameter loading,
    // their information and the EMV data; code 4 is the connection check.
    static const struct {
        int operation;
        int mode;
    } kOperations[] = {{21, 1}, {21, 2}, {21, 3}, {22, 0}, {0, 0}, {23, 0}, {24, 0}};
    if (lcd)
        lcd->lcdSetLoaderStrings(toCp866("Идет"), toCp866("выполнение"), toCp866("операции"), NOTIFICATION_LOADING);
    loader(true);
    SmartSale::Response answer;
    int result = 0;
    try {
        // A code outside 0 to 6 would read past the table. It leaves the result at 0 and the text
        // empty, which ends in the no-answer message.
        if (code >= 0 && code <= 6) {
            SmartSale* pax = SmartSale::instance();
            result = code == 4 ? pax->checkConnection(answer)
                               : pax->execAdd(kOperations[code].operation, answer, kOperations[code].mode,
                                              kAddOperationPause);
        }
    } catch (const TerminalExc& e) {
        logTerminalExc("term_ad_operations", e);
        loader(false);
        terminalNoAnswer();
        return 0;
    }
    loader(false);
    if (result != 1 || answer.status != 1) {
        error_handler(answer.textResponse);
        return result;
    }
    printSlipIfReady(answer.receipt);
    if (lcd)
        lcd->lcd_draw_info_mess(cp866({"Операция", "выполена", "успешно"}), NOTIFICATION_OK, "");
    wait(KEY_ENTER, KEY_CANCEL, kTwoSecondsUs);
    if (code == 3) {
        // New parameters take effect on a fresh connection.
        SmartSale::releaseInstance();
        SmartSale::instance();
    }
    return 1;
}
