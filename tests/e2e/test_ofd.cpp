// The OFD exchange across programs, with a sound OFD server and with one that
// answers in pieces or too short (the fixture: ofd_fixture.h).
#include "ofd_fixture.h"

#include <gtest/gtest.h>
#include <chrono>
#include <fstream>
#include <thread>

using namespace ofdflow;

namespace {

TEST_F(OfdFlow, MessagesReachTheServerAndTheirReceiptsTheModule)
{
    MakeFiscal();
    EXPECT_EQ("2", command(0xA5, {}).fields.at(0));  // no server set yet
    PointAtTheServer();
    ASSERT_TRUE(WaitFor([this] { return Count(log(), "OFD receipt written: code 0") == 2; }, 10000)) << log();
    EXPECT_EQ("1", command(0xA5, {}).fields.at(0));

    // The second message came only after the first one's receipt took the
    // first off the module's queue; then there is nothing left to send: no
    // third message comes within the time the link takes to send one.
    EXPECT_FALSE(WaitFor([this] { return Received() > 2; }, 700));
    ASSERT_EQ(2u, Received());
    const std::string first = ReadWholeFile(root_.at("/ofd/message-0001.bin"));
    const std::string second = ReadWholeFile(root_.at("/ofd/message-0002.bin"));
    EXPECT_EQ(std::string("\x2A\x08\x41\x0A\x81\xA2\x01\x05", 8), first.substr(0, 8));
    EXPECT_EQ(std::string("\x14\x00\x00\x00", 4), first.substr(26, 4));
    EXPECT_EQ(first.size() - 30, static_cast<size_t>(uint8_t(first[24]) | (uint8_t(first[25]) << 8)));
    const std::string ofdLog = OfdLog();
    EXPECT_NE(std::string::npos, ofdLog.find("document 1 of type 1")) << ofdLog;
    EXPECT_NE(std::string::npos, ofdLog.find("document 2 of type 2")) << ofdLog;
    EXPECT_EQ(std::string::npos, ofdLog.find("mismatch")) << ofdLog;
    EXPECT_EQ(1u, Count(ofdLog, "accepted"));
    EXPECT_NE(std::string::npos, second.find("9999078900001234"));
}

TEST_F(OfdFlow, Command85FromAClientIsRefused)
{
    MakeFiscal();
    std::string answer(30, '\0');
    Reply r = command(0x85, {"0030" + answer});
    EXPECT_EQ(0x02, r.error);
    EXPECT_EQ(0x85, r.code);
}

class OfdFlowSplit : public OfdFlow {
protected:
    std::string mode() const override { return "split"; }
};

TEST_F(OfdFlowSplit, AnswerInSegmentsIsReassembled)
{
    MakeFiscal();
    PointAtTheServer();
    ASSERT_TRUE(WaitFor([this] { return Count(log(), "OFD receipt written: code 0") == 2; }, 10000)) << log();
    EXPECT_EQ(2u, Received());
}

class OfdFlowShort : public OfdFlow {
protected:
    std::string mode() const override { return "short"; }
};

TEST_F(OfdFlowShort, AnswerShorterThanItsHeaderIsRefused)
{
    MakeFiscal();
    PointAtTheServer();
    ASSERT_TRUE(WaitFor([this] { return log().find("is shorter than its header; dropped") != std::string::npos; },
                        10000))
        << log();
    EXPECT_EQ(std::string::npos, log().find("OFD receipt written"));
    EXPECT_EQ(1u, Received());
}

}  // namespace
