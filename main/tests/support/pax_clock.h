// Manual ticks for a flow that runs PAX pinpad operations on another thread:
// while the bridge holds its pause after an operation, the clock moves a
// second at a time (no exchange runs then, so no deadline of the card link
// is touched); at other times `idle` may move it for what else the flow
// waits on (a silent line, a key wait's time-out).
#pragma once
#include "paced_clock.h"
#include "paxsim/paxsim.h"
#include "platform/ticks.h"
#include "smartSale.h"
#include "testsupport/poll.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>

// One second of the pause in progress.
inline void PaxPauseSecond(const std::function<bool()>& done = {})
{
    Platform_TicksAdvance(100);
    // The pause thread looks at the clock again on its own time; nothing
    // tells when it has.
    PollUntil([&] { return !TerminalAPI::SmartSale::pausing() || (done && done()); }, 5);
}

// Until no pause is pending, so that the next operation starts at once.
inline void PassPaxPause()
{
    for (int seconds = 0; TerminalAPI::SmartSale::pausing(); ++seconds) {
        if (seconds == 300)
            ADD_FAILURE() << "a pause of 300 s";
        PaxPauseSecond();
    }
}

// Whether the simulator has read all the library sent in its exchanges,
// their EOT last (or nothing yet). The line may be closed in a pause, and
// closing it empties its queues: what the terminal had not read then is
// lost to it, and a short pause on manual ticks gives it no time of its own.
inline bool PaxsimSettled(const paxsim::PaxSim* sim)
{
    if (!sim)
        return true;
    const std::vector<paxsim::LineRecord> records = sim->records();
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        if (r->in)
            return r->kind == paxsim::Unit::Eot;
    return true;
}

// What the terminal saw, for a failure's report: its findings and the units
// of the line in order.
inline void ReportPaxsim(const paxsim::PaxSim& sim)
{
    for (const std::string& f : sim.findings())
        std::fprintf(stderr, "paxsim: %s\n", f.c_str());
    for (const paxsim::LineRecord& r : sim.records())
        std::fprintf(stderr, "paxsim line: %ld %s %s %zu bytes\n", r.seq, r.in ? "in" : "out",
                     paxsim::UnitName(r.kind), r.bytes.size());
}

template <class T>
T PassPaxPauses(std::future<T>& f, const std::function<void()>& idle = {}, const paxsim::PaxSim* sim = nullptr)
{
    int quiet = 0, seconds = 0;
    while (!FutureReady(f)) {
        if (TerminalAPI::SmartSale::pausing()) {
            quiet = 0;
            if (++seconds == 300)
                ADD_FAILURE() << "pauses of 300 s";
            // The simulator reads on its own time; nothing tells when.
            if (!PollUntil([&] { return PaxsimSettled(sim) || FutureReady(f); }, 10000))
                ADD_FAILURE() << "the terminal did not read the exchange's end";
            PaxPauseSecond([&] { return FutureReady(f); });
            continue;
        }
        if (idle)
            idle();
        // Between pauses the flow talks to the terminal: nothing to move.
        if (!PollUntil([&] { return TerminalAPI::SmartSale::pausing() || FutureReady(f); }, 2) && ++quiet == 10000) {
            ADD_FAILURE() << "the flow neither ended nor paused";
            Platform_TicksAdvance(1000000);
        }
    }
    return f.get();
}
