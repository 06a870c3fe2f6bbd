// Fuzzes the exchange's receive path: one payment request is sent on a
// socket pair standing for the serial line, and the terminal's side is the
// input, in pieces [tick jump][length LE16][bytes]: each piece reaches the
// line, the exchange steps until it has taken what waits, then the manual
// ticks jump (tens of seconds at most) so that deadlines fire too. The host
// relay stays disabled (no relay is opened), so no name is ever looked up.
#include "fuzz_root.h"

#include "cardlink/flog.h"
#include "cardlink/korvel_packet.h"
#include "cardlink/sa_com.h"
#include "platform/ticks.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_line[2] = {-1, -1};

void Drain()
{
    uint8_t buf[65536];
    while (::recv(g_line[1], buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    setlog("", -1);
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_line) != 0)
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 200000)
        return 0;
    SaComState* s = sa_com_state();
    s->port = 0;
    s->fd = g_line[0];
    cardlink::KorvelPacket request;
    request.SetIntField(cardlink::F_AMOUNT, 150);
    request.SetIntField(cardlink::F_OP, cardlink::OP_PAY);
    uint8_t pkt[256];
    const int len = request.ToPkt(pkt, sizeof pkt);
    cardlink::KorvelPacket reply;
    sa_com_set_q(pkt, len, 0, 5, 45, 10, &reply);

    FuzzInput in{data, size};
    bool done = false;
    for (int step = 0; step < 8 && !done; ++step)
        done = sa_com_tt();
    while (!done && in.left() > 0) {
        const uint8_t jump = in.byte();
        size_t n = in.u16();
        const uint8_t* p = in.take(n);
        size_t sent = 0;
        while (sent < n) {
            const ssize_t w = ::send(g_line[1], p + sent, n - sent, MSG_DONTWAIT);
            if (w <= 0)
                break;
            sent += static_cast<size_t>(w);
        }
        // Every unit taken costs one step; a piece holds at most its length.
        for (size_t step = 0; step < n + 8 && !done; ++step) {
            done = sa_com_tt();
            Drain();
        }
        Platform_TicksAdvance(static_cast<uint32_t>(jump) * 20);
    }
    // The exchange ends at its deadlines whatever came.
    for (int i = 0; i < 4 && !done; ++i) {
        Platform_TicksAdvance(5000);
        for (int step = 0; step < 8 && !done; ++step)
            done = sa_com_tt();
    }
    if (!done)
        __builtin_trap();
    Drain();
    // Whatever the line held is gone before the next input.
    uint8_t buf[65536];
    while (::recv(g_line[0], buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    s->fd = -1;
    return 0;
}
