// The serial line to the bank terminal and its frames: 3F 6E, a BER length
// and the TLVs part number, part count (both LE32) and part data.
#pragma once
#include "context.h"

#include <cstdint>
#include <memory>
#include <string>

// What the terminal link needs of a serial line; the serial library's port
// in the library, a byte source in the tests and the fuzzer.
class TerminalPort {
public:
    virtual ~TerminalPort() = default;
    // Raises the serial library's exception when the device cannot be opened.
    virtual void open(const std::string& device, uint32_t baud, uint32_t timeoutMs) = 0;
    virtual bool isOpen() = 0;
    virtual void close() = 0;
    virtual size_t available() = 0;
    // At most `count` bytes within the line's time-out.
    virtual std::string read(size_t count) = 0;
    virtual size_t write(const uint8_t* bytes, size_t count) = 0;
};

std::unique_ptr<TerminalPort> make_serial_port();

// Lengths from the line beyond these are no frame.
constexpr size_t FRAME_CONTENT_CAP = 1u << 20;
constexpr uint32_t PART_COUNT_CAP = 1024;

class Terminal {
public:
    Terminal();
    explicit Terminal(std::unique_ptr<TerminalPort> port);
    int connect(const std::string& device, int baud, int timeoutMs, int packSize);
    int disconnect();
    // `logText` false leaves the message's text out of the debug records
    // (relayed host data).
    int send(const std::string& message, bool logText = true);
    std::string recieve();
    void bt_wait();
    int read_header();
    size_t read_length();
    size_t read_package(Context& ctx);
    int pack_size() const { return pack_size_; }
    // The tests' and the fuzzer's line in place of the serial port.
    void set_port(std::unique_ptr<TerminalPort> port) { port_ = std::move(port); }

private:
    std::unique_ptr<TerminalPort> port_;
    int pack_size_ = 0;
};
