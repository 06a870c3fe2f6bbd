// A terminal line in memory: what the "terminal" says is queued as bytes,
// what the library writes is kept. An empty read stands for a read that
// timed out: in manual tick mode it moves the ticks on by the line's
// time-out, as the real wait would.
#pragma once
#include "terminal.h"

#include <deque>
#include <string>
#include <vector>

class FakePort : public TerminalPort {
public:
    struct Shared {
        std::deque<char> input;
        // What the terminal says once the request has come (connect drops
        // what waits before).
        std::string answer;
        std::string written;
        std::vector<size_t> writes;  // byte count of each write
        std::string device;
        uint32_t timeoutMs = 0;
        bool open = false;
        int opens = 0;
        size_t reads = 0;
        size_t largestRead = 0;
    };
    explicit FakePort(Shared& s) : s_(s) {}
    void open(const std::string& device, uint32_t, uint32_t timeoutMs) override;
    bool isOpen() override { return s_.open; }
    void close() override { s_.open = false; }
    size_t available() override { return s_.input.size(); }
    std::string read(size_t count) override;
    size_t write(const uint8_t* bytes, size_t count) override;

private:
    Shared& s_;
};

// One frame of the line: 3F 6E, the BER length and the three TLVs.
std::string Frame(const std::string& data, uint32_t number = 1, uint32_t count = 1);
// A message cut into frames of at most `pack` bytes (0: one frame).
std::string Frames(const std::string& message, size_t pack = 0);
// The messages in a byte stream of frames (each frame's data joined by the
// part counts), and the data sizes of the frames.
std::vector<std::string> Messages(const std::string& bytes, std::vector<size_t>* partSizes = nullptr);
std::string Hex(const std::string& bytes);
