// Small helpers of the simulators that speak over sockets.
#pragma once
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <string>

namespace simcommon {

// ASCII lower case (header names compare this way).
inline std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Sends all of `bytes`; false when the peer is gone. No SIGPIPE: a peer
// that left is a case the tests make on purpose.
inline bool SendAll(int fd, const void* bytes, size_t n)
{
    const char* p = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < n) {
        const ssize_t k = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        done += static_cast<size_t>(k);
    }
    return true;
}

inline bool SendAll(int fd, const std::string& bytes) { return SendAll(fd, bytes.data(), bytes.size()); }

} // namespace simcommon
