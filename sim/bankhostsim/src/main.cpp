// bankhostsim: the bank host simulator as a program; serves until SIGINT or
// SIGTERM and prints the port it took.
#include "bankhostsim/bankhostsim.h"

#include "platform/root.h"
#include "simcommon/serve_until_signal.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>

namespace {

// Turns the command line into Options and runs the simulator until a signal ends it. main parses
// and checks the arguments, chooses the record directory and passes the options to
// ServeUntilSignal with AnnouncingServer as the server type. A rejected argument ends the program
// with status 2 before any socket is opened.
void Usage()
{
    std::fprintf(stderr,
                 "usage: bankhostsim [--root DIR] [--port N] [--mode answer|close|silent|refuse|reset]\n"
                 "                   [--answer TEXT] [--answer-bytes N] [--blocks N]\n"
                 "                   [--tls-cert PEM --tls-key PEM --tls-ca PEM]\n"
                 "  on 127.0.0.1 (port 0: any); records in DIR/bankhostsim/ (DIR defaults to\n"
                 "  $REGISTER_ROOT): requests.log and port; with --tls-cert it serves TLS and demands\n"
                 "  a client certificate of the --tls-ca CA (handshakes in tls.log).\n");
}

// Prints the port once the server is up, for a parent that reads stdout.
class AnnouncingServer : public bankhostsim::BankHostSim {
public:
    explicit AnnouncingServer(const bankhostsim::Options& options) : BankHostSim(options) {}
    bool Start()
    {
        // The port is printed only after the base has bound it, so with --port 0 the line shows
        // the number actually taken.
        if (!BankHostSim::Start())
            return false;
        std::printf("bankhostsim: 127.0.0.1:%d\n", port());
        // Standard output to a pipe is fully buffered; without the flush a waiting parent would
        // not see the line while the server runs.
        std::fflush(stdout);
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Values from 1000 up cannot collide with the '?' that getopt_long returns for an unknown
    // option or a missing argument.
    enum { kRoot = 1000, kPort, kMode, kAnswer, kAnswerBytes, kBlocks, kTlsCert, kTlsKey, kTlsCa, kHelp };
    static const struct option longOptions[] = {
        {"root", required_argument, nullptr, kRoot}, {"port", required_argument, nullptr, kPort},
        {"mode", required_argument, nullptr, kMode}, {"answer", required_argument, nullptr, kAnswer},
        {"answer-bytes", required_argument, nullptr, kAnswerBytes}, {"blocks", required_argument, nullptr, kBlocks},
        {"tls-cert", required_argument, nullptr, kTlsCert}, {"tls-key", required_argument, nullptr, kTlsKey},
        {"tls-ca", required_argument, nullptr, kTlsCa}, {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    bankhostsim::Options options;
    std::string root;
    int opt;
    while ((opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        char* end = nullptr;
        switch (opt) {
        case kRoot: root = optarg; break;
        case kPort:
            options.port = static_cast<int>(std::strtol(optarg, &end, 10));
            // *end catches trailing text, as in "80x". An empty argument needs its own test,
            // because strtol then leaves `end` on the terminating zero and *end looks fine.
            if (!optarg[0] || *end || options.port < 0 || options.port > 65535) {
                std::fprintf(stderr, "bankhostsim: bad port: %s\n", optarg);
                return 2;
            }
            break;
        case kMode:
            // ParseMode writes options.mode only on a match.
            if (!bankhostsim::ParseMode(optarg, options.mode)) {
                std::fprintf(stderr, "bankhostsim: unknown mode: %s\n", optarg);
                return 2;
            }
            break;
        case kAnswer: options.answer = optarg; break;
        case kAnswerBytes:
            options.answerBytes = std::strtoul(optarg, &end, 10);
            if (!optarg[0] || *end) {
                std::fprintf(stderr, "bankhostsim: bad size: %s\n", optarg);
                return 2;
            }
            break;
        case kBlocks:
            options.blocks = static_cast<int>(std::strtol(optarg, &end, 10));
            // At least one block is required, and 64 is the most accepted.
            if (!optarg[0] || *end || options.blocks < 1 || options.blocks > 64) {
                std::fprintf(stderr, "bankhostsim: bad block count: %s\n", optarg);
                return 2;
            }
            break;
        case kTlsCert: options.tlsCert = optarg; break;
        case kTlsKey: options.tlsKey = optarg; break;
        case kTlsCa: options.tlsCa = optarg; break;
        case kHelp: Usage(); return 0;
        default: Usage(); return 2;
        }
    }
    // The certificate is what switches TLS on: BankHostSim::Start looks at tlsCert alone, so a key
    // or CA given without it leaves the server plain.
    if (!options.tlsCert.empty() && (options.tlsKey.empty() || options.tlsCa.empty())) {
        std::fprintf(stderr, "bankhostsim: --tls-cert needs --tls-key and --tls-ca\n");
        return 2;
    }
    // --root takes precedence over Platform_Root(). If both are empty, recordDir is not set here.
    if (root.empty())
        root = Platform_Root();
    if (!root.empty())
        options.recordDir = root + "/bankhostsim";
    return simcommon::ServeUntilSignal<AnnouncingServer>("bankhostsim", options);
}
