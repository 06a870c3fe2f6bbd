#include "briselsim/briselsim.h"
#include "register_side.h"

#include "bankhostsim/bankhostsim.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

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
        if (withHost) {
            bankhostsim::Options h;
            h.recordDir = root_.at("/bankhostsim");
            host_ = std::make_unique<bankhostsim::BankHostSim>(h);
            ASSERT_TRUE(host_->Start()) << host_->error();
            options.bankHost = "127.0.0.1:" + std::to_string(host_->port());
        }
        sim_ = std::make_unique<BriselSim>(options);
        std::string error;
        ASSERT_TRUE(sim_->Start(root_.path(), &error)) << error;
        ASSERT_TRUE(line_.open(sim_->devicePath()));
    }
    // Sends a request and plays the register's side to the final message.
    std::string run(const std::string& request, size_t packSize = 0)
    {
        line_.received.clear();
        EXPECT_TRUE(line_.send(request, packSize));
        std::string final;
        EXPECT_TRUE(line_.play(final));
        return final;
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
    RegisterSide line_;
};

TEST_F(BriselSimTest, PurchaseRunsItsDialogueThroughTheBankHost)
{
    Options o;
    o.expectPackSize = 0;
    start(o);
    const std::string final = run(kPurchase);
    EXPECT_EQ(Methods(line_.received),
              "Status(Operation Started) ContinueTransaction Status(Connection) Connect SendData ReceiveData "
              "Disconnect Print Status(Operation Finished) Result ");
    ASSERT_TRUE(ended());
    char byte = 1;
    EXPECT_TRUE(line_.readByte(byte));  // what ends the register's short wait
    EXPECT_EQ(byte, '\0');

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
    const std::string slip = json::parse(line_.received[7])["params"];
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

} // namespace
