// Correction receipts through the dispatcher: what reaches the FN
// simulator's archive, the paper and the shift counters, and the refusals
// that leave all three alone.
#include "doc_fixture.h"

#include "doc_correction.h"

using namespace doctest;

namespace {

class Corrections : public DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        Fiscal();
    }
    // Cashier, five sums, flags, date, number, basis, then the tax part and
    // the additional requisite.
    static Fields Params(const std::string& cash, const std::string& flags, const Fields& taxPart,
                         const std::string& extra = "", const std::string& date = "150324")
    {
        // Field positions matter, as the refusal table replaces fields by index: 0 cashier, 1 to 5
        // sums, 6 flags, 7 date, 8 number, 9 basis, 10 to 15 tax part, 16 additional requisite.
        // The tax part must have exactly six fields, or the requisite lands in the wrong place.
        Fields f = {"Ivanov", cash, "0", "0", "0", "0", flags, date, "N-17", "basis"};
        f.insert(f.end(), taxPart.begin(), taxPart.end());
        f.push_back(extra);
        return f;
    }
    // Gives only a rate index and leaves the other five tax fields empty, so the tax sum has to be
    // computed from the receipt sums.
    static Fields Rate(const std::string& index) { return {index, "", "", "", "", ""}; }
    bool OnPaper(const char* utf8) const { return Paper().find(utf8) != std::string::npos; }
    uint16_t Corrected() const { return GetLE16(nvr + NVR_CORRECTION_COUNT); }
    size_t Archived() { return fn_->Snapshot().archive.size(); }
};

TEST_F(Corrections, SaleCorrectionIsStoredCountedAndPrinted)
{
    const uint32_t number = GetLE32(nvr + NVR_DOC_NUMBER);
    const uint32_t receipts = GetLE32(nvr + NVR_RECEIPT_COUNTER);
    // The FN gets kopecks and the shift memory hundredths of a kopeck, so 100.00 is 10000 in the
    // document and 1000000 in the counters below.
    ASSERT_EQ(0, Error(0x58, Params("100.00", "0", Rate("0"), "R-1")));

    const fnsim::Document& doc = LastFnDoc();
    EXPECT_EQ(fnsim::kDocCorrection, doc.type);
    EXPECT_EQ(1u, doc.operation);
    EXPECT_EQ(10000u, doc.total);
    EXPECT_EQ(1u, Le(TlvValues(doc.tlv, 1055).at(0)));
    EXPECT_EQ(10000u, Le(TlvValues(doc.tlv, 1031).at(0)));
    // Payment sums are sent even when they are zero, unlike the tax sums further down, which are
    // left out.
    for (uint16_t tag : {1081, 1215, 1216, 1217})
        EXPECT_EQ(0u, Le(TlvValues(doc.tlv, tag).at(0))) << tag;
    EXPECT_EQ("Ivanov", Text(TlvValues(doc.tlv, 1021).at(0)));
    EXPECT_EQ(0u, Le(TlvValues(doc.tlv, 1173).at(0)));
    const auto basis = Tlvs(TlvValues(doc.tlv, 1174).at(0));
    // Only date and number reach the FN. The basis text from the command is not among the stored
    // fields.
    ASSERT_EQ(2u, basis.size());
    EXPECT_EQ(1178, basis[0].first);
    EXPECT_EQ(1710460800u, Le(basis[0].second));  // 15.03.2024 00:00
    EXPECT_EQ(1179, basis[1].first);
    EXPECT_EQ("N-17", Text(basis[1].second));
    // The tax is contained in the price: 100.00 * 20 / 120 = 16.666..., rounded to 1667 kopecks.
    EXPECT_EQ(1667u, Le(TlvValues(doc.tlv, 1102).at(0)));
    for (uint16_t tag : {1103, 1104, 1105, 1106, 1107})
        EXPECT_TRUE(TlvValues(doc.tlv, tag).empty()) << tag;
    EXPECT_EQ("R-1", Text(TlvValues(doc.tlv, 1192).at(0)));

    EXPECT_EQ(doc.fd, GetLE32(lastDocNvr + LASTDOC_FD_NUMBER));
    EXPECT_EQ(doc.fpd, GetLE32(lastDocNvr + LASTDOC_FISCAL_SIGN));
    EXPECT_EQ(1, Corrected());
    EXPECT_EQ(1000000, Money(nvr + NVR_CORRECTION_CASH));
    EXPECT_EQ(0, Money(nvr + NVR_CORRECTION_ELECTRONIC));
    EXPECT_EQ(number + 1, GetLE32(nvr + NVR_DOC_NUMBER));
    EXPECT_EQ(receipts + 1, GetLE32(nvr + NVR_RECEIPT_COUNTER));
    EXPECT_EQ(0, GetDocStatus());

    EXPECT_TRUE(OnPaper("ЧЕК КОРРЕКЦИИ (ПРИХОД)"));
    EXPECT_TRUE(OnPaper("НАЛИЧНЫМИ"));
    // The word for cash is also the tail of the word for cashless payment. This check is what
    // shows that the match above came from the cash line.
    EXPECT_FALSE(OnPaper("БЕЗНАЛИЧНЫМИ"));
    EXPECT_TRUE(OnPaper("ИТОГ"));
    EXPECT_TRUE(OnPaper("100.00"));
    EXPECT_TRUE(OnPaper("ТИП КОРРЕКЦИИ САМОСТОЯТЕЛЬНО"));
    EXPECT_TRUE(OnPaper("15.03.24 N-17"));
    EXPECT_TRUE(OnPaper("R-1"));
    EXPECT_TRUE(OnPaper("16.67"));
    char line[64];
    std::snprintf(line, sizeof line, "ФД %u  ФП %010u", doc.fd, doc.fpd);
    EXPECT_TRUE(OnPaper(line));
}

struct RateCase {
    const char* what;
    const char* rate;
    uint16_t tag;
    uint64_t kopecks;
};

class CorrectionRates : public Corrections, public ::testing::WithParamInterface<RateCase> {};

TEST_P(CorrectionRates, SendOneTaxSum)
{
    const RateCase& c = GetParam();
    ASSERT_EQ(0, Error(0x58, Params("100.00", "0", Rate(c.rate))));
    const fnsim::Document& doc = LastFnDoc();
    // Counts all six tax tags, so a second sum under another tag would fail the test even if the
    // expected one is right.
    size_t taxTags = 0;
    for (uint16_t tag = 1102; tag <= 1107; ++tag)
        taxTags += TlvValues(doc.tlv, tag).size();
    EXPECT_EQ(1u, taxTags);
    ASSERT_EQ(1u, TlvValues(doc.tlv, c.tag).size());
    EXPECT_EQ(c.kopecks, Le(TlvValues(doc.tlv, c.tag)[0]));
}

// 10% inside 100.00 is 100 * 10 / 110 = 9.09. Indexes 2 and 3 carry no tax and send the full 10000
// as turnover. Index 4 gives the same 1667 as index 0 but under its own tag, 1106.
INSTANTIATE_TEST_SUITE_P(Cases, CorrectionRates,
                         ::testing::Values(RateCase{"Vat20", "0", 1102, 1667}, RateCase{"Vat10", "1", 1103, 909},
                                           RateCase{"Vat0IsATurnover", "2", 1104, 10000},
                                           RateCase{"NoVatIsATurnover", "3", 1105, 10000},
                                           RateCase{"Vat20of120", "4", 1106, 1667}),
                         [](const ::testing::TestParamInfo<RateCase>& i) { return std::string(i.param.what); });

TEST_F(Corrections, PricesWithoutVatAddTheTaxToTheSums)
{
    // With this bit the given sums are without tax, so it is added on top: 100.00 + 20% = 120.00.
    // Payment, total and shift counter must all use the raised sum, and the tax is 2000 kopecks
    // and not 1667.
    config[CONFIG_TAX_OPTIONS] |= 0x40;
    ASSERT_EQ(0, Error(0x58, Params("100.00", "0", Rate("0"))));
    const fnsim::Document& doc = LastFnDoc();
    EXPECT_EQ(12000u, Le(TlvValues(doc.tlv, 1031).at(0)));
    EXPECT_EQ(12000u, doc.total);
    EXPECT_EQ(2000u, Le(TlvValues(doc.tlv, 1102).at(0)));
    EXPECT_EQ(1200000, Money(nvr + NVR_CORRECTION_CASH));
}

TEST_F(Corrections, PurchaseCorrectionByOrderWithGivenTaxSums)
{
    // The "&" separates the cashier's INN from the name, and each goes out under its own tag.
    // Flags 35 is 32 + 3: the 3 selects the purchase and the 32 the correction by order.
    Fields f = {"123456789012&Petrov", "10.00", "20.00", "0", "0", "0", "35", "010124", "7", ""};
    // Here the fields are tax sums and not a rate index. The position picks the tag, so the second
    // field, 2.73, goes out as 1103, and empty fields send nothing.
    for (const char* t : {"", "2.73", "", "", "", ""})
        f.push_back(t);
    f.push_back("");
    ASSERT_EQ(0, Error(0x58, f));
    const fnsim::Document& doc = LastFnDoc();
    EXPECT_EQ(3u, doc.operation);
    EXPECT_EQ(3000u, doc.total);
    EXPECT_EQ(1u, Le(TlvValues(doc.tlv, 1173).at(0)));
    EXPECT_EQ("123456789012", Text(TlvValues(doc.tlv, 1203).at(0)));
    EXPECT_EQ("Petrov", Text(TlvValues(doc.tlv, 1021).at(0)));
    EXPECT_EQ(273u, Le(TlvValues(doc.tlv, 1103).at(0)));
    EXPECT_TRUE(TlvValues(doc.tlv, 1102).empty());
    EXPECT_TRUE(TlvValues(doc.tlv, 1192).empty());
    EXPECT_EQ(100000, Money(nvr + NVR_CORRECTION_CASH));
    EXPECT_EQ(200000, Money(nvr + NVR_CORRECTION_ELECTRONIC));
    EXPECT_TRUE(OnPaper("ЧЕК КОРРЕКЦИИ (РАСХОД)"));
    EXPECT_TRUE(OnPaper("БЕЗНАЛИЧНЫМИ"));
    EXPECT_TRUE(OnPaper("ТИП КОРРЕКЦИИ ПО ПРЕДПИСАНИЮ"));
}

TEST_F(Corrections, OpensTheShiftWhenNoneIsOpen)
{
    // Makes sure the shift really is closed, or the test would prove nothing. That the correction
    // is the last FN document afterwards shows the shift was opened before it.
    ASSERT_EQ(0, nvr[NVR_SHIFT_STATE]);
    ASSERT_EQ(0, Error(0x58, Params("1.00", "0", Rate("3"))));
    EXPECT_EQ(NVR_SHIFT_OPEN_BIT, nvr[NVR_SHIFT_STATE] & NVR_SHIFT_OPEN_BIT);
    EXPECT_EQ(fnsim::kDocCorrection, LastFnDoc().type);
}

struct Refusal {
    const char* what;
    Fields fields;
    int error;
    int ext;  // -1: not checked
};

class CorrectionRefusals : public Corrections, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CorrectionRefusals, LeaveStorageAndCountersAlone)
{
    const Refusal& c = GetParam();
    const size_t archived = Archived();
    EXPECT_EQ(c.error, Error(0x58, c.fields));
    if (c.ext >= 0) {
        EXPECT_EQ(c.ext, StatusErrorExt);
    }
    // Archive size, shift counter and open document together show that a refused command neither
    // stored nor left anything begun.
    EXPECT_EQ(archived, Archived());
    EXPECT_EQ(0, Corrected());
    EXPECT_EQ(0, fn_->Snapshot().openDoc);
}

// Takes the fields by value, so the shared good set stays unchanged. at() throws on a wrong index,
// where operator[] would write outside the vector.
Fields With(Fields f, size_t at, const std::string& value)
{
    f.at(at) = value;
    return f;
}

// A complete set of 17 fields that the register accepts. Each refusal changes one field, so the
// error can only come from that field.
const Fields kGood = {"Ivanov", "1.00", "0", "0", "0", "0", "0", "150324", "N", "", "0", "", "", "", "", "", ""};

// The tax system index sits above the two lowest flag bits: 24 is 6 * 4, an index out of range,
// and 4 is 1 * 4, a valid index that is not registered. A date that is too short counts as missing
// (0x40), one that is too long as wrong (3).
INSTANTIATE_TEST_SUITE_P(
    Cases, CorrectionRefusals,
    ::testing::Values(Refusal{"SystemIndexSix", With(kGood, 6, "24"), 3, 130},
                      Refusal{"SystemNotRegistered", With(kGood, 6, "4"), 3, 129},
                      Refusal{"DateOfFive", With(kGood, 7, "15032"), 0x40, -1},
                      Refusal{"DateOfSeven", With(kGood, 7, "1503240"), 3, -1},
                      Refusal{"NoNumber", With(kGood, 8, ""), 0x40, -1},
                      Refusal{"RateSix", With(kGood, 10, "6"), 3, 129},
                      Refusal{"NoCashier", With(kGood, 0, ""), 1, 33},
                      Refusal{"NoSum", With(kGood, 2, ""), 0x40, -1},
                      Refusal{"LongRequisite", With(kGood, 16, std::string(17, 'x')), 3, 10}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.what); });

TEST_F(Corrections, RefusedWhileADocumentIsOpen)
{
    OpenSale();
    EXPECT_EQ(1, Error(0x58, kGood));
    EXPECT_EQ(9, StatusErrorExt);
    EXPECT_EQ(0, Corrected());
}

TEST_F(Corrections, PrintFailureLeavesTheCorrectionCounted)
{
    // The shift is opened first, so the printer fault hits only the correction and the archive
    // count does not include the opening.
    ASSERT_EQ(0, Error(0x23, {"Ivanov"}));
    const size_t archived = Archived();
    printer_->injectBufferFull();
    // The command reports the print error, yet the document is already in the archive and counted.
    // A caller that simply repeats it would register the correction twice.
    EXPECT_EQ(9, Error(0x58, kGood));
    printer_->clearFaults();
    EXPECT_EQ(archived + 1, Archived());
    EXPECT_EQ(1, Corrected());
    EXPECT_EQ(10000, Money(nvr + NVR_CORRECTION_CASH));
    SolumMemory_LoadNVR();
    EXPECT_EQ(1, Corrected());
}

TEST_F(Corrections, StorageRefusingTheEndCancelsItsReceipt)
{
    // Opening the shift beforehand keeps the injected error for the correction itself and not for
    // the shift opening.
    ASSERT_EQ(0, Error(0x23, {"Ivanov"}));
    fn_->InjectError(0x16, 0x02);
    EXPECT_NE(0, Error(0x58, kGood));
    // No document may stay open in the FN after the failed end; the receipt already begun has to
    // be cancelled.
    EXPECT_EQ(0, fn_->Snapshot().openDoc);
    EXPECT_EQ(0, Corrected());
}

} // namespace
