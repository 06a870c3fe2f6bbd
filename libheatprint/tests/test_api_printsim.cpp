// The printer API against the printer simulator over a real pseudo-terminal
// linked at /dev/ttyS10 of a fresh root: what the API sends lands on the
// simulated paper, and each injected fault gives the API result it should.
#include "heatprint/heatprint_API.h"
#include "heatprint/log.h"

#include "printsim/printsim.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <qrcodegen.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs API calls against a simulated printer and compares the result code with what the simulator
// received. For each test the fixture makes a fresh root, starts the simulator on the port inside
// it and only then initialises the API, which needs the port to be there. Tests inject faults or
// states through sim_, call the API and read back paper text, rasters, attributes or the number of
// requests; an unchanged number proves that a call was refused before sending. The parameterised
// fixtures below add a table of cases to the same setup.
class ApiOnPrinter : public ::testing::Test {
protected:
    void SetUp() override
    {
        printsim::Options o;
        o.logToStderr = false;
        sim_ = std::make_unique<printsim::PrinterSim>(o);
        std::string error;
        ASSERT_TRUE(sim_->start(root_.at("/dev/ttyS10"), &error)) << error;
        Heatprint_API_SetOutput(HEATPRINT_OUTPUT_PRINTER);
        ASSERT_EQ(Heatprint_API_Init("/dev/ttyS10"), 0);
        // Init clears the printer's queue once; the test of Reset counts on from this 1.
        ASSERT_EQ(sim_->clearQueueCount(), 1);
    }
    void TearDown() override { sim_->stop(); }

    size_t requestCount() { return sim_->requests().size(); }

    TestRoot root_;
    std::unique_ptr<printsim::PrinterSim> sim_;
};

} // namespace

TEST_F(ApiOnPrinter, Utf8TextLandsOnThePaper)
{
    // The length passed is in bytes: № and ═ take three each in UTF-8, a Cyrillic letter two. The
    // simulator gives its paper back as UTF-8, whichever call sent the text.
    const std::string line = "Итого: =100.00 №5 ═══\n";
    EXPECT_EQ(Heatprint_API_Print(line.data(), static_cast<uint32_t>(line.size())), 0);
    EXPECT_EQ(Heatprint_API_PrintCp866("\x8A\xA0\xE1\xE1\xA0", 5), 0);  // "Касса"
    EXPECT_EQ(Heatprint_API_LineFeed(), 0);
    EXPECT_EQ(sim_->text(), line + "Касса\n");
    EXPECT_TRUE(sim_->errors().empty());
}

TEST_F(ApiOnPrinter, TextOf2048BytesIsSentAndOneMoreIsNot)
{
    std::string text(2048, 'x');
    EXPECT_EQ(Heatprint_API_PrintCp866(text.data(), 2048), 0);
    size_t before = requestCount();
    // ASCII has the same length in UTF-8 and CP866, so this one text tests the limit of both
    // calls.
    text += 'x';
    EXPECT_EQ(Heatprint_API_PrintCp866(text.data(), 2049), 3);
    EXPECT_EQ(Heatprint_API_Print(text.data(), 2049), 3);
    EXPECT_EQ(requestCount(), before);
}

TEST_F(ApiOnPrinter, FontAndAttributesReachThePrinter)
{
    // The five flags after the font are bits 0 to 4 of the attributes: 1, 1, 0, 0, 1 is 0x01 +
    // 0x02 + 0x10 = 0x13, and 0, 0, 1, 1, 0 further down is 0x04 + 0x08 = 0x0C.
    EXPECT_EQ(Heatprint_API_SetFontAttributes(2, 1, 1, 0, 0, 1), 0);
    EXPECT_EQ(sim_->font(), 2);
    EXPECT_EQ(sim_->attributes(), 0x13);
    EXPECT_EQ(Heatprint_API_SetAttributes(0, 0, 1, 1, 0), 0);
    EXPECT_EQ(sim_->attributes(), 0x0C);
    EXPECT_EQ(Heatprint_API_SetFont(1), 0);
    EXPECT_EQ(sim_->font(), 1);
    EXPECT_EQ(Heatprint_API_SetFont(7), 3);  // the printer refuses an unknown font
    EXPECT_EQ(Heatprint_API_Reset(), 0);
    EXPECT_EQ(sim_->clearQueueCount(), 2);
    EXPECT_EQ(sim_->font(), 1);
    EXPECT_EQ(sim_->attributes(), 0);
}

TEST_F(ApiOnPrinter, SetFontAttributesGoesOnAfterARefusedFont)
{
    // The result is 0 although the font is refused, and the second flag still arrives as bit 1.
    EXPECT_EQ(Heatprint_API_SetFontAttributes(9, 0, 1, 0, 0, 0), 0);
    EXPECT_EQ(sim_->attributes(), 0x02);
}

TEST_F(ApiOnPrinter, FeedPointsSendsBlankRastersOfAtMostHundredLines)
{
    EXPECT_EQ(Heatprint_API_FeedPoints(0), 0);
    EXPECT_TRUE(sim_->rasters().empty());
    EXPECT_EQ(Heatprint_API_FeedPoints(250), 0);
    auto rasters = sim_->rasters();
    ASSERT_EQ(rasters.size(), 3u);
    // 250 lines split into 100 + 100 + 50. Each raster is one byte wide, so it has as many zero
    // bytes as lines.
    const int heights[] = {100, 100, 50};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rasters[i].ratio, 1);
        EXPECT_EQ(rasters[i].widthBytes, 1);
        EXPECT_EQ(rasters[i].height, heights[i]);
        EXPECT_EQ(rasters[i].bits, std::vector<uint8_t>(size_t(heights[i]), 0));
    }
}

TEST_F(ApiOnPrinter, PictureRasterArrivesExactly)
{
    std::vector<uint8_t> bitmap(72 * 28);
    // 37 is odd, so the pattern runs through all 256 byte values before it repeats, and the 28
    // rows all begin differently (11, 115, ...). A swapped row or a byte value lost on the way
    // would show.
    for (size_t i = 0; i < bitmap.size(); ++i)
        bitmap[i] = static_cast<uint8_t>(i * 37 + 11);
    EXPECT_EQ(Heatprint_API_PrintGraphic(0, 72, 28, bitmap.data()), 0);
    auto rasters = sim_->rasters();
    ASSERT_EQ(rasters.size(), 1u);
    EXPECT_EQ(rasters[0].ratio, 0);
    EXPECT_EQ(rasters[0].widthBytes, 72);
    EXPECT_EQ(rasters[0].height, 28);
    EXPECT_EQ(rasters[0].bits, bitmap);

    // One row more no longer fits one packet: refused before sending.
    size_t before = requestCount();
    bitmap.resize(72 * 29);
    EXPECT_EQ(Heatprint_API_PrintGraphic(0, 72, 29, bitmap.data()), 3);
    EXPECT_EQ(requestCount(), before);
}

namespace {

// The margin is half of what the symbol leaves free in its row, rounded down: 6 bytes are 48 dots,
// and (48 - 21) / 2 gives 13. Likewise (72 - 37) / 2 gives 17 and (96 - 41) / 2 gives 27.
struct QrCase {
    const char* text;
    int side;
    int ratio;
    int margin;
    int rowBytes;
};

class QrOnPrinter : public ApiOnPrinter, public ::testing::WithParamInterface<QrCase> {};

} // namespace

TEST_P(QrOnPrinter, RasterHasTheRatioMarginAndModules)
{
    const QrCase& q = GetParam();
    EXPECT_EQ(Heatprint_API_PrintQrCode(q.text, static_cast<uint32_t>(std::strlen(q.text))), 0);
    auto rasters = sim_->rasters();
    ASSERT_EQ(rasters.size(), 3u);
    for (size_t blank : {0u, 2u}) {
        EXPECT_EQ(rasters[blank].ratio, 1);
        EXPECT_EQ(rasters[blank].height, 5);
    }
    const printsim::Raster& r = rasters[1];
    EXPECT_EQ(r.height, q.side);
    EXPECT_EQ(r.ratio, q.ratio);
    EXPECT_EQ(r.widthBytes, q.rowBytes);

    // The same symbol, module for module, shifted right by the margin.
    std::vector<uint8_t> code(qrcodegen_BUFFER_LEN_MAX), temp(qrcodegen_BUFFER_LEN_MAX);
    // The encoder picks the mask itself here, so the printed symbol matches only if it carries the
    // same mask.
    ASSERT_TRUE(qrcodegen_encodeText(q.text, temp.data(), code.data(), qrcodegen_Ecc_MEDIUM, 1, 40,
                                     qrcodegen_Mask_AUTO, false));
    ASSERT_EQ(qrcodegen_getSize(code.data()), q.side);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.widthBytes * 8; ++x) {
            // The leftmost dot is the top bit of its byte. The loop covers the whole row, so the
            // margins are checked to be blank too.
            bool dot = r.bits[size_t(y) * r.widthBytes + x / 8] & (0x80 >> (x % 8));
            int c = x - q.margin;
            bool module = c >= 0 && c < q.side && qrcodegen_getModule(code.data(), c, y);
            ASSERT_EQ(dot, module) << "row " << y << " dot " << x;
        }
}

// Sides 21, 37 and 41 are versions 1, 5 and 6, as side = 17 + 4 * version.
INSTANTIATE_TEST_SUITE_P(
    Sides, QrOnPrinter,
    ::testing::Values(QrCase{"1", 21, 8, 13, 6},
                      QrCase{"t=20240115T1030&s=1234.50&fn=9999078900001234&i=12345&fp=1234567890&n=1", 37, 5,
                             17, 9},
                      QrCase{"t=20240115T1030&s=1234.50&fn=9999078900001234&i=12345&fp=1234567890&n=1&fiscal-sign-copy=0123456789",
                             41, 4, 27, 12}));

TEST_F(ApiOnPrinter, QrCodeAboveNinetySixModulesIsRefused)
{
    std::string text(1000, 'a');  // needs version 21 or more at level M
    EXPECT_EQ(Heatprint_API_PrintQrCode(text.data(), static_cast<uint32_t>(text.size())), 3);
    EXPECT_TRUE(sim_->rasters().empty());
}

TEST_F(ApiOnPrinter, StateFlagsFromThePrinter)
{
    PrinterInfo info;
    EXPECT_EQ(Heatprint_API_GetPrinterInfo(&info), 0);
    EXPECT_EQ(info.printingFlag, 0);
    EXPECT_EQ(info.printBlockedNoPaper, 0);
    EXPECT_EQ(info.isPaperDetected, 1);
    EXPECT_EQ(info.notReadyFlag, 0);

    sim_->setNoPaper(true);
    sim_->holdPrinting(true);
    sim_->setOverheat(true);
    sim_->setNotReady(true);
    EXPECT_EQ(Heatprint_API_GetPrinterInfo(&info), 0);
    EXPECT_EQ(info.printingFlag, 1);
    EXPECT_EQ(info.printBlockedOverheat, 1);
    EXPECT_EQ(info.printBlockedNoPaper, 1);
    EXPECT_EQ(info.isPaperDetected, 0);
    EXPECT_EQ(info.reserved, 0);
    EXPECT_EQ(info.notReadyFlag, 1);

    sim_->setStateFlagCount(4);  // no fifth flag: not-ready reads as 0
    EXPECT_EQ(Heatprint_API_GetPrinterInfo(&info), 0);
    // The same struct held 1 here a moment ago, so the 0 is written by the call, not left over.
    EXPECT_EQ(info.notReadyFlag, 0);

    sim_->setStateFlagCount(3);
    EXPECT_EQ(Heatprint_API_GetPrinterInfo(&info), 4);
}

TEST_F(ApiOnPrinter, TextWaitsWhilePaperIsOut)
{
    sim_->setNoPaper(true);
    // The printer accepts the text and holds it: the result is 0 with nothing on the paper yet,
    // and printingFlag shows that text is waiting.
    EXPECT_EQ(Heatprint_API_PrintCp866("abc\n", 4), 0);
    EXPECT_EQ(sim_->text(), "");
    PrinterInfo info;
    EXPECT_EQ(Heatprint_API_GetPrinterInfo(&info), 0);
    EXPECT_EQ(info.printingFlag, 1);
    sim_->setNoPaper(false);
    EXPECT_EQ(sim_->text(), "abc\n");
}

namespace {

// What one text printed writes on standard output: nothing of its course at
// the default level, all of it at debug level, and a refusal at either.
TEST_F(ApiOnPrinter, CourseLinesOnlyAtDebugLevelFaultLinesAlways)
{
    ASSERT_EQ(Log_GetLevel(), 6);
    const std::string course =
        "WARN API function PrintCp866 called\n"
        "WARN Exchange OK. Packet received: ";
    const std::string ok = "WARN Check Response. Response OK\nWARN Print OK\n";
    const std::string refused = "WARN Check Response. Buffer full\nWARN Print Error\n";
    struct Case {
        int level;
        bool bufferFull;
        bool courseWritten;
    } cases[] = {{6, false, false}, {7, false, true}, {6, true, false}, {7, true, true}};
    for (const Case& c : cases) {
        Log_SetLevel(c.level);
        if (c.bufferFull)
            sim_->injectBufferFull(1);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(Heatprint_API_PrintCp866("a", 1), c.bufferFull ? 1 : 0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // Set back before the checks: ASSERT_GE leaves the function at once, and the level would
        // carry over into later tests.
        Log_SetLevel(6);
        // At level 6 without a fault this is empty, so the last check asks for no output at all.
        // The reference keeps the temporary string alive through the loop body.
        const std::string& end = c.bufferFull ? refused : (c.courseWritten ? ok : std::string());
        SCOPED_TRACE(std::to_string(c.level) + (c.bufferFull ? " buffer full" : " ok") + ":\n" + out);
        EXPECT_EQ(c.courseWritten, out.rfind(course, 0) == 0);
        // Without this the subtraction below could wrap, and substr would throw.
        ASSERT_GE(out.size(), end.size());
        EXPECT_EQ(end, out.substr(out.size() - end.size()));
        // At debug level the received packet stands between the course and the end, and its text
        // is not compared.
        if (!c.courseWritten) {
            EXPECT_EQ(end, out);
        }
    }
}

struct FaultCase {
    const char* name;
    void (*inject)(printsim::PrinterSim&);
    int expected;
};

class FaultOnPrinter : public ApiOnPrinter, public ::testing::WithParamInterface<FaultCase> {};

} // namespace

TEST_P(FaultOnPrinter, PrintGivesTheApiResult)
{
    GetParam().inject(*sim_);
    EXPECT_EQ(Heatprint_API_PrintCp866("x", 1), GetParam().expected);
    // The next request is answered normally again.
    sim_->clearFaults();
    EXPECT_EQ(Heatprint_API_LineFeed(), 0);
}

// Buffer full is a refusal in a valid answer and gives 1; the other three leave no usable answer
// and give 2. The names become part of the gtest names, which allow only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    All, FaultOnPrinter,
    ::testing::Values(FaultCase{"buffer_full", [](printsim::PrinterSim& s) { s.injectBufferFull(1); }, 1},
                      FaultCase{"bad_crc", [](printsim::PrinterSim& s) { s.injectBadCrc(1); }, 2},
                      FaultCase{"wrong_code", [](printsim::PrinterSim& s) { s.injectWrongCode(1); }, 2},
                      FaultCase{"silence", [](printsim::PrinterSim& s) { s.injectSilence(1); }, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiOnPrinter, BufferFullPassesAfterItEmpties)
{
    // Each refused call uses up one injected fault, so the third passes. The single "a" on the
    // paper shows that refused text is not printed later.
    sim_->injectBufferFull(2);
    EXPECT_EQ(Heatprint_API_PrintCp866("a", 1), 1);
    EXPECT_EQ(Heatprint_API_PrintCp866("a", 1), 1);
    EXPECT_EQ(Heatprint_API_PrintCp866("a", 1), 0);
    EXPECT_EQ(sim_->text(), "a");
}

TEST_F(ApiOnPrinter, VersionAndBurnParameters)
{
    uint32_t version = 0;
    EXPECT_EQ(Heatprint_API_GetFirmwareVersion(&version), 0);
    EXPECT_EQ(version, 0x0103u);
    EXPECT_EQ(Heatprint_API_SetBurnParameters(5, 0x1234), 0);
    EXPECT_EQ(sim_->burnParameters(), (std::vector<uint32_t>{5, 0x1234}));
}

TEST_F(ApiOnPrinter, Reboot)
{
    EXPECT_EQ(Heatprint_API_Reboot(1), 0);
    EXPECT_EQ(sim_->rebootCount(), 1);

    // A garbled answer that still says "done" is no proof of a reboot.
    sim_->injectBadCrc(1);
    EXPECT_EQ(Heatprint_API_Reboot(0), 2);

    // A printer that goes quiet while it restarts is fine.
    sim_->injectSilence(1);
    EXPECT_EQ(Heatprint_API_Reboot(0), 0);

    size_t before = requestCount();
    EXPECT_EQ(Heatprint_API_Reboot(2), 3);
    EXPECT_EQ(requestCount(), before);
}

TEST_F(ApiOnPrinter, NoPortMeansNoAnswer)
{
    // Reboot accepts silence from a printer, but with the simulator gone it gives 2 like any other
    // call. TearDown calls stop() again, so a second stop has to be harmless.
    sim_->stop();
    EXPECT_EQ(Heatprint_API_LineFeed(), 2);
    EXPECT_EQ(Heatprint_API_Reboot(0), 2);
}
