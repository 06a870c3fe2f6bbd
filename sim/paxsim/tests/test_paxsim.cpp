/*
 * Runs the simulator against RegisterSide, which plays the register at the other end of the line,
 * and checks both views of an exchange: the units and fields the register got, and the simulator's
 * journal, findings and line records. A fixture test picks its Options and calls start() before it
 * uses line_, since start() creates the simulator and connects the line. The terminal may record
 * the final EOT after the register has moved on, so tests that depend on it wait with sawEot().
 * The last two tests leave the fixture: one sees Start() refuse, the other spawns the program.
 */
#include "paxsim/paxsim.h"
#include "register_side.h"

#include "testsupport/testroot.h"

#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using namespace paxtest;
using paxsim::LineRecord;
using paxsim::Options;
using paxsim::PaxSim;

Options Quiet(Options o = Options())
{
    o.logToStderr = false;
    return o;
}

class PaxSimTest : public ::testing::Test {
protected:
    // A non-zero tcpPort picks TCP. The port to connect to is asked from the simulator after
    // Start(), because the option may be -1, as in the TCP test below. The ASSERT_ macros need a
    // void function.
    void start(Options options)
    {
        sim_ = std::make_unique<PaxSim>(Quiet(options));
        std::string error;
        ASSERT_TRUE(sim_->Start(root_.path(), &error)) << error;
        if (options.tcpPort)
            ASSERT_TRUE(line_.openTcp(sim_->tcpPort()));
        else
            ASSERT_TRUE(line_.openDevice(sim_->devicePath()));
    }
    bool hasFinding(const std::string& part)
    {
        for (const auto& f : sim_->findings())
            if (f.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Waits for the terminal to record the register's EOT of an exchange.
    bool sawEot(size_t count = 1)
    {
        // The predicate gets the whole list, so count is the number of EOTs since the start, not
        // since the last call: after three exchanges, the next EOT is number 4.
        return sim_->WaitForRecords(
            [count](const std::vector<LineRecord>& r) {
                size_t n = 0;
                for (const auto& x : r)
                    n += x.in && x.kind == Unit::Eot;
                return n >= count;
            },
            std::chrono::seconds(10));
    }

    // Destroyed in reverse order: the line closes first, then the simulator goes, and the root it
    // was started in goes last.
    TestRoot root_;
    std::unique_ptr<PaxSim> sim_;
    RegisterSide line_;
};

TEST_F(PaxSimTest, PaymentIsAcknowledgedWaitedAndRepliedInThreeParts)
{
    start(Options());
    const auto out = line_.exchange(PaymentRequest(150));
    ASSERT_TRUE(out.acked);
    EXPECT_EQ(out.waits, 1);
    EXPECT_EQ(out.parts, 3);
    EXPECT_EQ(Value(out.reply, 39), "1");
    EXPECT_EQ(Value(out.reply, 25), "1");
    EXPECT_EQ(Value(out.reply, 10), "427638******5678");
    EXPECT_EQ(Value(out.reply, 15), "00");
    // The reply's text is CP1251, one byte a letter, while the literal is UTF-8 with two, so it is
    // converted before comparing.
    EXPECT_EQ(Value(out.reply, 19), paxsim::ToCp1251("ОДОБРЕНО"));
    EXPECT_EQ(Value(out.reply, 27), "PX800417");
    EXPECT_EQ(Value(out.reply, 6).size(), 14u);
    EXPECT_EQ(out.slip.find("0xDE^^VISA~0xDF^^"), 0u);
    EXPECT_NE(out.slip.find("~0xDA^^"), std::string::npos);
    EXPECT_EQ(out.slip.back(), '~');
    ASSERT_EQ(sim_->journal().size(), 1u);
    EXPECT_EQ(sim_->journal()[0].amount, 150);
    EXPECT_EQ(sim_->journal()[0].authCode, Value(out.reply, 13));
    EXPECT_EQ(sim_->journal()[0].rrn, Value(out.reply, 14));
    // exchange() returns right after writing the EOT. Until the terminal has recorded it, the file
    // and the live list could be read at different lengths.
    ASSERT_TRUE(sawEot());
    EXPECT_TRUE(sim_->findings().empty());
    // The file record reads back as the live one.
    const auto file = paxsim::ReadLineRecords(root_.at("/paxsim/packets.log"));
    const auto live = sim_->records();
    ASSERT_EQ(file.size(), live.size());
    for (size_t i = 0; i < file.size(); ++i) {
        EXPECT_EQ(file[i].bytes, live[i].bytes);
        EXPECT_EQ(file[i].in, live[i].in);
        EXPECT_EQ(file[i].kind, live[i].kind);
    }
}

// A refund, cancellation or automatic cancellation must name an approved
// payment of the journal (auth code or RRN), for no more than it paid, and
// reverses it once.
TEST_F(PaxSimTest, ReversalsMustNameAnEarlierPayment)
{
    Options o;
    o.parts = 1;
    o.waitPackets = 0;
    start(o);
    const auto paid = line_.exchange(PaymentRequest(500));
    ASSERT_EQ(Value(paid.reply, 39), "1");
    const std::string auth = Value(paid.reply, 13), rrn = Value(paid.reply, 14);
    // The rows run in order on one simulator and depend on each other. The first three are refused
    // and must leave the payment standing. The fourth refunds 200 of its 500, and that uses the
    // payment up: the fifth is refused although 300 were not paid back.
    struct {
        const char* name;
        Fields request;
        const char* status;
        const char* finding;
    } cases[] = {
        {"unknown auth code", PaymentRequest(500, 29, "999999"), "2", "names no earlier payment"},
        {"names nothing", PaymentRequest(500, 4), "2", "no field 13 or 14"},
        {"more than paid", PaymentRequest(501, 29, auth), "2", "amount above"},
        {"refund by RRN", PaymentRequest(200, 29, "", rrn), "1", nullptr},
        {"already reversed", PaymentRequest(200, 53, auth), "2", "names no earlier payment"},
    };
    for (const auto& c : cases) {
        const auto out = line_.exchange(c.request);
        EXPECT_EQ(Value(out.reply, 39), c.status) << c.name;
        if (c.finding) {
            EXPECT_TRUE(hasFinding(c.finding)) << c.name;
        }
    }
    // The payment and the one approved refund; the four refusals leave no entry.
    EXPECT_EQ(sim_->journal().size(), 2u);
    EXPECT_TRUE(sim_->journal()[0].reversed);
}

// The automatic cancellation (53) may name nothing: it undoes the terminal's
// last operation when that is a payment still standing, for no more than it
// paid; named, it is a reversal as above.
TEST_F(PaxSimTest, AutomaticCancellationUndoesTheLastPayment)
{
    Options o;
    o.parts = 1;
    o.waitPackets = 0;
    start(o);
    // Each row builds on the state the earlier ones left. 201 against the last payment's 200 tests
    // the limit by one, and its refusal must leave that payment open for the next row. In the
    // final row the last operation is a cancellation, so the first payment of 300 is not reached
    // although it still stands.
    const struct {
        const char* name;
        Fields request;
        const char* status;
        const char* finding;
    } cases[] = {
        {"nothing paid yet", PaymentRequest(300, 53), "2", "no payment to cancel"},
        {"first payment", PaymentRequest(300), "1", nullptr},
        {"second payment", PaymentRequest(200), "1", nullptr},
        {"above the last payment", PaymentRequest(201, 53), "2", "amount above the payment's 200"},
        {"the last payment", PaymentRequest(200, 53), "1", nullptr},
        {"the last operation was the cancellation", PaymentRequest(300, 53), "2", "no payment to cancel"},
    };
    for (const auto& c : cases) {
        const auto out = line_.exchange(c.request);
        EXPECT_EQ(Value(out.reply, 39), c.status) << c.name;
        if (c.finding) {
            EXPECT_TRUE(hasFinding(c.finding)) << c.name;
        }
    }
    const auto journal = sim_->journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_FALSE(journal[0].reversed) << "only the last payment is cancelled";
    EXPECT_TRUE(journal[1].reversed);
    EXPECT_EQ(journal[2].operation, 53);
}

// Declines asked for in the options: only the chosen operation, with the
// chosen text; a payment made before the start can be refunded; a terminal
// that falls silent once connected answers nothing until the fault ends.
TEST_F(PaxSimTest, DeclinesEarlierPaymentsAndSilenceFromNow)
{
    Options o;
    o.parts = 1;
    o.waitPackets = 0;
    // One decline, reserved for operation 29: the payment sent first must pass without using it
    // up.
    o.decline = 1;
    o.declineOperation = 29;
    o.declineText = "ОТКАЗ БАНКА";
    o.earlier = {{1, 5000, "200001", "099999999999", true, false}};
    start(o);
    const auto paid = line_.exchange(PaymentRequest(100));
    EXPECT_EQ(Value(paid.reply, 39), "1") << "another operation is not declined";
    const auto declined = line_.exchange(PaymentRequest(100, 29, "200001", "099999999999"));
    EXPECT_EQ(Value(declined.reply, 39), "2");
    EXPECT_EQ(Value(declined.reply, 19), paxsim::ToCp1251("ОТКАЗ БАНКА"));
    EXPECT_TRUE(hasFinding("declined as asked"));
    // The same request again. Its approval also shows that the declined one did not mark the
    // payment as reversed.
    const auto refunded = line_.exchange(PaymentRequest(100, 29, "200001", "099999999999"));
    EXPECT_EQ(Value(refunded.reply, 39), "1") << "the decline was counted once";
    ASSERT_GE(sim_->journal().size(), 1u);
    EXPECT_TRUE(sim_->journal()[0].reversed) << "the earlier payment was refunded";

    // Three exchanges are over. Their records must be in before the mark is taken, for the loop
    // below demands that the terminal sent nothing after it.
    ASSERT_TRUE(sawEot(3));
    const size_t before = sim_->records().size();
    sim_->SetSilent(1);
    // Sent by hand, since exchange() would wait its full 10 s for an ACK. The EOT gives sawEot(4)
    // something to wait for after the request.
    line_.send(paxsim::BuildStx(PaymentRequest(150)));
    line_.sendByte(paxsim::kEot);
    ASSERT_TRUE(sawEot(4));
    const auto records = sim_->records();
    for (size_t i = before; i < records.size(); ++i)
        EXPECT_TRUE(records[i].in) << "sent " << paxsim::UnitName(records[i].kind) << " while silent";
    const auto after = line_.exchange(PaymentRequest(150));
    EXPECT_EQ(Value(after.reply, 39), "1") << "silent for one request only";
}

TEST_F(PaxSimTest, AnswersByOperationCode)
{
    Options o;
    o.parts = 1;
    start(o);
    // Each row checks one field of the reply. In the terminal check, field 27 goes out as 0 and
    // comes back as the terminal's id; in key loading, field 64 comes back as sent. User commands
    // 20 and 32 need no script, because exchange() passes only commands 16 and 17 to one and takes
    // these packets as the reply.
    struct {
        const char* name;
        Fields request;
        int field;
        const char* value;
        const char* finding;
    } cases[] = {
        {"terminal check", {{25, "26"}, {26, "1"}, {27, "0"}}, 27, "PX800417", nullptr},
        {"key loading keeps its mode", {{25, "76"}, {27, "0"}, {64, "2"}}, 64, "2", nullptr},
        {"user command 20", {{25, "63"}, {65, "20"}}, 39, "1", nullptr},
        {"user command 32", {{25, "63"}, {65, "32"}}, 65, "32", nullptr},
        {"unknown user command", {{25, "63"}, {65, "99"}}, 39, "2", "user command 99 not understood"},
        {"unknown operation", {{25, "7"}}, 39, "2", "operation 7 not understood"},
        {"payment without currency", {{0, "150"}, {25, "1"}}, 39, "2", "currency is not 643"},
    };
    for (const auto& c : cases) {
        const auto out = line_.exchange(c.request);
        // A request that is not understood is still acknowledged; the refusal comes in field 39 of
        // the reply.
        ASSERT_TRUE(out.acked) << c.name;
        EXPECT_EQ(Value(out.reply, c.field), c.value) << c.name;
        if (c.finding) {
            EXPECT_TRUE(hasFinding(c.finding)) << c.name;
        }
    }
    const auto totals = line_.exchange({{25, "59"}});
    EXPECT_EQ(totals.parts, 0);  // parts = 1: the whole reply in one STX packet
    EXPECT_EQ(Value(totals.reply, 39), "1");
    EXPECT_NE(totals.slip.find(paxsim::ToCp1251("СВЕРКА ИТОГОВ")), std::string::npos);
}

TEST_F(PaxSimTest, NaksThenAcknowledgesTheResentRequest)
{
    Options o;
    o.nak = 2;
    start(o);
    const std::string request = paxsim::BuildStx({{25, "26"}});
    std::string unit;
    // Raw sends, because exchange() gives up at a NAK. Each NAK is read before the next send, or
    // the exchange below would take a leftover one as its answer.
    for (int i = 0; i < 2; ++i) {
        line_.send(request);
        ASSERT_EQ(line_.next(unit), Unit::Nak) << i;
    }
    const auto out = line_.exchange({{25, "26"}});
    EXPECT_TRUE(out.acked);
    EXPECT_EQ(Value(out.reply, 39), "1");
}

// A NAK kept for one operation: the requests before it are taken, that
// operation's first request is refused and its resending approved once.
TEST_F(PaxSimTest, NakOfOneOperationPassesTheOthersAndTheResentOneIsApprovedOnce)
{
    Options o;
    o.nak = 1;
    o.nakOperation = 1;
    start(o);
    // The terminal check must leave the single NAK unused for the payment.
    EXPECT_TRUE(line_.exchange({{25, "26"}}).acked);
    line_.send(paxsim::BuildStx(PaymentRequest(150)));
    std::string unit;
    ASSERT_EQ(line_.next(unit), Unit::Nak);
    const auto out = line_.exchange(PaymentRequest(150));
    EXPECT_TRUE(out.acked);
    EXPECT_EQ(Value(out.reply, 39), "1");
    ASSERT_EQ(sim_->journal().size(), 1u);
    EXPECT_EQ(sim_->journal()[0].amount, 150);
}

TEST_F(PaxSimTest, SilentTerminalSendsNothing)
{
    Options o;
    o.silent = 1;
    start(o);
    line_.send(paxsim::BuildStx(PaymentRequest(150)));
    line_.sendByte(paxsim::kEot);
    ASSERT_TRUE(sawEot());
    for (const auto& r : sim_->records())
        EXPECT_TRUE(r.in) << paxsim::UnitName(r.kind);
}

TEST_F(PaxSimTest, PacketInPlaceOfTheAck)
{
    Options o;
    o.packetForAck = 1;
    start(o);
    line_.send(paxsim::BuildStx(PaymentRequest(150)));
    std::string unit;
    // Read raw, since exchange() would end here with acked false. Code 21 is the one it counts as
    // a wait.
    ASSERT_EQ(line_.next(unit), Unit::Stx);
    EXPECT_EQ(Value(FieldsOf(unit), 25), "21");
}

// Stray bytes, a packet whose record runs past its body and a reply with a
// wrong CRC, each refused by a NAK, before the good reply; the ENQ bytes
// before the ACK are skipped by the register.
TEST_F(PaxSimTest, GarbageAndBadCrcComeBeforeTheGoodReply)
{
    Options o;
    o.parts = 1;
    o.garbage = 2;
    o.badCrc = 1;
    o.badRecord = 1;
    o.enq = 1;
    o.fullPan = true;
    start(o);
    const auto out = line_.exchange(PaymentRequest(150));
    ASSERT_TRUE(out.acked);
    EXPECT_EQ(Value(out.reply, 39), "1");
    EXPECT_EQ(Value(out.reply, 10), "4276380012345678");
    int stray = 0, replies = 0, naks = 0, enqs = 0;
    for (const auto& r : sim_->records()) {
        stray += !r.in && r.kind == Unit::Other;
        enqs += !r.in && r.kind == Unit::Enq;
        naks += r.in && r.kind == Unit::Nak;
        // The size tells a full reply from the short STX packets. The two expected are the one
        // with the wrong CRC and the good one.
        replies += !r.in && r.kind == Unit::Stx && r.bytes.size() > 100;
    }
    EXPECT_EQ(stray, 2);
    EXPECT_EQ(enqs, 1);
    // Two for the stray bytes, one for the bad record and one for the bad CRC.
    EXPECT_EQ(naks, 4);
    EXPECT_EQ(replies, 2);
}

TEST_F(PaxSimTest, PaddedSlipSpreadsOverTheParts)
{
    Options o;
    // More than a 16-bit length can hold. Split as in BuildSohParts(), the parts carry 23333,
    // 23333 and 23334 bytes, each within the limit. JoinSohParts() goes by the parts' own lengths,
    // not by the one declared in field 90, so the slip comes back whole.
    o.slipBytes = 70000;
    start(o);
    const auto out = line_.exchange(PaymentRequest(150));
    EXPECT_EQ(out.parts, 3);
    EXPECT_EQ(out.slip.size(), 70000u);
    EXPECT_EQ(out.slip.back(), '~');
}

// With no reply coming, a WAIT packet goes out whenever one is asked for.
TEST_F(PaxSimTest, WaitPacketsOnDemandWhileNoReplyComes)
{
    Options o;
    o.noReply = 1;
    start(o);
    line_.send(paxsim::BuildStx(PaymentRequest(150)));
    std::string unit;
    ASSERT_EQ(line_.next(unit), Unit::Ack);
    // The first WAIT comes by itself, the other two are asked for, each after the one before was
    // acknowledged.
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            sim_->SendWait();
        ASSERT_EQ(line_.next(unit), Unit::Stx) << i;
        EXPECT_EQ(Value(FieldsOf(unit), 25), "21");
        line_.sendByte(paxsim::kAck);
    }
    line_.sendByte(paxsim::kEot);
    ASSERT_TRUE(sawEot());
}

// connectResult answers command 16 mode 1 in field 67, where "0" stands for success. hostAnswer
// goes back in field 70 once failedFetches polls have been turned down. status is field 39 of the
// final reply.
struct RelayCase {
    const char* name;
    const char* connectResult;
    const char* hostAnswer;
    int failedFetches;
    bool disconnectFirst;
    const char* status;
    std::vector<std::string> commands;  // "cmd/mode" in order
};

class PaxSimRelay : public PaxSimTest, public ::testing::WithParamInterface<RelayCase> {};

// The register's answers come from a script; the terminal polls the host's
// answer through command 17 mode 1 until one comes.
TEST_P(PaxSimRelay, ReachesTheHostThroughUserCommands)
{
    const RelayCase& c = GetParam();
    Options o;
    o.parts = 1;
    o.bankHost = "127.0.0.1;7000";
    o.disconnectFirst = c.disconnectFirst;
    o.pollGapMs = 0;
    start(o);
    int fetches = 0;
    std::string sent;
    // exchange() calls this for each command 16 or 17 and adds fields 25 and 65 to what it
    // returns. It runs inside that call, so the captured locals are ready to check afterwards.
    const auto out = line_.exchange(PaymentRequest(150), [&](const Fields& cmd) -> Fields {
        const long command = paxsim::FindInt(cmd, 65, -1), mode = paxsim::FindInt(cmd, 64, -1);
        if (command == 16 && mode == 1)
            return {{67, c.connectResult}};
        if (command == 17 && mode == 0) {
            sent = Value(cmd, 70);
            return {{67, "0"}};
        }
        // fetches goes up only for command 17 mode 1, as && stops before it otherwise, and its old
        // value is compared. With failedFetches 2 the polls see 0, 1 and 2: two fall through to
        // the "1" below, the third gets the answer.
        if (command == 17 && mode == 1 && fetches++ >= c.failedFetches)
            return {{67, "0"}, {70, c.hostAnswer}};
        if (command == 17)
            return {{67, "1"}};
        return {{67, "0"}};
    });
    ASSERT_TRUE(out.acked);
    EXPECT_EQ(Value(out.reply, 39), c.status);
    std::vector<std::string> commands;
    for (const auto& cmd : out.commands)
        commands.push_back(Value(cmd, 65) + "/" + Value(cmd, 64));
    EXPECT_EQ(commands, c.commands);
    if (!out.commands.empty() && !c.disconnectFirst) {
        EXPECT_EQ(Value(out.commands[0], 70), "127.0.0.1;7000");
    }
    // An approval must carry the codes found in hostAnswer, not ones the terminal made up.
    if (std::string(c.status) == "1") {
        EXPECT_EQ(sent.find("AUTH;1;150;643;PX800417"), 0u);
        EXPECT_EQ(Value(out.reply, 13), "777777");
        EXPECT_EQ(Value(out.reply, 14), "424242424242");
    }
}

// A refused connection ends the commands at once: nothing is sent and no 16/0 follows. The other
// cases close with 16/0, the declined one too.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaxSimRelay,
    ::testing::Values(
        RelayCase{"approved", "0", "RC=00 AUTH=777777 RRN=424242424242\n", 2, false, "1",
                  {"16/1", "17/0", "17/1", "17/1", "17/1", "16/0"}},
        RelayCase{"disconnect first", "0", "RC=00 AUTH=777777 RRN=424242424242\n", 0, true, "1",
                  {"16/0", "16/1", "17/0", "17/1", "16/0"}},
        RelayCase{"connection refused", "1", "", 0, false, "2", {"16/1"}},
        RelayCase{"host declines", "0", "RC=05\n", 0, false, "2", {"16/1", "17/0", "17/1", "16/0"}}),
    [](const ::testing::TestParamInfo<RelayCase>& info) {
        // Test names may hold letters, digits and underscores, so "host declines" becomes
        // host_declines. Two case names must not turn into the same one.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_F(PaxSimTest, ServesTcpForATerminalNamedByHost)
{
    Options o;
    // -1 leaves the choice of port to the simulator, which reports it through tcpPort() and the
    // port file.
    o.tcpPort = -1;
    start(o);
    ASSERT_GT(sim_->tcpPort(), 0);
    EXPECT_EQ(root_.readFile("/paxsim/port"), std::to_string(sim_->tcpPort()) + "\n");
    const auto out = line_.exchange({{25, "26"}});
    EXPECT_EQ(Value(out.reply, 27), "PX800417");
}

TEST(PaxSimStart, RefusesADeviceTheRegisterWouldNotSearchOrOutsideDev)
{
    TestRoot root;
    // The first name has a prefix that is not accepted. The second has a good one, but its path
    // would leave /dev for /ttyACM0 under the root, where the last check makes sure nothing was
    // created.
    for (const char* device : {"ttyS3", "../ttyACM0"}) {
        Options o = Quiet();
        o.device = device;
        PaxSim sim(o);
        std::string error;
        EXPECT_FALSE(sim.Start(root.path(), &error)) << device;
        EXPECT_NE(error.find("ttyACM or ttyPos"), std::string::npos) << device;
    }
    EXPECT_FALSE(::access(root.at("/ttyACM0").c_str(), F_OK) == 0);
}

// The program: the device appears under the root, a terminal check is
// answered and the packets end in the root's record.
TEST(PaxSimProgram, ServesTheDeviceAndRecordsThePackets)
{
    TestRoot root;
    const std::string device = root.at("/dev/ttyPos1");
    std::vector<std::string> args = {PAXSIM_BIN, "--root", root.path(), "--dev", "ttyPos1", "--id", "PXPROG01"};
    // The pointers lead into args, so args must not change before the spawn; the null pointer ends
    // the list.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, PAXSIM_BIN, nullptr, nullptr, argv.data(), environ), 0);
    // The program links its device when it is ready: nothing else tells.
    struct stat st;
    bool ready = false;
    // lstat() looks at the link itself, not at what it points to. 2000 tries of 5 ms bound the
    // wait to about 10 s.
    for (int i = 0; i < 2000 && !(ready = ::lstat(device.c_str(), &st) == 0); ++i)
        ::usleep(5000);
    ASSERT_TRUE(ready);
    {
        RegisterSide line;
        ASSERT_TRUE(line.openDevice(device));
        const auto out = line.exchange({{25, "26"}});
        EXPECT_EQ(Value(out.reply, 27), "PXPROG01");
    }
    // The EOT is the last unit: wait until the program has recorded it.
    std::vector<LineRecord> records;
    // The records belong to another process, so the file is read repeatedly in place of sawEot().
    for (int i = 0; i < 2000; ++i) {
        records = paxsim::ReadLineRecords(root.at("/paxsim/packets.log"));
        if (!records.empty() && records.back().kind == Unit::Eot)
            break;
        ::usleep(5000);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program killed by the signal itself would fail here: it has to handle SIGTERM and exit
    // with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(::lstat(device.c_str(), &st), 0);  // unplugged on exit
    std::string kinds;
    for (const auto& r : records)
        kinds += std::string(r.in ? "<" : ">") + paxsim::UnitName(r.kind) + " ";
    // < is from the register, > from the terminal. The one STX sent is the reply: this terminal
    // check gets no WAIT packet.
    EXPECT_EQ(kinds, "<STX >ACK >STX <ACK <EOT ");
}

} // namespace
