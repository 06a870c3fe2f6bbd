// The scanner simulator's three devices.
#include "scansim/scansim.h"

#include "simcommon/pty_device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace scansim {

namespace {

// Makes the three scanners out of pseudo-terminals, a FIFO and plain files under the root. The
// serial kinds share SerialLine, which holds both ends of the terminal and the path of its link;
// the USB one adds a uevent file. The HID one turns text into key events through the layout tables
// and writes them to its FIFO. An open descriptor marks a scanner as plugged, so unplugging twice
// does nothing the second time.
bool fail(std::string* error, const std::string& step)
{
    if (error)
        *error = step + ": " + std::strerror(errno);
    return false;
}

// Results are ignored, since an existing directory is no failure and a missing one shows when the
// device is made. For "/r/dev" it tries "/", "/r" and then "/r/dev".
void makeDirs(const std::string& path)
{
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
}

bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // write may take part of the data; the next round sends the rest.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// US layout: the key of each character, and whether shift goes with it.
struct KeyOf {
    uint16_t code = 0;
    bool shift = false;
};

// A key's code is its index plus 2: '1' at index 0 gives 2, 'q' at 14 gives 16, and 'A' sits in
// the shifted table at 28, giving 30 with shift. The zero bytes hold the places of codes without a
// character here, so both tables must stay aligned. Code 0 means not found, as for a space.
KeyOf keyOf(char c)
{
    static const char plain[] = "1234567890-=\0\0qwertyuiop[]\0\0asdfghjkl;'`\0\\zxcvbnm,./";
    static const char shifted[] = "!@#$%^&*()_+\0\0QWERTYUIOP{}\0\0ASDFGHJKL:\"~\0|ZXCVBNM<>?";
    for (uint16_t i = 0; i < sizeof plain - 1; ++i) {
        if (plain[i] != '\0' && plain[i] == c)
            return {static_cast<uint16_t>(i + 2), false};
        if (shifted[i] != '\0' && shifted[i] == c)
            return {static_cast<uint16_t>(i + 2), true};
    }
    return {};
}

constexpr uint16_t kLeftShift = 42;

}  // namespace

bool SerialLine::open(const std::string& device, std::string* error)
{
    close();
    std::string name, step;
    if (!simcommon::OpenRawPty(master_, slave_, name, step))
        return fail(error, step);
    // A program started later must not hold the line open: unplugging
    // hangs it up.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (!simcommon::LinkDevice(name, device, step)) {
        // The message is built before close(), whose system calls may change errno.
        const bool result = fail(error, step);
        close();
        return result;
    }
    device_ = device;
    return true;
}

void SerialLine::close()
{
    if (master_ < 0)
        return;
    // Empty while open() backs out of a failed link.
    if (!device_.empty())
        ::unlink(device_.c_str());
    ::close(slave_);
    ::close(master_);
    master_ = slave_ = -1;
    device_.clear();
}

bool SerialLine::sendRaw(const std::string& bytes)
{
    return master_ >= 0 && writeAll(master_, bytes.data(), bytes.size());
}

UsbScanner::UsbScanner(int port, std::string product) : port_(port), product_(std::move(product)) {}

std::string UsbScanner::devicePath() const { return root_ + "/dev/ttyACM" + std::to_string(port_); }

std::string UsbScanner::ueventPath() const
{
    return root_ + "/sys/class/tty/ttyACM" + std::to_string(port_) + "/device/uevent";
}

bool UsbScanner::plug(const std::string& root, std::string* error)
{
    // Goes first, because unplug() builds the uevent path from the old root_.
    unplug();
    root_ = root;
    makeDirs(root_ + "/dev");
    if (!open(devicePath(), error))
        return false;
    makeDirs(root_ + "/sys/class/tty/ttyACM" + std::to_string(port_) + "/device");
    std::ofstream uevent(ueventPath(), std::ios::trunc);
    uevent << "DEVTYPE=usb_interface\nDRIVER=cdc_acm\nPRODUCT=" << product_ << "\nTYPE=2/0/0\n";
    if (!uevent) {
        unplug();
        return fail(error, "write " + ueventPath());
    }
    return true;
}

void UsbScanner::unplug()
{
    if (!plugged())
        return;
    ::unlink(ueventPath().c_str());
    close();
}

HidScanner::~HidScanner() { unplug(); }

bool HidScanner::plug(const std::string& root, std::string* error)
{
    unplug();
    root_ = root;
    makeDirs(root_ + "/dev/input");
    ::unlink(devicePath().c_str());
    if (::mkfifo(devicePath().c_str(), 0600) != 0)
        return fail(error, "mkfifo " + devicePath());
    // Read and write: the open does not wait for the register, and events
    // sent before it opens wait in the pipe.
    fd_ = ::open(devicePath().c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        ::unlink(devicePath().c_str());
        return fail(error, "open " + devicePath());
    }
    return true;
}

void HidScanner::unplug()
{
    if (fd_ < 0)
        return;
    ::unlink(devicePath().c_str());
    ::close(fd_);
    fd_ = -1;
}

std::vector<KeyEvent> HidScanner::keysOf(const std::string& text)
{
    std::vector<KeyEvent> events;
    for (char c : text) {
        const KeyOf k = keyOf(c);
        // One unknown character drops the whole text, so half a code is not typed.
        if (k.code == 0)
            return {};
        if (k.shift)
            events.push_back({kLeftShift, 1});
        events.push_back({k.code, 1});
        events.push_back({k.code, 0});
        if (k.shift)
            events.push_back({kLeftShift, 0});
    }
    return events;
}

bool HidScanner::type(const std::string& text)
{
    const std::vector<KeyEvent> events = keysOf(text);
    // keysOf gives an empty list for an unknown character and for empty text alike; only the
    // second may succeed.
    return (!events.empty() || text.empty()) && send(events);
}

bool HidScanner::send(const std::vector<KeyEvent>& events)
{
    if (fd_ < 0)
        return false;
    for (const KeyEvent& k : events) {
        // Zeroed, so the time stamps stay 0; the pair goes out in one write.
        input_event ev[2] = {};
        ev[0].type = EV_KEY;
        ev[0].code = k.code;
        ev[0].value = k.value;
        ev[1].type = EV_SYN;  // SYN_REPORT closes each key's report
        if (!writeAll(fd_, ev, sizeof ev))
            return false;
    }
    return true;
}

bool BuiltinScanner::plug(const std::string& root, std::string* error)
{
    // May change before the old line is closed, since SerialLine keeps the linked path in device_.
    root_ = root;
    makeDirs(root_ + "/dev");
    return open(devicePath(), error);
}

}  // namespace scansim
