// The PAX pinpad as the integrated terminal of a running Varno: paxsim on
// the root's dev/ttyPos0, TERMINAL_MODE in the stored configuration. A sale
// paid "cashless" is charged on the pinpad after the card screen's Enter and
// fiscalised with its slip's two copies printed, the shift close reconciles;
// a slip that cannot print cancels the payment automatically, which the
// pinpad carries out or declines; a declined or silent pinpad leaves the
// receipt unpaid; a return cancels the payment of this shift its reference
// number finds and refunds one of an earlier shift; without a terminal there
// is no cashless entry and the external terminal's Enter makes the receipt;
// the terminal type item finds a Brisel terminal on its USB node, the
// pinpad on either line, or tells it is not found; the state item keeps it, turns it off or saves nothing. Keys
// through keypress, screens as events and pictures; the bridge's pauses go
// with the jumped clock.
#include "briselsim/briselsim.h"
#include "varno_card_fixture.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>
namespace {

// The status bar masked: its clock and the icons its thread draws.
const std::string kBarMask = "0,0,480,30";

}  // namespace

TEST_F(VarnoPax, CashlessSaleIsChargedOnThePinpadThenFiscalisedAndTheShiftCloseReconciles)
{
    startInSale(3);
    ASSERT_FALSE(HasFatalFailure());
    // The start-up found the pinpad on its line.
    ASSERT_TRUE(WaitForVarnoLog(root_, "connect to device:")) << diagnostics() << terminalRecords();
    addTwoLines();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(pressFor("KEY_ENTER", "1. Наличными")) << diagnostics();
    EXPECT_TRUE(eventsHoldAfter(events().rfind("1. Наличными"), "2. Безналичными"));
    const size_t list = events().size();
    ASSERT_TRUE(pressFor("KEY_2", "NOTIFICATION_SALE_CONFIRM")) << diagnostics();
    EXPECT_TRUE(eventsHoldAfter(list, "185")) << events().substr(list);
    EXPECT_TRUE(pax_->journal().empty()) << "nothing asked before the cashier's Enter";

    const size_t card = events().size();
    press("KEY_ENTER");
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return VarnoLog(root_).find("Save receipts in data base OK!") !=
                                                     std::string::npos; }))
        << diagnostics() << terminalRecords();
    EXPECT_TRUE(eventsHoldAfter(card, "инструкциям"));
    EXPECT_EQ((std::vector<std::string>{"1 18550"}), PaxOperations(*pax_)) << terminalRecords();
    // The farewell goes with a key; the sale screen starts the next receipt.
    ASSERT_TRUE(waitEvents(card, "Отдайте")) << events().substr(card);
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << events().substr(card);

    // The slip's two copies, each a document of its own, beside the receipt.
    waitForPage("КОПИЯ КАССИРА");
    waitForPage("Bread");  // the receipt comes after its slip
    const std::string paper = pages();
    EXPECT_EQ(1u, countOf(paper, "КОПИЯ КЛИЕНТА")) << paper;
    EXPECT_EQ(1u, countOf(paper, "КОПИЯ КАССИРА")) << paper;
    size_t client = 0, cashier = 0;
    for (const std::string& name : pageFiles(".txt")) {
        const std::string page = ReadWholeFile(name);
        if (page.find("КОПИЯ КЛИЕНТА") != std::string::npos)
            client = page.find("КОПИЯ КАССИРА") == std::string::npos ? 1 : 2;
        if (page.find("КОПИЯ КАССИРА") != std::string::npos)
            cashier = page.find("КОПИЯ КЛИЕНТА") == std::string::npos ? 1 : 2;
    }
    EXPECT_EQ(1u, client) << "the client's copy alone on its page\n" << paper;
    EXPECT_EQ(1u, cashier) << "the cashier's copy alone on its page\n" << paper;
    EXPECT_NE(std::string::npos, paper.find("БЕЗНАЛИЧНЫМИ")) << paper;

    // The slip store: the slip of this shift, no operation left pending.
    EXPECT_EQ("427638******5678|1\n", slips("SELECT PAN, SHIFT_NUM FROM SLIPS;"));
    EXPECT_EQ("0\n", slips("SELECT COUNT(*) FROM OPS_STATUSES;"));
    const std::string fd = SqliteRows(receiptsDb(), "SELECT FD_NUMBER FROM RECEIPTS;");
    ASSERT_EQ(1u, countOf(fd, "\n")) << fd;

    // The shift close reconciles the pinpad's totals and prints their slip.
    ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << diagnostics();
    ASSERT_TRUE(openMenu({"Смена", "Закрыть смену"})) << menuTrail_;
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(card, "NOTIFICATION_CLOSE_SHIFT"); }))
        << diagnostics() << terminalRecords();
    const std::vector<std::string> ops = requested();
    EXPECT_EQ(1, std::count(ops.begin(), ops.end(), "59")) << ::testing::PrintToString(ops);
    waitForPage("ИТОГИ СОВПАЛИ");
    EXPECT_EQ(2u, countOf(pages(), "СВЕРКА ИТОГОВ")) << pages();

    // The storage holds the receipt paid by card only.
    const std::vector<fiscal::Tlv> tlvs = paidByCardInTheArchive(fd);
    const fiscal::Tlv* cash = fiscal::Find(tlvs, 1031);
    EXPECT_TRUE(cash == nullptr || fiscal::Le(cash->value) == 0);
}

// The paper runs out once the card screen is up: the approved payment's slip
// cannot print, so the payment is cancelled automatically, the request
// carrying its amount only (the terminal undoes its last payment). A pinpad
// that carries the cancellation out leaves the card uncharged; one that
// declines it makes the cashier be told the card stays charged. Either way
// no receipt is made and the slip with its operation's FAILED row stay.
class VarnoPaxAutoCancel : public VarnoPax, public ::testing::WithParamInterface<bool> {
protected:
    bool configurePax(paxsim::Options& o) const override
    {
        VarnoPax::configurePax(o);
        if (!GetParam()) {
            o.decline = 1;
            o.declineOperation = 53;
        }
        return true;
    }
};

TEST_P(VarnoPaxAutoCancel, SlipThatCannotPrintCancelsTheApprovedPaymentAndMakesNoReceipt)
{
    const bool terminalCancels = GetParam();
    startInSale(3);
    ASSERT_FALSE(HasFatalFailure());
    addTwoLines();
    ASSERT_FALSE(HasFatalFailure());
    toCardScreen();
    ASSERT_FALSE(HasFatalFailure());
    printsim_.stop();
    fiscal::StartPrintsim(printsim_, root_, env(), {"--no-paper"});

    const size_t card = events().size();
    press("KEY_ENTER");
    // The printer's error goes with the clock; the notice stays 5 s of it,
    // which stand still for its picture.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(card, "автоотмена"); }))
        << diagnostics() << terminalRecords();
    const size_t notice = events().size();
    if (terminalCancels)
        ExpectVarnoScreenSettles(root_, "pax_auto_cancel", kBarMask);
    // Back on the sale screen with the receipt once the cancellation ended.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(notice, "salesListScreen"); }))
        << events().substr(card) << terminalRecords();

    const std::vector<std::string> ops = requested();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{"1 18550", "53 18550"}),
              std::vector<std::string>(ops.end() - 2, ops.end()))
        << ::testing::PrintToString(ops);
    const paxsim::Fields cancel = PaxRequests(*pax_).back();
    EXPECT_EQ(nullptr, paxsim::Find(cancel, 13)) << "the cancellation sends the amount only";
    EXPECT_EQ(nullptr, paxsim::Find(cancel, 14)) << "the cancellation sends the amount only";
    const std::vector<paxsim::JournalEntry> journal = pax_->journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(terminalCancels, journal[0].reversed) << "the payment undone";
    EXPECT_EQ(terminalCancels ? 2u : 1u, journal.size()) << terminalRecords();

    const std::string after = events().substr(card);
    const size_t paper = after.find("принтера");
    EXPECT_NE(std::string::npos, paper) << after;
    EXPECT_LT(paper, after.find("автоотмена")) << "the printer's error first";
    EXPECT_NE(std::string::npos, after.find("Выполняется")) << after;
    const size_t warning = after.find("не выполнена!");
    EXPECT_EQ(!terminalCancels, warning != std::string::npos) << after;
    if (!terminalCancels) {
        EXPECT_LT(after.find("автоотмена"), warning);
        EXPECT_NE(std::string::npos, after.find("Верните оплату", warning)) << after;
    }

    // The slip and its operation's FAILED row stay; no receipt anywhere.
    EXPECT_EQ("427638******5678\n", slips("SELECT PAN FROM SLIPS;"));
    EXPECT_EQ("300001|18550|FAILED\n", slips("SELECT AUTHORIZATION_CODE, AMOUNT, STATUS FROM OPS_STATUSES;"));
    EXPECT_EQ("0\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS;"));
    expectNoReceiptInTheArchive();
}

INSTANTIATE_TEST_SUITE_P(Terminal, VarnoPaxAutoCancel, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "cancels" : "declines";
                         });

// A payment the pinpad declines shows the first four words of its text, one
// per line; a pinpad fallen silent shows the no-answer message. Each time
// the receipt stays on the sale screen unpaid and nothing is stored.
class VarnoPaxDecline : public VarnoPax {
protected:
    bool configurePax(paxsim::Options& o) const override
    {
        VarnoPax::configurePax(o);
        o.decline = 1;
        o.declineOperation = 1;
        o.declineText = "ОТКАЗ КАРТА НЕ ОБСЛУЖИВАЕТСЯ БАНКОМ ЭМИТЕНТОМ";
        return true;
    }
    // Enter on the card screen; true once `text` is shown (`shown` the
    // events' size then), the clock moved on only until then.
    bool payUntil(const std::string& text, size_t& mark, size_t& shown)
    {
        mark = events().size();
        press("KEY_ENTER");
        const bool ok = DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, text); });
        shown = events().size();
        return ok;
    }
    // The message's 2 s end, back to the receipt.
    bool backToReceipt(size_t shown)
    {
        return DriveClockUntil(root_, [&] { return eventsHoldAfter(shown, "salesListScreen"); }) &&
               eventsHoldAfter(shown, "Bread");
    }
    void expectNothingStored()
    {
        EXPECT_TRUE(pax_->journal().empty()) << terminalRecords();
        EXPECT_EQ("0|0\n", slips("SELECT (SELECT COUNT(*) FROM SLIPS), (SELECT COUNT(*) FROM OPS_STATUSES);"));
        EXPECT_EQ("0\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS;"));
    }
};

TEST_F(VarnoPaxDecline, DeclinedOrSilentPinpadLeavesTheReceiptUnpaid)
{
    startInSale(3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForVarnoLog(root_, "connect to device:")) << diagnostics() << terminalRecords();
    addTwoLines();
    ASSERT_FALSE(HasFatalFailure());
    toCardScreen();
    ASSERT_FALSE(HasFatalFailure());
    ExpectVarnoScreenSettles(root_, "pax_card_total", kBarMask);

    size_t mark = 0, shown = 0;
    ASSERT_TRUE(payUntil("ОБСЛУЖИВАЕТСЯ", mark, shown)) << events().substr(mark) << terminalRecords();
    ExpectVarnoScreenSettles(root_, "pax_declined", kBarMask);
    const std::string declined = events().substr(mark);
    const size_t first = declined.find("\"ОТКАЗ\"");
    EXPECT_NE(std::string::npos, first) << declined;
    EXPECT_LT(first, declined.find("\"КАРТА\""));
    EXPECT_LT(declined.find("\"КАРТА\""), declined.find("\"НЕ\""));
    EXPECT_EQ(std::string::npos, declined.find("БАНКОМ")) << "the fifth word is dropped";
    ASSERT_TRUE(backToReceipt(shown)) << events().substr(mark);
    expectNothingStored();

    // The pinpad falls silent: the exchange's time-outs go with the clock.
    pax_->SetSilent(-1);
    toCardScreen();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(payUntil("терминала", mark, shown)) << events().substr(mark) << terminalRecords();
    ExpectVarnoScreenSettles(root_, "pax_no_answer", kBarMask);
    EXPECT_TRUE(eventsHoldAfter(mark, "ответа"));
    ASSERT_TRUE(backToReceipt(shown)) << events().substr(mark);
    expectNothingStored();
    expectNoReceiptInTheArchive();
}

// Without a terminal (mode 0) the payment list offers no cashless entry; with
// the external terminal (mode 1) the card screen and the cashier's Enter make
// the cashless receipt, and the pinpad on its line is never asked.
class VarnoPaxMode : public VarnoPax, public ::testing::WithParamInterface<int> {};

TEST_P(VarnoPaxMode, PaymentListAndCardScreenFollowTheTerminalMode)
{
    const int mode = GetParam();
    startInSale(mode);
    ASSERT_FALSE(HasFatalFailure());
    addTwoLines();
    ASSERT_FALSE(HasFatalFailure());
    const size_t sale = events().size();
    ASSERT_TRUE(pressFor("KEY_ENTER", "1. Наличными")) << diagnostics();
    EXPECT_EQ(mode != 0, eventsHoldAfter(sale, "2. Безналичными")) << events().substr(sale);
    EXPECT_EQ(mode == 0, eventsHoldAfter(sale, "2. Аванс")) << events().substr(sale);
    if (mode == 0)
        return;
    ASSERT_TRUE(pressFor("KEY_2", "NOTIFICATION_SALE_CONFIRM")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте")) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    EXPECT_TRUE(pax_->records().empty()) << terminalRecords();
    const std::string fd = SqliteRows(receiptsDb(), "SELECT FD_NUMBER FROM RECEIPTS;");
    ASSERT_EQ(1u, countOf(fd, "\n")) << fd;
    paidByCardInTheArchive(fd);
}

INSTANTIATE_TEST_SUITE_P(Modes, VarnoPaxMode, ::testing::Values(0, 1));

// A return paid back by card: the reference number is asked for, one the
// slip store does not hold is refused, the payment of this shift is
// cancelled on the pinpad with its stored codes and one of the shift before
// (the pinpad's, its slip row written here) is refunded; each time the
// return receipt follows.
class VarnoPaxReturn : public VarnoPax {
protected:
    bool configurePax(paxsim::Options& o) const override
    {
        VarnoPax::configurePax(o);
        o.earlier = {{1, 20000, "200001", "099999999999", true, false}};
        return true;
    }
};

TEST_F(VarnoPaxReturn, ReturnCancelsThePaymentOfThisShiftAndRefundsOneOfAnEarlierShift)
{
    startInSale(3, true);
    ASSERT_FALSE(HasFatalFailure());
    size_t mark = 0;
    sellByCard(1, mark);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitEvents(mark, "Отдайте")) << events().substr(mark);
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    ASSERT_EQ("100000000001|300001|2\n", slips("SELECT RRN, AUTHORIZATION_CODE, SHIFT_NUM FROM SLIPS;"));
    ASSERT_EQ("", slips("INSERT INTO SLIPS VALUES ('20261227183000', '200001', '427638******4321', '099999999999', "
                        "'1');"));

    toReturnOfTheSale();
    ASSERT_FALSE(HasFatalFailure());

    refundWith("999", mark);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitEvents(mark, "Неверный")) << events().substr(mark);
    EXPECT_TRUE(eventsHoldAfter(mark, "номер"));
    // The refusal stays 3 s of the clock; the return's receipt is kept.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "salesListScreen"); }))
        << events().substr(mark);
    EXPECT_EQ((std::vector<std::string>{"1 20000", "1 18550"}), PaxOperations(*pax_))
        << "nothing asked for an unknown number";

    refundWith("100000000001", mark);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return waitLogCount("Save receipts in data base OK!", 2); }))
        << diagnostics() << terminalRecords();
    EXPECT_EQ((std::vector<std::string>{"1 20000", "1 18550", "4 15000"}), PaxOperations(*pax_)) << terminalRecords();
    std::vector<paxsim::JournalEntry> journal = pax_->journal();
    ASSERT_EQ(3u, journal.size());
    EXPECT_TRUE(journal[1].reversed) << "the cancellation named the payment";
    // The last request, an operation with the stored slip's codes.
    const auto expectLastRequest = [&](int operation, const char* auth, const char* rrn) {
        const std::vector<paxsim::Fields> sent = PaxRequests(*pax_);
        ASSERT_FALSE(sent.empty());
        const paxsim::Fields& last = sent.back();
        EXPECT_EQ(operation, paxsim::FindInt(last, 25, -1));
        ASSERT_NE(nullptr, paxsim::Find(last, 13));
        ASSERT_NE(nullptr, paxsim::Find(last, 14));
        EXPECT_EQ(auth, *paxsim::Find(last, 13));
        EXPECT_EQ(rrn, *paxsim::Find(last, 14));
    };
    expectLastRequest(4, "300001", "100000000001");
    EXPECT_EQ("2\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS;"));
    EXPECT_EQ("1\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS WHERE TYPE=2;"));

    // The slip of the shift before is refunded, not cancelled; the next
    // return follows at once.
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_REVERT_ENTER_SUM")) << events().substr(mark);
    returnLine();
    ASSERT_FALSE(HasFatalFailure());
    refundWith("099999999999", mark);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return waitLogCount("Save receipts in data base OK!", 3); }))
        << diagnostics() << terminalRecords();
    journal = pax_->journal();
    ASSERT_EQ(4u, journal.size()) << terminalRecords();
    EXPECT_EQ(29, journal[3].operation);
    EXPECT_EQ(15000, journal[3].amount);
    EXPECT_TRUE(journal[0].reversed) << "the refund named the earlier payment";
    expectLastRequest(29, "200001", "099999999999");
    EXPECT_EQ("2\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS WHERE TYPE=2;"));
}

// Item 103 on the external terminal's setting: "2.Интегрированный" takes a
// Brisel terminal on its USB node first (4), else probes for a PAX pinpad
// and stores its kind, 2 on a "ttyPos" line, 3 on a "ttyACM" one; without a
// terminal the no-answer message, then "Терминал" / "не" / "найден", and
// the external terminal stays saved.
struct TypeCase {
    const char* name;
    const char* device;  // empty: no terminal
    const char* stored;
    bool brisel;         // briselsim on `device` in place of paxsim
};

class VarnoPaxType : public VarnoPax, public ::testing::WithParamInterface<TypeCase> {
protected:
    bool configurePax(paxsim::Options& o) const override
    {
        o.device = GetParam().device;
        return !o.device.empty() && !GetParam().brisel;
    }
    void prepareRoot() override
    {
        VarnoPax::prepareRoot();
        if (!GetParam().brisel)
            return;
        briselsim::Options o;
        o.device = GetParam().device;
        o.logToStderr = false;
        brisel_ = std::make_unique<briselsim::BriselSim>(o);
        std::string error;
        ASSERT_TRUE(brisel_->Start(root_.path(), &error)) << error;
    }
    void TearDown() override
    {
        VarnoPax::TearDown();
        brisel_.reset();
    }
    std::string terminalRecords() const override
    {
        if (!brisel_)
            return VarnoPax::terminalRecords();
        std::string out = ::testing::PrintToString(brisel_->findings()) + "\n";
        for (const briselsim::LineRecord& m : brisel_->messages())
            out += (m.in ? "in  " : "out ") + m.bytes + "\n";
        return out;
    }
    // Whether the register asked the Brisel terminal for its link test.
    bool briselTested() const
    {
        for (const briselsim::LineRecord& m : brisel_->messages())
            if (m.in && m.bytes.find("\"TestConnection\"") != std::string::npos)
                return true;
        return false;
    }

    std::unique_ptr<briselsim::BriselSim> brisel_;
};

TEST_P(VarnoPaxType, TerminalTypeItemFindsThePinpadAndStoresItsKind)
{
    const TypeCase& c = GetParam();
    const bool found = c.device[0] != 0;
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);  // the shift is open
    prepareStores(1);
    startVarno();
    loginIntoMenu();
    ASSERT_FALSE(HasFatalFailure());
    if (pax_) {
        EXPECT_TRUE(pax_->records().empty()) << "no start-up link for the external terminal";
    }
    if (brisel_) {
        EXPECT_TRUE(brisel_->messages().empty()) << "no start-up link for the external terminal";
    }
    ASSERT_TRUE(openMenu({"Настройки", "Оборудование", "Банковский терминал", "Тип терминала"})) << menuTrail_;
    ASSERT_TRUE(waitEvents(started_, "2.Интегрированный")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_2", "2.Интегрированный")) << diagnostics();
    const size_t mark = events().size();
    press("KEY_ENTER");
    // The probe's connection and its message go with the clock.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, found ? "подключен" : "терминала"); }))
        << diagnostics() << terminalRecords();
    EXPECT_TRUE(eventsHoldAfter(mark, found ? "успешно" : "ответа"));
    // The message stays 2 s of the clock; then the kind is saved, or the
    // refusal comes and stays 3 s, back in the terminal's menu.
    const auto stored = [&] { return SqliteRows(root_.at("/Varno/configDb.db"), "SELECT TERMINAL_MODE FROM CONFIG;"); };
    // A read while Varno writes finds the file locked: only a value counts.
    ASSERT_TRUE(DriveClockUntil(root_, [&] {
        const std::string v = stored();
        return (v.size() == 2 && std::isdigit(static_cast<unsigned char>(v[0])) && v != "1\n") ||
               eventsHoldAfter(mark, "найден");
    })) << events().substr(mark);
    EXPECT_EQ(!found, eventsHoldAfter(mark, "найден")) << events().substr(mark);
    if (!found) {
        const size_t refusal = events().size();
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(refusal, "Тип терминала"); }))
            << events().substr(mark);
        EXPECT_LT(events().find("ответа", mark), events().find("найден", mark)) << "the no-answer message first";
    } else if (brisel_) {
        EXPECT_TRUE(briselTested()) << terminalRecords();
    } else {
        EXPECT_FALSE(requested().empty());
    }
    EXPECT_EQ(c.stored, stored());
}

INSTANTIATE_TEST_SUITE_P(Lines, VarnoPaxType,
                         ::testing::Values(TypeCase{"ttyPos", "ttyPos0", "2\n", false},
                                           TypeCase{"ttyACM", "ttyACM1", "3\n", false},
                                           TypeCase{"brisel", "ttyACM1", "4\n", true},
                                           TypeCase{"none", "", "1\n", false}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

// Item 102 on the pinpad's mode 3: the cancel key saves nothing, "on"
// confirmed keeps the mode, "off" stores 0 and releases the PAX bridge.
TEST_F(VarnoPax, TerminalStateItemKeepsTurnsOffOrSavesNothing)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);  // the shift is open
    prepareStores(3);
    startVarno();
    loginIntoMenu();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(openMenu({"Настройки", "Оборудование", "Банковский терминал"})) << menuTrail_;
    const struct {
        const char* name;
        std::vector<std::string> keys;  // on the list, the last one leaves it
        const char* stored;
        bool released;
    } cases[] = {
        {"cancel", {"KEY_CANCEL"}, "3\n", false},
        {"on confirmed", {"KEY_ENTER"}, "3\n", false},
        {"off", {"KEY_1", "KEY_ENTER"}, "0\n", true},
    };
    for (const auto& c : cases) {
        const size_t releases = countOf(VarnoLog(root_), "execPauseRoutineDown");
        ASSERT_TRUE(openMenu({"Состояние"})) << c.name << ": " << menuTrail_;
        ASSERT_TRUE(waitEvents(started_, "2.Вкл.")) << diagnostics();
        for (size_t i = 0; i + 1 < c.keys.size(); ++i)
            ASSERT_TRUE(pressFor(c.keys[i], "2.Вкл.")) << c.name;
        // Back in the terminal's menu once the choice is saved (the list
        // itself is redrawn before); the release waits for the bridge's
        // pause, which goes with the clock.
        const size_t mark = events().size();
        press(c.keys.back());
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "Состояние"); }))
            << c.name << events().substr(mark);
        EXPECT_EQ(c.stored, SqliteRows(root_.at("/Varno/configDb.db"), "SELECT TERMINAL_MODE FROM CONFIG;")) << c.name;
        if (c.released) {
            EXPECT_TRUE(waitLogCount("execPauseRoutineDown", releases + 1)) << c.name;
        } else {
            EXPECT_EQ(releases, countOf(VarnoLog(root_), "execPauseRoutineDown")) << c.name;
        }
    }
}
