// Fuzzes the transaction dialogue's handling of the terminal's messages:
// the input as messages ([length LE16][bytes]...) in frames on a line in
// memory, answered by process_transaction until the final message or the
// deadline (manual ticks: each empty read moves them on). No host is ever
// reached: names resolve to nothing and every address is refused.
#include "fuzz_root.h"

#include "bankterm_internal.h"
#include "fake_port.h"

#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

// The bank-host rule of the platform, refusing everything.
std::vector<uint32_t> Platform_ParseHostAllow(const std::string&, const std::function<void(const std::string&)>&)
{
    return {};
}
std::vector<uint32_t> Platform_BankHostAllow(const std::function<void(const std::string&)>&) { return {}; }
bool Platform_BankHostAllowed(uint32_t, const std::vector<uint32_t>&) { return false; }

namespace {

std::string NoResolve(const std::string&) { return std::string(); }
bool Go() { return true; }
void Slip(StringView v)
{
    if (v.size > 0 && v.data[v.size] != '\0')
        __builtin_trap();
}
void State(OperationStatuses s)
{
    if (s < OPERATION_STARTED || s > UNKNOWN_STATUS)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    resolve_host = NoResolve;
    process_timeout = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 100000)
        return 0;
    FakePort::Shared line;
    pos.set_port(std::make_unique<FakePort>(line));
    pos.connect("/dev/fuzz", 115200, 100, 0);
    FuzzInput in{data, size};
    while (in.left() >= 2) {
        size_t n = in.u16();
        const uint8_t* p = in.take(n);
        const std::string message(reinterpret_cast<const char*>(p), n);
        const std::string frames = Frames(message);
        line.input.insert(line.input.end(), frames.begin(), frames.end());
    }
    try {
        process_transaction(LibraryConfiguration{Go, Slip, State});
    } catch (const std::runtime_error&) {
        // SendData without Data ends the operation.
    }
    // Every reply is one line of JSON and one NUL.
    const auto replies = Messages(line.written);
    for (const auto& r : replies)
        if (r.empty() || r.back() != '\0' || r.find('\n') != std::string::npos || r.find('\0') != r.size() - 1)
            __builtin_trap();
    ipc.disconnect();
    pos.disconnect();
    return 0;
}
