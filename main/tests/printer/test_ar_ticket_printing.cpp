// The alcohol slip against the scripted fake core (a refused step cancels
// the document), the SMS text of a receipt against its CP1251 fixture, and
// the clearing of a receipt's fiscal data.
#include "convert.h"
#include "fcclient/fclib.h"
#include "fcfake/fcfake.h"
#include "fixed_clock.h"
#include "positions.h"
#include "printer.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"
#include "utm.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Sets the receipt total directly, so a test can hand prepareTextForSMS a sum without building
// positions.
class TotalOf : public Positions {
public:
    explicit TotalOf(uint64_t total) { total_sum_receipt = total; }
};

// Runs a real Printer against fake_ over the loopback address. Members are destroyed in reverse
// order, so printer_ goes before the fake core and the root directory it works with.
class TicketPrinting : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        // The timeouts belong to the client library, not to this fixture. They are shortened so a
        // lost reply ends a test quickly, and TearDown puts longer ones back for whatever runs
        // next.
        libSetTimeouts(300, 1000);
        ASSERT_TRUE(fake_.start());
        // Open, close, cancel and line are accepted by default; a reply queued with push() takes
        // precedence over this.
        for (uint8_t code : {0x30, 0x31, 0x32, 0x40})
            fake_.setDefault(code, {});
        libSetIP("127.0.0.1");
        libSetPort(fake_.port());
        libSetPasswd(COUNTRY_RUSSIA);
        printer_ = std::make_unique<Printer>(nullptr);
        printer_->setConvert(std::make_unique<FixedClock>());
        // Drops whatever was recorded during setup, so codes() shows just the frames of the test
        // body.
        fake_.clearRecord();
    }
    void TearDown() override { libSetTimeouts(3000, 30000); }
    // Joins the received codes in decimal: frames 0x30, 0x40, 0x31 give "48 64 49", the form used
    // in the case table.
    std::string codes() const
    {
        std::string out;
        for (const auto& r : fake_.received())
            out += (out.empty() ? "" : " ") + std::to_string(r.code);
        return out;
    }

    TestRoot root_;
    fcfake::FakeCore fake_;
    std::unique_ptr<Printer> printer_;
};

TEST_F(TicketPrinting, RefusedSlipStepCancelsTheDocument)
{
    EGAIS::Utm::Cheque cheque;
    cheque.url = "https://check.utm.example/?id=1";
    // Forty characters fill one line of 32 and a second of 8. With the URL line that makes the
    // three 64s of the accepted slip.
    cheque.sign = std::string(40, 'A');
    // 48 open, 64 line, 49 close, 50 cancel; the line after `oks` good ones is refused.
    struct Case {
        uint8_t refused;
        int oks;
        bool printed;
        const char* codes;
    } cases[] = {
        {0, 0, true, "48 64 64 64 49"},
        {0x30, 0, false, "48 50"},
        {0x40, 0, false, "48 64 50"},
        {0x40, 1, false, "48 64 64 50"},
        {0x40, 2, false, "48 64 64 64 50"},
        {0x31, 0, false, "48 64 64 64 49 50"},
    };
    for (const Case& c : cases) {
        fake_.clearRecord();
        if (c.refused) {
            // Each queued reply is used up by one frame. For {0x40, 2} two lines pass and the
            // third is refused, so nothing is left over for the next case.
            for (int i = 0; i < c.oks; ++i)
                fake_.push(c.refused, {});
            fake_.push(c.refused, {0x01, {}});
        }
        EXPECT_EQ(c.printed, printer_->printEGAISslip(cheque)) << c.codes;
        EXPECT_EQ(c.codes, codes());
    }
}

TEST_F(TicketPrinting, SlipLinesAreGroupsOfFour)
{
    EGAIS::Utm::Cheque cheque;
    cheque.url = "u";
    cheque.sign = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    ASSERT_TRUE(printer_->printEGAISslip(cheque));
    std::vector<std::string> texts;
    for (const auto& r : fake_.received())
        if (r.code == 0x40)
            texts.push_back(r.fields.at(0) + "|" + r.fields.at(1));
    // Eight groups of four fit on a line, so the first 32 characters end at "stuv" and the other 8
    // start a new line.
    EXPECT_EQ((std::vector<std::string>{"u|1", "0123 4567 89ab cdef ghij klmn opqr stuv|1", "wxyz ABCD|1"}), texts);
}

TEST_F(TicketPrinting, SmsTextMatchesItsFixture)
{
    std::ifstream in(std::string(UTM_FIXTURE_DIR) + "/sms_receipt.txt", std::ios::binary);
    std::stringstream fixture;
    fixture << in.rdbuf();
    // A fixture that could not be read would give an empty string, so it is ruled out before
    // comparing.
    ASSERT_FALSE(fixture.str().empty());
    printer_->fiscal_data.kkt_reg_num = "0001234567012345";
    printer_->fiscal_data.fiscal_sign = 3123456789u;
    printer_->receiptCheckAddress = "https://check.nalog.example";
    EXPECT_EQ(fixture.str(), printer_->prepareTextForSMS(TotalOf(123450)));
    // Without a converter the text comes back empty and the log gets an entry.
    printer_->setConvert(nullptr);
    EXPECT_EQ("", printer_->prepareTextForSMS(TotalOf(1)));
    EXPECT_NE(std::string::npos, FlushedLogDbText(root_.at("/Varno/logDb.db")).find("prepareTextForSMS nullptr!"));
}

TEST_F(TicketPrinting, DataEraseClearsItsFieldsOnly)
{
    Receipt::Fiscal_data d;
    d.receipt_number = 5;
    d.shift_number = 6;
    d.doc_type = 7;
    d.doc_name = "doc";
    d.cashier_name = "Иванов";
    d.cashier_inn = "1234";
    // The cleared fields start out non-zero or non-empty, otherwise the checks below would pass
    // without any erasing.
    d.change_flag = d.cash = d.cashless = d.prepaid = d.credit = d.other_consideration = true;
    d.fd_number = 8;
    d.fiscal_sign = 9;
    d.kkt_reg_num = "reg";
    d.organization_name = "org";
    d.date = "17.12.26";
    d.cor_type = 1;
    printer_->sale_receipt_data_erase(d);
    EXPECT_EQ(0u, d.receipt_number);
    EXPECT_EQ(0u, d.shift_number);
    EXPECT_EQ(0u, d.doc_type);
    EXPECT_EQ("", d.doc_name + d.cashier_name + d.cashier_inn);
    EXPECT_FALSE(d.change_flag || d.cash || d.cashless || d.prepaid || d.credit || d.other_consideration);
    EXPECT_EQ(0u, d.fd_number);
    EXPECT_EQ(0u, d.fiscal_sign);
    // The rest stays.
    EXPECT_EQ("reg", d.kkt_reg_num);
    EXPECT_EQ("org", d.organization_name);
    EXPECT_EQ("17.12.26", d.date);
    EXPECT_EQ(1, d.cor_type);
}

}  // namespace
