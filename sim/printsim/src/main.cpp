// printsim: the thermal printer simulator as a program, for the demo and for
// tests that start programs. Serves the pty until SIGINT/SIGTERM and keeps the
// paper in a text file and a PNG picture, rewritten once the paper has been
// still for a moment and again on exit.
#include "printsim/printsim.h"

#include "platform/root.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) { stopRequested = 1; }

void Usage()
{
    std::fprintf(stderr,
                 "usage: printsim [--device PATH] [--text FILE] [--png FILE] [--width DOTS]\n"
                 "                [--version N] [--state-flags N] [--buffer-full N] [--silent N]\n"
                 "                [--bad-crc N] [--wrong-code N] [--no-paper] [--hold-printing]\n"
                 "                [--overheat] [--not-ready]\n"
                 "  --device defaults to $REGISTER_ROOT/dev/ttyS10 (REGISTER_ROOT must be set);\n"
                 "  fault counts apply to the next N answers, -1 for all of them.\n");
}

bool ParseInt(const char* text, long* out)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 0);
    if (!text[0] || *end)
        return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    enum { kText = 1000, kPng, kWidth, kVersion, kStateFlags, kBufferFull, kSilent, kBadCrc, kWrongCode,
           kNoPaper, kHold, kOverheat, kNotReady, kHelp };
    static const struct option longOptions[] = {
        {"device", required_argument, nullptr, 'd'},
        {"text", required_argument, nullptr, kText},
        {"png", required_argument, nullptr, kPng},
        {"width", required_argument, nullptr, kWidth},
        {"version", required_argument, nullptr, kVersion},
        {"state-flags", required_argument, nullptr, kStateFlags},
        {"buffer-full", required_argument, nullptr, kBufferFull},
        {"silent", required_argument, nullptr, kSilent},
        {"bad-crc", required_argument, nullptr, kBadCrc},
        {"wrong-code", required_argument, nullptr, kWrongCode},
        {"no-paper", no_argument, nullptr, kNoPaper},
        {"hold-printing", no_argument, nullptr, kHold},
        {"overheat", no_argument, nullptr, kOverheat},
        {"not-ready", no_argument, nullptr, kNotReady},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };

    std::string device, textPath, pngPath;
    printsim::Options options;
    long bufferFull = 0, silent = 0, badCrc = 0, wrongCode = 0;
    bool noPaper = false, hold = false, overheat = false, notReady = false;
    int opt;
    while ((opt = getopt_long(argc, argv, "d:", longOptions, nullptr)) != -1) {
        long v = 0;
        bool numeric = optarg && ParseInt(optarg, &v);
        switch (opt) {
        case 'd': device = optarg; break;
        case kText: textPath = optarg; break;
        case kPng: pngPath = optarg; break;
        case kNoPaper: noPaper = true; break;
        case kHold: hold = true; break;
        case kOverheat: overheat = true; break;
        case kNotReady: notReady = true; break;
        case kWidth:
        case kVersion:
        case kStateFlags:
        case kBufferFull:
        case kSilent:
        case kBadCrc:
        case kWrongCode:
            if (!numeric) {
                std::fprintf(stderr, "printsim: not a number: %s\n", optarg);
                return 2;
            }
            if (opt == kWidth) options.paperWidthDots = static_cast<int>(v);
            if (opt == kVersion) options.firmwareVersion = static_cast<uint32_t>(v);
            if (opt == kStateFlags) options.stateFlagCount = static_cast<int>(v);
            if (opt == kBufferFull) bufferFull = v;
            if (opt == kSilent) silent = v;
            if (opt == kBadCrc) badCrc = v;
            if (opt == kWrongCode) wrongCode = v;
            break;
        case kHelp: Usage(); return 0;
        default: Usage(); return 2;
        }
    }
    if (device.empty()) {
        // Never the machine's own /dev: the default lives inside the root.
        if (Platform_Root().empty()) {
            std::fprintf(stderr, "printsim: give --device or set REGISTER_ROOT\n");
            return 2;
        }
        device = Platform_Path("/dev/ttyS10");
    }

    printsim::PrinterSim sim(options);
    std::string error;
    if (!sim.start(device, &error)) {
        std::fprintf(stderr, "printsim: %s\n", error.c_str());
        return 1;
    }
    sim.injectBufferFull(static_cast<int>(bufferFull));
    sim.injectSilence(static_cast<int>(silent));
    sim.injectBadCrc(static_cast<int>(badCrc));
    sim.injectWrongCode(static_cast<int>(wrongCode));
    sim.setNoPaper(noPaper);
    sim.holdPrinting(hold);
    sim.setOverheat(overheat);
    sim.setNotReady(notReady);

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("printsim: serving %s\n", device.c_str());
    std::fflush(stdout);

    auto save = [&]() {
        if (!textPath.empty() && !sim.writeText(textPath))
            std::fprintf(stderr, "printsim: cannot write %s\n", textPath.c_str());
        if (!pngPath.empty() && !sim.writePng(pngPath))
            std::fprintf(stderr, "printsim: cannot write %s\n", pngPath.c_str());
    };
    save();
    uint64_t saved = sim.changeCount(), seen = saved;
    int quietTicks = 0;
    while (!stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        uint64_t now = sim.changeCount();
        if (now != seen) {
            seen = now;
            quietTicks = 0;
        } else if (now != saved && ++quietTicks >= 2) {
            save();
            saved = now;
        }
    }
    sim.stop();
    save();
    return 0;
}
