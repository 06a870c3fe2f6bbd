// The test server's events on the drawing and key paths:
//   Events/AddEvent: addEvent with a 2-KB event (every screen drawn and
//                    every key read queue one), target median <= 20 us;
//   Events/Delivery: addEvent to arrival at a client on loopback, 1000
//                    events, target median <= 1 ms each.
// The board is taken as about fifty times slower: at most 1 ms per event on
// the drawing path. Each case prints its median, its target and the board's
// estimate beside the budget.
#include "loopback.h"
#include "varno_test_api.h"
#include "varno_test_runner.h"

#include "platform/ticks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBoardFactor = 50.0;

std::string Event2k()
{
    return "{\n    \"data\": {\n        \"lcdData\": \"" + std::string(2000, 'x') + "\"\n    },\n    \"type\": \"LCD\"\n}";
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The board's budget is for the drawing path, that is addEvent alone.
void Report(benchmark::State& state, const std::vector<double>& us, double targetUs, bool drawingPath)
{
    const double median = Median(us);
    state.counters["median_us"] = median;
    state.counters["target_us"] = targetUs;
    if (drawingPath) {
        state.counters["board_est_us"] = median * kBoardFactor;
        state.counters["board_budget_us"] = 1000;
    }
}

void Events_AddEvent(benchmark::State& state)
{
    VARNO_TEST_API api;
    api.eventsOpen();
    const std::string event = Event2k();
    std::vector<double> us;
    int queued = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        api.addEvent(event);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        // A sender keeps the queue short, as it does on the register.
        if (++queued == 500) {
            state.PauseTiming();
            api.takeEvents();
            queued = 0;
            state.ResumeTiming();
        }
    }
    api.eventsClose();
    Report(state, us, 20, true);
}
BENCHMARK(Events_AddEvent)->UseRealTime()->Unit(benchmark::kMicrosecond);

int Connect(int port) { return LoopbackConnect(port); }

void Events_Delivery(benchmark::State& state)
{
    // Manual ticks: the server's start-up pauses pass at once.
    Platform_TicksSetManual(true);
    const int port = LoopbackFreePort(), eventsPort = LoopbackFreePort();
    ::setenv("VARNO_TEST_PORT", std::to_string(port).c_str(), 1);
    ::setenv("VARNO_EVENTS_PORT", std::to_string(eventsPort).c_str(), 1);
    auto server = std::make_shared<VARNO_TEST_API>();
    VarnoTestRunner runner(server, nullptr);
    std::thread thread([&runner] { VarnoTestServer_(runner); });
    const int cmd = Connect(port);
    const int ev = Connect(eventsPort);
    const std::string event = Event2k();
    std::vector<double> us;
    std::string buf;
    char chunk[65536];
    if (cmd < 0 || ev < 0)
        state.SkipWithError("the test server did not listen");
    while (ev >= 0 && !server->eventsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto _ : state) {
        if (cmd < 0 || ev < 0)
            break;
        for (int i = 0; i < 1000; ++i) {
            const auto t0 = Clock::now();
            server->addEvent(event);
            while (buf.find("/r/n") == std::string::npos) {
                pollfd p{ev, POLLIN, 0};
                if (::poll(&p, 1, 1000) <= 0)
                    break;
                const ssize_t n = ::recv(ev, chunk, sizeof(chunk), 0);
                if (n <= 0)
                    break;
                buf.append(chunk, static_cast<size_t>(n));
            }
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            const size_t at = buf.find("/r/n");
            buf.erase(0, at == std::string::npos ? buf.size() : at + 4);
        }
    }
    server->shutdown();
    thread.join();
    if (cmd >= 0)
        ::close(cmd);
    if (ev >= 0)
        ::close(ev);
    server.reset();
    Platform_TicksSetManual(false);
    Report(state, us, 1000, false);
}
BENCHMARK(Events_Delivery)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
