// scalesim as a program, for the tests that start programs: one scale on
// DIR/dev/ttyACMn until SIGINT/SIGTERM; the frames it received are written
// to DIR/scalesim/frames, one hexadecimal line each, when it stops.
#include "scalesim/scalesim.h"

#include "platform/root.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <getopt.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>

namespace {
// Runs one simulated scale in the foreground until a signal ends it. The options are first
// gathered into plain variables, so their order on the command line does not matter, and then
// handed to ScaleSim: weight and precision before Start, the fault after it. The main thread then
// sleeps in sigwait while the simulator's own thread serves the line. Stop joins that thread
// before the recorded frames are written out.
void Usage()
{
    std::fprintf(stderr,
                 "usage: scalesim [--root DIR] [--node N] [--kind massak|pos2] [--weight RAW] [--division D]\n"
                 "                [--precision-byte B] [--fault two-pieces|silent|wrong-header|error|short12|locked]\n"
                 "                [--code C]\n"
                 "  --root defaults to $REGISTER_ROOT; the scale appears as DIR/dev/ttyACM<N> (default 0).\n");
}

// Base 0 lets strtol take "0x1F" as well as "31", and reads "010" as 8. Empty text, trailing
// characters and values outside lo..hi are refused, and *out is then left as it was.
bool ParseLong(const char* text, long lo, long hi, long* out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (!text[0] || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}
}  // namespace

// Returns 0 after a stop by signal, 1 when the scale cannot start and 2 for bad options or an
// empty root.
int main(int argc, char** argv)
{
    // Starting at 1000 keeps the option values clear of '?', which getopt_long returns for an
    // unknown option or a missing argument.
    enum { kRoot = 1000, kNode, kKind, kWeight, kDivision, kPrecision, kFault, kCode };
    static const struct option options[] = {
        {"root", required_argument, nullptr, kRoot},         {"node", required_argument, nullptr, kNode},
        {"kind", required_argument, nullptr, kKind},         {"weight", required_argument, nullptr, kWeight},
        {"division", required_argument, nullptr, kDivision}, {"precision-byte", required_argument, nullptr, kPrecision},
        {"fault", required_argument, nullptr, kFault},       {"code", required_argument, nullptr, kCode},
        {nullptr, 0, nullptr, 0}};
    scalesim::Config config;
    config.root = Platform_Root();
    long weight = 0, division = 1, precision = 0xFD, code = 0;
    scalesim::Fault fault = scalesim::Fault::None;
    int opt;
    while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        long v = 0;
        // optarg can be null after such an error, and a std::string must not be built from null.
        const std::string arg = optarg ? optarg : "";
        bool ok = true;
        switch (opt) {
        case kRoot: config.root = arg; break;
        case kNode: ok = ParseLong(optarg, 0, 3, &v); config.node = static_cast<int>(v); break;
        case kKind:
            ok = arg == "massak" || arg == "pos2";
            config.kind = arg == "pos2" ? scalesim::Kind::Pos2 : scalesim::Kind::Massak;
            break;
        // The bounds of the numeric options match the narrower types they are cast to further
        // down, so those casts lose nothing.
        case kWeight: ok = ParseLong(optarg, -2147483647L, 2147483647L, &weight); break;
        case kDivision: ok = ParseLong(optarg, -128, 127, &division); break;
        case kPrecision: ok = ParseLong(optarg, 0, 255, &precision); break;
        case kCode: ok = ParseLong(optarg, 0, 255, &code); break;
        case kFault:
            if (arg == "two-pieces") fault = scalesim::Fault::TwoPieces;
            else if (arg == "silent") fault = scalesim::Fault::Silent;
            else if (arg == "wrong-header") fault = scalesim::Fault::WrongHeader;
            else if (arg == "error") fault = scalesim::Fault::ScaleError;
            else if (arg == "short12") fault = scalesim::Fault::Short12;
            else if (arg == "locked") fault = scalesim::Fault::Locked;
            else ok = false;
            break;
        default: ok = false; break;
        }
        if (!ok) {
            Usage();
            return 2;
        }
    }
    // With an empty root the paths would begin at /dev and /sys of the machine itself.
    if (config.root.empty()) {
        Usage();
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Must come before Start: the serving thread inherits the mask. Otherwise a signal could end
    // the process there, by its default action, before the frames are written.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    scalesim::ScaleSim sim(config);
    sim.SetWeight(static_cast<int32_t>(weight), static_cast<int8_t>(division));
    sim.SetPrecisionByte(static_cast<uint8_t>(precision));
    if (!sim.Start()) {
        std::fprintf(stderr, "scalesim: %s\n", sim.error().c_str());
        return 1;
    }
    // The Locked fault puts a lock on the open device, which exists only once Start has succeeded.
    sim.SetFault(fault, static_cast<uint8_t>(code));
    int signal = 0;
    sigwait(&stop, &signal);
    sim.Stop();
    ::mkdir((config.root + "/scalesim").c_str(), 0755);
    std::ofstream out(config.root + "/scalesim/frames");
    for (const auto& frame : sim.Frames()) {
        for (uint8_t b : frame) {
            // Two digits and the terminating zero need three bytes.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", b);
            out << hex;
        }
        out << "\n";
    }
    return 0;
}
