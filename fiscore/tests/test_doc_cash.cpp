// Cash documents, free text, requisite lines and barcodes through the
// dispatcher, against the FN and printer simulators.
#include "doc_fixture.h"

#include "doc_cash.h"
#include "designs.h"

#include <algorithm>

using namespace doctest;

namespace {

class Cash : public DocFixture {
protected:
    uint16_t Nvr16(size_t at) const { return GetLE16(nvr + at); }
    // Amounts in memory are in hundredths of a kopeck: "300.00" is stored as 3000000 and "1.00" as
    // 10000. All money checks in this file use this scale.
    int64_t Drawer() const { return Money(nvr + NVR_CASH); }
    bool OnPaper(const char* utf8) const { return Paper().find(utf8) != std::string::npos; }
    void SetDrawer(int64_t v)
    {
        DocPutMoney(nvr + NVR_CASH, v);
        UpdateNVR();
    }
    // Opens a document of the given kind, enters one amount and closes it. A failed ASSERT leaves
    // only this helper; the calling test goes on with its own checks.
    void CashDoc(uint8_t kind, const char* amount, const char* text = "")
    {
        ASSERT_EQ(0, Error(0x30, {std::to_string(kind)}));
        ASSERT_EQ(0, Error(0x48, {Cp(text), amount}));
        ASSERT_EQ(0, Error(0x31, {}));
    }
    // Names are numbered from 1, so name k lies k - 1 widths into the table. The slot is cleared
    // first so no tail of a longer name remains, and snprintf keeps room for the terminator. The
    // text is stored after conversion by Cp, not as UTF-8.
    void SetRequisiteName(int k, const char* utf8)
    {
        char* p = reinterpret_cast<char*>(config + CONFIG_REQUISITE_NAMES + CONFIG_REQUISITE_NAME_WIDTH * (k - 1));
        std::memset(p, 0, CONFIG_REQUISITE_NAME_WIDTH);
        std::snprintf(p, CONFIG_REQUISITE_NAME_WIDTH, "%s", Cp(utf8).c_str());
    }
};

TEST_F(Cash, DepositAndWithdrawalPrintAndCountInTheShift)
{
    CashDoc(DOC_CASH_IN, "300.00", "Размен");
    EXPECT_TRUE(OnPaper("Размен"));
    EXPECT_TRUE(OnPaper("300.00"));
    EXPECT_EQ(3000000, Drawer());
    EXPECT_EQ(1, Nvr16(NVR_CASH_IN_COUNT));
    EXPECT_EQ(1, Nvr16(NVR_CASH_IN_AMOUNTS));
    EXPECT_EQ(3000000, Money(nvr + NVR_CASH_IN_TOTAL));

    // Two amounts in one withdrawal. The shift then counts one document but two amounts, and the
    // drawer falls by their sum: 3000000 - (500000 + 700000) = 1800000.
    ASSERT_EQ(0, Error(0x30, {"5"}));
    ASSERT_EQ(0, Error(0x48, {"", "50.00"}));
    ASSERT_EQ(0, Error(0x48, {"", "70.00"}));
    EXPECT_EQ(1200000, Money(DocSum));
    // While the document is open its amounts are counted in docNvr; the shift counters are checked
    // only after the close.
    EXPECT_EQ(2, docNvr[DOCNVR_PAY_COUNTS]);
    ASSERT_EQ(0, Error(0x31, {}));
    EXPECT_EQ(1800000, Drawer());
    EXPECT_EQ(1, Nvr16(NVR_CASH_OUT_COUNT));
    EXPECT_EQ(2, Nvr16(NVR_CASH_OUT_AMOUNTS));
    EXPECT_EQ(1200000, Money(nvr + NVR_CASH_OUT_TOTAL));
}

TEST_F(Cash, LongTextIsPrintedCutTo21Characters)
{
    ASSERT_EQ(0, Error(0x30, {"4"}));
    ASSERT_EQ(0, Error(0x48, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "1.00"}));
    // U is the 21st letter and is followed by a space, V would be the 22nd. Text that is merely
    // too long for the line is cut, but 45 characters are refused as bad input.
    EXPECT_TRUE(OnPaper("ABCDEFGHIJKLMNOPQRSTU "));
    EXPECT_FALSE(OnPaper("ABCDEFGHIJKLMNOPQRSTUV"));
    EXPECT_EQ(3, Error(0x48, {std::string(45, 'A'), "1.00"}));
}

TEST_F(Cash, WithdrawalBeyondTheDrawerUnderCashControlChangesNothing)
{
    SetDrawer(3000000);
    ASSERT_EQ(0, Error(0x30, {"5"}));
    ASSERT_EQ(0, Error(0x48, {"", "200.00"}));
    // Clears what the accepted amount printed, so the empty paper below speaks only for the
    // refused one.
    printer_->clearPaper();
    // 200.00 is already entered, so 100.01 more would make 300.01 against a drawer of 300.00. The
    // refusal leaves sum and count alone, and the document can still be closed with the first
    // amount.
    EXPECT_EQ(0x0E, Error(0x48, {"", "100.01"}));
    EXPECT_EQ(2000000, Money(DocSum));
    EXPECT_EQ(1, docNvr[DOCNVR_PAY_COUNTS]);
    EXPECT_EQ("", Paper());
    ASSERT_EQ(0, Error(0x31, {}));
    EXPECT_EQ(1000000, Drawer());
}

TEST_F(Cash, WithoutCashControlTheCloseFloorsTheDrawerAtZero)
{
    // Setting this bit turns cash control off. 500.00 is then accepted against 300.00: the drawer
    // stops at zero, while the withdrawal total keeps the full 5000000. Total and drawer change
    // therefore need not agree in this mode.
    config[CONFIG_CASH_OPTIONS] |= 0x01;
    SetDrawer(3000000);
    CashDoc(DOC_CASH_OUT, "500.00");
    EXPECT_EQ(0, Drawer());
    EXPECT_EQ(5000000, Money(nvr + NVR_CASH_OUT_TOTAL));
}

struct AmountRefusal {
    const char* what;
    Fields open;       // empty: no document
    bool subtotal;     // leave the entry phase first
    Fields amount;
    int error;
    int ext;           // -1: not checked
};

class AmountRefusals : public Cash, public ::testing::WithParamInterface<AmountRefusal> {};

TEST_P(AmountRefusals, LeaveTheDocumentAsItWas)
{
    const AmountRefusal& c = GetParam();
    if (!c.open.empty()) {
        ASSERT_EQ(0, Error(0x30, c.open));
    }
    // A position followed by the subtotal command moves the receipt out of its entry phase.
    if (c.subtotal) {
        Position("Товар", "1", "10.00");
        ASSERT_EQ(0, Error(0x44, {}));
    }
    // Taken after the preparation, so the comparison covers only the refused command.
    const uint8_t state = GetDocStatus();
    EXPECT_EQ(c.error, Error(0x48, c.amount));
    if (c.ext >= 0) {
        EXPECT_EQ(c.ext, StatusErrorExt);
    }
    EXPECT_EQ(state, GetDocStatus());
    EXPECT_EQ(0, Money(DocSum));
    EXPECT_EQ(0, docNvr[DOCNVR_PAY_COUNTS]);
}

// A receipt still in entry and a service document give extended code 17. After the subtotal the
// code is 11, the same as with no document at all. A missing amount field is error 0x40, while an
// amount that cannot be read is error 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, AmountRefusals,
    ::testing::Values(AmountRefusal{"NoDocument", {}, false, {"", "1.00"}, 1, 11},
                      AmountRefusal{"InReceipt", {"2", "1", "Ivanov"}, false, {"", "1.00"}, 1, 17},
                      AmountRefusal{"InServiceDocument", {"1"}, false, {"", "1.00"}, 1, 17},
                      AmountRefusal{"AfterEntryPhase", {"2", "1", "Ivanov"}, true, {"", "1.00"}, 1, 11},
                      AmountRefusal{"NoAmount", {"4"}, false, {"text"}, 0x40, -1},
                      AmountRefusal{"BadAmount", {"4"}, false, {"", "1.0x"}, 3, -1}),
    [](const ::testing::TestParamInfo<AmountRefusal>& i) { return std::string(i.param.what); });

TEST_F(Cash, AutomaticWithdrawalTakesTheWholeDrawer)
{
    SetDrawer(1234500);
    const uint32_t number = GetLE32(nvr + NVR_DOC_NUMBER);
    // Called directly and not through the dispatcher. It makes a whole document by itself: it
    // takes the full 1234500, prints 123.45, and moves the document number on by one.
    ASSERT_EQ(0, DoCashOut(0, Cp("Иванов").c_str()));
    EXPECT_EQ(0, Drawer());
    EXPECT_EQ(1234500, Money(nvr + NVR_CASH_OUT_TOTAL));
    EXPECT_EQ(1, Nvr16(NVR_CASH_OUT_COUNT));
    EXPECT_EQ(number + 1, GetLE32(nvr + NVR_DOC_NUMBER));
    EXPECT_TRUE(OnPaper("ИНКАССАЦИЯ"));
    EXPECT_TRUE(OnPaper("Иванов"));
    EXPECT_TRUE(OnPaper("123.45"));
    EXPECT_TRUE(OnPaper("СУММА В КАССЕ"));
    // The main state file holds the withdrawal.
    SolumMemory_LoadNVR();
    // The reload has replaced the copy in memory, so the zero now comes from storage.
    EXPECT_EQ(0, Drawer());
}

TEST_F(Cash, TextInAServiceDocument)
{
    ASSERT_EQ(0, Error(0x30, {"1"}));
    // A leading "&" is not printed and holds back the line end, so the next text continues the
    // same line. The control character 0x01 in that text prints as a space, which together gives
    // "abcdef g".
    ASSERT_EQ(0, Error(0x40, {"&abc"}));
    ASSERT_EQ(0, Error(0x40, {"def\x01g"}));
    ASSERT_EQ(0, Error(0x40, {Cp("Строка"), "32"}));
    const std::string p = Paper();
    EXPECT_NE(std::string::npos, p.find("abcdef g\n")) << p;
    EXPECT_NE(std::string::npos, p.find("Строка"));
    EXPECT_EQ(0, currentAttributes);  // the default attributes again
    EXPECT_EQ(3, Error(0x40, {std::string(73, 'x')}));
    ASSERT_EQ(0, Error(0x31, {}));
}

TEST_F(Cash, TextOutsideAServiceDocumentIsRefused)
{
    EXPECT_EQ(1, Error(0x40, {"abc"}));
    EXPECT_EQ(18, StatusErrorExt);
    ASSERT_EQ(0, Error(0x30, {"2", "1", "Ivanov"}));
    // Opening the receipt printed its own lines; they are removed so the check sees only output of
    // the refused text.
    printer_->clearPaper();
    EXPECT_EQ(1, Error(0x40, {"abc"}));
    EXPECT_EQ(18, StatusErrorExt);
    EXPECT_EQ("", Paper());
}

TEST_F(Cash, PacketModeAnswersOnlyFailingText)
{
    ASSERT_EQ(0, Error(0x30, {"17"}));  // a service document in packet mode
    // -1 stands for no answer: accepted text is silent in packet mode. The first failing line is
    // answered, and after it even a good line is refused with error 1 and stays off the paper.
    EXPECT_EQ(-1, Error(0x40, {"one"}));
    EXPECT_EQ(3, Error(0x40, {std::string(80, 'x')}));
    EXPECT_EQ(1, Error(0x40, {"two"}));
    EXPECT_FALSE(OnPaper("two"));
    ASSERT_EQ(0, Error(0x32, {}));
}

TEST_F(Cash, RequisiteLinesOfAReceipt)
{
    SetRequisiteName(2, "Заказ ");
    ASSERT_EQ(0, Error(0x30, {"2", "1", "Ivanov"}));
    printer_->clearPaper();
    // Name 2 is printed in front of the first line. The "&" joins the next command's text to it,
    // and the empty field ends the list, so "ignored" is never reached. The second command uses
    // index 0, has no name and prints at most four lines.
    ASSERT_EQ(0, Error(0x49, {"2", "", "&123", "", "ignored"}));
    ASSERT_EQ(0, Error(0x49, {"0", "", "first", "second", "third", "fourth", "fifth"}));
    const std::string p = Paper();
    EXPECT_NE(std::string::npos, p.find("Заказ 123first\nsecond\nthird\nfourth\n")) << p;
    EXPECT_EQ(std::string::npos, p.find("ignored"));
    EXPECT_EQ(std::string::npos, p.find("fifth"));
    printer_->clearPaper();
    // 130 is 128 + 2 and still selects name 2. The name takes 6 characters, which leaves 66 of the
    // 70 z's within the 72.
    ASSERT_EQ(0, Error(0x49, {"130", "", std::string(70, 'z')}));  // the line is cut at 72
    std::string printed = Paper();
    printed.erase(std::remove(printed.begin(), printed.end(), '\n'), printed.end());  // the paper wraps
    EXPECT_EQ("Заказ " + std::string(66, 'z'), printed);
    EXPECT_EQ(3, Error(0x49, {"0", "", std::string(73, 'z')}));
}

struct RequisiteRefusal {
    const char* what;
    Fields open;
    Fields fields;
    int error;
    int ext;
};

class RequisiteRefusals : public Cash, public ::testing::WithParamInterface<RequisiteRefusal> {};

TEST_P(RequisiteRefusals, PrintNothing)
{
    // Two names are set so the causes stay apart: name 1 has two letters and is refused as too
    // short, while name 3 is long enough, so its refusals come from the document state.
    SetRequisiteName(1, "ИН");
    SetRequisiteName(3, "ИНН");
    const RequisiteRefusal& c = GetParam();
    if (!c.open.empty()) {
        ASSERT_EQ(0, Error(0x30, c.open));
    }
    printer_->clearPaper();
    EXPECT_EQ(c.error, Error(0x49, c.fields));
    EXPECT_EQ(c.ext, StatusErrorExt);
    EXPECT_EQ("", Paper());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequisiteRefusals,
    ::testing::Values(RequisiteRefusal{"NoDocument", {}, {"3", "", "x"}, 1, 8},
                      RequisiteRefusal{"ServiceDocument", {"1"}, {"3", "", "x"}, 1, 19},
                      RequisiteRefusal{"IndexSix", {"2", "1", "Ivanov"}, {"6", "", "x"}, 3, 125},
                      RequisiteRefusal{"ShortName", {"2", "1", "Ivanov"}, {"1", "", "x"}, 3, 126}),
    [](const ::testing::TestParamInfo<RequisiteRefusal>& i) { return std::string(i.param.what); });

struct BarcodeCase {
    const char* what;
    uint32_t type;     // nTypeKKM
    Fields fields;
    int error;
    int ext;           // -1: not checked
    bool raster;       // a QR picture reached the printer
};

class Barcodes : public Cash, public ::testing::WithParamInterface<BarcodeCase> {};

TEST_P(Barcodes, GoToTheRightPrinterCall)
{
    const BarcodeCase& c = GetParam();
    nTypeKKM = c.type;
    // The printer keeps its list of pictures, so only growth during this command counts.
    const size_t rasters = printer_->rasters().size();
    EXPECT_EQ(c.error, Error(0x41, c.fields));
    if (c.ext >= 0) {
        EXPECT_EQ(c.ext, StatusErrorExt);
    }
    EXPECT_EQ(c.raster, printer_->rasters().size() > rasters);
}

// The second field is the width, the fourth the code type and the fifth the data. Empty or 0 takes
// the default width; 1 and 9 are refused. Type 8 gives a raster on device type 56. On device type
// 57, or with linear type 2, the command ends with error 9 and no raster.
INSTANTIATE_TEST_SUITE_P(
    Cases, Barcodes,
    ::testing::Values(BarcodeCase{"QrCode", 56, {"", "", "", "8", "https://example.test/q"}, 0, -1, true},
                      BarcodeCase{"QrCodeWithDefaults", 56, {"0", "0", "0", "8", "x"}, 0, -1, true},
                      BarcodeCase{"QrCodeOn57IsABarcode", 57, {"", "", "", "8", "x"}, 9, -1, false},
                      BarcodeCase{"LinearBarcode", 56, {"1", "4", "60", "2", "4600000000000"}, 9, -1, false},
                      BarcodeCase{"WidthOne", 56, {"", "1", "", "8", "x"}, 3, 127, false},
                      BarcodeCase{"WidthNine", 56, {"", "9", "", "8", "x"}, 3, 127, false},
                      BarcodeCase{"TypeTen", 56, {"", "", "", "10", "x"}, 3, 128, false},
                      BarcodeCase{"NoType", 56, {"", "", "", "", "x"}, 0x40, -1, false},
                      BarcodeCase{"NoData", 56, {"", "", "", "8", ""}, 0x40, -1, false}),
    [](const ::testing::TestParamInfo<BarcodeCase>& i) { return std::string(i.param.what); });

} // namespace
