// The injection socket's side of the keyboard library: one key event is one
// datagram of 8 bytes (the key code, then the kind, each a 32-bit
// little-endian word), sent to the socket's path under the root.
#pragma once
#include "keyboard/keyboard_api.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

constexpr size_t KEYBOARD_DATAGRAM_SIZE = 8;

inline void Keyboard_PackEvent(const Keyboard_KeyEvent_t& event, unsigned char* out)
{
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(event.code >> (8 * i));
        out[4 + i] = static_cast<unsigned char>(event.kind >> (8 * i));
    }
}

inline Keyboard_KeyEvent_t Keyboard_UnpackEvent(const unsigned char* in)
{
    auto le32 = [](const unsigned char* p) {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    };
    return Keyboard_KeyEvent_t{le32(in), le32(in + 4)};
}

// The Unix socket address of `path`; false when the path does not fit.
inline bool Keyboard_SocketAddress(const std::string& path, sockaddr_un& out)
{
    out = sockaddr_un{};
    if (path.size() >= sizeof out.sun_path)
        return false;
    out.sun_family = AF_UNIX;
    std::memcpy(out.sun_path, path.c_str(), path.size() + 1);
    return true;
}
