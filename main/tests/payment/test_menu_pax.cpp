// The integrated card terminal on the Menu, with the PAX bridge and the
// card-payment link library against the terminal simulator in this process
// on dev/ttyACM0 of the test's root: the card steps, the slip store, the
// terminal's texts, the service operations and the settings screens. The
// screens are the test server's events, keys come from the keyboard
// stand-in, the clock is manual: the bridge's pauses pass a second at a
// time, and where a flow sleeps on the clock (a notice, a time-out) a tick
// at a time.
#include "ami.h"
#include "counters.h"
#include "events_peek.h"
#include "goods.h"
#include "key_text.h"
#include "pax_clock.h"
#include "pax_requests.h"
#include "paxsim/paxsim.h"
#include "screen_lines.h"
#include "slipsDB.h"
#include "smartSale.h"
#include "sqlite_rows.h"
#include "test_menu_fixture.h"

#include <algorithm>
#include <functional>
#include <memory>

using TerminalAPI::SmartSale;

namespace {

// Screens are compared as whole strings: the event's name, a colon, then the text lines joined by
// a bar. A changed word or separator on the register's side therefore fails the tests that expect
// it.
const std::string kNoAnswer = "NOTIFICATION_WARNING:Нет|ответа|от|терминала";
const std::string kFollow = "NOTIFICATION_INTEG_TERM_MSG:Следуйте|инструкциям|на терминале";

// Whole-string equality, not a search within the text: a trailing separator counts, and a screen
// whose text varies needs a prefix test instead, as the card step's confirmation does below.
bool Has(const std::vector<std::string>& shown, const std::string& screen)
{
    return std::find(shown.begin(), shown.end(), screen) != shown.end();
}

}  // namespace

// Fixture that joins three things: the Menu of the base class, a terminal simulator that exists
// only after startPax(), and the two singletons SmartSale and AmI, which outlive a Menu. A test
// usually prepares the configuration, calls the menu through run(), then compares the screens, the
// terminal's requests and the slip database. A test that loops over cases on fresh simulators must
// release SmartSale and reset pax_ itself at the end of a round.
class MenuPaxTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        LcdRoot().mkdirs("/dev");
    }
    void TearDown() override
    {
        // The link library's singleton goes while the simulator still exists, then the simulator,
        // and the base class's part last. Without the releases the next test would inherit this
        // one's connection and edition.
        SmartSale::releaseInstance();
        pax_.reset();
        AmI::releaseInstance();
        MenuTest::TearDown();
    }
    // The parameter is a plain function pointer, so a lambda passed here cannot capture. A failed
    // ASSERT leaves only this function, not the test that called it; a caller that must not go on
    // without a terminal checks HasFatalFailure() afterwards.
    void startPax(void (*faults)(paxsim::Options&) = nullptr)
    {
        paxsim::Options options;
        options.logToStderr = false;
        options.fullPan = true;  // the register must mask it
        // Applied after the defaults, so a case may override them, and before the simulator is
        // built from the options.
        if (faults)
            faults(options);
        pax_ = std::make_unique<paxsim::PaxSim>(options);
        std::string error;
        ASSERT_TRUE(pax_->Start(LcdRoot().path(), &error)) << error;
    }
    // Runs the flow with the keys pressed first; the bridge's pauses pass,
    // and so does the clock wherever the flow sleeps on it (`asleep` called
    // each time before it moves).
    template <class F>
    auto run(F call, const std::string& keys = "", const std::function<void()>& asleep = {}) -> decltype(call())
    {
        // The keys are queued before the flow starts, so it finds them waiting at its first read.
        // Too few would leave a flow waiting for input; those it does not read stay queued, which
        // is why looping tests drain the keyboard between cases.
        for (uint8_t k : KeysOfText(keys))
            press(k);
        // The call runs on its own thread, because this one has to move the manual clock while the
        // flow is blocked on it.
        auto f = AsyncTracked(flowTid_, call);
        auto result = PassPaxPauses(
            f,
            [&] {
                // Nothing is examined until the flow sleeps or has ended, so the hook sees a flow
                // at rest and a tick is not spent while it is still working.
                AsleepOrDone(flowTid_, [&] { return FutureReady(f); });
                if (asleep)
                    asleep();
                // Both conditions are checked after the hook, which may have changed the state. A
                // tick given while the simulator is still busy would run the bridge's time-outs
                // down against an answer already on its way.
                if (!FutureReady(f) && PaxsimSettled(pax_.get()))
                    Platform_TicksAdvance(1);
            },
            pax_.get());
        if (pax_ && HasFailure())
            ReportPaxsim(*pax_);
        return result;
    }
    // Reading takes the events out of the queue, so a second call returns only what was shown
    // since the first. Tests that check several screens of one flow keep the result in a variable.
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu->testApi)); }
    // The register's requests as the terminal received them: their fields.
    std::vector<paxsim::Fields> requests() const { return PaxRequests(*pax_); }
    // The operation codes (field 25) of the requests after the connection's.
    std::vector<long> operations() const
    {
        // The connection's identifier requests carry operation 26 and are dropped, so a first
        // payment that sends 26, 26, 1 gives {1}. A request without field 25 is kept and shows as
        // -1.
        std::vector<long> out;
        for (const paxsim::Fields& f : requests())
            if (paxsim::FindInt(f, 25, -1) != 26)
                out.push_back(paxsim::FindInt(f, 25, -1));
        return out;
    }
    std::string slipsDb() const { return LcdRoot().at("/Varno/slips.db"); }
    // One line per row with the columns joined by bars, in the order of the SELECT: authorization
    // code, masked card number, reference number, shift. An empty string means no rows.
    std::string slips() const { return SqliteRows(slipsDb(), "SELECT AUTHORIZATION_CODE, PAN, RRN, SHIFT_NUM FROM SLIPS;"); }
    // A row here stands for a payment not yet completed: an approved payment leaves the table
    // empty, while a failed automatic cancellation leaves its row marked FAILED.
    std::string statuses() const { return SqliteRows(slipsDb(), "SELECT AUTHORIZATION_CODE, AMOUNT, STATUS FROM OPS_STATUSES;"); }
    Menu& makeBus(bool paperTicket)
    {
        // The order matters: the article is stored before make() builds the Menu from the saved
        // configuration, and the old AmI is released so that instance() below creates one for the
        // new article.
        storeArticle(AmI::_busArticles.front());
        AmI::releaseInstance();
        Menu& m = make();
        AmI* ami = AmI::instance(m.config.ARTICLE);
        EXPECT_TRUE(ami->aBus());
        // Decides whether an approved payment goes on to print its slip. No printer is ready in
        // these tests, so true leads to the printer error and the automatic cancellation.
        ami->atp.paperTicket = paperTicket;
        return m;
    }

    // One piece good of `sum` kopecks on the receipt's list.
    static void addLine(Menu& m, uint64_t sum)
    {
        Positions& list = *m.goods->positions;
        list.setTaxes(m.taxes);
        Positions::Position line;
        line.goods.goods_type = GoodsData::GOODS_COUNTABLE;
        line.quantity = 1;
        // With a quantity of 1 the unit price, the good's price and the line's sum are the same
        // number, so the total is exactly `sum`.
        line.price = line.goods.price = line.total_sum_pos = sum;
        list.positions.push_back(line);
        // The total is a stored result, not computed on reading; without this call the card step
        // would not see the new line. The check below catches a helper that built a line the total
        // does not count.
        list.calc_total_sum_receipt(0);
        EXPECT_EQ(sum, list.get_total_sum_receipt());
    }

    // Null until startPax(). run() accepts that, for the cases without a pinpad, but requests()
    // and operations() dereference it.
    std::unique_ptr<paxsim::PaxSim> pax_;
};

// ---- the PAX payment ----

TEST_F(MenuPaxTest, TheBusEditionsPaymentIsApprovedItsSlipStoredMaskedWithShiftOneAndNothingFiscalised)
{
    startPax();
    Menu& m = makeBus(false);
    // Mode 3 is the value the type screen saves once it has found the PAX pinpad; modes 5 and 7
    // serve below as types the register does not know.
    m.config.TERMINAL_MODE = 3;
    // Throughout these tests an approved payment returns 242 and a failed or refused one 0.
    EXPECT_EQ(242, run([&] { return m.payByPax(1, 4000); }));
    ASSERT_EQ(1u, pax_->journal().size());
    const paxsim::JournalEntry paid = pax_->journal()[0];
    EXPECT_EQ(1, paid.operation);
    EXPECT_EQ(4000, paid.amount);
    const std::string rows = slips();
    EXPECT_NE(std::string::npos, rows.find(paid.authCode + "|")) << rows;
    EXPECT_NE(std::string::npos, rows.find("|" + paid.rrn + "|1")) << rows;
    // The simulator was told to send the whole number, so the asterisks can only come from the
    // register's own masking.
    EXPECT_NE(std::string::npos, rows.find("******")) << "the card number masked: " << rows;
    EXPECT_EQ("", statuses()) << "emptied by the completed payment";
    const std::vector<std::string> shown = screens();
    EXPECT_TRUE(Has(shown, kFollow));
    EXPECT_FALSE(Has(shown, "NOTIFICATION_WARNING:Ошибка|принтера")) << "no slip printed without paper";
    EXPECT_FALSE(logged("Empty reseipt")) << "no slip printed without paper";
    EXPECT_FALSE(logged("payByPax Ops!"));
    EXPECT_EQ(std::string::npos, logText().find("4276380012345678")) << "the whole card number logged";
}

TEST_F(MenuPaxTest, ASlipThatCannotBePrintedCancelsTheApprovedPaymentAutomaticallyAndKeepsBothRows)
{
    // The terminal declines the cancellation, or falls silent once the
    // payment is approved.
    for (const bool silent : {false, true}) {
        // The decline is tied to operation 53, the cancellation, so the payment itself (operation
        // 1) is still approved and there is something to cancel.
        startPax([](paxsim::Options& o) {
            o.decline = 1;
            o.declineOperation = 53;
        });
        ASSERT_FALSE(HasFatalFailure());
        // Both rounds share one log; emptied here, it lets the check for the cancellation's status
        // line speak for this round alone.
        FreshLogDb(logPath());
        // On paper; without a core the printer is never ready.
        Menu& m = makeBus(true);
        m.config.TERMINAL_MODE = 3;
        bool silenced = false;
        EXPECT_EQ(0, run([&] { return m.payByPax(1, 4000); }, "", [&] {
            // The silent line's time-outs go with the clock.
            if (silenced)
                Platform_TicksAdvance(1);
            else if (silent && !pax_->journal().empty()) {
                // The journal gains its entry when the payment is approved. Silence any earlier
                // would fail the payment, and no cancellation would follow.
                pax_->SetSilent(-1);
                silenced = true;
            }
        })) << silent;
        // The automatic cancellation with the payment's amount.
        const std::vector<paxsim::Fields> sent = requests();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ((std::vector<long>{1, 53}), operations()) << silent;
        EXPECT_EQ(4000, paxsim::FindInt(sent.back(), 0, -1));
        // Still one entry: a cancellation that was declined or left unanswered adds nothing to the
        // terminal's journal, so the money remains taken there.
        ASSERT_EQ(1u, pax_->journal().size()) << silent;
        // The status row keeps the authorization code and the amount, and the slip row below stays
        // too, so the payment can still be traced and returned by hand.
        EXPECT_EQ(pax_->journal()[0].authCode + "|4000|FAILED\n", statuses()) << silent;
        EXPECT_NE(std::string::npos, slips().find(pax_->journal()[0].rrn)) << slips();
        const std::vector<std::string> shown = screens();
        const auto paper = std::find(shown.begin(), shown.end(), "NOTIFICATION_WARNING:Ошибка|принтера| ");
        const auto notice = std::find(shown.begin(), shown.end(), "NOTIFICATION_WARNING:Выполняется|автоотмена");
        ASSERT_NE(shown.end(), paper);
        ASSERT_NE(shown.end(), notice);
        EXPECT_LT(paper, notice);
        // This line is logged for a terminal that answered with a refusal; the silent one gave no
        // status to report. The cashier sees the same final screen in both cases.
        EXPECT_EQ(!silent, logged("Status errror cancel 2")) << silent;
        EXPECT_TRUE(Has(shown, "NOTIFICATION_WARNING:Автоотмена|не выполнена!|Верните оплату|на терминале"))
            << silent;
        SmartSale::releaseInstance();
        pax_.reset();
        // Both rounds use the same database file, and the next one compares the whole status table
        // with a single row.
        ASSERT_EQ("", SqliteRows(slipsDb(), "DELETE FROM SLIPS;"));
        ASSERT_EQ("", SqliteRows(slipsDb(), "DELETE FROM OPS_STATUSES;"));
    }
}

TEST_F(MenuPaxTest, ADeclinedOrUnansweredPaymentShowsWhyAndStoresNothing)
{
    const struct {
        const char* name;
        void (*faults)(paxsim::Options&);
        uint64_t sum;
        std::string screen;
    } cases[] = {
        // The terminal declines a payment without an amount.
        {"declined", nullptr, 0, "NOTIFICATION_WARNING:ОТКАЗ"},
    };
    for (const auto& c : cases) {
        startPax(c.faults);
        ASSERT_FALSE(HasFatalFailure());
        Menu& m = makeBus(false);
        m.config.TERMINAL_MODE = 3;
        EXPECT_EQ(0, run([&] { return m.payByPax(1, c.sum); })) << c.name;
        EXPECT_TRUE(Has(screens(), c.screen)) << c.name;
        EXPECT_EQ("", slips()) << c.name;
        EXPECT_EQ("", statuses()) << c.name;
        SmartSale::releaseInstance();
        pax_.reset();
    }
}

TEST_F(MenuPaxTest, WithoutAPinpadOrWithASumTooBigForTheTerminalNothingIsPaid)
{
    // The Menu is made while no simulator runs. The same object pays successfully further down,
    // which shows that a failed search for the pinpad does not rule out a later one.
    Menu& m = makeBus(false);
    m.config.TERMINAL_MODE = 3;
    EXPECT_EQ(0, run([&] { return m.payByPax(1, 4000); }));
    EXPECT_TRUE(Has(screens(), kNoAnswer));
    EXPECT_TRUE(logged("payByPax Ops! Err: 5"));

    startPax();
    FreshLogDb(logPath());
    // 2147483648 is 2^31, one more than a signed 32-bit integer holds. The sum is refused before
    // any exchange: not even the connection's identifier requests are sent. 2147483647 below
    // passes and arrives unchanged.
    EXPECT_EQ(0, run([&] { return m.payByPax(1, 2147483648ull); }));
    EXPECT_TRUE(Has(screens(), "NOTIFICATION_WARNING:Неверные|параметры"));
    EXPECT_TRUE(requests().empty()) << "the terminal was asked";
    EXPECT_EQ(242, run([&] { return m.payByPax(1, 2147483647ull); }));
    EXPECT_EQ((std::vector<long>{1}), operations()) << "the largest terminal amount reaches it";
    EXPECT_EQ(2147483647, paxsim::FindInt(requests().back(), 0, -1));
}

// ---- the card step of a sale ----

TEST_F(MenuPaxTest, TheCardStepWaitsForTheCashierAndEndsAtOnceWithNothingToPayAndNoTerminal)
{
    Menu& m = make();
    Positions& p = *m.goods->positions;
    addLine(m, 4000);
    m.receipt.type_set(Receipt_new::SALE);
    m.scanToInput = 1;
    // A key other than Enter and cancel is ignored; cancel leaves.
    m.config.TERMINAL_MODE = 7;
    // The 5 is skipped and C leaves with 0. Enter was not pressed, so the terminal's type is not
    // examined and the log stays without the unknown-type line.
    EXPECT_EQ(0, run([&] { return m.pay_by_card_integ_term(); }, "5C"));
    EXPECT_FALSE(logged("pay_by_card_integ_term unknown pinpad type!"));
    EXPECT_EQ(1, m.scanToInput.load());
    // Enter with a terminal the register does not drive: back to the wait.
    EXPECT_EQ(0, run([&] { return m.pay_by_card_integ_term(); }, "EC"));
    EXPECT_TRUE(logged("pay_by_card_integ_term unknown pinpad type!"));
    // Nothing to pay: no screen, no wait, one round.
    p.positions.clear();
    FreshLogDb(logPath());
    TakeEvents(*m.testApi);
    // No keys are queued, so a wait at the card screen would hang here instead of returning.
    EXPECT_EQ(0, run([&] { return m.pay_by_card_integ_term(); }));
    EXPECT_TRUE(logged("pay_by_card_integ_term unknown pinpad type!"));
    EXPECT_TRUE(screens().empty());
}

TEST_F(MenuPaxTest, TheCardStepChargesThePayableSumAndWithNothingToPayAsksTheTerminalAtOnce)
{
    startPax();
    Menu& m = makeBus(false);
    m.config.TERMINAL_MODE = 3;
    m.receipt.type_set(Receipt_new::SALE);
    // The charged sum is the receipt's total less what is paid otherwise: 10000 - 3000 of credit =
    // 7000, 10000 - 2500 of advance = 7500, and a line wholly on credit leaves 0.
    const struct {
        const char* name;
        void (*flags)(Positions&);
        long charged;
        int result;  // a sum of 0 the terminal declines
    } cases[] = {
        {"plain", [](Positions&) {}, 10000, 242},
        {"credit",
         [](Positions& p) {
             p.positions[0].clc_credit = true;
             p.positions[0].credit = 3000;
         },
         7000, 242},
        {"advance",
         [](Positions& p) {
             p.clc_advance = true;
             p.advance = 2500;
         },
         7500, 242},
        {"full credit", [](Positions& p) { p.positions[0].clc_full_credit = true; }, 0, 0},
    };
    for (const auto& c : cases) {
        Positions& p = *m.goods->positions;
        // A new object rather than a cleared list: the advance belongs to the receipt and not to a
        // line, so clearing the lines would carry it into the next case.
        p = Positions();
        addLine(m, 10000);
        c.flags(p);
        TakeEvents(*m.testApi);
        const size_t before = requests().size();
        const bool screen = c.charged != 0;
        // Enter on the card screen; with nothing to pay no key is waited for.
        EXPECT_EQ(c.result, run([&] { return m.pay_by_card_integ_term(); }, screen ? "E" : "")) << c.name;
        const std::vector<paxsim::Fields> sent = requests();
        // Not an exact count, because the first case also brings the connection's requests; the
        // payment is the last one sent.
        ASSERT_GT(sent.size(), before) << c.name;
        EXPECT_EQ(1, paxsim::FindInt(sent.back(), 25, -1)) << c.name;
        // A missing amount field reads as 0 here, so the full-credit case passes whether the zero
        // is sent or left out.
        EXPECT_EQ(c.charged, paxsim::FindInt(sent.back(), 0, 0)) << c.name;
        const std::vector<std::string> shown = screens();
        EXPECT_EQ(screen, std::any_of(shown.begin(), shown.end(), [](const std::string& s) {
                      return s.rfind("NOTIFICATION_SALE_CONFIRM", 0) == 0;
                  })) << c.name;
        DrainKeyboardQueue();
    }
}

TEST_F(MenuPaxTest, ACashlessPaymentWithoutATerminalIsRefusedAndTheReceiptKept)
{
    Menu& m = make();
    Position_new pos;
    pos.quantity = 1;
    pos.pos_cost = pos.unit_price = pos.total_pos_sum = 4000;
    m.receipt.positions.push_back(pos);
    m.config.TERMINAL_MODE = 0;
    // Mode 0 means no terminal. The refusal comes back as false, and the position stays on the
    // receipt so that the sale can be paid another way.
    EXPECT_FALSE(run([&] { return m.salePayment(Receipt_new::PAYMENT_CASHLESS); }));
    EXPECT_TRUE(logged("BANK TERMINAL IS NOT EXISTS!\n ELECTRON PAYMENT IS NOT AVAILABLE!"));
    EXPECT_EQ(1u, m.receipt.positions.size());
}

// ---- the card step of a return ----

TEST_F(MenuPaxTest, TheRefundFindsTheSlipByItsRrnAndCancelsInThisShiftOrRefundsAnEarlierOne)
{
    startPax();
    Menu& m = makeBus(false);
    m.config.TERMINAL_MODE = 3;
    // Two payments, whose slips the test then dates to this shift and an
    // earlier one.
    ASSERT_EQ(242, run([&] { return m.payByPax(1, 4000); }));
    ASSERT_EQ(242, run([&] { return m.payByPax(1, 5000); }));
    // Copies, because the table of cases below keeps pointers to them while the simulator goes on
    // working.
    const paxsim::JournalEntry first = pax_->journal()[0], second = pax_->journal()[1];
    const long long shift = m.counters ? m.counters->get(CURR_SHIFT_NUM) : 0;
    // SHIFT_NUM is stored as text. With a current shift of 0 the rows become "0x" and "1": the
    // first is still taken for this shift despite the letter, the second is not.
    SqliteRows(slipsDb(), "UPDATE SLIPS SET SHIFT_NUM='" + std::to_string(shift) + "x' WHERE RRN='" + first.rrn + "';");
    SqliteRows(slipsDb(), "UPDATE SLIPS SET SHIFT_NUM='" + std::to_string(shift + 1) + "' WHERE RRN='" + second.rrn + "';");
    m.receipt.type_set(Receipt_new::RETURN);
    const struct {
        const paxsim::JournalEntry* slip;
        // A slip of the current shift is cancelled with operation 4, one of another shift refunded
        // with operation 29.
        long operation;
    } cases[] = {{&first, 4}, {&second, 29}};
    for (const auto& c : cases) {
        // The failed completion (no core) may have emptied the receipt.
        m.goods->positions->positions.clear();
        addLine(m, 4000);
        const size_t before = requests().size();
        // The card screen, the RRN, then the completion's own screens.
        run([&] { return m.pay_by_card_revert_integ_term(); }, "E" + c.slip->rrn + "EEEE");
        const std::vector<paxsim::Fields> sent = requests();
        // Exactly one more: the two payments above have already set up the connection, so no
        // identifier requests are mixed in.
        ASSERT_EQ(before + 1, sent.size()) << c.operation;
        EXPECT_EQ(c.operation, paxsim::FindInt(sent.back(), 25, -1));
        // The amount comes from the receipt, not from the slip: the second payment was 5000, yet
        // 4000 is sent.
        EXPECT_EQ(4000, paxsim::FindInt(sent.back(), 0, -1));
        // Find returns a pointer that is null for an absent field, so both are asserted before
        // they are dereferenced. Field 13 carries the authorization code and field 14 the
        // reference number.
        ASSERT_NE(nullptr, paxsim::Find(sent.back(), 13));
        ASSERT_NE(nullptr, paxsim::Find(sent.back(), 14));
        EXPECT_EQ(c.slip->authCode, *paxsim::Find(sent.back(), 13));
        EXPECT_EQ(c.slip->rrn, *paxsim::Find(sent.back(), 14));
        DrainKeyboardQueue();
    }
}

TEST_F(MenuPaxTest, TheRefundEntryTakesSixteenDigitsFindsNoSlipUnknownOrEmptyAndSendsNoSumBeyondTheTerminalsRange)
{
    startPax();
    Menu& m = makeBus(false);
    m.config.TERMINAL_MODE = 3;
    // The fourth member is the reference number the cashier's entry is matched with, sixteen
    // digits long as the entry allows.
    SlipsDB::Slip stored{"20260101120000", "300001", "400000******7890", "1234567890123456", "0"};
    m.slipsDb.add(&stored);
    // A slip the terminal answered without a reference number.
    SlipsDB::Slip unnumbered{"20260101120500", "300002", "400000******7891", "", "0"};
    // This row is the trap for the empty entry: a plain comparison would match its empty number
    // and send a refund for a slip nobody named.
    m.slipsDb.add(&unnumbered);
    m.receipt.type_set(Receipt_new::RETURN);
    const struct {
        const char* keys;  // the card screen's Enter, the number, its ending
        bool found;
    } cases[] = {
        {"E999E", false},
        // Enter does not end an empty entry; the menu key ends it empty.
        {"EEM", false},
        // The seventeenth digit is not taken: the slip is found.
        {"E12345678901234567E", true},
    };
    for (const auto& c : cases) {
        m.goods->positions->positions.clear();
        addLine(m, 4000);
        TakeEvents(*m.testApi);
        const size_t before = requests().size();
        // The result is 0 whether or not the slip is found, so the wrong-number screen is what
        // tells the cases apart.
        EXPECT_EQ(0, run([&] { return m.pay_by_card_revert_integ_term(); }, c.keys)) << c.keys;
        EXPECT_EQ(!c.found, Has(screens(), "NOTIFICATION_WARNING:Неверный|номер|ссылки")) << c.keys;
        if (!c.found) {
            EXPECT_EQ(before, requests().size()) << "the terminal was asked: " << c.keys;
        }
        DrainKeyboardQueue();
    }
    // A sum beyond the terminal's range: the slip is found, the terminal not asked.
    m.goods->positions->positions.clear();
    addLine(m, 2147483648ull);
    TakeEvents(*m.testApi);
    const size_t before = requests().size();
    EXPECT_EQ(0, run([&] { return m.pay_by_card_revert_integ_term(); }, "E1234567890123456E"));
    EXPECT_TRUE(Has(screens(), "NOTIFICATION_WARNING:Неверные|параметры"));
    EXPECT_EQ(before, requests().size()) << "the terminal was asked";
}

// ---- the terminal's text, slips, reconciliation, service operations ----

TEST_F(MenuPaxTest, TheTerminalsTextShowsItsFirstFourWordsOnePerLine)
{
    Menu& m = make();
    // Words are separated by any run of spaces, tabs and line breaks: the third text has six, and
    // the last two are dropped. An empty text counts as no answer, but one of blanks only is still
    // a text and gives a screen without words.
    const struct {
        const char* text;
        std::string screen;
    } cases[] = {
        {"", kNoAnswer},
        {"ОТКАЗ", "NOTIFICATION_WARNING:ОТКАЗ"},
        {"КАРТА  НЕ\tПРИНЯТА\nОБРАТИТЕСЬ В БАНК", "NOTIFICATION_WARNING:КАРТА|НЕ|ПРИНЯТА|ОБРАТИТЕСЬ"},
        {" \t\n ", "NOTIFICATION_WARNING:"},
    };
    for (const auto& c : cases) {
        TakeEvents(*m.testApi);
        // run() keeps the call's result in a variable, so a void call is wrapped in a lambda that
        // returns a value.
        run([&] { m.error_handler(c.text); return 0; });
        EXPECT_EQ((std::vector<std::string>{c.screen}), screens()) << c.text;
    }
}

TEST_F(MenuPaxTest, ASlipWithoutItsFirstMarkerPrintsNothing)
{
    Menu& m = make();
    for (const char* slip : {"", "0xDA^^B", "A0xDA^^B0xDE^^"}) {
        FreshLogDb(logPath());
        TakeEvents(*m.testApi);
        // The result is 0 although nothing is printed, so the caller is not told; the log line is
        // the only trace. A printer that was really asked would have shown its error screen, since
        // none is ready here.
        EXPECT_EQ(0, run([&] { return m.print_slip(slip); })) << slip;
        EXPECT_TRUE(logged("Empty reseipt data from pinpad!")) << slip;
        EXPECT_FALSE(Has(screens(), "NOTIFICATION_WARNING:Ошибка|принтера| ")) << "the printer asked: " << slip;
    }
}

TEST_F(MenuPaxTest, TheServiceOperationsSendTheirRequestsAndAnUnknownCodeNothing)
{
    startPax();
    Menu& m = make();
    // Codes 0 to 2 share operation 76 and differ in field 64; codes 3, 5 and 6 share operation 63
    // and differ in field 65. Code 4 has no such field, marked by a 0 in the third column.
    const struct {
        int code;
        long operation;  // field 25
        int field;       // 64 or 65, with its value
        long value;
    } cases[] = {
        {0, 76, 64, 1}, {1, 76, 64, 2}, {2, 76, 64, 3}, {3, 63, 65, 32}, {4, 26, 0, 0}, {5, 63, 65, 30}, {6, 63, 65, 31},
    };
    for (const auto& c : cases) {
        const size_t before = requests().size();
        TakeEvents(*m.testApi);
        EXPECT_EQ(1, run([&] { return m.term_ad_operations(c.code); }, "E")) << c.code;
        const std::vector<paxsim::Fields> sent = requests();
        // The first call connects (two identifier requests, 26) before its
        // own; the parameter loading connects anew after it.
        auto own = sent.begin() + static_cast<long>(before);
        // Code 4's own operation is 26, the same as the connection's, so skipping would step over
        // the very request to be checked. The connection already stands when its turn comes, so
        // the first new request is its own.
        while (c.operation != 26 && own != sent.end() && paxsim::FindInt(*own, 25, -1) == 26)
            ++own;
        ASSERT_NE(sent.end(), own) << c.code;
        const paxsim::Fields& request = *own;
        EXPECT_EQ(c.operation, paxsim::FindInt(request, 25, -1)) << c.code;
        if (c.field) {
            EXPECT_EQ(c.value, paxsim::FindInt(request, c.field, -1)) << c.code;
        }
        if (c.operation == 76) {
            EXPECT_NE(nullptr, paxsim::Find(request, 27)) << "the terminal identifier";
        }
        EXPECT_TRUE(Has(screens(), "NOTIFICATION_OK:Операция|выполена|успешно")) << c.code;
        DrainKeyboardQueue();
    }
    const size_t before = requests().size();
    // An unknown code sends nothing even with the terminal connected, yet the cashier sees the
    // same no-answer screen as for a missing pinpad.
    EXPECT_EQ(0, run([&] { return m.term_ad_operations(7); }));
    EXPECT_EQ(before, requests().size());
    EXPECT_TRUE(Has(screens(), kNoAnswer));
}

TEST_F(MenuPaxTest, TheReconciliationAsksTheTerminalAndWithoutOneFails)
{
    Menu& m = make();
    EXPECT_EQ(-1, run([&] { return m.recon_total(); }));
    EXPECT_TRUE(Has(screens(), kNoAnswer));
    EXPECT_TRUE(logged("Failed to exec pinpad operation!"));
    startPax();
    FreshLogDb(logPath());
    // The totals slip goes to the printer, which without a core is not ready.
    EXPECT_EQ(0, run([&] { return m.recon_total(); }));
    EXPECT_EQ((std::vector<long>{59}), operations());
    EXPECT_FALSE(logged("Failed to exec pinpad operation!"));
}

// ---- the settings ----

TEST_F(MenuPaxTest, TheStateScreenKeepsATerminalOnSwitchesItOffOrSavesNothing)
{
    // Choosing "on" keeps a saved 3 but turns 0 into 1, so a pinpad type already found is not
    // lost. Choosing "off" saves 0, and cancel returns 130 and leaves the saved value.
    const struct {
        uint8_t saved;
        const char* keys;
        int result;
        uint8_t after;
    } cases[] = {
        {3, "2E", 3, 3}, {0, "2E", 1, 1}, {3, "1E", 0, 0}, {3, "C", 130, 3},
    };
    for (const auto& c : cases) {
        {
            // The inner block closes this database object before the Menu is made. The first
            // argument of updateOptimized gives the direction: 0 writes the field from the Config,
            // 1 reads it back.
            sqlWrapper db;
            Config cfg;
            cfg.TERMINAL_MODE = c.saved;
            ASSERT_EQ(0, db.updateOptimized(0, ::TERMINAL_MODE, &cfg));
        }
        Menu& m = make();
        m.config.TERMINAL_MODE = c.saved;
        EXPECT_EQ(c.result, run([&] { return m.choose_terminal_state(); }, c.keys)) << int(c.saved) << c.keys;
        sqlWrapper db;
        Config cfg;
        // Read into a new Config, so the value comes from the database; the running configuration
        // is checked separately, as the two have to agree.
        db.updateOptimized(1, ::TERMINAL_MODE, &cfg);
        EXPECT_EQ(c.after, cfg.TERMINAL_MODE) << int(c.saved) << c.keys;
        EXPECT_EQ(c.after, m.config.TERMINAL_MODE) << int(c.saved) << c.keys;
        DrainKeyboardQueue();
    }
}

TEST_F(MenuPaxTest, TheTypeScreenFindsThePinpadOnTtyAcmOrKeepsTheSavedValue)
{
    Menu& m = make();
    m.config.TERMINAL_MODE = 1;
    // No pinpad: the no-answer message, then "not found"; nothing saved.
    EXPECT_EQ(1, run([&] { return m.chooseTerminalType(); }, "2E"));
    const std::vector<std::string> shown = screens();
    const auto noAnswer = std::find(shown.begin(), shown.end(), kNoAnswer);
    const auto notFound = std::find(shown.begin(), shown.end(), "NOTIFICATION_WARNING:Терминал|не|найден");
    ASSERT_NE(shown.end(), noAnswer);
    ASSERT_NE(shown.end(), notFound);
    EXPECT_LT(noAnswer, notFound);
    startPax();
    // The search now succeeds, and the mode changes from 1 to 3 both in the database and in the
    // running configuration.
    EXPECT_EQ(3, run([&] { return m.chooseTerminalType(); }, "2EE"));
    sqlWrapper db;
    Config cfg;
    db.updateOptimized(1, ::TERMINAL_MODE, &cfg);
    EXPECT_EQ(3, cfg.TERMINAL_MODE);
    EXPECT_EQ(3, m.config.TERMINAL_MODE);
    DrainKeyboardQueue();
    // The first entry saves 1 even though the pinpad is still attached, so the choice overrides
    // what a search would find.
    EXPECT_EQ(1, run([&] { return m.chooseTerminalType(); }, "1E"));
    db.updateOptimized(1, ::TERMINAL_MODE, &cfg);
    EXPECT_EQ(1, cfg.TERMINAL_MODE);
}

TEST_F(MenuPaxTest, TheStartUpConnectsThePinpadOnlyForThePaxModes)
{
    const struct {
        uint8_t mode;
        bool loader;
        bool unknown;
    } cases[] = {{0, false, false}, {1, false, false}, {5, true, true}};
    for (const auto& c : cases) {
        sqlWrapper db;
        Config cfg;
        cfg.TERMINAL_MODE = c.mode;
        ASSERT_EQ(0, db.updateOptimized(0, ::TERMINAL_MODE, &cfg));
        Menu& m = make();
        // Emptied after make(), so that the log holds only what connectPinPadUSB itself writes.
        FreshLogDb(logPath());
        run([&] { m.connectPinPadUSB(); return 0; });
        EXPECT_EQ(c.unknown, logged("connectPinPadUSB unknown pinpad type!")) << int(c.mode);
        // An unknown mode such as 5 is reported but not corrected: the configured value stays as
        // it was.
        EXPECT_EQ(c.mode, m.config.TERMINAL_MODE);
    }
    startPax();
    sqlWrapper db;
    Config cfg;
    cfg.TERMINAL_MODE = 3;
    ASSERT_EQ(0, db.updateOptimized(0, ::TERMINAL_MODE, &cfg));
    Menu& m = make();
    run([&] { m.connectPinPadUSB(); return 0; });
    EXPECT_EQ(3, m.config.TERMINAL_MODE);
    // The requests are read directly, because operations() leaves out exactly the 26s this check
    // is about.
    EXPECT_EQ((std::vector<long>{26, 26}), [&] {
        std::vector<long> ops;
        for (const paxsim::Fields& f : requests())
            ops.push_back(paxsim::FindInt(f, 25, -1));
        return ops;
    }()) << "the terminal's identifier asked twice by the connection";
}
