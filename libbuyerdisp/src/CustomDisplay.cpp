// Display driver (see CustomDisplay.h). The port descriptor is atomic so that
// isOpen() can be read without the mutex; it changes only under the mutex
// (or in the destructor, when no other thread uses the object).
#include "buyerdisp/CustomDisplay.h"

#include "platform/root.h"
#include "seriallog/serial_HAL.h"

#include <fstream>
#include <vector>

namespace {

// The display sends nothing back; one second is plenty for a line.
constexpr uint32_t kWriteSeconds = 1;
// ESC @ (initialise), ESC _ 0 (cursor off).
const uint8_t kInit[] = {0x1B, 0x40, 0x1B, 0x5F, 0x00};

bool VendorMatches(const std::string& port)
{
    std::ifstream in(Platform_Path("/sys/class/tty/" + port + "/device/uevent"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(CustomDisplay::DISPLAY_VENDOR) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

CustomDisplay::~CustomDisplay() { close(); }

bool CustomDisplay::check()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_.load() >= 0)
        return true;
    if (!scanLocked() || !openLocked())
        return false;
    return writeLocked(kInit, sizeof kInit);
}

bool CustomDisplay::scan()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return scanLocked();
}

bool CustomDisplay::scanLocked()
{
    devicePath_.clear();
    for (const char* port : LIST_PORTS) {
        if (VendorMatches(port)) {
            devicePath_ = std::string("/dev/") + port;
            return true;
        }
    }
    return false;
}

bool CustomDisplay::open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return openLocked();
}

bool CustomDisplay::openLocked()
{
    // Opening twice would block for ever on our own advisory lock.
    if (fd_.load() >= 0)
        return true;
    if (devicePath_.empty())
        return false;
    fd_.store(Serial_Open(devicePath_.c_str(), BAUD));
    return fd_.load() >= 0;
}

bool CustomDisplay::init()
{
    return write(kInit, sizeof kInit);
}

bool CustomDisplay::writeString(int line, const std::string& text)
{
    if (line < 0 || !check())
        return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() + static_cast<size_t>(line) + 2);
    bytes.push_back(TO_HOME);
    bytes.insert(bytes.end(), static_cast<size_t>(line), TO_NEXT);
    bytes.push_back(CLEAR);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return write(bytes.data(), bytes.size());
}

bool CustomDisplay::write(const uint8_t* bytes, size_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writeLocked(bytes, count);
}

bool CustomDisplay::writeLocked(const uint8_t* bytes, size_t count)
{
    int fd = fd_.load();
    if (fd >= 0 && Serial_WriteBuffer(fd, bytes, count, kWriteSeconds) == static_cast<int>(count))
        return true;
    close();
    return false;
}

void CustomDisplay::close()
{
    int fd = fd_.exchange(-1);
    if (fd >= 0)
        Serial_Close(fd);
}

void CustomDisplay::mclose()
{
    std::lock_guard<std::mutex> lock(mutex_);
    close();
}

std::string CustomDisplay::devicePath() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return devicePath_;
}
