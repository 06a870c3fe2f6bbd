// Fuzzes the network side of the OFD link: the reassembly of a server's
// answer from what the socket gives (header, announced receipt length, bytes
// past the answer, answers too large for the core's queue) and its handing
// over to the main cycle. The link runs its states one by one as its thread
// would, against a server socket of this process that takes the message and
// writes the input back in pieces; the message comes from a module of this
// process (see fuzz_fn_module.h), read by the relay as the main cycle does.
// Input: pieces of [length][bytes]; each piece is written, then the link reads
// once. At the end of the input the server closes the connection.
#include "fuzz_fn_module.h"

#include "CLogHelper.h"
#include "command_buffer_linux.h"
#include "devices.h"
#include "fn_linux.h"
#include "network_linux.h"
#include "non_volatile_memory.h"
#include "ofd_relay.h"
#include "solum_memory_linux.h"
#include "status.h"

#include "fnlink_1_1/fs_log.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

enum { FETCH = 0, CONNECT = 1, SEND = 2, RECEIVE = 3 };

int g_listen = -1;
int g_peer = -1;

void closePeer()
{
    if (g_peer >= 0)
        ::close(g_peer);
    g_peer = -1;
}

void drainPeer()
{
    uint8_t buf[4096];
    while (g_peer >= 0 && ::recv(g_peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// A fiscal register whose module always has one message of 300 bytes
// waiting for the OFD.
constexpr uint16_t kMessageSize = 300;

std::vector<uint8_t> module(uint8_t command, const uint8_t* data, size_t n)
{
    switch (command) {
    case 0x20:  // exchange state: one message waiting, no reading open
        return {0, 0, 1, 0, 1, 0, 0, 0, 24, 5, 17, 9, 0};
    case 0x22:
        return {kMessageSize & 0xFF, kMessageSize >> 8};
    case 0x23: {  // the piece asked for, of the message's bytes
        const size_t at = n >= 2 ? static_cast<size_t>(data[0] | (data[1] << 8)) : 0;
        const size_t want = n >= 4 ? static_cast<size_t>(data[2] | (data[3] << 8)) : 0;
        std::vector<uint8_t> piece;
        for (size_t i = at; i < kMessageSize && piece.size() < want; ++i)
            piece.push_back(static_cast<uint8_t>(i * 7));
        return piece;
    }
    default:
        return {};
    }
}

void prepareRegister()
{
    FuzzModule_Script(module);
    LoadSolumMemory();
    FormatNVR();
    Reg[REGIST_FFD_VERSION] = 2;
    std::memcpy(FN_No, "9999078900006666", 17);
    Status = 0;
    FatalStatus = 0;
    nTypeKKM = 56;
    SetRSActive(0);
}

void listenForTheLink()
{
    g_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (g_listen < 0 || ::bind(g_listen, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(g_listen, 4) != 0 || ::getsockname(g_listen, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0)
        std::abort();
    Network_SetOfd("127.0.0.1", ntohs(addr.sin_port));
}

// One round: the link gets to its receiving state (fetching, connecting and
// sending as needed), takes the pieces, and the round ends when it leaves it.
void round(FuzzInput& in)
{
    bool sent = false;
    for (size_t steps = 0; steps < 64 + in.size; ++steps) {
        const int state = Network_OfdLinkState();
        if (state != RECEIVE && sent)
            return;
        switch (state) {
        case FETCH:
            Network_OfdLinkStep();
            OFDRelay_ServeLink();
            break;
        case CONNECT:
            Network_OfdLinkStep();
            if (Network_OfdLinkState() == SEND) {
                closePeer();
                g_peer = ::accept4(g_listen, nullptr, nullptr, SOCK_CLOEXEC);
                // Each piece goes at once: a held-back piece would be a real
                // wait of the link's read.
                int one = 1;
                ::setsockopt(g_peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            }
            break;
        case SEND:
            sent = Network_OfdLinkStep() == RECEIVE;
            drainPeer();
            break;
        default: {
            if (in.left() == 0) {
                closePeer();  // the link reads the end of the connection
            } else {
                size_t n = in.byte() | (static_cast<size_t>(in.byte() & 0x3F) << 8);
                const uint8_t* bytes = in.take(n);
                // Nothing written would be a real 100-ms wait of the link's read.
                if (n == 0)
                    continue;
                ::send(g_peer, bytes, n, MSG_NOSIGNAL);
            }
            Network_OfdLinkStep();
            break;
        }
        }
    }
    std::abort();  // the link never left a state
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    c_log_setLvl(0);
    setLogLevelLib_1_1(0);
    prepareRegister();
    listenForTheLink();
    // The link must reach the server with a message, or nothing is fuzzed.
    FuzzInput none{nullptr, 0};
    round(none);
    if (g_peer >= 0 || Network_OfdLinkState() != CONNECT)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ConfirmationTimer = 0;
    FatalStatus = 0;
    CommandBuffer_Clear();
    FuzzInput in{data, size};
    round(in);
    return 0;
}
