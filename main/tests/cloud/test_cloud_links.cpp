// The link states read from the kernel's interface files, and the cloud
// client's readiness check with the default route over the 2G link.
#include "cloud_fixture.h"
#include "net.h"
#include "paced_clock.h"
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
    standIn("route");
    link("ppp0", "1");
    link("eth0", "1", "up");
    HttpsExchange cloud;
    const auto routeCalls = [this] {
        const std::string text = calls("route");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    Platform_TicksSetManual(true);
    for (int call = 1; call <= 2; ++call) {
        std::atomic<int> tid{0};
        auto done = std::async(std::launch::async, [&] {
            tid = CurrentThreadId();
            return cloud.isSiteServerResolved();
        });
        // The route is added before the wait; then the call sleeps on the
        // tick clock's condition, which only the ticks below end. The
        // stand-in runs in a process of its own: polled.
        ASSERT_TRUE(PollUntil([&] { return routeCalls() == call && tid != 0; }, 5000, std::chrono::milliseconds(1)));
        ASSERT_TRUE(ThreadWaitsOnFutex(tid));
        Platform_TicksAdvance(Platform_MsToTicks(2000) - 1);
        EXPECT_EQ(std::future_status::timeout, done.wait_for(std::chrono::seconds(0))) << "call " << call;
        Platform_TicksAdvance(1);
        ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(10))) << "call " << call;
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
