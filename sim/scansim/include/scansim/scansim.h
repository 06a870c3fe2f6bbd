// Barcode scanner simulator, the three kinds the register reads, plugged into
// a register root (the directory that stands for "/"):
// - UsbScanner: a raw pseudo-terminal linked at DIR/dev/ttyACMn with the
//   sysfs entry DIR/sys/class/tty/ttyACMn/device/uevent whose vendor the
//   register's resolver takes for a scanner; a code goes out as "<code>\r\n".
// - HidScanner: a FIFO at DIR/dev/input/event0 fed with key press and release
//   events (shift included) in this machine's struct input_event layout;
//   unplugging closes and removes it.
// - BuiltinScanner: a raw pseudo-terminal linked at DIR/dev/ttyS5.
// Each may be unplugged and plugged in again. One thread each at a time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace scansim {

// The line a serial scanner writes its codes on.
class SerialLine {
public:
    SerialLine() = default;
    ~SerialLine() { close(); }
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    bool plugged() const { return master_ >= 0; }
    // "<code>\r\n"; false when unplugged or the write failed.
    bool scan(const std::string& code) { return sendRaw(code + "\r\n"); }
    bool sendRaw(const std::string& bytes);

protected:
    // A raw pseudo-terminal linked at `device`.
    bool open(const std::string& device, std::string* error);
    // Link removed, the line hung up.
    void close();

private:
    std::string device_;
    int master_ = -1;
    int slave_ = -1;
};

class UsbScanner : public SerialLine {
public:
    explicit UsbScanner(int port = 0, std::string product = "c2e/b61/1");
    ~UsbScanner() { unplug(); }

    bool plug(const std::string& root, std::string* error = nullptr);
    void unplug();  // link and sysfs entry removed, the line hung up
    std::string devicePath() const;
    std::string ueventPath() const;

private:
    int port_;
    std::string product_;
    std::string root_;
};

// A key event as the kernel's input layer sends it: type 1 key, value 1
// press, 0 release, 2 repeat.
struct KeyEvent {
    uint16_t code;
    int32_t value;
};

class HidScanner {
public:
    HidScanner() = default;
    ~HidScanner();
    HidScanner(const HidScanner&) = delete;
    HidScanner& operator=(const HidScanner&) = delete;

    bool plug(const std::string& root, std::string* error = nullptr);
    void unplug();
    bool plugged() const { return fd_ >= 0; }
    // Presses and releases the keys of `text` on the US layout, shift around
    // the characters that need it; false for a character no key gives.
    bool type(const std::string& text);
    // The events as they are, each followed by a synchronisation event.
    bool send(const std::vector<KeyEvent>& events);
    // The keys of `text` without sending them (empty for an unknown char).
    static std::vector<KeyEvent> keysOf(const std::string& text);
    std::string devicePath() const { return root_ + "/dev/input/event0"; }

private:
    std::string root_;
    int fd_ = -1;
};

class BuiltinScanner : public SerialLine {
public:
    bool plug(const std::string& root, std::string* error = nullptr);
    void unplug() { close(); }
    std::string devicePath() const { return root_ + "/dev/ttyS5"; }

private:
    std::string root_;
};

}  // namespace scansim
