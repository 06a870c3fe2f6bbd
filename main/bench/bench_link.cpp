// The main program's benchmarks: what the client library adds to the fiscal
// core's own time. Later work adds its cases here.
//   FakeCore/...: the layer's own cost (frame, lock, reply checks, parse)
//                 against the in-process fake answering at once;
//   RealCore/...: a status request through the layer against the fiscal core
//                 on 127.0.0.1:$FISCORE_PORT (skipped when none answers).
#include "fcclient/fclib.h"
#include "fcfake/fcfake.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

fcfake::FakeCore* Fake()
{
    static std::unique_ptr<fcfake::FakeCore> fake = [] {
        auto f = std::make_unique<fcfake::FakeCore>();
        if (!f->start())
            return std::unique_ptr<fcfake::FakeCore>();
        f->setDefault(0x00, {0, {"0", "2", "0"}});
        f->setDefault(0x11, {0, {"42"}});
        return f;
    }();
    return fake.get();
}

void PointAt(int port)
{
    libSetIP("127.0.0.1");
    libSetPort(port);
}

void FakeCore_Status(benchmark::State& state)
{
    if (!Fake()) {
        state.SkipWithError("the fake core could not listen");
        return;
    }
    PointAt(Fake()->port());
    int fatal, status, doc;
    for (auto _ : state) {
        if (getStatusFlags(fatal, status, doc) != 0) {
            state.SkipWithError("status request failed");
            break;
        }
    }
    Fake()->clearRecord();
}
BENCHMARK(FakeCore_Status)->UseRealTime()->Unit(benchmark::kMicrosecond);

void FakeCore_SettingRead(benchmark::State& state)
{
    if (!Fake()) {
        state.SkipWithError("the fake core could not listen");
        return;
    }
    PointAt(Fake()->port());
    int value = 0;
    for (auto _ : state) {
        if (getIntFromSettingsTable(value, 1, 1, 0) != 0) {
            state.SkipWithError("setting read failed");
            break;
        }
    }
    Fake()->clearRecord();
}
BENCHMARK(FakeCore_SettingRead)->UseRealTime()->Unit(benchmark::kMicrosecond);

void RealCore_Status(benchmark::State& state)
{
    const char* port = std::getenv("FISCORE_PORT");
    PointAt(port ? std::atoi(port) : 50003);
    int fatal, status, doc;
    if (getStatusFlags(fatal, status, doc) != 0) {
        state.SkipWithError("no fiscal core answers");
        return;
    }
    for (auto _ : state) {
        if (getStatusFlags(fatal, status, doc) != 0) {
            state.SkipWithError("status request failed");
            break;
        }
    }
}
BENCHMARK(RealCore_Status)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    libSetTimeouts(1000, 30000);
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
