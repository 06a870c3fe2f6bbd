// The link states read from the kernel's interface files, and the cloud
// client's readiness check with the default route over the 2G link.
#include "cloud_fixture.h"
#include "net.h"
#include "platform/ticks.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

TEST_F(CloudTest, LinkStatesFollowCarrierAndOperstate)
{
    struct Case {
        const char* carrier;
        const char* operstate;
        bool up;
    };
    // An empty text: the file is missing (the interface is absent).
    const Case cases[] = {
        {"1", "up", true},    {"1", "unknown", true}, {"1", "dormant", false}, {"1", "down", false},
        {"0", "up", false},   {"", "", false},        {"1", "", false},        {"10", "up", false},
    };
    Net net;
    for (const Case& c : cases) {
        RemoveTree(root_.at("/sys"));
        link("eth0", c.carrier, c.operstate);
        link("wlan0", c.carrier, c.operstate);
        link("ppp0", c.carrier);
        const std::string what = std::string("carrier '") + c.carrier + "' operstate '" + c.operstate + "'";
        EXPECT_EQ(c.up, net.ethIsReady()) << what;
        EXPECT_EQ(c.up, net.wlanIsReady()) << what;
        // ppp0 has no operational state worth reading: its carrier decides.
        EXPECT_EQ(std::string(c.carrier) == "1", net.is2Gready()) << what;
    }
}

TEST_F(CloudTest, LinkReadersLogWhatTheyRead)
{
    link("eth0", "1", "unknown");
    link("ppp0", "0");
    Net net;
    EXPECT_TRUE(net.ethIsReady());
    EXPECT_FALSE(net.is2Gready());
    const std::string text = logText();
    EXPECT_NE(std::string::npos, text.find("ETH carrier 1"));
    EXPECT_NE(std::string::npos, text.find("ETH operstate unknown"));
    EXPECT_NE(std::string::npos, text.find("PPP carrier 0"));
    EXPECT_NE(std::string::npos, text.find("***interface ppp0 is down"));
    EXPECT_EQ(std::string::npos, text.find("not built"));
}

TEST_F(CloudTest, TwoGLinkAddsTheRouteOnEveryCallAndWaitsTwoSecondsOnTheTickClock)
{
    link("ppp0", "1");
    link("eth0", "1", "up");
    HttpsExchange cloud;
    Platform_TicksSetManual(true);
    for (int call = 1; call <= 2; ++call) {
        const uint32_t start = Platform_Ticks();
        auto done = std::async(std::launch::async, [&] { return cloud.isSiteServerResolved(); });
        // Whatever ends below, the call is let go before its future is.
        struct Release {
            ~Release() { Platform_TicksAdvance(Platform_MsToTicks(4000)); }
        } release;
        // The ticks move only when the test moves them, one at a time: the
        // call may end only once 2 s of them have passed since it began.
        bool ended = false;
        for (int i = 0; i < 10000 && !ended; ++i) {
            Platform_TicksAdvance(1);
            ended = done.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
        }
        ASSERT_TRUE(ended) << "call " << call;
        EXPECT_GE(Platform_Ticks() - start, Platform_MsToTicks(2000)) << "call " << call;
        EXPECT_TRUE(done.get());
    }
    Platform_TicksSetManual(false);
    EXPECT_EQ("add default ppp0\nadd default ppp0\n", calls("route"));
}

TEST_F(CloudTest, WithoutTheTwoGLinkTheRouteIsRemovedOnceAndAFailedRouteIsLogged)
{
    standIn("route", 7);
    HttpsExchange cloud;
    link("wlan0", "1", "up");
    EXPECT_TRUE(cloud.isSiteServerResolved());
    RemoveTree(root_.at("/sys/class/net/wlan0"));
    link("eth0", "1", "up");
    EXPECT_TRUE(cloud.isSiteServerResolved());
    EXPECT_EQ("del default ppp0\n", calls("route"));
    EXPECT_TRUE(logged("\"route del default ppp0\" ended with 7"));

    RemoveTree(root_.at("/sys/class/net"));
    EXPECT_FALSE(cloud.isSiteServerResolved());
    EXPECT_TRUE(logged("NET is not Ready!!! "));
    EXPECT_EQ("del default ppp0\n", calls("route"));
}
