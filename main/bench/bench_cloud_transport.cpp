// The cloud transport's round trip against the cloud stand-in:
//   CloudTransport_SendData: HttpsExchange::sendData of a small report to
//   the registration report URL, its answer kept, as the report senders make
//   it: each call with a new transfer handle, a new connection and a TLS
//   handshake verified against the test CA; target median <= 25 ms.
//   CloudUpdate_Download20MB: a 20-MB release archive fetched from cabsim's
//   file store by HttpsExchange::downloadTo and checked as the update flow
//   checks it (MD5, size, the tar listing); target >= 20 MB/s.
// scripts/bench.sh lays out the root (REGISTER_ROOT: deploy.conf pointing at
// cabsim, the test CA, eth0 up, a route stand-in first on PATH) and starts
// cabsim in it; without that the case is skipped.
#include "https_exchange.h"
#include "update_archive.h"
// The tests' in-memory tar writer.
#include "../tests/support/tar_bytes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A tar of one 20-MB member.
std::string TwentyMegabyteTar()
{
    std::string data(20u * 1024 * 1024, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 23);
    return TarBytes({{"varno/rootfs.img", '0', "", data}});
}

void CloudUpdate_Download20MB(benchmark::State& state)
{
    const char* root = std::getenv("REGISTER_ROOT");
    if (!root || !std::filesystem::exists(std::string(root) + "/cabsim/ports")) {
        state.SkipWithError("no cabsim in REGISTER_ROOT (scripts/bench.sh starts one)");
        return;
    }
    const std::string tar = TwentyMegabyteTar();
    std::filesystem::create_directories(std::string(root) + "/cabsim/files/updates");
    std::ofstream(std::string(root) + "/cabsim/files/updates/bench.tar", std::ios::binary) << tar;
    const std::string md5 = HttpsExchange::getMd5Sum(tar);
    const std::string part = std::string(root) + "/download/bench.part";
    std::filesystem::create_directories(std::string(root) + "/download");
    HttpsExchange cloud;
    std::vector<double> mbs;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const int result = cloud.downloadTo("https://hub.cabinet.test/files/updates/bench.tar", part,
                                            static_cast<int64_t>(tar.size()));
        std::string why;
        const bool good = result == 0 && UpdateArchive::check(part, md5, static_cast<int64_t>(tar.size()), why);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!good) {
            state.SkipWithError(("the archive did not arrive whole: " + why).c_str());
            break;
        }
        mbs.push_back(static_cast<double>(tar.size()) / (1024.0 * 1024.0) / s);
    }
    std::sort(mbs.begin(), mbs.end());
    state.counters["median_mbs"] = mbs.empty() ? 0 : mbs[mbs.size() / 2];
    state.counters["target_mbs"] = 20;
    std::filesystem::remove(part);
}
BENCHMARK(CloudUpdate_Download20MB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
