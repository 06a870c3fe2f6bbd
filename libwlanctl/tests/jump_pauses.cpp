// The Wi-Fi start's settling pauses go through the tick source: with the
// ticks in jump mode a jump (regclock's, through the root's jump file) ends
// them, so that a test or the demo does not sit out the board's seconds.
// A program of its own: the jump mode is chosen once per process, at the
// first tick read, from the environment.
#include "platform/ticks.h"
#include "standins.h"
#include "testsupport/testroot.h"
#include "wlanctl/lib_varno_wifi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

TEST(WifiPauses, AJumpOfTheTicksEndsTheInterfaceAndSupplicantPauses)
{
    TestRoot root;
    root.mkdirs("/etc");
    root.mkdirs("/Varno");
    root.mkdirs("/run");
    StandIns tools{root.path()};
    tools.installWpaCli();
    ::setenv("REGISTER_TICKS", "jump", 1);

    // An hour each: only jumps can end them within the test's time.
    Varno_Wifi::Pauses hour;
    hour.poll = 0ms;
    hour.iface = 3600s;
    hour.supplicant = 3600s;
    // On a thread of its own that the test need not wait for: a start that
    // sleeps its hours fails the test instead of holding it.
    auto wifi = std::make_shared<Varno_Wifi>(hour);
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> started = result->get_future();
    std::thread([wifi, result]() mutable {
        const bool ok = wifi->init();
        wifi.reset();  // the last handle, the test's, ends the manager on its thread
        result->set_value(ok);
    }).detach();
    // Each pause takes its own jump; one made before a pause has begun is
    // spent, so the jumps go on until the start has ended.
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
        ASSERT_EQ(0, Platform_TicksJump(3600 * 100));
        ended = started.wait_for(100ms) == std::future_status::ready;
    }
    ASSERT_TRUE(ended) << "the Wi-Fi start still waits after 600 jumps of an hour";
    EXPECT_TRUE(started.get());
    tools.stopDaemons();
}
