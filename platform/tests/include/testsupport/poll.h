// The tests' one bounded poll, for what gives no event to wait on (a file
// another process writes, a thread's state the kernel tells of only through
// /proc, a post to a queue that notifies nobody).
#pragma once
#include <chrono>
#include <functional>
#include <thread>

// True once `done` holds, false after `boundMs`; looks again every `step`.
inline bool PollUntil(const std::function<bool()>& done, int boundMs,
                      std::chrono::microseconds step = std::chrono::milliseconds(2))
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}
