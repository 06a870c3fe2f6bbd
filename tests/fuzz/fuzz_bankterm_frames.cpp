// Fuzzes the bank terminal link's frame reader: recieve over the input as
// the bytes of the line, until they are used up. A message never holds
// more bytes than came, and no read asks for more than the caps allow.
#include "fuzz_root.h"

#include "fake_port.h"
#include "terminal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 300000)
        return 0;
    FakePort::Shared line;
    Terminal t(std::make_unique<FakePort>(line));
    t.connect("/dev/fuzz", 115200, 10, 0);
    line.input.assign(data, data + size);
    while (!line.input.empty()) {
        const size_t before = line.input.size();
        const std::string message = t.recieve();
        if (message.size() > before)
            __builtin_trap();
    }
    if (line.largestRead > FRAME_CONTENT_CAP)
        __builtin_trap();
    return 0;
}
