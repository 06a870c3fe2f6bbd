// Shared set-up of the fuzz targets: a private REGISTER_ROOT in a fresh
// temporary directory, so that nothing under fuzz reaches the host's paths,
// and manual ticks so that retry pauses pass at once (and sync() is a no-op
// in fuzz processes, see fuzz_root.cpp). Called once from
// LLVMFuzzerInitialize, before any input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

void Fuzz_MakeRoot();

// Reads inputs front to back; past the end every read gives 0.
struct FuzzInput {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    size_t left() const { return size - pos; }
    // Up to n bytes from the current position.
    const uint8_t* take(size_t& n)
    {
        if (n > left())
            n = left();
        const uint8_t* p = data + pos;
        pos += n;
        return p;
    }
    // n bytes, most significant first.
    uint64_t bigEndian(int n)
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | byte();
        return v;
    }
    // [length][bytes] as a C text: its zero bytes are left out.
    std::string text()
    {
        size_t n = byte();
        const uint8_t* p = take(n);
        std::string out;
        for (size_t i = 0; i < n; ++i)
            if (p[i] != 0)
                out.push_back(static_cast<char>(p[i]));
        return out;
    }
};
