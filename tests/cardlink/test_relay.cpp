// The host relay as the terminal drives it through user commands 16 and 17,
// against the bank host simulator.
#include "cardlink_fixture.h"

namespace {

struct RelayCase {
    const char* name;
    const char* bankMode;
    std::vector<std::string> paxArgs;
    bool allowList;
    bool tcpControl;
    int status;               // of the reply record
    const char* firstAnswer;  // 67 of the library's first answer to command 16
    size_t hostRequests;
};

class CardLinkRelay : public CardLinkFlow, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(CardLinkRelay, AnswersTheTerminal)
{
    const RelayCase& c = GetParam();
    const int bankPort = startBank({"--mode", c.bankMode});
    if (c.allowList)
        allowLoopback();
    std::vector<std::string> args = {"--bank", "127.0.0.1:" + std::to_string(bankPort), "--parts", "1"};
    args.insert(args.end(), c.paxArgs.begin(), c.paxArgs.end());
    const int port = startPax(args, c.tcpControl);
    if (c.tcpControl)
        ASSERT_EQ(init("Host=127.0.0.1:" + std::to_string(port) + "\nId=T0000042\n"), 1);
    else
        ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(exec(1, 150), 1);
    endExchange();
    EXPECT_EQ(api_.result()->status, c.status);
    const auto connects = answersTo(16);
    ASSERT_FALSE(connects.empty());
    EXPECT_EQ(Field(connects[0], 67), c.firstAnswer);
    EXPECT_EQ(bankRequests().size(), c.hostRequests);
    if (c.status == 1) {
        EXPECT_STREQ(api_.result()->auth_code, "314159");
    }
    // Every destination the terminal names is logged as host and port.
    EXPECT_NE(dailyLog().find("127.0.0.1"), std::string::npos);
    EXPECT_NE(dailyLog().find(std::to_string(bankPort)), std::string::npos);
}

const RelayCase kRelays[] = {
    // A silent host: every fetch gets a failure answer, then the terminal gives up.
    {"fetch_before_the_host_answered", "silent", {"--poll-limit", "3"}, true, false, 2, "0", 1},
    {"host_answers_and_closes_at_once", "close", {}, true, false, 1, "0", 1},
    {"disconnect_without_a_connection", "answer", {"--disconnect-first"}, true, false, 1, "0", 1},
    {"one_slot_taken_by_the_tcp_control_channel", "answer", {}, true, true, 2, "1", 0},
    {"loopback_without_the_allow_list", "answer", {}, false, false, 2, "1", 0},
    {"host_refuses_the_connection", "refuse", {}, true, false, 2, "1", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, CardLinkRelay, ::testing::ValuesIn(kRelays),
                         [](const ::testing::TestParamInfo<RelayCase>& info) { return std::string(info.param.name); });

// The silent host's fetches: each one answered with failure, none with data.
TEST_F(CardLinkFlow, FetchesBeforeTheHostAnswersFail)
{
    startRelay({"--mode", "silent"}, {"--poll-limit", "3", "--parts", "1"});
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(exec(1, 150), 1);
    endExchange();
    const auto data = answersTo(17);
    ASSERT_EQ(data.size(), 4u);  // the send, then three fetches
    EXPECT_EQ(Field(data[0], 67), "0");
    for (size_t i = 1; i < data.size(); ++i) {
        EXPECT_EQ(Field(data[i], 67), "1") << i;
        EXPECT_EQ(Field(data[i], 70), "<none>") << i;
    }
}

} // namespace
