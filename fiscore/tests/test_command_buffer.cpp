// The main thread's wait for input, on real ticks: bytes from a channel
// thread end it, whether it sleeps or, right after input, still looks; with
// no input it lasts its ticks.
#include "command_buffer_linux.h"
#include "cycle.h"
#include "status.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void pushLater(std::chrono::microseconds delay)
{
    std::this_thread::sleep_for(delay);
    ASSERT_EQ(0, mutexTcpCallback(reinterpret_cast<const uint8_t*>("\x02"), 1, Network_SocketCashSoft));
}

class MainWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        CommandBuffer_Init();
        CommandBuffer_Clear();
        SetRSActive(0);  // the TCP main port
        is_cmd_active = 1;  // a command runs: only the main channel's bytes end the wait
    }
    void TearDown() override
    {
        CommandBuffer_Clear();
        SetRSActive(1);
        is_cmd_active = 0;
    }
    // The wait of `ticks` ticks with one byte pushed after `delay`.
    long long waitFor(uint32_t ticks, std::chrono::microseconds delay)
    {
        std::thread pusher(pushLater, delay);
        const auto t = Clock::now();
        CommandBuffer_WaitMain(ticks);
        const long long ms = msSince(t);
        pusher.join();
        EXPECT_EQ(1, CommandBuffer_GetCount());
        CommandBuffer_Clear();
        return ms;
    }
};

TEST_F(MainWait, BytesEndItAsleepOrLookingAndWithoutThemItLastsItsTicks)
{
    // A sleeping wait (nothing came before it), then waits right after input
    // with the byte late and early: each ends well before its 5 s.
    const std::chrono::microseconds delays[] = {std::chrono::milliseconds(30), std::chrono::milliseconds(30),
                                                std::chrono::microseconds(20), std::chrono::microseconds(0)};
    for (auto d : delays)
        EXPECT_LT(waitFor(500, d), 2500) << "byte after " << d.count() << " us";

    // Right after input, a wait with no input still lasts its 3 ticks.
    auto t = Clock::now();
    CommandBuffer_WaitMain(3);
    EXPECT_GE(msSince(t), 29);
    EXPECT_EQ(0, CommandBuffer_GetCount());
}

} // namespace
