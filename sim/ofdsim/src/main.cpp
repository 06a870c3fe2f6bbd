// ofdsim: the OFD server simulator as a program. Serves on 127.0.0.1 until
// SIGINT or SIGTERM.
//
//   ofdsim --port N [--dir D]
//          [--mode answer|silent|split|refuse|short|bad-receipt|garbage]
//          [--app-version HEX] [--good-every N]
//
// --port 0 takes any free port; with --dir the port is written to D/port and
// every message received to D/message-NNNN.bin.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "simcommon/serve_until_signal.h"
#include "ofdsim/server.h"

namespace {

void Usage()
{
    std::fprintf(stderr, "usage: ofdsim --port N [--dir D] [--mode answer|silent|split|refuse|short|bad-receipt|garbage] "
                         "[--app-version HEX] [--good-every N]\n");
}

bool Number(const char* text, long& out, int base)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, base);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    ofdsim::Config config;
    bool havePort = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        if (arg == "--port" && value && Number(value, n, 10) && n >= 0 && n < 65536) {
            config.port = static_cast<uint16_t>(n);
            havePort = true;
            ++i;
        } else if (arg == "--dir" && value) {
            config.dir = value;
            ++i;
        } else if (arg == "--mode" && value && ofdsim::ModeFromText(value, config.mode)) {
            ++i;
        } else if (arg == "--good-every" && value && Number(value, n, 10) && n >= 0 && n < 1000000) {
            config.goodEvery = static_cast<unsigned>(n);
            ++i;
        } else if (arg == "--app-version" && value && Number(value, n, 16) && n >= 0 && n < 65536) {
            config.appVersion = static_cast<uint16_t>(n);
            ++i;
        } else {
            std::fprintf(stderr, "ofdsim: bad argument %s\n", arg.c_str());
            Usage();
            return 2;
        }
    }
    if (!havePort) {
        Usage();
        return 2;
    }
    return simcommon::ServeUntilSignal<ofdsim::Server>("ofdsim", config);
}
