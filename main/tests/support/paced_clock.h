// Pacing manual ticks by the thread under test: a tick moves only once that
// thread sleeps again (in its tick wait, or on a key, a lock or a condition),
// so the time a slow machine (under load, or the board's processor under
// emulation) takes to run between two waits never counts as waiting, and a
// wait that starts late still sees each of its ticks.
#pragma once
#include "testsupport/poll.h"
#include "testsupport/testroot.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

// Runs `call` on a thread of its own and records that thread's id in `tid`
// (0 until the thread starts).
template <class F>
auto AsyncTracked(std::atomic<int>& tid, F call) -> std::future<decltype(call())>
{
    tid = 0;
    return std::async(std::launch::async, [&tid, call]() mutable {
        tid = CurrentThreadId();
        return call();
    });
}

template <class T>
bool FutureReady(const std::future<T>& f)
{
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// True once `done` holds or the thread `tid` is asleep in the kernel (or has
// ended); false after `boundMs`.
inline bool AsleepOrDone(const std::atomic<int>& tid, const std::function<bool()>& done, int boundMs = 20000)
{
    return PollUntil(
        [&] {
            if (done())
                return true;
            const int t = tid.load();
            return t != 0 && (ThreadAsleep(t) || ::access(("/proc/self/task/" + std::to_string(t)).c_str(), F_OK) != 0);
        },
        boundMs, std::chrono::microseconds(100));
}

// The number of this process's threads now.
inline int ThreadCount()
{
    const std::string status = ReadWholeFile("/proc/self/status");
    const size_t at = status.find("\nThreads:");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
}

// True once the process has at most `n` threads (those a flow started have
// ended: a detached thread ends without a notice), false after `boundMs`.
inline bool ThreadsDownTo(int n, int boundMs = 20000)
{
    return PollUntil([n] { return ThreadCount() <= n; }, boundMs, std::chrono::milliseconds(1));
}

// The id of a thread started since `before` (ThreadIds) was taken: a thread
// the code starts and detaches tells of itself only through /proc. 0 when
// none comes within `boundMs`.
inline int NewThreadId(const std::vector<int>& before, int boundMs = 20000)
{
    int found = 0;
    PollUntil(
        [&] {
            for (int id : ThreadIds())
                if (std::find(before.begin(), before.end(), id) == before.end()) {
                    found = id;
                    return true;
                }
            return false;
        },
        boundMs, std::chrono::milliseconds(1));
    return found;
}
