// The Belarusian calls (0xC0-0xCF) against fcfake's model of the control
// unit: each call's request fields as the fake reads them and its reply as
// the call hands it back, the control-tape record through the packed item,
// and the unit's refusals.
#include "fcclient/fclib.h"
#include "fcclient/solum_io.h"
#include "fcfake/fcfake.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

namespace {

using Fields = std::vector<std::string>;

// Every test gets a root directory and a fake unit of its own. The root is declared before the
// fake, so it is there first and goes last. The closing reply that sale() stores in closed_ is
// what later calls use to name the document.
class FcLibBy : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Belarusian model is switched on before the fake starts, and the port is known only
        // after start(), so libSetPort comes later still.
        fake_.enableBelarus();
        ASSERT_TRUE(fake_.start());
        libSetTimeouts(500, 2000);
        libSetIP("127.0.0.1");
        libSetPort(fake_.port());
        ASSERT_EQ(0, libSetPasswd(COUNTRY_BELARUS));
        libSetErrors(COUNTRY_BELARUS);
    }
    // The timeouts belong to the library and not to the fixture, so the short ones are replaced
    // here before another test runs.
    void TearDown() override { libSetTimeouts(3000, 30000); }
    Fields last(uint8_t code) const
    {
        Fields out;
        // Later matches overwrite earlier ones, so the latest request with the code wins; a code
        // that was not received gives an empty list. After sale(), which sends 0xC1 twice, this
        // yields Bread and not Milk.
        for (const fcfake::Received& r : fake_.received())
            if (r.code == code)
                out = r.fields;
        return out;
    }
    // One sale: 2 x 12.50 (tax 1) and 1 x 5.00 with a 100-kopeck discount,
    // paid 20.00 by type 2 and 10.00 in cash.
    void sale()
    {
        // The sale comes to 25.00 + 5.00 - 1.00 = 29.00 against 30.00 paid. A failed ASSERT leaves
        // only this helper and not the test that called it.
        ASSERT_EQ(0, libOpenDocument_By(2, 16, 0, 1, "Ivanov", 11));
        ASSERT_EQ(0, libAddPositionLarge_By("Milk", "000000000000000123", 2, 12.5, 1, 1, 1));
        ASSERT_EQ(0, libAddPositionLarge_By("Bread", "000000000000000000", 1, 5, 0, 2, 1));
        ASSERT_EQ(0, libAddDiscount(1, "Promo", 100));
        // The subtotal has to stand between the positions and the close: the unit answers 1 to a
        // close without it.
        ASSERT_EQ(0, libSubTotal());
        ASSERT_EQ(0, libAddPayment(2, 20, ""));
        ASSERT_EQ(0, libAddPayment(0, 10, ""));
        CloseDocResult_By r;
        ASSERT_EQ(0, libCloseDocument_By(1, r));
        closed_ = r;
    }
    TestRoot root_;
    fcfake::FakeCore fake_;
    CloseDocResult_By closed_;
};

TEST_F(FcLibBy, EveryCallSendsItsFieldsInTheTableOrder)
{
    ASSERT_EQ(0, libOpenShift_By());
    sale();
    // Two nonzero entries, one of them in the last place, show a shifted or shortened array in the
    // 0xC3 request.
    const double sums[16] = {0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7.5};
    // The cancelled document is named by the number the close returned, so the sale has to come
    // first.
    ASSERT_EQ(0, libCancelDocument_By(closed_.docNumber, "annul", sums));
    ASSERT_EQ(0, libSetSettingsKSA_By(50, 3, "Dairy"));
    char buf[100];
    ASSERT_EQ(0, libGetSettingsKSA_By(50, 3, buf, sizeof buf));
    EXPECT_STREQ("Dairy", buf);
    ASSERT_EQ(0, libPrintZReport_By("Petrov"));
    fake_.belarus([](fcfake::BelModel& m) { m.reportPassword = "4321"; });
    // Dates travel as two-digit day, month and year: 15 March 2019 becomes 150319 and 1 December
    // 2026 becomes 011226, with the zero kept. The password equals the one just put into the
    // model, or the report would be refused.
    ASSERT_EQ(0, libPrintFiscalReportByDate(1, tagPLDate{2019, 3, 15}, tagPLDate{2026, 12, 1}, "4321", "Petrov"));
    std::string text;
    ASSERT_EQ(0, getStrServiceInfoSKNO(100, 2, text));
    EXPECT_EQ("101500", text);

    // Quantities are expected with three decimals and money with two, so Bread's 1 and 5 are sent
    // as 1.000 and 5.00.
    const struct {
        uint8_t code;
        Fields fields;
    } want[] = {
        {0xC0, {"2", "16", "0", "1", "Ivanov", "11"}},
        {0xC1, {"Bread", "000000000000000000", "1.000", "5.00", "0", "2", "1"}},
        {0xC2, {"1"}},
        {0xC3, {std::to_string(closed_.docNumber), "annul", "0.00", "0.00", "20.00", "0.00", "0.00", "0.00", "0.00",
                "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "7.50"}},
        {0xC6, {"Petrov"}},
        {0xC7, {"50", "3"}},
        {0xC8, {"50", "3", "Dairy"}},
        {0xCE, {"1", "150319", "011226", "4321", "Petrov"}},
        {0xCF, {"100", "2"}},
    };
    for (const auto& w : want)
        EXPECT_EQ(w.fields, last(w.code)) << std::hex << int(w.code);
    const auto printed = fake_.belarus([](fcfake::BelModel& m) { return m.printed; });
    EXPECT_EQ((Fields{"Z 1", "report 150319-011226"}), printed);
}

TEST_F(FcLibBy, RepliesComeBackAsTheCallsOutputs)
{
    // The starting values differ from one another, so a reply field read from the wrong place
    // shows. The sale then takes document 40 + 1 = 41 and receipt 7 + 1 = 8.
    fake_.belarus([](fcfake::BelModel& m) {
        m.lastDocNumber = 40;
        m.receiptNumber = 7;
        m.fatalWord = 0x41;
        m.currentExtraBits = 0x10;
        m.sknoState = 3;
    });
    sale();
    EXPECT_EQ(0, closed_.code);
    EXPECT_EQ(41u, closed_.docNumber);
    EXPECT_EQ(8u, closed_.receiptNumber);
    EXPECT_EQ(1u, closed_.shiftNumber) << "the first document opened the shift";

    LastReceiptData_By d;
    ASSERT_EQ(0, libGetLastRecieptData_By(d));
    EXPECT_EQ(2, d.type);
    EXPECT_EQ("1.41", d.counter);
    EXPECT_EQ(8, d.purchase);
    EXPECT_EQ(41, d.docNumber);
    // 2 x 12.50 + 5.00 - 1.00 = 29.00. The discount was given as 100 kopecks and comes back below
    // as 1.00.
    EXPECT_DOUBLE_EQ(29.0, d.sum);
    EXPECT_DOUBLE_EQ(1.0, d.discount);
    EXPECT_DOUBLE_EQ(0.0, d.markup);

    // The outputs start at -1, a value none of them should end with, so one left unwritten is
    // noticed.
    int fatal = -1, current = -1, doc = -1, skno = -1;
    ASSERT_EQ(0, libGetStatusFlags_By(fatal, current, doc, skno));
    // In 0x14 the 0x10 is the extra bit set above and the 0x04 comes from the model's own state.
    // The document value is 0 because the sale is closed.
    EXPECT_EQ((std::vector<int>{0x41, 0x14, 0, 3}), (std::vector<int>{fatal, current, doc, skno}));
    ASSERT_EQ(0, libOpenDocument_By(3, 0, 0, 1, "x", 11));
    ASSERT_EQ(0, libGetStatusFlags_By(fatal, current, doc, skno));
    EXPECT_EQ(0x13, doc) << "type 3 in the low bits, filling phase above";
    ASSERT_EQ(0, libCancelDocument());

    std::vector<std::string> lines;
    ASSERT_EQ(0, libKLDocRead(41, lines));
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("DOC 41 RECEIPT 8 SHIFT 1", lines[0]);
    // The tape text counts quantity in thousandths, so 2 pieces read as 2000, while the price and
    // the sum stay in whole units with two decimals.
    EXPECT_EQ("Milk 2000 x 12.50 = 25.00", lines[1]);
    ASSERT_EQ(0, libKLDocPrint(41));
    ASSERT_EQ(0, libBLRPrintControlTapeFromECT());
    const auto printed = fake_.belarus([](fcfake::BelModel& m) { return m.printed; });
    EXPECT_EQ((Fields{"doc 41", "tape"}), printed);

    unsigned long long shift = 0;
    ASSERT_EQ(0, libGetCounters_CurShiftNum(shift));
    EXPECT_EQ(1u, shift);
}

// The unit's integers are compared unscaled. A price of 12.50 is 1250 kopecks, or 125000
// hundredths, and a quantity of 2 is 20000 ten-thousandths.
TEST_F(FcLibBy, ControlTapeDocumentReadsBackFieldByField)
{
    sale();
    DocFromKL doc;
    ASSERT_EQ(0, libGetDocFromKL(closed_.docNumber, doc));
    EXPECT_EQ(1u, doc.shiftNumber);
    EXPECT_EQ(2u, doc.docKind);
    EXPECT_EQ(closed_.receiptNumber, doc.receiptNumber);
    EXPECT_EQ(closed_.docNumber, doc.fdNumber);
    EXPECT_EQ("Ivanov", doc.cashierName);
    ASSERT_EQ(2u, doc.items.size());
    const KlDocItem& milk = doc.items[0];
    EXPECT_EQ(125000, milk.price) << "hundredths of a kopeck";
    EXPECT_EQ(20000, milk.quantity) << "ten-thousandths";
    EXPECT_EQ(250000, milk.sum);
    EXPECT_EQ("0", milk.number);
    // The code comes back with its kind letter in front of the 18 characters that were sent.
    EXPECT_EQ("A000000000000000123", milk.code);
    EXPECT_EQ("Milk", milk.name);
    EXPECT_EQ(1, milk.taxIndex);
    EXPECT_EQ("", doc.items[1].code) << "an all-zero code is no code";
    EXPECT_EQ("1", doc.items[1].number);
    // Payments keep the order they were made in: 20.00 by type 2 first, then the cash.
    ASSERT_EQ(2u, doc.payments.size());
    EXPECT_EQ(200000, doc.payments[0].amount);
    EXPECT_EQ("\x8D\x80\x8B\x88\x97\x8D\x9B\x85", doc.payments[1].name) << "cash, CP866";
    // 29.00 due, 30.00 paid: the discount on Bread and 1.00 change from the cash.
    ASSERT_EQ(2u, doc.adjustments.size());
    EXPECT_EQ(1, doc.adjustments[0].kind);
    EXPECT_EQ(1, doc.adjustments[0].extra);
    EXPECT_EQ(10000, doc.adjustments[0].amount);
    // Kind 11 is the change and kind 1 the discount. Both amount to 1.00, that is 10000, so only
    // the kind tells them apart.
    EXPECT_EQ(11, doc.adjustments[1].kind);
    EXPECT_EQ(10000, doc.adjustments[1].amount);
}

TEST_F(FcLibBy, RefusalsWarningsAndUnreadableRequests)
{
    // A refusal changes nothing; a warning answers its code and takes effect.
    fake_.belarus([](fcfake::BelModel& m) { m.injections[0xC5].push_back({0x10, false}); });
    // The injected answer is used up by this call, which is why the same call succeeds two lines
    // below.
    EXPECT_EQ(0x10, libOpenShift_By());
    EXPECT_FALSE(fake_.belarus([](fcfake::BelModel& m) { return m.shiftOpen; }));
    ASSERT_EQ(0, libOpenShift_By());
    EXPECT_EQ(1, libOpenShift_By()) << "the shift is already open";

    ASSERT_EQ(0, libOpenDocument_By(2, 16, 0, 1, "c", 11));
    ASSERT_EQ(0, libAddPositionLarge_By("A", "0", 1, 1, 0, 1, 1));
    CloseDocResult_By r;
    // The refused close leaves the document open, so the subtotal and the second close can still
    // finish it.
    EXPECT_EQ(1, libCloseDocument_By(1, r)) << "no subtotal yet";
    ASSERT_EQ(0, libSubTotal());
    fake_.belarus([](fcfake::BelModel& m) { m.injections[0xC2].push_back({0x0B, true}); });
    EXPECT_EQ(0x0B, libCloseDocument_By(1, r));
    EXPECT_EQ(0x0B, r.code);
    EXPECT_EQ(1u, r.docNumber) << "the warning's close still took place";

    // Table 32 row 2 takes 18 characters and refuses 19; table 50 refuses row 0 and takes row 16.
    // Code 3 is the unit's refusal.
    struct Case {
        int table, index;
        const char* text;
        int rc;
    } cells[] = {
        {32, 1, "x", 3},  {32, 2, "123456789012345678", 0}, {32, 2, "1234567890123456789", 3},
        {40, 6, "x", 3},  {50, 0, "x", 3},                  {50, 16, "x", 0},
        {33, 1, "x", 3},
    };
    for (const Case& c : cells)
        EXPECT_EQ(c.rc, libSetSettingsKSA_By(c.table, c.index, c.text)) << c.table << "/" << c.index;
    char small[4];
    // The row still holds the 18 characters accepted in the loop above. They cannot fit four
    // bytes, so the call reports overflow and leaves an empty string instead of a cut one.
    EXPECT_EQ(FCCLIENT_ERR_OVERFLOW, libGetSettingsKSA_By(32, 2, small, sizeof small));
    EXPECT_STREQ("", small);

    DocFromKL doc;
    EXPECT_EQ(72, libGetDocFromKL(999, doc));
    fake_.belarus([](fcfake::BelModel& m) { m.reportPassword = "1111"; });
    EXPECT_EQ(13, libPrintFiscalReportByDate(1, tagPLDate{2019, 3, 15}, tagPLDate{2019, 3, 16}, "2222", "c"));

    fake_.clearRecord();
    // The request is built by hand because libOpenDocument_By sends all six fields. With one field
    // the fake cannot read it, answers 3 and logs the reason.
    solum_io.makeFirstPartPacketToSend(0xC0);
    solum_io.addByte(2);
    solum_io.makeEndPartPacket();
    EXPECT_EQ(3, solum_io.sendData());
    ASSERT_EQ(1u, fake_.log().size());
    EXPECT_NE(std::string::npos, fake_.log()[0].find("unreadable request for command C0"));
}

// The close code arrives as the first reply field and must lie in 0 to 255. The values tried are
// one above, one below and one too large for a 32-bit integer; each gives the no-value error in
// both the return value and r.code.
TEST_F(FcLibBy, ACloseCodeOutsideTheUnitsCodesIsNoResult)
{
    for (const char* code : {"256", "-1", "99999999999"}) {
        SCOPED_TRACE(code);
        // A pushed answer is given in place of the model's, so no document has to be open.
        fake_.push(0xC2, fcfake::Answer{0, {code, "41", "8", "1"}});
        CloseDocResult_By r;
        EXPECT_EQ(FCCLIENT_ERR_NO_VALUE, libCloseDocument_By(1, r));
        EXPECT_EQ(FCCLIENT_ERR_NO_VALUE, r.code);
    }
    fake_.push(0xC2, fcfake::Answer{0, {"255", "41", "8", "1"}});
    CloseDocResult_By r;
    // 255 is the upper end of the range: it is handed back as the unit's own code, and the
    // remaining fields are still read.
    EXPECT_EQ(255, libCloseDocument_By(1, r));
    EXPECT_EQ(41u, r.docNumber);
}

TEST_F(FcLibBy, DebugTraceNeverShowsTheReportPassword)
{
    fake_.belarus([](fcfake::BelModel& m) { m.reportPassword = "4321"; });
    setDebugLevel(1);
    testing::internal::CaptureStdout();
    // The password is the right one, so the request is really accepted while its trace is
    // captured.
    const int rc = libPrintFiscalReportByDate(1, tagPLDate{2019, 3, 15}, tagPLDate{2019, 3, 16}, "4321", "Petrov");
    const std::string trace = testing::internal::GetCapturedStdout();
    // Tracing is switched off before the checks, so a failing one cannot leave it on for later
    // tests.
    setDebugLevel(0);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(std::string::npos, trace.find("4321"));
    // The mask stands in the password's own place between the dates and the cashier, so the other
    // fields stay readable in the trace.
    EXPECT_NE(std::string::npos, trace.find("1|150319|160319|****|Petrov|"));
}

}  // namespace
