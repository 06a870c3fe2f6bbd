// Fuzzes the way of an OFD server's answer into the core: the answer queue
// of the command buffer (channel 3), the main cycle's serving of it into the
// storage module, and command 0x77 (a receipt handed over by a client as
// fields). No storage module is present in the private root, so the
// module's exchange fails at once; what is fuzzed is every check before it.
// Input: one selector byte, then the answer (or the command's fields).
#include "fuzz_root.h"

#include "CLogHelper.h"
#include "command_buffer_linux.h"
#include "cycle.h"
#include "ofd_relay.h"
#include "ffunc.h"
#include "params.h"

#include "fnlink_1_1/fs_log.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    c_log_setLvl(0);
    setLogLevelLib_1_1(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    CommandBuffer_Clear();
    is_cmd_active = 0;
    if (selector & 0x01) {
        // Command 0x77: request fields in the active command's buffer.
        static uint8_t buffer[CMD_BUFFER_SIZE];
        const size_t m = n > CMD_DATA_MAX ? CMD_DATA_MAX : n;
        if (m)
            std::memcpy(buffer, body, m);
        CmdData = buffer;
        CmdDataSize = static_cast<uint16_t>(m);
        Params_Reset();
        FnSendConfirm();
        return 0;
    }
    // Exactly the bytes handed over, in a buffer of their size.
    std::vector<uint8_t> answer(body, body + n);
    if (mutexTcpCallback(answer.data(), static_cast<uint32_t>(answer.size()), Network_SocketOfd) == 0)
        OFDRelay_ServeAnswer();
    if (selector & 0x02)
        FnPutOFDDocTCP(answer.data(), answer.size());
    return 0;
}
