// Command 0x78 against the storage module simulator: the numbered requests,
// the client-driven message reading with its header, and the hold of the
// archive reading's hold on OFD answers (released by the next other request,
// by the client's going away and by a time-out, never left behind).
#include "fn_info.h"
#include "test_ofd_fixture.h"

#include <thread>

using namespace ofdtest;

namespace {

// Requests go through Ask(), which runs command 0x78 and keeps just the newest reply; Error(0) and
// Fields(0) then take that reply apart. Expected values come from the simulator's snapshot, from
// the records or from bytes set by the test. Reading is stateful: request 8 comes before 9, and 15
// before 16. Request 15 also takes a hold that keeps OFD answers from being written, and the tests
// follow it to each way it can end. The character below separates the fields of requests and
// replies.
constexpr char FS = '\x1C';

class FnInfo : public OfdCore {
protected:
    void TearDown() override
    {
        // The hold lives in the core and not in the fixture, so a test that stops halfway would
        // pass it on to the next one. It is released before the base class takes its own state
        // down.
        FnInfo_ReleaseArchiveHold();
        OfdCore::TearDown();
    }
    // Reply i split into its fields (the trailing separator gives no field).
    std::vector<std::string> Fields(size_t i) const
    {
        // A separator ends a field, so "6", FS, "1", FS gives two fields, while two separators in
        // a row give an empty one between them. A last field without a separator is taken up to
        // the end of the data.
        std::vector<std::string> out;
        std::string data = ReplyData(i);
        size_t at = 0;
        while (at < data.size()) {
            size_t end = data.find(FS, at);
            if (end == std::string::npos)
                end = data.size();
            out.push_back(data.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
    // The code is two hexadecimal digits behind the first two characters of the reply head: "48"
    // is read as 0x48.
    int Error(size_t i) const { return std::stoi(ReplyHead(i).substr(2, 2), nullptr, 16); }
    // Old replies are dropped first, so index 0 means this request until the next Ask(). The
    // result is the undivided data, which suits the replies that are plain hex.
    std::string Ask(const std::string& request)
    {
        replies_.clear();
        Run(0x78, request);
        return ReplyData(0);
    }
    // Upper-case digits, high half first, as in the replies: 0x1C becomes "1C". Two characters
    // stand for one byte.
    static std::string Hex(const Bytes& b)
    {
        static const char d[] = "0123456789ABCDEF";
        std::string s;
        for (uint8_t x : b) {
            s.push_back(d[x >> 4]);
            s.push_back(d[x & 15]);
        }
        return s;
    }
    // True when the main cycle would write a queued OFD server answer now.
    static bool AnswerMayBeWritten() { return OFDRelay_MayServeAnswer(); }
};

struct Simple {
    const char* request;
    int error;
    std::vector<std::string> fields;  // empty: not checked
};

// Runs each row on a register with an open shift.
class FnInfoRequests : public FnInfo, public ::testing::WithParamInterface<Simple> {};

TEST_P(FnInfoRequests, ReplyAsTheModuleAndTheRecordsSay)
{
    RegisterAndOpenShift();
    // The bytes are set after the registration, so that it cannot overwrite them. Both numbers
    // have the low byte first: 0x02000001 is the 33554433 expected from request 17, and 7 + 1 *
    // 65536 gives the 65543 expected from request 5.
    diagNvr[4] = 0x01;
    diagNvr[7] = 0x02;  // 0x02000001: last shift opening report
    Reg[REGIST_FD_NUMBER] = 7;
    Reg[REGIST_FD_NUMBER + 2] = 1;  // 65543
    Ask(GetParam().request);
    EXPECT_EQ(GetParam().error, Error(0)) << GetParam().request;
    if (!GetParam().fields.empty()) {
        EXPECT_EQ(GetParam().fields, Fields(0)) << GetParam().request;
    }
}

// The literal "11\x1C" "99" is in two parts because a hex escape takes every hex digit that
// follows, and the 99 would become part of it. Document 99 is not in the archive, which gives 0x48
// and not the 3 of a malformed or unknown request.
INSTANTIATE_TEST_SUITE_P(
    Table, FnInfoRequests,
    ::testing::Values(Simple{"1", 0, {"1", kFn}}, Simple{"3", 0, {"3", "2"}}, Simple{"5", 0, {"5", "65543"}},
                      Simple{"6", 0, {"6", "1", "1", "0"}}, Simple{"17", 0, {"17", "33554433"}},
                      Simple{"", 3, {}}, Simple{"0", 3, {}}, Simple{"22", 3, {}}, Simple{"200", 3, {}},
                      Simple{"204", 3, {}}, Simple{"18", 3, {}}, Simple{"11\x1C" "99", 0x48, {}}));

TEST_F(FnInfo, ExchangeStateCountsWaitingMessagesAndFirstUnsent)
{
    RegisterAndOpenShift();
    Ask("7");
    ASSERT_EQ(0, Error(0));
    const auto f = Fields(0);
    ASSERT_EQ(5u, f.size());
    EXPECT_EQ("7", f[0]);
    // The registration and the shift opening are both waiting, so two messages are counted and
    // document 1 is the first unsent. Field 1 is left unchecked.
    EXPECT_EQ("2", f[2]);
    EXPECT_EQ("1", f[3]);
    EXPECT_EQ("170524", f[4]);
}

TEST_F(FnInfo, RegistrationDataOnlyWhenFiscalised)
{
    RegisterAndOpenShift();
    Ask("4");
    ASSERT_EQ(0, Error(0));
    EXPECT_EQ((std::vector<std::string>{"4", "170524", "090000"}), Fields(0));
    Ask("19");
    ASSERT_EQ(0, Error(0));
    EXPECT_EQ("1", Fields(0).at(1));  // the registration is document 1
    // Changes only the status, so the same request that has just succeeded is now refused because
    // of it.
    Status = STATUS_NOT_FISCAL;
    Ask("4");
    EXPECT_EQ(1, Error(0));
    EXPECT_EQ(2, StatusErrorExt);
}

TEST_F(FnInfo, ClientReadsTheMessageWithItsHeader)
{
    RegisterAndOpenShift();
    const Bytes message = MessageOf(1);

    // Without a reading there is nothing to read.
    Ask(std::string("9") + FS + "0" + FS + "30");
    EXPECT_EQ(1, Error(0));
    EXPECT_EQ(22, StatusErrorExt);

    Ask("8");
    ASSERT_EQ(0, Error(0));
    // The announced length covers the 30-byte header and the message, since the client reads both
    // as one stream.
    EXPECT_EQ(std::to_string(message.size() + 30), Fields(0).at(1));
    const Bytes header(OFDH, OFDH + OFD_HEADER_SIZE);
    // The header carries the length of the message alone, low byte first in bytes 24 and 25.
    EXPECT_EQ(message.size(), static_cast<size_t>(header[24] | (header[25] << 8)));

    struct Piece {
        unsigned offset, size;
        Bytes expected;
    };
    // Offsets count from the start of the header. The second piece crosses the border, with bytes
    // 28 and 29 from the header and then two of the message; offset 40 is byte 40 - 30 = 10 of the
    // message.
    const Piece pieces[] = {
        {0, 30, header},
        {28, 4, {header[28], header[29], message[0], message[1]}},
        {40, 3, {message[10], message[11], message[12]}},
    };
    for (const Piece& p : pieces) {
        const std::string reply = Ask("9" + std::string(1, FS) + std::to_string(p.offset) + FS + std::to_string(p.size));
        ASSERT_EQ(0, Error(0)) << p.offset;
        EXPECT_EQ(Hex(p.expected), reply) << p.offset;
    }
    Ask(std::string("9") + FS + "0" + FS + "1025");
    EXPECT_EQ(3, Error(0));

    // Cancelled, the message stays waiting.
    Ask(std::string("10") + FS + "1");
    EXPECT_EQ(0, Error(0));
    EXPECT_FALSE(sim_->Snapshot().reading);
    // The same two messages as before the reading: cancelling removes nothing from the queue.
    EXPECT_EQ(2u, Queued());
}

TEST_F(FnInfo, ArchiveDocumentAndItsTlvsAsHex)
{
    RegisterAndOpenShift();
    const fnsim::State s = sim_->Snapshot();
    ASSERT_FALSE(s.archive.empty());
    const Bytes tlv = s.archive.front().tlv;

    Ask(std::string("11") + FS + "1");
    ASSERT_EQ(0, Error(0));
    auto f = Fields(0);
    ASSERT_EQ(3u, f.size());
    // This reply does not start with the request number, unlike those of requests 15 and 19.
    EXPECT_EQ("0", f[0]);
    EXPECT_EQ("1", f[2]);
    EXPECT_FALSE(f[1].empty());

    Ask(std::string("15") + FS + "1");
    ASSERT_EQ(0, Error(0));
    EXPECT_EQ((std::vector<std::string>{"15", "1", std::to_string(tlv.size())}), Fields(0));
    std::string all;
    // Each request 16 brings the next part, until two characters per byte have arrived. The limit
    // of 50 rounds ends the test if the replies stay empty.
    for (int i = 0; i < 50 && all.size() < 2 * tlv.size(); ++i) {
        all += Ask("16");
        ASSERT_EQ(0, Error(0));
    }
    EXPECT_EQ(Hex(tlv), all);
    // Past the end the module has no more: the hold ends with the error.
    Ask("16");
    EXPECT_NE(0, Error(0));
    EXPECT_FALSE(FnInfo_ArchiveHoldActive());
    EXPECT_TRUE(AnswerMayBeWritten());
}

TEST_F(FnInfo, AnyOtherRequestEndsTheHoldAndTheReadingGoesOn)
{
    RegisterAndOpenShift();
    const Bytes tlv = sim_->Snapshot().archive.front().tlv;
    Ask(std::string("15") + FS + "1");
    ASSERT_EQ(0, Error(0));
    EXPECT_TRUE(FnInfo_ArchiveHoldActive());
    EXPECT_FALSE(AnswerMayBeWritten());
    // The first part is read under the hold, and request 16 does not release it.
    const std::string first = Ask("16");
    EXPECT_FALSE(AnswerMayBeWritten());

    Ask("2");
    EXPECT_EQ(0, Error(0));
    EXPECT_FALSE(FnInfo_ArchiveHoldActive());
    EXPECT_TRUE(AnswerMayBeWritten());
    // Ending the hold does not reset the reading: this part continues where the first stopped, so
    // the two joined must match the start of the TLV data.
    const std::string second = Ask("16");
    EXPECT_EQ(0, Error(0));
    EXPECT_EQ(Hex(tlv).substr(0, first.size() + second.size()), first + second);
}

TEST_F(FnInfo, HoldEndsWhenTheClientGoesOrTimeRunsOut)
{
    RegisterAndOpenShift();
    struct Case {
        const char* name;
        void (*end)();
    };
    // Neither event releases the hold by itself; each only makes the next poll do it. The time-out
    // row advances by exactly FN_INFO_HOLD_TICKS, so the limit itself already counts as expired.
    const Case cases[] = {
        {"client gone", [] { FnInfo_ClientGone(); }},
        {"time-out", [] { Platform_TicksAdvance(FN_INFO_HOLD_TICKS); }},
    };
    for (const Case& c : cases) {
        Ask(std::string("15") + FS + "1");
        ASSERT_EQ(0, Error(0));
        // A poll before the event shows that polling alone leaves a fresh hold in place.
        FnInfo_Poll();
        EXPECT_TRUE(FnInfo_ArchiveHoldActive()) << c.name;
        c.end();
        // Only the main thread that holds the lock may release it.
        std::thread([] { FnInfo_Poll(); }).join();
        EXPECT_TRUE(FnInfo_ArchiveHoldActive()) << c.name;
        // The same call as in the other thread, now from the thread that took the hold, and this
        // time it takes effect.
        FnInfo_Poll();
        EXPECT_FALSE(FnInfo_ArchiveHoldActive()) << c.name;
        EXPECT_TRUE(AnswerMayBeWritten()) << c.name;
    }
    // A client that went away before the hold was taken does not end it.
    Ask(std::string("15") + FS + "1");
    FnInfo_Poll();
    EXPECT_TRUE(FnInfo_ArchiveHoldActive());
}

TEST_F(FnInfo, VersionsOfTheModuleAndTheRegister)
{
    RegisterAndOpenShift();
    Ask("14");
    ASSERT_EQ(0, Error(0));
    const auto f = Fields(0);
    ASSERT_EQ(8u, f.size());
    EXPECT_EQ("14", f[0]);
    EXPECT_EQ("2", f[3]);
    EXPECT_EQ("001", f[4]);
    EXPECT_EQ("2", f[5]);
}

TEST_F(FnInfo, ModuleClockSetAndRead)
{
    RegisterAndOpenShift();
    Ask(std::string("203") + FS + "010624" + FS + "123456");
    ASSERT_EQ(0, Error(0));
    Ask("202");
    ASSERT_EQ(0, Error(0));
    const auto f = Fields(0);
    ASSERT_EQ(3u, f.size());
    EXPECT_EQ("010624", f[1]);
    EXPECT_EQ("1234", f[2].substr(0, 4));  // the module's clock runs on
    // Day 32 is refused with error 3, so the date is checked as well as the form of the request.
    Ask(std::string("203") + FS + "320624" + FS + "123456");
    EXPECT_EQ(3, Error(0));
}

}  // namespace
