// A full disk in process: files limited to a size, a write past it failing
// (EFBIG) instead of ending the process.
#pragma once
#include <sys/resource.h>

#include <csignal>

// Runs `body` with files limited to `bytes`. The limit is the process's:
// kept short.
template <class F>
auto UnderFileLimit(rlim_t bytes, F body)
{
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto result = body();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    return result;
}
