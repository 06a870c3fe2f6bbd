// The modem's serial port over the serial-port library. Every failure of
// the library is caught here and leaves the port failed (`opened` false) for
// the rest of the instance's life.
#include "serialPort.h"

#include "atCommander.h"
#include "convert.h"
#include "logstore/logstore.h"
#include "platform/root.h"

#include <serial.h>

#include <algorithm>
#include <cstdio>
#include <exception>

// Carries a line-based text dialogue over one serial device. instance creates the shared object,
// whose constructor configures and opens the port; write and read then work as long as the opened
// flag holds and otherwise return at once. Since nothing sets the flag again later, another try
// needs releaseInstance followed by instance.
std::unique_ptr<SerialPort> SerialPort::_serialPort;

namespace {

// One row of a log table.
template <class... Args>
std::string row(const char* format, Args... args)
{
    char buf[512];
    // Longer text is cut to 511 characters, which shortens the log row and not the data sent.
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

}  // namespace

SerialPort* SerialPort::instance(const std::string& device, uint32_t baud, uint32_t timeoutMs)
{
    // The arguments count for the call that creates the object; later calls get the existing one
    // whatever device they name. The object is owned here, so pointers handed out become invalid
    // with releaseInstance.
    if (!_serialPort)
        _serialPort.reset(new SerialPort(device, baud, timeoutMs));
    return _serialPort.get();
}

void SerialPort::releaseInstance() { _serialPort.reset(); }

SerialPort::SerialPort(const std::string& device, uint32_t baud, uint32_t timeoutMs)
    : device_(device), port(new serial::Serial())
{
    logWARN_c(0, "%s",
              (row("|%-38s|\n", " Initialization serial port ...") +
               row("|%-12s|%-12s|%-12s|\n", "SerialPort", "Baudrate", "Timeout ms") +
               row("|%-12s|%-12lu|%-12lu|\n", device.c_str(), static_cast<unsigned long>(baud),
                   static_cast<unsigned long>(timeoutMs)))
                  .c_str());
    try {
        port->setPort(Platform_Path(device));
        port->setBaudrate(baud);
        serial::Timeout timeout = serial::Timeout::simpleTimeout(timeoutMs);
        port->setTimeout(timeout);
        port->open();
        opened = true;
    } catch (const std::exception& e) {
        logERR_c(0, "%s\t%s", "SerialPort", e.what());
        opened = false;
    }
}

SerialPort::~SerialPort()
{
    // An exception leaving a destructor would end the program, so it stops here.
    try {
        port->close();
    } catch (const std::exception& e) {
        logERR_c(0, "%s\t%s", "~SerialPort", e.what());
    }
}

bool SerialPort::isOpen()
{
    if (!opened)
        return false;
    // The answer is stored: a port found closed here also blocks later reads and writes.
    opened = port->isOpen();
    logWARN_c(0, "%s Port %s\t\tis %sopen", "isOpen", device_.c_str(), opened ? "" : "NOT");
    return opened;
}

uint32_t SerialPort::write(const std::string& text)
{
    if (!opened)
        return 0;
    uint32_t count = 0;
    try {
        count = static_cast<uint32_t>(port->write(text));
    } catch (const std::exception& e) {
        logERR_c(0, "%s\t%s", "write", e.what());
        opened = false;
        return 0;
    }
    logWARN_c(0, "%s",
              (row("|%-12s|%-12s|\n", "write", "Bytes") +
               row("|%-12s|%-12lu|\n", device_.c_str(), static_cast<unsigned long>(count)) +
               row("|%-25s|\n%27s", "Message:", text.c_str()))
                  .c_str());
    return count;
}

void SerialPort::read(std::vector<std::string>& lines)
{
    lines.clear();
    if (!opened)
        return;
    try {
        // If this throws, lines is still empty and the steps below have nothing to do.
        lines = port->readlines(65536, "\n");
    } catch (const std::exception& e) {
        logERR_c(0, "%s\t%s", "read", e.what());
        opened = false;
    }
    // Line feeds go first, then carriage returns: "OK\r\n" becomes "OK\r" and then "OK".
    filter(lines, "\n");
    filter(lines, "\r");
    // A line of line ends only ("\r\r\n") is empty now: it goes as well.
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    logWARN_c(0, "%s", (row("|%-12s|\n", "read") + row("|%-12s|\n", device_.c_str()) + row("|%-12s|", "Message:")).c_str());
    // The IMSI's own digits stay out of the log.
    for (const std::string& line : lines)
        logWARN_c(0, "%s", ATcommander::maskImsi(line).c_str());
}

void SerialPort::filter(std::vector<std::string>& lines, const std::string& delimiter)
{
    // Elements that consist of the delimiter alone are dropped whole; cleaning them would leave
    // empty strings in the list.
    lines.erase(std::remove(lines.begin(), lines.end(), delimiter), lines.end());
    for (std::string& line : lines)
        Convert::removeDel(line, delimiter);
}
