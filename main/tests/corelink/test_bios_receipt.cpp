// The Russian receipt path and the state queries against the scripted fake
// core: the frames a receipt sends and their order, packet mode (nothing
// waited for), refusals the real core cannot be driven to, the decoding of
// status words and amounts, and the checks made before anything is sent.
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "config.h"
#include "fcfake/fcfake.h"
#include "testsupport/logdb.h"
#include "logstore/logstore.h"
#include "receipt_samples.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using fcfake::Answer;
using fcfake::Received;

// Runs a BIOS client over a loopback socket against a scripted FakeCore, then compares the
// recorded frames, the receipt's result fields and the log with what is expected. SetUp gives the
// common commands a standing answer; a test changes one with setDefault() or queues single answers
// with push(), which are taken in order. connect() has to come before the call under test, because
// it brings the link up and empties the record that codes() and sent() read. The log level,
// timeouts, AmI instance and command mutex outlive a test, so TearDown restores the first three
// and many tests check that the mutex is free.
class BiosReceipt : public ::testing::Test {
protected:
    void SetUp() override
    {
        AmI::releaseInstance();
        root_.mkdirs("/Varno");
        setLogLevel_c(LOGSTORE_DEBUG);
        // Flushed before the file is deleted, so that lines left by an earlier test do not turn up
        // in the log this test searches.
        flushLogDb_c();
        ::unlink(root_.at("/Varno/logDb.db").c_str());
        // Shorter limits than the 3000 and 30000 that TearDown puts back. The setting is not tied
        // to a BIOS object, so leaving it changed would affect later tests.
        libSetTimeouts(500, 2000);
        ASSERT_TRUE(fake_.start());
        // The answer to the extended error request. Its third field is the text that ends up in
        // lastExtendedError after a refusal.
        fake_.setDefault(0x06, {0, {"1", "48", "refused"}});
        for (uint8_t code : {0x10, 0x00, 0x24, 0x30, 0x32, 0x41, 0x42, 0x44, 0x45, 0x47, 0x48, 0x49, 0x57})
            fake_.setDefault(code, {0, {}});
        // The close reply that fills the receipt. The number after the dot in "1.3" becomes
        // receiptNumber 3, and 3141592653 is above the signed 32-bit limit of 2147483647, so the
        // fiscal sign must be handled as unsigned.
        fake_.setDefault(0x31, {0, {"12", "1.3", "", "12", "3141592653", "1", "1", "171226", "1230", "uuid"}});
    }
    void TearDown() override
    {
        setLogLevel_c(LOGSTORE_INFO);
        libSetTimeouts(3000, 30000);
        AmI::releaseInstance();
    }
    // A connected BIOS on the fake, its record cleared.
    void connect(BIOS& bios)
    {
        bios.setIP("127.0.0.1");
        bios.setPort(fake_.port());
        bios.setPass(COUNTRY_RUSSIA);
        bios.setErrors(COUNTRY_RUSSIA);
        // A failed ASSERT here leaves connect() only. The calling test carries on, with the
        // failure already recorded.
        ASSERT_TRUE(bios.initConnection());
        // Drops the frames of the connection itself, so index 0 of the record is the first frame
        // of the call under test. Answers queued before connect() must survive this, as several
        // tests push first.
        fake_.clearRecord();
    }
    std::vector<uint8_t> codes() const
    {
        std::vector<uint8_t> out;
        for (const Received& r : fake_.received())
            out.push_back(r.code);
        return out;
    }
    std::vector<Received> sent(uint8_t code) const
    {
        std::vector<Received> out;
        for (const Received& r : fake_.received())
            if (r.code == code)
                out.push_back(r);
        return out;
    }
    std::string logText() { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }
    // Tells whether a call released the command mutex on its way out. try_lock() reports a held
    // mutex at once where lock() could hang the test, and a lock gained here is given back before
    // returning.
    static bool mutexFree()
    {
        if (!BIOS::commandMutex().try_lock())
            return false;
        BIOS::commandMutex().unlock();
        return true;
    }
    TestRoot root_;
    fcfake::FakeCore fake_;
    Config config_;
};

TEST_F(BiosReceipt, TwoPositionsGoOutInTheOrderOfTheReceiptWithoutWaiting)
{
    // A slow success: a client waiting for it would send nothing meanwhile.
    fake_.setDefault(0x42, {0, {}, fcfake::Fault::Slow, 100});
    BIOS bios;
    connect(bios);
    bios.rus()->payments = samples::TwoPositionsPayments();
    BIOS::RUS::RECEIPT r = samples::TwoPositions();
    ASSERT_TRUE(bios.receipt_send_rf_bios(&r, config_));
    // Open, product code, two positions, a discount line, two payments, the total discount line,
    // requisite 1192 and close. The product code 0x24 has to precede the position it belongs to.
    const std::vector<uint8_t> want = {0x30, 0x24, 0x42, 0x42, 0x49, 0x47, 0x47, 0x49, 0x57, 0x31};
    EXPECT_EQ(want, codes());
    const auto all = fake_.received();
    ASSERT_EQ(want.size(), all.size());
    EXPECT_EQ("18", all[0].fields.at(0)) << "a sale in packet mode";
    EXPECT_EQ(samples::kProductCode, all[1].fields.at(0));
    EXPECT_EQ("4", all[1].fields.at(3)) << "the position's agent kind";
    EXPECT_EQ("7701234567", all[1].fields.at(4));
    EXPECT_TRUE(all[2].overlapped) << "the position's reply was waited for";
    EXPECT_EQ("5.00", all[2].fields.at(3));
    // The name is padded to 24 and the amount right-aligned in 16, which makes 41 characters with
    // the space. Padding counts bytes, so the name is converted to CP866 first: one byte a letter,
    // where UTF-8 would take two for Cyrillic and shift the amount.
    char line[64];
    std::snprintf(line, sizeof line, "%-24s %16.2f", toCp866(" Скидка").c_str(), 1.50);
    EXPECT_EQ(line, all[4].fields.at(2));
    EXPECT_EQ((std::vector<std::string>{"1", "5.00", ""}), all[5].fields);
    EXPECT_EQ((std::vector<std::string>{"0", "3.00", ""}), all[6].fields);
    std::snprintf(line, sizeof line, "%-24s %16.2f", toCp866("ВАША СКИДКА").c_str(), 1.50);
    EXPECT_EQ(line, all[7].fields.at(2));
    EXPECT_EQ((std::vector<std::string>{"1192", "1", "", "ABCDEFGHIJKLMNOP"}), all[8].fields);
    EXPECT_EQ(12u, r.fdNumber);
    EXPECT_EQ(3141592653u, r.fiscalSign);
    EXPECT_EQ(1u, r.shiftNumber);
    EXPECT_EQ(3u, r.receiptNumber);
    EXPECT_EQ("171226", r.date);
    EXPECT_EQ("1230", r.time);
    EXPECT_TRUE(mutexFree());
}

TEST_F(BiosReceipt, ReceiptAgentSendsItsSignAndItsSupplierTags)
{
    // The tags are listed in sending order. Without a supplier INN the 1226 frame is left out
    // altogether, not sent with an empty value.
    struct Case {
        std::string inn;
        std::vector<std::string> tags;
    } cases[] = {
        {samples::kSupplierInn, {"1057", "1171", "1226"}},
        {"", {"1057", "1171"}},
    };
    for (const Case& c : cases) {
        BIOS bios;
        connect(bios);
        BIOS::RUS::RECEIPT r = samples::ReceiptAgent(c.inn);
        ASSERT_TRUE(bios.receipt_send_rf_bios(&r, config_));
        const std::vector<uint8_t> c0 = codes();
        ASSERT_GE(c0.size(), 3u);
        // Only the start is compared, since the number of 0x57 frames that follow differs between
        // the cases.
        EXPECT_EQ((std::vector<uint8_t>{0x30, 0x42, 0x47}), std::vector<uint8_t>(c0.begin(), c0.begin() + 3));
        std::vector<std::string> tags;
        for (const Received& s : sent(0x57))
            tags.push_back(s.fields.at(0));
        EXPECT_EQ(c.tags, tags) << c.inn;
        const auto agent = sent(0x57);
        ASSERT_FALSE(agent.empty());
        EXPECT_EQ((std::vector<std::string>{"1057", "64", "", "#16"}), agent[0].fields);
        EXPECT_EQ("+74951112233", agent.at(1).fields.at(3));
        EXPECT_EQ(0x31, codes().back());
        bios.setConnected(false);
    }
}

TEST_F(BiosReceipt, PaymentMapsGiveThePaymentsOfTheMap)
{
    // Amounts are in kopecks, so 500 is sent as "5.00". A std::map iterates from the lowest key,
    // yet payments go out from the highest: type 1 before type 0. Zero amounts are skipped when
    // another payment has a sum, but a map holding only a zero still yields one "0.00" payment.
    struct Case {
        std::map<int, uint64_t> map;
        std::vector<std::vector<std::string>> payments;
    } cases[] = {
        {{{0, 0}}, {{"0", "0.00", ""}}},
        {{{1, 500}, {0, 300}}, {{"1", "5.00", ""}, {"0", "3.00", ""}}},
        {{{2, 100}, {1, 0}, {0, 0}}, {{"2", "1.00", ""}}},
    };
    for (const Case& c : cases) {
        fake_.clearRecord();
        BIOS bios;
        connect(bios);
        bios.rus()->payments = c.map;
        BIOS::RUS::RECEIPT r = samples::ReceiptAgent("");
        r.agent.clear();
        r.payIndex = 16;
        ASSERT_TRUE(bios.receipt_send_rf_bios(&r, config_));
        std::vector<std::vector<std::string>> got;
        for (const Received& s : sent(0x47))
            got.push_back(s.fields);
        EXPECT_EQ(c.payments, got);
    }
}

TEST_F(BiosReceipt, BusEditionSendsNothing)
{
    BIOS bios;
    connect(bios);
    config_.ARTICLE = AmI::_busArticles.at(0);
    // The instance has to be created with the bus article before the receipt call. This works
    // because SetUp released any earlier instance.
    ASSERT_TRUE(AmI::instance(config_.ARTICLE, &config_)->aBus());
    BIOS::RUS::RECEIPT r = samples::TwoPositions();
    // True is returned although nothing was sent, so success alone does not prove that a document
    // exists; fdNumber stays 0.
    EXPECT_TRUE(bios.receipt_send_rf_bios(&r, config_));
    EXPECT_TRUE(fake_.received().empty());
    EXPECT_EQ(0u, r.fdNumber);
}

TEST_F(BiosReceipt, SecondPositionRefusedStillSendsTheReceiptRequisiteThenCancels)
{
    fake_.push(0x42, {0, {}});
    // Refused late: the refusal comes in while the rest of the receipt goes out.
    fake_.push(0x42, {3, {}, fcfake::Fault::Slow, 200});
    BIOS bios;
    connect(bios);
    bios.rus()->payments = samples::TwoPositionsPayments();
    BIOS::RUS::RECEIPT r = samples::TwoPositions();
    EXPECT_FALSE(bios.receipt_send_rf_bios(&r, config_));
    // Kept in one local vector because codes() builds a new one on each call, and iterators from
    // two different vectors could not be compared below.
    const auto c = codes();
    const auto req = std::find(c.begin(), c.end(), 0x57);
    const auto cancel = std::find(c.begin(), c.end(), 0x32);
    ASSERT_NE(c.end(), req);
    ASSERT_NE(c.end(), cancel);
    EXPECT_LT(req, cancel);
    EXPECT_EQ(0u, r.fdNumber) << "a refused receipt is never reported closed";
    EXPECT_TRUE(mutexFree());
}

TEST_F(BiosReceipt, RefusedFirstPositionIsNeverReportedClosed)
{
    // Wherever the refusal is seen (before a later send or under the
    // close), the receipt fails, reads the extended error and cancels.
    fake_.push(0x42, {3, {}});
    BIOS bios;
    connect(bios);
    BIOS::RUS::RECEIPT r = samples::ReceiptAgent(samples::kSupplierInn);
    // A second position guarantees that there is another send after the refused one.
    r.positions.push_back(r.positions[0]);
    EXPECT_FALSE(bios.receipt_send_rf_bios(&r, config_));
    const std::vector<uint8_t> c = codes();
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(0x30, c[0]);
    EXPECT_EQ(0x42, c[1]);
    // Checked from the end, because the number of frames sent before the refusal is noticed can
    // vary. The extended error is read first and the cancel comes last.
    EXPECT_EQ(0x06, c[c.size() - 2]);
    EXPECT_EQ(0x32, c.back());
    EXPECT_EQ(0u, r.fdNumber);
    EXPECT_EQ(3, fbErrorSnapshot().errCode);
    EXPECT_EQ("refused", bios.lastExtendedError);
    EXPECT_TRUE(mutexFree());
}

TEST_F(BiosReceipt, CloseRefusedWith84RaisesTheOfdMemoryFlag)
{
    fake_.push(0x31, {84, {}});
    BIOS bios;
    connect(bios);
    // Checked before the receipt as well, so the flag seen afterwards must come from the refused
    // close and not from connecting.
    EXPECT_FALSE(bios.rus()->getMemoryToOfdExhausted());
    BIOS::RUS::RECEIPT r = samples::ReceiptAgent("");
    EXPECT_FALSE(bios.receipt_send_rf_bios(&r, config_));
    EXPECT_TRUE(bios.rus()->getMemoryToOfdExhausted());
    EXPECT_EQ(0x32, codes().back());
    EXPECT_TRUE(mutexFree());
}

TEST_F(BiosReceipt, StatusWordsDecode)
{
    // The last word, 35, is 0x23: document type 3 in the low bits and state 0x20 above them. The
    // state keeps its bit position and is not shifted down to 2.
    fake_.setDefault(0x00, {0, {"64", "6", "35"}});
    BIOS bios;
    connect(bios);
    ASSERT_TRUE(bios.getStatusBIOS());
    EXPECT_EQ(3, bios.docType.load());
    EXPECT_EQ(0x20, bios.docState.load());
    EXPECT_TRUE(bios.rus()->documentOpen);
    EXPECT_TRUE(bios.FATAL_FS_ERR.load());
    EXPECT_FALSE(bios.rus()->isFnConnected()) << "a storage fault drops the storage link";
    EXPECT_TRUE(bios.KKT_NOT_FISCAL.load());
    EXPECT_TRUE(bios.KKT_IS_SHIFT_OPEN.load());
    EXPECT_FALSE(bios.KKT_NOT_INITED.load());
}

TEST_F(BiosReceipt, CashInDrawerKeepsItsSignRoundedToTheKopeck)
{
    struct Case {
        const char* text;
        int64_t kopecks;
    } cases[] = {{"12.3", 1230}, {"-12.3", -1230}, {"0.00", 0}, {"-0.006", -1}, {"99999999.99", 9999999999}};
    BIOS bios;
    connect(bios);
    for (const Case& c : cases) {
        fake_.push(0x02, {0, {"7", c.text}});
        // Starts at a value no case expects, so the "0.00" case passes only if zero is really
        // written.
        int64_t v = 42;
        EXPECT_TRUE(bios.rus()->getCashInDrawer(v)) << c.text;
        EXPECT_EQ(c.kopecks, v) << c.text;
    }
}

TEST_F(BiosReceipt, LastFiscalDocDateFailsWhenEitherRequestIsRefused)
{
    struct Case {
        uint8_t dateError, timeError;
        bool result;
        std::string text;
    } cases[] = {
        {0, 0, true, "171226123000"},
        {3, 0, false, "earlier"},
        {0, 3, false, "earlier"},
    };
    BIOS bios;
    connect(bios);
    for (const Case& c : cases) {
        // Both replies hold the same fields: the date is taken from the first and the time from
        // the second, giving "171226" + "123000".
        fake_.push(0x02, {c.dateError, {"5", "171226", "123000"}});
        // An answer nobody asks for would stay queued and be taken by the next case's date
        // request.
        if (c.dateError == 0)  // a refused date asks no time
            fake_.push(0x02, {c.timeError, {"5", "171226", "123000"}});
        // On failure the caller's text must be left as it was, even when the date had already been
        // received.
        std::string text = "earlier";
        EXPECT_EQ(c.result, bios.rus()->getDateTimeLastFiscalDoc(text));
        EXPECT_EQ(c.text, text);
        fake_.clearRecord();
    }
}

TEST_F(BiosReceipt, WithoutTheStorageLinkNothingIsSent)
{
    BIOS bios;
    connect(bios);
    // Only the storage link flag is cleared; the connection made above stays up. The calls must
    // therefore stop at their own check, without even a cancel or an extended error request.
    bios.rus()->setFnConnected(false);
    BIOS::RUS::OPEN_DOC doc;
    BIOS::RUS::Position pos;
    BIOS::RUS::RECEIPT r = samples::ReceiptAgent("");
    EXPECT_FALSE(bios.rus()->openDoc(&doc));
    EXPECT_FALSE(bios.rus()->addPositionToCheck(&pos));
    EXPECT_FALSE(bios.rus()->cancelDoc());
    EXPECT_FALSE(bios.rus()->closeDoc(r));
    EXPECT_FALSE(bios.rus()->insRes(&doc, 1.0));
    EXPECT_FALSE(bios.rus()->openShift("x"));
    EXPECT_FALSE(bios.rus()->closeShift("x"));
    EXPECT_FALSE(bios.receipt_send_rf_bios(&r, config_));
    EXPECT_TRUE(fake_.received().empty());
    EXPECT_NE(logText().find("Ошибка! Соединение не проинициализированно!"), std::string::npos);
    EXPECT_TRUE(mutexFree());
}

TEST_F(BiosReceipt, NullRecordsFailWithTheirLine)
{
    BIOS bios;
    connect(bios);
    struct Case {
        std::function<bool()> call;
        const char* line;
    } cases[] = {
        {[&] { return bios.rus()->openDoc(nullptr); }, "OPEN DOC NULL POINTER!!!"},
        {[&] { return bios.rus()->addPositionToCheck(nullptr); }, "NULL POSITION ERROR!!!"},
        {[&] { return bios.addPaymentToCheck(nullptr); }, "NULL PAYMENT POINTER!!!"},
        {[&] { return bios.rus()->insRes(nullptr, 1.0); }, "NULL DOC POINTER!!!"},
        {[&] { return bios.receipt_send_rf_bios(nullptr, config_); }, "NULL RECEIPT POINTER!!!"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.line;
        // The log is not cleared between cases. The search still proves its case because none of
        // the expected lines is contained in another.
        EXPECT_NE(logText().find(c.line), std::string::npos) << c.line;
    }
    EXPECT_TRUE(fake_.received().empty());
    EXPECT_TRUE(mutexFree());
}

TEST(LibMoneyText, RoundsToTheKopeck)
{
    struct Case {
        double sum;
        const char* text;
    } cases[] = {{5, "5.00"}, {1.006, "1.01"}, {0.125, "0.13"}, {0.004, "0.00"}, {-12.345, "-12.35"}, {0.1 + 0.2, "0.30"}};
    for (const Case& c : cases)
        EXPECT_EQ(c.text, libMoneyText(c.sum)) << c.sum;
}

}  // namespace
