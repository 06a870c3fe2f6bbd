// Fuzzes the reader of the legacy counters file (counters.bin, from older
// software) and its move into a new counters store at start-up.
// Input: the file's bytes. A file of 256 bytes gives the first 32 counters,
// one of 320 bytes or more the version and all 39; those counters must be in
// the new store, read back by another object, and the file gone. A file of
// any other size is refused and kept, the new store's counters all zero.
#include "fuzz_main.h"

#include "counters.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

struct Store : Counters {
    const std::array<int64_t, FIELDS + 1>& record() const { return record_; }
};

int64_t le64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

} // namespace

FUZZ_MAIN_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024)
        return 0;
    Store probe;  // only for the paths
    const std::string legacy = probe.legacyPath();
    std::remove(Counters::dbPath().c_str());
    FILE* f = std::fopen(legacy.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        std::abort();

    {
        Store first;
        if (first.prepareStore() != 0)
            std::abort();
    }
    const bool taken = size == 256 || size >= 320;
    if (taken != (::access(legacy.c_str(), F_OK) != 0))
        std::abort();
    Store second;
    if (second.unload() != 0)
        std::abort();
    const std::array<int64_t, Counters::FIELDS + 1>& r = second.record();
    for (size_t p = 1; p < r.size(); ++p) {
        int64_t want = 0;
        if (size == 256 && p <= 32)
            want = le64(data + 8 * (p - 1));
        else if (size >= 320)
            want = le64(data + 8 * p);
        if (r[p] != want)
            std::abort();
    }
    std::remove(legacy.c_str());
    return 0;
}
