// A simulator program's serving loop: its server runs on its own threads
// until SIGINT or SIGTERM, which are blocked before those threads start and
// taken here by sigwait, never by a serving thread.
#pragma once
#include <pthread.h>
#include <signal.h>

#include <cstdio>

namespace simcommon {

// Starts a server of the simulator `name` with `config` and serves until a
// stop signal: 0, or 1 when the server could not start.
template <class Server, class Config>
int ServeUntilSignal(const char* name, Config config)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Server server(config);
    if (!server.Start()) {
        std::fprintf(stderr, "%s: %s\n", name, server.error().c_str());
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}

} // namespace simcommon
