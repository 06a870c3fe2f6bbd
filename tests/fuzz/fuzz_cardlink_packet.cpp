// Fuzzes the card terminal's packet reader: GetPktType and AddFromPkt over a
// run of packets into one reply, so that the receipt text's collection
// across parts is reached. Each packet sits in a buffer of exactly its size.
// Input: packets as [length LE16][bytes]...
#include "fuzz_root.h"

#include "cardlink/flog.h"
#include "cardlink/korvel_packet.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    // No log lines: nothing to write for every input.
    setlog("", -1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 300000)
        return 0;
    FuzzInput in{data, size};
    cardlink::KorvelPacket reply;
    while (in.left() >= 2) {
        size_t n = in.u16();
        const uint8_t* p = in.take(n);
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[n ? n : 1]);
        if (n)
            std::memcpy(buffer.get(), p, n);
        const int type = cardlink::KorvelPacket::GetPktType(buffer.get(), static_cast<int>(n));
        const int got = reply.AddFromPkt(buffer.get(), static_cast<int>(n));
        // A whole packet is never taken as a part, nor a part as a whole one.
        if (got != 0 && got != type)
            __builtin_trap();
        if (reply.ChkLen() > cardlink::kChkSize)
            __builtin_trap();
    }
    uint8_t out[4096];
    reply.ToPkt(out, sizeof out);
    return 0;
}
