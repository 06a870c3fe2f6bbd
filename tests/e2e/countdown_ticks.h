// The power-off's and the restart's countdowns of an in-process Menu without
// their real seconds. The flow runs on the real clock (its dialogs' time-outs
// and its core link as they are) until it shows the countdown's first screen;
// from then on the ticks move by hand, one step each time the flow's thread
// sleeps, and the real clock comes back once the flow has returned.
#pragma once
#include "events_peek.h"
#include "menu.h"
#include "paced_clock.h"
#include "platform/ticks.h"
#include "testsupport/poll.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>

// Waits up to `seconds` for `flow` (run by AsyncTracked with `tid`) to return.
// Once an event holding `marker` is queued the clock is moved by hand, paced
// by the flow's thread. True when the flow returned.
template <class T>
bool FinishThroughCountdown(Menu& menu, const std::string& marker, std::future<T>& flow, const std::atomic<int>& tid,
                            int seconds = 60)
{
    // Polls the queue: the flow's own thread queues the countdown's screen
    // and the queue gives no notice of it.
    PollUntil([&] { return FutureReady(flow) || EventsPeek::queued(*menu.testApi, marker); }, seconds * 1000,
              std::chrono::milliseconds(1));
    if (FutureReady(flow))
        return true;
    if (!EventsPeek::queued(*menu.testApi, marker))
        return false;
    Platform_TicksSetManual(true);
    // Far more ticks than the longest countdown (ten seconds) takes.
    for (int t = 0; t < 30000 && !FutureReady(flow); ++t) {
        AsleepOrDone(tid, [&] { return FutureReady(flow); });
        Platform_TicksAdvance(1);
    }
    Platform_TicksSetManual(false);
    return flow.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

// Runs `call` on a thread of its own through its countdown (above); a flow
// still running after `seconds` fails the test.
template <class F>
auto RunThroughCountdown(Menu& menu, const std::string& marker, F call, int seconds = 60) -> decltype(call())
{
    std::atomic<int> tid{0};
    auto flow = AsyncTracked(tid, call);
    EXPECT_TRUE(FinishThroughCountdown(menu, marker, flow, tid, seconds)) << "waiting for " << marker;
    return flow.get();
}
