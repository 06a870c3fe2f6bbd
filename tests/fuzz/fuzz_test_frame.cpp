// Fuzzes the test server's request framing: bytes arrive on the command
// connection in pieces, and the reader must hand over a request exactly when
// it is one whole JSON text, when the buffer is full or when a second of
// silence follows bytes; never earlier, never a byte it was not sent, and
// only up to a zero byte. A request handed over goes on to the request
// reader. Input: pieces of [control][length][bytes]; control bit 0 lets the
// second of silence pass before the read, bit 1 closes the client's side
// after the piece.
#include "fuzz_main.h"

#include "platform/ticks.h"
#include "varno_test_api.h"

#include <cstdlib>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The command connection's descriptor is the server's own; the reader is
// reached through it without a listener (explicit instantiation may name a
// private member).
struct ClientSocket {
    using type = int VARNO_TEST_API::*;
    friend type member(ClientSocket);
};
template <typename Tag, typename Tag::type M>
struct Expose {
    friend typename Tag::type member(Tag) { return M; }
};
template struct Expose<ClientSocket, &VARNO_TEST_API::client_socket>;

struct Server : VARNO_TEST_API {
    using VARNO_TEST_API::msg_read;
    using VARNO_TEST_API::packet_reset;
    int& client() { return this->*member(ClientSocket()); }
};

constexpr uint32_t kQuietTicks = 100;  // the reader's second of silence

Server* g_server = nullptr;

int unread(int fd)
{
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeMainRoot();
    g_server = new Server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Server& s = *g_server;
    s.client() = -1;
    s.packet_reset();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        std::abort();
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    s.client() = pair[0];
    int peer = pair[1];
    std::string sent;  // written, not yet read

    FuzzInput in{data, size};
    std::string pending;  // what the reader holds, as it should
    uint32_t lastBytes = Platform_Ticks();
    bool gone = false;
    // One read by the server, checked against what it was sent.
    auto step = [&]() {
        const bool arrived = unread(pair[0]) > 0;
        if (arrived) {
            pending += sent;
            sent.clear();
            lastBytes = Platform_Ticks();
        }
        const bool quiet = !arrived && !pending.empty() && Platform_Ticks() - lastBytes >= kQuietTicks;
        const int rc = s.msg_read();
        if (!arrived && peer < 0) {
            if (rc != -9)
                std::abort();  // gone once nothing is left to read
            gone = true;
            return;
        }
        const bool whole =
            arrived && (pending.size() >= VARNO_TEST_API::BUF_SIZE || nlohmann::json::accept(pending));
        if (!whole && !quiet) {
            if (rc != -6)
                std::abort();
            return;
        }
        if (rc != 0 || s.packet != std::string(pending.c_str()))
            std::abort();
        pending.clear();
        s.tasks.clear();
        s.parse();
    };
    while (in.left() > 0 && !gone) {
        const uint8_t control = in.byte();
        size_t n = in.byte();
        const uint8_t* bytes = in.take(n);
        if (n && ::write(peer, bytes, n) != static_cast<ssize_t>(n))
            std::abort();
        sent.assign(reinterpret_cast<const char*>(bytes), n);
        if (control & 1)
            Platform_TicksAdvance(kQuietTicks);
        if (control & 2) {
            ::close(peer);
            peer = -1;
        }
        step();
        if (peer < 0 && !gone)
            step();
    }
    s.client() = -1;
    ::close(pair[0]);
    if (peer >= 0)
        ::close(peer);
    return 0;
}
