// Test support for the fiscal core: commands run through the dispatcher over
// the main channel's command buffer, as the main cycle runs them, with the
// replies taken from the channel's send hook; and one reset of the core's
// state that every fixture starts from.
#pragma once
#include "command_buffer_linux.h"
#include "cycle.h"
#include "devices.h"
#include "docfunc.h"
#include "ffunc.h"
#include "fisn.h"
#include "fn_linux.h"
#include "info_cmds.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "solum_memory_linux.h"
#include "startup.h"
#include "status.h"

#include <cstring>
#include <string>
#include <vector>

namespace coretest {

using Fields = std::vector<std::string>;

// One reply frame: STX, code (2), error (2), data, ETX, check (2).
struct Reply {
    int error = -1;    // -1: no reply was sent
    std::string data;  // the reply's data bytes
    Fields fields;     // the data split at FS (each field ends with one)
};

inline std::string JoinFields(const Fields& fields)
{
    std::string s;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            s += '\x1C';
        s += fields[i];
    }
    return s;
}

inline Fields SplitFields(const std::string& data)
{
    Fields out;
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\x1C') {
            out.push_back(data.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

inline Reply ParseReply(const std::string& frame)
{
    Reply r;
    r.error = std::stoi(frame.substr(4, 2), nullptr, 16);
    r.data = frame.substr(6, frame.size() - 9);
    r.fields = SplitFields(r.data);
    return r;
}

// A formatted register of type 56 in the given status, with no command
// running, no error kept, the packet mode off and the main channel on TCP.
// The state directory is loaded first, so that saves succeed.
inline void ResetCoreState(uint16_t status)
{
    LoadSolumMemory();
    FormatNVR();
    nTypeKKM = 56;
    Status = status;
    FatalStatus = 0;
    StatusErrorExt = 0;
    DocFormMode = 0;
    ReturnFlag = 0;
    FNFlag = 0;
    FNIncorrectTag = 0;
    FNSubstitutionDetected = 0;
    is_cmd_active = 0;
    curr_active_cmd_step = 0;
    InfoCmds_Reset();
    DocFunc_Reset();
    SetRSActive(0);
}

// Keeps every frame the core sends while attached.
class CommandChannel {
public:
    void Attach()
    {
        CommandBuffer_SetSendHook([this](int, const uint8_t* b, size_t n) {
            replies.emplace_back(reinterpret_cast<const char*>(b), n);
        });
    }
    // Removes the hook and ends a command left running.
    void Detach()
    {
        CommandBuffer_SetSendHook(nullptr);
        is_cmd_active = 0;
        curr_active_cmd_step = 0;
    }
    // Puts the command into the main channel's buffer and runs the
    // dispatcher's step at most `steps` times while the command is active.
    void Dispatch(uint8_t code, const std::string& data, int steps = 1)
    {
        std::memcpy(CmdCashSoftData, data.data(), data.size());
        CmdData = CmdCashSoftData;
        CmdDataSize = static_cast<uint16_t>(data.size());
        CurrCmdToExec = code;
        curr_active_cmd_step = 0;
        is_cmd_active = 1;
        for (int i = 0; i < steps && is_cmd_active != 0; ++i)
            DoFunction();
    }
    // Runs one command to its end (every step) and gives its last reply.
    Reply Run(uint8_t code, const std::string& data = std::string())
    {
        replies.clear();
        Dispatch(code, data, 20);
        return replies.empty() ? Reply() : ParseReply(replies.back());
    }
    Reply Run(uint8_t code, const Fields& fields) { return Run(code, JoinFields(fields)); }

    std::vector<std::string> replies;
};

} // namespace coretest
