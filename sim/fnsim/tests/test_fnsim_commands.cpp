// The module's counters, reports, registration data, resources and clock:
// answers computed from the documents the module holds, in the layouts the
// register reads.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fnsim/model.h"
#include "fnsim/tlv.h"
#include "testsupport/testroot.h"

using fnsim::Answer;
using fnsim::Model;

namespace {

using Bytes = std::vector<uint8_t>;

// The top byte is widened before the shift, since a value of 0x80 or more shifted by 24 would not
// fit a signed int. The index is not checked, so tests assert the answer's size before reading
// fixed offsets.
uint32_t Le32(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24); }
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
// Six bytes, little-endian, the width of the sums in the counter answers; it goes from the highest
// byte down, shifting what it has so far.
uint64_t Sum6(const Bytes& b, size_t at)
{
    uint64_t v = 0;
    for (int i = 5; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A fixed-width field: shorter text is filled up with spaces on the right, longer text is cut to
// the width.
Bytes Text(const std::string& s, size_t width)
{
    Bytes b(s.begin(), s.end());
    b.resize(width, ' ');
    return b;
}

// Dates go as year, month, day, hour and minute, one byte each: this one is 2024-05-17 09:00.
const Bytes kMorning{24, 5, 17, 9, 0};
const Bytes kNoon{24, 5, 17, 12, 0};
const Bytes kEvening{24, 5, 17, 20, 0};
const std::string kRegNumber = "0000000001012345";

// Every test drives a Model through Execute with raw command bytes and checks the raw answer. The
// state file lies under the fixture's own root, so two models made in one test with Cfg share the
// same saved state.
class FnCommands : public ::testing::Test {
protected:
    // The default 3 goes with Register11 and 2 with Register105; the tests of 1.1 commands need
    // the former.
    fnsim::Config Cfg(uint8_t ffd = 3) const
    {
        fnsim::Config c;
        c.stateFile = root_.at("/fn.state");
        c.fnNumber = "9999078900003333";
        c.ffdSupported = ffd;
        return c;
    }
    // Expects success but hands the answer back even on failure, because a fatal assertion cannot
    // be used in a function that returns a value. The caller's own size assertion then stops the
    // test.
    Answer Ok(Model& m, uint8_t cmd, const Bytes& data = {})
    {
        Answer a = m.Execute(cmd, data);
        EXPECT_EQ(0, a.code) << "command 0x" << std::hex << int(cmd);
        return a;
    }
    // For calls whose refusal is the point of the check: it returns the code without expecting
    // success.
    uint8_t Code(Model& m, uint8_t cmd, const Bytes& data = {}) { return m.Execute(cmd, data).code; }
    // Start and end of a registration in two commands. It becomes document 1, so the numbers the
    // tests expect later count from there.
    void Register11(Model& m)
    {
        Ok(m, 0xA2, {0});
        Ok(m, 0xA3, Cat({kMorning, Text("7700000000", 12), Text(kRegNumber, 20), {1}, {0}, {0}, Text("7701234560", 12)}));
    }
    // Like Register11, but tag 1209 is sent with 0x07 between start and end, and the closing data
    // is 39 bytes: date 5, texts 12 and 20, two single bytes.
    void Register105(Model& m)
    {
        Ok(m, 0x02, {0});
        Bytes tlv;
        fnsim::TlvAddByte(tlv, 1209, 2);
        Ok(m, 0x07, tlv);
        Ok(m, 0x03, Cat({kMorning, Text("7700000000", 12), Text(kRegNumber, 20), {1}, {0}}));
    }
    // A receipt (or a correction) of `op` with a cash part and a VAT 18 % sum.
    Answer Receipt(Model& m, uint8_t op, uint64_t total, uint64_t cash, uint64_t vat18, bool correction = false,
                   bool byPrescription = false)
    {
        // Open, send tags, close: the order matters, as 0x07 adds to the document that is open.
        // What is not cash goes into tag 1081, so cash must not exceed total.
        Ok(m, correction ? 0x17 : 0x15, kNoon);
        Bytes tlv;
        fnsim::TlvAddVln(tlv, 1031, cash);
        fnsim::TlvAddVln(tlv, 1081, total - cash);
        fnsim::TlvAddVln(tlv, 1102, vat18);
        if (correction)
            fnsim::TlvAddByte(tlv, 1173, byPrescription ? 1 : 0);
        Ok(m, 0x07, tlv);
        // The closing command takes the total as five bytes, little-endian: 10000 is 10 27 00 00
        // 00.
        Bytes sum(5);
        for (int i = 0; i < 5; ++i)
            sum[i] = static_cast<uint8_t>(total >> (8 * i));
        return Ok(m, 0x16, Cat({kNoon, {op}, sum}));
    }
    TestRoot root_;
};

// Uses a different amount for each kind of receipt, so a sum put into the wrong block shows up.
// The correction of 200 must stay out of the receipt count and the sale block.
TEST_F(FnCommands, CombinedCountersOfTheShiftAndOfTheModule)
{
    Model m(Cfg());
    Register11(m);
    Ok(m, 0x11, kMorning);
    Ok(m, 0x12);
    Receipt(m, 1, 10000, 4000, 1525);
    Receipt(m, 1, 500, 500, 0);
    Receipt(m, 2, 300, 300, 0);
    Receipt(m, 3, 700, 0, 0);
    Receipt(m, 1, 200, 200, 0, true);

    Answer a = Ok(m, 0x36, {0});
    // shift, receipts, four blocks of 76, then the corrections' documents counter.
    ASSERT_EQ(2u + 4 + 4 * 76 + 44, a.data.size());
    EXPECT_EQ(1, Le16(a.data, 0));
    EXPECT_EQ(4u, Le32(a.data, 2));
    // Blocks follow the 6-byte head at steps of 76: a 4-byte count and twelve 6-byte sums (4 +
    // 72).
    const size_t sale = 6, saleReturn = 6 + 76, purchase = 6 + 152, purchaseReturn = 6 + 228;
    EXPECT_EQ(2u, Le32(a.data, sale));
    // The two sales add up: 10000 + 500 in total, 4000 + 500 in cash, and the remaining 6000
    // electronic.
    EXPECT_EQ(10500u, Sum6(a.data, sale + 4));          // total
    EXPECT_EQ(4500u, Sum6(a.data, sale + 4 + 6));       // cash
    EXPECT_EQ(6000u, Sum6(a.data, sale + 4 + 12));      // electronic
    EXPECT_EQ(1525u, Sum6(a.data, sale + 4 + 6 * 6));   // VAT 18 %
    EXPECT_EQ(1u, Le32(a.data, saleReturn));
    EXPECT_EQ(300u, Sum6(a.data, saleReturn + 4));
    EXPECT_EQ(1u, Le32(a.data, purchase));
    EXPECT_EQ(700u, Sum6(a.data, purchase + 4));
    EXPECT_EQ(0u, Le32(a.data, purchaseReturn));
    // Past the four blocks (4 * 76 = 304). The 44 bytes are the count of all corrections and then
    // a count and a sum per kind: 4 + 4 * (4 + 6).
    const size_t corrections = 6 + 304;
    EXPECT_EQ(1u, Le32(a.data, corrections));
    EXPECT_EQ(1u, Le32(a.data, corrections + 4));
    EXPECT_EQ(200u, Sum6(a.data, corrections + 8));

    // The next shift starts from zero; the module's life keeps everything.
    Ok(m, 0x13, kEvening);
    Ok(m, 0x14);
    Ok(m, 0x11, {24, 5, 18, 9, 0});
    Ok(m, 0x12);
    EXPECT_EQ(0u, Le32(Ok(m, 0x36, {0}).data, 2));
    // Even for the module's life the head names the current shift, now 2, while the 4 receipts of
    // shift 1 are still counted.
    Answer life = Ok(m, 0x36, {1});
    EXPECT_EQ(2, Le16(life.data, 0));
    EXPECT_EQ(4u, Le32(life.data, 2));
}

// With a second data byte, 0x36 answers for receipts (0) or corrections (1) alone. The three
// corrections cover both bases on the sale side and one on the purchase side.
TEST_F(FnCommands, CountersByKindForReceiptsAndCorrections)
{
    Model m(Cfg());
    Register11(m);
    Ok(m, 0x11, kMorning);
    Ok(m, 0x12);
    Receipt(m, 1, 1000, 1000, 0);
    Receipt(m, 1, 200, 200, 0, true, true);
    Receipt(m, 3, 300, 300, 0, true, false);
    Receipt(m, 1, 50, 50, 0, true, false);

    // The same four blocks as the combined form, but without the 44 bytes of corrections at the
    // end.
    Answer receipts = Ok(m, 0x36, {0, 0});
    ASSERT_EQ(2u + 4 + 4 * 76, receipts.data.size());
    EXPECT_EQ(1u, Le32(receipts.data, 2));
    EXPECT_EQ(1000u, Sum6(receipts.data, 10));

    Answer corr = Ok(m, 0x36, {0, 1});
    // Two sides of 80 bytes: two 4-byte counts, split by the basis of the correction, then twelve
    // sums. The purchase side so starts at 6 + 80 = 86.
    ASSERT_EQ(2u + 4 + 2 * 80, corr.data.size());
    EXPECT_EQ(3u, Le32(corr.data, 2));
    // Sale side: one on the register's own decision, one by prescription.
    EXPECT_EQ(1u, Le32(corr.data, 6));
    EXPECT_EQ(1u, Le32(corr.data, 10));
    // The sums of a side join both bases: 200 by prescription and 50 on own decision.
    EXPECT_EQ(250u, Sum6(corr.data, 14));
    // Purchase side.
    EXPECT_EQ(1u, Le32(corr.data, 86));
    EXPECT_EQ(0u, Le32(corr.data, 90));
    EXPECT_EQ(300u, Sum6(corr.data, 94));

    // Unsent documents: everything since the registration.
    Answer unsent = Ok(m, 0x36, {2, 0});
    EXPECT_EQ(1u, Le32(unsent.data, 2));
    // Scope 3 does not exist, and scope 2 is refused without the second byte.
    EXPECT_EQ(fnsim::kErrParam, Code(m, 0x36, {3, 0}));
    EXPECT_EQ(fnsim::kErrParam, Code(m, 0x36, {2}));
}

// Runs on a module set to 2, where 0x38 and 0x39 answer but the 1.1 commands are refused as
// unknown, not as wrong parameters.
TEST_F(FnCommands, OperationAndUnsentCounters)
{
    Model m(Cfg(2));
    Register105(m);
    Ok(m, 0x11, kMorning);
    Ok(m, 0x12);
    Receipt(m, 1, 1000, 600, 100);
    Receipt(m, 2, 400, 400, 0);

    // The data is a scope and a receipt kind; kinds start at 1, so 0 is refused below. The answer
    // is one 76-byte block and a further count and sum of 10 bytes.
    Answer op = Ok(m, 0x38, {0, 1});
    ASSERT_EQ(86u, op.data.size());
    EXPECT_EQ(1u, Le32(op.data, 0));
    EXPECT_EQ(1000u, Sum6(op.data, 4));
    EXPECT_EQ(600u, Sum6(op.data, 10));
    EXPECT_EQ(1u, Le32(Ok(m, 0x38, {1, 2}).data, 0));
    EXPECT_EQ(fnsim::kErrParam, Code(m, 0x38, {0, 0}));
    EXPECT_EQ(fnsim::kErrParam, Code(m, 0x38, {3, 1}));

    Answer unsent = Ok(m, 0x39);
    // A count of all unsent documents, then a count and a sum per receipt kind, which puts the
    // returns at 4 + 10 = 14.
    ASSERT_EQ(44u, unsent.data.size());
    EXPECT_EQ(4u, Le32(unsent.data, 0));  // registration, shift opening, two receipts
    EXPECT_EQ(1u, Le32(unsent.data, 4));
    EXPECT_EQ(1000u, Sum6(unsent.data, 8));
    EXPECT_EQ(1u, Le32(unsent.data, 14));
    EXPECT_EQ(400u, Sum6(unsent.data, 18));
    // 0x42 gives the same number of unsent documents in two bytes.
    EXPECT_EQ(4, Le16(Ok(m, 0x42).data, 0));

    // Counters and the keys resource belong to format 1.1 modules.
    EXPECT_EQ(fnsim::kErrCommand, Code(m, 0x36, {0}));
    EXPECT_EQ(fnsim::kErrCommand, Code(m, 0x3B, kNoon));
}

// Needs no registration: the answer depends on the date sent and the module's end date.
TEST_F(FnCommands, KeysResourceCountsTheDaysToTheModulesEnd)
{
    Model m(Cfg());
    const auto& end = m.state().validTo;
    // Derived from the model's own end date, so the test does not fix that date itself. Taking one
    // from the day works as long as the end is not the first of a month.
    const Bytes dayBefore = {end[0], end[1], static_cast<uint8_t>(end[2] - 1), 10, 0};
    Answer a = Ok(m, 0x3B, dayBefore);
    ASSERT_EQ(2u, a.data.size());
    EXPECT_EQ(1, Le16(a.data, 0));
    // A date past the end gives 0 and not a negative count wrapped round.
    EXPECT_EQ(0, Le16(Ok(m, 0x3B, {static_cast<uint8_t>(end[0] + 1), 1, 1, 0, 0}).data, 0));
    // Month 13 is refused as a date.
    EXPECT_EQ(fnsim::kErrDate, Code(m, 0x3B, {24, 13, 1, 0, 0}));
}

// A second registration with another text, byte and reason makes the current data differ from the
// first, so the two lookups can be told apart.
TEST_F(FnCommands, RegistrationDataByNumberOrTheCurrentOne)
{
    Model m(Cfg(2));
    EXPECT_EQ(fnsim::kErrNoData, Code(m, 0x43));
    Register105(m);
    Ok(m, 0x02, {2});
    Ok(m, 0x03, Cat({kNoon, Text("7700000001", 12), Text(kRegNumber, 20), {2}, {0}, {3}}));
    Answer current = Ok(m, 0x43);
    // The 40 bytes sent with the second registration come back in their order, followed by the
    // document's number and its fpd, 4 bytes each.
    ASSERT_EQ(48u, current.data.size());
    EXPECT_EQ(kNoon, Bytes(current.data.begin(), current.data.begin() + 5));
    EXPECT_EQ(Text("7700000001", 12), Bytes(current.data.begin() + 5, current.data.begin() + 17));
    EXPECT_EQ(Text(kRegNumber, 20), Bytes(current.data.begin() + 17, current.data.begin() + 37));
    EXPECT_EQ(2, current.data[37]);
    EXPECT_EQ(3, current.data[39]);
    EXPECT_EQ(2u, Le32(current.data, 40));
    EXPECT_EQ(m.Find(2)->fpd, Le32(current.data, 44));
    // The one data byte picks a registration by its order, from 1; only two were made, so 3 has no
    // data.
    Answer first = Ok(m, 0x43, {1});
    EXPECT_EQ(1u, Le32(first.data, 40));
    EXPECT_EQ(fnsim::kErrNoData, Code(m, 0x43, {3}));
}

TEST_F(FnCommands, SettlementReportGivesTheUnsentDocuments)
{
    Model m(Cfg(2));
    Register105(m);
    Ok(m, 0x11, kMorning);
    Ok(m, 0x12);
    // Closing the report without having begun it with 0x18 is a state error.
    EXPECT_EQ(fnsim::kErrState, Code(m, 0x19));
    Ok(m, 0x18, kNoon);
    EXPECT_EQ(fnsim::kOpenStateReport, Ok(m, 0x30).data[1]);
    Answer a = Ok(m, 0x19);
    // Number, fpd and count of unsent documents at 4 bytes each, then a date of 3 bytes without a
    // time.
    ASSERT_EQ(15u, a.data.size());
    EXPECT_EQ(3u, Le32(a.data, 0));
    EXPECT_EQ(m.Find(3)->fpd, Le32(a.data, 4));
    // Counts the registration and the shift opening but not the report itself, which joins the
    // queue as the third document checked below.
    EXPECT_EQ(2u, Le32(a.data, 8));
    EXPECT_EQ((Bytes{24, 5, 17}), Bytes(a.data.begin() + 12, a.data.end()));
    EXPECT_EQ(fnsim::kDocStateReport, m.Find(3)->type);
    EXPECT_EQ(3u, m.state().ofdQueue.size());
}

// Order is what this test is about: the shift must be closed before 0x04, and 0x05 must then
// repeat the registration number.
TEST_F(FnCommands, ClosingTheModuleEndsTheFiscalMode)
{
    Model m(Cfg(2));
    Register105(m);
    Ok(m, 0x11, kMorning);
    Ok(m, 0x12);
    EXPECT_EQ(fnsim::kErrState, Code(m, 0x04));  // the shift is open
    Ok(m, 0x13, kEvening);
    Ok(m, 0x14);
    Ok(m, 0x04);
    EXPECT_EQ(fnsim::kOpenFnClose, Ok(m, 0x30).data[1]);
    // The refusal of a wrong number leaves the closing under way: the next 0x05 succeeds without
    // another 0x04.
    EXPECT_EQ(fnsim::kErrParam, Code(m, 0x05, Cat({kEvening, Text("0000000009999999", 20)})));
    Answer a = Ok(m, 0x05, Cat({kEvening, Text(kRegNumber, 20)}));
    ASSERT_EQ(8u, a.data.size());
    // Document 4, after the registration, the opening and the closing of the shift.
    EXPECT_EQ(4u, Le32(a.data, 0));
    EXPECT_EQ(fnsim::kDocFnClose, m.Find(4)->type);
    EXPECT_EQ(fnsim::kPhasePostFiscal, Ok(m, 0x30).data[0]);
    EXPECT_EQ(fnsim::kErrState, Code(m, 0x11, {24, 5, 18, 9, 0}));
    // The remaining messages can still be read for the OFD.
    Ok(m, 0x21, {1});
    Ok(m, 0x22);
}

TEST_F(FnCommands, ResourcesAndClock)
{
    Model m(Cfg());
    Answer free = Ok(m, 0x3D);
    Answer r = Ok(m, 0x64, {0x9B, 0x01});
    ASSERT_EQ(17u, r.data.size());
    // 0x64 gives the two numbers of 0x3D in the opposite order, at offsets 9 and 13.
    EXPECT_EQ(Le32(free.data, 4), Le32(r.data, 9));
    EXPECT_EQ(Le32(free.data, 0), Le32(r.data, 13));
    EXPECT_EQ(fnsim::kErrParam, Code(m, 0x64, {0x9B, 0x02}));

    const uint32_t wanted = 1715947200u;  // 2024-05-17 12:00 UTC
    Ok(m, 0x65, {uint8_t(wanted), uint8_t(wanted >> 8), uint8_t(wanted >> 16), uint8_t(wanted >> 24)});
    const uint32_t got = Le32(Ok(m, 0x66).data, 0);
    // The clock runs on after it is set, so the test allows up to five seconds between the two
    // commands.
    EXPECT_GE(got, wanted);
    EXPECT_LE(got, wanted + 5);
    Model again(Cfg());  // the clock is kept in the state file
    ASSERT_TRUE(again.loaded()) << again.loadError();
    EXPECT_LE(Le32(Ok(again, 0x66).data, 0), wanted + 5);
}

TEST_F(FnCommands, RegistrationReportTagByTagAndTheLongArchiveForm)
{
    Model m(Cfg(2));
    Register105(m);
    // Asks for the first registration's report with tag 0xFFFF; the answer's second word is the
    // number of bytes that the reads with 0x47 will give.
    Answer start = Ok(m, 0x44, {1, 0xFF, 0xFF});
    EXPECT_EQ(1, Le16(start.data, 0));
    size_t read = 0;
    // Calls Execute directly since the last read is meant to fail. Any error ends the loop, so the
    // comparison with the announced length shows that it did not stop early.
    for (Answer next = m.Execute(0x47, {}); next.code == 0; next = m.Execute(0x47, {}))
        read += next.data.size();
    EXPECT_EQ(Le16(start.data, 2), read);
    EXPECT_EQ(fnsim::kErrNoData, Code(m, 0x44, {2, 0xFF, 0xFF}));

    Answer shortForm = Ok(m, 0x40, {1, 0, 0, 0});
    Answer longForm = Ok(m, 0x50, {1, 0, 0, 0});
    ASSERT_EQ(shortForm.data.size() + 1, longForm.data.size());
    EXPECT_EQ(0, longForm.data[0]);
    EXPECT_EQ(shortForm.data, Bytes(longForm.data.begin() + 1, longForm.data.end()));
}

// Runs the real program as a child process and checks the socket it makes, its exit on SIGTERM and
// the removal of the socket.
TEST(FnProgramRoot, ServesTheRootsModuleAndKeepsItsStateThere)
{
    TestRoot root;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Reached past execl only if the program could not be started. _exit leaves at once, so the
    // child does not go on running the test program, and 127 fails the exit check below.
    if (pid == 0) {
        ::execl(FNSIM_PROGRAM, "fnsim", "--root", root.path().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    struct stat st;
    const std::string sock = root.at("/dev/i2c-0");
    // Polls for the socket: the simulator is another process.
    for (int i = 0; i < 300 && ::stat(sock.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ::kill(pid, SIGTERM);
    // The program has to end by itself with 0: death by the signal would make WIFEXITED false.
    // Waiting for it first also means that the socket is looked for only after the process is
    // gone.
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(0, ::stat(sock.c_str(), &st));
}

}  // namespace

namespace {

// Counts of the shift and of the module's life (0x37), and the counter of
// one kind of settlement with the corrections of that kind (0x38).
TEST_F(FnCommands, OperationsCountsAndSettlementsOfAKind)
{
    // Leaves four receipts and two corrections in shift 1 and one receipt of 50 in shift 2, so
    // that the two scopes give different counts.
    Model m(Cfg(3));
    Register11(m);
    Ok(m, 0x11, kMorning);
    Ok(m, 0x12);
    Receipt(m, 1, 1000, 600, 100);
    Receipt(m, 1, 500, 500, 0);
    Receipt(m, 2, 400, 400, 0);
    Receipt(m, 3, 300, 300, 0);
    Receipt(m, 1, 200, 200, 0, true);
    Receipt(m, 4, 100, 100, 0, true);
    Ok(m, 0x13, kEvening);
    Ok(m, 0x14);
    Ok(m, 0x11, kEvening);
    Ok(m, 0x12);
    Ok(m, 0x15, kEvening);
    // Closed without payment tags: this receipt adds 50 to the total of sales but nothing to their
    // cash.
    Ok(m, 0x16, Cat({kEvening, {1}, {50, 0, 0, 0, 0}}));

    const struct {
        uint8_t scope;
        uint32_t counts[10];  // receipts, four kinds, corrections, four kinds
    } cases[] = {{0, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}}, {1, {5, 3, 1, 1, 0, 2, 1, 0, 0, 1}}};
    // The life row reads: 5 receipts, of them 3 sales, 1 return, 1 purchase; 2 corrections, one of
    // kind 1 and one of kind 4. The answer is the shift number and ten 4-byte counts, 42 bytes.
    for (const auto& c : cases) {
        Answer a = Ok(m, 0x37, {c.scope});
        ASSERT_EQ(42u, a.data.size());
        EXPECT_EQ(2, Le16(a.data, 0));
        for (size_t i = 0; i < 10; ++i)
            EXPECT_EQ(c.counts[i], Le32(a.data, 2 + 4 * i)) << "scope " << int(c.scope) << " count " << i;
    }
    EXPECT_EQ(fnsim::kErrParam, Code(m, 0x37, {2}));

    Answer sales = Ok(m, 0x38, {1, 1});
    ASSERT_EQ(86u, sales.data.size());
    EXPECT_EQ(3u, Le32(sales.data, 0));      // the sale receipts
    // 1000 + 500 + 50, while the cash below is 600 + 500.
    EXPECT_EQ(1550u, Sum6(sales.data, 4));   // their total
    EXPECT_EQ(1100u, Sum6(sales.data, 10));  // in cash, by the receipts' own tags
    EXPECT_EQ(4u, Le32(sales.data, 76));     // every sale, the correction too
    // 1550 of the receipts and 200 of the correction.
    EXPECT_EQ(1750u, Sum6(sales.data, 80));
    // The only document of kind 4 was a correction in shift 1, so both counts are 0 for the
    // current shift.
    Answer shift = Ok(m, 0x38, {0, 4});
    EXPECT_EQ(0u, Le32(shift.data, 0));
    EXPECT_EQ(0u, Le32(shift.data, 76));
}

// The long form of an archived receipt carries its payment and tax sums;
// other documents keep the short form behind a leading 0.
TEST_F(FnCommands, LongArchiveFormOfAReceipt)
{
    // The receipt is document 3, after the registration and the shift opening.
    Model m(Cfg(3));
    Register11(m);
    Ok(m, 0x11, kMorning);
    Ok(m, 0x12);
    Receipt(m, 2, 1000, 600, 100);
    Answer shortForm = Ok(m, 0x40, {3, 0, 0, 0});
    Answer longForm = Ok(m, 0x50, {3, 0, 0, 0});
    // Three leading bytes, 19 shared with the short form, 26 that are zero here, and eleven sums
    // of five bytes.
    ASSERT_EQ(3u + 19 + 26 + 11 * 5, longForm.data.size());
    EXPECT_EQ((Bytes{1, 0, fnsim::kDocReceipt}), Bytes(longForm.data.begin(), longForm.data.begin() + 3));
    // The short form has two bytes before the shared part, the long form three, so the comparison
    // starts at different offsets.
    EXPECT_EQ(Bytes(shortForm.data.begin() + 2, shortForm.data.end()),
              Bytes(longForm.data.begin() + 3, longForm.data.begin() + 22));
    EXPECT_EQ(Bytes(26, 0), Bytes(longForm.data.begin() + 22, longForm.data.begin() + 48));
    // In the order of the answer: cash, electronic as 1000 - 600, and the VAT 18 % sum in sixth
    // place.
    const uint64_t sums[11] = {600, 400, 0, 0, 0, 100, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < 11; ++i) {
        uint64_t v = 0;
        for (int k = 4; k >= 0; --k)
            v = (v << 8) | longForm.data[48 + 5 * i + k];
        EXPECT_EQ(sums[i], v) << "sum " << i;
    }
    // Document 2 is the shift opening, not a receipt, so it takes the form with the leading 0.
    Answer shift = Ok(m, 0x50, {2, 0, 0, 0});
    EXPECT_EQ(0, shift.data[0]);
    EXPECT_EQ(Ok(m, 0x40, {2, 0, 0, 0}).data, Bytes(shift.data.begin() + 1, shift.data.end()));
    EXPECT_EQ(fnsim::kErrNoData, Code(m, 0x50, {9, 0, 0, 0}));
}

// Restoring drops the readings under way, as a power cut does, and keeps
// the documents and the queue.
TEST_F(FnCommands, RestoreEndsTheReadingsUnderWay)
{
    // Starts two readings, the message for the OFD with 0x21 and 0x22 and the archived document
    // with 0x45, so that 0x3E has both to end.
    Model m(Cfg(3));
    Register11(m);
    Ok(m, 0x21, {1});
    Ok(m, 0x22);
    Ok(m, 0x45, {1, 0, 0, 0});
    Ok(m, 0x3E);
    // The next step of either reading is now a state error, while the registration stays in the
    // queue and remains the last document.
    EXPECT_EQ(fnsim::kErrState, Code(m, 0x23, {0, 0, 10, 0}));
    EXPECT_EQ(fnsim::kErrState, Code(m, 0x46));
    EXPECT_EQ(1u, m.state().ofdQueue.size());
    EXPECT_EQ(1u, m.state().lastFd);
    // Restoring takes no data; a single extra byte is refused.
    EXPECT_EQ(fnsim::kErrCommand, Code(m, 0x3E, {0}));
}

}  // namespace
