// Fuzzes the command frame readers of both channels and the reply writer.
// Input: chunks of [control][length][bytes]; control bit 0 picks the agent
// channel, bit 1 lets the stall time pass before the chunk (so the stall path
// runs too), bit 2 (main channel only) brings the chunk in on the RS-232 port
// instead of TCP. The main reader reads whichever of the two is active, so
// the active source follows the chunk. Every accepted frame is answered with
// its own data, and the reply must be a well-formed frame. Reader state lives
// across chunks of one input and is reset before the next input.
#include "fuzz_root.h"

#include "CLogHelper.h"

#include "command_buffer_linux.h"
#include "cycle.h"
#include "ffunc.h"
#include "non_volatile_memory.h"
#include "platform/ticks.h"
#include "status.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> g_reply;

int HexDigit(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;  // replies use upper case only
}

// STX, id, code (2), error (2), data, ETX, checksum (2) over id..ETX.
void CheckReply(const std::vector<uint8_t>& r, const uint8_t* data, uint16_t size)
{
    if (r.size() != 9u + size || r[0] != 0x02 || r[6 + size] != 0x03)
        std::abort();
    if (size && std::memcmp(&r[6], data, size) != 0)
        std::abort();
    uint8_t x = 0;
    for (size_t i = 1; i + 2 < r.size(); ++i)
        x ^= r[i];
    int hi = HexDigit(r[r.size() - 2]), lo = HexDigit(r[r.size() - 1]);
    if (hi < 0 || lo < 0 || static_cast<uint8_t>(hi * 16 + lo) != x)
        std::abort();
}

void Answer(uint8_t channel, uint8_t* data, uint16_t size)
{
    g_reply.clear();
    is_cmd_active = channel;
    ReturnFlag = 0;
    SendReturn(0, data, size);
    is_cmd_active = 0;
    CheckReply(g_reply, data, size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    c_log_setLvl(0);  // the log would be most of the time spent
    CommandBuffer_SetSendHook([](int, const uint8_t* bytes, size_t count) {
        g_reply.insert(g_reply.end(), bytes, bytes + count);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::memcpy(config + CONFIG_PASSWORD, CONFIG_DEFAULT_PASSWORD, CONFIG_PASSWORD_LEN);
    CommandBuffer_Clear();
    ReadFunction_Reset();
    OnLineFlag = 0;
    FuzzInput in{data, size};
    while (in.left() > 0) {
        uint8_t control = in.byte();
        size_t n = in.byte() | (static_cast<size_t>(control & 0xF0) << 4);
        const uint8_t* bytes = in.take(n);
        if (control & 0x02)
            Platform_TicksAdvance(201);
        const bool agent = control & 0x01;
        const bool serial = !agent && (control & 0x04);
        if (!agent)
            SetRSActive(serial ? 1 : 0);
        const int queued = serial ? CommandBuffer_RS232ReceiveCallback(bytes, static_cast<uint32_t>(n))
                                  : CommandBuffer_TcpReceiveCallback(bytes, static_cast<uint32_t>(n), agent ? 2 : 1);
        if (queued != 0)
            continue;
        for (int guard = 0; guard < 10000; ++guard) {
            uint8_t r = agent ? ReadFunctionAgent() : ReadFunction();
            if (r == ERROR_WAITING)
                break;
            if (r == ERROR_OK) {
                uint16_t got = agent ? CmdAgentDataSize : CmdCashSoftDataSize;
                if (got > CMD_DATA_MAX)
                    std::abort();
                Answer(agent ? 2 : 1, agent ? CmdAgentData : CmdCashSoftData, got);
            }
        }
    }
    return 0;
}
