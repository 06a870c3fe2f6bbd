// The card plug-in bridge: one card request against the plug-in stand-in in
// a scratch root's /Varno, with its three loads of the plug-in (the
// singleton's proof, the status check and the request). Target: CPU median
// at most 2 ms.
#include "cardplug.h"
#include "protoEpos.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A scratch root with the stand-in; removed at exit.
struct CardplugRoot {
    std::string path;
    bool ready = false;
    CardplugRoot()
    {
        char dir[] = "/tmp/cardplug-bench.XXXXXX";
        if (!::mkdtemp(dir))
            return;
        path = dir;
        std::error_code ec;
        std::filesystem::create_directories(path + "/Varno", ec);
        std::filesystem::copy_file(std::string(CARDPLUG_DIR) + "/cardplug.so", path + "/Varno/cardplug.so", ec);
        if (ec)
            return;
        std::ofstream(path + "/scenario") << "copies.Sale=1\n";
        ::setenv("REGISTER_ROOT", path.c_str(), 1);
        ::setenv("CARDPLUG_SCENARIO", (path + "/scenario").c_str(), 1);
        // The terminal's state and the request log are not kept: every
        // request finds the same terminal.
        ::setenv("CARDPLUG_STATE", "/dev/null", 1);
        ::setenv("CARDPLUG_LOG", "/dev/null", 1);
        ready = true;
    }
    ~CardplugRoot()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

void Cardplug_CardRequest(benchmark::State& state)
{
    static CardplugRoot root;
    if (!root.ready) {
        state.SkipWithError("no plug-in stand-in");
        return;
    }
    for (auto _ : state) {
        Cardplug::NexGo::releaseInstance();
        Cardplug::NexGo* nexGo = Cardplug::NexGo::instance();
        if (nexGo->card(Cardplug::ProtoEPOS::SALE, 1000) != 0) {
            state.SkipWithError("the request failed");
            break;
        }
    }
    Cardplug::NexGo::releaseInstance();
}
BENCHMARK(Cardplug_CardRequest)->Unit(benchmark::kMillisecond);

}  // namespace
