#include "briselsim/briselsim.h"
#include "register_side.h"

#include "bankhostsim/bankhostsim.h"
#include "register_paths.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using bristest::RegisterSide;
using briselsim::BriselSim;
using briselsim::Options;
using json = nlohmann::json;

const std::string kPurchase =
    R"({ "jsonrpc": "2.0", "method": "Transaction", "id": "1", "params": { "Operation": "Purchase", "Amount": "10000", "Currency": { "Code": 643, "Name": "RUB", "Exp": 2 } } })";

std::string Request(const std::string& operation, const std::string& amount, const std::string& rrn = "")
{
    std::string params = "\"Operation\": \"" + operation + "\"";
    if (!amount.empty())
        params += ", \"Amount\": \"" + amount + "\", \"Currency\": { \"Code\": 643, \"Name\": \"RUB\", \"Exp\": 2 }";
    if (!rrn.empty())
        params += ", \"Rrn\": \"" + rrn + "\"";
    return "{ \"jsonrpc\": \"2.0\", \"method\": \"Transaction\", \"params\": { " + params + " }, \"id\": \"1\" }";
}

std::string Methods(const std::vector<std::string>& messages)
{
    std::string out;
    for (const auto& m : messages) {
        const json j = json::parse(m);
        out += j.contains("method") ? j["method"].get<std::string>() : j.contains("error") ? "error" : "result";
        if (j.contains("method") && j["method"] == "Status")
            out += "(" + j["params"]["Status"].get<std::string>() + ")";
        out += " ";
    }
    return out;
}

class BriselSimTest : public ::testing::Test {
protected:
    void start(Options options, bool withHost = true)
    {
        options.logToStderr = false;
        line_.reset();
        sim_.reset();
        if (withHost && !host_) {
            bankhostsim::Options h;
            h.recordDir = root_.at("/bankhostsim");
            host_ = std::make_unique<bankhostsim::BankHostSim>(h);
            ASSERT_TRUE(host_->Start()) << host_->error();
        }
        if (withHost)
            options.bankHost = "127.0.0.1:" + std::to_string(host_->port());
        sim_ = std::make_unique<BriselSim>(options);
        std::string error;
        ASSERT_TRUE(sim_->Start(root_.path(), &error)) << error;
        line_ = std::make_unique<RegisterSide>();
        ASSERT_TRUE(line_->open(sim_->devicePath()));
    }
    // Sends a request and plays the register's side to the final message.
    std::string run(const std::string& request, size_t packSize = 0,
                    const std::function<std::string(const json&)>& answer = nullptr)
    {
        line_->received.clear();
        EXPECT_TRUE(line_->send(request, packSize));
        std::string final;
        EXPECT_TRUE(line_->play(final, answer)) << request;
        return final;
    }
    // The findings since `before` of them.
    std::vector<std::string> newFindings(size_t before)
    {
        const auto all = sim_->findings();
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
    }
    // The simulator counts the dialogue once it has read the reply to its
    // final message.
    bool ended(int count = 1)
    {
        return sim_->WaitFor([&] { return sim_->operations() >= count; }, std::chrono::seconds(10));
    }

    TestRoot root_;
    std::unique_ptr<bankhostsim::BankHostSim> host_;
    std::unique_ptr<BriselSim> sim_;
    std::unique_ptr<RegisterSide> line_;
};

TEST_F(BriselSimTest, PurchaseRunsItsDialogueThroughTheBankHost)
{
    Options o;
    o.expectPackSize = 0;
    start(o);
    const std::string final = run(kPurchase);
    EXPECT_EQ(Methods(line_->received),
              "Status(Operation Started) ContinueTransaction Status(Connection) Connect SendData ReceiveData "
              "Disconnect Print Status(Operation Finished) Result ");
    ASSERT_TRUE(ended());
    EXPECT_EQ(line_->finalBytes, std::string(1, '\0'));  // what ends the register's short wait

    ASSERT_EQ(host_->requests().size(), 1u);
    EXPECT_EQ(host_->requests()[0], "AUTH;Purchase;10000;643;\n");
    const json result = json::parse(final);
    const json& p = result["params"];
    EXPECT_EQ(p["Code"], "0");
    EXPECT_EQ(p["Amount"], "10000");
    EXPECT_EQ(p["RRN"], "000000271828");  // the host's
    EXPECT_EQ(p["Host RC"], "00");
    EXPECT_EQ(p["PAN"], "553691******5678");
    EXPECT_EQ(p["Date"].get<std::string>().size(), 6u);
    const std::string slip = json::parse(line_->received.at(7))["params"];
    EXPECT_NE(slip.find("СУММА: 100.00 RUB"), std::string::npos) << slip;
    EXPECT_NE(slip.find("RRN: 000000271828"), std::string::npos) << slip;

    const auto journal = sim_->journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].operation, "Purchase");
    EXPECT_EQ(journal[0].amount, 10000);
    EXPECT_EQ(journal[0].rrn, "000000271828");
    EXPECT_EQ(briselsim::ReadJournal(sim_->recordDir() + "/journal.log").size(), 1u);
    EXPECT_TRUE(sim_->findings().empty()) << sim_->findings()[0];

    // The records hold every message both ways, the request first and the
    // Result as sent.
    const auto messages = briselsim::ReadLineRecords(sim_->recordDir() + "/messages.log");
    ASSERT_EQ(messages.size(), 21u);
    EXPECT_TRUE(messages[0].in);
    EXPECT_EQ(messages[0].bytes, kPurchase);
    EXPECT_FALSE(messages[19].in);
    EXPECT_EQ(messages[19].bytes, final);
}

// A refund or cancellation must name an approved purchase of the journal,
// for no more than is left of it.
TEST_F(BriselSimTest, RefundsAndCancellationsNameAnEarlierPurchase)
{
    start(Options(), false);
    const std::string rrn = json::parse(run(Request("Purchase", "5000")))["params"]["RRN"];
    struct Case {
        std::string request;
        std::string code;
    } cases[] = {
        {Request("Refund", "100", "999999999999"), "1"},  // no such purchase
        {Request("Refund", "2000", rrn), "0"},
        {Request("Refund", "3001", rrn), "1"},  // only 3000 left
        {Request("Cancel", "5000", rrn), "0"},
        {Request("Cancel", "5000", rrn), "1"},  // cancelled already
        {Request("ReversalLast", ""), "1"},     // nothing left to reverse
    };
    int operations = 1;
    for (const auto& c : cases) {
        const json result = json::parse(run(c.request));
        EXPECT_EQ(result["params"]["Code"], c.code) << c.request;
        ASSERT_TRUE(ended(++operations));
    }
    const auto journal = sim_->journal();
    ASSERT_EQ(journal.size(), 7u);
    EXPECT_TRUE(journal[0].reversed);
    EXPECT_EQ(journal[3].original, rrn);
    EXPECT_EQ(journal[4].rrn, rrn);  // a cancellation keeps the purchase's RRN
    EXPECT_EQ(sim_->findings().size(), 4u);  // one "declined" line each
}

// What the register answers decides the rest of a purchase.
TEST_F(BriselSimTest, PurchaseFollowsTheRegistersAnswers)
{
    const struct {
        const char* name;
        const char* refuse;  // the method the register answers with the error reply ("break" for the decision)
        const char* methods;
        const char* code;
    } cases[] = {
        {"break", "ContinueTransaction",
         "Status(Operation Started) ContinueTransaction Status(Aborted) Result ", "1"},
        {"host send fails", "SendData",
         "Status(Operation Started) ContinueTransaction Status(Connection) Connect SendData Disconnect "
         "Status(Failed) Result ",
         "15"},
        {"host silent", "ReceiveData",
         "Status(Operation Started) ContinueTransaction Status(Connection) Connect SendData ReceiveData "
         "Disconnect Status(Failed) Result ",
         "15"},
    };
    start(Options());
    int operations = 0;
    for (const auto& c : cases) {
        const std::string refuse = c.refuse;
        const json result = json::parse(run(kPurchase, 0, [&](const json& m) -> std::string {
            const std::string id = m.value("id", "");
            if (m.value("method", "") != refuse)
                return "";
            return refuse == "ContinueTransaction" ? bristest::Reply(id, "break") : bristest::ErrorReply(id);
        }));
        EXPECT_EQ(Methods(line_->received), c.methods) << c.name;
        EXPECT_EQ(result["params"]["Code"], c.code) << c.name;
        ASSERT_TRUE(ended(++operations));
    }
    EXPECT_TRUE(sim_->findings().empty()) << sim_->findings()[0];
    for (const auto& e : sim_->journal())
        EXPECT_NE(e.code, "0");
}

// A Connect that the register refuses ends the dialogue: the register has
// ended the operation and reads no more.
TEST_F(BriselSimTest, RefusedConnectEndsTheDialogue)
{
    Options o;
    o.refusingHost = 1;
    start(o);
    ASSERT_TRUE(line_->send(kPurchase));
    std::string last;
    ASSERT_TRUE(line_->play(last, nullptr, "Connect"));
    const json connect = json::parse(last);
    EXPECT_EQ(connect["params"]["Host"], "127.0.0.1");
    EXPECT_NE(connect["params"]["Port"], host_->port());
    ASSERT_TRUE(ended());
    EXPECT_EQ(sim_->messages().back().bytes.back(), '\0');  // the error reply was the last word
    EXPECT_TRUE(sim_->journal().empty());
    EXPECT_TRUE(sim_->findings().empty()) << sim_->findings()[0];
    EXPECT_EQ(host_->connections(), 0);
    // The next operation reaches the bank host again.
    EXPECT_EQ(json::parse(run(kPurchase))["params"]["Code"], "0");
}

// Every reply of the register is checked: one line of JSON, one NUL, the id
// answered and the kind due.
TEST_F(BriselSimTest, FaultyRepliesAreFindings)
{
    const std::string nul(1, '\0');
    const struct {
        const char* name;
        std::function<std::string(const std::string& id)> reply;
        const char* finding;
        size_t count = 1;
    } cases[] = {
        {"no NUL", [](const std::string& id) { return "{ \"jsonrpc\": \"2.0\", \"result\": \"Success\", \"id\": \"" + id + "\" }"; },
         "is not followed by exactly one NUL"},
        {"two NULs", [&](const std::string& id) { return bristest::Reply(id, "Success") + nul; },
         "is not followed by exactly one NUL"},
        {"two lines",
         [&](const std::string& id) { return "{ \"jsonrpc\": \"2.0\",\n\"result\": \"Success\", \"id\": \"" + id + "\" }" + nul; },
         "is not on one line"},
        {"other id", [](const std::string&) { return bristest::Reply("7", "Success"); }, "carries the id \"7\""},
        {"error for success", [](const std::string& id) { return bristest::ErrorReply(id); },
         "was answered \"error\" where \"success\" was due"},
        {"error with a message",
         [&](const std::string& id) {
             return "{ \"jsonrpc\": \"2.0\", \"error\": { \"code\": -32001, \"message\": \"x\" }, \"id\": \"" + id + "\" }" + nul;
         },
         "is not { \"code\": -32001 }", 2},  // and an error where success was due
        {"no jsonrpc", [&](const std::string& id) { return "{ \"result\": \"Success\", \"id\": \"" + id + "\" }" + nul; },
         "lacks \"jsonrpc\": \"2.0\""},
        {"not JSON", [&](const std::string&) { return "Success" + nul; }, "is not JSON"},
    };
    start(Options(), false);
    const std::string test = R"({ "jsonrpc": "2.0", "method": "TestConnectionWithHost", "id": "1" })";
    int operations = 0;
    for (const auto& c : cases) {
        const size_t before = sim_->findings().size();
        const json result = json::parse(run(test, 0, [&](const json& m) -> std::string {
            return m.value("method", "") == "Status" ? c.reply(m.value("id", "")) : "";
        }));
        EXPECT_EQ(result["params"]["Code"], "0") << c.name;  // the dialogue goes on
        ASSERT_TRUE(ended(++operations));
        const auto found = newFindings(before);
        ASSERT_EQ(found.size(), c.count) << c.name;
        EXPECT_NE(found[0].find(c.finding), std::string::npos) << c.name << ": " << found[0];
        EXPECT_NE(found[0].find("\"Status\""), std::string::npos) << c.name << ": " << found[0];
    }
}

// The register's frames must respect the PackSize of its INI: parts of
// exactly that size but the last, numbered from 1 with one count.
TEST_F(BriselSimTest, RegisterFramesAreCheckedAgainstItsPackSize)
{
    const std::string request =
        R"({ "jsonrpc": "2.0", "method": "TestConnection", "params": { "Pad": ")" + std::string(516, 'p') + R"(" }, "id": "1" })";
    ASSERT_EQ(request.size(), 600u);
    const struct {
        int expect;
        std::vector<std::string> frames;
        const char* finding;  // "" for none
    } cases[] = {
        {250, briselsim::BuildFrames(request, 250), ""},
        {0, briselsim::BuildFrames(request, 0), ""},
        {250, briselsim::BuildFrames(request, 100), "part 1 carries 100 bytes, PackSize is 250"},
        {250, briselsim::BuildFrames(request, 0), "part 1 carries 600 bytes, PackSize is 250"},
        {0, briselsim::BuildFrames(request, 250), "in 3 frames where PackSize 0 asks for one"},
        // Parts are joined by the count of the first, as the library reads.
        {-1,
         {briselsim::BuildFrame(2, 3, request.substr(0, 300)), briselsim::BuildFrame(3, 3, request.substr(300))},
         "a message starts with part 2"},
        {-1,
         {briselsim::BuildFrame(1, 3, request.substr(0, 300)), briselsim::BuildFrame(2, 2, request.substr(300, 150)),
          briselsim::BuildFrame(3, 3, request.substr(450))},
         "is part 2 of 2 where part 2 of 3 was due"},
        {-1, {"\x01\x02" + briselsim::BuildFrames(request, 0)[0]}, "2 bytes from the register that are no frame"},
    };
    for (const auto& c : cases) {
        Options o;
        o.expectPackSize = c.expect;
        start(o, false);
        for (const auto& f : c.frames)
            ASSERT_TRUE(line_->write(f));
        std::string final;
        ASSERT_TRUE(line_->play(final));
        EXPECT_EQ(json::parse(final)["result"], "OK");
        ASSERT_TRUE(ended());
        const auto found = sim_->findings();
        if (!*c.finding) {
            EXPECT_TRUE(found.empty()) << found[0];
            continue;
        }
        ASSERT_FALSE(found.empty()) << c.finding;
        EXPECT_NE(found[0].find(c.finding), std::string::npos) << found[0];
    }
}

// Each fault shows on the line before a message, or in the final message.
TEST_F(BriselSimTest, FaultsShowOnTheLine)
{
    const struct {
        const char* name;
        std::function<void(Options&)> set;
        std::string skipped;  // what comes before the first message
        std::function<void(const json& final)> check;
    } cases[] = {
        // This register side finds the header after the stray byte: the
        // message is never sent again, however slow the machine.
        {"stray byte",
         [](Options& o) {
             o.stray = 1;
             o.resendMs = 60000;
         },
         "\xFF", nullptr},
        {"unreadable frame", [](Options& o) { o.badFrames = 1; }, std::string("\x3F\x6E\x05\xAA\xBB\xCC\xDD\xEE", 8),
         nullptr},
        {"huge length", [](Options& o) { o.hugeLength = 1; }, std::string("\x3F\x6E\x84\x80\x00\x00\x00", 7), nullptr},
        {"huge count", [](Options& o) { o.hugeCount = 1; }, briselsim::BuildFrame(1, 100000, "{"), nullptr},
        {"error final", [](Options& o) { o.errorFinal = 1; }, "",
         [](const json& f) {
             EXPECT_EQ(f["error"]["code"], 1);
             EXPECT_EQ(f["id"], "1");
         }},
        {"no code", [](Options& o) { o.noCode = 1; }, "", [](const json& f) { EXPECT_FALSE(f["params"].contains("Code")); }},
        {"wrong types", [](Options& o) { o.wrongTypes = 1; }, "",
         [](const json& f) {
             EXPECT_EQ(f["params"]["Code"], 0);
             EXPECT_EQ(f["params"]["Amount"], 10000);
             EXPECT_TRUE(f["params"]["PAN"].is_number());
         }},
        {"full card number", [](Options& o) { o.fullPan = 1; }, "",
         [](const json& f) { EXPECT_EQ(f["params"]["PAN"], "5536913812345678"); }},
    };
    for (const auto& c : cases) {
        Options o;
        c.set(o);
        start(o, false);
        const json final = json::parse(run(kPurchase));
        EXPECT_EQ(line_->skipped, c.skipped) << c.name;
        if (c.check)
            c.check(final);
        else
            EXPECT_EQ(final["params"]["Code"], "0") << c.name;
        ASSERT_TRUE(ended());
        EXPECT_TRUE(sim_->findings().empty()) << c.name << ": " << sim_->findings()[0];
        // The fault is used up: the next purchase is plain.
        line_->skipped.clear();
        const json next = json::parse(run(kPurchase));
        EXPECT_EQ(line_->skipped, "") << c.name;
        EXPECT_EQ(next["params"]["Code"], "0") << c.name;
        EXPECT_EQ(next["params"]["PAN"], "553691******5678") << c.name;
    }
}

// A register that reads its frames without searching for the header loses
// the message after a stray byte: the terminal sends it once more.
TEST_F(BriselSimTest, MessageAfterAStrayByteIsSentAgainWhenUnanswered)
{
    Options o;
    o.stray = 1;
    o.resendMs = 200;
    start(o, false);
    int statuses = 0;
    const json final = json::parse(run(kPurchase, 0, [&](const json& m) -> std::string {
        return m.value("method", "") == "Status" && ++statuses == 1 ? "-" : "";
    }));
    EXPECT_EQ(final["params"]["Code"], "0");
    EXPECT_EQ(line_->skipped, "\xFF");
    EXPECT_EQ(Methods(line_->received),
              "Status(Operation Started) Status(Operation Started) ContinueTransaction Print "
              "Status(Operation Finished) Result ");
    EXPECT_EQ(line_->received[0], line_->received[1]);  // the same message, id and all
    ASSERT_TRUE(ended());
    EXPECT_TRUE(sim_->findings().empty()) << sim_->findings()[0];
}

// A register that leaves a dialogue for a new operation gets that
// operation's dialogue, not the rest of the old one.
TEST_F(BriselSimTest, NewRequestInPlaceOfAReplyStartsAfresh)
{
    start(Options(), false);
    const std::string test = R"({ "jsonrpc": "2.0", "method": "TestConnection", "id": "2" })";
    ASSERT_TRUE(line_->send(kPurchase));
    std::string last;
    ASSERT_TRUE(line_->play(last, [](const json& m) { return m.value("method", "") == "ContinueTransaction" ? "-" : ""; },
                            "ContinueTransaction"));
    EXPECT_EQ(json::parse(run(test))["id"], "2");
    ASSERT_TRUE(ended(2));
    const auto found = sim_->findings();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("a request came where the reply to \"ContinueTransaction\""), std::string::npos)
        << found[0];
    EXPECT_TRUE(sim_->journal().empty());
}

TEST_F(BriselSimTest, SilentTerminalAnswersNothing)
{
    Options o;
    o.silent = 1;
    start(o, false);
    ASSERT_TRUE(line_->send(kPurchase));
    ASSERT_TRUE(ended());
    const auto messages = sim_->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].in);
    EXPECT_EQ(json::parse(run(kPurchase))["params"]["Code"], "0");
}

// The requests of the register's bridge and of the library's wrappers each
// get their dialogue and a final message that is no error.
TEST_F(BriselSimTest, EveryRequestOfTheRegisterIsUnderstood)
{
    const struct {
        std::string request;
        const char* methods;
    } cases[] = {
        // The bridge's form: indented, keys sorted.
        {"{\n    \"id\": \"1\",\n    \"jsonrpc\": \"2.0\",\n    \"method\": \"Transaction\",\n    \"params\": {\n"
         "        \"Amount\": \"25000\",\n        \"Currency\": {\n            \"Code\": 643,\n            \"Exp\": 2,\n"
         "            \"Name\": \"RUB\"\n        },\n        \"Operation\": \"Purchase\",\n        \"Terminal ID\": \"\"\n"
         "    }\n}",
         "Status(Operation Started) ContinueTransaction Status(Connection) Connect SendData ReceiveData Disconnect Print "
         "Status(Operation Finished) Result "},
        {Request("Refund", "1000", "000000271828"),
         "Status(Operation Started) ContinueTransaction Status(Connection) Connect SendData ReceiveData Disconnect Print "
         "Status(Operation Finished) Result "},
        {R"({ "jsonrpc": "2.0", "method": "Transaction","params":{"Operation":"ReversalLast"},"id": "1" })",
         "Status(Operation Started) ContinueTransaction Status(Connection) Connect SendData ReceiveData Disconnect Print "
         "Status(Operation Finished) Result "},
        {Request("TCPurchase", "4500"),
         "Status(Operation Started) ContinueTransaction Status(Connection) Connect SendData ReceiveData Disconnect Print "
         "Status(Operation Finished) Result "},
        {R"({ "jsonrpc": "2.0", "method": "Reconciliation", "id": "1" })",
         "Status(Operation Started) Connect SendData ReceiveData Disconnect Print ReconciliationResult "},
        {R"({ "jsonrpc": "2.0", "method": "TestConnection", "id": "1" })", "result "},
        {R"({ "jsonrpc": "2.0", "method": "TestConnectionWithHost", "id": "1" })",
         "Status(Connection) Connect SendData ReceiveData Disconnect Result "},
        {R"({ "jsonrpc": "2.0", "method": "SetDateTime", "params": { "Date": "261228", "Time": "043000" }, "id": "1" })",
         "result "},
        {R"({"id":"1","jsonrpc":"2.0","method":"TCValidate","params":{"InspectorId":4,"RouteId":2,"Terminal ID":"","VehicleId":3,"VehicleType":1}})",
         "Status(Operation Started) Result "},
        {R"({"id":"1","jsonrpc":"2.0","method":"TCInfo","params":{"Terminal ID":""}})", "Status(Operation Started) Result "},
        {R"({ "jsonrpc": "2.0", "method": "ServiceMenu", "id": "1" })",
         "Status(Operation Started) Status(Operation Finished) result "},
        {R"({ "jsonrpc": "2.0", "method": "SessionTMS", "id": "1" })",
         "Status(Operation Started) Connect SendData ReceiveData Disconnect Status(Operation Finished) result "},
        {R"({ "jsonrpc": "2.0", "method": "Activation", "id": "1" })",
         "Status(Operation Started) Connect SendData ReceiveData Disconnect Status(Operation Finished) result "},
        {R"({ "jsonrpc": "2.0", "method": "ShortReport", "id": "1" })", "Print Result "},
        {R"({ "jsonrpc": "2.0", "method": "FullReport", "id": "1" })", "Print Result "},
        {R"({ "jsonrpc": "2.0", "method": "Reboot", "id": "1" })", "result "},
        {R"({ "jsonrpc": "2.0", "method": "PressKey", "params": { "Key": "OK", "Message": "m", "Image": { "Name": "i", "Position": { "X": 1, "Y": 2 } }, "Timeout": 30 }, "id": "1" })",
         "Status(Operation Started) Result "},
        {R"({ "jsonrpc": "2.0", "method": "ShowQrCode", "params": { "Data": "d", "Caption": "c", "Timeout": 30, "Position": { "X": 1, "Y": 2 } }, "id": "1" })",
         "result "},
        {R"({"jsonrpc":"2.0","method":"Transaction","params":{"Operation":"E100LoadGoods","Amount":"00","Currency": {"Code": 643,"Name":"RUB","Exp":2}},"id":"1"})",
         "Status(Operation Started) Result "},
        {R"({"jsonrpc":"2.0","method":"Transaction","params":{"Operation":"E100Purchase","Amount":"00","Currency":{"Code":643,"Name":"RUB","Exp":2}},"id":"1"})",
         "Status(Operation Started) Result "},
        {R"({"jsonrpc": "2.0","method": "Transaction","params": {"Operation": "E100Cancel","Amount": "00","Currency": {"Code": 643,"Name": "RUB","Exp":2},"Rrn": "","Amount original": "","Goods": [{"Id": "","Count": 0}]},"id": "22"})",
         "Status(Operation Started) Result "},
    };
    start(Options());
    int operations = 0;
    for (const auto& c : cases) {
        const json final = json::parse(run(c.request));
        EXPECT_EQ(Methods(line_->received), c.methods) << c.request;
        if (final.contains("params")) {
            EXPECT_EQ(final["params"]["Code"], "0") << c.request;
            // The transport card's fields come with every transport request.
            EXPECT_EQ(final["params"].contains("TransportCard"), c.request.find("\"TC") != std::string::npos)
                << c.request;
        } else
            EXPECT_EQ(final["result"], "OK") << c.request;
        ASSERT_TRUE(ended(++operations));
    }
    EXPECT_TRUE(sim_->findings().empty()) << sim_->findings()[0];
    const auto journal = sim_->journal();
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[1].original, "000000271828");
    EXPECT_TRUE(journal[0].reversed);  // by the reversal of the last operation
    EXPECT_EQ(journal[3].operation, "TCPurchase");
}

// A request it does not understand gets an "error" final message and a line
// in its log.
TEST_F(BriselSimTest, RequestsItDoesNotUnderstandAreRefused)
{
    const struct {
        std::string request;
        int code;
        std::string id;
    } cases[] = {
        {"{", -32700, "1"},
        {R"({ "jsonrpc": "2.0", "method": "Dance", "id": "5" })", -32601, "5"},
        {R"({ "jsonrpc": "2.0", "method": "Transaction", "params": { "Operation": "Dance" }, "id": "6" })", -32601, "6"},
        {R"({ "jsonrpc": "2.0", "id": "7" })", -32600, "7"},
        {R"({ "jsonrpc": "2.0", "params": { "Operation": "Purchase" }, "id": "7" })", -32600, "7"},
        {R"({ "jsonrpc": "2.0", "method": "SetDateTime", "params": { "Date": "2612", "Time": "043000" }, "id": "8" })",
         -32602, "8"},
        {Request("Purchase", "-100"), -32602, "1"},
        {R"({ "jsonrpc": "2.0", "method": "Transaction", "params": { "Operation": "Purchase", "Amount": 100 }, "id": "1" })",
         -32602, "1"},
    };
    start(Options(), false);
    int operations = 0;
    for (const auto& c : cases) {
        const size_t before = sim_->findings().size();
        const json final = json::parse(run(c.request));
        EXPECT_EQ(final["error"]["code"], c.code) << c.request;
        EXPECT_EQ(final["id"], c.id) << c.request;
        ASSERT_TRUE(ended(++operations));
        EXPECT_EQ(newFindings(before).size(), 1u) << c.request;
    }
}

// A reply that comes while no message waits for one (after a final error or
// "OK") is the register's fault and gets no answer.
TEST_F(BriselSimTest, ReplyWhileIdleIsAFinding)
{
    start(Options(), false);
    EXPECT_EQ(json::parse(run(R"({ "jsonrpc": "2.0", "method": "Reboot", "id": "1" })"))["result"], "OK");
    ASSERT_TRUE(line_->write(briselsim::BuildFrames(bristest::Reply("1", "Success"), 0)[0]));
    ASSERT_TRUE(ended(2));
    const auto found = sim_->findings();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0].find("carries a NUL byte"), std::string::npos) << found[0];
    EXPECT_NE(found[1].find("is a reply where none was due"), std::string::npos) << found[1];
    EXPECT_EQ(sim_->messages().size(), 3u);  // the request, "OK" and the stray reply
}

// A script replaces the dialogue: its placeholders are filled, raw steps go
// on the line as they are, and each reply is checked against its step.
TEST_F(BriselSimTest, ScriptedDialogueIsPlayed)
{
    std::vector<briselsim::Step> steps;
    std::string error;
    ASSERT_TRUE(briselsim::ParseScript(
        "# a relay to the bank host, an unreadable frame, a message the register ignores\n"
        "success {\"jsonrpc\":\"2.0\",\"method\":\"Connect\",\"params\":{\"Host\":\"{{host}}\",\"Port\":{{port}},\"Timeout\":5},\"id\":\"{{id}}\"}\n"
        "raw 3F6E05AABBCCDDEE\n"
        "none {\"jsonrpc\":\"2.0\",\"method\":\"Hum\",\"id\":\"{{id}}\"}\n"
        "\n"
        "error {\"jsonrpc\":\"2.0\",\"method\":\"ReceiveData\",\"params\":{\"Bytes\":0,\"Timeout\":1},\"id\":\"{{id}}\"}\n"
        "success {\"jsonrpc\":\"2.0\",\"method\":\"Result\",\"params\":{\"Code\":\"0\"},\"id\":\"r-{{request-id}}\"}\n",
        steps, &error))
        << error;
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_TRUE(steps[1].raw);
    EXPECT_EQ(steps[1].text, std::string("\x3F\x6E\x05\xAA\xBB\xCC\xDD\xEE", 8));
    EXPECT_EQ(steps[3].expect, briselsim::Expect::Error);
    std::vector<briselsim::Step> again;
    ASSERT_TRUE(briselsim::ParseScript(briselsim::FormatScript(steps), again));
    EXPECT_EQ(briselsim::FormatScript(again), briselsim::FormatScript(steps));
    for (const char* bad : {"maybe {}", "raw 3F6", "success", "raw"})
        EXPECT_FALSE(briselsim::ParseScript(bad, again)) << bad;

    Options o;
    o.script = steps;
    start(o);
    const json final = json::parse(run(R"({ "jsonrpc": "2.0", "method": "Anything", "id": "9" })"));
    EXPECT_EQ(final["id"], "r-9");
    ASSERT_EQ(line_->received.size(), 4u);
    const json connect = json::parse(line_->received[0]);
    EXPECT_EQ(connect["params"]["Port"], host_->port());
    EXPECT_EQ(connect["id"], "101");
    EXPECT_EQ(json::parse(line_->received[1])["id"], "102");
    EXPECT_EQ(line_->skipped, steps[1].text);
    ASSERT_TRUE(ended());
    EXPECT_TRUE(sim_->findings().empty()) << sim_->findings()[0];
}

// On Bluetooth the terminal cuts its messages into parts of 250 bytes, and
// the node has no USB description.
TEST_F(BriselSimTest, BluetoothNodeSplitsMessagesBy250)
{
    Options o;
    o.device = "rfcomm0";
    o.slipBytes = 600;
    start(o, false);
    EXPECT_EQ(sim_->ueventPath(), "");
    run(kPurchase);
    size_t printFrames = 0;
    for (const auto& f : line_->frames) {
        briselsim::Frame frame;
        ASSERT_TRUE(briselsim::ParseFrame(f, frame));
        EXPECT_LE(frame.data.size(), 250u);
        printFrames += frame.count > 1;
    }
    EXPECT_EQ(printFrames, 3u);  // the slip and its message head, 600 and more bytes
    const json print = json::parse(line_->received.at(2));
    EXPECT_EQ(print["method"], "Print");
    EXPECT_EQ(print["params"].get<std::string>().size(), 600u);
}

// As a program: the node and its USB description appear, it serves, and on
// SIGTERM both go away with its records kept.
TEST(BriselSimProgram, ServesUntilStoppedAndKeepsItsRecords)
{
    TestRoot root;
    briselsim::Program program;
    Options o;
    o.device = "ttyACM1";
    o.expectPackSize = 250;
    std::string error;
    ASSERT_TRUE(program.Start(BRISELSIM_BIN, root.path(), o, &error)) << error;
    const std::string uevent = root.readFile("/sys/class/tty/ttyACM1/device/uevent");
    EXPECT_NE(uevent.find("PRODUCT=a050/"), std::string::npos) << uevent;
    {
        RegisterSide line;
        ASSERT_TRUE(line.open(program.devicePath()));
        ASSERT_TRUE(line.send(R"({ "jsonrpc": "2.0", "method": "TestConnection", "id": "1" })", 250));
        std::string final;
        ASSERT_TRUE(line.play(final));
        EXPECT_EQ(final, R"({"jsonrpc":"2.0","result":"OK","id":"1"})");
    }
    ASSERT_TRUE(program.WaitFor([&] { return program.messages().size() == 2; }, std::chrono::seconds(10)));
    EXPECT_TRUE(program.Stop());
    struct stat st;
    EXPECT_NE(::lstat(program.devicePath().c_str(), &st), 0);
    EXPECT_NE(::lstat(root.at("/sys/class/tty/ttyACM1/device/uevent").c_str(), &st), 0);
    const auto messages = program.messages();
    EXPECT_TRUE(messages[0].in);
    EXPECT_FALSE(messages[1].in);
    EXPECT_EQ(program.frames().size(), 2u);
    EXPECT_TRUE(program.findings().empty());
}

// The program gets its options from Program through the command line: a
// script, the faults, the pack size of its own frames.
TEST(BriselSimProgram, TakesTheOptionsOfItsCommandLine)
{
    const std::string status = R"({"jsonrpc":"2.0","method":"Status","params":{"Status":"Amount Input"},"id":"{{id}}"})";
    const std::string result = R"({"jsonrpc":"2.0","method":"Result","params":{"Code":"0"},"id":"{{id}}"})";
    const struct {
        const char* name;
        std::function<void(Options&)> set;
        const char* methods;
    } cases[] = {
        {"script",
         [&](Options& o) {
             o.script = {{false, status, briselsim::Expect::Success}, {false, result, briselsim::Expect::Success}};
         },
         "Status(Amount Input) Result "},
        {"faults",
         [](Options& o) {
             o.errorFinal = -1;
             o.packSize = 16;
         },
         "Status(Operation Started) ContinueTransaction Print Status(Operation Finished) error "},
    };
    for (const auto& c : cases) {
        TestRoot root;
        briselsim::Program program;
        Options o;
        c.set(o);
        std::string error;
        ASSERT_TRUE(program.Start(BRISELSIM_BIN, root.path(), o, &error)) << error;
        RegisterSide line;
        ASSERT_TRUE(line.open(program.devicePath()));
        ASSERT_TRUE(line.send(kPurchase));
        std::string final;
        ASSERT_TRUE(line.play(final)) << c.name;
        EXPECT_EQ(Methods(line.received), c.methods) << c.name;
        EXPECT_EQ(line.frames.size() > line.received.size(), o.packSize == 16) << c.name;
        EXPECT_TRUE(program.Stop());
        EXPECT_TRUE(program.findings().empty()) << c.name << ": " << program.findings()[0];
    }
}

TEST(BriselSimProgram, RefusesABadCommandLine)
{
    TestRoot root;
    const struct {
        Options options;
        const char* why;
    } cases[] = {
        {[] { Options o; o.device = "ttyS0"; return o; }(), "ttyACMn or rfcommn"},
        {[] { Options o; o.device = "../ttyACM0"; return o; }(), "ttyACMn or rfcommn"},
    };
    for (const auto& c : cases) {
        briselsim::Program program;
        std::string error;
        EXPECT_FALSE(program.Start(BRISELSIM_BIN, root.path(), c.options, &error));
        EXPECT_NE(error.find("ended before it served"), std::string::npos) << error;
    }
}

} // namespace
