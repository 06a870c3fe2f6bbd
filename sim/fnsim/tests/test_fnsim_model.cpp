// The simulated module as a model: documents get increasing numbers and
// fiscal signs, the archive keeps them, the OFD queue empties on receipts,
// the state file survives a restart, and requests the state does not allow
// get the module's error codes.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <unistd.h>
#include <vector>

#include "fnsim/container.h"
#include "fnsim/frame.h"
#include "fnsim/model.h"
#include "fnsim/sign.h"
#include "fnsim/tlv.h"
#include "testsupport/testroot.h"

using fnsim::Answer;
using fnsim::Model;

namespace {

using Bytes = std::vector<uint8_t>;

// The top byte is widened to uint32_t before its shift, because a byte of 0x80 or more moved up 24
// places would not fit a signed int. Neither reader checks bounds, so the tests assert an answer's
// size before they index into it.
uint32_t Le32(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24); }
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Text(const std::string& s, size_t width)
{
    // The resize both pads and cuts: "7700000000" at width 12 gains two spaces, while a string
    // longer than the width loses its end.
    Bytes b(s.begin(), s.end());
    b.resize(width, ' ');
    return b;
}

// Dates go to the module as five bytes: year less 2000, month, day, hour, minute.
const Bytes kMay17{24, 5, 17, 9, 0};
const Bytes kMay17Noon{24, 5, 17, 12, 0};
const Bytes kMay17Evening{24, 5, 17, 20, 0};

class FnModel : public ::testing::Test {
protected:
    // Every model built from this within one test names the same state file, so building a second
    // one acts as a restart of the same module.
    fnsim::Config Cfg() const
    {
        fnsim::Config c;
        c.stateFile = root_.at("/fn.state");
        c.fnNumber = "9999078900001111";
        return c;
    }
    Answer Run(Model& m, uint8_t cmd, const Bytes& data = {}) { return m.Execute(cmd, data); }
    // A wrong code is recorded but does not stop the test, since a function that returns an answer
    // cannot use ASSERT. Callers that index into the data assert its size first.
    Answer Ok(Model& m, uint8_t cmd, const Bytes& data = {})
    {
        Answer a = m.Execute(cmd, data);
        EXPECT_EQ(0, a.code) << "command 0x" << std::hex << int(cmd);
        return a;
    }
    // A first registration under format 1.05, not autonomous.
    void Register(Model& m, uint8_t mode = 0)
    {
        // Registration takes three steps in this order: 0x02 opens the document, 0x07 hands over
        // the register's own tags, 0x03 closes it. The result is always fiscal document 1 on a new
        // module, which the numbers expected in the tests count on.
        Ok(m, 0x02, {0});
        Bytes tlv;
        fnsim::TlvAddText(tlv, 1048, "ООО Ромашка");
        fnsim::TlvAddByte(tlv, 1209, 2);
        fnsim::TlvAddText(tlv, 1017, "7701234560");
        Ok(m, 0x07, tlv);
        // The closing data is 39 bytes of fixed-width fields: date 5, user's tax number 12,
        // register number 20, then one byte each for the tax system and the mode. The answer is
        // the document number and its fiscal sign, four bytes each.
        Answer a = Ok(m, 0x03, Cat({kMay17, Text("7700000000", 12), Text("0000000001012345", 20), {1}, {mode}}));
        ASSERT_EQ(8u, a.data.size());
    }
    void OpenShift(Model& m, const Bytes& date = kMay17)
    {
        // The date goes with the opening command and 0x12 then closes the document. After Register
        // this is document 2, so the first sale of a test is document 3.
        Ok(m, 0x11, date);
        Ok(m, 0x12);
    }
    // A sale of `total` kopecks; returns the answer (receipt, FD, FPD).
    Answer Sale(Model& m, uint64_t total, const Bytes& date = kMay17Noon)
    {
        // A receipt is begun with a date, filled through 0x07 and closed by 0x16, which takes the
        // date again, the operation type and the sum. An already open receipt makes the first step
        // fail.
        Ok(m, 0x15, date);
        Bytes tlv;
        fnsim::TlvAddText(tlv, 1021, "Кассир");
        Ok(m, 0x07, tlv);
        // The sum travels as five bytes, least significant first: 12345 is 0x3039 and goes out as
        // 39 30 00 00 00.
        Bytes sum(5);
        for (int i = 0; i < 5; ++i)
            sum[i] = static_cast<uint8_t>(total >> (8 * i));
        return Ok(m, 0x16, Cat({date, {1}, sum}));
    }

    TestRoot root_;
};

TEST_F(FnModel, NewModuleAwaitsRegistration)
{
    Model m(Cfg());
    Answer s = Ok(m, 0x30);
    // The layout the tests rely on: phase at 0, open document at 1, data flag at 2, shift flag at
    // 3, last document's date at 5, module number at 10 and last document number at 26, which
    // makes 30 bytes.
    ASSERT_EQ(30u, s.data.size());
    EXPECT_EQ(0x01, s.data[0]);
    EXPECT_EQ("9999078900001111", std::string(s.data.begin() + 10, s.data.begin() + 26));
    EXPECT_EQ(0u, Le32(s.data, 26));
    Answer v = Ok(m, 0x33);
    ASSERT_EQ(17u, v.data.size());
    EXPECT_EQ(0, v.data[16]);  // a debug module
    Answer f = Ok(m, 0x3A);
    // The first byte is the format in use, 0 until a registration sets it.
    EXPECT_EQ((Bytes{0, 2}), f.data);
    Answer r = Ok(m, 0x32);
    ASSERT_EQ(5u, r.data.size());
    EXPECT_EQ(30, r.data[3]);
    EXPECT_EQ(0, r.data[4]);
}

TEST_F(FnModel, ShiftAndReceiptGetIncreasingNumbersAndSigns)
{
    Model m(Cfg());
    Register(m);
    EXPECT_EQ(0x03, m.state().phase);
    EXPECT_EQ(2, m.state().ffdInUse);  // from the registration's tag 1209

    Ok(m, 0x11, kMay17);
    Answer open = Ok(m, 0x12);
    // Shift number 2 bytes, document number 4, fiscal sign 4.
    ASSERT_EQ(10u, open.data.size());  // no warnings byte before format 1.1
    EXPECT_EQ(1, Le16(open.data, 0));
    // The registration took number 1, so the shift opening is 2. Shifts, receipts and documents
    // are counted separately.
    EXPECT_EQ(2u, Le32(open.data, 2));

    Answer sale = Sale(m, 12345);
    ASSERT_EQ(10u, sale.data.size());
    EXPECT_EQ(1, Le16(sale.data, 0));
    EXPECT_EQ(3u, Le32(sale.data, 2));
    const uint32_t fpd = Le32(sale.data, 6);
    EXPECT_NE(0u, fpd);
    EXPECT_NE(Le32(open.data, 6), fpd);
    Answer second = Sale(m, 500);
    EXPECT_EQ(2, Le16(second.data, 0));
    EXPECT_EQ(4u, Le32(second.data, 2));

    Answer shift = Ok(m, 0x10);
    // Shift open, shift number 1, two receipts in it; both numbers are 16 bits, low byte first.
    EXPECT_EQ((Bytes{1, 1, 0, 2, 0}), shift.data);

    Ok(m, 0x13, kMay17Evening);
    Answer close = Ok(m, 0x14);
    EXPECT_EQ(1, Le16(close.data, 0));
    EXPECT_EQ(5u, Le32(close.data, 2));
    Answer status = Ok(m, 0x30);
    EXPECT_EQ(0, status.data[3]);
    // Registration, opening, two receipts and closing make five documents.
    EXPECT_EQ(5u, Le32(status.data, 26));
    EXPECT_EQ(kMay17Evening, Bytes(status.data.begin() + 5, status.data.begin() + 10));

    // The archive holds the receipt with its fiscal data.
    Answer doc = Ok(m, 0x40, {3, 0, 0, 0});
    // Type, confirmed flag, date 5, document number 4, sign 4, and then the receipt's own part:
    // operation type 1 and sum 5. That puts the number at 7, the sign at 11 and the sum at 16.
    ASSERT_EQ(2u + 5 + 4 + 4 + 1 + 5, doc.data.size());
    EXPECT_EQ(3, doc.data[0]);
    EXPECT_EQ(0, doc.data[1]);
    EXPECT_EQ(kMay17Noon, Bytes(doc.data.begin() + 2, doc.data.begin() + 7));
    EXPECT_EQ(3u, Le32(doc.data, 7));
    EXPECT_EQ(fpd, Le32(doc.data, 11));
    EXPECT_EQ(1, doc.data[15]);
    EXPECT_EQ((Bytes{0x39, 0x30, 0, 0, 0}), Bytes(doc.data.begin() + 16, doc.data.end()));
    EXPECT_EQ(fnsim::kErrNoData, Run(m, 0x40, {9, 0, 0, 0}).code);
}

TEST_F(FnModel, ArchiveGivesTheDocumentTagByTag)
{
    Model m(Cfg());
    Register(m);
    OpenShift(m);
    Sale(m, 10000);
    // 0x45 selects a document and answers its type and the total length of its tags; each 0x46
    // then hands out the next tag. The loop below depends on that selection, as 0x46 without it is
    // refused.
    Answer start = Ok(m, 0x45, {3, 0, 0, 0});
    ASSERT_EQ(4u, start.data.size());
    EXPECT_EQ(3, Le16(start.data, 0));
    const size_t length = Le16(start.data, 2);
    Bytes all;
    for (;;) {
        Answer next = Run(m, 0x46);
        // Running out of tags is the normal end of the loop. Any other error code stops the test
        // at the assertion below, so a failing module cannot keep it looping.
        if (next.code == fnsim::kErrNoData)
            break;
        ASSERT_EQ(0, next.code);
        ASSERT_GE(next.data.size(), 4u);
        // Each answer is exactly one tag: two bytes of tag, two of length, then the value. Joined
        // together they form a list that TlvFind can search.
        EXPECT_EQ(next.data.size(), 4u + Le16(next.data, 2));
        all.insert(all.end(), next.data.begin(), next.data.end());
    }
    EXPECT_EQ(length, all.size());
    Bytes value;
    ASSERT_TRUE(fnsim::TlvFind(all, 1021, value));  // the register's own tag
    EXPECT_EQ("Кассир", std::string(value.begin(), value.end()));
    // Tags the module adds itself to those sent by the register. The sum in 1020 takes only the
    // bytes it needs: 10000 is 0x2710, stored as 10 27, unlike the fixed five bytes of the closing
    // command.
    struct Tag {
        uint16_t tag;
        Bytes value;
    } added[] = {{1040, {3, 0, 0, 0}}, {1038, {1, 0, 0, 0}}, {1042, {1, 0, 0, 0}}, {1054, {1}}, {1020, {0x10, 0x27}},
                 {1041, Text("9999078900001111", 16)}};
    for (const Tag& t : added) {
        ASSERT_TRUE(fnsim::TlvFind(all, t.tag, value)) << t.tag;
        EXPECT_EQ(t.value, value) << t.tag;
    }
    ASSERT_TRUE(fnsim::TlvFind(all, 1012, value));
    EXPECT_EQ(1715947200u, Le32(value, 0));  // 2024-05-17 12:00 UTC
    ASSERT_TRUE(fnsim::TlvFind(all, 1077, value));
    ASSERT_EQ(6u, value.size());
    // Inside tag 1077 the sign is the last four of six bytes, most significant first, whereas
    // command answers give it least significant first.
    const uint32_t sign = (uint32_t(value[2]) << 24) | (value[3] << 16) | (value[4] << 8) | value[5];
    EXPECT_EQ(m.Find(3)->fpd, sign);
}

// The OFD's receipt for a document of this module.
Bytes OfdReceipt(const std::string& fnNumber, uint32_t fd)
{
    // The document number stands both in the container header and in tag 1040 of the body, so a
    // receipt built here is consistent in itself and can be refused only for naming the wrong
    // document or module.
    Bytes tlv;
    fnsim::TlvAddU32(tlv, 1040, fd);
    return fnsim::BuildContainer(fnsim::kDocOfdReceipt, fnNumber, fd, tlv, fnsim::KeyOfModule("OFD"));
}

TEST_F(FnModel, OfdMessageIsAContainerAndLeavesTheQueueOnItsReceipt)
{
    Model m(Cfg());
    Register(m);
    OpenShift(m);
    Answer ex = Ok(m, 0x20);
    // Flags, reading state, number of waiting messages (2 bytes), number of the first one (4) and
    // its date (5).
    ASSERT_EQ(13u, ex.data.size());
    EXPECT_EQ(0x02, ex.data[0]);  // a message waits, no transport connection
    // The registration report and the shift opening both wait; the registration is first.
    EXPECT_EQ(2, Le16(ex.data, 2));
    EXPECT_EQ(1u, Le32(ex.data, 4));
    EXPECT_EQ(kMay17, Bytes(ex.data.begin() + 8, ex.data.end()));

    EXPECT_EQ(fnsim::kErrOfdReceipt, Run(m, 0x26, OfdReceipt("9999078900001111", 1)).code);  // nothing was read
    // A message cannot be started before 0x21 reports the transport connection.
    EXPECT_EQ(fnsim::kErrNoTransport, Run(m, 0x22).code);
    Ok(m, 0x21, {1});
    Answer start = Ok(m, 0x22);
    const size_t length = Le16(start.data, 0);
    EXPECT_EQ(1, Ok(m, 0x20).data[1]);  // reading
    Bytes message;
    // The message is fetched in pieces of up to 100 bytes, each request giving offset and count
    // with the low byte first. An empty piece would leave the offset where it was, so the
    // assertion in the loop is what prevents an endless one.
    while (message.size() < length) {
        const uint16_t offset = static_cast<uint16_t>(message.size());
        Answer piece = Ok(m, 0x23, {uint8_t(offset), uint8_t(offset >> 8), 100, 0});
        ASSERT_FALSE(piece.data.empty());
        message.insert(message.end(), piece.data.begin(), piece.data.end());
    }
    EXPECT_EQ(m.OfdMessage(*m.Find(1)), message);

    // Container header: length, check code, type A5, document type 1, version 1,
    // the module number in BCD, document number 1.
    ASSERT_GT(message.size(), 32u + 4 + 8);
    EXPECT_EQ(message.size(), Le16(message, 0));
    EXPECT_EQ(fnsim::ContainerCheck(message), Le16(message, 2));
    // Read from byte 4: type, document type, version, two service bytes, the 16 digits packed two
    // to a byte, and the document number in three bytes, most significant first.
    EXPECT_EQ((Bytes{0xA5, 1, 1, 0, 0, 0x99, 0x99, 0x07, 0x89, 0x00, 0x00, 0x11, 0x11, 0, 0, 1}),
              Bytes(message.begin() + 4, message.begin() + 20));
    EXPECT_EQ(Bytes(12, 0), Bytes(message.begin() + 20, message.begin() + 32));
    // The registration report as one STLV holding the register's and the module's tags.
    EXPECT_EQ(1, Le16(message, 32));
    // The header takes 32 bytes and the STLV's own type and length 4, so the tags start at 36; the
    // last 8 bytes are the sign.
    const Bytes stlv(message.begin() + 36, message.end() - 8);
    EXPECT_EQ(stlv.size(), Le16(message, 34));
    EXPECT_EQ(m.Find(1)->tlv, stlv);
    Bytes value;
    EXPECT_TRUE(fnsim::TlvFind(stlv, 1048, value));
    EXPECT_TRUE(fnsim::TlvFind(stlv, 1077, value));
    // The message's fiscal sign covers everything after the check code.
    const auto sign = fnsim::MessageSign(fnsim::KeyOfModule("9999078900001111"),
                                         Bytes(message.begin() + 4, message.end() - 8));
    EXPECT_EQ(Bytes(sign.begin(), sign.end()), Bytes(message.end() - 8, message.end()));

    // 0x25 ends the reading; from then on the module expects the receipt.
    Ok(m, 0x25);
    EXPECT_EQ(0x07, Ok(m, 0x20).data[0]);  // transport, waiting message, awaiting receipt

    // A receipt for another document or another module, or a damaged one, is
    // refused with a log line naming the field.
    std::vector<std::string> lines;
    m.log = [&](const std::string& line) { lines.push_back(line); };
    Bytes damaged = OfdReceipt("9999078900001111", 1);
    // Byte 40 is the first byte of the value in tag 1040: 32 of header, 4 of STLV head and 4 of
    // tag head come before it. The check code is not computed again, so it no longer fits.
    damaged[40] ^= 1;
    Bytes longer = OfdReceipt("9999078900001111", 1);
    // The header still states the old length, one less than the bytes given.
    longer.push_back(0);
    const struct {
        Bytes receipt;
        const char* field;
    } refused[] = {{OfdReceipt("9999078900001111", 2), "document number 2"},
                   {OfdReceipt("9999078900002222", 1), "module number 9999078900002222"},
                   {damaged, "check code"},
                   {longer, "length"}};
    for (const auto& r : refused) {
        lines.clear();
        EXPECT_EQ(fnsim::kErrOfdReceipt, Run(m, 0x26, r.receipt).code) << r.field;
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(std::string::npos, lines[0].find(r.field)) << lines[0];
    }
    // The callback refers to `lines`, which is declared after the model and so destroyed before
    // it.
    m.log = nullptr;
    // The refusals took nothing off the queue, and the module still waits for the right receipt.
    EXPECT_EQ(2, Le16(Ok(m, 0x20).data, 2));

    // Until the OFD has confirmed a document there is no confirmation to give for it.
    EXPECT_EQ(fnsim::kErrNoData, Run(m, 0x41, {1, 0, 0, 0}).code);
    Answer receipt = Ok(m, 0x26, OfdReceipt("9999078900001111", 1));
    EXPECT_EQ((Bytes{0}), receipt.data);
    Answer after = Ok(m, 0x20);
    EXPECT_EQ(1, Le16(after.data, 2));
    EXPECT_EQ(2u, Le32(after.data, 4));
    EXPECT_EQ(1, Ok(m, 0x40, {1, 0, 0, 0}).data[1]);  // confirmed
    Answer confirmation = Ok(m, 0x41, {1, 0, 0, 0});
    // Date 5, the OFD's sign 18 and the document number 4, which therefore starts at byte 23.
    ASSERT_EQ(5u + 18 + 4, confirmation.data.size());
    EXPECT_EQ(1u, Le32(confirmation.data, 23));
}

TEST_F(FnModel, FiscalSignIsTheModulesKeyedDigestOfTheDocument)
{
    Model m(Cfg());
    Register(m);
    OpenShift(m);
    const uint32_t fpd = Le32(Sale(m, 12345).data, 6);
    const fnsim::Document& doc = *m.Find(3);
    // What is signed is the document number (low byte first), the type, the date and the tags. A
    // change in this order or in the fields gives every document another sign.
    Bytes bytes{3, 0, 0, 0, fnsim::kDocReceipt};
    for (uint8_t b : doc.dateTime)  // gcc 12 for 32-bit ARM misreads a range insert here
        bytes.push_back(b);
    // Tag 1077 holds the sign itself and cannot be part of what is signed. It comes last and takes
    // 10 bytes: 4 of tag and length, 6 of value.
    bytes.insert(bytes.end(), doc.tlv.begin(), doc.tlv.end() - 10);  // all but its 1077
    EXPECT_EQ(fnsim::DocumentSign(fnsim::KeyOfModule("9999078900001111"), bytes), fpd);
    const auto mac = fnsim::HmacSha256(fnsim::KeyOfModule("9999078900001111"), bytes.data(), bytes.size());
    // The fiscal sign is the first four bytes of the digest, read most significant first.
    EXPECT_EQ((uint32_t(mac[0]) << 24) | (mac[1] << 16) | (mac[2] << 8) | mac[3], fpd);
    // Another module signs the same document differently.
    EXPECT_NE(fnsim::DocumentSign(fnsim::KeyOfModule("9999078900002222"), bytes), fpd);
}

TEST_F(FnModel, AutonomousRegisterQueuesNothing)
{
    Model m(Cfg());
    Register(m, 0x02);
    OpenShift(m);
    // The same two documents leave two messages waiting when the register is not autonomous.
    EXPECT_EQ(0, Le16(Ok(m, 0x20).data, 2));
}

TEST_F(FnModel, StateFileSurvivesARestart)
{
    uint32_t saleSign = 0;
    {
        // The inner scope ends this model before the next one opens the same file.
        Model m(Cfg());
        Register(m);
        OpenShift(m);
        saleSign = Le32(Sale(m, 777).data, 6);
        Ok(m, 0x15, kMay17Evening);  // a receipt left open
    }
    Model m(Cfg());
    ASSERT_TRUE(m.loaded()) << m.loadError();
    Answer s = Ok(m, 0x30);
    EXPECT_EQ(0x03, s.data[0]);
    EXPECT_EQ(fnsim::kOpenReceipt, s.data[1]);
    EXPECT_EQ(1, s.data[3]);
    // The open receipt has no number yet: a document is counted when it is closed, so the last one
    // is still the sale.
    EXPECT_EQ(3u, Le32(s.data, 26));
    EXPECT_EQ(saleSign, m.Find(3)->fpd);
    EXPECT_EQ(3u, m.state().ofdQueue.size());
    // The receipt left open has to be cancelled, or the sale's own 0x15 would be refused.
    Ok(m, 0x06);
    Answer next = Sale(m, 1, kMay17Evening);
    EXPECT_EQ(2, Le16(next.data, 0));
    EXPECT_EQ(4u, Le32(next.data, 2));
}

// The power-loss hooks: `saving` comes before a change reaches the state
// file, `saved` after it; commands that change nothing call neither.
TEST_F(FnModel, PowerLossHooksComeBeforeAndAfterTheWrite)
{
    Model m(Cfg());
    Register(m);
    // The hooks are set after the registration, so that its own writes are not among those
    // recorded.
    std::vector<std::string> seen;  // the state file at each hook
    m.saving = [&] { seen.push_back("saving:" + ReadWholeFile(root_.at("/fn.state"))); };
    m.saved = [&] { seen.push_back("saved:" + ReadWholeFile(root_.at("/fn.state"))); };
    const std::string before = ReadWholeFile(root_.at("/fn.state"));
    Ok(m, 0x30);  // status: no change
    EXPECT_TRUE(seen.empty());
    Ok(m, 0x11, kMay17);
    // One changing command saves once, giving one call of each hook.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("saving:" + before, seen[0]);
    EXPECT_EQ("saved:" + ReadWholeFile(root_.at("/fn.state")), seen[1]);
    // The prefixes "saving:" and "saved:" are 7 and 6 characters long; without them the two file
    // contents are compared, to show that the command did change the file.
    EXPECT_NE(seen[0].substr(7), seen[1].substr(6));
}

TEST_F(FnModel, DamagedStateFileIsNotOverwritten)
{
    {
        Model m(Cfg());
        Register(m);
    }
    std::string bytes = root_.readFile("/fn.state");
    // XOR with a non-zero value is certain to change the byte, and the file keeps its size, so the
    // damage shows only in the contents.
    bytes[bytes.size() / 2] ^= 0x5A;
    root_.writeFile("/fn.state", bytes);
    Model m(Cfg());
    EXPECT_FALSE(m.loaded());
    Ok(m, 0x02, {0});  // runs on a fresh state, but saves nothing
    EXPECT_EQ(bytes, root_.readFile("/fn.state"));
}

// Requests that the module's state does not allow, from a registered module
// with an open shift (opened at 09:00 on 17 May 2024).
struct Refusal {
    const char* name;
    // Commands run first to bring the module into the state under test; each has to succeed.
    std::vector<std::pair<uint8_t, Bytes>> before;
    uint8_t command;
    Bytes data;
    uint8_t code;
};

// FnModel is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class FnModelRefusal : public FnModel, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FnModelRefusal, AnswersTheModuleCode)
{
    Model m(Cfg());
    Register(m);
    OpenShift(m);
    for (const auto& step : GetParam().before)
        Ok(m, step.first, step.second);
    const uint32_t lastFd = m.state().lastFd;
    EXPECT_EQ(GetParam().code, Run(m, GetParam().command, GetParam().data).code);
    // A refused command must not use up a document number.
    EXPECT_EQ(lastFd, m.state().lastFd);
}

// The closing data of a sale: 17 May 12:00, operation type 1, sum of 1 kopeck.
const Bytes kSaleEnd = {24, 5, 17, 12, 0, 1, 1, 0, 0, 0, 0};

// The time cases sit close to their limits: 18 May 09:01 is 24 hours and 1 minute after the
// opening, and 16 May 23:59 is before it. DataCutMidTag states a value of 5 bytes and carries 1.
// The cases that need an open receipt get it through `before`, so that the refusal comes from the
// intended rule and not from a missing document.
INSTANTIATE_TEST_SUITE_P(
    Cases, FnModelRefusal,
    ::testing::Values(
        Refusal{"ShiftOpenedTwice", {}, 0x11, kMay17Noon, 0x02},
        Refusal{"ReceiptClosedWithoutOpening", {}, 0x16, kSaleEnd, 0x02},
        Refusal{"ReceiptInsideReceipt", {{0x15, kMay17Noon}}, 0x15, kMay17Noon, 0x02},
        Refusal{"DataWithoutDocument", {}, 0x07, {0x01, 0x04, 0x01, 0x00, 0x00}, 0x02},
        Refusal{"DataCutMidTag", {{0x15, kMay17Noon}}, 0x07, {0x01, 0x04, 0x05, 0x00, 0x00}, 0x01},
        Refusal{"ReceiptBeforeTheShift", {}, 0x15, {24, 5, 16, 23, 59}, 0x07},
        Refusal{"ReceiptOnImpossibleDate", {}, 0x15, {24, 2, 30, 10, 0}, 0x07},
        Refusal{"ReceiptAfterTwentyFourHours", {}, 0x15, {24, 5, 18, 9, 1}, 0x16},
        Refusal{"UnknownOperationType", {{0x15, kMay17Noon}}, 0x16, {24, 5, 17, 12, 0, 5, 1, 0, 0, 0, 0}, 0x09},
        Refusal{"ReRegistrationWithShiftOpen", {}, 0x02, {2}, 0x02},
        Refusal{"FirstRegistrationTwice", {}, 0x02, {0}, 0x02},
        Refusal{"FormatOneOneOnOlderModule", {}, 0xA2, {0}, 0x01},
        Refusal{"UnknownCommand", {}, 0x99, {}, 0x01},
        Refusal{"StatusWithData", {}, 0x30, {0}, 0x01},
        Refusal{"MessageReadWithoutStart", {}, 0x23, {0, 0, 10, 0}, 0x02},
        Refusal{"ArchiveTagWithoutStart", {}, 0x46, {}, 0x02}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(FnModel, UnknownCommandIsLogged)
{
    Model m(Cfg());
    std::vector<std::string> lines;
    m.log = [&lines](const std::string& line) { lines.push_back(line); };
    EXPECT_EQ(fnsim::kErrCommand, Run(m, 0x99).code);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::string::npos, lines[0].find("unknown command 0x99"));
    // 0x35 reports the last failed command and its code.
    EXPECT_EQ((Bytes{0x99, 0x01}), Ok(m, 0x35).data);
}

TEST_F(FnModel, CancelDropsTheOpenReceipt)
{
    Model m(Cfg());
    Register(m);
    OpenShift(m);
    Ok(m, 0x15, kMay17Noon);
    // Tag 0x03FD, which is 1021, with a one-byte value; tag and length both go low byte first.
    Ok(m, 0x07, {0xFD, 0x03, 0x01, 0x00, 0x07});
    EXPECT_EQ(1, Ok(m, 0x30).data[2]);  // document data received
    Ok(m, 0x06);
    Answer s = Ok(m, 0x30);
    EXPECT_EQ(0, s.data[1]);
    EXPECT_EQ(0, s.data[2]);
    // The cancelled receipt does not count in the shift.
    EXPECT_EQ(0, Le16(Ok(m, 0x10).data, 3));
}

TEST_F(FnModel, FormatOneOneRegistration)
{
    fnsim::Config c = Cfg();
    c.ffdSupported = 3;
    Model m(c);
    // Registration in this format has its own pair of commands, 0xA2 and 0xA3, refused by a module
    // whose supported format is lower.
    Ok(m, 0xA2, {0});
    Bytes reasons{0, 0, 0, 0};
    Answer reg = Ok(m, 0xA3, Cat({kMay17, Text("7700000000", 12), Text("0000000001012345", 20), {1}, {0}, {0},
                                  Text("7701234560", 12)}));
    EXPECT_EQ(1u, Le32(reg.data, 0));
    EXPECT_EQ(3, Ok(m, 0x3A).data[0]);
    Ok(m, 0x11, kMay17);
    EXPECT_EQ(11u, Ok(m, 0x12).data.size());  // with the warnings byte
    Answer doc = Ok(m, 0x40, {1, 0, 0, 0});
    // The archive answer has 15 common bytes (type, flag, date, number, sign), followed by the
    // closing data without its date: 12 + 20 + 3 bytes come before the last text, so it starts at
    // 50.
    EXPECT_EQ(Text("7701234560", 12), Bytes(doc.data.begin() + 50, doc.data.begin() + 62));
}

TEST_F(FnModel, OnlyADebugModuleCanBeCleared)
{
    for (uint8_t type : {0, 1}) {
        fnsim::Config c = Cfg();
        c.stateFile.clear();
        c.versionType = type;
        Model m(c);
        Register(m);
        // Type 0 is cleared and returns to the phase before registration; type 1 refuses the
        // command and stays registered.
        EXPECT_EQ(type == 0 ? 0 : fnsim::kErrCommand, Run(m, 0x60, {0x16}).code);
        EXPECT_EQ(type == 0 ? 0x01 : 0x03, Ok(m, 0x30).data[0]);
    }
}

// The archive lives in an append-only file beside the state file: a save
// adds the new documents and leaves what was written before as it was, and
// the state file stays the same size however many documents there are.
TEST_F(FnModel, SavesAppendToTheArchiveAndKeepTheStateFileSmall)
{
    Model m(Cfg());
    Register(m, 0x02);  // autonomous: no OFD queue grows in the state file
    OpenShift(m);
    Sale(m, 100);
    // Both files are taken after one sale, so that the later sales differ only in how many
    // documents there are.
    const std::string state = root_.readFile("/fn.state");
    const std::string archive = root_.readFile("/fn.state.archive");
    for (int i = 0; i < 20; ++i)
        Sale(m, 100 + i);
    EXPECT_EQ(state.size(), root_.readFile("/fn.state").size());
    const std::string grown = root_.readFile("/fn.state.archive");
    // Each of the 20 receipts must add more than 100 bytes on average, which shows that whole
    // documents went to this file.
    EXPECT_GT(grown.size(), archive.size() + 20 * 100);
    EXPECT_EQ(archive, grown.substr(0, archive.size()));
}

// Reads the message of the first queued document out and gives the OFD's
// receipt for it.
void ConfirmFirst(Model& m, uint32_t fd)
{
    // The order matters: transport first, then start and end of reading, then the receipt. The
    // number must be that of the first document in the queue, since a receipt for another is
    // refused. The message need not be fetched for the exchange to go through.
    ASSERT_EQ(0, m.Execute(0x21, {1}).code);
    ASSERT_EQ(0, m.Execute(0x22, {}).code);
    ASSERT_EQ(0, m.Execute(0x25, {}).code);
    ASSERT_EQ(0, m.Execute(0x26, OfdReceipt("9999078900001111", fd)).code);
}

TEST_F(FnModel, OfdReceiptsAndTheArchiveSurviveARestart)
{
    Bytes confirmation, document;
    {
        Model m(Cfg());
        Register(m);
        OpenShift(m);
        Sale(m, 555);
        ConfirmFirst(m, 1);
        ConfirmFirst(m, 2);
        confirmation = Ok(m, 0x41, {2, 0, 0, 0}).data;
        document = Ok(m, 0x40, {3, 0, 0, 0}).data;
    }
    Model m(Cfg());
    ASSERT_TRUE(m.loaded()) << m.loadError();
    EXPECT_EQ(confirmation, Ok(m, 0x41, {2, 0, 0, 0}).data);
    // Document 3 is archived but was never confirmed, and loading must keep that difference.
    EXPECT_EQ(fnsim::kErrNoData, Run(m, 0x41, {3, 0, 0, 0}).code);
    EXPECT_EQ(document, Ok(m, 0x40, {3, 0, 0, 0}).data);
    EXPECT_EQ(std::deque<uint32_t>{3}, m.state().ofdQueue);
    EXPECT_EQ(3u, m.state().archive.size());
    // And the next documents go on after them, across another restart.
    Sale(m, 1, kMay17Evening);
    ConfirmFirst(m, 3);
    // The previous model is still alive here, so what this one loads was written by the commands
    // themselves and not at destruction.
    Model again(Cfg());
    ASSERT_TRUE(again.loaded()) << again.loadError();
    EXPECT_EQ(4u, again.state().archive.size());
    EXPECT_TRUE(again.Find(3)->confirmed);
    EXPECT_EQ(std::deque<uint32_t>{4}, again.state().ofdQueue);
}

// A power cut between the archive's sync and the state file's rename leaves
// the old state file and archive bytes it does not name (whole or torn):
// they are not the module's, and the next document takes their place.
struct LostWrite {
    const char* name;
    // When set, `tornBytes` is not used and the archive keeps the complete record of the lost
    // sale.
    bool keepTail;     // the appended record stays whole
    size_t tornBytes;  // else: how much of it stays
};

class FnModelLostWrite : public FnModel, public ::testing::WithParamInterface<LostWrite> {};

TEST_P(FnModelLostWrite, BytesPastTheCommittedArchiveAreDropped)
{
    std::string oldState, oldArchive;
    {
        Model m(Cfg());
        Register(m);
        OpenShift(m);
        // Both files as they stood with two documents, before the sale whose commit is going to be
        // lost.
        oldState = root_.readFile("/fn.state");
        oldArchive = root_.readFile("/fn.state.archive");
        Sale(m, 999);
    }
    // The old state file beside the newer archive is what a cut between the two writes leaves.
    root_.writeFile("/fn.state", oldState);
    std::string archive = root_.readFile("/fn.state.archive");
    // The appended record must be longer than the part to be kept; otherwise the resize below
    // would add zero bytes instead of tearing it.
    ASSERT_GT(archive.size(), oldArchive.size() + GetParam().tornBytes);
    if (!GetParam().keepTail)
        archive.resize(oldArchive.size() + GetParam().tornBytes);
    root_.writeFile("/fn.state.archive", archive);
    {
        Model m(Cfg());
        ASSERT_TRUE(m.loaded()) << m.loadError();
        EXPECT_EQ(2u, m.state().lastFd);
        EXPECT_EQ(nullptr, m.Find(3));
        Answer sale = Sale(m, 123, kMay17Evening);
        // The lost sale's number is given out again, because the committed state never contained
        // it.
        EXPECT_EQ(3u, Le32(sale.data, 2));
    }
    Model m(Cfg());
    ASSERT_TRUE(m.loaded()) << m.loadError();
    ASSERT_NE(nullptr, m.Find(3));
    // The second load finds the new sale of 123 and not the lost one of 999, so the leftover bytes
    // were replaced and do not stand between records.
    EXPECT_EQ(123u, m.Find(3)->total);
    EXPECT_EQ(3u, m.state().archive.size());
}

// The torn cases keep 3 and 40 bytes of the record.
INSTANTIATE_TEST_SUITE_P(Cases, FnModelLostWrite,
                         ::testing::Values(LostWrite{"WholeRecord", true, 0}, LostWrite{"TornInTheHead", false, 3},
                                           LostWrite{"TornInTheBody", false, 40}, LostWrite{"NothingKept", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A state whose archive does not match is not the module's: it is reported
// and neither file is overwritten.
struct Damage {
    const char* name;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*apply)(TestRoot& root);
};

class FnModelDamage : public FnModel, public ::testing::WithParamInterface<Damage> {};

TEST_P(FnModelDamage, IsNotLoadedNorOverwritten)
{
    {
        Model m(Cfg());
        Register(m);
        OpenShift(m);
        Sale(m, 1);
    }
    GetParam().apply(root_);
    // Both files are read after the damage, so the comparison at the end is with the damaged
    // contents.
    const std::string state = root_.readFile("/fn.state");
    const std::string archive = ReadWholeFile(root_.at("/fn.state.archive"));
    Model m(Cfg());
    EXPECT_FALSE(m.loaded());
    // This command would normally change the state file; after a failed load the model runs it in
    // memory only.
    Ok(m, 0x02, {0});
    EXPECT_EQ(state, root_.readFile("/fn.state"));
    EXPECT_EQ(archive, ReadWholeFile(root_.at("/fn.state.archive")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FnModelDamage,
    ::testing::Values(
        Damage{"ArchiveByteFlipped",
               [](TestRoot& r) {
                   // The size stays right, so only a check of the contents can notice this.
                   std::string a = r.readFile("/fn.state.archive");
                   a[a.size() / 2] ^= 0x20;
                   r.writeFile("/fn.state.archive", a);
               }},
        Damage{"ArchiveCutShort",
               [](TestRoot& r) {
                   std::string a = r.readFile("/fn.state.archive");
                   // One byte less than the state file counts on. Extra bytes at the end are
                   // tolerated, missing ones are not.
                   a.resize(a.size() - 1);
                   r.writeFile("/fn.state.archive", a);
               }},
        Damage{"ArchiveMissing", [](TestRoot& r) { ::unlink(r.at("/fn.state.archive").c_str()); }},
        Damage{"OlderLayout",
               [](TestRoot& r) {
                   // Version 2 kept the archive inside the state file.
                   std::string s = r.readFile("/fn.state");
                   // Only the byte at offset 7 is changed; the rest of the file keeps the present
                   // layout.
                   s[7] = 2;
                   r.writeFile("/fn.state", s);
               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FnModel, ClearingStartsTheArchiveFileOver)
{
    {
        Model m(Cfg());
        Register(m);
        OpenShift(m);
        Sale(m, 1);
        Ok(m, 0x60, {0x16});
        // Registering again after the clearing starts at document 1, where the old archive had a
        // document of the same number.
        Register(m);
    }
    Model m(Cfg());
    ASSERT_TRUE(m.loaded()) << m.loadError();
    ASSERT_EQ(1u, m.state().archive.size());
    EXPECT_EQ(fnsim::kDocRegistration, m.Find(1)->type);
    // Neither the old shift opening nor the old sale may come back from the archive file.
    EXPECT_EQ(nullptr, m.Find(2));
}

}  // namespace

namespace {

// An own suite name for the tests of document contents; the fixture is the same.
class FnModelDocuments : public FnModel {};

// A copy read back from the archive names the user and the register, as the
// printed document did.
TEST_F(FnModelDocuments, EveryDocumentUnderARegistrationNamesTheUserAndTheRegister)
{
    Model m(Cfg());
    Register(m);
    OpenShift(m);
    Sale(m, 1500);
    // A correction is begun with 0x17 but closed by 0x16, like a receipt.
    Ok(m, 0x17, kMay17Noon);
    Ok(m, 0x16, Cat({kMay17Noon, {1}, {100, 0, 0, 0, 0}}));
    Ok(m, 0x13, kMay17Evening);
    Ok(m, 0x14);
    Ok(m, 0x18, kMay17Evening);
    Ok(m, 0x19);
    // Closing the module's archive comes last, after the shift is closed, and again needs the date
    // and the register number.
    Ok(m, 0x04);
    Ok(m, 0x05, Cat({kMay17Evening, Text("0000000001012345", 20)}));
    const uint8_t types[] = {fnsim::kDocRegistration, fnsim::kDocShiftOpen, fnsim::kDocReceipt,
                             fnsim::kDocCorrection,   fnsim::kDocShiftClose, fnsim::kDocStateReport,
                             fnsim::kDocFnClose};
    // The elements are single bytes, so sizeof is their count, 7.
    ASSERT_EQ(sizeof types, m.state().archive.size());
    for (uint32_t fd = 1; fd <= sizeof types; ++fd) {
        const fnsim::Document& doc = *m.Find(fd);
        EXPECT_EQ(types[fd - 1], doc.type);
        Bytes inn, regNumber;
        ASSERT_TRUE(fnsim::TlvFind(doc.tlv, 1018, inn)) << "FD " << fd;
        ASSERT_TRUE(fnsim::TlvFind(doc.tlv, 1037, regNumber)) << "FD " << fd;
        EXPECT_EQ(Text("7700000000", 12), inn) << "FD " << fd;
        EXPECT_EQ(Text("0000000001012345", 20), regNumber) << "FD " << fd;
        // The message of each carries its number in the header, most significant byte first.
        const Bytes message = m.OfdMessage(doc);
        // With seven documents the number fits the last of its three bytes.
        EXPECT_EQ((Bytes{0, 0, uint8_t(fd)}), Bytes(message.begin() + 17, message.begin() + 20));
    }
}

// An operator's receipt from another OFD: its own service bytes and more
// after its document than a sign of 8 bytes; only the layout's fields count.
TEST_F(FnModelDocuments, ReceiptOfAnyOfdInTheLayoutIsAccepted)
{
    Model m(Cfg());
    Register(m);
    Ok(m, 0x21, {1});
    const size_t length = Le16(Ok(m, 0x22).data, 0);
    // The whole message is asked for in one piece, from offset 0.
    Ok(m, 0x23, {0, 0, uint8_t(length), uint8_t(length >> 8)});
    Ok(m, 0x25);
    fnsim::ContainerHead head;
    head.docType = fnsim::kDocOfdReceipt;
    head.service = {0x10, 0x09};
    head.fnNumber = "9999078900001111";
    head.docNumber = 1;
    head.service2 = {0x00, 0x23, 0x09, 0x82, 0xC4, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0x07};
    Bytes tlv;
    fnsim::TlvAddU32(tlv, 1040, 1);
    Bytes body;
    // The tags are wrapped in one STLV whose type is the document type, the form BuildContainer
    // gives its body.
    fnsim::TlvAdd(body, fnsim::kDocOfdReceipt, tlv.data(), tlv.size());
    for (uint8_t b : {0x81, 0x06, 0x73, 0xFC, 0xA3, 0x4B, 0x28, 0x72, 0x00, 0x00})
        body.push_back(b);
    // PackContainer fills in the length and check code, so they are not set in `head`.
    EXPECT_EQ((Bytes{0}), Ok(m, 0x26, fnsim::PackContainer(head, body)).data);
    // The registration was the only document waiting.
    EXPECT_TRUE(m.state().ofdQueue.empty());
}

}  // namespace
