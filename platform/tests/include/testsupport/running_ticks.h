// Manual ticks that run forward on their own (five every millisecond unless
// told otherwise), for tests whose code waits on the tick source from the
// thread under test.
#pragma once
#include "platform/ticks.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

class RunningTicks {
public:
    ~RunningTicks() { stop(); }
    void start(uint32_t ticksPerMs = 5)
    {
        stop();
        Platform_TicksSetManual(true);
        running_ = true;
        thread_ = std::thread([this, ticksPerMs] {
            while (running_) {
                Platform_TicksAdvance(ticksPerMs);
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
