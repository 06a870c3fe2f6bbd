// Fuzzes the parser of the printer's packets: check digits, command code and
// every parameter reader, over a packet that is exactly the input (the
// buffer is sized to it, so that ASan sees any read or write past it).
// Input: one selector byte (which readers, in which order), then the packet.
#include "fuzz_root.h"

#include "heatprint/packet_parser.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const uint8_t selector = data[0];
    const size_t n = size - 1;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[n ? n : 1]);
    if (n)
        std::memcpy(buffer.get(), data + 1, n);

    Packet p;
    Packet_Init(&p, buffer.get(), static_cast<uint16_t>(n));
    Packet_SetNumOfElements(&p, static_cast<uint16_t>(n));
    Packet_CheckCrc(&p);
    uint8_t code = 0;
    Packet_GetCommandCode(&p, &code);
    for (unsigned i = 0; i < 64; ++i) {
        const uint16_t before = p.parseIndex;
        int r = PACKET_PARAM_NONE;
        uint8_t* ptr = nullptr;
        uint16_t length = 0;
        uint32_t value = 0;
        switch ((selector >> (2 * (i % 4))) & 0x03) {
        case 0:
            r = Packet_GetParamUint32(&p, &value);
            break;
        case 1:
            r = Packet_GetParamString(&p, &ptr, &length);
            break;
        default:
            r = Packet_GetParamBuffer(&p, &ptr, &length);
            break;
        }
        if (ptr && length && (ptr < buffer.get() || ptr + length > buffer.get() + n))
            std::abort();  // a parameter must lie inside the packet
        if (r == PACKET_PARAM_NONE)
            break;
        if (p.parseIndex <= before)
            std::abort();  // every read must move on, or a caller loops for ever
    }
    return 0;
}
