// The frame readers consume queued bytes until one frame completes (bytes
// behind it stay queued) and report frame errors by code; SendReturn writes
// one reply frame for the active command.
#include "ffunc.h"

#include "CLogHelper.h"
#include "command_buffer_linux.h"
#include "cycle.h"
#include "heatprint.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "status.h"
#include "timer.h"

#include <cstring>

// Turns the byte streams of two command channels into checked frames and builds the replies.
// ReadFunction and ReadFunctionAgent run the same state machine, readFrame, over separate Reader
// records, so a half-received frame survives between calls. An accepted frame leaves its fields in
// the channel's data buffer and its code in CurrCmdToExec, which SendReturn later puts into the
// reply together with the identifier of the active channel. The fields must be used before the
// next STX on that channel, which sets their length back to zero.
uint8_t CmdCashSoftData[CMD_BUFFER_SIZE];
uint16_t CmdCashSoftDataSize = 0;
uint8_t CmdAgentData[CMD_BUFFER_SIZE];
uint16_t CmdAgentDataSize = 0;
uint8_t protocol_ID = 0x20;
uint8_t protocolAgent_ID = 0x20;
std::atomic<uint8_t> IncomingCmdStep{0};

namespace {

constexpr uint8_t STX = 0x02, ETX = 0x03, LF = 0x0A, NUL = 0x00;
constexpr uint32_t FRAME_STALL_TICKS = 200;

// The order of the values matters: the password and skip steps advance by adding one, PASS1 is
// subtracted to index the password, and the steps up to DATA enter the checksum.
enum Step : uint8_t {
    IDLE = 0,
    PASS1, PASS2, PASS3, PASS4,
    PACKET_ID,
    CODE1, CODE2,
    DATA,
    CS1, CS2,
    SKIP1, SKIP2, SKIP3, SKIP4,
};

// State of one channel. The first members bind it to its queue and output variables; the rest is
// the progress of the current frame and keeps its value between calls of readFrame.
struct Reader {
    const char* timeoutText;
    bool isMain;
    uint16_t (*count)();
    uint8_t (*get)();
    uint8_t* data;
    uint16_t* dataSize;
    uint8_t* packetId;
    uint8_t step = IDLE;
    uint32_t deadline = 0;
    uint8_t checksum = 0;
    uint8_t code = 0;
    uint8_t digits[2] = {0, 0};
    uint8_t password[4] = {0, 0, 0, 0};
};

Reader g_main{"Time recive error ReadFunction", true, CommandBuffer_GetCount, CommandBuffer_GetChar,
              CmdCashSoftData, &CmdCashSoftDataSize, &protocol_ID};
Reader g_agent{"Time recive error ReadFunctionAgent", false, CommandBuffer_AgentGetCount,
               CommandBuffer_AgentGetChar, CmdAgentData, &CmdAgentDataSize, &protocolAgent_ID};

// The main channel's lines from a frame's first byte on are held while the
// frame is read: they go out when the reader returns without a command, or
// with the dispatcher's first line of the accepted one (one write).
bool g_linesHeld = false;

void holdLines()
{
    if (!g_linesHeld) {
        c_log_hold();
        g_linesHeld = true;
    }
}

// IncomingCmdStep mirrors the main channel alone, so a step change has to go through here for
// other readers of it to see the right value.
void setStep(Reader& r, uint8_t step)
{
    r.step = step;
    if (r.isMain)
        IncomingCmdStep = step;
}

uint8_t readFrame(Reader& r)
{
    // One reading of the tick counter serves the bytes read at once: they
    // take microseconds, a tick is 10 ms.
    uint32_t now = Timer_GetCounter();
    bool waited = false;
    for (;;) {
        // The signed difference keeps the comparison right when the tick counter wraps. The limit
        // applies to the gap between bytes, not to the whole frame: with 10 ms ticks, 200 ticks
        // allow 2 seconds of silence.
        if (r.step != IDLE && static_cast<int32_t>(now - r.deadline) > 0) {
            CLOG(LOG_ERROR, "%s", r.timeoutText);
            setStep(r, IDLE);
            return ERROR_TIMEOUT;
        }
        if (r.count() == 0) {
            // The agent channel returns at once when its queue is empty; the main one may wait a
            // single time per call.
            if (!r.isMain || waited)
                return ERROR_WAITING;
            ReadFunction_ReleaseLines();
            CommandBuffer_WaitMain(10);
            // Bytes that ended the wait are read at once; anything else that
            // ended it is the cycle's to serve.
            if (r.count() == 0)
                return ERROR_WAITING;
            waited = true;
            now = Timer_GetCounter();
            continue;
        }
        uint8_t b = r.get();
        r.deadline = now + FRAME_STALL_TICKS;
        if (r.step <= DATA)
            r.checksum ^= b;

        switch (r.step) {
        case IDLE:
            if (b == STX) {
                // The STX itself was XORed in just above, so the sum is cleared here and begins
                // with the first password character. ETX is read in step DATA and is therefore
                // counted.
                r.checksum = 0;
                r.code = 0;
                *r.dataSize = 0;
                *r.packetId = 0x20;
                if (r.isMain) {
                    holdLines();
                    CLOG(LOG_INFO, "START_BYTE");
                }
                r.deadline = now + FRAME_STALL_TICKS;
                setStep(r, PASS1);
            } else if (b == LF) {
                if (r.isMain)
                    ReadFunction_ReleaseLines();
                LineFeed();
                return ERROR_WAITING;
            } else if (b == NUL) {
                // A NUL between frames swallows the four bytes behind it, one for each skip step.
                setStep(r, SKIP1);
            }
            break;
        case PASS1: case PASS2: case PASS3: case PASS4:
            r.password[r.step - PASS1] = b;
            setStep(r, r.step + 1);
            break;
        case PACKET_ID:
            *r.packetId = b;
            setStep(r, CODE1);
            break;
        case CODE1:
            r.digits[0] = b;
            setStep(r, CODE2);
            break;
        case CODE2: {
            const char pair[2] = {static_cast<char>(r.digits[0]), static_cast<char>(b)};
            if (HexToByte(pair, &r.code) != 0) {
                setStep(r, IDLE);  // not a command: dropped without a reply
                break;
            }
            setStep(r, DATA);
            break;
        }
        case DATA:
            if (b == ETX) {
                setStep(r, CS1);
            } else if (*r.dataSize >= CMD_DATA_MAX) {
                setStep(r, IDLE);
                return ERROR_OVERFLOW;
            } else {
                r.data[(*r.dataSize)++] = b;
            }
            break;
        case CS1:
            r.digits[0] = b;
            setStep(r, CS2);
            break;
        case CS2: {
            const char pair[2] = {static_cast<char>(r.digits[0]), static_cast<char>(b)};
            uint8_t sent = 0;
            setStep(r, IDLE);
            // Checked ahead of the password, so a damaged frame is reported as a checksum error,
            // not as a wrong password.
            if (HexToByte(pair, &sent) != 0 || sent != r.checksum)
                return ERROR_CHECKSUM;
            if (std::memcmp(r.password, config + CONFIG_PASSWORD, 4) != 0)
                return ERROR_PASSWORD;
            CurrCmdToExec = r.code;
            return ERROR_OK;
        }
        case SKIP1: case SKIP2: case SKIP3:
            setStep(r, r.step + 1);
            break;
        case SKIP4:
        default:
            setStep(r, IDLE);
            break;
        }
    }
}

void sendHexByte(uint8_t v, uint8_t& x)
{
    char hex[2];
    ByteToHex(v, hex);
    CommandBuffer_SendChar(static_cast<uint8_t>(hex[0]));
    CommandBuffer_SendChar(static_cast<uint8_t>(hex[1]));
    x ^= static_cast<uint8_t>(hex[0]);
    x ^= static_cast<uint8_t>(hex[1]);
}

} // namespace

uint8_t ReadFunction()
{
    const uint8_t result = readFrame(g_main);
    if (result != ERROR_OK)
        ReadFunction_ReleaseLines();
    return result;
}

void ReadFunction_ReleaseLines()
{
    if (g_linesHeld) {
        g_linesHeld = false;
        c_log_release();
    }
}

uint8_t ReadFunctionAgent() { return readFrame(g_agent); }

void ReadFunction_Reset()
{
    ReadFunction_ReleaseLines();
    setStep(g_main, IDLE);
    setStep(g_agent, IDLE);
}

void SendReturn(uint8_t code, const uint8_t* data, uint16_t length)
{
    if (code != 0) {
        // An error clears the withhold bit 0x01 and sets 0x02, so a failure is answered even when
        // a success reply would have been withheld.
        ReturnFlag = static_cast<uint16_t>((ReturnFlag | 0x02) & ~0x01);
    } else if (ReturnFlag & 0x01) {
        ReturnFlag &= static_cast<uint16_t>(~0x01);  // a withheld success reply of packet mode
        return;
    }
    uint8_t id = 0x20;
    if (is_cmd_active == 1)
        id = protocol_ID;
    else if (is_cmd_active == 2)
        id = protocolAgent_ID;
    if (length > CMD_DATA_MAX)
        length = CMD_DATA_MAX;

    uint8_t x = 0;
    CommandBuffer_SendChar(STX);
    CommandBuffer_SendChar(id);
    x ^= id;
    sendHexByte(CurrCmdToExec, x);
    sendHexByte(code, x);
    for (uint16_t i = 0; i < length; ++i) {
        CommandBuffer_SendChar(data[i]);
        x ^= data[i];
    }
    CommandBuffer_SendChar(ETX);
    x ^= ETX;
    // The first argument is a copy, so both digits come from the finished sum although x goes on
    // changing. Example: identifier 0x20, command 0x60, code 0 and no data give 20^36^30^30^30^03
    // = 0x25, sent as "25".
    sendHexByte(x, x);
    CommandBuffer_Flush();
}
