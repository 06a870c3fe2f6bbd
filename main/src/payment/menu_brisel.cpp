// The Brisel terminal flows of the menu: one function with its screens and
// slip, the card payment of a receipt, the date setting, the transport-card
// validation, the link test, the slip printing and the link set-up. All run
// on the menu thread; the terminal mutex is held for a whole function or
// set-up (screens and waits included), so the wrapper is never entered from
// inside another.
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "constants.h"
#include "counters.h"
#include "menu.h"
#include "printer.h"
#include "slipsDB.h"

namespace {

// Drives the terminal functions from the menu: it shows a screen, runs the function, prints the
// slip and shows the outcome. Most flows go through briselWrapper, which holds terminalMutex for
// its whole run; connectBrisel takes the same mutex itself and so calls the bridge directly. The
// pointer brisel is null while no terminal is connected. A payment also completes the receipt and
// records the slip, and is reversed if the receipt fails.
constexpr long long kOneSecondUs = 1000000;
constexpr long long kThreeSecondsUs = 3000000;

std::vector<std::string> lines(std::initializer_list<const char*> utf8)
{
    std::vector<std::string> out;
    for (const char* line : utf8)
        out.push_back(toCp866(line));
    return out;
}

}  // namespace

// Takes the mutex and releases it on return, so a flow may call it several times in a row but must
// not hold terminalMutex itself.
Brisel::Response Menu::briselWrapper(const Brisel::TermFuncData& data)
{
    std::lock_guard<std::mutex> lock(terminalMutex);
    Brisel::Response result;
    if (!brisel) {
        lcd->lcd_draw_info_mess(lines({"", "Терминал", "не подключен"}), NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
        result.code = Brisel::CODE_NOT_CONNECTED;
        return result;
    }
    lcd->lcd_draw_info_mess(Brisel::getTermFuncMsg(data.func), NOTIFICATION_INTEG_TERM_MSG, "");
    loader(true);
    result = brisel->exec(data);
    loader(false);
    const bool ticketSlip = data.func == Brisel::PURCHASE || data.func == Brisel::TC_PURCHASE;
    const AmI* ami = AmI::instance(config.ARTICLE);
    // Only payment slips are held back, and only in bus mode with paper tickets off; slips of
    // refunds, reports and the like are still printed.
    const bool withheld = ticketSlip && ami->aBus() && !ami->atp.paperTicket;
    // exec clears the receipt at its start, so this is the slip of the function just run, or
    // empty.
    const std::string slip = brisel->getLastReceipt();
    if (!withheld && !slip.empty())
        printBriselSlip(slip);
    // A first tap is shown as a success here, but payByBrisel does not accept it as a payment.
    const bool ok = result.code == Brisel::CODE_OK || result.code == Brisel::CODE_FIRST_TAP;
    lcd->lcd_draw_info_mess(Brisel::getCodeMsg(result.code), ok ? NOTIFICATION_OK : NOTIFICATION_WARNING, "");
    wait(KEY_ENTER, KEY_CANCEL, kOneSecondUs);
    return result;
}

// Returns 242 when the card was charged and the receipt completed, otherwise 0. A sum above the
// 32-bit range is refused inside exec before the card is touched.
uint8_t Menu::payByBrisel(uint8_t receiptKind, uint64_t sum)
{
    Brisel::TermFuncData purchase(Brisel::PURCHASE);
    purchase.setAmount(sum);
    const Brisel::Response answer = briselWrapper(purchase);
    if (answer.code != Brisel::CODE_OK)
        return 0;
    // Stages 0 and 1 complete the receipt by the "ease" variant and take the shift number from the
    // counters; other stages ask the fiscal module.
    const bool study = config.STAGE == 0 || config.STAGE == 1;
    const int completed = study ? pay_by_card_success_ease(receiptKind, sum, 2) : pay_by_card_success(receiptKind, sum, 2);
    if (completed == 0) {
        // The card was charged for a receipt that will not be: give it back.
        briselWrapper(Brisel::TermFuncData(Brisel::REVERSAL_LAST));
        return 0;
    }
    // Stays 0 when the counters or the module are absent; the slip is recorded all the same, since
    // the payment is already done.
    long long shift = 0;
    if (study) {
        shift = counters ? counters->get(CURR_SHIFT_NUM) : 0;
    } else if (const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr) {
        // The parameters are refreshed before the shift number is read from them.
        rus->getFSshiftParam();
        shift = rus->shift_num_get();
    }
    SlipsDB::Slip slip{"", "", answer.pan, answer.rrn, std::to_string(shift)};
    slipsDb.add(&slip);
    return 242;
}

void Menu::briselSetDateTime()
{
    Brisel::TermFuncData data(Brisel::SET_DATE_TIME);
    data.date = Brisel::getCurrentDateStr();
    data.time = Brisel::getCurrentTimeStr();
    briselWrapper(data);
}

// Shows the card data only after CODE_OK or a first tap; for other codes the wrapper has already
// shown the reason.
void Menu::briselTcValidate()
{
    const Brisel::Response answer = briselWrapper(Brisel::TermFuncData(Brisel::TC_VALIDATE));
    if (answer.code != Brisel::CODE_OK && answer.code != Brisel::CODE_FIRST_TAP)
        return;
    const Brisel::Response::TrasportCard& card = answer.transportCard;
    std::vector<std::string> text;
    if (card.cardNumber > 0) {
        text.push_back(toCp866("Карта:"));
        text.push_back(std::to_string(card.cardNumber));
    }
    // The funds are printed as the terminal sent them; an empty text is shown as "0.00".
    text.push_back(toCp866("Доступно ") + (card.availableFunds.empty() ? "0.00" : card.availableFunds) +
                   toCp866(" руб."));
    if (card.cardEndDate > 0)
        text.push_back(toCp866("До ") + std::to_string(card.cardEndDate));
    // A negative count hides its line, while 0 is shown as no trips left.
    if (card.cardMotorCtr >= 0)
        text.push_back(std::to_string(card.cardMotorCtr) + toCp866(" поездок НГПТ"));
    if (card.cardSubwayCtr >= 0)
        text.push_back(std::to_string(card.cardSubwayCtr) + toCp866(" поездок метро"));
    scroll_screen(text, scrollWrapMask);
}

// Goes from near to far: the bridge, the terminal, then the bank. The first failure ends the
// chain, so the bank is not tried through a terminal that does not answer. The wrapper shows its
// own outcome for each test before the summary appears.
void Menu::checkBriselConnection()
{
    if (!brisel) {
        lcd->lcd_draw_info_mess(lines({"", "Терминал", "не подключен"}), NOTIFICATION_WARNING, "");
    } else if (briselWrapper(Brisel::TermFuncData(Brisel::TEST_CONNECTION)).code != Brisel::CODE_OK) {
        lcd->lcd_draw_info_mess(lines({"Нет", "ответа", "от терминала"}), NOTIFICATION_WARNING, "");
    } else if (briselWrapper(Brisel::TermFuncData(Brisel::TEST_CONNECTION_WITH_HOST)).code != Brisel::CODE_OK) {
        lcd->lcd_draw_info_mess(lines({"Нет", "ответа", "от банка"}), NOTIFICATION_WARNING, "");
    } else {
        lcd->lcd_draw_info_mess(lines({"Терминал", "успешно", "подключен"}), NOTIFICATION_OK, "");
    }
    wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
}

// Without a printer the slip is dropped silently. The library's text is UTF-8 and is converted for
// the printer.
void Menu::printBriselSlip(const std::string& slip)
{
    if (!printer)
        return;
    int err = 0;
    const std::string text = EncodeConvertor().UTF8toCP866(slip, &err);
    printer->printMessage(text, Printer::FONT_SMALL, 1);
}

void Menu::connectBrisel(const std::string& node)
{
    std::lock_guard<std::mutex> lock(terminalMutex);
    auto bridge = std::make_unique<Brisel>(node, 115200, 4096);
    Brisel::configureLibrary();
    // The settings file is written before the link is tested, so it names the new node even if the
    // test fails.
    bridge->createIni();
    // Replaces and destroys any earlier bridge, so a failed test below leaves no terminal
    // connected.
    brisel = std::move(bridge);
    // Called directly, because briselWrapper would lock the mutex already held here.
    if (brisel->exec(Brisel::TermFuncData(Brisel::TEST_CONNECTION)).code == Brisel::CODE_OK) {
        // Set only after the terminal has answered; a failed test leaves the mode as it was.
        editConfig.TERMINAL_MODE = 4;
        lcd->lcd_draw_info_mess(lines({"Терминал", "успешно", "подключен"}), NOTIFICATION_OK, "");
    } else {
        lcd->lcd_draw_info_mess(lines({"Нет", "ответа", "от терминала"}), NOTIFICATION_WARNING, "");
        brisel.reset();
    }
    wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
}
