// The Brisel flows of the Menu with the bank terminal library's entry point
// replaced by a scripted terminal: the screens, the slips (non-fiscal
// documents the fake core receives), the payment's refusals and reversal,
// the link test and the link set-up.
#include "ami.h"
#include "brisel.h"
#include "events_peek.h"
#include "screen_lines.h"
#include "slipsDB.h"
#include "sqlite_rows.h"
#include "test_menu_fixture.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// The scripted function and the tests share this one object: tests fill answers and slip before a
// call and read requests after it. SetUp replaces it as a whole, so nothing carries over between
// tests.
struct Terminal {
    std::vector<json> requests;
    std::deque<std::string> answers;  // one per request; then the last again
    // Success is the reply as long as a test has queued nothing.
    std::string last = R"({"params":{"Code":"0"}})";
    std::string slip;
};
Terminal terminal;

// Each call records the request, moves on to the next queued answer if there is one, prints the
// slip and then replies. With answers A and B queued, a third call gets B again.
StringView scripted(StringView request)
{
    // The size passed in counts one byte beyond the JSON text, which is cut off here because the
    // parser would reject trailing data.
    terminal.requests.push_back(json::parse(std::string(request.data, request.size - 1)));
    if (!terminal.answers.empty()) {
        terminal.last = terminal.answers.front();
        terminal.answers.pop_front();
    }
    // The slip is delivered while the operation is still running, before its answer returns, so
    // the caller has to collect it during the call.
    if (!terminal.slip.empty())
        Brisel::printFunction(StringView{terminal.slip.data(), terminal.slip.size()});
    // The view points into the global string and not into a local one, so it stays valid after the
    // return, until a later call takes another queued answer.
    return StringView{terminal.last.data(), terminal.last.size()};
}

// Shortens each request to its method, plus the Operation if there is one: a purchase becomes
// "Transaction Purchase", a link test just "TestConnection". Requests without params are handled
// by the empty default object.
std::vector<std::string> methods()
{
    std::vector<std::string> out;
    for (const json& r : terminal.requests) {
        const json params = r.value("params", json::object());
        out.push_back(r.value("method", "") + (params.contains("Operation") ? " " + params.value("Operation", "") : ""));
    }
    return out;
}

const char* const kNotConnected = "NOTIFICATION_WARNING:Терминал|не подключен";

}  // namespace

class MenuBriselTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // A fresh object also drops the answers, requests and slip that an earlier test left
        // behind.
        terminal = Terminal();
        Brisel::runOperation = scripted;
    }
    void TearDown() override
    {
        // runOperation is shared by the whole program, so the library's own entry point has to be
        // put back, or later tests would talk to the script.
        Brisel::runOperation = RunOperationOnTerminal;
        MenuTest::TearDown();
        // A test may have created this singleton for a particular article; released here, it
        // cannot pass that edition on to the next test.
        AmI::releaseInstance();
    }
    // The bridge is put in directly, without the link set-up, so no request has been recorded when
    // a test begins. The device path is never reached, as the entry point is scripted.
    Menu& withBridge()
    {
        Menu& m = make();
        m.brisel = std::make_unique<Brisel>("/dev/ttyACM0", 115200, 4096);
        return m;
    }
    // Reading the screens also takes them out of the queue. Tests call it with the result ignored
    // to discard what came before the step they check.
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu->testApi)); }
    // The non-fiscal documents the fake core was asked to open.
    static size_t slipsPrinted(const fcfake::FakeCore& fake)
    {
        size_t n = 0;
        for (const fcfake::Received& r : fake.received())
            n += r.code == 0x30;
        return n;
    }
};

// The code may come as a string under params or as a number under error; both end up in the
// response. Codes 0 and 2 draw a success screen, the other codes tried here a warning.
TEST_F(MenuBriselTest, TheWrapperShowsTheFunctionThenTheCodeAsSuccessOrWarning)
{
    Menu& m = withBridge();
    const struct {
        const char* answer;
        int32_t code;
        const char* result;
    } cases[] = {
        {R"({"params":{"Code":"0"}})", 0, "NOTIFICATION_OK:Команда|выполнена|успешно"},
        {R"({"params":{"Code":"2"}})", 2, "NOTIFICATION_OK:Первое|предъявление|карты"},
        {R"({"params":{"Code":"3"}})", 3, "NOTIFICATION_WARNING:Повторное|предъявление|карты"},
        {R"({"params":{"Code":"7"}})", 7, "NOTIFICATION_WARNING:Ошибка|выполнения|операции"},
        {R"({"error":{"code":-32001}})", -32001, "NOTIFICATION_WARNING:Используйте|другую|карту"},
    };
    for (const auto& c : cases) {
        terminal.answers = {c.answer};
        screens();
        const Brisel::Response r = withClock([&] { return m.briselWrapper(Brisel::TermFuncData(Brisel::PURCHASE)); });
        EXPECT_EQ(c.code, r.code) << c.answer;
        const std::vector<std::string> shown = screens();
        EXPECT_NE(shown.end(), std::find(shown.begin(), shown.end(),
                                         "NOTIFICATION_INTEG_TERM_MSG:Следуйте|инструкциям|на терминале"))
            << c.answer;
        // back() on an empty vector is undefined, so the test stops here if no screen was shown.
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(c.result, shown.back()) << c.answer;
    }
    // Without a bridge: the not-connected screen and 91, nothing sent.
    m.brisel.reset();
    // Cleared so that the final check speaks of the call without a bridge and not of the five
    // before it.
    terminal.requests.clear();
    EXPECT_EQ(91, withClock([&] { return m.briselWrapper(Brisel::TermFuncData(Brisel::PURCHASE)); }).code);
    EXPECT_EQ(std::vector<std::string>{kNotConnected}, screens());
    EXPECT_TRUE(terminal.requests.empty());
}

TEST_F(MenuBriselTest, TheBusEditionWithholdsOnlyTheFareSlipsWhileTheTicketIsNotPrinted)
{
    // The article is stored first and the singleton released after it, so that the next instance
    // is built for the bus article. The assertion below confirms that this worked.
    storeArticle(AmI::_busArticles.front());
    AmI::releaseInstance();
    Menu& m = withBridge();
    ASSERT_TRUE(AmI::instance(m.config.ARTICLE)->aBus());
    fcfake::FakeCore fake;
    ASSERT_TRUE(fake.start());
    linkToFakeCore(m, fake);
    fake.setDefault(0x30, {});
    fake.setDefault(0x40, {});
    fake.setDefault(0x31, {});
    // As long as this is set, each function run on the terminal hands over a slip; whether it gets
    // printed is then the Menu's decision alone.
    terminal.slip = "CARD 553691******5678\nAPPROVED";
    // With paperTicket off, both purchase kinds print nothing, while refund and cancel still print
    // one slip each. The last row repeats the purchase with paperTicket on, and its slip appears.
    const struct {
        Brisel::TERM_FUNC func;
        bool paperTicket;
        size_t printed;
    } cases[] = {
        {Brisel::PURCHASE, false, 0}, {Brisel::TC_PURCHASE, false, 0}, {Brisel::REFUND, false, 1},
        {Brisel::CANCEL, false, 1},   {Brisel::PURCHASE, true, 1},
    };
    for (const auto& c : cases) {
        AmI::instance(m.config.ARTICLE)->atp.paperTicket = c.paperTicket;
        // The fake core's record is emptied per row, otherwise the counts would add up over the
        // table.
        fake.clearRecord();
        withClock([&] { return m.briselWrapper(Brisel::TermFuncData(c.func)); });
        EXPECT_EQ(c.printed, slipsPrinted(fake)) << int(c.func) << " " << c.paperTicket;
    }
    // A function that printed nothing prints no empty slip.
    terminal.slip.clear();
    fake.clearRecord();
    withClock([&] { return m.briselWrapper(Brisel::TermFuncData(Brisel::REFUND)); });
    EXPECT_EQ(0u, slipsPrinted(fake));
}

// Code 2 gives a success screen in the wrapper but does not count as a payment. 2147483648 is one
// more than a signed 32-bit number can hold, and it is refused before anything is sent.
TEST_F(MenuBriselTest, APaymentTheTerminalRefusesOrCannotTakeStoresNothingAndReturnsZero)
{
    Menu& m = withBridge();
    const struct {
        const char* answer;
        uint64_t sum;
        std::vector<std::string> sent;
    } cases[] = {
        {R"({"params":{"Code":"1"}})", 25000, {"Transaction Purchase"}},
        {R"({"params":{"Code":"2"}})", 25000, {"Transaction Purchase"}},
        {R"({"result":"OK"})", 25000, {"Transaction Purchase"}},
        {"not JSON", 25000, {"Transaction Purchase"}},
        {R"({"params":{"Code":"0"}})", 2147483648ull, {}},
        // Approved, but this Menu has no core to close the receipt with:
        // the payment is reversed.
        {R"({"params":{"Code":"0","RRN":"000000000001"}})", 25000, {"Transaction Purchase", "Transaction ReversalLast"}},
    };
    for (const auto& c : cases) {
        terminal.requests.clear();
        terminal.answers = {c.answer};
        // Two expected requests mark the approved payment that is then reversed. Its keys are
        // pressed in advance, because the call below does not return until they are read.
        if (c.sent.size() == 2) {
            // The result screen, then the core's error screen, which waits for good.
            press(KEY_ENTER);
            press(KEY_ENTER);
        }
        EXPECT_EQ(0, withClock([&] { return m.payByBrisel(1, c.sum); })) << c.answer;
        EXPECT_EQ(c.sent, methods()) << c.answer;
    }
    // The list is cleared for each row, so first and last here are the purchase and the reversal
    // of the final case.
    EXPECT_EQ("Purchase", terminal.requests.front().at("params").at("Operation"));
    EXPECT_FALSE(terminal.requests.back().at("params").contains("Amount")) << "the reversal names no amount";
    // Looked at once after all rows, so a slip stored by any of them, the reversed payment
    // included, would show.
    EXPECT_EQ("", SqliteRows(LcdRoot().at("/Varno/slips.db"), "SELECT * FROM SLIPS;"));
}

// The first step asks the terminal, the second the bank's host. A plain result without a Code
// passes the first step; an error there keeps the second from being sent, and code 15 in the
// second blames the bank instead of the terminal.
TEST_F(MenuBriselTest, TheLinkTestStopsAtTheFirstFailingStep)
{
    Menu& m = withBridge();
    const struct {
        std::vector<std::string> answers;
        std::vector<std::string> sent;
        const char* last;
    } cases[] = {
        {{R"({"result":"OK"})", R"({"params":{"Code":"0"}})"},
         {"TestConnection", "TestConnectionWithHost"},
         "NOTIFICATION_OK:Терминал|успешно|подключен"},
        {{R"({"error":{"code":-32002}})"}, {"TestConnection"}, "NOTIFICATION_WARNING:Нет|ответа|от терминала"},
        {{R"({"result":"OK"})", R"({"params":{"Code":"15"}})"},
         {"TestConnection", "TestConnectionWithHost"},
         "NOTIFICATION_WARNING:Нет|ответа|от банка"},
    };
    for (const auto& c : cases) {
        terminal.requests.clear();
        terminal.answers = {c.answers.begin(), c.answers.end()};
        screens();
        // The method returns nothing, so the lambda adds a 0 to give withClock a value to hand
        // back.
        withClock([&] { m.checkBriselConnection(); return 0; });
        EXPECT_EQ(c.sent, methods()) << c.last;
        const std::vector<std::string> shown = screens();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(c.last, shown.back());
    }
    m.brisel.reset();
    withClock([&] { m.checkBriselConnection(); return 0; });
    EXPECT_EQ(std::vector<std::string>{kNotConnected}, screens());
}

TEST_F(MenuBriselTest, TheLinkSetUpKeepsTheBridgeOnlyWhenTheTerminalAnswers)
{
    Menu& m = make();
    // A start value different from the 4 that success sets, so that both the untouched and the
    // changed mode can be recognised.
    m.editConfig.TERMINAL_MODE = 2;
    terminal.answers = {R"({"error":{"code":-32001}})"};
    withClock([&] { m.connectBrisel("/dev/ttyACM0"); return 0; });
    EXPECT_EQ(nullptr, m.brisel);
    EXPECT_EQ(2, m.editConfig.TERMINAL_MODE);
    EXPECT_EQ(std::vector<std::string>{"NOTIFICATION_WARNING:Нет|ответа|от терминала"}, screens());
    terminal.requests.clear();
    // After the failed set-up a payment must behave as if no terminal had ever been configured:
    // zero, the not-connected screen and no request.
    EXPECT_EQ(0, withClock([&] { return m.payByBrisel(1, 100); }));
    EXPECT_EQ(std::vector<std::string>{kNotConnected}, screens());
    EXPECT_TRUE(terminal.requests.empty());

    terminal.answers = {R"({"result":"OK"})"};
    withClock([&] { m.connectBrisel("/dev/ttyACM1"); return 0; });
    // Stops the test if the bridge is missing, since the next line reads its path.
    ASSERT_NE(nullptr, m.brisel);
    EXPECT_EQ("/dev/ttyACM1", m.brisel->path());
    EXPECT_EQ(4, m.editConfig.TERMINAL_MODE);
    EXPECT_EQ(std::vector<std::string>{"NOTIFICATION_OK:Терминал|успешно|подключен"}, screens());
    EXPECT_EQ(std::vector<std::string>{"TestConnection"}, methods()) << "run without the wrapper's screens";
}

// The values depend on the clock, so only their form is checked: six characters, all digits. The
// length alone would let "12:34:" pass, which the digit search rejects.
TEST_F(MenuBriselTest, TheDateSettingSendsSixDigitDateAndTime)
{
    Menu& m = withBridge();
    withClock([&] { m.briselSetDateTime(); return 0; });
    ASSERT_EQ(1u, terminal.requests.size());
    const json params = terminal.requests[0].at("params");
    EXPECT_EQ("SetDateTime", terminal.requests[0].at("method"));
    for (const char* key : {"Date", "Time"}) {
        const std::string text = params.at(key);
        EXPECT_EQ(6u, text.size()) << key;
        EXPECT_EQ(std::string::npos, text.find_first_not_of("0123456789")) << key;
    }
}

// A zero card number or end date is left out, but a trip counter of 0 that is present is listed.
// An answer without card data still gives the funds line with 0.00, and code 4 gives no list at
// all.
TEST_F(MenuBriselTest, TheCardValidationListsTheCardsLinesAndLeavesOutUnknownCounters)
{
    Menu& m = withBridge();
    const struct {
        const char* answer;
        std::vector<std::string> lines;  // the scroll screen's first page, empty: none shown
    } cases[] = {
        {R"({"params":{"Code":"0","TransportCard":{"CardNumber":0,"CardEndDate":0,"CardMotorCtr":0,"CardSubwayCtr":0}}})",
         {"LIST:Доступно 0.00 руб.|0 поездок НГПТ|0 поездок метро"}},
        {R"({"params":{"Code":"2","TransportCard":{"CardNumber":1234,"AvailableFunds":"56.70","CardEndDate":271231,"CardMotorCtr":4}}})",
         {"LIST:Карта:|1234|Доступно 56.70 руб.|До 271231"}},
        {R"({"result":"OK"})", {"LIST:Доступно 0.00 руб."}},
        {R"({"params":{"Code":"4"}})", {}},
    };
    for (const auto& c : cases) {
        terminal.answers = {c.answer};
        std::vector<std::string> shown;
        // Events left from the previous row are thrown away, or its list could be taken for this
        // row's first page.
        m.testApi->eventsClose();
        m.testApi->takeEvents();
        m.testApi->eventsOpen();
        // The flow waits for keys, so it runs on a thread of its own while this one presses them.
        std::future<int> f = std::async(std::launch::async, [&] {
            m.briselTcValidate();
            return 0;
        });
        // The result screen's key, then the scroll screen's.
        press(KEY_ENTER);
        // Pressed only where a list is expected; without one there is no second screen to take the
        // key.
        if (!c.lines.empty())
            press(KEY_ENTER);
        finish(f);
        std::string page;  // the first page of the scroll screen
        // Only the first screen that starts with LIST: is kept, so later pages do not matter to
        // the comparison.
        for (const std::string& line : ScreenLines(TakeEvents(*m.testApi)))
            if (line.rfind("LIST:", 0) == 0 && page.empty())
                page = line;
        if (!page.empty())
            shown.push_back(page);
        EXPECT_EQ(c.lines, shown) << c.answer;
        // A key left unread would close a screen of the next row too early.
        drainKeyboard();
    }
}

TEST_F(MenuBriselTest, WithoutABridgeEveryFlowSaysNotConnectedAndSendsNothing)
{
    Menu& m = make();
    // Flows with a return value check it, 91 for the wrapper and 0 for the payment. The others
    // return nothing and report true, so for them the screen and the request list decide.
    const std::vector<std::pair<const char*, std::function<bool()>>> flows = {
        {"briselWrapper", [&] { return m.briselWrapper(Brisel::TermFuncData(Brisel::PURCHASE)).code == 91; }},
        {"payByBrisel", [&] { return m.payByBrisel(1, 4000) == 0; }},
        {"briselSetDateTime", [&] { m.briselSetDateTime(); return true; }},
        {"briselTcValidate", [&] { m.briselTcValidate(); return true; }},
        {"checkBriselConnection", [&] { m.checkBriselConnection(); return true; }},
    };
    for (const auto& flow : flows) {
        screens();
        EXPECT_TRUE(withClock(flow.second)) << flow.first << " answered success";
        // The whole list is compared, so a second message or a result screen after the warning
        // would fail as well.
        EXPECT_EQ(std::vector<std::string>{kNotConnected}, screens()) << flow.first;
    }
    EXPECT_TRUE(terminal.requests.empty());
}
