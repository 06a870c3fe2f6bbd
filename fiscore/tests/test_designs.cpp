// Design templates and receipt designs: the template language against the
// printer simulator (what reaches the printer, font changes included), the
// built-in designs block, the choice of the design in force and the upload
// limit.
#include "designer.h"
#include "designs.h"

#include "devices.h"
#include "heatprint.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "settings.h"
#include "printsim/printsim.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Text in UTF-8, [font/attributes] for a font change, <LF>, <feed n>.
std::string Render(const std::vector<printsim::Request>& requests, size_t from)
{
    // Starts at request number `from`, so requests sent during set-up can be left out. A font
    // change takes two requests: code 0x11 opens the bracket with the font and 0x12 closes it with
    // the attributes, so "[1/0]" in an expected string also proves that both came, in that order.
    // Codes not listed here add nothing to the text.
    std::string out;
    for (size_t i = from; i < requests.size(); ++i) {
        const printsim::Request& r = requests[i];
        switch (r.code) {
        case 0x10: out += printsim::cp866ToUtf8(r.params.empty() ? "" : r.params[0]); break;
        case 0x11: out += "[" + r.params.at(0); break;
        case 0x12: out += "/" + r.params.at(0) + "]"; break;
        case 0x13: out += "<LF>"; break;
        // The feed length is the third parameter, in hexadecimal: "%A10%" in a template comes back
        // here as 0A and is shown as "<feed 10>".
        case 0x16: out += "<feed " + std::to_string(std::stoul(r.params.at(2), nullptr, 16)) + ">"; break;
        default: break;
        }
    }
    return out;
}

// Stores an amount as the eight little-endian bytes the formatters read, counted in
// ten-thousandths: 52500 stands for 5.25.
void Amount(uint8_t* out, int64_t tenThousandths)
{
    // The cast to unsigned makes the shift of a negative amount well defined and keeps its two's
    // complement form: -30000 becomes D0 8A followed by six bytes FF.
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(static_cast<uint64_t>(tenThousandths) >> (8 * i));
}

// Device type 57, whose printer fonts differ for the font codes 0, 1, 4, 5.
class DesignPrinter : public ::testing::Test {
protected:
    // The device type and the simulator must be in place before Heatprint_Init, which talks to the
    // printer. The mark comes last, so that what initialisation sends does not show up in the
    // first sent() of a test.
    void SetUp() override
    {
        std::memcpy(configSaved_, config, sizeof config);
        config[CONFIG_PRINT_OPTIONS] = 0;
        config[CONFIG_DOC_OPTIONS] = 0;
        FatalStatus = 0;
        nTypeKKM = 57;
        printsim::Options o;
        o.logToStderr = false;
        sim_ = std::make_unique<printsim::PrinterSim>(o);
        std::string error;
        ASSERT_TRUE(sim_->start(root_.at("/dev/ttyS10"), &error)) << error;
        Heatprint_API_SetOutput(HEATPRINT_OUTPUT_PRINTER);
        PrintLayer_Reset();
        Heatprint_Init();
        mark();
    }
    // The settings and design variables are globals shared by the whole test program, so they go
    // back to the values other tests start from. Status and Extra are not among them: a test that
    // changes those has to restore them itself.
    void TearDown() override
    {
        sim_->stop();
        std::memcpy(config, configSaved_, sizeof config);
        nTypeKKM = 56;
        PrintOn57mm = 0;
        CurrentDesign = 0;
        std::memset(Design, 0, sizeof Design);
        FatalStatus = 0;
        PrintLayer_Reset();
    }
    void mark() { mark_ = sim_->requests().size(); }
    // Flushes first, because text still held in the character buffer has not reached the simulator
    // yet. The mark does not move: a second call returns the same text again, with whatever was
    // added, until mark() is called.
    std::string sent()
    {
        flushCharBuffer();
        return Render(sim_->requests(), mark_);
    }

    // Declared before the simulator so that it is destroyed after it: the simulator's device path
    // lies under this root.
    TestRoot root_;
    std::unique_ptr<printsim::PrinterSim> sim_;
    size_t mark_ = 0;
    uint8_t configSaved_[CONFIG_SIZE];
};

} // namespace

// The template is printed through a function and not beforehand, because the cases are built when
// the tests are registered, before a fixture has started the simulator. The expected text uses the
// notation of Render.
struct TemplateCase {
    const char* name;
    std::function<uint8_t()> print;
    std::string expected;
};

// Test names show the case's name, not its bytes.
void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.name; }

class Templates : public DesignPrinter, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(Templates, PrintAsTheLanguageSays)
{
    ASSERT_EQ(GetParam().print(), 0);
    EXPECT_EQ(sent(), GetParam().expected);
}

// At namespace scope so that the case functions, which capture nothing, can reach them. They are
// filled during static initialisation, before the first test runs. Money, percent and quantity
// share one scale: 55000 prints as 5.50% and 15000 as 1.500.
uint8_t amount5[8], amount525[8], amount1234[8], amount12345[8], minus3[8], percent55[8], qty15[8];
const bool amountsReady = [] {
    Amount(amount5, 50000);
    Amount(amount525, 52500);
    Amount(amount1234, 123400);
    Amount(amount12345, 1234500);
    Amount(minus3, -30000);
    Amount(percent55, 55000);
    Amount(qty15, 15000);
    return true;
}();

// The widths in the expected strings include the padding: "ABC" in a field of 17 gets 14 spaces,
// "CD" in one of 15 gets 13. The space before a positive amount is the place of its sign, as "
// 5.00" beside "-3.00" shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, Templates,
    ::testing::Values(
        TemplateCase{"TwoDigitsBetweenFontChanges", [] { return PrintfDesign("%F03d02HF01%", 7); }, "[1/0]07[1/0]"},
        TemplateCase{"RightAlignedText", [] { return PrintfDesign("%F01l17S%", "ABC"); },
                     "[1/0]" + std::string(14, ' ') + "ABC"},
        TemplateCase{"TwoValuesOneField", [] { return PrintfDesign("%l05SF04l15S%", "AB", "CD"); },
                     "   AB[3/0]" + std::string(13, ' ') + "CD"},
        TemplateCase{"WholeAmountWithoutDecimals", [] { return PrintfDesign("%iM%|%iM%|%M%", amount5, amount525, amount5); },
                     " 5| 5.25| 5.00"},
        TemplateCase{"ForcedMinus", [] { return PrintfDesign("%mM%|%M%", amount1234, minus3); }, "-12.34|-3.00"},
        TemplateCase{"CutAndPad",
                     [] { return PrintfDesign("%z05S%|%r05S%|%l05S%|%d05L%", "ABCDEFG", "AB", "AB", 42u); },
                     "ABCDE|AB   |   AB|00042"},
        TemplateCase{"FontAtThePoint", [] { return PrintfDesign("%f04M%", amount12345); }, " 123[3/0].45"},
        TemplateCase{"DoubleSizeWithTheNextFont", [] { return PrintfDesign("%ewF01S%", "X"); }, "[1/3]X"},
        TemplateCase{"PercentAndQuantity", [] { return PrintfDesign("%P% %Q%", percent55, qty15); }, " 5.50% 1.500"},
        TemplateCase{"LineFeedAfterANonEmptyValue", [] { return PrintfDesign("%pS%%pS%.", "X", ""); }, "X<LF>."},
        TemplateCase{"FeedDotLines", [] { return PrintfDesign("a%A10%b"); }, "a<feed 10>b"},
        TemplateCase{"TwoPercentSignsPrintNothing", [] { return PrintfDesign("a%%b"); }, "ab"},
        TemplateCase{"PlainTemplate", [] { return PrintfDesign("ИТОГО\r\n"); }, "ИТОГО\r\n"},
        TemplateCase{"CyrillicAroundAField", [] { return PrintfDesign("СМЕНА %l05L% №", 12); }, "СМЕНА    12 №"},
        TemplateCase{"UnknownDirectivesAreIgnored", [] { return PrintfDesign("%G12xyS%", "v"); }, "v"},
        TemplateCase{"MissingArgumentIsAnEmptyValue", [] { return PrintfDesign("[%S%][%L%]", "t"); }, "[t][]"},
        TemplateCase{"ArgumentOfAnotherKindIsNotMisread", [] { return PrintfDesign("[%M%][%S%]", 5, 6); }, "[][]"},
        TemplateCase{"NullTemplate", [] { return PrintfDesign(static_cast<const char*>(nullptr)); }, ""}),
    [](const ::testing::TestParamInfo<TemplateCase>& info) { return std::string(info.param.name); });

TEST_F(DesignPrinter, AfterTheFirstErrorNothingMoreIsPrinted)
{
    // The fault is cleared again before sent() flushes the buffer. Otherwise a leftover "x" or
    // "tail" could be lost to the fault itself, and the empty result would prove nothing.
    sim_->injectSilence(1);
    EXPECT_EQ(PrintfDesign("%F01S%tail", "x"), 9);
    sim_->clearFaults();
    EXPECT_EQ(sent(), "");
}

TEST(DesignFormatters, MoneyPercentPadAndDate)
{
    // -1234500 ten-thousandths give -123.45, and a non-zero last argument takes the place of the
    // minus sign. ZeroPad widens but does not cut: five digits stay as they are at width 3. RdDec2
    // reads two digits and ignores what follows.
    char out[40];
    uint8_t v[8];
    Amount(v, -1234500);
    Money2ToStr(out, v, 0);
    EXPECT_STREQ(out, "-123.45");
    Money2ToStr(out, v, '=');
    EXPECT_STREQ(out, "=123.45");
    Amount(v, 100000);
    Percent2ToStr(out, v, 0);
    EXPECT_STREQ(out, " 10.00%");
    std::strcpy(out, "42");
    ZeroPad(out, 5);
    EXPECT_STREQ(out, "00042");
    ZeroPad(out, 3);
    EXPECT_STREQ(out, "00042");
    EXPECT_EQ(RdDec2("07x"), 7);
    EXPECT_EQ(RdDec2("93"), 93);
    // Day, month, year as a little-endian word (0x07E8 is 2024), hour, minute, second. The seconds
    // are not printed.
    const uint8_t date[7] = {14, 3, 0xE8, 0x07, 10, 5, 0};
    DateToASCII(date, out);
    EXPECT_STREQ(out, "14.03.24 10:05");
}

// ---- Designs ----

TEST(BuiltInDesigns, BlockHeaderAndTheFiveDesigns)
{
    const uint8_t* block = IntrnDesigns();
    EXPECT_EQ(GetLE16(block), INTRN_DESIGNS_SIZE);
    EXPECT_EQ(block[3], 5);
    unsigned sum = 0;
    for (size_t i = 0; i < INTRN_DESIGNS_SIZE; ++i)
        sum += block[i];
    // The byte at offset 2 is chosen so that the whole block, itself included, adds up to a
    // multiple of 256.
    EXPECT_EQ(sum % 256, 0u);
    struct Row {
        uint16_t size;
        bool paper57;
        uint8_t byte3, attributes, reprint;
    } rows[] = {{3539, false, 7, 0, 1}, {3646, false, 2, 1, 0}, {3568, false, 1, 4, 0}, {3611, true, 7, 1, 0},
                {3598, true, 2, 4, 0}};
    // The designs follow the four-byte header without gaps, each one's size leading to the next: 4
    // + 3539 + 3646 + 3568 + 3611 + 3598 = 17966, which must be the size of the block.
    size_t at = 4;
    for (const Row& r : rows) {
        const uint8_t* d = block + at;
        EXPECT_EQ(GetLE16(d), r.size);
        EXPECT_EQ((d[DESIGN_FLAGS] & DESIGN_FLAG_57MM) != 0, r.paper57);
        EXPECT_EQ(d[3], r.byte3);
        EXPECT_EQ(d[DESIGN_ATTRIBUTES], r.attributes);
        EXPECT_EQ(d[DESIGN_VERSION], 2);
        EXPECT_EQ(d[DESIGN_REPRINT_FONT], r.reprint);
        for (size_t e = DESIGN_BLOCKS_OFFSET; e + DESIGN_BLOCK_ENTRY_SIZE <= r.size; e += DESIGN_BLOCK_ENTRY_SIZE)
            EXPECT_LE(GetLE16(d + e + DESIGN_BLOCK_KIND_OFFSET), 85);
        at += r.size;
    }
    EXPECT_EQ(at, INTRN_DESIGNS_SIZE);
}

TEST_F(DesignPrinter, OtherDeviceTypesPrintWithoutADesign)
{
    // SetUp has initialised the printer as type 57, so it is initialised again after the change.
    // The configured number is still taken over, but no design is loaded for it.
    nTypeKKM = 56;
    config[CONFIG_DOC_OPTIONS] = 3;
    Heatprint_Init();
    InitDesigns();
    EXPECT_EQ(CurrentDesign, 3);
    EXPECT_FALSE(GetNewDesign(nullptr));
    EXPECT_EQ(PrintOn57mm, 0);
    EXPECT_EQ(PrintLayer_PaperWidth(), 576);
}

TEST_F(DesignPrinter, BuiltInDesignSetsThePaperOfTypeFiftySeven)
{
    // Design 4 is the fourth row of the table above, for 57 mm paper; design 1 is the first, for
    // the wide paper. Going from 4 to 1 shows that the paper flag and the reprint font are also
    // set back.
    config[CONFIG_DOC_OPTIONS] = 4;
    InitDesigns();
    uint8_t number = 0;
    EXPECT_TRUE(GetNewDesign(&number));
    EXPECT_EQ(number, 4);
    EXPECT_EQ(PrintOn57mm, 1);
    EXPECT_EQ(GetPaperType(), 1);
    EXPECT_EQ(Design[DESIGN_ATTRIBUTES], 1);
    EXPECT_EQ(RecvPrintReFont, 0);
    EXPECT_TRUE(IsDesignLogo(DesignReference(116)));
    EXPECT_FALSE(IsDesignLogo(DesignReference(12)));

    config[CONFIG_DOC_OPTIONS] = 1;
    InitDesigns();
    EXPECT_EQ(PrintOn57mm, 0);
    EXPECT_EQ(RecvPrintReFont, 1);
}

TEST_F(DesignPrinter, FatalStateFallsBackToDesignFour)
{
    config[CONFIG_DOC_OPTIONS] = 2;
    FatalStatus = 0x0002;
    InitDesigns();
    EXPECT_EQ(CurrentDesign, 4);
    EXPECT_TRUE(GetNewDesign(nullptr));
}

namespace {

// A designs block of one loaded design (version `version`), made to add up.
std::vector<uint8_t> OneDesignBlock(uint8_t version, bool goodSum)
{
    std::vector<uint8_t> design(400, 0);
    PutLE16(design.data(), static_cast<uint16_t>(design.size()));
    design[DESIGN_FLAGS] = DESIGN_FLAG_57MM;
    design[DESIGN_ATTRIBUTES] = 0xE3;
    design[DESIGN_VERSION] = version;
    design[DESIGN_REPRINT_FONT] = 2;
    std::vector<uint8_t> block(4 + design.size(), 0);
    std::memcpy(block.data() + 4, design.data(), design.size());
    PutLE16(block.data(), static_cast<uint16_t>(block.size()));
    block[3] = 1;
    unsigned sum = 0;
    for (uint8_t b : block)
        sum += b;
    // Byte 2 is still zero while the sum is taken, so this value brings the total to a multiple of
    // 256. When the low byte of the sum is zero already, 0x100 is cut to 0, which is right too. A
    // bad block is off by one.
    block[2] = static_cast<uint8_t>(0x100 - (sum & 0xFF) + (goodSum ? 0 : 1));
    return block;
}

} // namespace

TEST_F(DesignPrinter, LoadedDesignIsCheckedBeforeUse)
{
    root_.mkdirs("/solum_memory_files");
    // 16 is the number of the first loaded design, the built-in ones being 1 to 5.
    config[CONFIG_DOC_OPTIONS] = 16;

    std::vector<uint8_t> good = OneDesignBlock(2, true);
    ASSERT_EQ(SolumMemory_Write(SOLUM_DESIGNS_ADDRESS, good.data(), static_cast<uint32_t>(good.size())), 0);
    InitDesigns();
    EXPECT_TRUE(GetNewDesign(nullptr));
    EXPECT_EQ(Design[DESIGN_ATTRIBUTES], 0x03);  // bits 5..7 cleared
    EXPECT_EQ(RecvPrintReFont, 2);
    EXPECT_EQ(PrintOn57mm, 1);

    std::vector<uint8_t> bad = OneDesignBlock(2, false);
    SolumMemory_Write(SOLUM_DESIGNS_ADDRESS, bad.data(), static_cast<uint32_t>(bad.size()));
    mark();
    InitDesigns();
    EXPECT_EQ(sent(), "\r\n   ОШИБКА ДИЗАЙНА\r\n");

    // The sum of this block is correct, so it gets as far as the version check and the message
    // differs from that of a damaged block.
    std::vector<uint8_t> old = OneDesignBlock(1, true);
    SolumMemory_Write(SOLUM_DESIGNS_ADDRESS, old.data(), static_cast<uint32_t>(old.size()));
    mark();
    InitDesigns();
    EXPECT_EQ(sent(), "\r\nОШИБКА ВЕРСИИ ДИЗАЙНА 0\r\n");
    EXPECT_EQ(CurrentDesign, 0);
    EXPECT_FALSE(GetNewDesign(nullptr));

    config[CONFIG_DOC_OPTIONS] = 17;  // a second design the block does not hold
    // The good block is put back so that the refusal can come from the number alone: the block's
    // count byte says 1.
    SolumMemory_Write(SOLUM_DESIGNS_ADDRESS, good.data(), static_cast<uint32_t>(good.size()));
    mark();
    InitDesigns();
    EXPECT_EQ(sent(), "\r\n   ОШИБКА ДИЗАЙНА\r\n");

    config[CONFIG_DOC_OPTIONS] = 9;  // between the built-in and the loaded numbers
    mark();
    InitDesigns();
    EXPECT_EQ(sent(), "\r\n   ОШИБКА ДИЗАЙНА\r\n");
}

TEST(DesignUpload, ABlockAsLargeAsTheAreaIsRefused)
{
    EXPECT_EQ(LoadDesigns(7552), 3);
    EXPECT_EQ(LoadDesigns(100000), 3);
}

TEST_F(DesignPrinter, DesignCallsOfThisPrinter)
{
    // The printer has no designs: its strings are accepted, blocks are not.
    EXPECT_EQ(SetDesignString(9, "line"), 0);
    EXPECT_EQ(LoadDesignStrings(), 0);
    EXPECT_EQ(PrintGraphDesign(0x00010002), 9);
    config[CONFIG_PRINT_OPTIONS] = CONFIG_PRINT_OFF_BIT;
    // With printing switched off the same call succeeds, since the printer is not asked.
    EXPECT_EQ(PrintGraphDesign(0x00010002), 0);
}

// ---- Settings that reach the printer ----

namespace {

uint8_t WriteSetting(const std::string& number, const std::string& index, const std::string& value)
{
    // Static because CmdData keeps pointing into it after the return. The fields are joined by
    // 0x1C, so setting 2, index 0, value 4 makes a request of five bytes; the zeros behind it end
    // the last field. Params_Reset comes before the handler so that it does not work on the fields
    // of the previous request.
    static std::vector<uint8_t> buffer;
    std::string request = number + '\x1C' + index + '\x1C' + value;
    buffer.assign(CMD_BUFFER_SIZE, 0);
    std::memcpy(buffer.data(), request.data(), request.size());
    CmdData = buffer.data();
    CmdDataSize = static_cast<uint16_t>(request.size());
    Params_Reset();
    return FnRWConfig(CMD_WRITE_SETTING);
}

} // namespace

TEST_F(DesignPrinter, SettingsOfThePrinterAndTheDesignTakeEffectAtOnce)
{
    root_.mkdirs("/solum_memory_files");
    uint8_t extraSaved[EXTRA_SIZE];
    std::memcpy(extraSaved, Extra, sizeof extraSaved);
    Status = 0x02;  // not fiscalised: header lines may change
    // Counted from here, because SetUp has initialised the printer before. A cleared queue serves
    // as the sign of a new initialisation.
    int queues = sim_->clearQueueCount();
    EXPECT_EQ(WriteSetting("1", "0", "0"), 0);
    EXPECT_EQ(sim_->clearQueueCount(), queues + 1);  // the printer was initialised again

    EXPECT_EQ(WriteSetting("2", "0", "4"), 0);
    EXPECT_EQ(CurrentDesign, 4);
    EXPECT_EQ(PrintOn57mm, 1);
    EXPECT_EQ(WriteSetting("2", "0", "1"), 0);
    EXPECT_EQ(PrintOn57mm, 0);

    // Header and footer lines go to the printer's design strings too; this
    // printer does not keep them, which is accepted.
    EXPECT_EQ(WriteSetting("30", "4", "HEADER"), 0);
    // Index 4 is the first header line kept in Extra, so the text lands at the very start of that
    // area.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Extra + EXTRA_HEADER_LINES)), "HEADER");
    EXPECT_EQ(WriteSetting("31", "0", "FOOTER"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(config + CONFIG_FOOTER_LINES)), "FOOTER");
    EXPECT_EQ(WriteSetting("31", "7", "LAST"), 0);
    EXPECT_EQ(WriteSetting("52", "1", std::string(40, 'R')), 0);
    // A name longer than its place is accepted and cut: 40 characters go in, 30 are kept.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(config + CONFIG_REQUISITE_NAMES)), std::string(30, 'R'));

    config[CONFIG_PRINT_OPTIONS] = CONFIG_PRINT_OFF_BIT;
    EXPECT_EQ(WriteSetting("1", "0", "128"), 0);
    EXPECT_EQ(sim_->clearQueueCount(), queues + 1);  // printing off: the printer is left alone
    Status = 0;
    std::memcpy(Extra, extraSaved, sizeof extraSaved);
}
