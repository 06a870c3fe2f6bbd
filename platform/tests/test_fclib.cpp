// The client library's calls against the scripted fake core: the shared
// connection, the reply checks and link codes, the frame-error exception,
// field cleaning, bounded copies and the exchange lock under two threads.
#include "fcclient/fclib.h"
#include "fcclient/solum_io.h"
#include "fcfake/fcfake.h"
#include "testsupport/raw_channel.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <chrono>
#include <sys/stat.h>
#include <thread>

using fcfake::Answer;
using fcfake::Fault;

namespace {

// Starts a scripted fake for each test, with standing answers for the two requests used most:
// status gives 1, 2, 3 and a settings read gives 42. A default answers every time, while a pushed
// answer is used once and goes first.
class FcLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake_.start());
        fake_.setDefault(0x00, {0, {"1", "2", "3"}});
        fake_.setDefault(0x11, {0, {"42"}});
        libSetTimeouts(500, 500);
        libSetIP("127.0.0.1");
        libSetPort(fake_.port());
        // The password is read from the root's settings file, so this call needs the root and has
        // to be repeated after a test rewrites that file.
        ASSERT_EQ(0, libSetPasswd(COUNTRY_RUSSIA));
        setDebugLevel(0);
    }
    void TearDown() override { libSetTimeouts(3000, 30000); }
    TestRoot root_;
    fcfake::FakeCore fake_;
};

TEST_F(FcLib, LinkFaultsGiveTheirCodeAndTheNextCallWorks)
{
    struct Case {
        Fault fault;
        int code;
    } cases[] = {
        {Fault::NoReply, FCCLIENT_ERR_TIMEOUT},       {Fault::Slow, FCCLIENT_ERR_TIMEOUT},
        {Fault::BadChecksum, FCCLIENT_ERR_BAD_FRAME}, {Fault::WrongId, FCCLIENT_ERR_WRONG_ID},
        {Fault::WrongCode, FCCLIENT_ERR_WRONG_CODE},  {Fault::Drop, FCCLIENT_ERR_CLOSED},
    };
    for (const Case& c : cases) {
        // The delay of 700 ms lies beyond the 500 ms timeout, so the slow reply comes too late.
        // Its nines differ from the default 1, 2, 3 and would show if a faulty reply were taken.
        Answer a{0, {"9", "9", "9"}, c.fault, 700};
        fake_.push(0x00, a);
        int fatal = -1, status = -1, doc = -1;
        // Counted before the call, so that the wait below can tell when this round's request has
        // reached the record.
        const size_t seen = fake_.received().size();
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(c.code, getStatusFlags(fatal, status, doc)) << int(c.fault);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << int(c.fault);
        EXPECT_EQ(-1, fatal) << "a wrong reply was taken, fault " << int(c.fault);
        // The fake serves one client: the next call waits until it has taken
        // the late request in (its record), then it answers and hangs up. It
        // tells of that to nobody, so this polls the record.
        for (auto end = t0 + std::chrono::seconds(5);
             fake_.received().size() <= seen && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(fake_.received().size(), seen) << int(c.fault);
        // The pushed fault is spent, so the default answers; the call has to succeed without any
        // reset by the caller.
        ASSERT_EQ(0, getStatusFlags(fatal, status, doc)) << int(c.fault);
        EXPECT_EQ(1, fatal);
        EXPECT_EQ(3, doc);
    }
}

TEST_F(FcLib, NothingListeningIsNoConnection)
{
    fake_.stop();
    // The fake is stopped and the port moved as well, so the connection attempt finds no listener.
    libSetPort(1);
    int fatal, status, doc;
    EXPECT_EQ(FCCLIENT_ERR_NO_CONNECTION, getStatusFlags(fatal, status, doc));
}

TEST_F(FcLib, FrameErrorReplyAnswersTheFrameJustSent)
{
    fake_.setPassword("ABCD");
    int fatal, status, doc;
    // The fake now expects another password than the one the library sends, and its frame-error
    // reply comes back as code 0x06 and not as a link error.
    EXPECT_EQ(0x06, getStatusFlags(fatal, status, doc));
    root_.writeFile("/Varno/fcclient.conf", "password=ABCD\n");
    // Rewriting the file alone changes nothing in the library: the new password takes effect with
    // this call.
    ASSERT_EQ(0, libSetPasswd(COUNTRY_RUSSIA));
    EXPECT_EQ(0, getStatusFlags(fatal, status, doc));
    EXPECT_EQ("ABCD", fake_.received().back().password);
}

TEST_F(FcLib, PasswordSettingIsMadePrivateWithTheDefault)
{
    struct stat st;
    // SetUp has already called libSetPasswd in an empty root, and that call made the file. Only
    // its owner may read or write it.
    ASSERT_EQ(0, ::stat(libPasswordFile().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ("password=TOVK\n", root_.readFile("/Varno/fcclient.conf"));
    // A value that does not fit the frame's field leaves the default.
    root_.writeFile("/Varno/fcclient.conf", "password=TOOLONG\n");
    // The call still returns 0 for a seven-character value; that the default stays in use shows
    // only in the frame the fake receives.
    ASSERT_EQ(0, libSetPasswd(COUNTRY_RUSSIA));
    int fatal, status, doc;
    EXPECT_EQ(0, getStatusFlags(fatal, status, doc));
    EXPECT_EQ("TOVK", fake_.received().back().password);
}

TEST_F(FcLib, TraceMasksThePassword)
{
    root_.writeFile("/Varno/fcclient.conf", "password=QZQZ\n");
    ASSERT_EQ(0, libSetPasswd(COUNTRY_RUSSIA));
    // The fake must expect the same password, or the exchange would end in a frame error instead
    // of a normal reply.
    fake_.setPassword("QZQZ");
    setDebugLevel(1);
    testing::internal::CaptureStdout();
    int fatal, status, doc;
    EXPECT_EQ(0, getStatusFlags(fatal, status, doc));
    setDebugLevel(0);
    const std::string trace = testing::internal::GetCapturedStdout();
    // The mask, the reply mark and the missing password are checked together, since an empty trace
    // would pass the last check alone.
    EXPECT_NE(trace.find(">> [****]"), std::string::npos) << trace;
    EXPECT_NE(trace.find("<< "), std::string::npos) << trace;
    EXPECT_EQ(trace.find("QZQZ"), std::string::npos) << trace;
}

TEST_F(FcLib, ControlBytesInATextNeverSplitTheFrame)
{
    fake_.setDefault(0x12, {0, {}});
    // The literal is cut after each escape because B, C and D are hex digits: \x02B would
    // otherwise be read as a single escape. Each control byte is expected to arrive as one space.
    EXPECT_EQ(0, libWriteSettingsTable(31, 5, "A\x02" "B\x03" "C\x1C" "D"));
    const auto got = fake_.received().back();
    EXPECT_EQ(0x12, got.code);
    EXPECT_EQ((std::vector<std::string>{"31", "5", "A B C D"}), got.fields);
}

TEST_F(FcLib, ValuesAreReadByNumberAndBoundedByTheBuffer)
{
    // The first field repeats the number asked for, so values count from 1 after it: value 1 is
    // 12345 and value 2 is second.
    fake_.setDefault(0x02, {0, {"8", "12345", "second"}});
    // Seven bytes hold the six letters of the longer value and its terminator exactly; the buffer
    // of six further down is the first size that fails.
    char buf[7] = "xxxxxx";
    EXPECT_EQ(0, getKKTInfo(8, buf, sizeof buf));
    EXPECT_STREQ("12345", buf);
    EXPECT_EQ(0, getKKTInfoNum(8, 2, buf, sizeof buf));
    EXPECT_STREQ("second", buf);
    // One byte short: refused, and the buffer is left terminated.
    char small[6] = "xyzxy";
    EXPECT_EQ(FCCLIENT_ERR_OVERFLOW, getKKTInfoNum(8, 2, small, sizeof small));
    EXPECT_EQ('\0', small[0]);
    EXPECT_EQ(FCCLIENT_ERR_NO_VALUE, getKKTInfoNum(8, 7, buf, sizeof buf));

    // Here too the first field is the number asked for, so value 1 is 17 and value 2 is 1.
    fake_.setDefault(0x78, {0, {"6", "17", "1", "4"}});
    int shift = 0;
    std::string open;
    EXPECT_EQ(0, getIntFromInfoFN(6, 1, shift));
    EXPECT_EQ(17, shift);
    EXPECT_EQ(0, getStrFromInfoFN(6, 2, open));
    EXPECT_EQ("1", open);
    int value = 0;
    EXPECT_EQ(0, getIntFromSettingsTable(value, 1, 2, 0));
    EXPECT_EQ(42, value);
    // Only the first two numbers go into the request; the trailing 0 of the call is not sent.
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), fake_.received().back().fields);
}

TEST_F(FcLib, CoreErrorsAndTheExtendedErrorComeBack)
{
    // This answer is used once and carries only a code, which the call returns as it is.
    fake_.push(0x11, {0x03, {}});
    int value = 0;
    EXPECT_EQ(3, getIntFromSettingsTable(value, 99, 0, 0));
    // The reply starts with the number asked for, so the error code is the second field and its
    // text the third.
    fake_.push(0x06, {0, {"1", "14", "Bad department"}});
    ExErrorInfo info;
    EXPECT_EQ(0, libGetExErrorInfo(1, info));
    EXPECT_EQ(14, info.code);
    EXPECT_EQ("Bad department", info.text);
    // A code without a scripted answer is refused by the fake.
    EXPECT_EQ(0x02, libWriteSettingsTable(1, 1, static_cast<unsigned char>(5)));
    EXPECT_FALSE(fake_.log().empty());
}

TEST_F(FcLib, RestartIsNotWaitedFor)
{
    fake_.setDefault(0x9C, {0, {}, Fault::NoReply});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, libRestartKKT());
    // The limit lies below the 500 ms timeout, so a call that waited for the missing reply would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
    int fatal, status, doc;
    // The status call comes before the look at the record: once it is answered, the fake has also
    // taken in the restart, which nobody waited for.
    EXPECT_EQ(0, getStatusFlags(fatal, status, doc));
    EXPECT_EQ(0x9C, fake_.received().at(0).code);
}

TEST_F(FcLib, RawChannelUsesTheSharedConnection)
{
    fake_.setDefault(0x02, {0, {"8", "4096"}});
    int fatal, status, doc;
    ASSERT_EQ(0, getStatusFlags(fatal, status, doc));
    std::string answer;
    ASSERT_TRUE(testsupport::RawExchange(0x02, 8, &answer));
    unsigned next = 0;
    // Index 0 is the repeated number 8, so the value is at index 1.
    EXPECT_TRUE(parseAnswerN(answer, 1, next));
    EXPECT_EQ(4096u, next);
    ASSERT_EQ(0, getStatusFlags(fatal, status, doc));
    // Status, raw request and status again make three, so the raw exchange neither got lost nor
    // was sent twice.
    EXPECT_EQ(3u, fake_.received().size());
}

TEST(FcLibText, StrToValConvertsEachTypeAndRefusesOthers)
{
    int i = 0;
    unsigned u = 0;
    unsigned long long ull = 0;
    double d = 0;
    float f = 0;
    // Five bytes take four characters and the terminator. The longer text below is refused whole,
    // and the earlier content stays.
    char text[5];
    EXPECT_TRUE(strToVal("-12", i));
    EXPECT_EQ(-12, i);
    EXPECT_TRUE(strToVal("4000000000", u));
    EXPECT_EQ(4000000000u, u);
    EXPECT_TRUE(strToVal("18446744073709551615", ull));
    EXPECT_EQ(18446744073709551615ull, ull);
    EXPECT_TRUE(strToVal("1.25", d));
    EXPECT_DOUBLE_EQ(1.25, d);
    EXPECT_TRUE(strToVal("2.5", f));
    EXPECT_FLOAT_EQ(2.5f, f);
    EXPECT_TRUE(strToVal("abcd", text));
    EXPECT_STREQ("abcd", text);
    EXPECT_FALSE(strToVal("abcdef", text));
    EXPECT_STREQ("abcd", text);
    EXPECT_FALSE(strToVal("x", i));
    // long is not among the converted types: even a valid number is refused.
    long l = 0;
    EXPECT_FALSE(strToVal("5", l));
    // Every field ends with the byte 0x1C. The answer therefore holds fields 0 and 1, and the
    // closing separator does not make a third that can be read.
    std::string answer = "8\x1C" "77\x1C";
    EXPECT_TRUE(parseAnswerN(answer, 1, i));
    EXPECT_EQ(77, i);
    EXPECT_FALSE(parseAnswerN(answer, 2, i));
}

// The threads send different requests with different replies, so a reply handed to the wrong
// caller shows as a bad value. The fake also marks any request that came in while another was
// being served.
TEST_F(FcLib, TwoThreadsNeverHaveTwoRequestsInFlight)
{
    constexpr int kRounds = 1000;
    // Each counter is changed by one thread only and read after both joins, so neither needs a
    // lock.
    int badStatus = 0, badSetting = 0;
    std::thread a([&] {
        for (int i = 0; i < kRounds; ++i) {
            int fatal = 0, status = 0, doc = 0;
            if (getStatusFlags(fatal, status, doc) != 0 || fatal != 1 || status != 2 || doc != 3)
                ++badStatus;
        }
    });
    std::thread b([&] {
        for (int i = 0; i < kRounds; ++i) {
            int value = 0;
            if (getIntFromSettingsTable(value, 1, 1, 0) != 0 || value != 42)
                ++badSetting;
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(0, badStatus);
    EXPECT_EQ(0, badSetting);
    const auto rec = fake_.received();
    // Exactly one request for each call: none was lost and none repeated.
    EXPECT_EQ(2u * kRounds, rec.size());
    for (const auto& r : rec)
        ASSERT_FALSE(r.overlapped);
}

}  // namespace

namespace {

TEST_F(FcLib, ScriptLinesQueueAnswersAndFaults)
{
    std::string error;
    // Code and result are hex bytes. The reply lines are used up in order, one for each status
    // call, and the default line replaces the 42 set in SetUp.
    ASSERT_TRUE(fake_.loadScript("# status twice, then a silent one\n"
                                 "reply 00 00 fields=0|2|0\n"
                                 "reply 00 08 fields=0|2|0\n"
                                 "reply 00 00 noreply\n"
                                 "default 11 00 fields=7\n",
                                 error))
        << error;
    int fatal, status, doc, value = 0;
    EXPECT_EQ(0, getStatusFlags(fatal, status, doc));
    EXPECT_EQ(0x08, getStatusFlags(fatal, status, doc));
    EXPECT_EQ(FCCLIENT_ERR_TIMEOUT, getStatusFlags(fatal, status, doc));
    EXPECT_EQ(0, getStatusFlags(fatal, status, doc));  // the fixture's default again
    EXPECT_EQ(1, fatal);
    EXPECT_EQ(0, getIntFromSettingsTable(value, 1, 1, 0));
    EXPECT_EQ(7, value);
    // In turn: a code above one byte, a result that is not hex, an unknown first word and an
    // unknown option. Each has to be refused with the number of its line.
    for (const char* bad : {"reply 100 00\n", "reply 00 zz\n", "answer 00 00\n", "reply 00 00 sideways\n"}) {
        error.clear();
        EXPECT_FALSE(fake_.loadScript(bad, error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos) << bad;
    }
}

}  // namespace
