// The cloud transport's round trip against the cloud stand-in:
//   CloudTransport_SendData: HttpsExchange::sendData of a small report to
//   the registration report URL, its answer kept, as the report senders make
//   it: each call with a new transfer handle, a new connection and a TLS
//   handshake verified against the test CA; target median <= 25 ms.
// scripts/bench.sh lays out the root (REGISTER_ROOT: deploy.conf pointing at
// cabsim, the test CA, eth0 up, a route stand-in first on PATH) and starts
// cabsim in it; without that the case is skipped.
#include "https_exchange.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kReport[] =
    "{\n    \"data\": {\n        \"fn_number\": \"9999078900001234\",\n        \"result\": 0,\n"
    "        \"type\": 1\n    },\n    \"uuid\": \"5f0c7b2e-1d3a-4c9b-8e21-6a7d0f3b9c44\"\n}";

void CloudTransport_SendData(benchmark::State& state)
{
    const char* root = std::getenv("REGISTER_ROOT");
    if (!root || !std::filesystem::exists(std::string(root) + "/cabsim/ports")) {
        state.SkipWithError("no cabsim in REGISTER_ROOT (scripts/bench.sh starts one)");
        return;
    }
    HttpsExchange cloud;
    const std::string url = cloud.getUrlRegistrationReport();
    std::vector<double> ms;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const int result = cloud.sendData(kReport, url, true);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (result != 0 || cloud.getAnswer().find("\"OK\"") == std::string::npos) {
            state.SkipWithError("the report was not answered OK");
            break;
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["p90_ms"] = ms.empty() ? 0 : ms[ms.size() * 9 / 10];
    state.counters["target_ms"] = 25;
}
BENCHMARK(CloudTransport_SendData)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
