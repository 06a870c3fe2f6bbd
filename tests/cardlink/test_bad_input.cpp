// What a faulty terminal or host sends: refused (NAK or failure answer),
// never written past a buffer, never an approved reply, and no card number
// in a log line.
#include "cardlink_fixture.h"

namespace {

using paxsim::Unit;

struct RefusedOnceCase {
    const char* name;
    std::vector<std::string> paxArgs;
};

class CardLinkRefusedOnce : public CardLinkFlow, public ::testing::WithParamInterface<RefusedOnceCase> {};

// One bad unit before the reply is NAKed, the terminal goes on, and the
// good reply is taken.
TEST_P(CardLinkRefusedOnce, NaksTheBadUnitAndTakesTheGoodReply)
{
    startPax(GetParam().paxArgs);
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(exec(1, 150), 1);
    endExchange();
    EXPECT_EQ(count(true, Unit::Nak), 1u);
    EXPECT_EQ(api_.result()->status, 1);
    EXPECT_NE(ResultText(api_.result()->receipt).find("0xDF^^"), std::string::npos);
}

const RefusedOnceCase kRefusedOnce[] = {
    {"stray_byte", {"--garbage", "1", "--parts", "1"}},
    {"bad_CRC", {"--bad-crc", "1", "--parts", "1"}},
    {"bad_CRC_of_a_part", {"--bad-crc", "1", "--parts", "3"}},
    {"record_longer_than_the_packet", {"--bad-record", "1", "--parts", "1"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CardLinkRefusedOnce, ::testing::ValuesIn(kRefusedOnce),
                         [](const ::testing::TestParamInfo<RefusedOnceCase>& info) {
                             return std::string(info.param.name);
                         });

// Every level of the log written: the fields, the dumps, the relay. The
// reply comes in parts, the card number in the first.
TEST_F(CardLinkFlow, FullCardNumberIsLoggedMasked)
{
    startRelay({}, {"--full-pan", "--parts", "3"});
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(execLogged(9, 150), 1);
    endExchange();
    EXPECT_STREQ(api_.result()->pan, "4276380012345678");  // the record keeps what the terminal showed
    const std::string log = dailyLog();
    EXPECT_NE(log.find("427638******5678"), std::string::npos);
    expectNoCardData(log);
}

// A slip over the 65,535-byte collector, in three parts: the part that
// would overflow it is NAKed until the exchange fails; never an approved reply.
TEST_F(CardLinkFlow, SlipOverTheCollectorIsRefused)
{
    startPax({"--slip-bytes", "70000", "--parts", "3"});
    ASSERT_EQ(initSerial(), 1);
    EXPECT_EQ(exec(1, 150), 0);
    endExchange();
    EXPECT_TRUE(zeroedResult());
    EXPECT_GE(count(true, Unit::Nak), 1u);  // the part that overflows, each time it comes
}

// Data for the host over the connection's send buffer: a failure answer,
// and nothing reaches the host.
TEST_F(CardLinkFlow, OversizedField70IsRefused)
{
    startRelay({}, {"--big70", "20000", "--parts", "1"});
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(exec(1, 150), 1);
    endExchange();
    const auto data = answersTo(17);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(Field(data[0], 67), "1");
    EXPECT_TRUE(bankRequests().empty());
    EXPECT_NE(api_.result()->status, 1);
}

// A host answer larger than the answer store never reaches the terminal
// whole. (A fetch while the answer is still coming in may get the part that
// has come so far: the relay cannot know that more will follow.)
TEST_F(CardLinkFlow, HostAnswerOverTheStoreIsRefused)
{
    startRelay({"--answer-bytes", "70000"}, {"--poll-limit", "3", "--parts", "1"});
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(exec(1, 150), 1);
    endExchange();
    EXPECT_EQ(bankRequests().size(), 1u);
    for (const auto& a : answersTo(17))
        EXPECT_LE(Field(a, 70).size(), 65535u);
}

} // namespace
