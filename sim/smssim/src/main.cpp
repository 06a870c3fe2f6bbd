// smssim: the SMS gateway stand-in as a program. Serves on 127.0.0.1 until
// SIGINT or SIGTERM.
//
//   smssim --port N [--dir D] [--host NAME] [--mode normal|status400|
//          status500|not-http|close|silent|endless|long-status|long-header]
//
// --port 0 takes any free port; with --dir the port is written to
// D/smssim/port and every message to D/smssim/message-NNNN.txt ("login=",
// "phones=", "host=", "request=" lines, then "text=" and the text to the
// end). --host names the Host header expected (default sms.test; "" takes
// any).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "simcommon/serve_until_signal.h"
#include "smssim/server.h"

namespace {

void Usage()
{
    std::fprintf(stderr, "usage: smssim --port N [--dir D] [--host NAME] [--mode normal|status400|status500|"
                         "not-http|close|silent|endless|long-status|long-header]\n");
}

}  // namespace

int main(int argc, char** argv)
{
    smssim::Config config;
    bool havePort = false;
    // Every argument takes a value.
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        char* end = nullptr;
        errno = 0;
        const long n = value ? std::strtol(value, &end, 10) : -1;
        if (arg == "--port" && value && errno == 0 && end != value && *end == '\0' && n >= 0 && n < 65536) {
            config.port = static_cast<uint16_t>(n);
            havePort = true;
        } else if (arg == "--dir" && value) {
            config.dir = value;
        } else if (arg == "--host" && value) {
            config.host = value;
        } else if (arg == "--mode" && value && smssim::ModeFromText(value, config.mode)) {
        } else {
            std::fprintf(stderr, "smssim: bad argument %s\n", arg.c_str());
            Usage();
            return 2;
        }
    }
    if (!havePort) {
        Usage();
        return 2;
    }
    return simcommon::ServeUntilSignal<smssim::Server>("smssim", config);
}
