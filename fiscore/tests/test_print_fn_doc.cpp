// Document sections on 80-mm (device type 56) and 57-mm paper (type 60),
// printed through the print layer to the printer simulator; the lines are
// read back from the last-printed-document capture (line feeds of the
// LineFeed call are not captured, "\r\n" inside texts are).
#include "print_fn_doc.h"

#include "designs.h"
#include "devices.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "last_printed_doc.h"
#include "non_volatile_memory.h"
#include "printsim/printsim.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "testsupport/testroot.h"

#include "heatprint/utf8_to_cp866.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

// Writes the value least significant byte first, the order the register's money fields use. The
// cast to unsigned comes before the shift, so a negative amount goes out as its two's complement
// bytes. Example: 123.45 is passed as 1234500, or 0x12D644, and becomes 44 D6 12 followed by five
// zero bytes.
void Amount(uint8_t* out, int64_t tenThousandths)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(static_cast<uint64_t>(tenThousandths) >> (8 * i));
}

// Gives the captured document as UTF-8, so that tests can compare it with plain literals. The
// capture holds CP866, one byte per character. It grows with each section until
// LastPrintedDoc_Reset, so a test that wants the next section alone has to reset it first.
std::string Capture()
{
    uint8_t* data = nullptr;
    uint16_t size = 0;
    LastPrintedDoc_GetBuffer(&data, &size);
    if (size == 0)
        return std::string();
    // A CP866 character takes at most three bytes in UTF-8: a Cyrillic letter takes two, a
    // box-drawing sign three. Three bytes per input byte is therefore enough room for any
    // document.
    std::string out(3u * size + 1, '\0');
    // Goes in as the room available and is read back as the length of the result; the resize below
    // cuts off the unused tail.
    uint32_t capacity = static_cast<uint32_t>(out.size());
    convertCP866ToUTF8(&out[0], reinterpret_cast<const char*>(data), size, &capacity);
    out.resize(capacity);
    return out;
}

// Fills a fixed-width text field. The whole field is zeroed first, so nothing of a longer earlier
// text remains, and at most width - 1 bytes are copied, which leaves a closing zero. The cut is
// made after the conversion to CP866, so it counts characters. The width must be at least 1.
void PutText(uint8_t* field, size_t width, const char* utf8)
{
    std::string cp = ToCp866(utf8);
    std::memset(field, 0, width);
    std::memcpy(field, cp.data(), std::min(cp.size(), width - 1));
}

// The layout is day, month, year in two bytes with the low one first (0x07E8 is 2024), hour,
// minute, second.
const uint8_t kDate[7] = {14, 3, 0xE8, 0x07, 10, 5, 0};  // 14.03.2024 10:05

// A fiscalised register with its identity, a shift open and the receipt
// numbers of the shift; a printer simulator on the pty.
class Sections : public ::testing::Test {
protected:
    // The print code works on global memory, so the order matters: first the globals are copied
    // aside, then they are set to known values, then the printer simulator starts, and last
    // useType initialises the print layer against the running simulator.
    void SetUp() override
    {
        std::memcpy(config_, config, sizeof config);
        std::memcpy(nvr_, nvr, sizeof nvr);
        std::memcpy(reg_, Reg, sizeof Reg);
        std::memcpy(docNvr_, docNvr, sizeof docNvr);
        std::memcpy(lastDoc_, lastDocNvr, sizeof lastDocNvr);
        std::memcpy(diag_, diagNvr, sizeof diagNvr);
        std::memcpy(extra_, Extra, sizeof Extra);
        // Cleared settings keep optional texts out of the expected lines. A test that needs the
        // e-mail, the tax site or a QR template writes its own after SetUp.
        std::memset(config + CONFIG_HEADER_LINES, 0, CONFIG_LINE_WIDTH * CONFIG_HEADER_LINE_COUNT);
        config[CONFIG_PRINT_OPTIONS] = 0;
        config[CONFIG_DOC_OPTIONS] = 1;
        config[CONFIG_TAX_OPTIONS] = 0;
        PutLE16(config + CONFIG_TILL_NUMBER, 1);
        std::memset(config + CONFIG_SETTLEMENT_PLACE, 0, CONFIG_SETTLEMENT_PLACE_WIDTH);
        std::memset(config + CONFIG_SENDER_EMAIL, 0, CONFIG_LINE_WIDTH);
        std::memset(config + CONFIG_TAX_SITE, 0, CONFIG_TAX_SITE_WIDTH);
        std::memset(config + CONFIG_QR_TEMPLATE, 0, CONFIG_QR_TEMPLATE_WIDTH);
        std::memset(Extra, 0, sizeof Extra);
        Reg[REGIST_WORK_MODE] = 0;
        // Printed as "СМЕНА 0003" in the heads and end lines.
        PutLE16(nvr + NVR_SHIFT_NUMBER, 3);
        nvr[NVR_SHIFT_STATE] = NVR_SHIFT_OPEN_BIT;
        // The last document number 15 less the shift's opening document 10 gives 5. The closing
        // block expects it as "ЧЕК 0005" and as the QR text's i=5, although its call passes no
        // receipt number.
        PutLE32(lastDocNvr + LASTDOC_FD_NUMBER, 15);
        PutLE32(diagNvr + DIAG_SHIFT_OPEN_FD, 10);
        Status = 0;
        FatalStatus = 0;
        std::snprintf(SerialNum, sizeof SerialNum, "%s", "0000000123");
        std::snprintf(RegNo, sizeof RegNo, "%s", "0000000001012345");
        std::snprintf(Inn, sizeof Inn, "%s", "7700000000");
        std::snprintf(FN_No, sizeof FN_No, "%s", "9999078900001234");
        // The buyer and tax data collected for a document are global too; a fresh object keeps
        // those of an earlier test off the paper.
        DocPrint = DocPrintState();
        printsim::Options o;
        o.logToStderr = false;
        sim_ = std::make_unique<printsim::PrinterSim>(o);
        std::string error;
        // A failure here ends SetUp and googletest skips the test body, but TearDown still runs.
        // It can call stop() because sim_ was created before this line.
        ASSERT_TRUE(sim_->start(root_.at("/dev/ttyS10"), &error)) << error;
        Heatprint_API_SetOutput(HEATPRINT_OUTPUT_PRINTER);
        useType(56);
    }
    // Puts back each memory block that SetUp copied, so a test may change config, nvr or Reg
    // without cleaning up itself. The printer type, the design and the print layer return to their
    // defaults as well.
    void TearDown() override
    {
        sim_->stop();
        std::memcpy(config, config_, sizeof config);
        std::memcpy(nvr, nvr_, sizeof nvr);
        std::memcpy(Reg, reg_, sizeof Reg);
        std::memcpy(docNvr, docNvr_, sizeof docNvr);
        std::memcpy(lastDocNvr, lastDoc_, sizeof lastDocNvr);
        std::memcpy(diagNvr, diag_, sizeof diagNvr);
        std::memcpy(Extra, extra_, sizeof Extra);
        Status = 0;
        nTypeKKM = 56;
        PrintOn57mm = 0;
        CurrentDesign = 0;
        DocPrint = DocPrintState();
        PrintLayer_Reset();
    }
    // Switches the paper. The type must be set before the layer is reset and initialised, since
    // both expected layouts depend on it. The capture and the request mark are renewed last, so
    // whatever initialisation sends does not count as output of the test. A failed assertion
    // leaves this helper, not the calling test.
    void useType(uint32_t type)
    {
        nTypeKKM = type;
        PrintLayer_Reset();
        ASSERT_EQ(Heatprint_Init(), 1);
        InitDesigns();
        LastPrintedDoc_Reset();
        mark_ = sim_->requests().size();
    }
    // Counts the raster requests the simulator has received since the last useType. A QR code
    // makes three of them: a feed, the code itself and another feed.
    size_t rasterCount()
    {
        size_t n = 0;
        // A copy of the list, so the loop's bound and its elements belong to the same moment.
        auto r = sim_->requests();
        for (size_t i = mark_; i < r.size(); ++i)
            n += r[i].code == 0x16;
        return n;
    }

    // Declared before the simulator and therefore destroyed after it: the simulator's device path
    // lies under this root.
    TestRoot root_;
    std::unique_ptr<printsim::PrinterSim> sim_;
    size_t mark_ = 0;
    uint8_t config_[CONFIG_SIZE], nvr_[NVR_SIZE], reg_[REG_SIZE], docNvr_[DOC_NVR_SIZE];
    uint8_t lastDoc_[LAST_DOC_NVR_SIZE], diag_[DIAG_NVR_SIZE], extra_[EXTRA_SIZE];
};

// Shared inputs of the case table. They have static storage, so the lambdas of the table can use
// them without a capture.
uint8_t total12345[8], big7[8], bigger7[8], ten[8], price[8], qty[8], cost[8], tax[8], cash[8];
// The initialiser runs before main, so the amounts are filled before any case prints them. The
// values are in ten-thousandths: price 50.00, quantity 2, cost 100.00.
const bool amountsReady = [] {
    Amount(total12345, 1234500);
    // 1234567.89 still fits beside the purchase return caption on 57-mm paper, 34 characters in
    // all. The next amount, 12345678.90, is one digit longer and moves to a second line.
    Amount(big7, 12345678900);
    Amount(bigger7, 123456789000);
    Amount(ten, 100000);
    Amount(price, 500000);
    Amount(qty, 20000);
    Amount(cost, 1000000);
    // 1.6667 is not a whole number of hundredths. The table expects 1.66 from the tax total line
    // and 1.67 from the tax line under a position.
    Amount(tax, 16667);
    Amount(cash, 25000000);
    return true;
}();

// Returns a temporary. Its c_str() is good until the end of the full expression, which covers the
// print call it is passed to; the pointer must not be kept longer.
std::string Cp(const char* utf8) { return ToCp866(utf8); }

// Counts characters by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. "ИТОГО" has
// ten bytes and counts as five. Padding by bytes would make Cyrillic columns too narrow.
size_t Chars(const std::string& utf8)
{
    size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}
// Right- and left-aligned in w characters, as "%ws" and "%-ws" print them.
std::string R(size_t w, const std::string& t) { return std::string(w > Chars(t) ? w - Chars(t) : 0, ' ') + t; }
// The comparison before the subtraction keeps the unsigned difference from wrapping: a text longer
// than w comes back unpadded and uncut. L(10, "НДС 20%") adds three spaces to seven characters.
std::string L(size_t w, const std::string& t) { return t + std::string(w > Chars(t) ? w - Chars(t) : 0, ' '); }

// One row of the table. The section is kept as a function because it must run inside the test,
// after the fixture has prepared memory and paper; the expected text is UTF-8, as Capture returns
// it.
struct SectionCase {
    const char* name;
    uint32_t type;  // 56: 80-mm paper, 60: 57-mm paper
    std::function<uint8_t()> print;
    std::string expected;
};

// googletest finds this overload by the argument's type and shows the case's name in messages
// instead of the raw bytes of the structure.
void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

// Sections is already a test fixture, so just the parameter interface is added to it.
class SectionLines : public Sections, public ::testing::WithParamInterface<SectionCase> {};

} // namespace

// Runs one section on its paper and compares the whole capture. Missing spaces, a wrong fill
// character or an extra line break therefore fail as surely as a wrong amount.
TEST_P(SectionLines, PrintTheirExactLines)
{
    useType(GetParam().type);
    ASSERT_EQ(GetParam().print(), 0);
    // Pushes out text still waiting in the print layer, because several sections, such as the end
    // lines, finish without a line break.
    flushCharBuffer();
    EXPECT_EQ(Capture(), GetParam().expected);
}

// On 80-mm paper a total is 27 characters of caption and 17 of amount, 44 together; on 57-mm paper
// it is 17 and 15. The payment line fills the gap between name and sum: 44 - 9 - 6 = 29 commas on
// wide paper and 42 - 9 - 6 = 27 asterisks on narrow. The generator at the end makes test names
// from the rows' names, which must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Paper, SectionLines,
    ::testing::Values(
        SectionCase{"Total80", 56, [] { return DPrintTotal(2, total12345); },
                    "         ИТОГО К ОПЛАТЕ    " + R(17, "123.45 ") + "\r\n"},
        SectionCase{"Total57", 60, [] { return DPrintTotal(2, total12345); }, " ИТОГО К ОПЛАТЕ  " + R(15, "123.45 ") + "\r\n"},
        SectionCase{"PurchaseReturnTotal57FitsOneLine", 60, [] { return DPrintTotal(7, big7); },
                    " ИТОГО ВОЗВРАТ ВЫПЛАТЫ 1234567.89 \r\n"},
        SectionCase{"PurchaseReturnTotal57TakesTwoLines", 60, [] { return DPrintTotal(7, bigger7); },
                    " ИТОГО ВОЗВРАТ ВЫПЛАТЫ\r\n                    12345678.90 \r\n"},
        SectionCase{"UnknownTotalPrintsNothing", 56, [] { return DPrintTotal(9, total12345); }, ""},
        SectionCase{"SubTotal80", 56, [] { return DPrintSubTotal(total12345); },
                    "                  ИТОГО    " + R(17, "123.45 ") + "\r\n"},
        SectionCase{"SubTotal57", 60, [] { return DPrintSubTotal(total12345); }, "       ИТОГО     " + R(15, "123.45 ") + "\r\n"},
        SectionCase{"DiscountBySum", 56, [] { return DPrintDiscount(false, true, "", nullptr, ten); },
                    "СКИДКА         НА СУММУ    " + R(17, "10.00-") + "\r\n"},
        SectionCase{"DiscountByPercent", 56,
                    [] { return DPrintDiscount(true, false, Cp("ПО КАРТЕ").c_str(), ten, total12345); },
                    "ПО КАРТЕ\r\nСКИДКА         " + R(8, "-10.00%") + "    " + R(17, "123.45-") + "\r\n"},
        SectionCase{"Change", 56, [] { return DPrintOdd(ten); }, "                  СДАЧА    " + R(17, "10.00 ") + "\r\n"},
        SectionCase{"CashInDrawer57", 60, [] { return DPrintCash(cash); }, "          СУММА В КАССЕ    " + R(15, "2500.00 ") + "\r\n"},
        SectionCase{"CashIn", 56, [] { return DPrintCashInOut(Cp("ВНЕСЕНО").c_str(), ten); },
                    "  " + R(21, "ВНЕСЕНО") + "    " + R(17, "10.00 ") + "\r\n"},
        SectionCase{"TaxTotalLine", 56, [] { return DPrintTax(Cp("СУММА НДС 20%").c_str(), tax, TAX_TOTAL); },
                    " " + L(22, "СУММА НДС 20%") + "   " + R(17, "1.66 ") + "\r\n"},
        SectionCase{"TaxNameOnly57", 60, [] { return DPrintTax(Cp("НДС 20%").c_str(), tax, 0); },
                    R(41, "НДС 20%") + "\r\n"},
        SectionCase{"TaxWithoutNamePrintsNothing", 56, [] { return DPrintTax(nullptr, nullptr, 3); }, ""},
        SectionCase{"Payment80", 56, [] { return DPrintPayment("", Cp("НАЛИЧНЫМИ").c_str(), ten); },
                    "НАЛИЧНЫМИ" + std::string(44 - 9 - 6, ',') + "10.00 \r\n"},
        SectionCase{"Payment57", 60, [] { return DPrintPayment("", Cp("НАЛИЧНЫМИ").c_str(), ten); },
                    "НАЛИЧНЫМИ" + std::string(42 - 9 - 6, '*') + "10.00 \r\n"},
        SectionCase{"Properties80", 56, [] { return PrintProperties(); },
                    "ЗН ККТ 0000000123       ФН 9999078900001234\r\nРН ККТ 0000000001012345 ИНН      7700000000\r\n"},
        SectionCase{"Properties57", 60, [] { return PrintProperties(); },
                    "ЗН ККТ 0000000123 ФН 9999078900001234\r\nРН ККТ 0000000001012345\r\nИНН   7700000000\r\n"},
        SectionCase{"SaleHead80", 56, [] { return PrintPostHead(1, Cp("ИВАНОВ").c_str(), 2); },
                    "         КАССОВЫЙ ЧЕК (ПРИХОД)\r\nКАССА 0001.02 КАССИР ИВАНОВ\r\n"},
        SectionCase{"SaleHead57", 60, [] { return PrintPostHead(1, Cp("ИВАНОВ").c_str(), 2); },
                    "         КАССОВЫЙ ЧЕК (ПРИХОД)\r\nКАССИР ИВАНОВ\r\n"},
        SectionCase{"CashOutHead", 56, [] { return PrintPostHead(4, Cp("ИВАНОВ").c_str(), 1); },
                    "               ИНКАССАЦИЯ\r\nКАССА 0001 КАССИР ИВАНОВ\r\n"},
        SectionCase{"XReportHead", 56, [] { return PrintPostHead(5, Cp("ИВАНОВ").c_str(), 1); },
                    "      ОТЧЕТ X 00000   СМЕНА 0003\r\nКАССИР ИВАНОВ\r\n"},
        SectionCase{"EndLine80", 56, [] { return PrintEndLogo2(kDate, 2, 5); },
                    "14.03.24 10:05   СМЕНА 0003   ЧЕК 0005 "},
        SectionCase{"EndLine57Correction", 60, [] { return PrintEndLogo2(kDate, 0x82, 5); },
                    "14.03.24 10:05  СМЕНА 0003  ЧЕК КОР. 0005 "},
        SectionCase{"EndLineOfAReport", 56, [] { return PrintEndLogo(kDate, 0, 12); }, "14.03.24 10:05   СМЕНА 0012  "},
        SectionCase{"ItemCodeMark", 56, [] { return DPrintItemCode('D', "0104601"); }, "[M]\n"},
        SectionCase{"PositionOfDesignTwo80", 56,
                    [] {
                        // Set here and not before the test, because useType has run InitDesigns by
                        // now; TearDown returns it to 0. This design is expected to print the
                        // second, longer name and the cost, without price and quantity.
                        CurrentDesign = 2;
                        return DPrintPosition(Cp("ХЛЕБ").c_str(), Cp("ХЛЕБ РЖАНОЙ").c_str(), price, qty, cost,
                                              nullptr);
                    },
                    L(44, "ХЛЕБ РЖАНОЙ") + R(12, "100.00 ") + "\r\n"},
        SectionCase{"PositionWithTagsOriginAndTax", 56,
                    [] {
                        // Static storage starts zeroed, so fields not set below hold zero. Method
                        // 1 is expected as "ПРЕДОПЛАТА 100%", the marking code as "[M]", and the
                        // country and the declaration share the next line.
                        static PositionPrintData data;
                        data.method = 1;
                        data.hasMarkingCode = true;
                        data.markingKind = 'D';
                        data.countryCode = "643";
                        data.declaration = "10702070/010124/0000001";
                        return DPrintPositionAndTax(Cp("МОЛОКО").c_str(), "", price, qty, cost,
                                                    Cp("НДС 20%").c_str(), tax, TAX_WITH_SUM, &data);
                    },
                    "МОЛОКО" + (" " + L(10, "НДС 20%") + " " + R(10, "50.00") + R(6, "*2") + R(13, "100.00 ") + "\r\n") +
                        "ПРЕДОПЛАТА 100% [M] \r\nКОД СТРАНЫ 643 ДЕКЛАРАЦИЯ 10702070/010124/0000001\r\n" +
                        L(23, "НДС 20%") + "    " + R(17, "1.67 ") + "\r\n"}),
    [](const ::testing::TestParamInfo<SectionCase>& info) { return std::string(info.param.name); });

// Covers the three ways a brace can end up: a known key gives its value, an unknown one gives
// nothing, and an unclosed one stays as it was written.
TEST_F(Sections, QrTemplateKeysAreReplaced)
{
    PutText(config + CONFIG_QR_TEMPLATE, CONFIG_QR_TEMPLATE_WIDTH, "t={TIME}&s={SUM}");
    uint8_t total[8];
    Amount(total, 9876000);
    // 9876000 ten-thousandths become 987.60, and the date becomes year, month, day, T, hour and
    // minute without separators.
    EXPECT_EQ(BuildQrText(kDate, 5, 7, total, 2), "t=20240314T1005&s=987.60");

    PutText(config + CONFIG_QR_TEMPLATE, CONFIG_QR_TEMPLATE_WIDTH,
            "fn={FN}&i={DN}&fp={DH}&n={DTYPE}&x={BAD}&rn={RN}&inn={INN}");
    // {BAD} leaves an empty value after its "x=". Document type 7, the purchase return of the
    // totals above, goes into the code as 4.
    EXPECT_EQ(BuildQrText(kDate, 5, 7, total, 7), "fn=9999078900001234&i=5&fp=7&n=4&x=&rn=0000000001012345&inn=7700000000");

    PutText(config + CONFIG_QR_TEMPLATE, CONFIG_QR_TEMPLATE_WIDTH, "t={TIME}&s={SU");  // no closing brace
    EXPECT_EQ(BuildQrText(kDate, 5, 7, total, 2), "t=20240314T1005&s={SU");
}

// Pins the shortest template that yields a code. "t={TIME}&" has nine characters and is skipped
// without an error; "t={TIME}&s" has ten and is printed. The length of the template counts here,
// not that of the finished text.
TEST_F(Sections, ANineCharacterTemplatePrintsNoQrCode)
{
    PutText(config + CONFIG_QR_TEMPLATE, CONFIG_QR_TEMPLATE_WIDTH, "t={TIME}&");
    std::string line = Cp("ФД 5  ФП 0001234567\r\n");
    ASSERT_EQ(PrintQR(kDate, line.c_str(), 0, total12345, 2), 0);
    EXPECT_EQ(rasterCount(), 0u);
    PutText(config + CONFIG_QR_TEMPLATE, CONFIG_QR_TEMPLATE_WIDTH, "t={TIME}&s");
    ASSERT_EQ(PrintQR(kDate, line.c_str(), 0, total12345, 2), 0);
    // The first call added no raster, so all three come from the second.
    EXPECT_EQ(rasterCount(), 3u);  // feed, code, feed
}

// The rows differ in paper and in the buyer's address. The address decides the caption: the e-mail
// is expected after "ЭЛ. АДР. ПОКУПАТЕЛЯ", the number with a plus after "ТЕЛ. ПОКУПАТЕЛЯ".
struct CloseCase {
    const char* name;
    uint32_t type;
    const char* address;
    std::string expected;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ClosingBlock : public Sections, public ::testing::WithParamInterface<CloseCase> {};

// Prints the whole end of a receipt in one call and checks the order of its parts: register
// properties, total with tax system, buyer, sender, tax site, and the end line that runs into the
// fiscal data.
TEST_P(ClosingBlock, PrintsTheQrCodeBuyerAndFiscalData)
{
    useType(GetParam().type);
    PutText(config + CONFIG_QR_TEMPLATE, CONFIG_QR_TEMPLATE_WIDTH, "t={TIME}&s={SUM}&i={DN}&fp={DH}&n={DTYPE}");
    PutText(config + CONFIG_SENDER_EMAIL, CONFIG_LINE_WIDTH, "shop@example.ru");
    PutText(config + CONFIG_TAX_SITE, CONFIG_TAX_SITE_WIDTH, "www.nalog.gov.ru");
    docNvr[DOCNVR_STATE] = 0x42;
    // The closing call takes no amount. The total is read from the document's saved memory and
    // appears as "ИТОГ 987.60".
    Amount(docNvr + DOCNVR_TOTAL, 9876000);
    DocPrint.taxSystem = 2;
    DocPrint.customer = Cp("ООО ВАСИЛЕК");
    DocPrint.customerInn = "7701234567";
    DocPrint.custAddress = GetParam().address;
    // The caller supplies the line break. The text continues the date, shift and receipt line
    // instead of starting its own.
    std::string line = Cp("ФД 5  ФП 0001234567\r\n");
    ASSERT_EQ(DPrintCloseDoc(2, kDate, line.c_str(), CLOSE_WITH_QR | CLOSE_WITH_TAX_SITE), 0);
    EXPECT_EQ(Capture(), GetParam().expected);
    EXPECT_EQ(rasterCount(), 3u);
}

// Besides the address, the properties differ: the INN stands beside the registration number on
// 80-mm paper and on its own line on 57-mm paper.
INSTANTIATE_TEST_SUITE_P(
    Buyers, ClosingBlock,
    ::testing::Values(
        CloseCase{"EmailOn80mm", 56, "buyer@mail.ru",
                  "ЗН ККТ 0000000123       ФН 9999078900001234\r\nРН ККТ 0000000001012345 ИНН      7700000000\r\n"
                  "ИТОГ 987.60   СНО УСН доход\r\nПОКУПАТЕЛЬ ООО ВАСИЛЕК\r\nИНН ПОКУПАТЕЛЯ 7701234567\r\n"
                  "ЭЛ. АДР. ПОКУПАТЕЛЯ buyer@mail.ru\r\nЭЛ. АДР. ОТПРАВИТЕЛЯ shop@example.ru\r\n"
                  "САЙТ ФНС www.nalog.gov.ru\r\n14.03.24 10:05   СМЕНА 0003   ЧЕК 0005 ФД 5  ФП 0001234567\r\n"},
        CloseCase{"PhoneOn57mm", 60, "+79001234567",
                  "ЗН ККТ 0000000123 ФН 9999078900001234\r\nРН ККТ 0000000001012345\r\nИНН   7700000000\r\n"
                  "ИТОГ 987.60   СНО УСН доход\r\nПОКУПАТЕЛЬ ООО ВАСИЛЕК\r\nИНН ПОКУПАТЕЛЯ 7701234567\r\n"
                  "ТЕЛ. ПОКУПАТЕЛЯ +79001234567\r\nЭЛ. АДР. ОТПРАВИТЕЛЯ shop@example.ru\r\n"
                  "САЙТ ФНС www.nalog.gov.ru\r\n14.03.24 10:05  СМЕНА 0003  ЧЕК 0005 ФД 5  ФП 0001234567\r\n"}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(Sections, UnfiscalisedHeadAndProperties)
{
    // This bit marks a register without fiscal registration. The registration number and INN give
    // way to the "НЕФИСКАЛЬНЫЙ РЕЖИМ" line, though both are still set in memory.
    Status = 0x0002;
    ASSERT_EQ(PrintProperties(), 0);
    EXPECT_EQ(Capture(), "ЗН ККТ 0000000123       ФН 9999078900001234\r\n НЕФИСКАЛЬНЫЙ РЕЖИМ\r\n");
    LastPrintedDoc_Reset();
    // In this mode the opening of a service document prints the same two lines, with no document
    // head and no cashier.
    ASSERT_EQ(DPrintOpenServiceDoc(1, Cp("ИВАНОВ").c_str(), 1, 0, kDate), 0);
    EXPECT_EQ(Capture(), "ЗН ККТ 0000000123       ФН 9999078900001234\r\n НЕФИСКАЛЬНЫЙ РЕЖИМ\r\n");
}

// Type 0 succeeds and prints nothing, so the next call needs no reset of the capture. Types 6 and
// 3 select the expense and sale return heads, and the number after the cashier's name becomes the
// part after the dot, as in "0001.03".
TEST_F(Sections, OpenDocPrintsTheHeadOfItsType)
{
    ASSERT_EQ(DPrintOpenDoc(0, 1, Cp("ИВАНОВ").c_str(), 1, 0, kDate), 0);
    EXPECT_EQ(Capture(), "");
    ASSERT_EQ(DPrintOpenDoc(6, 1, Cp("ИВАНОВ").c_str(), 3, 0, kDate), 0);
    EXPECT_EQ(Capture(), "         КАССОВЫЙ ЧЕК (РАСХОД)\r\nКАССА 0001.03 КАССИР ИВАНОВ\r\n");
    LastPrintedDoc_Reset();
    Reg[REGIST_WORK_MODE] = 0x10;  // strict reporting forms
    // An empty cashier name keeps its caption: the expected line ends with "КАССИР " and a space.
    ASSERT_EQ(DPrintOpenDoc(3, 1, "", 1, 0, kDate), 0);
    EXPECT_EQ(Capture(), "            БСО (ВОЗВРАТ ПРИХОДА)\r\nКАССА 0001.01 КАССИР \r\n");
}

TEST_F(Sections, AnnulmentAndCopyHeads)
{
    // The annulment ends with date and shift but without a receipt number.
    ASSERT_EQ(DPrintAnnulDoc(kDate), 0);
    EXPECT_EQ(Capture(), "ЗН ККТ 0000000123       ФН 9999078900001234\r\nРН ККТ 0000000001012345 ИНН      7700000000\r\n"
                         "  ЧЕК АННУЛИРОВАН\r\n14.03.24 10:05   СМЕНА 0003  ");
    // Without this the capture would still begin with the annulment.
    LastPrintedDoc_Reset();
    PutText(Extra + EXTRA_HEADER_LINES, EXTRA_LINE_WIDTH, "СПАСИБО");
    // The copy mark follows the extra header line, before the usual receipt head.
    ASSERT_EQ(DPrintOpenDocCopy(2, 1, Cp("ПЕТРОВ").c_str(), 4, 17, kDate, 0), 0);
    EXPECT_EQ(Capture(), "СПАСИБО *** КОПИЯ ЧЕКА ***\n         КАССОВЫЙ ЧЕК (ПРИХОД)\r\nКАССА 0001.04 КАССИР ПЕТРОВ\r\n");
}

TEST_F(Sections, TypeFiftySevenSendsDesignParametersThePrinterRefuses)
{
    // This printer has no designs: a type-57 document fails at its first design call.
    useType(57);
    EXPECT_EQ(DPrintOpenDoc(2, 1, Cp("ИВАНОВ").c_str(), 1, 0, kDate), 9);
    // With printing switched off the same call returns 0 instead of 9, so the refused design
    // parameters are not sent at all.
    config[CONFIG_PRINT_OPTIONS] = CONFIG_PRINT_OFF_BIT;
    EXPECT_EQ(DPrintOpenDoc(2, 1, Cp("ИВАНОВ").c_str(), 1, 0, kDate), 0);
}
