// The print layer against the printer simulator on a pty at /dev/ttyS10 of a
// fresh root: line collection, busy retries, paper and readiness checks, the
// wait for the end of printing, header pre-printing, QR rasters, the text
// file of the -d option and the last-printed-document capture.
#include "heatprint.h"

#include "designs.h"
#include "devices.h"
#include "idle_hook.h"
#include "last_printed_doc.h"
#include "led.h"
#include "non_volatile_memory.h"
#include "printsim/printsim.h"
#include "startup.h"
#include "testsupport/running_ticks.h"
#include "testsupport/testroot.h"

#include "heatprint/utf8_to_cp866.h"
#include "platform/ticks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// Printer requests as a short readable text: printed text in UTF-8,
// [font/attributes] for a font change, <LF>, <feed n>, <raster r w h>.
std::string Render(const std::vector<printsim::Request>& requests, size_t from = 0)
{
    // Consecutive 0x11 and 0x12 requests join into one mark such as [1/0]: the first opens the
    // bracket and the second closes it.
    std::string out;
    for (size_t i = from; i < requests.size(); ++i) {
        const printsim::Request& r = requests[i];
        switch (r.code) {
        case 0x10: out += printsim::cp866ToUtf8(r.params.empty() ? "" : r.params[0]); break;
        case 0x11: out += "[" + r.params.at(0); break;
        case 0x12: out += "/" + r.params.at(0) + "]"; break;
        case 0x13: out += "<LF>"; break;
        // Feeds and pictures share request 0x16, so the data decides: hex digits that are all '0'
        // mean a feed. The height arrives in hex, so "1E" shows as <feed 30>, while a raster keeps
        // its fields exactly as sent.
        case 0x16: {
            bool blank = r.params.at(3).find_first_not_of('0') == std::string::npos;
            if (blank)
                out += "<feed " + std::to_string(std::stoul(r.params.at(2), nullptr, 16)) + ">";
            else
                out += "<raster " + r.params.at(0) + " " + r.params.at(1) + " " + r.params.at(2) + ">";
            break;
        }
        // Other codes, among them the 0x14 status request, leave no trace in the text. Tests look
        // for those through count().
        default: break;
        }
    }
    return out;
}

// A CP866 character takes at most three bytes in UTF-8, hence the 3 * n room. The converter gets
// the room in capacity and leaves the written length there. Empty input and a failed conversion
// both give an empty string.
std::string Utf8(const uint8_t* cp866, size_t n)
{
    std::string out(3 * n + 1, '\0');
    uint32_t capacity = static_cast<uint32_t>(out.size());
    if (n == 0 || !convertCP866ToUTF8(&out[0], reinterpret_cast<const char*>(cp866), static_cast<uint32_t>(n), &capacity))
        return std::string();
    out.resize(capacity);
    return out;
}

std::string Capture()
{
    uint8_t* data = nullptr;
    uint16_t size = 0;
    LastPrintedDoc_GetBuffer(&data, &size);
    return Utf8(data, size);
}

// Each test gets its own root and simulator, but config, diagNvr and the type and paper variables
// are globals of the process, so the fixture saves or resets them. root_ is declared before sim_
// and is therefore destroyed after it, which keeps the directory of the simulated port in place.
class PrintLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memcpy(configSaved_, config, sizeof config);
        std::memcpy(diagSaved_, diagNvr, sizeof diagNvr);
        // A blank header and zero print options give every test the same start: bit 7 of the
        // options would switch printing off, and leftover header lines would show up in the cut
        // tests.
        std::memset(config + CONFIG_HEADER_LINES, 0, CONFIG_LINE_WIDTH * CONFIG_HEADER_LINE_COUNT);
        config[CONFIG_PRINT_OPTIONS] = 0;
        nTypeKKM = 56;
        printsim::Options o;
        o.logToStderr = false;
        // The simulator must be running before Heatprint_Init, which is expected to return 1 with
        // a printer present.
        sim_ = std::make_unique<printsim::PrinterSim>(o);
        std::string error;
        ASSERT_TRUE(sim_->start(root_.at("/dev/ttyS10"), &error)) << error;
        Heatprint_API_SetOutput(HEATPRINT_OUTPUT_PRINTER);
        PrintLayer_Reset();
        ASSERT_EQ(Heatprint_Init(), 1);
        LastPrintedDoc_Init();
        StatusLed_Reset();
        // Taken last, so that whatever the initialisation sent stays out of sent() and count().
        mark_ = sim_->requests().size();
    }
    void TearDown() override
    {
        // GoogleTest calls this even after a fatal failure in the test body, so the ticks and the
        // manual mode are put back here and not at the end of the tests that change them.
        ticks_.stop();
        Platform_TicksSetManual(false);
        sim_->stop();
        std::memcpy(config, configSaved_, sizeof config);
        std::memcpy(diagNvr, diagSaved_, sizeof diagNvr);
        nTypeKKM = 56;
        PrintOn57mm = 0;
        VKP80ii = 0;
        PrintLayer_Reset();
        StatusLed_Reset();
    }
    // What was sent since the fixture's mark (or since `from`).
    std::string sent() { return Render(sim_->requests(), mark_); }
    // Refused attempts are recorded as requests too, so the retry tests can read the number of
    // tries here.
    size_t count(uint8_t code)
    {
        size_t n = 0;
        auto r = sim_->requests();
        for (size_t i = mark_; i < r.size(); ++i)
            n += r[i].code == code;
        return n;
    }
    void mark() { mark_ = sim_->requests().size(); }
    void setHeader(size_t line, const std::string& utf8)
    {
        // Converting first makes one character one byte, so the limit below cuts between
        // characters. The row is cleared beforehand so that a shorter text leaves no tail, and the
        // last byte stays zero as the terminator.
        std::string cp = ToCp866(utf8.c_str());
        std::memset(config + CONFIG_HEADER_LINES + CONFIG_LINE_WIDTH * line, 0, CONFIG_LINE_WIDTH);
        std::memcpy(config + CONFIG_HEADER_LINES + CONFIG_LINE_WIDTH * line, cp.data(),
                    std::min(cp.size(), CONFIG_LINE_WIDTH - 1));
    }
    bool ledShowsPrinterTrouble() { return StatusLed_Led().colour() == Led::Both && StatusLed_Led().period() == 1000; }

    TestRoot root_;
    std::unique_ptr<printsim::PrinterSim> sim_;
    size_t mark_ = 0;
    uint8_t configSaved_[CONFIG_SIZE];
    uint8_t diagSaved_[DIAG_NVR_SIZE];
    RunningTicks ticks_;
};

} // namespace

// ---- Line collection ----

TEST_F(PrintLayer, EightyFourCharactersGoAsOneTextAndTheNextStartsANewOne)
{
    // A full buffer is not sent by itself: after 84 characters nothing has gone out, and the 85th
    // pushes them out before it is stored alone.
    for (int i = 0; i < 84; ++i)
        ASSERT_EQ(PrintChar('a'), 0);
    EXPECT_EQ(count(0x10), 0u);
    ASSERT_EQ(PrintChar('b'), 0);
    ASSERT_EQ(count(0x10), 1u);
    EXPECT_EQ(sent(), std::string(84, 'a'));
    ASSERT_EQ(flushCharBuffer(), 0);
    EXPECT_EQ(sent(), std::string(84, 'a') + "b");
}

TEST_F(PrintLayer, ALineEndingWithANewLineIsSentWhenTheNextCharacterComes)
{
    for (char c : std::string("abc\n"))
        PrintChar(static_cast<uint8_t>(c));
    EXPECT_EQ(count(0x10), 0u);
    PrintChar('d');
    EXPECT_EQ(sent(), "abc\n");
    // The 'd' is missing here because it only triggered the sending and now waits in the buffer.
    EXPECT_EQ(sim_->text(), "abc\n");
}

TEST_F(PrintLayer, FormatsAreSourceTextAndWidthsCountPrintedCharacters)
{
    // String arguments must already be CP866: three bytes for three letters make %5s add two
    // spaces. In UTF-8 the same name is six bytes and would get no padding at all.
    std::string name = ToCp866("АБВ");
    ASSERT_EQ(CPrintF("%5s|%-4s|\r\n", name.c_str(), "x"), 0);
    EXPECT_EQ(sent(), "  АБВ|x   |\r\n");
    EXPECT_EQ(Capture(), "  АБВ|x   |\r\n");
}

// The print layer knows neither the last printed document nor the designs:
// the core hands both in as hooks. A stand-in keeper gets the printed bytes
// and a paper source decides the paper of type 57; without them nothing is
// kept and that paper is 80 mm.
std::string g_kept;
void keepByte(uint8_t c) { g_kept += static_cast<char>(c); }
// The return value is the one PrintOn57mm takes: 1 for narrow paper, 0 for wide.
uint8_t paperNarrow() { return 1; }
uint8_t paperWide() { return 0; }
// Puts the core's hooks back however the test ends.
struct CoreHooksBack {
    ~CoreHooksBack()
    {
        PrintLayer_SetPrintedByteKeeper(LastPrintedDoc_PutChar);
        PrintLayer_SetPaperTypeSource(GetPaperType);
    }
};

TEST_F(PrintLayer, PrintedBytesReachTheKeeperAndTypeFiftySevenTakesItsSourcesPaper)
{
    CoreHooksBack back;
    LastPrintedDoc_Reset();
    g_kept.clear();
    PrintLayer_SetPrintedByteKeeper(keepByte);
    ASSERT_EQ(CPrintF("%s\r\n", "AB"), 0);
    PrintLayer_SetPrintedByteKeeper(nullptr);
    ASSERT_EQ(CPrintF("%s\r\n", "CD"), 0);
    EXPECT_EQ(g_kept, "AB\r\n");
    // With another keeper or none set, the usual capture receives nothing, although both lines
    // were printed.
    EXPECT_EQ(Capture(), "");

    const struct {
        uint8_t (*source)();
        uint8_t paper57;
    } papers[] = {{paperNarrow, 1}, {paperWide, 0}, {nullptr, 0}};
    nTypeKKM = 57;
    for (const auto& p : papers) {
        PrintLayer_SetPaperTypeSource(p.source);
        // Starts from the opposite value, so the check passes only if Heatprint_Init really writes
        // the variable. For paperWide it is 1 before the call and must become 0.
        PrintOn57mm = 1 - p.paper57;
        ASSERT_EQ(Heatprint_Init(), 1);
        EXPECT_EQ(PrintOn57mm, p.paper57) << (p.source ? "a source" : "no source");
    }
}

TEST_F(PrintLayer, AttributesMapToThePrinterFontsOfTheDeviceType)
{
    // The high four bits of the attributes come out as the second number, so 0x30 gives 3 and 0x10
    // gives 1. The low bits choose the font, and the choice depends on the type: attributes 0 mean
    // font 1 on type 56 but font 0 on type 57.
    struct Case {
        uint32_t type;
        uint8_t attributes;
        const char* expected;
    } cases[] = {
        {56, 0, "[1/0]"},  {56, 1, "[0/0]"},  {56, 4, "[0/0]"},  {56, 0x30, "[1/3]"}, {57, 0, "[0/0]"},
        {57, 1, "[1/0]"},  {57, 4, "[3/0]"},  {57, 5, "[2/0]"},  {57, 0x10, "[0/1]"}, {57, 9, "[0/0]"},
    };
    for (const Case& c : cases) {
        nTypeKKM = c.type;
        mark();
        EXPECT_EQ(SetAtrib(c.attributes), 0);
        EXPECT_EQ(sent(), c.expected) << c.type << " " << int(c.attributes);
        EXPECT_EQ(currentAttributes, c.attributes);
    }
    // Type 57 is still in force from the last case, so these are its widths in dots.
    EXPECT_EQ(GetFontWidth(0), 13);
    EXPECT_EQ(GetFontWidth(8), 10);
    EXPECT_EQ(GetFontWidth(4), 8);
    EXPECT_EQ(GetFontWidth(6), 24);
    EXPECT_EQ(GetFontWidth(12), 24);
}

TEST_F(PrintLayer, PrintMRestoresTheAttributesInForce)
{
    // Attributes 1 give [0/0] on type 56 while 0 would give [1/0], so the last mark in the
    // expected text tells a true restore from a plain reset.
    SetAtrib(1);
    mark();
    ASSERT_EQ(PrintM(0x30, true, ToCp866("ОШИБКА").c_str()), 0);
    EXPECT_EQ(sent(), "[1/3]ОШИБКА<LF>[0/0]");
    EXPECT_EQ(currentAttributes, 1);
}

// ---- Busy printer ----

TEST_F(PrintLayer, ABusyPrinterIsTriedFiveTimesInAll)
{
    Platform_TicksSetManual(true);  // the 50-ms pauses pass at once
    // Four refusals leave the fifth and last try to succeed; five refusals, as below, use up every
    // try and the call returns 9.
    sim_->injectBufferFull(4);
    EXPECT_EQ(CPrint("ok"), 0);
    EXPECT_EQ(count(0x10), 5u);
    EXPECT_EQ(sim_->text(), "ok");

    mark();
    sim_->injectBufferFull(5);
    EXPECT_EQ(CPrint("lost"), 9);
    EXPECT_EQ(count(0x10), 5u);

    mark();
    sim_->injectBufferFull(5);
    // A feed is a 0x16 raster and follows the same rule of five tries as text.
    EXPECT_EQ(FeedPoints(10), 9);
    EXPECT_EQ(count(0x16), 5u);

    mark();
    sim_->injectBufferFull(1);
    EXPECT_EQ(LineFeed(), 9);  // line feeds are not retried
    EXPECT_EQ(count(0x13), 1u);
}

TEST_F(PrintLayer, ACharacterThatCannotBeFlushedStaysOutAndTheLineIsKept)
{
    Platform_TicksSetManual(true);
    PrintChar('a');
    PrintChar('\n');
    sim_->injectBufferFull(5);
    // Storing 'b' first needs the finished line "a\n" sent. When that fails the line stays in the
    // buffer and 'b' is not added, so a caller that still wants it printed has to pass it again.
    EXPECT_EQ(PrintChar('b'), 9);
    sim_->clearFaults();
    EXPECT_EQ(flushCharBuffer(), 0);
    EXPECT_EQ(sim_->text(), "a\n");
}

// ---- Printer state ----

TEST_F(PrintLayer, NoPaperGivesEightAndTheStatusLed)
{
    Platform_TicksSetManual(true);
    sim_->setNoPaper(true);
    // Code 8 is kept for missing paper; the other printer failures in these tests give 9.
    EXPECT_EQ(TestPrinter(), 8);
    EXPECT_TRUE(ledShowsPrinterTrouble());
    EXPECT_EQ(TestEndPrint(), 8);
    sim_->setNoPaper(false);
    // A successful TestPrinter also clears the trouble signal, so the LED goes back to green
    // without a separate call.
    EXPECT_EQ(TestPrinter(), 0);
    EXPECT_EQ(StatusLed_Led().colour(), Led::Green);
}

TEST_F(PrintLayer, APrinterThatIsNotReadyGivesNineAfterHalfASecond)
{
    ticks_.start();
    sim_->setNotReady(true);
    uint32_t start = Platform_Ticks();
    EXPECT_EQ(TestPrinter(), 9);
    // A tick is 10 ms, so 50 ticks are the half second.
    EXPECT_GE(Platform_Ticks() - start, 50u);
    EXPECT_TRUE(ledShowsPrinterTrouble());
    EXPECT_FALSE(IsPrinterReady());
}

TEST_F(PrintLayer, ASilentPrinterGivesNineWithinOneAnswerWait)
{
    sim_->injectSilence();
    for (auto check : {TestPrinter, TestEndPrint}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(check(), 9);
        // Measured on the real clock because the ticks are not started here. The bound also shows
        // that TestEndPrint gives up on a silent printer at once and does not use its 15-second
        // limit for one that is still printing.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
    }
    EXPECT_TRUE(ledShowsPrinterTrouble());
}

TEST_F(PrintLayer, StillPrintingAfterFifteenSecondsGivesNine)
{
    sim_->holdPrinting(true);
    ticks_.start();
    uint32_t start = Platform_Ticks();
    EXPECT_EQ(TestEndPrint(), 9);
    // 1500 ticks of 10 ms are the 15 seconds.
    EXPECT_GE(Platform_Ticks() - start, 1500u);
}

TEST_F(PrintLayer, TheEndOfPrintingIsAwaited)
{
    sim_->holdPrinting(true);
    ticks_.start();
    // Printing ends once the layer has seen it going on: a fixed real-time
    // pause raced the running ticks' 15-s limit on a loaded machine.
    std::thread release([this] {
        // The deadline lets the thread finish, and join() return, even if no status request ever
        // comes.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls the simulator's record: it tells of a request to nobody.
        while (count(0x14) < 1 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sim_->holdPrinting(false);
    });
    // Must stay a non-fatal check: an ASSERT would leave the function before join(), and
    // destroying a joinable std::thread terminates the program.
    EXPECT_EQ(TestEndPrint(), 0);
    release.join();
    // One request finds the printer still busy and at least one more finds it finished.
    EXPECT_GE(count(0x14), 2u);
}

namespace {

// The hook is a plain function without arguments, so it reaches the simulator through this
// pointer, which is valid only while the fixture that set it lives.
printsim::PrinterSim* idlePrinter = nullptr;
std::atomic<int> idleRuns{0};

// Stands in for the main cycle's work; lets the printer finish on its second run.
void releaseOnSecondRun()
{
    // Testing for exactly 2 releases the printer once. The first run leaves it busy, so the wait
    // has to come back to the hook.
    if (++idleRuns == 2)
        idlePrinter->holdPrinting(false);
}

} // namespace

TEST_F(PrintLayer, WaitingForTheEndOfPrintingRunsTheIdleHook)
{
    // The printer finishes only through the hook: the wait ends only if it runs.
    idlePrinter = sim_.get();
    idleRuns = 0;
    Idle_SetHook(releaseOnSecondRun);
    sim_->holdPrinting(true);
    ticks_.start();
    uint8_t r = TestEndPrint();
    // Removed before the checks, because the hook uses idlePrinter, which dangles after this
    // fixture is gone.
    Idle_SetHook(nullptr);
    EXPECT_EQ(r, 0);
    EXPECT_GE(idleRuns.load(), 2);
}

// ---- The cut ----

TEST_F(PrintLayer, CutPrePrintsTheNextHeaderWaitsAndCounts)
{
    setHeader(0, "ООО РОМАШКА");
    setHeader(1, "г. Москва");
    setHeader(2, "ул. Тверская, 1");
    // The two counters start from different values, so mixing them up would show in the checks.
    PutLE32(diagNvr + DIAG_CUTS, 7);
    PutLE32(diagNvr + DIAG_CUTS_TOTAL, 70);
    ASSERT_EQ(PrintCut(0), 0);
    EXPECT_EQ(sent(), "[1/0]<feed 30>ООО РОМАШКА<LF>г. Москва<LF>");
    EXPECT_GE(count(0x14), 1u);  // the end of printing was awaited
    EXPECT_EQ(GetLE32(diagNvr + DIAG_CUTS), 8u);
    EXPECT_EQ(GetLE32(diagNvr + DIAG_CUTS_TOTAL), 71u);

    // The rest of the header comes with the next document.
    mark();
    // Argument 1 continues after the two lines that the cut has already printed, where 0 starts
    // the header from the top. The blank fourth line prints nothing.
    ASSERT_EQ(PrintHead(1), 0);
    EXPECT_EQ(sent(), "[1/0]ул. Тверская, 1<LF>");
}

TEST_F(PrintLayer, CutWithoutCuttingWaitsButCountsNothing)
{
    PutLE32(diagNvr + DIAG_CUTS, 3);
    ASSERT_EQ(PrintCut(CUT_NO_HEADER | CUT_NO_CUT), 0);
    // Without the header the paper is still moved, by 142 points in two feeds, 100 and then 42.
    EXPECT_EQ(sent(), "<feed 100><feed 42>");
    EXPECT_GE(count(0x14), 1u);
    EXPECT_EQ(GetLE32(diagNvr + DIAG_CUTS), 3u);
}

TEST_F(PrintLayer, HeaderWithOneFilledLineKeepsItsLength)
{
    setHeader(1, "ООО РОМАШКА");
    ASSERT_EQ(PrintHead(0), 0);
    // The blank first line is still sent as a bare line feed, so the pre-printed part stays two
    // lines high.
    EXPECT_EQ(sent(), "[1/0]<feed 30><LF>ООО РОМАШКА<LF>");
}

TEST_F(PrintLayer, HeaderOfTheNarrowModelsFeedsALineFirst)
{
    nTypeKKM = 60;
    ASSERT_EQ(Heatprint_Init(), 1);
    setHeader(0, "ООО РОМАШКА");
    setHeader(1, "г. Москва");
    mark();
    ASSERT_EQ(PrintHead(0), 0);
    // On type 60 a line feed and one header line stand where type 56 prints two header lines, so
    // the second line is not sent by this call.
    EXPECT_EQ(sent(), "[0/0]<LF><feed 30>ООО РОМАШКА<LF>");
}

TEST_F(PrintLayer, LongCentredHeaderLineTakesTheNarrowFontAndIsCut)
{
    nTypeKKM = 57;
    // Set directly and not through Heatprint_Init, which would overwrite it from the paper source.
    PrintOn57mm = 1;
    SetAtrib(0);
    std::string line(44, 'x');
    setHeader(2, line);
    mark();
    ASSERT_EQ(PrintCenter(2), 0);
    EXPECT_EQ(sent(), "[3/0]" + std::string(44, 'x') + "<LF>");  // the registration continuation is empty

    std::memcpy(Reg + REGIST_ADDRESS1_CONT, "yyyyyyyyyyyy", 12);
    // Back to the standard font, so that the second run has to choose the narrow one again.
    SetAtrib(0);
    mark();
    ASSERT_EQ(PrintCenter(2), 0);
    // The line has 44 characters and the continuation 12, 56 together; the limit of 50 leaves room
    // for six of the 'y'.
    EXPECT_EQ(sent(), "[3/0]" + std::string(44, 'x') + "yyyyyy<LF>");  // cut at 50 characters
    // The fixture does not save Reg, so the continuation is cleared here to keep it out of later
    // tests.
    std::memset(Reg + REGIST_ADDRESS1_CONT, 0, REGIST_ADDRESS1_CONT_WIDTH);
}

TEST_F(PrintLayer, NarrowFontOnWidePaperIsIndented)
{
    nTypeKKM = 57;
    SetAtrib(1);  // ten dots: 57 characters a line against 44 of the standard font
    setHeader(3, "ЦЕНТР");
    mark();
    ASSERT_EQ(PrintCenter(3), 0);
    // Six spaces match half of the 13 extra characters, 57 - 44, rounded down. Centring the five
    // letters by their own length would take 26.
    EXPECT_EQ(sent(), "      ЦЕНТР<LF>");
}

// ---- Printing off ----

struct OffCase {
    const char* name;
    uint32_t type;
    uint8_t printMode;
};

// GoogleTest finds this overload by the argument's type and shows the name in place of the raw
// bytes of the structure.
void PrintTo(const OffCase& c, std::ostream* os) { *os << c.name; }

class PrintingOff : public PrintLayer, public ::testing::WithParamInterface<OffCase> {};

TEST_P(PrintingOff, NothingReachesThePrinterAndTheCaptureStillFills)
{
    nTypeKKM = GetParam().type;
    config[CONFIG_PRINT_OPTIONS] = GetParam().printMode;
    // Has to run again after the type or the options change; 0 means there is no printer to drive.
    EXPECT_EQ(Heatprint_Init(), 0);
    mark();
    LastPrintedDoc_Reset();
    EXPECT_EQ(CPrintF("ИТОГО %d\r\n", 5), 0);
    EXPECT_EQ(PrintChar('x'), 0);
    EXPECT_EQ(LineFeed(), 0);
    EXPECT_EQ(FeedPoints(50), 0);
    EXPECT_EQ(SetAtrib(0x30), 0);
    EXPECT_EQ(PrintQrCode("t=1"), 0);
    EXPECT_EQ(PrintCut(0), 0);
    EXPECT_EQ(TestPrinter(), 0);
    EXPECT_EQ(TestEndPrint(), 0);
    EXPECT_FALSE(IsPrinterReady());
    // Compares the whole record, so even a status request would fail the test.
    EXPECT_EQ(sim_->requests().size(), mark_);
    // The format is given in UTF-8 and still comes back intact, unlike %s arguments, which callers
    // convert themselves. LineFeed, the feed, the QR code and the cut add no bytes to the capture.
    EXPECT_EQ(Capture(), "ИТОГО 5\r\nx");
}

INSTANTIATE_TEST_SUITE_P(Modes, PrintingOff,
                         ::testing::Values(OffCase{"ExternalPrinter", 58, 0}, OffCase{"UnknownType", 0, 0},
                                           OffCase{"ModeBit7", 56, 0x80}),
                         [](const ::testing::TestParamInfo<OffCase>& info) { return std::string(info.param.name); });

// ---- QR codes ----

struct QrCase {
    size_t length;
    const char* raster;  // ratio, row bytes, side (hex as sent)
    int margin;          // modules left blank before the symbol
};

void PrintTo(const QrCase& c, std::ostream* os) { *os << c.length << " digits"; }

class QrRaster : public PrintLayer, public ::testing::WithParamInterface<QrCase> {};

TEST_P(QrRaster, SizeRatioAndMarginFollowTheSide)
{
    std::string text(GetParam().length, '7');
    ASSERT_EQ(PrintQrCode(text.c_str()), 0);
    EXPECT_EQ(sent(), std::string("<feed 5><raster ") + GetParam().raster + "><feed 5>");
    std::vector<printsim::Raster> rasters = sim_->rasters();
    // The feeds before and after the symbol are blank rasters and are counted too, so the symbol
    // is the middle one.
    ASSERT_EQ(rasters.size(), 3u);
    const printsim::Raster& qr = rasters[1];
    // The finder pattern's top row starts right after the margin.
    auto dark = [&](int x) { return (qr.bits[size_t(x / 8)] >> (7 - x % 8)) & 1; };
    // The leftmost module is the highest bit of a byte: module 13 is bit 2 of byte 1. The finder
    // pattern is seven modules wide, hence the + 7 below.
    for (int x = 0; x < GetParam().margin; ++x)
        EXPECT_FALSE(dark(x)) << x;
    for (int x = GetParam().margin; x < GetParam().margin + 7; ++x)
        EXPECT_TRUE(dark(x)) << x;
}

// The margin centres the symbol: (48 - 21) / 2 = 13 and (96 - 41) / 2 = 27, rounded down. Ratio
// times width is 384 in both cases. The sides are sent in hex, so 21 appears as 15 and 41 as 29.
INSTANTIATE_TEST_SUITE_P(Sides, QrRaster,
                         ::testing::Values(QrCase{10, "8 6 15", 13},     // side 21: ratio 8, 48 modules
                                           QrCase{220, "4 C 29", 27}));  // side 41: ratio 4, 96 modules

TEST_F(PrintLayer, ATooLargeQrCodeIsAPrinterFailureAndPrintsNothing)
{
    // Lower-case letters need the QR byte mode, eight bits each, so this text takes far more room
    // than as many digits would.
    std::string text(1200, 'z');
    EXPECT_EQ(PrintQrCode(text.c_str()), 9);
    // Not even the leading feed goes out, so a refused code leaves the paper untouched.
    EXPECT_EQ(count(0x16), 0u);
}

// ---- The -d text file ----

TEST_F(PrintLayer, TheTextFileKeepsBoxDrawingAndSigns)
{
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The text file is created in the current directory, so the test moves into its own root
    // first. The directory belongs to the whole process and is put back before the root
    // disappears.
    ASSERT_EQ(::chdir(root_.path().c_str()), 0);
    PrintLayer_UseTextFile();
    const char* lines = "╔═══╗ √ № ■\r\n║ИТОГО║\r\n";
    std::string cp = ToCp866(lines);
    EXPECT_EQ(CPrint(cp.c_str()), 0);
    EXPECT_EQ(LineFeed(), 0);
    EXPECT_EQ(CPrint(""), 0);  // an empty text is not sent (the file would call it busy)
    Heatprint_API_SetOutput(HEATPRINT_OUTPUT_PRINTER);
    std::string file = ReadWholeFile(root_.path() + "/printer_UTF8.txt");
    ASSERT_EQ(::chdir(cwd), 0);
    // The extra newline at the end comes from LineFeed.
    EXPECT_EQ(file, std::string(lines) + "\n");
}

// ---- Capture, battery, cut command ----

TEST(LastPrintedDoc, KeepsPrintableBytesUpToItsSizeAndCutsFromTheFront)
{
    LastPrintedDoc_Init();
    // Six bytes go in and four stay: the control codes 0x1B and 0x07 are dropped, while CR, LF and
    // bytes from 0x80 up, which hold the Cyrillic letters, are kept.
    for (uint8_t c : {uint8_t('A'), uint8_t('\r'), uint8_t('\n'), uint8_t(0x1B), uint8_t(0x07), uint8_t(0x80)})
        LastPrintedDoc_PutChar(c);
    uint8_t* data = nullptr;
    uint16_t size = 0;
    LastPrintedDoc_GetBuffer(&data, &size);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "A\r\n\x80");
    LastPrintedDoc_CutFront(2);
    LastPrintedDoc_GetBuffer(&data, &size);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "\n\x80");
    for (int i = 0; i < 5000; ++i)
        LastPrintedDoc_PutChar('z');
    LastPrintedDoc_GetBuffer(&data, &size);
    EXPECT_EQ(size, LAST_PRINTED_DOC_SIZE);
    // Cutting more than is held empties the buffer and does not wrap the size around.
    LastPrintedDoc_CutFront(60000);
    LastPrintedDoc_GetBuffer(&data, &size);
    EXPECT_EQ(size, 0);
    // Puts a byte in first, so that the reset has something to remove.
    LastPrintedDoc_PutChar('q');
    LastPrintedDoc_Reset();
    LastPrintedDoc_GetBuffer(&data, &size);
    EXPECT_EQ(size, 0);
}

TEST(ThermalHead, BatteryInputAndTheGpioSetUp)
{
    TestRoot root;
    root.writeFile("/sys/class/gpio/export", "");
    root.writeFile("/sys/class/gpio/gpio231/direction", "");
    ThermalHead_HAL_Init();
    EXPECT_EQ(root.readFile("/sys/class/gpio/export"), "231");
    EXPECT_EQ(root.readFile("/sys/class/gpio/gpio231/direction"), "in");

    EXPECT_EQ(ThermalHead_HAL_GetBackupBatteryVoltage(), 0);  // no value file
    root.writeFile("/sys/class/gpio/gpio231/value", "0\n");
    // The input is active low: "0" reads as 3300 and "1" as 0. A missing file or unexpected text
    // also gives 0, so the caller cannot tell these from an absent battery.
    EXPECT_EQ(ThermalHead_HAL_GetBackupBatteryVoltage(), 3300);
    root.writeFile("/sys/class/gpio/gpio231/value", "1\n");
    EXPECT_EQ(ThermalHead_HAL_GetBackupBatteryVoltage(), 0);
    root.writeFile("/sys/class/gpio/gpio231/value", "x");
    EXPECT_EQ(ThermalHead_HAL_GetBackupBatteryVoltage(), 0);
    EXPECT_EQ(ThermalHead_HAL_GetTemperature(), 45);
    // No simulator runs in this test, so the cut command succeeds without a printer.
    EXPECT_EQ(Cutter_Cut(1), 0);
    EXPECT_EQ(Cutter_wasError(), 0);
}

TEST_F(PrintLayer, TheStartupTicketPrintsThroughTheLayer)
{
    StartupTicketInput input;
    const uint8_t date[7] = {5, 3, 0xE8, 0x07, 7, 8, 9};
    std::memcpy(input.date, date, sizeof date);
    PrintCalls calls;
    PrintCall heading;
    heading.text = "\r\n              ДИАГНОСТИКА\r\n";
    calls.push_back(heading);
    // Appends to the same list, so the order of these calls is the order on paper: the heading,
    // the error title in its own font, the message, then the feed.
    PrintErrorInfo(calls, "ОШИБКА МОДУЛЯ ФН\r\n", false);
    PrintCall feed;
    feed.op = PrintOp::FeedPoints;
    feed.points = 50;
    calls.push_back(feed);
    LastPrintedDoc_Reset();
    ASSERT_EQ(PrintStartupTicket(calls), 0);
    EXPECT_EQ(sent(), "\r\n              ДИАГНОСТИКА\r\n[1/3]     ОШИБКА!\r\n[1/0]ОШИБКА МОДУЛЯ ФН\r\n<feed 50>");
    // The capture holds only text: the font changes and the final feed leave nothing in it.
    EXPECT_EQ(Capture(), "\r\n              ДИАГНОСТИКА\r\n     ОШИБКА!\r\nОШИБКА МОДУЛЯ ФН\r\n");

    // The first failure ends the ticket.
    sim_->injectSilence();
    mark();
    EXPECT_EQ(PrintStartupTicket(calls), 9);
    // The record stays at the mark, so none of the later calls of the list reached the simulator
    // after the failure.
    EXPECT_EQ(sim_->requests().size(), mark_);
}
