// The scales facade and both protocols against the scale simulator on a
// pseudo-terminal in a fresh root: the frames written, the answers read, the
// conversions into grams, the scales' error texts and the failed exchanges.
#include "EncodeConvertor.h"
#include "log_root_test.h"
#include "node_resolver.h"
#include "pos2.h"
#include "platform/ticks.h"
#include "scaleProtocolMassak.h"
#include "scaleProtocolPos2.h"
#include "scales.h"
#include "scalesim/scalesim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;
using WeightParam = ScaleProtocolInterface::WeightParam;

// Holds the facade under test and the simulator it talks to. No scale is present until a test
// calls plug().
class ScalesTest : public LogRootTest {
protected:
    void TearDown() override
    {
        // The simulator works inside the test root, so it is stopped before the base class
        // finishes with that root. The shared resolver is released for the same reason.
        sim_.reset();
        NodeConflictResolver::releaseInstance();
        LogRootTest::TearDown();
    }
    // Starts a simulator on the given node and lets the facade find it. The isConnected() call is
    // part of the setup: tests use scaleKind and getProtocol() right after plug() and rely on the
    // protocol chosen there.
    scalesim::ScaleSim& plug(scalesim::Kind kind, int node = 0)
    {
        root_.mkdirs("/dev");
        sim_ = std::make_unique<scalesim::ScaleSim>(scalesim::Config{root_.path(), node, kind});
        EXPECT_TRUE(sim_->Start()) << sim_->error();
        EXPECT_TRUE(scales_.isConnected());
        return *sim_;
    }
    std::unique_ptr<scalesim::ScaleSim> sim_;
    Scales scales_;
};

TEST_F(ScalesTest, NoScaleGivesTheNoConnectionLinesAndNoProtocol)
{
    EXPECT_FALSE(scales_.isConnected());
    WeightParam w;
    EXPECT_FALSE(scales_.getWeight(w));
    EXPECT_TRUE(logged("Null ptr"));
    // The lines for a missing connection come with code 0, so the code alone does not tell that
    // something is wrong.
    EXPECT_EQ(scales_.getScaleErr().lines, ScaleProtocolInterface::noConnectionLines());
    EXPECT_EQ(scales_.getScaleErr().code, 0);
}

TEST_F(ScalesTest, MassakFramesAreThoseOfTheProtocol)
{
    scalesim::ScaleSim& sim = plug(scalesim::Kind::Massak);
    EXPECT_EQ(scales_.scaleKind, 2);
    EXPECT_EQ(scales_.getProtocol()->getVersion(), "MK 100.2");
    WeightParam w;
    // Called on the protocol directly, so that each command stands for one frame in the count
    // below.
    ASSERT_TRUE(scales_.getProtocol()->cmdGetWeight(w));
    ASSERT_TRUE(scales_.getProtocol()->cmdSetTare(1000));
    EXPECT_EQ(sim.Tare(), 1000);
    // The simulator records a frame once its answer is on the line.
    ASSERT_TRUE(sim.WaitFrames(2, 10000));
    const auto frames = sim.Frames();
    ASSERT_EQ(frames.size(), 2u);
    // Three header bytes, a two-byte length with the low byte first, the command and a two-byte
    // checksum. The length 1 covers the command 23 alone, not the checksum.
    EXPECT_EQ(frames[0], (Bytes{0xF8, 0x55, 0xCE, 0x01, 0x00, 0x23, 0x23, 0x00}));
    // Length 5 is the command A3 with a four-byte tare. 1000 is 0x3E8 and goes out low byte first
    // as E8 03 00 00.
    EXPECT_EQ(frames[1], (Bytes{0xF8, 0x55, 0xCE, 0x05, 0x00, 0xA3, 0xE8, 0x03, 0x00, 0x00, 0xB4, 0x4D}));
}

TEST_F(ScalesTest, MassakDivisionCodesGiveGrams)
{
    // Raw value and division code give whole grams: 98760 with code 0 is 987, the rest being cut
    // off, while 15 becomes 150, 1500 and 15000 with codes 2, 3 and 4. Code 7 is unknown: the raw
    // 15 is kept, the reading still succeeds and only the log tells.
    struct Case {
        int8_t division;
        int32_t raw;
        int64_t grams;
        bool divisionError;
    };
    // Code 0 divides by 100, not 10.
    const Case cases[] = {{0, 98760, 987, false}, {1, 1500, 1500, false}, {2, 15, 150, false},
                          {3, 15, 1500, false},   {4, 15, 15000, false},  {7, 15, 15, true}};
    scalesim::ScaleSim& sim = plug(scalesim::Kind::Massak);
    for (const Case& c : cases) {
        sim.SetWeight(c.raw, c.division);
        WeightParam w;
        ASSERT_TRUE(scales_.getWeight(w)) << int(c.division);
        EXPECT_EQ(w.weight, c.grams) << int(c.division);
        EXPECT_EQ(w.division, c.division);
        EXPECT_TRUE(w.stable);
        // The log is not cleared between the rows, so the row that logs the error has to stay the
        // last one.
        EXPECT_EQ(logged("Error division value!!!"), c.divisionError) << int(c.division);
    }
}

TEST_F(ScalesTest, MassakZeroTareNameAndParameters)
{
    scalesim::ScaleSim& sim = plug(scalesim::Kind::Massak);
    sim.SetWeight(40, 1);
    ASSERT_TRUE(scales_.setZero());
    ASSERT_TRUE(sim.WaitFrames(1, 10000));
    // Byte 5 is the command, behind three bytes of header and two of length.
    EXPECT_EQ(sim.Frames().back()[5], 0x72);
    EXPECT_TRUE(sim.Zeroed());
    WeightParam w;
    ASSERT_TRUE(scales_.getWeight(w));
    EXPECT_TRUE(w.zero);
    EXPECT_EQ(w.weight, 0);

    ASSERT_TRUE(scales_.setTare(200));
    ASSERT_TRUE(scales_.getWeight(w));
    EXPECT_TRUE(w.net);
    EXPECT_EQ(w.tare, 200);

    sim.SetName(4711, "MK-6.2-A21");
    ScaleProtocolInterface::ID_NAME idName;
    ASSERT_TRUE(scales_.getName(idName));
    EXPECT_EQ(idName, (ScaleProtocolInterface::ID_NAME{4711, "MK-6.2-A21"}));

    // The label in front of each value is cut off, so "Max 15.000kg" gives "15.000kg" and
    // "Code=77" gives "77". The last two texts have no label and are taken as they come.
    sim.SetParams({"Max 15.000kg", "Min 0.040kg", "e=0.005kg", "T=6kg", "Fix=0", "Code=77", "v1.02", "A5C3"});
    ScaleProtocolInterface::ScaleParam p;
    ASSERT_TRUE(scales_.getScaleParam(p));
    EXPECT_EQ(p.pMax, "15.000kg");
    EXPECT_EQ(p.pMin, "0.040kg");
    EXPECT_EQ(p.pE, "0.005kg");
    EXPECT_EQ(p.pT, "6kg");
    EXPECT_FALSE(p.fix);
    EXPECT_EQ(p.calcode, "77");
    EXPECT_EQ(p.poVer, "v1.02");
    EXPECT_EQ(p.poSumm, "A5C3");

    // Texts that do not match are kept whole; Fix stays true.
    sim.SetParams({"15 kg", "Min 0.040kg", "e=0.005kg", "T=6kg", "Fix=x", "77", "v", "s"});
    ASSERT_TRUE(scales_.getScaleParam(p));
    EXPECT_EQ(p.pMax, "15 kg");
    // The same p held false after the first answer, so an unreadable Fix sets it to true again and
    // does not leave the old value.
    EXPECT_TRUE(p.fix);
    EXPECT_EQ(p.calcode, "77");
}

// The scale's own error code passes through getScaleErr() unchanged, together with the display
// lines for it in CP866.
TEST_F(ScalesTest, MassakScaleErrorsGiveTheirLines)
{
    struct Case {
        uint8_t code;
        std::vector<const char*> lines;
    };
    // F0 is a known code whose text begins with an empty line. 42 is not known: it gives no lines
    // at all and a log entry, but its code is still reported.
    const Case cases[] = {
        {0x08, {"Ошибка", "передачи массы:", "превышение НПВ"}},
        {0x09, {"Ошибка передачи", "массы: весы", "не в режиме", "взвешивания"}},
        {0x0A, {"Ошибка", "входных", "данных"}},
        {0x0B, {"Ошибка", "сохранения", "данных"}},
        {0x10, {"Интерфейс", "Wi-Fi", "не поддерживается"}},
        {0x11, {"Интерфейс", "Ethernet", "не поддерживается"}},
        {0x15, {"Установка >0<", "невозможна из-за", "наличия нагрузки", "на платформе"}},
        {0x17, {"Нет связи", "со взвешивающим", "модулем"}},
        {0xF0, {"", "Неизвестная", "ошибка"}},
        {0x42, {}},
    };
    scalesim::ScaleSim& sim = plug(scalesim::Kind::Massak);
    sim.SetWeight(1500, 1);
    for (const Case& c : cases) {
        sim.SetFault(scalesim::Fault::ScaleError, c.code);
        WeightParam w;
        EXPECT_FALSE(scales_.getWeight(w)) << int(c.code);
        EXPECT_EQ(w.weight, 0) << "no weight taken from an error answer";
        const ScaleProtocolInterface::ScaleErr err = scales_.getScaleErr();
        EXPECT_EQ(err.code, c.code);
        std::vector<std::string> lines;
        for (const char* l : c.lines)
            lines.push_back(toCp866(l));
        // Whole vectors are compared, so the number of lines and the empty first one count as
        // well.
        EXPECT_EQ(err.lines, lines) << int(c.code);
    }
    EXPECT_TRUE(logged("Unknown error code!"));
}

TEST_F(ScalesTest, MassakAnswerInTwoPiecesIsReadWholeAndAWrongHeaderIsRefused)
{
    scalesim::ScaleSim& sim = plug(scalesim::Kind::Massak);
    sim.SetWeight(1500, 1);
    // The answer reaches the port in two parts, so the reader has to go on reading after the first
    // one.
    sim.SetFault(scalesim::Fault::TwoPieces);
    WeightParam w;
    ASSERT_TRUE(scales_.getWeight(w));
    EXPECT_EQ(w.weight, 1500);

    sim.SetFault(scalesim::Fault::WrongHeader);
    EXPECT_FALSE(scales_.getWeight(w));
    // w still held 1500 from the reading above: a failed reading clears the old weight, so it
    // cannot be taken for a new one.
    EXPECT_EQ(w.weight, 0);
    EXPECT_TRUE(logged("Error parse packet"));
}

TEST_F(ScalesTest, SilentScaleFailsAfterTwoSecondsOfTicks)
{
    scalesim::ScaleSim& sim = plug(scalesim::Kind::Massak);
    sim.SetFault(scalesim::Fault::Silent);
    // With manual ticks the timeout depends only on the advances made below, not on the speed of
    // the machine. It is switched on before the start tick is taken.
    Platform_TicksSetManual(true);
    const uint32_t start = Platform_Ticks();
    // The reading blocks until the ticks reach its deadline, so it runs on a second thread while
    // this one moves the ticks.
    std::future<bool> reader = std::async(std::launch::async, [&] {
        WeightParam w;
        return scales_.getProtocol()->cmdGetWeight(w);
    });
    // The frame is in: the reader is waiting for its answer. The ticks move
    // until it gives up (bounded: the reader may take its deadline late).
    ASSERT_TRUE(sim.WaitFrames(1, 10000));
    // Each round gives the reader 5 real milliseconds to notice the last tick before the next one
    // is added.
    for (int i = 0; i < 1000 && reader.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i)
        Platform_TicksAdvance(1);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const bool result = reader.get();
    // Only a lower bound is checked, since start is taken before the request is sent. The unsigned
    // difference stays right even if the tick counter wraps.
    EXPECT_GE(Platform_Ticks() - start, Platform_MsToTicks(ScaleProtocolInterface::ANSWER_TIMEOUT_MS));
    Platform_TicksSetManual(false);
    EXPECT_FALSE(result);
    EXPECT_EQ(scales_.getScaleErr().code, ScaleProtocolInterface::ERR_READ_ANSWER);
    EXPECT_TRUE(logged("wait read timeout"));
}

TEST_F(ScalesTest, MassakPortOpenTwiceIsRefused)
{
    scalesim::ScaleSim& sim = plug(scalesim::Kind::Massak);
    ScaleProtocolMassak port(sim.DevicePath());
    ASSERT_TRUE(port.openPort());
    // The second open on the same object is refused without harming the first: closePort() below
    // still succeeds.
    EXPECT_FALSE(port.openPort());
    EXPECT_TRUE(logged("scale port ulready open"));
    EXPECT_TRUE(port.closePort());
}

TEST_F(ScalesTest, UnpluggedScaleKeepsItsProtocolWhichCannotOpen)
{
    scalesim::ScaleSim& sim = plug(scalesim::Kind::Massak, 1);
    sim.Unplug();
    EXPECT_FALSE(scales_.isConnected());
    // The protocol object outlives the device, so the next command fails with ERR_OPEN_PORT and
    // not by way of a missing protocol.
    ASSERT_NE(scales_.getProtocol(), nullptr);
    ScaleProtocolInterface::ScaleParam p;
    EXPECT_FALSE(scales_.getScaleParam(p));
    EXPECT_EQ(scales_.getScaleErr().code, ScaleProtocolInterface::ERR_OPEN_PORT);
    // The parameters keep their starting values after the failure: empty texts, fix true and
    // precision -1.
    EXPECT_TRUE(p.pMax.empty());
    EXPECT_TRUE(p.fix);
    EXPECT_EQ(p.precision, -1);
    ASSERT_TRUE(sim.Replug());
    EXPECT_TRUE(scales_.isConnected());
}

TEST_F(ScalesTest, Pos2FramesAndPrecisions)
{
    scalesim::ScaleSim& sim = plug(scalesim::Kind::Pos2, 1);
    // The same kind numbers as the resolver gives: 1 here and 2 for the Massak simulator.
    EXPECT_EQ(scales_.scaleKind, 1);
    sim.SetWeight(1000);  // E8 03 00 00
    struct Case {
        uint8_t precisionByte;
        int64_t grams;
    };
    // The precision byte is a signed power of ten for kilograms: FD is -3, so 1000 is 1000 g; FC
    // is -4 and gives 100 g; FE is -2 and gives 10000 g. FA is not known, so the raw value is kept
    // and a line is logged.
    for (const Case& c : {Case{0xFD, 1000}, Case{0xFC, 100}, Case{0xFE, 10000}, Case{0xFA, 1000}}) {
        sim.SetPrecisionByte(c.precisionByte);
        WeightParam w;
        ASSERT_TRUE(scales_.getWeight(w));
        EXPECT_EQ(w.weight, c.grams) << int(c.precisionByte);
    }
    EXPECT_TRUE(logged("Unknown precision!"));
    // Four weighings of two frames each: the request for the parameters, which bring the
    // precision, and then the one for the weight.
    ASSERT_TRUE(sim.WaitFrames(8, 10000));
    const auto frames = sim.Frames();
    ASSERT_EQ(frames.size(), 8u);
    // Start byte 02, length, data and a checksum that is the XOR of everything after the start
    // byte: 02 ^ E8 ^ 00 = EA.
    EXPECT_EQ(frames[0], (Bytes{0x02, 0x02, 0xE8, 0x00, 0xEA}));
    // Length 5 is the command 3A and a four-byte password of zero; the checksum is 05 ^ 3A = 3F.
    EXPECT_EQ(frames[1], (Bytes{0x02, 0x05, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x3F}));
    // Zero needs no exchange; tare and name are not in the protocol.
    EXPECT_TRUE(scales_.setZero());
    ScaleProtocolInterface::ID_NAME idName;
    EXPECT_FALSE(scales_.getName(idName));
    // The count has not moved, so setZero() and getName() sent nothing.
    EXPECT_EQ(sim.Frames().size(), 8u);
}

TEST_F(ScalesTest, Pos2FailedAnswersAndLockedNode)
{
    scalesim::ScaleSim& sim = plug(scalesim::Kind::Pos2);
    sim.SetWeight(1000);
    WeightParam w;
    sim.SetFault(scalesim::Fault::Short12);
    EXPECT_FALSE(scales_.getWeight(w));
    EXPECT_EQ(scales_.getScaleErr().code, ScaleProtocolInterface::ERR_WEIGHT_TARE);

    sim.SetFault(scalesim::Fault::ScaleError, 5);
    EXPECT_FALSE(scales_.getWeight(w));
    // The number sent by the scale is passed on as it is; only the text falls back to the general
    // message.
    EXPECT_EQ(scales_.getScaleErr().code, 5);
    EXPECT_EQ(scales_.getScaleErr().message, CP866_TEXT("Неизвестная ошибка"));

    sim.SetFault(scalesim::Fault::Locked);
    // Both weighings above were answered: their frames are recorded.
    ASSERT_TRUE(sim.WaitFrames(2, 10000));
    const size_t before = sim.Frames().size();
    EXPECT_FALSE(scales_.getWeight(w));
    EXPECT_EQ(scales_.getScaleErr().code, ScaleProtocolInterface::ERR_OPEN_PORT);
    EXPECT_TRUE(logged("Another process has locked the comport!"));
    // The lock is noticed when the port is opened, before any byte is written, so the simulator
    // sees no new frame.
    EXPECT_EQ(sim.Frames().size(), before);
}

TEST(Pos2Conversion, TenfoldWeightIsHeldAtTheLimit)
{
    ScaleProtocolPos2 pos2("/dev/null");
    // The byte FE near the end is the precision: -2, which makes each raw unit ten grams.
    const Bytes param = {0x06, 0x02, 0x07, 0xE8, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x00, 0x00};
    pos2.setAnswer(param.data(), param.size());
    ASSERT_TRUE(pos2.scaleParamParse());
    EXPECT_EQ(pos2.convertToGrams(1000), 10000);
    // 0x5F000000 is 1593835520, and ten times that does not fit into 32 bits. The result stops at
    // the limit and does not wrap to the other sign.
    EXPECT_EQ(pos2.convertToGrams(0x5F000000), INT32_MAX);
    EXPECT_EQ(pos2.convertToGrams(-0x5F000000), INT32_MIN);
}

// The answer readers over answers laid by hand.
class ProtocolParsers : public LogRootTest {
protected:
    // No test here opens these ports: setAnswer() lays the bytes and the parsers read them.
    ScaleProtocolMassak massak{"/dev/null"};
    ScaleProtocolPos2 pos2{"/dev/null"};
};

TEST_F(ProtocolParsers, TextsAndIntegersOfTheAnswer)
{
    const std::string texts = "one\r\ntwo\r\nthree\r\n";
    massak.setAnswer(reinterpret_cast<const uint8_t*>(texts.data()), texts.size());
    // Passed by reference and moved past each line end, so repeated calls walk through the texts.
    // At the end of the answer the result is an empty string.
    uint8_t position = 0;
    EXPECT_EQ(massak.parseTextValue(position), "one");
    EXPECT_EQ(massak.parseTextValue(position), "two");
    EXPECT_EQ(massak.parseTextValue(position), "three");
    EXPECT_EQ(massak.parseTextValue(position), "");

    const Bytes nine = {0, 1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF};
    massak.setAnswer(nine.data(), nine.size());
    int32_t v = 0;
    // Bytes 6 to 9 are asked for, but the answer ends at byte 8, so nothing is read.
    EXPECT_FALSE(massak.parseIntegerValue(v, 6, 4));
    int64_t wide = 0;
    // Bytes 5 to 8 just fit. 05 FF FF FF with the low byte first is 0xFFFFFF05, and in 64 bits it
    // stays the positive 4294967045.
    EXPECT_TRUE(massak.parseIntegerValue(wide, 5, 4));
    EXPECT_EQ(wide, 0xFFFFFF05) << "not sign-extended";
}

TEST_F(ProtocolParsers, MassakWeightWithoutTareAndRefusedAnswers)
{
    // Header, length, 24, weight 1500, division 1, stable, net 0, zero 0.
    const Bytes noTare = {0xF8, 0x55, 0xCE, 0x09, 0x00, 0x24, 0xDC, 0x05, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00};
    // The length 9 is the code, four bytes of weight, the division and three flags. The answer
    // ends there, with no tare after it.
    massak.setAnswer(noTare.data(), noTare.size());
    WeightParam w;
    ASSERT_TRUE(massak.weightParse(w));
    EXPECT_EQ(w.weight, 1500);
    EXPECT_EQ(w.tare, 0);
    // A missing tare is logged but does not refuse the answer; the tare simply reads 0.
    EXPECT_TRUE(logged("Error parse tare weight"));

    struct Case {
        const char* what;
        Bytes answer;
    };
    // The first two rows differ from the good answer in a single byte. The third ends before the
    // code and the fourth right after the division, so the length must be checked before those
    // bytes are read.
    const Case refused[] = {
        {"wrong first byte", {0xF9, 0x55, 0xCE, 0x09, 0x00, 0x24, 0xDC, 0x05, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00}},
        {"wrong code", {0xF8, 0x55, 0xCE, 0x09, 0x00, 0x27, 0xDC, 0x05, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00}},
        {"too short", {0xF8, 0x55, 0xCE, 0x09, 0x00}},
        {"no flags", {0xF8, 0x55, 0xCE, 0x09, 0x00, 0x24, 0xDC, 0x05, 0x00, 0x00, 0x01}},
    };
    for (const Case& c : refused) {
        massak.setAnswer(c.answer.data(), c.answer.size());
        WeightParam r;
        EXPECT_FALSE(massak.weightParse(r)) << c.what;
    }
}

}  // namespace

// The POS2 frame routines over their static buffers.
namespace {
TEST(Pos2Routines, BuildAndReceiveFrames)
{
    // The routines share static buffers, so a test clears them first and does not depend on what
    // ran before it.
    pos2_clear();
    pos2_add_byte(0x3A);
    pos2_add_password(0);
    pos2_add_crc();
    EXPECT_EQ(Bytes(pos2_get_packet_pointer(), pos2_get_packet_pointer() + 8),
              (Bytes{0x02, 0x05, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x3F}));

    const Bytes frame = {0x02, 0x02, 0xE8, 0x00, 0xEA};
    pos2_clear();
    for (size_t i = 0; i < frame.size(); ++i) {
        pos2_receive_byte(frame[i]);
        // The frame counts as received only with its last byte, when the checksum EA has arrived
        // and matches.
        EXPECT_EQ(pos2_is_received(), i + 1 == frame.size()) << i;
    }
    EXPECT_TRUE(pos2_check_received_answer(0xE8));
    EXPECT_EQ(pos2_get_received_byte(4), 0xEA);
    EXPECT_EQ(pos2_get_received_byte(5), 0) << "beyond the count";

    // A wrong checksum, a wrong start or a length above 250 resets the count.
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Each sequence breaks one rule: EB in place of the checksum EA, 03 in place of the start byte
    // 02, and FB, which is 251, just above the longest length taken.
    for (const Case& c : {Case{"checksum", {0x02, 0x02, 0xE8, 0x00, 0xEB}}, Case{"start", {0x03, 0x02}},
                          Case{"length", {0x02, 0xFB}}}) {
        pos2_clear();
        for (uint8_t b : c.bytes)
            pos2_receive_byte(b);
        EXPECT_FALSE(pos2_is_received()) << c.what;
        // Byte 0 was not zero in what was sent, so reading 0 shows that the count fell back and
        // the bytes are no longer offered.
        EXPECT_EQ(pos2_get_received_byte(0), 0) << c.what << ": count reset";
    }
}

TEST(Pos2Routines, FullFrameTakesNoMoreBytes)
{
    pos2_clear();
    for (int i = 0; i < 260; ++i)
        pos2_add_byte(0x11);
    // Byte 1 of the packet is the length. It stops at 251 although 260 bytes were offered; the
    // rest are dropped.
    EXPECT_EQ(pos2_get_packet_pointer()[1], 251);
    pos2_add_byte(0x22);
    EXPECT_EQ(pos2_get_packet_pointer()[1], 251);
    // Data starts at index 2, so this is the last of the 251 bytes. It still holds 11, so the
    // refused 22 did not overwrite it.
    EXPECT_EQ(pos2_get_packet_pointer()[2 + 250], 0x11);
    pos2_add_password(0xFFFFFFFF);
    // The password goes through the same limit: none of its four bytes is counted in a full frame.
    EXPECT_EQ(pos2_get_packet_pointer()[1], 251);
}
}  // namespace
