// keypress: sends key events to the keyboard library of a program running
// under a root (its socket $ROOT/run/keyboard.sock), for tests, the demo and a
// person at a terminal.
//
//   keypress --root DIR [--pause MS] [--text DIGITS] KEY...
//
// KEY is a name (KEY_1, KEY_ENTER, KEY_DOUBLE_ZERO, ...) or a code 0..255: a
// press and a release. down:KEY, up:KEY and hold:KEY send one press, release
// or hold. --text DIGITS presses the digit keys of the string. --pause waits
// MS milliseconds between keys. Exit 2, sending nothing, on a bad argument
// or when no socket is at the root.
#include "keyboard/key_datagram.h"
#include "keyboard/key_names.h"
#include "keyboard/keyboard_api.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int usage(const char* why)
{
    std::fprintf(stderr, "keypress: %s\nusage: keypress --root DIR [--pause MS] [--text DIGITS] KEY...\n", why);
    return 2;
}

// The events of one KEY argument; false for an unknown key.
bool eventsOf(const std::string& arg, std::vector<Keyboard_KeyEvent_t>& out)
{
    static const struct {
        const char* prefix;
        uint32_t kind;
    } prefixes[] = {{"down:", KEYBOARD_EVENT_PRESS}, {"up:", KEYBOARD_EVENT_RELEASE}, {"hold:", KEYBOARD_EVENT_HOLD}};
    for (const auto& p : prefixes) {
        const size_t len = std::strlen(p.prefix);
        if (arg.compare(0, len, p.prefix) == 0) {
            const int code = Keyboard_KeyCode(arg.substr(len));
            if (code < 0)
                return false;
            out.push_back({static_cast<uint32_t>(code), p.kind});
            return true;
        }
    }
    const int code = Keyboard_KeyCode(arg);
    if (code < 0)
        return false;
    out.push_back({static_cast<uint32_t>(code), KEYBOARD_EVENT_PRESS});
    out.push_back({static_cast<uint32_t>(code), KEYBOARD_EVENT_RELEASE});
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string root;
    long pauseMs = 0;
    // One group of events per key argument; the pause falls between groups.
    std::vector<std::vector<Keyboard_KeyEvent_t>> groups;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--root" || a == "--pause" || a == "--text") {
            if (i + 1 >= argc)
                return usage((a + " needs a value").c_str());
            const std::string v = argv[++i];
            if (a == "--root") {
                root = v;
            } else if (a == "--pause") {
                if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos)
                    return usage(("bad pause: " + v).c_str());
                pauseMs = std::stol(v);
            } else {
                if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
                    return usage(("--text takes digits only: " + v).c_str());
                for (char c : v) {
                    groups.emplace_back();
                    eventsOf(std::string("KEY_") + c, groups.back());
                }
            }
            continue;
        }
        groups.emplace_back();
        if (!eventsOf(a, groups.back()))
            return usage(("unknown key: " + a).c_str());
    }
    if (root.empty())
        return usage("--root is required");
    if (groups.empty())
        return usage("no keys given");

    const std::string path = root + KEYBOARD_SOCKET_PATH;
    sockaddr_un addr{};
    if (!Keyboard_SocketAddress(path, addr))
        return usage(("socket path too long: " + path).c_str());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "keypress: no keyboard socket at %s: %s\n", path.c_str(), std::strerror(errno));
        return 2;
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        if (g > 0 && pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        for (const Keyboard_KeyEvent_t& e : groups[g]) {
            unsigned char buf[KEYBOARD_DATAGRAM_SIZE];
            Keyboard_PackEvent(e, buf);
            if (::send(fd, buf, sizeof buf, 0) != static_cast<ssize_t>(sizeof buf)) {
                std::fprintf(stderr, "keypress: send to %s: %s\n", path.c_str(), std::strerror(errno));
                ::close(fd);
                return 1;
            }
        }
    }
    ::close(fd);
    return 0;
}
