// Fuzzes the parameter codec: the field readers (text, numbers, money,
// quantities, operator INN, phone) over arbitrary request data, interleaved
// with reply writes into the same buffer. Input: a length byte, that many
// script bytes (each picks the next operation), then the request data.
// Destinations are sized exactly as the codec's callers size them, so that
// ASan sees any write past them.
#include "fuzz_root.h"

#include "CLogHelper.h"

#include "ffunc.h"
#include "params.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    c_log_setLvl(0);  // the log would be most of the time spent
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in{data, size};
    size_t scriptSize = in.byte();
    const uint8_t* script = in.take(scriptSize);
    size_t requestSize = in.left() > CMD_DATA_MAX ? CMD_DATA_MAX : in.left();
    const uint8_t* request = in.take(requestSize);

    static uint8_t buffer[CMD_BUFFER_SIZE];
    std::memset(buffer, 0xEE, sizeof buffer);
    if (requestSize)
        std::memcpy(buffer, request, requestSize);
    CmdData = buffer;
    CmdDataSize = static_cast<uint16_t>(requestSize);
    Params_Reset();

    for (size_t i = 0; i < scriptSize; ++i) {
        const uint8_t op = script[i];
        const uint16_t arg = static_cast<uint16_t>((op >> 4) * 300);
        switch (op & 0x0F) {
        case 0: {
            uint16_t length = 0;
            ReadParam(&length, static_cast<uint16_t>(op >> 4), arg);
            if (std::strlen(Param) > PARAM_MAX)
                std::abort();
            break;
        }
        case 1: {
            char text[45];
            ReadParamStr(text, static_cast<uint16_t>(op >> 4));
            break;
        }
        case 2: {
            const uint16_t max = static_cast<uint16_t>(1 + (op >> 4) * 7);
            std::unique_ptr<char[]> text(new char[max + 1]);
            if (ReadParamStringAndClear(text.get(), max) == 0 && std::strlen(text.get()) > max)
                std::abort();
            break;
        }
        case 3: {
            const uint16_t max = static_cast<uint16_t>(1 + (op >> 4) * 7);
            std::unique_ptr<char[]> text(new char[max + 1]);
            ReadParamStringOrEmpty(text.get(), max);
            break;
        }
        case 4: {
            uint32_t v = 0;
            if (ReadParamLong(&v, static_cast<uint16_t>(op >> 4)) == 0 && v > 2147483647u)
                std::abort();
            break;
        }
        case 5: {
            uint16_t v = 0;
            ReadParamUShort(&v, static_cast<uint16_t>(op >> 4));
            break;
        }
        case 6: {
            uint8_t fix[8];
            ReadParamFix(fix, static_cast<uint16_t>(op >> 4));
            break;
        }
        case 7: {
            uint8_t quantity[8];
            ReadParamFloat(quantity, static_cast<uint16_t>(op >> 4));
            break;
        }
        case 8: {
            char inn[13];
            char name[65];
            ReadParamOperINN(inn, name);
            break;
        }
        case 9: {
            const uint16_t max = static_cast<uint16_t>(1 + (op >> 4) * 3);
            std::unique_ptr<char[]> text(new char[max]);
            ReadPhone(text.get(), max);
            break;
        }
        case 10:
            WriteParam(Param);
            break;
        case 11:
            WriteParamUL(static_cast<uint32_t>(op) * 2654435761u);
            break;
        case 12:
            WriteParamBuffer(reinterpret_cast<const uint8_t*>(Param),
                             static_cast<uint16_t>(std::strlen(Param)));
            break;
        default:
            WriteParamUS(op);
            break;
        }
        if (DataSizeOut > 4096 || NextParmOut != CmdData + DataSizeOut)
            std::abort();
    }
    return 0;
}
