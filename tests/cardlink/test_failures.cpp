// Failures of the exchange: each returns 0 with its protocol text in the
// daily log, leaves the reply record zeroed and ends with EOT.
#include "cardlink_fixture.h"

#include <csignal>
#include <fcntl.h>

namespace {

using paxsim::Unit;

enum class Drive { Nothing, AckDeadline, ReplyDeadlineAcrossWait };

struct FailureCase {
    const char* name;
    std::vector<std::string> paxArgs;
    Drive drive;
    const char* text;
};

class CardLinkFailure : public CardLinkFlow, public ::testing::WithParamInterface<FailureCase> {
protected:
    void drive(Drive how)
    {
        if (how == Drive::AckDeadline) {
            // The deadline runs from the send.
            ASSERT_TRUE(waitLogLine("Отправка запроса на терминал"));
            advanceSeconds(5);
        } else if (how == Drive::ReplyDeadlineAcrossWait) {
            // 30 s after the ACK a WAIT packet comes and is acknowledged; it
            // must not move the 45-s deadline, which then ends the exchange.
            ASSERT_TRUE(waitLogLine("Терминал подтвердил получение запроса"));
            advanceSeconds(30);
            ::kill(pax_.pid(), SIGUSR1);
            ASSERT_TRUE(waitRecords([](const auto& r) { return r.size() >= 2 && r.back().in && r.back().kind == Unit::Ack; }));
            advanceSeconds(15);
        }
    }
};

TEST_P(CardLinkFailure, EndsWithItsProtocolText)
{
    const FailureCase& c = GetParam();
    startPax(c.paxArgs);
    ASSERT_EQ(initSerial(), 1);
    const int rc = runWith([&] { return exec(1, 150); },
                           [&] {
                               drive(c.drive);
                               endExchange();
                           });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(zeroedResult());
    EXPECT_NE(dailyLog().find(std::string("[L0] ") + c.text), std::string::npos) << dailyLog();
    const auto r = records();
    ASSERT_FALSE(r.empty());
    EXPECT_TRUE(r.back().in && r.back().kind == Unit::Eot);
}

const FailureCase kFailures[] = {
    {"four_NAKs", {"--nak", "4"}, Drive::Nothing, "Исчерпано число попыток отправки данных"},
    {"no_ACK_within_5_s", {"--silent", "1"}, Drive::AckDeadline, "Терминал не подтвердил получение запроса"},
    {"no_reply_within_45_s", {"--no-reply", "1", "--wait", "0"}, Drive::ReplyDeadlineAcrossWait,
     "Терминал не ответил на запрос"},
    {"four_stray_bytes", {"--garbage", "4"}, Drive::Nothing, "Слишком много некорректных ответов"},
    {"four_bad_CRCs", {"--bad-crc", "4", "--parts", "1"}, Drive::Nothing, "Слишком много некорректных ответов"},
    {"four_overlong_records", {"--bad-record", "4"}, Drive::Nothing, "Слишком много некорректных ответов"},
    {"packet_in_place_of_the_ACK", {"--packet-for-ack", "1"}, Drive::Nothing, "Ошибка протокола связи"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CardLinkFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The three resends after NAKs are the same packet as the first send.
TEST_F(CardLinkFlow, FourNaksSeeTheSameRequestFourTimes)
{
    startPax({"--nak", "4"});
    ASSERT_EQ(initSerial(), 1);
    EXPECT_EQ(exec(1, 150), 0);
    endExchange();
    const auto sent = packets(true);
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& p : sent)
        EXPECT_EQ(p.record.bytes, sent[0].record.bytes);
}

TEST_F(CardLinkFlow, UnknownOperationSendsNothing)
{
    startPax({});
    ASSERT_EQ(initSerial(), 1);
    EXPECT_EQ(exec(7, 150), 0);
    EXPECT_NE(dailyLog().find("[L0] Unknown Operation=7"), std::string::npos) << dailyLog();
    EXPECT_TRUE(records().empty());
}

// An open link and its line are closed before a new one opens: no
// descriptor is left behind once the library is freed.
TEST_F(CardLinkFlow, InitTwiceLeavesNoDescriptorBehind)
{
    startPax({});
    auto descriptors = [] {
        int n = 0;
        for (int fd = 0; fd < 1024; ++fd)
            n += ::fcntl(fd, F_GETFD) != -1;
        return n;
    };
    const int total = descriptors();
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(initSerial(), 1);
    EXPECT_EQ(exec(10, 0), 1);  // the second line works
    api_.free();
    inited_ = false;
    EXPECT_EQ(descriptors(), total);
}

} // namespace
