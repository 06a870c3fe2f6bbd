// Manual ticks that run forward on their own (five every millisecond unless
// told otherwise), for tests whose code waits on the tick source from the
// thread under test. With a gate they run only while the gate says so: a
// test that measures the code's waits in ticks lets them run only while the
// code's thread sleeps, so the time the machine takes to draw, or to wake
// the code once its deadline has come (long under load or emulation), does
// not count as waiting.
#pragma once
#include "platform/ticks.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

class RunningTicks {
public:
    ~RunningTicks() { stop(); }
    void start(uint32_t ticksPerMs = 5, std::function<bool()> gate = {})
    {
        stop();
        Platform_TicksSetManual(true);
        running_ = true;
        thread_ = std::thread([this, ticksPerMs, gate] {
            while (running_) {
                if (!gate || gate())
                    Platform_TicksAdvance(ticksPerMs);
                // The clock's own pace, not a wait for anything.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> running_{false};
    std::thread thread_;
};
