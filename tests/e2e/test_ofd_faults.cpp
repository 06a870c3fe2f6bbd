// OFD servers at fault, across programs: receipts the module refuses (the
// message goes again only after a pause that doubles, and an accepted receipt
// starts the pauses over), and servers that refuse connections, go silent or
// send garbage (the core keeps answering, and every message is delivered once
// the server is sound again). The core's ticks jump forward on request
// (REGISTER_TICKS=jump), so the pauses pass without being waited for.
#include "ofd_fixture.h"

#include <gtest/gtest.h>
#include <chrono>
#include <string>
#include <thread>

using namespace ofdflow;

namespace {

class OfdFault : public OfdFlow {
protected:
    std::map<std::string, std::string> env() const override
    {
        auto e = OfdFlow::env();
        e["REGISTER_TICKS"] = "jump";
        return e;
    }
    // Moves the ticks of the root's programs `seconds` forward.
    void Jump(int seconds)
    {
        std::string out;
        ASSERT_EQ(0, RunToEnd("regclock", {"--root", root_.path(), "--jump", std::to_string(seconds)}, root_.path(),
                              env(), out))
            << out;
    }
    // Waits `ms` and says whether the count of messages the server got stayed `n`.
    bool StaysAt(size_t n, int ms, const std::string& dir = "/ofd")
    {
        // A fixed time: a message not sent again leaves no mark to wait for.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return Received(dir) == n;
    }
    size_t Refused() const { return Count(log(), "OFD receipt refused by the storage"); }
    size_t Accepted() const { return Count(log(), "OFD receipt written: code 0"); }
};

// Every receipt is one for another document but every 4th, which is sound.
class OfdRefusedReceipts : public OfdFault {
protected:
    std::string mode() const override { return "bad-receipt"; }
    std::vector<std::string> ofdArgs() const override { return {"--good-every", "4"}; }
};

TEST_F(OfdRefusedReceipts, AreSentAgainAfterADoublingPauseThatAnAcceptedOneResets)
{
    MakeFiscal();
    PointAtTheServer();
    ASSERT_TRUE(WaitFor([this] { return Refused() == 1; }, 10000)) << log();
    EXPECT_NE(std::string::npos, log().find("the message goes again in 5 s"));
    // Not sent again at once (a server refused this way used to get it
    // dozens of times a second).
    EXPECT_TRUE(StaysAt(1, 1500));

    // Pauses of 5, 10, 20 s: each passes only when the ticks reach it.
    Jump(5);
    ASSERT_TRUE(WaitFor([this] { return Received() == 2 && Refused() == 2; }, 5000)) << log();
    Jump(5);
    EXPECT_TRUE(StaysAt(2, 1000));
    Jump(5);
    ASSERT_TRUE(WaitFor([this] { return Received() == 3 && Refused() == 3; }, 5000)) << log();
    EXPECT_NE(std::string::npos, log().find("the message goes again in 20 s"));
    Jump(15);
    EXPECT_TRUE(StaysAt(3, 1000));
    Jump(5);
    // The 4th answer is sound: the first document is confirmed, and the
    // second one goes at once; its refusal pauses it for 5 s again.
    ASSERT_TRUE(WaitFor([this] { return Accepted() == 1 && Received() == 5 && Refused() == 4; }, 5000)) << log();
    EXPECT_TRUE(StaysAt(5, 1000));
    Jump(5);
    ASSERT_TRUE(WaitFor([this] { return Received() == 6 && Refused() == 5; }, 5000)) << log();
    // One line per pause, not one per attempt of the link.
    EXPECT_EQ(5u, Count(log(), "the message goes again in"));
    EXPECT_EQ(0, command(0xA5, {}).error);  // the core answers throughout
}

struct ServerFault {
    const char* name;
    const char* mode;
};

class OfdServerFaults : public OfdFault, public ::testing::WithParamInterface<ServerFault> {
protected:
    std::string mode() const override { return GetParam().mode; }
};

TEST_P(OfdServerFaults, CoreKeepsAnsweringAndDeliversOnceTheServerIsSound)
{
    MakeFiscal();
    PointAtTheServer();
    // The scenario: the core meets the faulty server for a while, then must answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    for (int i = 0; i < 3; ++i) {
        const Reply r = command(0xA5, {});
        EXPECT_EQ(0, r.error);
        ASSERT_EQ(1u, r.fields.size());
    }
    EXPECT_EQ(0u, Accepted()) << log();

    // The same port, a sound server: both waiting documents reach it, each
    // confirmed once (an unanswered message goes again after the 300-s wait).
    StartServer("answer", "/ofd-sound");
    Jump(300);
    ASSERT_TRUE(WaitFor([this] { return Accepted() == 2; }, 15000)) << log();
    const std::string sound = ReadWholeFile(root_.at("/ofd-sound/ofdsim.log"));
    EXPECT_NE(std::string::npos, sound.find("document 1 of type 1")) << sound;
    EXPECT_NE(std::string::npos, sound.find("document 2 of type 2")) << sound;
    // A fixed time: a confirmation not repeated leaves no mark to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(2u, Accepted());
    EXPECT_EQ(0u, Count(log(), "OFD receipt refused")) << log();
}

INSTANTIATE_TEST_SUITE_P(Servers, OfdServerFaults,
                         ::testing::Values(ServerFault{"RefusingConnections", "refuse"},
                                           ServerFault{"Silent", "silent"}, ServerFault{"Garbage", "garbage"}),
                         [](const ::testing::TestParamInfo<ServerFault>& info) { return std::string(info.param.name); });

}  // namespace
