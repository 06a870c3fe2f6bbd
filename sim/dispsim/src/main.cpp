// dispsim: the customer display simulator as a program, for the demo and for
// tests that start programs. Plugs the display into the root, serves it until
// SIGINT/SIGTERM and, with --screen, keeps the two lines shown in a text file
// (rewritten whenever they change).
#include "dispsim/dispsim.h"

#include "platform/root.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <getopt.h>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) { stopRequested = 1; }

void Usage()
{
    std::fprintf(stderr,
                 "usage: dispsim [--root DIR] [--port N] [--product TEXT] [--screen FILE]\n"
                 "  --root defaults to $REGISTER_ROOT; the display appears as DIR/dev/ttyACMn\n"
                 "  with DIR/sys/class/tty/ttyACMn/device/uevent (PRODUCT=TEXT, default 3eb/2404/100);\n"
                 "  --port N picks ttyACMN (default 0).\n");
}

bool WriteScreen(const dispsim::DisplaySim& sim, const std::string& path)
{
    std::ofstream out(path, std::ios::trunc);
    out << sim.line(0) << '\n' << sim.line(1) << '\n';
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    enum { kRoot = 1000, kPort, kProduct, kScreen, kHelp };
    static const struct option longOptions[] = {
        {"root", required_argument, nullptr, kRoot},
        {"port", required_argument, nullptr, kPort},
        {"product", required_argument, nullptr, kProduct},
        {"screen", required_argument, nullptr, kScreen},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    std::string root, screenPath;
    dispsim::Options options;
    int opt;
    while ((opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (opt) {
        case kRoot: root = optarg; break;
        case kPort: {
            char* end = nullptr;
            long v = std::strtol(optarg, &end, 10);
            if (!optarg[0] || *end || v < 0 || v > 99) {
                std::fprintf(stderr, "dispsim: bad port number: %s\n", optarg);
                return 2;
            }
            options.port = static_cast<int>(v);
            break;
        }
        case kProduct: options.product = optarg; break;
        case kScreen: screenPath = optarg; break;
        case kHelp: Usage(); return 0;
        default: Usage(); return 2;
        }
    }
    if (root.empty())
        root = Platform_Root();
    if (root.empty()) {
        // Never the machine's own /dev and /sys.
        std::fprintf(stderr, "dispsim: give --root or set REGISTER_ROOT\n");
        return 2;
    }

    dispsim::DisplaySim sim(options);
    // The handlers are in place before the device appears: a peer may
    // stop the program as soon as it finds the device.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::string error;
    if (!sim.start(root, &error)) {
        std::fprintf(stderr, "dispsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("dispsim: serving %s\n", sim.devicePath().c_str());
    std::fflush(stdout);

    uint64_t shown = ~uint64_t(0);
    while (!stopRequested) {
        uint64_t now = sim.changeCount();
        if (now != shown && !screenPath.empty() && !WriteScreen(sim, screenPath))
            std::fprintf(stderr, "dispsim: cannot write %s\n", screenPath.c_str());
        shown = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sim.stop();
    if (!screenPath.empty())
        WriteScreen(sim, screenPath);
    return 0;
}
