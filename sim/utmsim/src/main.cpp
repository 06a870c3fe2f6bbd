// utmsim: the alcohol-accounting module stand-in as a program. Serves on
// 127.0.0.1 until SIGINT or SIGTERM.
//
//   utmsim --port N [--dir D] [--mode normal|empty-sign|not-xml|status500|
//          probe404|probe500|refuse|silent|slow] [--delay-ms MS] [--key K]
//
// --port 0 takes any free port; with --dir the port is written to D/port,
// every request to D/request-NNNN.bin, every cheque document to
// D/part-N-NAME-FILENAME and the cheque book to D/cheques.txt.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "simcommon/serve_until_signal.h"
#include "utmsim/server.h"

namespace {

void Usage()
{
    std::fprintf(stderr, "usage: utmsim --port N [--dir D] [--mode normal|empty-sign|not-xml|status500|probe404|"
                         "probe500|refuse|silent|slow] [--delay-ms MS] [--key K]\n");
}

bool Number(const char* text, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    utmsim::Config config;
    bool havePort = false;
    // Every argument takes a value.
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        if (arg == "--port" && value && Number(value, n) && n >= 0 && n < 65536) {
            config.port = static_cast<uint16_t>(n);
            havePort = true;
        } else if (arg == "--dir" && value) {
            config.dir = value;
        } else if (arg == "--mode" && value && utmsim::ModeFromText(value, config.mode)) {
        } else if (arg == "--delay-ms" && value && Number(value, n) && n >= 0 && n <= 600000) {
            config.delayMs = static_cast<unsigned>(n);
        } else if (arg == "--key" && value && *value) {
            config.key = value;
        } else {
            std::fprintf(stderr, "utmsim: bad argument %s\n", arg.c_str());
            Usage();
            return 2;
        }
    }
    if (!havePort) {
        Usage();
        return 2;
    }
    return simcommon::ServeUntilSignal<utmsim::Server>("utmsim", config);
}
