// The simulator's own packet reading and its model of the printer, driven
// body by body without a pty.
#include "printsim/printsim.h"
#include "printsim/wire.h"

#include <gtest/gtest.h>

using namespace printsim;

namespace {

// Checks packet bodies and the printer model without a device: a request body goes into
// PrinterSim::handleBody and the returned body is decoded and compared. Body builds requests and
// Answer decodes replies, so most model tests speak in codes and parameters instead of raw text.
// Quiet gives a test its own simulator, and state such as flags, font and printed text builds up
// from request to request, so the order of calls within a test matters. The paper tests skip the
// packets and drive Paper directly.
std::string Body(uint8_t code, std::vector<std::string> params = {}) { return encodeBody(code, params); }

// The answer's code and parameters, checked for a good CRC.
Decoded Answer(PrinterSim& sim, const std::string& body)
{
    Decoded d = decodeBody(sim.handleBody(body));
    EXPECT_TRUE(d.ok) << d.error;
    return d;
}

PrinterSim Quiet()
{
    Options o;
    o.logToStderr = false;
    return PrinterSim(o);
}

} // namespace

TEST(PrintsimWire, CrcAndTheLineFeedExample)
{
    EXPECT_EQ(crc8("123456789"), 0xF7);
    // With no parameters a body is two hex digits of code and two of CRC: 13, then 51. With "0"
    // the digits of the parameter stand between them: 13, 0, 8A.
    EXPECT_EQ(encodeBody(0x13, {}), "1351");
    EXPECT_EQ(encodeBody(0x13, {"0"}), "1308A");
}

TEST(PrintsimWire, DecodesParametersAndRefusesBadBodies)
{
    Decoded d = decodeBody(encodeBody(0x16, {"1", "1", "2", "00ff"}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.code, 0x16);
    EXPECT_EQ(d.params, (std::vector<std::string>{"1", "1", "2", "00ff"}));

    EXPECT_FALSE(decodeBody("135").ok);
    std::string bad = encodeBody(0x10, {"abc"});
    // The replacement digit always differs from the old one, so the CRC is sure to be wrong:
    // "1351" would become "1350".
    bad.back() = bad.back() == '0' ? '1' : '0';
    d = decodeBody(bad);
    EXPECT_FALSE(d.ok);
    // The code stays readable under a bad CRC, which lets the simulator name it in its error
    // answer.
    EXPECT_TRUE(d.codeKnown);
    EXPECT_NE(d.error.find("CRC"), std::string::npos);

    EXPECT_EQ(parseNumber("ff"), 255u);
    // Nine hex digits do not fit in 32 bits.
    EXPECT_FALSE(parseNumber("123456789"));
    EXPECT_FALSE(parseNumber(""));
    EXPECT_FALSE(parseHexBytes("abc"));
    EXPECT_EQ(parseHexBytes("0AfF"), (std::vector<uint8_t>{0x0A, 0xFF}));
}

TEST(PrintsimModel, UnknownOrBrokenRequestsGetAnErrorAndALogLine)
{
    PrinterSim sim = Quiet();
    Decoded d = Answer(sim, Body(0x99));
    EXPECT_EQ(d.code, 0x99);
    EXPECT_EQ(d.params, std::vector<std::string>{"3"});

    std::string bad = Body(0x13);
    bad.back() = bad.back() == '0' ? '1' : '0';
    d = Answer(sim, bad);
    EXPECT_EQ(d.code, 0x13);
    EXPECT_EQ(d.params, std::vector<std::string>{"1"});

    // Two bytes per row times two rows needs four bytes of bits, and "00" is one.
    d = Answer(sim, Body(0x16, {"1", "2", "2", "00"}));  // 1 byte for 2x2
    EXPECT_EQ(d.params, std::vector<std::string>{"1"});
    d = Answer(sim, Body(0x11, {"4"}));
    EXPECT_EQ(d.params, std::vector<std::string>{"1"});
    d = Answer(sim, Body(0x12, {"20"}));
    EXPECT_EQ(d.params, std::vector<std::string>{"1"});
    d = Answer(sim, Body(0xFF, {"2"}));
    EXPECT_EQ(d.params, std::vector<std::string>{"1"});
    // One line for each of the six refused requests above.
    EXPECT_EQ(sim.errors().size(), 6u);
    EXPECT_TRUE(sim.rasters().empty());
}

TEST(PrintsimModel, StateAnswerFollowsTheFlags)
{
    PrinterSim sim = Quiet();
    EXPECT_EQ(Answer(sim, Body(0x14)).params, (std::vector<std::string>{"0", "0", "0", "0", "1", "0"}));
    sim.setNoPaper(true);
    // The first parameter is the result and the rest are flags, so four flags make five parameters
    // where the default made six.
    sim.setStateFlagCount(4);
    EXPECT_EQ(Answer(sim, Body(0x14)).params, (std::vector<std::string>{"0", "0", "0", "1", "0"}));
    Answer(sim, Body(0x13));  // waits for paper
    EXPECT_EQ(Answer(sim, Body(0x14)).params, (std::vector<std::string>{"0", "1", "0", "1", "0"}));
    Answer(sim, Body(0x15));  // clearing the queue drops it
    EXPECT_EQ(Answer(sim, Body(0x14)).params, (std::vector<std::string>{"0", "0", "0", "1", "0"}));
    sim.setNoPaper(false);
    // Paper is back and still nothing prints, so the line feed was dropped and not merely held.
    EXPECT_EQ(sim.text(), "");
}

TEST(PrintsimModel, FaultsShapeTheAnswers)
{
    PrinterSim sim = Quiet();
    sim.injectSilence(1);
    // This line feed is not printed either: three are sent and the final text holds two.
    EXPECT_EQ(sim.handleBody(Body(0x13)), "");
    sim.injectWrongCode(1);
    EXPECT_EQ(Answer(sim, Body(0x13)).code, 0x14);
    sim.injectBadCrc(1);
    EXPECT_FALSE(decodeBody(sim.handleBody(Body(0x13))).ok);
    sim.injectBufferFull(1);
    EXPECT_EQ(Answer(sim, Body(0x10, {"a"})).params, std::vector<std::string>{"2"});
    EXPECT_EQ(Answer(sim, Body(0x14)).params[0], "0");  // state is not a printing request
    EXPECT_EQ(Answer(sim, Body(0x10, {"b"})).params, std::vector<std::string>{"0"});
    // Two of the line feeds were printed (wrong code and bad CRC answers still print).
    EXPECT_EQ(sim.text(), "\n\nb");
}

TEST(PrintsimModel, VersionRebootAndBurnParameters)
{
    Options o;
    o.logToStderr = false;
    o.firmwareVersion = 0x2A;
    PrinterSim sim(o);
    EXPECT_EQ(Answer(sim, Body(0xFE)).params, (std::vector<std::string>{"0", "2A"}));
    Answer(sim, Body(0x11, {"3"}));
    Answer(sim, Body(0x12, {"1F"}));
    EXPECT_EQ(sim.font(), 3);
    EXPECT_EQ(sim.attributes(), 0x1F);
    // Font and attributes were set to non-zero values first, so that the reset to 0 is visible.
    EXPECT_EQ(Answer(sim, Body(0xFF, {"1"})).params, std::vector<std::string>{"0"});
    EXPECT_EQ(sim.rebootCount(), 1);
    EXPECT_EQ(sim.font(), 0);
    EXPECT_EQ(sim.attributes(), 0);
    // Parameters are hexadecimal: "64" arrives as 100.
    Answer(sim, Body(0x17, {"3", "64"}));
    EXPECT_EQ(sim.burnParameters(), (std::vector<uint32_t>{3, 0x64}));
}

TEST(PrintsimPaper, DecodesCp866AndBreaksLinesAtThePaperWidth)
{
    EXPECT_EQ(cp866ToUtf8("\x80\xAF\xE0\xEF\xF0\xFC\xB0\xCD\xFF"), "АпряЁ№░═\u00A0");
    Paper paper(100);  // font 1 cells are 10 dots: ten to a line
    paper.printText(std::string(12, 'a'), 1, 0);
    // The five 20-dot cells of a line are shared by two calls: b and four c fill it, and the last
    // two c wrap.
    paper.printText("\nb", 1, 0x02);  // double width: 20 dots
    paper.printText("cccccc", 1, 0x02);
    EXPECT_EQ(paper.text(), "aaaaaaaaaa\naa\nbcccc\ncc");
}

TEST(PrintsimPaper, RasterIsDrawnDotForDotAtItsRatio)
{
    Paper paper(32);
    Raster r;
    r.ratio = 2;
    r.widthBytes = 1;
    r.height = 2;
    // The highest bit is the leftmost dot. At ratio 2, 0x81 blackens x 0-1 and 14-15 on rows 0-1,
    // and 0x40 blackens x 2-3 on rows 2-3.
    r.bits = {0x81, 0x40};
    paper.printRaster(r);
    Image img = paper.render();
    ASSERT_EQ(img.width, 32);
    ASSERT_EQ(img.height, 4);
    auto black = [&](int x, int y) { return img.gray[size_t(y) * img.width + x] == 0; };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 32; ++x) {
            // Dividing by the ratio maps a dot back to its source bit; columns from 16 on lie
            // right of the raster and must stay white.
            int bit = x / 2, row = y / 2;
            bool expected = bit < 8 && (r.bits[size_t(row)] & (0x80 >> bit));
            ASSERT_EQ(black(x, y), expected) << x << "," << y;
        }
}
