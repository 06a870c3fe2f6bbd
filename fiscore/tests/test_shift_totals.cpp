// The money sections of the shift reports and the storage counter reports,
// printed through the print layer to the printer simulator on 80-mm (device
// type 56) and 57-mm paper (type 60); the storage counters come from the FN
// simulator on the root's /dev/i2c-0 or from records built here.
#include "fn_counters_report.h"
#include "doc_positions.h"
#include "shift_totals.h"

#include "devices.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "non_volatile_memory.h"
#include "platform/ticks.h"
#include "solum_memory_linux.h"

#include "fnsim/simulator.h"
#include "printsim/printsim.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Stores the value low byte first, in units of one ten-thousandth, so 1500000 stands for 150.00.
// The counters and sums in these tests all have this eight-byte form.
void Amount(uint8_t* out, int64_t tenThousandths)
{
    // The cast to unsigned comes before the shift, so a negative amount is split into its two's
    // complement bytes without shifting a signed value.
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(static_cast<uint64_t>(tenThousandths) >> (8 * i));
}

// Inverse of Amount: it starts at the top byte, so each shift by eight makes room for the next
// lower one.
int64_t AmountAt(const uint8_t* v)
{
    uint64_t r = 0;
    for (int i = 7; i >= 0; --i)
        r = (r << 8) | v[i];
    return static_cast<int64_t>(r);
}

// Fills a fixed-width field the way the device memory holds it, one CP866 byte per character. The
// rest of the field is zeroed, but a text as long as the field leaves no terminator.
void PutText(uint8_t* field, size_t width, const char* utf8)
{
    std::string cp = ToCp866(utf8);
    std::memset(field, 0, width);
    std::memcpy(field, cp.data(), std::min(cp.size(), width));
}

// Counts characters rather than bytes by skipping UTF-8 continuation bytes (10xxxxxx). A Cyrillic
// letter takes two bytes, so size() would overstate the printed width.
size_t Chars(const std::string& utf8)
{
    size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Splits the paper text at line feeds. A final line feed adds no empty element, so a report of one
// line gives a vector of size 1, while blank lines inside the text are kept.
std::vector<std::string> Lines(const std::string& paper)
{
    std::vector<std::string> out;
    std::istringstream in(paper);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r'))
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Counts occurrences that do not overlap, since the search resumes after the whole match. The
// sought text must not be empty, or the position would never advance.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The code under test works on the globals config, nvr and Reg, so each test starts from cleared
// options and an empty record and puts the previous contents back at the end. Tests fill nvr, call
// a print function and compare the simulator's paper.
class ShiftTotals : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The three copies are taken before any assertion can leave SetUp, because TearDown runs
        // even after a fatal failure there and would otherwise restore uninitialised arrays.
        std::memcpy(config_, config, sizeof config);
        std::memcpy(nvr_, nvr, sizeof nvr);
        std::memcpy(reg_, Reg, sizeof Reg);
        std::memset(nvr, 0, sizeof nvr);
        config[CONFIG_REPORT_OPTIONS] = 0;
        config[CONFIG_DOC_OPTIONS2] = 0;
        config[CONFIG_CASH_OPTIONS] = 0;
        config[CONFIG_TAX_OPTIONS] = 0;
        config[CONFIG_PRINT_OPTIONS] = 0;
        std::memset(config + CONFIG_HEADER_LINES, 0, CONFIG_LINE_WIDTH * CONFIG_HEADER_LINE_COUNT);
        std::memset(config + CONFIG_PAYMENT_NAMES, 0, CONFIG_PAYMENT_NAME_WIDTH * CONFIG_PAYMENT_NAME_COUNT);
        // Clears 765 bytes, seventeen 45-byte fields, counted from the first department name.
        std::memset(config + CONFIG_DEPT_NAMES, 0, 45 * 16 + 45);
        Reg[REGIST_WORK_MODE] = 0;
        printsim::Options o;
        o.logToStderr = false;
        printer_ = std::make_unique<printsim::PrinterSim>(o);
        std::string error;
        // The simulator has to be on the port before UseType, which initialises the print head and
        // expects that to succeed.
        ASSERT_TRUE(printer_->start(root_.at("/dev/ttyS10"), &error)) << error;
        UseType(56);
    }
    void TearDown() override
    {
        // Only tests that called StartFn have a storage simulator; the exchange and tick resets
        // below run for the others as well.
        if (fn_)
            fn_->Stop();
        FN_ExchangeReset();
        Platform_TicksSetManual(false);
        printer_->stop();
        std::memcpy(config, config_, sizeof config);
        std::memcpy(nvr, nvr_, sizeof nvr);
        std::memcpy(Reg, reg_, sizeof Reg);
        nTypeKKM = 56;
        PrintOn57mm = 0;
        // Comes last so that the print layer is reset with the restored settings and paper type
        // already in place.
        PrintLayer_Reset();
    }
    // Switches the paper width within a test. The type is set before the layer is reset and
    // initialised, and the paper is cleared afterwards so that output from initialisation does not
    // reach the comparisons.
    void UseType(uint32_t type)
    {
        nTypeKKM = type;
        PrintLayer_Reset();
        ASSERT_EQ(Heatprint_Init(), 1);
        printer_->clearPaper();
    }
    // Brings up the storage simulator on the root's bus device. The directory must exist first,
    // and manual ticks are on before the exchange is set up.
    void StartFn(uint8_t ffd)
    {
        root_.mkdirs("/dev");
        Platform_TicksSetManual(true);
        FN_ThreadInit();
        FN_ExchangeReset();
        fnsim::Config fc;
        fc.ffdSupported = ffd;
        fn_ = std::make_unique<fnsim::Simulator>(fc);
        ASSERT_TRUE(fn_->Start(root_.at("/dev/i2c-0"))) << fn_->error();
        // CounterRequests searches the simulator's log lines, so logging is set up before a test
        // sends its first command.
        fn_->SetVerbose(true);
    }
    // Requests of storage command 0x36 with `bytes` data bytes so far.
    size_t CounterRequests(size_t bytes) const
    {
        // The opening bracket is part of the pattern, so a search for 2 bytes does not also match
        // a command with 12.
        const std::string want = "command 0x36 (" + std::to_string(bytes) + " bytes)";
        size_t n = 0;
        for (const std::string& line : fn_->LogLines())
            n += line.find(want) != std::string::npos;
        return n;
    }
    // Flushes characters still waiting in the print layer before reading, or the last line could
    // be missing. The text covers everything since the last clearPaper.
    std::string Paper()
    {
        flushCharBuffer();
        return printer_->text();
    }
    // Runs the payments section and collects its four results in sums_: sales, sale returns,
    // purchases and purchase returns, in that order.
    uint8_t Payments()
    {
        return PrintAllPayments(nvr, sums_[0], sums_[1], sums_[2], sums_[3]);
    }
    // Sets one payment type's sales. Counts are 2 bytes apart and sums 8 bytes apart, so type 2
    // has its count at offset 4 and its sum at offset 16.
    void Sale(int type, int count, int64_t sum)
    {
        PutLE16(nvr + NVR_SALES_PAY_COUNTS + 2 * type, static_cast<uint16_t>(count));
        Amount(nvr + NVR_SALES_SUMS + 8 * type, sum);
    }
    void Return(int type, int count, int64_t sum)
    {
        PutLE16(nvr + NVR_RETURNS_PAY_COUNTS + 2 * type, static_cast<uint16_t>(count));
        Amount(nvr + NVR_RETURNS_SUMS + 8 * type, sum);
    }

    // Declared first and therefore destroyed last, after both simulators whose device paths lie
    // inside it.
    TestRoot root_;
    std::unique_ptr<printsim::PrinterSim> printer_;
    std::unique_ptr<fnsim::Simulator> fn_;
    // Outputs of Payments, indexed as in its argument list; each is an eight-byte amount to be
    // read with AmountAt.
    uint8_t sums_[4][8] = {};
    uint8_t config_[CONFIG_SIZE], nvr_[NVR_SIZE], reg_[REG_SIZE];
};

// ---- Payment type names ----

TEST_F(ShiftTotals, PaymentNames)
{
    // The configurable names begin at type 2, so the first field names type 2 and field 10, filled
    // below, names type 12.
    PutText(config + CONFIG_PAYMENT_NAMES, CONFIG_PAYMENT_NAME_WIDTH, "КАРТА");
    // 25 characters fill the 21-byte field: the name is cut to its first 20.
    const char* longName = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    // Copies all 21 bytes of the field without a terminator, so the function has to end the name
    // by itself.
    std::memcpy(config + CONFIG_PAYMENT_NAMES + CONFIG_PAYMENT_NAME_WIDTH * 10, longName, CONFIG_PAYMENT_NAME_WIDTH);
    // Types 0, 1 and 13 to 15 have fixed names, while 2 to 12 are read from the configuration. An
    // unset field, as for type 3, gives an empty string and not null.
    const struct {
        uint8_t type;
        const char* name;
    } cases[] = {
        {0, "НАЛИЧНЫМИ"},
        {1, "БЕЗНАЛИЧНЫМИ"},
        {2, "КАРТА"},
        {3, ""},
        {12, "ABCDEFGHIJKLMNOPQRST"},
        {13, "ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА (АВАНС)"},
        {14, "ПОСЛЕДУЮЩАЯ ОПЛАТА (КРЕДИТ)"},
        {15, "ИНАЯ ФОРМА ОПЛАТЫ"},
    };
    for (const auto& c : cases) {
        // Fatal on purpose of order: the next line builds a std::string from the pointer, which is
        // undefined for null.
        ASSERT_NE(GetPaymentStr(c.type), nullptr) << int(c.type);
        EXPECT_EQ(std::string(GetPaymentStr(c.type)), ToCp866(c.name)) << int(c.type);
    }
    // 15 is the last type; the first number beyond it gives null.
    EXPECT_EQ(GetPaymentStr(16), nullptr);
}

// ---- Payments section ----

struct LineCase {
    // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char* name;
    uint32_t type;  // 56: 80 mm, 60: 57 mm
    // Bytes written to the report, cash and tax option settings before printing.
    uint8_t report, cash, tax;
    // Fragments looked for anywhere in the paper. A line feed inside a fragment ties it to the
    // start or end of a line, and the spaces check the columns.
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// ShiftTotals is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class PaymentLines : public ShiftTotals, public ::testing::WithParamInterface<LineCase> {};

// Prints the same shift record under each case's options and paper width, so differences between
// the cases come from the settings alone.
TEST_P(PaymentLines, Print)
{
    const LineCase& c = GetParam();
    UseType(c.type);
    config[CONFIG_REPORT_OPTIONS] = c.report;
    config[CONFIG_CASH_OPTIONS] = c.cash;
    config[CONFIG_TAX_OPTIONS] = c.tax;
    nvr[NVR_SHIFT_STATE] = NVR_SHIFT_OPEN_BIT;
    // Day, month, year low byte first (0x07E8 is 2024), then hour and minute, which the report
    // shows as 14.03.24 09:05.
    const uint8_t opened[7] = {14, 3, 0xE8, 0x07, 9, 5, 0};
    std::memcpy(nvr + NVR_SHIFT_OPEN_DATE, opened, 7);
    // For cash the heading line nets the two: 2 + 1 = 3 operations and 150.00 - 20.00 = 130.00.
    // With the 50.00 of type 1, sales total 200.00 and the net after returns is 180.00.
    Sale(0, 2, 1500000);    // 150.00
    Return(0, 1, 200000);   // 20.00
    Sale(1, 1, 500000);     // 50.00
    Amount(nvr + NVR_SHIFT_START_CASH, 1000000);
    Amount(nvr + NVR_CASH, 2300000);
    // This section takes its deposit count from here and prints *1; the totals section further
    // down prints NVR_CASH_IN_COUNT instead.
    PutLE16(nvr + NVR_CASH_IN_AMOUNTS, 1);
    Amount(nvr + NVR_CASH_IN_TOTAL, 300000);
    PutLE16(nvr + NVR_CORRECTION_COUNT, 3);
    Amount(nvr + NVR_CORRECTION_CASH, 70000);
    // Second eight-byte slot of the sales taxes, so its caption comes from TaxNamesTotal[1], set
    // below.
    Amount(nvr + NVR_SALES_TAXES + 8, 250000);
    Amount(nvr + NVR_PURCHASE_SUMS, 40000);
    PutText(config + CONFIG_DEPT_HEADING, 45, "ОТДЕЛЫ");
    // Name field 2 belongs with the third sales slot, at byte offset 16, so the 9.00 is printed
    // under this name.
    PutText(config + CONFIG_DEPT_NAMES + 45 * 2, 45, "ОВОЩИ");
    Amount(nvr + NVR_DEPT_SALES + 16, 90000);
    std::snprintf(TaxNamesTotal[1], TAX_TOTAL_NAME_SIZE, "%s", "НДС 10%");

    ASSERT_EQ(Payments(), 0);
    const std::string paper = Paper();
    for (const std::string& line : c.present)
        EXPECT_NE(paper.find(line), std::string::npos) << "missing [" << line << "]\n" << paper;
    for (const std::string& line : c.absent)
        EXPECT_EQ(paper.find(line), std::string::npos) << "unexpected [" << line << "]\n" << paper;
    // The sums do not depend on the options: purchases come out as 4.00 even in cases that print
    // no purchase lines.
    EXPECT_EQ(AmountAt(sums_[0]), 2000000);
    EXPECT_EQ(AmountAt(sums_[1]), 200000);
    EXPECT_EQ(AmountAt(sums_[2]), 40000);
}

// Lines are 44 columns wide on 80-mm paper and 40 on 57-mm. The tax line shows it: 7 characters of
// name, 31 or 27 spaces, then the amount of 5 with a blank sign place. The correction count *3
// stands under both cash and non-cash, but the 7.00 only under cash.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaymentLines,
    ::testing::Values(
        LineCase{"Plain80", 56, 0, 0, 0,
                 {"СУММА РАСЧЕТОВ ЗА СМЕНУ -------------------\n", "НАЛИЧНЫМИ\n",
                  "\n                         *3          130.00 \n",
                  "\n  ПРИХОД                 *2          150.00 \n",
                  "\n  ВОЗВРАТ ПРИХОДА        *1           20.00 \n",
                  "\n  КОРРЕКЦИЯ              *3            7.00 \n", "БЕЗНАЛИЧНЫМИ\n",
                  "\n  КОРРЕКЦИЯ              *3            0.00 \n",
                  "\nИТОГО ПРИХОД                         200.00 \n",
                  "\nИТОГО РЕАЛИЗАЦИЯ                     180.00 \n",
                  "ОФОРМЛЕННЫЕ ЧЕКИ --------------------------"},
                 {"НАЧАЛО СМЕНЫ", "НА НАЧАЛО В КАССЕ", "ВНЕСЕНИЕ", "РАСХОД", "НАЛОГОВ", "ОВОЩИ"}},
        LineCase{"Plain57", 60, 0, 0, 0,
                 {"       СУММА РАСЧЕТОВ ЗА СМЕНУ", "                       *3        130.00 ",
                  "  ПРИХОД               *2        150.00 ", "  КОРРЕКЦИЯ            *3          7.00 ", "ИТОГО РЕАЛИЗАЦИЯ",
                  "           ОФОРМЛЕННЫЕ ЧЕКИ"},
                 {"---", "НАЧАЛО СМЕНЫ"}},
        LineCase{"ShiftStartAndCash80", 56, 0x40 | 0x10, 0, 0,
                 {"НАЧАЛО СМЕНЫ                 14.03.24 09:05", "  НА НАЧАЛО В КАССЕ                  100.00 ",
                  "  ВНЕСЕНИЕ               *1           30.00 ", "  ИЗЪЯТИЕ                *0            0.00 ", "  СУММА В КАССЕ                      230.00 "},
                 {}},
        LineCase{"ShiftStart57", 60, 0x40, 0, 0, {"НАЧАЛО СМЕНЫ           14.03.24 09:05"}, {}},
        // 13 types in use and empty types kept: types 13..15 are listed.
        LineCase{"AllTypesListed", 56, 0, 0, 0,
                 {"ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА (АВАНС)", "ПОСЛЕДУЮЩАЯ ОПЛАТА (КРЕДИТ)", "ИНАЯ ФОРМА ОПЛАТЫ"}, {}},
        LineCase{"EmptyTypesLeftOut", 56, 0x20, 0, 0, {"НАЛИЧНЫМИ", "БЕЗНАЛИЧНЫМИ"}, {"ПРЕДВАРИТЕЛЬНАЯ"}},
        LineCase{"Purchases80", 56, 0, 0x08, 0,
                 {"  РАСХОД                   ", "4.00 ", "  ВОЗВРАТ РАСХОДА          ", "ИТОГО РАСХОД",
                  "ИТОГО ВОЗВРАТ РАСХОДА"},
                 {"ИТОГО РЕАЛИЗАЦИЯ"}},
        // Zero sums left out: type 1 has no returns and no correction sum.
        LineCase{"ZeroSumsLeftOut", 56, 0x20, 0, 0x10, {"  ПРИХОД                 *1           50.00 \nИТОГО ПРИХОД"},
                 {"  ВОЗВРАТ ПРИХОДА        *0", "            0.00 ", "ПРЕДВАРИТЕЛЬНАЯ"}},
        LineCase{"Taxes80", 56, 0, 0, 0x01,
                 {"СУММА НАЛОГОВ ЗА СМЕНУ (ПРИХОД) ---", "НДС 10%" + std::string(31, ' ') + "25.00 "},
                 {"(ВОЗВРАТ ПРИХОДА)"}},
        // Zero tax lines on request, and the same headings on 57-mm paper.
        LineCase{"TaxesWithZeros57", 60, 0, 0, 0x05,
                 {"СУММА НАЛОГОВ ЗА СМЕНУ (ПРИХОД) ---", "СУММА НАЛОГОВ ЗА СМЕНУ (ВОЗВРАТ ПРИХОДА)",
                  "НДС 10%" + std::string(27, ' ') + "25.00 "},
                 {}},
        LineCase{"Departments", 56, 0x80, 0, 0, {"ОТДЕЛЫ\n", "ОВОЩИ\n", "9.00 "}, {}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// There is a single correction count but separate cash and electronic sums, so *4 is printed under
// both of those types. The count of exactly two shows that the card type, although listed, gets no
// correction line.
TEST_F(ShiftTotals, CorrectionsUnderCashAndNonCashOnlyWithTheCountOfAll)
{
    PutText(config + CONFIG_PAYMENT_NAMES, CONFIG_PAYMENT_NAME_WIDTH, "КАРТА");
    Sale(2, 1, 10000);
    PutLE16(nvr + NVR_CORRECTION_COUNT, 4);
    Amount(nvr + NVR_CORRECTION_CASH, 10000);
    Amount(nvr + NVR_CORRECTION_ELECTRONIC, 20000);
    ASSERT_EQ(Payments(), 0);
    const std::string paper = Paper();
    EXPECT_EQ(Count(paper, "  КОРРЕКЦИЯ              *4"), 2u) << paper;
    EXPECT_NE(paper.find("КАРТА"), std::string::npos);
}

// Types above 12 are listed with 13 types in use but their sums stay out.
TEST_F(ShiftTotals, SumsCoverOnlyTheTypesInUse)
{
    Sale(0, 1, 10000);
    Sale(13, 1, 50000);
    ASSERT_EQ(Payments(), 0);
    EXPECT_EQ(AmountAt(sums_[0]), 10000);
    EXPECT_NE(Paper().find("ИТОГО ПРИХОД               "), std::string::npos);

    // This option brings the higher types into use, and type 13 now counts: 1.00 + 5.00 = 6.00.
    // The second run also has to overwrite sums_; adding to the earlier result would give 7.00.
    config[CONFIG_DOC_OPTIONS2] = 0x08;
    ASSERT_EQ(Payments(), 0);
    EXPECT_EQ(AmountAt(sums_[0]), 60000);
}

// Bit 0x10 of the work mode changes the word for receipts in the closing heading. The new word is
// one letter shorter and the dashes make up the difference.
TEST_F(ShiftTotals, StrictAccountabilityClosingHeading)
{
    Reg[REGIST_WORK_MODE] = 0x10;
    ASSERT_EQ(Payments(), 0);
    EXPECT_NE(Paper().find("ОФОРМЛЕННЫЕ БСО ---------------------------"), std::string::npos);
}

// With the printer silent the call returns an error, yet the totals are complete, so a caller can
// still use them after a failed print.
TEST_F(ShiftTotals, PrinterFailureEndsTheSectionButTheSumsAreWhole)
{
    Sale(0, 1, 10000);
    printer_->injectSilence();
    EXPECT_EQ(Payments(), PRINT_ERR_PRINTER);
    EXPECT_EQ(AmountAt(sums_[0]), 10000);
    printer_->clearFaults();
}

// ---- Totals section ----

struct TotalsCase {
    // Test name suffix, under the same limits as in LineCase.
    const char* name;
    uint32_t type;
    uint8_t report, cash;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

class TotalsLines : public ShiftTotals, public ::testing::WithParamInterface<TotalsCase> {};

// Here the four sums are inputs, and the counts arrive as ready text such as "*4". The record
// supplies only the remaining lines, and it is the same for every case, so lines missing from the
// plain cases are hidden by options and not by zero counts.
TEST_P(TotalsLines, Print)
{
    const TotalsCase& c = GetParam();
    UseType(c.type);
    config[CONFIG_REPORT_OPTIONS] = c.report;
    config[CONFIG_CASH_OPTIONS] = c.cash;
    PutLE16(nvr + NVR_ANNULLED_COUNT, 2);
    Amount(nvr + NVR_ANNULLED_TOTAL, 110000);
    PutLE16(nvr + NVR_POSTPONED_COUNT, 1);
    PutLE16(nvr + NVR_CASH_IN_COUNT, 3);
    PutLE16(nvr + NVR_SERVICE_COUNT, 6);
    // 5000 ten-thousandths, printed as 0.50 when the discount block is on.
    Amount(nvr + NVR_SALES_DISCOUNTS, 5000);
    uint8_t s[4][8];
    Amount(s[0], 1500000);
    Amount(s[1], 200000);
    Amount(s[2], 30000);
    // The array is not initialised, so the zero purchase return sum has to be written too.
    Amount(s[3], 0);
    // Built with an explicit length because the record is full of zero bytes, at which a C string
    // would end.
    const std::string before(reinterpret_cast<const char*>(nvr), NVR_SIZE);
    ASSERT_EQ(PrintAllTotals(nvr, "*4", "*1", "*2", "*0", s[0], s[1], s[2], s[3]), 0);
    const std::string paper = Paper();
    for (const std::string& line : c.present)
        EXPECT_NE(paper.find(line), std::string::npos) << "missing [" << line << "]\n" << paper;
    for (const std::string& line : c.absent)
        EXPECT_EQ(paper.find(line), std::string::npos) << "unexpected [" << line << "]\n" << paper;
    // The record is only read.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nvr), NVR_SIZE), before);
}

// Report option 0x08 alone brings in the discount block, as the 57-mm case shows; there the
// caption for returns is shortened to fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, TotalsLines,
    ::testing::Values(
        TotalsCase{"Plain80", 56, 0, 0,
                   {"  ПРИХОД                 *4          150.00 ", "  ВОЗВРАТ ПРИХОДА        *1           20.00 ",
                    "  АННУЛИРОВАНО           *2           11.00 ", "  СЕРВИСНЫХ ДОК.         *6"},
                   {"ОТЛОЖЕНО", "ВНЕСЕНИЕ", "РАСХОД", "СКИДКИ"}},
        TotalsCase{"Plain57", 60, 0, 0, {"  ПРИХОД               *4        150.00 ", "  СЕРВИСНЫХ ДОК.       *6"}, {"ОТЛОЖЕНО"}},
        TotalsCase{"Everything80", 56, 0x04 | 0x08 | 0x10, 0x08,
                   {"  РАСХОД                 *2            3.00 ", "  ВОЗВРАТ РАСХОДА        *0            0.00 ",
                    "  ОТЛОЖЕНО               *1            0.00 ", "  ВНЕСЕНИЕ               *3            0.00 ",
                    "  ИЗЪЯТИЕ                *0            0.00 ",
                    "СКИДКИ И НАЦЕНКИ --------------------------", "  СКИДКИ ПО ПРИХОДАМ", "0.50 ",
                    "  СКИДКИ ПО ВОЗВР. ПРИХОДА"},
                   {}},
        TotalsCase{"Discounts57", 60, 0x08, 0,
                   {"         СКИДКИ И НАЦЕНКИ", "  СКИДКИ ПО В.ПРИХОДА"}, {}}),
    [](const ::testing::TestParamInfo<TotalsCase>& info) { return std::string(info.param.name); });

// ---- Storage counters ----

TEST_F(ShiftTotals, EdgedStringsEndAtTheSignPlace)
{
    // The caption has 12 characters. A bare number ends in column 43 (12 + 30 + 1), leaving the
    // last column for the sign, while an amount brings its own trailing blank and fills all 44.
    const std::string caption = ToCp866("ВСЕГО ЧЕКОВ ");
    ASSERT_EQ(PrintEdgedStrings(caption.c_str(), "7", 44), 0);
    ASSERT_EQ(PrintEdgedStrings(caption.c_str(), "12.00 ", 44), 0);
    // 40 + 7 characters exceed 44, so the caption gets a line of its own and the value is set to
    // the right on the next: 37 spaces plus 7 characters.
    const std::string wide(40, 'X');
    ASSERT_EQ(PrintEdgedStrings(wide.c_str(), "123.00 ", 44), 0);
    const std::vector<std::string> lines = Lines(Paper());
    // Fatal, because the checks below index the vector.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "ВСЕГО ЧЕКОВ " + std::string(30, ' ') + "7");
    EXPECT_EQ(Chars(lines[0]), 43u);
    EXPECT_EQ(Chars(lines[1]), 44u);
    EXPECT_EQ(lines[2], wide);
    EXPECT_EQ(lines[3], std::string(37, ' ') + "123.00 ");
}

// Zeroes the whole record first, so every sum a test does not set is zero and its line can be
// expected to stay out.
FN_OperationCounter Block(uint32_t count)
{
    FN_OperationCounter b;
    std::memset(&b, 0, sizeof b);
    b.count = count;
    return b;
}

// With a zero count and a single tax of 1.00 the paper holds exactly one line: neither the count
// nor the other zero sums are printed.
TEST_F(ShiftTotals, OnlyTheNonZeroTaxIsPrinted)
{
    FN_OperationCounter b = Block(0);
    Amount(b.sums[FN_SUM_VAT10], 10000);
    ASSERT_EQ(PrintFnOperationCounter(b, "ПРИХ. ", "КОЛ.ЧЕКОВ "), 0);
    const std::vector<std::string> lines = Lines(Paper());
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(lines[0].rfind(" СУММА НДС 10% ПРИХ. ", 0), 0u) << lines[0];
}

// Cash and electronic give 10.00 + 10.00 against a total of 30.00, so an error line is printed. It
// is only a notice: the call still returns 0 and the tax lines follow.
TEST_F(ShiftTotals, MismatchedPaymentsAreFlaggedAndTheBlockGoesOn)
{
    FN_OperationCounter b = Block(2);
    Amount(b.sums[FN_SUM_TOTAL], 300000);
    Amount(b.sums[FN_SUM_CASH], 100000);
    Amount(b.sums[FN_SUM_ELECTRONIC], 100000);
    Amount(b.sums[FN_SUM_VAT18], 20000);
    ASSERT_EQ(PrintFnOperationCounter(b, "ВОЗВР. ПРИХ. ", "КОЛ.ЧЕКОВ "), 0);
    const std::string paper = Paper();
    EXPECT_NE(paper.find("КОЛ.ЧЕКОВ ВОЗВР. ПРИХ. "), std::string::npos) << paper;
    EXPECT_NE(paper.find(" СУММА ВОЗВР. ПРИХ. ВСЕГО "), std::string::npos);
    EXPECT_NE(paper.find(" СУММА ВОЗВР. ПРИХ. НАЛИЧН. "), std::string::npos);
    EXPECT_NE(paper.find(" СУММА ВОЗВР. ПРИХ. БЕЗНАЛИЧ."), std::string::npos);
    // If the error line were missing, find would return npos, the largest value, and the
    // comparison would fail.
    EXPECT_LT(paper.find("ОШИБКА ФН: НЕКОРРЕКТНАЯ СУММА"), paper.find(" СУММА НДС 18% ВОЗВР. ПРИХ. "));

    printer_->clearPaper();
    // Now 10.00 + 20.00 equals the total, and the notice has to disappear.
    Amount(b.sums[FN_SUM_ELECTRONIC], 200000);
    ASSERT_EQ(PrintFnOperationCounter(b, "ПРИХ. ", "КОЛ.ЧЕКОВ "), 0);
    EXPECT_EQ(Paper().find("ОШИБКА"), std::string::npos);
}

// The five corrections do not show: when the receipt count is zero the report stops after that one
// line.
TEST_F(ShiftTotals, CombinedRecordWithoutReceiptsPrintsOnlyTheCount)
{
    FN_Counters record;
    std::memset(&record, 0, sizeof record);
    record.corrections.count = 5;
    ASSERT_EQ(PrintFnCounters(record), 0);
    const std::vector<std::string> lines = Lines(Paper());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ВСЕГО ЧЕКОВ " + std::string(30, ' ') + "0");
}

// The second argument picks the wording: 0 for corrections, 1 for receipts, and anything else
// tried here is refused with 3. Operations with a zero count are skipped, so no purchase captions
// appear.
TEST_F(ShiftTotals, DocumentsBlockCaptions)
{
    FN_DocumentsCounter d;
    std::memset(&d, 0, sizeof d);
    d.count = 3;
    d.opCount[1] = 3;  // sale returns
    Amount(d.opSum[1], 450000);
    ASSERT_EQ(PrintFnDocumentsCounter(d, 0), 0);
    std::string paper = Paper();
    EXPECT_NE(paper.find("ЧЕКОВ КОРРЕКЦИИ "), std::string::npos) << paper;
    EXPECT_NE(paper.find("КОЛ.КОРР. ВОЗВР. ПРИХ. "), std::string::npos);
    EXPECT_NE(paper.find(" СУММА ВОЗВР. ПРИХ. ВСЕГО "), std::string::npos);
    EXPECT_EQ(paper.find("РАСХ."), std::string::npos);

    printer_->clearPaper();
    // In this mode only the overall count changes its wording; the line for each operation keeps
    // the usual receipt caption.
    Reg[REGIST_WORK_MODE] = 0x10;
    ASSERT_EQ(PrintFnDocumentsCounter(d, 1), 0);
    paper = Paper();
    EXPECT_NE(paper.find("ВСЕГО БСО "), std::string::npos) << paper;
    EXPECT_NE(paper.find("КОЛ.ЧЕКОВ ВОЗВР. ПРИХ. "), std::string::npos);
    EXPECT_EQ(PrintFnDocumentsCounter(d, 2), 3);
}

// The two counts of one operation are printed in index order, 1 before 2, and add up to the
// record's 3. Cash equals the total, so the payments agree.
TEST_F(ShiftTotals, CorrectionBlocksCountPrescriptionThenOwnDecision)
{
    FN_ExtCounters record;
    std::memset(&record, 0, sizeof record);
    record.count = 3;
    record.op[0].count[1] = 1;  // by prescription
    record.op[0].count[2] = 2;  // own decision
    Amount(record.op[0].sums[FN_SUM_TOTAL], 10000);
    Amount(record.op[0].sums[FN_SUM_CASH], 10000);
    Amount(record.op[0].sums[FN_SUM_NO_VAT], 10000);
    ASSERT_EQ(PrintFnShiftCounters(0, true, record), 0);
    const std::string paper = Paper();
    EXPECT_NE(paper.find("ЧЕКОВ КОРРЕКЦИИ "), std::string::npos) << paper;
    EXPECT_LT(paper.find("КОЛ.КОРР. ПРИХ. ПО ПРЕДПИС. "), paper.find("КОЛ.КОРР. ПРИХ. САМОСТ. "));
    EXPECT_NE(paper.find(" КОР. ОБОРОТА БЕЗ НДС ПРИХ. "), std::string::npos);
    EXPECT_EQ(paper.find("РАСХ."), std::string::npos);
}

// When the storage refuses the combined request, the report asks again for receipts and
// corrections separately. Those requests carry 2 data bytes, which is how they are told apart in
// the log, and the caller sees success.
TEST_F(ShiftTotals, RefusedCombinedCountersFallBackToTwoPerKindRequests)
{
    StartFn(3);
    fn_->InjectError(0x36, 0x02);
    ASSERT_EQ(PrintShiftTotals(), 0);
    EXPECT_EQ(CounterRequests(2), 2u);
    const std::string paper = Paper();
    EXPECT_NE(paper.find("        ИТОГИ СМЕНЫ"), std::string::npos) << paper;
    EXPECT_NE(paper.find("ВСЕГО ЧЕКОВ "), std::string::npos);
    EXPECT_NE(paper.find("ЧЕКОВ КОРРЕКЦИИ "), std::string::npos);
}

// Here the request that replaces the combined one fails as well. The storage's code is returned on
// top of FN_ERR_MODULE, and only the heading, printed before any counters were obtained, is on the
// paper.
TEST_F(ShiftTotals, AFailedPerKindRequestEndsTheReport)
{
    StartFn(3);
    fn_->InjectError(0x36, 0x02, -1, 2);
    EXPECT_EQ(PrintFnTotals(), FN_ERR_MODULE + 0x02);
    const std::string paper = Paper();
    EXPECT_NE(paper.find("        ИТОГИ ФН"), std::string::npos) << paper;
    EXPECT_EQ(paper.find("ВСЕГО"), std::string::npos);
}

// The combined request is answered, so no 2-byte requests may appear in the log.
TEST_F(ShiftTotals, UnsentTotalsFromTheStorage)
{
    StartFn(3);
    ASSERT_EQ(PrintUnsentTotals(), 0);
    EXPECT_EQ(CounterRequests(2), 0u);
    const std::string paper = Paper();
    EXPECT_NE(paper.find("        ИТОГИ НЕПЕРЕДАННЫХ ФД"), std::string::npos) << paper;
    EXPECT_NE(paper.find("ВСЕГО ЧЕКОВ "), std::string::npos);
}

} // namespace
