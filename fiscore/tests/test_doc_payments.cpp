// Payments and change through the dispatcher against the FN and printer
// simulators.
#include "doc_fixture.h"

#include "design_adapter.h"
#include "designs.h"
#include "doc_payments.h"

using namespace doctest;

namespace {

// Money here carries four implied decimals, so 100.00 is 1000000. The tests pay through 0x47 with
// a type and an amount, then compare the reply code, StatusErrorExt, the per-type sums and counts
// in docNvr, the rest to pay in DocSum, and the paper.
class Payments : public DocFixture {
protected:
    // An open sale of one position at `price`, its total printed.
    void Due(const char* price)
    {
        OpenSale();
        Position("A", "1", price);
        ASSERT_EQ(0, Error(0x44, {}));
        // The first 0x44 prints the subtotal, the second the total. The paper is cleared
        // afterwards so that searches for amounts such as 100.00 cannot match the position or
        // total lines.
        ASSERT_EQ(0, Error(0x44, {}));
        printer_->clearPaper();
    }
    size_t Count(const std::string& what) const
    {
        const std::string paper = Paper();
        size_t n = 0;
        // The search resumes one past the start of a match. БЕЗНАЛИЧНЫМИ contains НАЛИЧНЫМИ, so
        // counting the shorter word also counts the non-cash lines.
        for (size_t at = paper.find(what); at != std::string::npos; at = paper.find(what, at + 1))
            ++n;
        return n;
    }
    int64_t PaySum(int type) const { return Money(docNvr + DOCNVR_PAY_SUMS + 8 * type); }
    int PayCount(int type) const { return docNvr[DOCNVR_PAY_COUNTS + type]; }
};

TEST_F(Payments, CashAboveTheTotalGivesChange)
{
    Fiscal();
    Due("100.00");
    ASSERT_EQ(0, Error(0x47, {"0", "150.00"}));
    const std::string paper = Paper();
    const size_t received = paper.find("ПОЛУЧЕНО НАЛ.");
    const size_t cash = paper.find("НАЛИЧНЫМИ");
    const size_t change = paper.find("СДАЧА");
    ASSERT_NE(std::string::npos, received);
    ASSERT_NE(std::string::npos, cash);
    ASSERT_NE(std::string::npos, change);
    EXPECT_LT(received, cash);
    EXPECT_LT(cash, change);
    // Each amount is searched from its own label onwards. The start matters for the change,
    // because "150.00" on the received line also contains "50.00".
    EXPECT_NE(std::string::npos, paper.find("150.00", received));
    EXPECT_NE(std::string::npos, paper.find("100.00", cash));
    EXPECT_NE(std::string::npos, paper.find("50.00", change));
    // The cash sum takes the 100.00 that was due, not the 150.00 handed over. DocSum ends at
    // 100.00 - 150.00 = -50.00, the change as a negative rest.
    EXPECT_EQ(1000000, PaySum(0));
    EXPECT_EQ(-500000, Money(DocSum));
    EXPECT_EQ(DOC_SALE + DOC_PHASE_PAID, GetDocStatus());
    ASSERT_EQ(0, Error(0x31, {"", "", "", "Shop"}));
    EXPECT_EQ(10000u, Le(TlvValues(LastFnDoc().tlv, 1031).at(0)));
}

TEST_F(Payments, ExactFirstCashPrintsOnlyTheCashLine)
{
    Due("100.00");
    ASSERT_EQ(0, Error(0x47, {"0", "100.00"}));
    EXPECT_EQ(0u, Count("ПОЛУЧЕНО НАЛ."));
    EXPECT_EQ(1u, Count("НАЛИЧНЫМИ"));
    EXPECT_EQ(0u, Count("СДАЧА"));
}

TEST_F(Payments, NonCashMayNotExceedTheRest)
{
    Due("100.00");
    EXPECT_EQ(3, Error(0x47, {"1", "120.00"}));
    EXPECT_EQ(56, StatusErrorExt);
    EXPECT_EQ(0, PayCount(1));
    EXPECT_EQ(1000000, Money(DocSum));
}

TEST_F(Payments, NonCashThenCashCoverTogether)
{
    Fiscal();
    Due("100.00");
    ASSERT_EQ(0, Error(0x47, {"1", "30.00"}));
    // 30.00 leaves 70.00, so the receipt stays in the total phase and accepts another payment. The
    // phase becomes paid once nothing is left.
    EXPECT_EQ(DOC_SALE + DOC_PHASE_TOTAL, GetDocStatus());
    EXPECT_EQ(700000, Money(DocSum));
    ASSERT_EQ(0, Error(0x47, {"0", "70.00"}));
    EXPECT_EQ(DOC_SALE + DOC_PHASE_PAID, GetDocStatus());
    // Two payment lines: the first cash payment covers the rest exactly.
    EXPECT_EQ(1u, Count("БЕЗНАЛИЧНЫМИ"));
    EXPECT_EQ(0u, Count("ПОЛУЧЕНО НАЛ."));
    // The leading newline keeps the search off the tail of БЕЗНАЛИЧНЫМИ. If the cash line is
    // absent, the inner npos makes the outer search fail too.
    EXPECT_NE(std::string::npos, Paper().find("70.00", Paper().find("\nНАЛИЧНЫМИ,")));
    ASSERT_EQ(0, Error(0x31, {"", "", "", "Shop"}));
    const std::vector<uint8_t>& doc = LastFnDoc().tlv;
    EXPECT_EQ(7000u, Le(TlvValues(doc, 1031).at(0)));
    EXPECT_EQ(3000u, Le(TlvValues(doc, 1081).at(0)));
}

TEST_F(Payments, ExcisePositionNeedsCashOrElectronicPayment)
{
    OpenSale();
    ASSERT_EQ(0, Error(0x42, {"A", "", "1", "10.00", "0", "", "", "", "", "", "", "", "", "", "1.00"}));
    // Type 13 is refused here because it would cover the whole 10.00. With 4.00 it leaves 6.00
    // open and passes, and cash then finishes the receipt.
    EXPECT_EQ(1, Error(0x47, {"13", "10.00"}));
    EXPECT_EQ(0, PayCount(13));
    EXPECT_EQ(0, Error(0x47, {"13", "4.00"}));  // not covering: accepted
    EXPECT_EQ(0, Error(0x47, {"0", "6.00"}));
    EXPECT_EQ(DOC_SALE + DOC_PHASE_PAID, GetDocStatus());
}

TEST_F(Payments, RefusedPayments)
{
    OpenSale();
    EXPECT_EQ(1, Error(0x47, {"0", "1.00"}));  // no position yet
    EXPECT_EQ(26, StatusErrorExt);
    Position("A", "1", "10.00");
    EXPECT_EQ(3, Error(0x47, {"16", "1.00"}));
    EXPECT_EQ(55, StatusErrorExt);
    ASSERT_EQ(0, Error(0x47, {"0", "10.00"}));
    EXPECT_EQ(1, Error(0x47, {"0", "1.00"}));
    EXPECT_EQ(13, StatusErrorExt);
}

TEST_F(Payments, AmountIsRoundedToKopecks)
{
    Due("100.00");
    ASSERT_EQ(0, Error(0x47, {"1", "50.125"}));
    // 50.125 is 501250 in four decimals and rounds up to 501300. The rest uses the rounded amount:
    // 1000000 - 501300 = 498700.
    EXPECT_EQ(501300, PaySum(1));
    EXPECT_EQ(498700, Money(DocSum));
}

TEST_F(Payments, UnnamedTypePrintsAsNonCash)
{
    Due("10.00");
    ASSERT_EQ(0, Error(0x47, {"5", "10.00"}));
    EXPECT_EQ(1u, Count("БЕЗНАЛИЧНЫМИ"));
    EXPECT_EQ(GetPaymentName(1), GetPaymentName(5));
}

// A covering payment whose tax totals cannot be printed is not counted, so
// the host's second try counts it once.
TEST_F(Payments, FailedCoveringPaymentLeavesNothingCounted)
{
    Due("100.00");
    ASSERT_EQ(0, Error(0x47, {"1", "40.00"}));
    // A tax block in the design that this printer cannot take.
    nTypeKKM = 57;
    Design[DESIGN_FLAGS] |= 0x10;
    // The refusal must leave phase, count, sum and rest as the first payment left them, with 60.00
    // still due. If any of them had moved, the repeated payment below would count the cash twice
    // or find nothing to pay.
    EXPECT_EQ(9, Error(0x47, {"0", "60.00"}));
    EXPECT_EQ(DOC_SALE + DOC_PHASE_TOTAL, GetDocStatus());
    EXPECT_EQ(0, PayCount(0));
    EXPECT_EQ(0, PaySum(0));
    EXPECT_EQ(600000, Money(DocSum));
    // Both globals are put back so that the same payment can now print its tax block and succeed.
    nTypeKKM = 56;
    Design[DESIGN_FLAGS] &= static_cast<uint8_t>(~0x10);
    ASSERT_EQ(0, Error(0x47, {"0", "60.00"}));
    EXPECT_EQ(1, PayCount(0));
    EXPECT_EQ(600000, PaySum(0));
    EXPECT_EQ(1, PayCount(1));
    EXPECT_EQ(0, Money(DocSum));
    EXPECT_EQ(DOC_SALE + DOC_PHASE_PAID, GetDocStatus());
}

} // namespace
