// fcfake --port N --script FILE: a scripted fake fiscal core on 127.0.0.1.
// Script lines (code and error in hex):
//   reply CODE ERROR [fields=a|b|c] [noreply|badsum|wrongid|wrongcode|drop|slow=MS]
//   default CODE ERROR [...]     the answer once the code's replies are used up
// --belarus switches on the model of the Belarusian control unit.
// Runs until SIGTERM or SIGINT.
#include "fcfake/fcfake.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv)
{
    int port = 0;
    std::string script;
    bool belarus = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--belarus")) {
            belarus = true;
        } else if (!std::strcmp(argv[i], "--script") && i + 1 < argc) {
            script = argv[++i];
        } else {
            std::fprintf(stderr, "usage: fcfake --port N [--script FILE] [--belarus]\n");
            return 2;
        }
    }
    fcfake::FakeCore core;
    if (belarus)
        core.enableBelarus();
    if (!script.empty()) {
        std::ifstream in(script);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!in || !core.loadScript(text.str(), error)) {
            std::fprintf(stderr, "fcfake: bad script %s %s\n", script.c_str(), error.c_str());
            return 2;
        }
    }
    // Before the port opens: a client may connect and stop the program at once.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    if (port < 0 || port > 65535 || !core.start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "fcfake: cannot listen on port %d\n", port);
        return 1;
    }
    std::printf("fcfake: listening on 127.0.0.1:%u\n", core.port());
    std::fflush(stdout);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    core.stop();
    return 0;
}
