// The main thread's wait for input, on real ticks: bytes from a channel
// thread end it, whether it sleeps or, right after input, still looks; with
// no input it lasts its ticks.
#include "command_buffer_linux.h"
#include "CLogHelper.h"
#include "cycle.h"
#include "status.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Pushes one byte: once the thread `waiter` sleeps in its wait when `asleep`,
// else after `delay` (0 or a few us: while the wait may still be starting,
// which must end it all the same).
void pushLater(int waiter, bool asleep, std::chrono::microseconds delay)
{
    if (asleep)
        EXPECT_TRUE(ThreadBlocked(waiter));
    else
        // Not a wait for the waiter: the case itself, a byte that comes a few
        // us into a wait that may still be looking, which no event marks.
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
    // The wait of `ticks` ticks with one byte pushed into it (see pushLater).
    long long waitFor(uint32_t ticks, bool asleep, std::chrono::microseconds delay)
    {
        std::thread pusher(pushLater, CurrentThreadId(), asleep, delay);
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
    const struct {
        bool asleep;
        std::chrono::microseconds delay;
    } pushes[] = {{true, {}}, {true, {}}, {false, std::chrono::microseconds(20)}, {false, {}}};
    for (const auto& p : pushes)
        EXPECT_LT(waitFor(500, p.asleep, p.delay), 2500)
            << (p.asleep ? "byte into the sleep" : "byte after " + std::to_string(p.delay.count()) + " us");

    // Right after input, a wait with no input still lasts its 3 ticks.
    auto t = Clock::now();
    CommandBuffer_WaitMain(3);
    EXPECT_GE(msSince(t), 29);
    EXPECT_EQ(0, CommandBuffer_GetCount());
}

} // namespace

// The cycle's OFD work (the driver's hook into the core) ends a wait between
// commands, never one that a running command makes: an OFD answer queued and
// free to be written stands for it here.
TEST_F(MainWait, AQueuedOfdAnswerEndsAWaitBetweenCommandsOnly)
{
    const std::vector<uint8_t> answer(40, 0x5A);
    ASSERT_EQ(0, mutexTcpCallback(answer.data(), static_cast<uint32_t>(answer.size()), Network_SocketOfd));
    ASSERT_EQ(1u, CommandBuffer_OfdAnswerCount());

    auto t = Clock::now();
    CommandBuffer_WaitMain(3);  // a command runs (the fixture's state)
    EXPECT_GE(msSince(t), 29);

    is_cmd_active = 0;
    t = Clock::now();
    CommandBuffer_WaitMain(500);
    EXPECT_LT(msSince(t), 2500);
    EXPECT_EQ(1u, CommandBuffer_OfdAnswerCount());  // the wait only ends; the cycle takes the answer
}

// Whether a wait lasted its ticks is told once, to the cycle: a wait that
// input ended, or none since, is not one.
TEST_F(MainWait, TellsOnceThatItLastedItsTicks)
{
    CommandBuffer_WaitMain(1);
    EXPECT_TRUE(CommandBuffer_TakeWaitLasted());
    EXPECT_FALSE(CommandBuffer_TakeWaitLasted());

    CommandBuffer_WaitMain(1);
    waitFor(500, true, {});
    EXPECT_FALSE(CommandBuffer_TakeWaitLasted());
}

// With nothing of the cycle due on time its wait has no limit: the ticks
// pass and it sleeps on, until bytes come, on either source of the main
// channel (here the RS-232 port while TCP is the active one).
TEST_F(MainWait, AnIdleCycleWaitsPastItsTicksUntilBytesCome)
{
    struct IdleHook {
        IdleHook() { CommandBuffer_SetCycleIdleHook([] { return true; }); }
        ~IdleHook() { CommandBuffer_SetCycleIdleHook(nullptr); }
    } hook;
    is_cmd_active = 0;
    std::atomic<bool> done{false};
    std::atomic<int> tid{0};
    std::thread waiter([&] {
        tid = CurrentThreadId();
        CommandBuffer_WaitMain(1);
        done = true;
    });
    // Polls for the thread's id: the thread writes it itself.
    for (int i = 0; i < 500 && tid == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ThreadBlocked(tid));
    // A fixed time, ten times its tick: a wait that goes on leaves no mark to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    ASSERT_EQ(0, CommandBuffer_RS232ReceiveCallback(reinterpret_cast<const uint8_t*>("\x02"), 1));
    waiter.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(CommandBuffer_TakeWaitLasted());
    EXPECT_EQ(1, CommandBuffer_GetRS232Count());
}

// Lines that another thread holds (the command reader's, which waits for
// bytes without a limit) reach the file before the main thread sleeps.
TEST_F(MainWait, WritesLinesHeldElsewhereBeforeItSleeps)
{
    TestRoot root;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(root.path().c_str()), 0);
    c_log_reset();
    c_log_start();
    c_log_setLvl(LOG_INFO);
    std::promise<void> held, done;
    std::thread holder([&] {
        c_log_hold();
        CLOG(LOG_INFO, "held by the reader");
        held.set_value();
        done.get_future().wait();
        c_log_release();
    });
    held.get_future().wait();
    EXPECT_EQ(std::string::npos, ReadWholeFile("mordix.log").find("held by the reader"));
    CommandBuffer_WaitMain(1);
    EXPECT_NE(std::string::npos, ReadWholeFile("mordix.log").find("held by the reader"));
    done.set_value();
    holder.join();
    c_log_reset();
    ASSERT_EQ(::chdir(cwd), 0);
}
