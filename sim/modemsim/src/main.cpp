// modemsim as a program, for the tests that start programs: the modem on
// DIR/dev/ttyS6 until SIGINT/SIGTERM.
#include "modemsim/modemsim.h"

#include "platform/root.h"
#include "simcommon/serve_until_signal.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>

namespace {
// Runs one simulated modem as a process of its own: main turns the options into a modemsim::Config
// and hands it to simcommon::ServeUntilSignal, whose result becomes the exit status. Defaults are
// set before the options are read, so an option overrides them. A bad option, an unknown mode or
// an empty root prints the usage text and exits with 2 before serving begins.
void Usage()
{
    std::fprintf(stderr,
                 "usage: modemsim [--root DIR] [--imsi DIGITS] [--sim-pin] [--ipr-error] [--silent-first N]\n"
                 "                [--mode normal|silent|error|ok-first|huge-list] [--restart-ms MS]\n"
                 "  --root defaults to $REGISTER_ROOT; the modem appears as DIR/dev/ttyS6. The restart's\n"
                 "  silence defaults to 3000 ms of the platform's ticks.\n");
}
}  // namespace

int main(int argc, char** argv)
{
    // Values from 1000 up cannot collide with '?', which getopt_long returns for an unknown option
    // or a missing argument.
    enum { kRoot = 1000, kImsi, kSimPin, kIprError, kSilentFirst, kMode, kRestart };
    static const struct option options[] = {
        {"root", required_argument, nullptr, kRoot},         {"imsi", required_argument, nullptr, kImsi},
        {"sim-pin", no_argument, nullptr, kSimPin},          {"ipr-error", no_argument, nullptr, kIprError},
        {"silent-first", required_argument, nullptr, kSilentFirst}, {"mode", required_argument, nullptr, kMode},
        {"restart-ms", required_argument, nullptr, kRestart}, {nullptr, 0, nullptr, 0}};
    modemsim::Config config;
    config.root = Platform_Root();
    config.restartMs = 3000;
    int opt;
    while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        // optarg is null for the options that take no argument, and a std::string must not be
        // built from null.
        const std::string arg = optarg ? optarg : "";
        bool ok = true;
        switch (opt) {
        case kRoot: config.root = arg; break;
        case kImsi: config.imsi = arg; break;
        case kSimPin: config.simPin = true; break;
        case kIprError: config.iprError = true; break;
        case kSilentFirst: config.silentFirst = static_cast<uint32_t>(std::strtoul(arg.c_str(), nullptr, 10)); break;
        case kRestart: config.restartMs = static_cast<uint32_t>(std::strtoul(arg.c_str(), nullptr, 10)); break;
        // Mode::Raw has no name here, since no option fills the text it would send.
        case kMode:
            if (arg == "normal") config.mode = modemsim::Mode::Normal;
            else if (arg == "silent") config.mode = modemsim::Mode::Silent;
            else if (arg == "error") config.mode = modemsim::Mode::ErrorAll;
            else if (arg == "ok-first") config.mode = modemsim::Mode::OkFirst;
            else if (arg == "huge-list") config.mode = modemsim::Mode::HugeList;
            else ok = false;
            break;
        default: ok = false; break;
        }
        if (!ok) {
            Usage();
            return 2;
        }
    }
    // Checked after the loop because --root may supply what Platform_Root did not.
    if (config.root.empty()) {
        Usage();
        return 2;
    }
    return simcommon::ServeUntilSignal<modemsim::ModemSim>("modemsim", config);
}
