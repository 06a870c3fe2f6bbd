// The Brisel bridge alone: its requests, its reading of answers, the INI
// file, the masked log and the refused sums. The library's entry point is a
// stand-in that records the request and hands back a scripted answer.
#include "EncodeConvertor.h"
#include "ar_routes.h"
#include "brisel.h"
#include "test_menu_fixture.h"
#include "text_files.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using nlohmann::json;

namespace {

// One scripted terminal serves all the tests. A test sets answer, nullAnswer and slip, runs an
// operation through Brisel, and standIn reads those fields and adds to requests and nulEnded. It
// is a global because standIn receives nothing but the request. SetUp replaces the whole object,
// so no script or record passes from one test to the next.
struct Terminal {
    std::vector<std::string> requests;  // as received, without the final NUL
    std::vector<bool> nulEnded;
    // standIn returns a view into this string and not a copy, so it must stay unchanged until the
    // operation has returned.
    std::string answer;
    // Gives a view with a null pointer and size 0, which differs from an empty answer, whose
    // pointer is not null.
    bool nullAnswer = false;
    std::string slip;  // printed through the callback while "running"
};
Terminal terminal;

StringView standIn(StringView request)
{
    // The size counts the closing NUL, so a request of 5 bytes is kept as 4 characters. The test
    // for zero matters: 0 - 1 would become a huge string length.
    terminal.requests.emplace_back(request.data, request.size ? request.size - 1 : 0);
    terminal.nulEnded.push_back(request.size > 0 && request.data[request.size - 1] == '\0');
    // The slip goes out before the answer is returned, so the bridge has received the text by the
    // time exec ends. An empty slip means that the callback is not called at all.
    if (!terminal.slip.empty())
        Brisel::printFunction(StringView{terminal.slip.data(), terminal.slip.size()});
    if (terminal.nullAnswer)
        return StringView{nullptr, 0};
    return StringView{terminal.answer.data(), terminal.answer.size()};
}

}  // namespace

// runOperation is a static member, so replacing it once reaches each bridge a test builds,
// whatever device path it is given. For the same reason the fixture has to put the real function
// back: the replacement would outlive the test.
class BriselTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        terminal = Terminal();
        Brisel::runOperation = standIn;
    }
    void TearDown() override
    {
        Brisel::runOperation = RunOperationOnTerminal;
        MenuTest::TearDown();
    }
    json sent(Brisel::TERM_FUNC func)
    {
        Brisel bridge("/dev/ttyACM0", 115200, 4096);
        terminal.answer = R"({"jsonrpc":"2.0","id":"1","result":"OK"})";
        bridge.exec(Brisel::TermFuncData(func));
        return json::parse(terminal.requests.back());
    }
    // Reads an answer without exec, so the result shows the reading alone. For example
    // {"result":"OK"} gives code 0 with codeRead false here, while exec turns the same answer into
    // code 1 for a purchase.
    static Brisel::Response parsed(const std::string& answer)
    {
        Brisel::Response r;
        r = answer;
        return r;
    }
};

TEST_F(BriselTest, APurchaseRequestIsPrettyPrintedKeySortedAndEndsWithItsNul)
{
    Brisel bridge("/dev/ttyACM0", 115200, 4096);
    Brisel::TermFuncData data(Brisel::PURCHASE);
    data.setAmount(25000);
    const StringView view = bridge.getRequest(data);
    // The comparison is byte for byte, so indentation and key order count too. The amount travels
    // as text, "25000", while the currency's Code and Exp are numbers.
    const std::string expected = "{\n"
                                 "    \"id\": \"1\",\n"
                                 "    \"jsonrpc\": \"2.0\",\n"
                                 "    \"method\": \"Transaction\",\n"
                                 "    \"params\": {\n"
                                 "        \"Amount\": \"25000\",\n"
                                 "        \"Currency\": {\n"
                                 "            \"Code\": 643,\n"
                                 "            \"Exp\": 2,\n"
                                 "            \"Name\": \"RUB\"\n"
                                 "        },\n"
                                 "        \"Operation\": \"Purchase\",\n"
                                 "        \"Terminal ID\": \"\"\n"
                                 "    }\n"
                                 "}";
    // The extra byte is the closing NUL. With the size right, the string built from the bare
    // pointer on the next line also proves that no NUL stands earlier in the text.
    ASSERT_EQ(expected.size() + 1, view.size);
    EXPECT_EQ(expected, std::string(view.data));
    EXPECT_EQ('\0', view.data[view.size - 1]);
}

// Each row runs with untouched data, so the params show the defaults: empty text for the terminal
// and the RRN, "0" for the sums. The values 11, 12 and 19 have no method, and their requests carry
// only id and jsonrpc.
TEST_F(BriselTest, EachFunctionSendsItsMethodAndOnlyItsParams)
{
    const json currency = {{"Code", 643}, {"Exp", 2}, {"Name", "RUB"}};
    const struct {
        Brisel::TERM_FUNC func;
        const char* method;  // nullptr: none
        json params;         // null: no "params"
    } cases[] = {
        {Brisel::TEST_CONNECTION, "TestConnection", nullptr},
        {Brisel::TEST_CONNECTION_WITH_HOST, "TestConnectionWithHost", nullptr},
        {Brisel::RECONCILIATION, "Reconciliation", nullptr},
        {Brisel::SERVICE_MENU, "ServiceMenu", nullptr},
        {Brisel::SESSION_TMS, "SessionTMS", nullptr},
        {Brisel::ACTIVATION, "Activation", nullptr},
        {Brisel::REVERSAL_LAST, "Transaction", {{"Operation", "ReversalLast"}, {"Currency", currency}}},
        {Brisel::CANCEL, "Transaction",
         {{"Operation", "Cancel"}, {"Terminal ID", ""}, {"Amount", "0"}, {"Amount original", "0"}, {"Rrn", ""},
          {"Currency", currency}}},
        {Brisel::SET_DATE_TIME, "SetDateTime", {{"Date", ""}, {"Time", ""}}},
        {static_cast<Brisel::TERM_FUNC>(11), nullptr, nullptr},
        {static_cast<Brisel::TERM_FUNC>(12), nullptr, nullptr},
        {Brisel::REBOOT, "Reboot", nullptr},
        {Brisel::SHORT_REPORT, "ShortReport", nullptr},
        {Brisel::FULL_REPORT, "FullReport", nullptr},
        {Brisel::TC_INFO, "TCInfo", {{"Terminal ID", ""}}},
        {Brisel::TC_VALIDATE, "TCValidate", {{"Terminal ID", ""}}},
        {Brisel::TC_PURCHASE, "Transaction",
         {{"Operation", "TCPurchase"}, {"Terminal ID", ""}, {"Amount", "0"}, {"Currency", currency}}},
        {static_cast<Brisel::TERM_FUNC>(19), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const json request = sent(c.func);
        EXPECT_EQ("1", request.at("id")) << int(c.func);
        EXPECT_EQ("2.0", request.at("jsonrpc")) << int(c.func);
        EXPECT_EQ(c.method != nullptr, request.contains("method")) << int(c.func);
        if (c.method) {
            EXPECT_EQ(c.method, request.at("method")) << int(c.func);
        }
        // A missing "params" reads as a null json, the value that rows without params hold. One
        // comparison therefore covers both kinds of row, and an unexpected params object fails it.
        EXPECT_EQ(c.params.is_null() ? json() : c.params, request.value("params", json())) << int(c.func);
    }
    // A refund names the payment and repeats its amount.
    Brisel bridge("/dev/ttyACM0", 115200, 4096);
    Brisel::TermFuncData refund(Brisel::REFUND);
    refund.setAmount(1500);
    refund.rrn = "123456789012";
    bridge.exec(refund);
    const json params = json::parse(terminal.requests.back()).at("params");
    EXPECT_EQ("Refund", params.at("Operation"));
    EXPECT_EQ("1500", params.at("Amount"));
    EXPECT_EQ("1500", params.at("Amount original"));
    EXPECT_EQ("123456789012", params.at("Rrn"));
}

// The route table is a shared instance over a file, and requests take their route data from it.
// The test takes it through three states: two routes, one route without a plate, and a file that
// cannot be opened. Between states the instance is released so that the next use starts anew.
TEST_F(BriselTest, TransportCardRequestsCarryTheFirstRouteAndGoWithoutAnUnreadableTable)
{
    AR::RoutesBase::Route route;
    route.routeId = 42;
    route.vehicleType = 3;
    route.vehicleId = 7;
    route.inspectorId = 5;
    route.runId = 2;
    route.operatorId = 9;
    route.driverId = 11;
    route.tailNumber = 301;
    route.startZone = 1;
    route.plateNumber = toCp866("а123вс");
    AR::RoutesBase::instance()->insert(route);
    AR::RoutesBase::Route second = route;
    // Only the id differs, so RouteId in the request tells which row was used: 42 is the first, 99
    // would be the second.
    second.routeId = 99;
    AR::RoutesBase::instance()->insert(second);

    const json validate = sent(Brisel::TC_VALIDATE).at("params");
    EXPECT_EQ((json{{"Terminal ID", ""}, {"VehicleType", 3}, {"RouteId", 42}, {"VehicleId", 7}, {"InspectorId", 5}}),
              validate);

    // This bridge is kept, and sent() not used, because lastRoute() is asked of the same object
    // after the operation.
    Brisel bridge("/dev/ttyACM0", 115200, 4096);
    terminal.answer = R"({"params":{"Code":"0"}})";
    bridge.exec(Brisel::TermFuncData(Brisel::TC_PURCHASE));
    // A purchase nests its route data in TransportCard, while the validation above puts four
    // fields straight into params. The plate is stored in CP866 as "а123вс" and leaves in upper
    // case as UTF-8, the encoding JSON needs.
    const json card = json::parse(terminal.requests.back()).at("params").at("TransportCard");
    EXPECT_EQ((json{{"RunId", 2}, {"OperatorId", 9}, {"RouteId", 42}, {"DriverId", 11}, {"VehicleId", 7},
                    {"TailNumber", 301}, {"InspectorId", 5}, {"StartZone", 1}, {"PlateNumber", "А123ВС"}}),
              card);
    // The bridge's own copy of the route has the upper-case plate too, but still in CP866.
    EXPECT_EQ(toCp866("А123ВС"), bridge.lastRoute().plateNumber);

    // A route without a plate: the fare goes without route data.
    AR::RoutesBase::instance()->reset();
    // The plated route must be gone before the next insert. If it were still the first row,
    // TransportCard would be sent and the check below would fail.
    AR::RoutesBase::releaseInstance();
    route.plateNumber.clear();
    AR::RoutesBase::instance()->insert(route);
    EXPECT_FALSE(sent(Brisel::TC_PURCHASE).at("params").contains("TransportCard"));

    // A table that cannot be opened: both go without it, and say so.
    AR::RoutesBase::instance()->reset();
    AR::RoutesBase::releaseInstance();
    const std::string file = LcdRoot().at(AR::RoutesBase::_dB);
    // A directory under the database's name makes opening fail even for root, which file
    // permissions would not do. mkdir also fails if the name is taken, so the old file must be
    // gone by now.
    ASSERT_EQ(0, ::mkdir(file.c_str(), 0755));
    FreshLogDb(logPath());
    EXPECT_EQ((json{{"Terminal ID", ""}}), sent(Brisel::TC_VALIDATE).at("params"));
    EXPECT_FALSE(sent(Brisel::TC_PURCHASE).at("params").contains("TransportCard"));
    EXPECT_TRUE(logged("ATPbase::getRequest exception:"));
    EXPECT_TRUE(logged("ATPbase::tcPurchaseAvailable exception:"));
    // Drops the instance made while the directory stood in the file's place, so that later users
    // of the table open it afresh.
    AR::RoutesBase::releaseInstance();
    ::rmdir(file.c_str());
}

// The rows show three outcomes. A readable code is taken with codeRead true, and an error object
// without a code counts as 91. No code anywhere leaves 0 with codeRead false. A code that is
// present but unreadable, or an answer that is no JSON object, gives 1 with codeRead false. The
// type matters: params needs text, so 0 without quotes is refused, while error needs a number, so
// "5" is refused.
TEST_F(BriselTest, AnswersAreReadByTheTableAndAnUnreadableCodeIsNoSuccess)
{
    const struct {
        const char* answer;
        int32_t code;
        bool codeRead;
        const char* message;
    } cases[] = {
        {R"({"params":{"Code":"0","Text":"OK"}})", 0, true, "OK"},
        {R"({"params":{"Code":"3"}})", 3, true, ""},
        {R"({"error":{"message":"no code"}})", 91, true, "no code"},
        {R"({"error":{"code":-32001}})", -32001, true, ""},
        // An error's code stays when "params" has none.
        {R"({"error":{"code":-32002,"message":"m"},"params":{"Text":"t"}})", -32002, true, "t"},
        {R"({"jsonrpc":"2.0","id":"1","result":"OK"})", 0, false, ""},
        {R"({"params":{"Text":"no code"}})", 0, false, "no code"},
        {R"({"params":{"Code":""}})", 1, false, ""},
        {R"({"params":{"Code":"x9"}})", 1, false, ""},
        {R"({"params":{"Code":0}})", 1, false, ""},
        {R"({"error":{"code":"5"}})", 1, false, ""},
        {"not JSON", 1, false, ""},
        {"[1,2]", 1, false, ""},
        {"", 1, false, ""},
    };
    for (const auto& c : cases) {
        const Brisel::Response r = parsed(c.answer);
        EXPECT_EQ(c.code, r.code) << c.answer;
        // Checked apart from the code, because 0 alone does not mean success: a plain
        // "result":"OK" also reads as 0, but with codeRead false.
        EXPECT_EQ(c.codeRead, r.codeRead) << c.answer;
        EXPECT_EQ(c.message, r.message) << c.answer;
    }
    const Brisel::Response r =
        parsed(R"({"params":{"Code":"0","Host RC":"05","RRN":"000123456789","PAN":"553691******5678",)"
               R"("Amount":"25000","Date":"261228","Time":"101500","SHA1":"ab","Expiry date":"2912"}})");
    // Host RC and Amount are text in the answer and numbers here, so "05" becomes 5. The RRN stays
    // text, which keeps its leading zeros.
    EXPECT_EQ(5, r.hostRc);
    EXPECT_EQ("000123456789", r.rrn);
    EXPECT_EQ("553691******5678", r.pan);
    EXPECT_EQ(25000, r.amount);
    EXPECT_EQ("261228", r.date);
    EXPECT_EQ("101500", r.time);
    EXPECT_EQ("ab", r.sha1);
    EXPECT_EQ("2912", r.expireDate);
}

TEST_F(BriselTest, TheCardPartComesFromTransportCardOrFromParamsAndStopsAtAWrongType)
{
    Brisel::Response r = parsed(
        R"({"params":{"Code":"0","TransportCard":{"AvailableFunds":"12.50","CardNumber":77,"CardEndDate":20271231,)"
        R"("CardMotorCtr":3,"CardSubwayCtr":0,"ValidatorType":"V"}}})");
    EXPECT_EQ("12.50", r.transportCard.availableFunds);
    EXPECT_EQ(77, r.transportCard.cardNumber);
    EXPECT_EQ(20271231, r.transportCard.cardEndDate);
    EXPECT_EQ(3, r.transportCard.cardMotorCtr);
    EXPECT_EQ(0, r.transportCard.cardSubwayCtr);
    EXPECT_EQ(0, r.transportCard.cardType) << "absent numbers of a present card read 0";

    // Without a TransportCard object the card fields are looked for directly in params.
    r = parsed(R"({"params":{"Code":"0","CardNumber":5,"AvailableFunds":"1.00"}})");
    EXPECT_EQ(5, r.transportCard.cardNumber);
    EXPECT_EQ("1.00", r.transportCard.availableFunds);

    // The funds are read before the counter, so they survive. The counter is text where a number
    // is needed: reading stops there and it keeps the -1 of a fresh Response.
    r = parsed(R"({"params":{"Code":"0","TransportCard":{"AvailableFunds":"2.00","CardMotorCtr":"3"}}})");
    EXPECT_EQ("2.00", r.transportCard.availableFunds);
    EXPECT_EQ(-1, r.transportCard.cardMotorCtr);
    EXPECT_EQ(0, r.code) << "the card part's fault leaves the answer's code";

    // No card data at all leaves the counters at -1, which tells a missing card from one whose
    // counter is 0.
    r = parsed(R"({"result":"OK"})");
    EXPECT_EQ(-1, r.transportCard.cardMotorCtr);
    EXPECT_EQ(-1, r.transportCard.cardSubwayCtr);
    EXPECT_EQ("", r.transportCard.availableFunds);
}

// The two columns differ just where the answer parses but holds no code: a card operation then
// ends with 1, a connection test with 0. A code that is present but unreadable, broken JSON and a
// null view fail both.
TEST_F(BriselTest, CardOperationsNeedTheirCodeAndServiceFunctionsTakeAPlainOK)
{
    const struct {
        const char* answer;  // nullptr: a null view
        int32_t purchase;
        int32_t test;
    } cases[] = {
        {R"({"params":{"Code":"0"}})", 0, 0},
        {R"({"params":{"Code":"2"}})", 2, 2},
        {R"({"result":"OK"})", 1, 0},
        {R"({"params":{"Text":"done"}})", 1, 0},
        {R"({"params":{"Code":0,"Text":"done"}})", 1, 1},
        {R"({"params":"Code"})", 1, 0},
        {"{\"params\":", 1, 1},
        {nullptr, 1, 1},
    };
    Brisel bridge("/dev/ttyACM0", 115200, 4096);
    for (const auto& c : cases) {
        // Set for each row, since the flag would otherwise carry over from one row to the next.
        terminal.nullAnswer = c.answer == nullptr;
        terminal.answer = c.answer ? c.answer : "";
        for (const Brisel::TERM_FUNC func :
             {Brisel::PURCHASE, Brisel::CANCEL, Brisel::REFUND, Brisel::REVERSAL_LAST, Brisel::TC_PURCHASE})
            EXPECT_EQ(c.purchase, bridge.exec(Brisel::TermFuncData(func)).code) << (c.answer ? c.answer : "null")
                                                                                 << " " << int(func);
        EXPECT_EQ(c.test, bridge.exec(Brisel::TermFuncData(Brisel::TEST_CONNECTION)).code)
            << (c.answer ? c.answer : "null");
    }
}

TEST_F(BriselTest, ASumBeyondTheTerminalsRangeNeverReachesIt)
{
    Brisel bridge("/dev/ttyACM0", 115200, 4096);
    terminal.answer = R"({"params":{"Code":"0"}})";
    // The limit is the largest signed 32-bit number, 2147483647. The larger sums would turn into
    // other amounts if cut to 32 bits: 4294967296 + 100 would become 100, and UINT64_MAX would
    // become -1.
    const struct {
        uint64_t sum;
        bool sent;
    } cases[] = {{2147483647ull, true}, {2147483648ull, false}, {4294967296ull + 100, false}, {UINT64_MAX, false}};
    for (const auto& c : cases) {
        // Emptied so that the count below is this row's alone: one request if the sum is accepted,
        // none if it is refused.
        terminal.requests.clear();
        Brisel::TermFuncData data(Brisel::PURCHASE);
        data.setAmount(c.sum);
        const Brisel::Response r = bridge.exec(data);
        EXPECT_EQ(c.sent ? 1u : 0u, terminal.requests.size()) << c.sum;
        // The scripted answer has code 0, so -32602 can come only from the bridge itself, which
        // refuses the sum before calling the terminal.
        EXPECT_EQ(c.sent ? 0 : -32602, r.code) << c.sum;
        if (c.sent) {
            // The literal suffices because only the first row is sent.
            EXPECT_EQ("2147483647", json::parse(terminal.requests.back()).at("params").at("Amount"));
        }
    }
    EXPECT_EQ((std::vector<std::string>{"", toCp866("Неверные"), toCp866("параметры")}), Brisel::getCodeMsg(-32602));
}

// The card number reaches the bridge by two ways, the printed slip and the answer. The rows cover
// an answer that parses, one that is not JSON, and one whose PAN is a number and not text. The
// masked form keeps the first six and last four of the 16 digits.
TEST_F(BriselTest, TheLogHoldsNoFullCardNumberExpiryOrSha1)
{
    Brisel bridge("/dev/ttyACM0", 115200, 4096);
    terminal.slip = "CARD 5536913700005678\nAPPROVED";
    const struct {
        const char* answer;
    } cases[] = {
        {R"({"params":{"Code":"0","PAN":"5536913700005678","Expiry date":"2912","SHA1":"5f3c9aa1e0d2"}})"},
        {"PAN 5536913700005678 not json"},
        {R"({"params":{"Code":"0","PAN":5536913700005678}})"},
    };
    for (const auto& c : cases) {
        // A fresh log for each row, so that the masked number found below was written by this
        // row's purchase.
        FreshLogDb(logPath());
        terminal.answer = c.answer;
        bridge.exec(Brisel::TermFuncData(Brisel::PURCHASE));
        const std::string log = logText();
        EXPECT_EQ(std::string::npos, log.find("5536913700005678")) << c.answer;
        EXPECT_EQ(std::string::npos, log.find("2912")) << c.answer;
        EXPECT_EQ(std::string::npos, log.find("5f3c9aa1e0d2")) << c.answer;
        EXPECT_NE(std::string::npos, log.find("553691******5678")) << c.answer;
    }
    // Three purchases have run, yet the slip stands here once, so each operation starts a new
    // receipt. The bridge also adds the line break after the last line.
    EXPECT_EQ("CARD 5536913700005678\nAPPROVED\n", bridge.getLastReceipt()) << "the slip itself stays whole";
}

TEST_F(BriselTest, TheIniFileHasItsNineLines)
{
    const std::string dir = LcdRoot().at("/ini");
    LcdRoot().mkdirs("/ini");
    char here[4096];
    // createIni writes to the current directory, which belongs to the whole process. The old one
    // is saved here and restored before the comparisons, so a mismatch cannot leave later tests in
    // the wrong place.
    ASSERT_NE(nullptr, ::getcwd(here, sizeof here));
    ASSERT_EQ(0, ::chdir(dir.c_str()));
    Brisel("/dev/ttyACM0", 115200, 4096).createIni();
    // Read at once, because the second createIni writes to the same file name.
    const std::string usb = FileBytes(dir + "/" + Brisel::_iniFile);
    // The Bluetooth bridge differs from the first in its device path and in the pack size, 250
    // instead of 4096, and both must show up in the file.
    Brisel(Brisel::DEF_BT_DEV_PATH, 115200, 250).createIni();
    const std::string bt = FileBytes(dir + "/" + Brisel::_iniFile);
    ASSERT_EQ(0, ::chdir(here));
    EXPECT_EQ("[terminal]\nComPortPath=/dev/ttyACM0\nBaudRate=115200\nPackSize=4096\n[logger]\n"
              "FileSize=512000\nLevel=info\nUseConsole=false\nUseFile=true\n",
              usb);
    EXPECT_EQ("[terminal]\nComPortPath=/dev/rfcomm0\nBaudRate=115200\nPackSize=250\n[logger]\n"
              "FileSize=512000\nLevel=info\nUseConsole=false\nUseFile=true\n",
              bt);
}

TEST_F(BriselTest, TablesGiveTheirLinesAndTheDefaults)
{
    EXPECT_EQ((std::vector<std::string>{"", toCp866("Ошибка"), toCp866("JSON-RPC")}), Brisel::getCodeMsg(-32603));
    const std::vector<std::string> failure = {toCp866("Ошибка"), toCp866("выполнения"), toCp866("операции")};
    // Codes without an entry of their own, negative or large ones included, fall back to the
    // general failure text and not to an empty list.
    for (const int32_t code : {7, 16, -1, 1000})
        EXPECT_EQ(failure, Brisel::getCodeMsg(code)) << code;
    EXPECT_EQ((std::vector<std::string>{toCp866("Оплата"), toCp866("поездки"), toCp866("транспортной"),
                                        toCp866("картой")}),
              Brisel::getTermFuncMsg(Brisel::TC_PURCHASE));
    // Functions have no such fallback: an unknown one gives an empty list here and an empty name
    // below.
    EXPECT_TRUE(Brisel::getTermFuncMsg(static_cast<Brisel::TERM_FUNC>(11)).empty());
    EXPECT_EQ("", Brisel::getTermFuncName(static_cast<Brisel::TERM_FUNC>(12)));
    FreshLogDb(logPath());
    // A value without a text of its own is logged as unknown, so a status that the bridge does not
    // know still leaves a trace.
    Brisel::statusHandler(static_cast<OperationStatuses>(14));
    EXPECT_TRUE(logged("statusHandler Unknown operation status!"));
    Brisel::statusHandler(SUCCEED);
    EXPECT_TRUE(logged("statusHandler: Операция выполнена успешно"));
    // Both strings are exactly six digits with no separators, the form that Date and Time have in
    // the scripted answers.
    for (const std::string& text : {Brisel::getCurrentDateStr(), Brisel::getCurrentTimeStr()}) {
        EXPECT_EQ(6u, text.size()) << text;
        EXPECT_EQ(std::string::npos, text.find_first_not_of("0123456789")) << text;
    }
}
