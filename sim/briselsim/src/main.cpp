// briselsim: the Brisel terminal simulator as a program, for tests that
// start programs and for the demo. Serves until SIGINT or SIGTERM.
#include "briselsim/briselsim.h"

#include "platform/root.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <getopt.h>
#include <pthread.h>
#include <sstream>
#include <string>

namespace {

// Turns the command line into one briselsim::Options, starts a BriselSim on a root directory and
// then waits for SIGINT or SIGTERM. The getopt_long loop only collects values; settings that
// depend on more than one option are settled after it. The stop signals are blocked before the
// simulator exists, and sigwait picks them up at the end. The exit status is 2 for a bad command
// line or no root, 1 when Start fails, and 0 after a signal or --help.
void Usage()
{
    std::fprintf(stderr,
                 "usage: briselsim [--root DIR] [--dev NAME] [--pack N] [--expect-pack N] [--bank HOST:PORT]\n"
                 "                 [--host-timeout S] [--receive-bytes N] [--answer-timeout MS] [--resend MS]\n"
                 "                 [--slip-bytes N] [--no-final-byte] [--script FILE]\n"
                 "                 [--silent N] [--stray N] [--bad-frames N] [--huge-length N] [--huge-count N]\n"
                 "                 [--error-final N] [--no-code N] [--wrong-types N] [--full-pan N]\n"
                 "                 [--refusing-host N] [--bluetooth MAC [--bluetooth-name NAME]]\n"
                 "  --root defaults to $REGISTER_ROOT; the terminal appears as DIR/dev/NAME (ttyACMn, default\n"
                 "  ttyACM0, or rfcommn); with --bluetooth (the device rfcomm0 unless --dev names another) the\n"
                 "  tool stand-ins list it and their `rfcomm bind MAC` links DIR/dev/rfcomm0 to it; fault counts\n"
                 "  apply to the next N occasions, -1 to all of them; records in DIR/briselsim/.\n");
}

// Accepts a whole decimal number from `low` to 100000000 and leaves *out alone on failure. "12x"
// fails because strtol stops at the x, and "" fails on text[0]. An overflowing number comes back
// from strtol as its largest or smallest long, so the range test refuses it without a look at
// errno; the upper limit also keeps the cast to int lossless.
bool ParseInt(const char* text, int* out, long low)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || v < low || v > 100000000)
        return false;
    *out = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Starting at 1000 keeps these values apart from the '?' that getopt_long returns for an
    // unknown option or a missing argument, which therefore lands in the default case.
    enum { kRoot = 1000, kDev, kPack, kExpectPack, kBank, kHostTimeout, kReceiveBytes, kAnswerTimeout, kResend,
           kSlipBytes, kNoFinalByte, kScript, kSilent, kStray, kBadFrames, kHugeLength, kHugeCount, kErrorFinal,
           kNoCode, kWrongTypes, kFullPan, kRefusingHost, kBluetooth, kBluetoothName, kHelp };
    static const struct option longOptions[] = {
        {"root", required_argument, nullptr, kRoot}, {"dev", required_argument, nullptr, kDev},
        {"pack", required_argument, nullptr, kPack}, {"expect-pack", required_argument, nullptr, kExpectPack},
        {"bank", required_argument, nullptr, kBank}, {"host-timeout", required_argument, nullptr, kHostTimeout},
        {"receive-bytes", required_argument, nullptr, kReceiveBytes},
        {"answer-timeout", required_argument, nullptr, kAnswerTimeout}, {"resend", required_argument, nullptr, kResend},
        {"slip-bytes", required_argument, nullptr, kSlipBytes}, {"no-final-byte", no_argument, nullptr, kNoFinalByte},
        {"script", required_argument, nullptr, kScript}, {"silent", required_argument, nullptr, kSilent},
        {"stray", required_argument, nullptr, kStray}, {"bad-frames", required_argument, nullptr, kBadFrames},
        {"huge-length", required_argument, nullptr, kHugeLength}, {"huge-count", required_argument, nullptr, kHugeCount},
        {"error-final", required_argument, nullptr, kErrorFinal}, {"no-code", required_argument, nullptr, kNoCode},
        {"wrong-types", required_argument, nullptr, kWrongTypes}, {"full-pan", required_argument, nullptr, kFullPan},
        {"refusing-host", required_argument, nullptr, kRefusingHost},
        {"bluetooth", required_argument, nullptr, kBluetooth},
        {"bluetooth-name", required_argument, nullptr, kBluetoothName}, {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    briselsim::Options options;
    std::string root;
    // Remembered apart from options.device, which holds a default either way, so that --dev and
    // --bluetooth work in any order.
    bool deviceGiven = false;
    int opt;
    while ((opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        // A case that takes a plain int only sets this pointer, and the check after the switch
        // does the parsing. Cases that handle their argument themselves leave it null. Both it and
        // `low` start afresh for each option.
        int* number = nullptr;
        long low = -1;  // the fault counts take -1 for "always"
        int slipBytes = 0;
        switch (opt) {
        case kRoot: root = optarg; break;
        case kDev:
            options.device = optarg;
            deviceGiven = true;
            break;
        case kPack: number = &options.packSize; break;
        case kExpectPack: number = &options.expectPackSize; break;
        case kBank: options.bankHost = optarg; break;
        case kHostTimeout: number = &options.hostTimeout; low = 0; break;
        case kReceiveBytes: number = &options.receiveBytes; break;
        // Here 0 is refused as well as -1, while the host timeout above accepts 0.
        case kAnswerTimeout: number = &options.answerTimeoutMs; low = 1; break;
        case kResend: number = &options.resendMs; low = 1; break;
        // This field is a size_t, so it cannot go through the int pointer. The lower bound of 0
        // keeps a negative number from becoming a huge size in the cast.
        case kSlipBytes:
            if (!ParseInt(optarg, &slipBytes, 0)) {
                std::fprintf(stderr, "briselsim: bad size: %s\n", optarg);
                return 2;
            }
            options.slipBytes = static_cast<size_t>(slipBytes);
            break;
        case kNoFinalByte: options.finalByte = false; break;
        // The file is parsed while the options are still being read, so a bad script ends the
        // program before any device appears. A script without steps is an error too.
        case kScript: {
            std::ifstream in(optarg);
            std::stringstream text;
            text << in.rdbuf();
            std::string error;
            if (!in || !briselsim::ParseScript(text.str(), options.script, &error) || options.script.empty()) {
                std::fprintf(stderr, "briselsim: script %s: %s\n", optarg, error.empty() ? "empty" : error.c_str());
                return 2;
            }
            break;
        }
        case kSilent: number = &options.silent; break;
        case kStray: number = &options.stray; break;
        case kBadFrames: number = &options.badFrames; break;
        case kHugeLength: number = &options.hugeLength; break;
        case kHugeCount: number = &options.hugeCount; break;
        case kErrorFinal: number = &options.errorFinal; break;
        case kNoCode: number = &options.noCode; break;
        case kWrongTypes: number = &options.wrongTypes; break;
        case kFullPan: number = &options.fullPan; break;
        case kRefusingHost: number = &options.refusingHost; break;
        case kBluetooth: options.bluetoothMac = optarg; break;
        case kBluetoothName: options.bluetoothName = optarg; break;
        case kHelp: Usage(); return 0;
        default: Usage(); return 2;
        }
        // With the usual low of -1, "--silent -1" stores -1, while "--silent -2" ends the program
        // with status 2.
        if (number && !ParseInt(optarg, number, low)) {
            std::fprintf(stderr, "briselsim: bad number: %s\n", optarg);
            return 2;
        }
    }
    // Done after the loop because --dev may follow --bluetooth; a device named explicitly wins.
    if (!options.bluetoothMac.empty() && !deviceGiven)
        options.device = "rfcomm0";
    if (root.empty())
        root = Platform_Root();
    if (root.empty()) {
        // Never the machine's own /dev.
        std::fprintf(stderr, "briselsim: give --root or set REGISTER_ROOT\n");
        return 2;
    }

    // Blocked before the simulator is built, because new threads inherit the mask of the thread
    // that creates them. With the signals open in some thread, SIGTERM would end the process by
    // its default action and sim.Stop() would not run. One that arrives during Start stays pending
    // until sigwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    briselsim::BriselSim sim(options);
    std::string error;
    if (!sim.Start(root, &error)) {
        std::fprintf(stderr, "briselsim: %s\n", error.c_str());
        return 1;
    }
    // Program::Start searches the output for "briselsim: serving " and a line end, so a change of
    // this wording must be made there too.
    std::printf("briselsim: serving %s\n", sim.devicePath().c_str());
    // Stdout is fully buffered when it is a pipe; without the flush the line would stay in the
    // buffer and the starting program would run into its timeout.
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    sim.Stop();
    // Program::Stop counts only a normal exit with status 0 as success.
    return 0;
}
