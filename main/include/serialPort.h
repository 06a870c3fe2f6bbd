// The serial line of the built-in 2G modem: one process-wide open port that
// writes one command text and reads the answer back as clean lines. Its only
// user (PPP) serialises every use and creates and releases it on the menu
// thread, so it has no lock of its own. Nothing here throws.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace serial {
class Serial;
}

class SerialPort {
public:
    static constexpr const char* TTY_S6 = "/dev/ttyS6";
    static constexpr uint32_t DEFAULT_BAUD_RATE = 115200;
    static constexpr uint32_t DEFAULT_TIMEOUT_MS = 1000;

    // The open instance, its arguments ignored; the first call opens the
    // device (a board path, taken through the root). A port that could not
    // be opened still gives an instance, with `opened` false.
    static SerialPort* instance(const std::string& device, uint32_t baud, uint32_t timeoutMs);
    // Closes the port; the next instance opens it afresh (a new rate).
    static void releaseInstance();

    virtual ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool isOpen();
    // The bytes written; 0 without touching the port once it failed.
    uint32_t write(const std::string& text);
    // Every line that arrives until the read time-out passes in silence,
    // without empty lines and line ends. With the port failed the list is
    // emptied.
    void read(std::vector<std::string>& lines);
    // Drops the elements equal to `delimiter`, then strips it from the rest.
    static void filter(std::vector<std::string>& lines, const std::string& delimiter);

    bool opened = false;

private:
    SerialPort(const std::string& device, uint32_t baud, uint32_t timeoutMs);

    static std::unique_ptr<SerialPort> _serialPort;
    std::string device_;
    std::unique_ptr<serial::Serial> port;
};
