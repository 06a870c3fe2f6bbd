// Driver of the customer display: finds it among the USB serial ports by the
// USB vendor in sysfs, opens it at 9600 baud (with the exclusive advisory
// lock) and writes lines to it. Every method may be called from any thread:
// one mutex covers scan, open, write and close, and check() holds it for the
// whole scan-open-initialise so that two threads never open the port twice.
// A failed write closes the port, so that the next check() searches again
// (a display plugged in again may come back on another port).
#pragma once
#include "buyerdisp/export.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class BUYERDISP_API CustomDisplay {
public:
    static constexpr const char* LIST_PORTS[] = {"ttyACM0", "ttyACM1", "ttyACM2", "ttyACM3"};
    // Line of the port's "/device/uevent" that marks the display (USB vendor 03EB).
    static constexpr const char* DISPLAY_VENDOR = "PRODUCT=3eb/";
    static constexpr uint32_t BAUD = 9600;

    static constexpr uint8_t TO_HOME = 0x0B;  // cursor to the first line
    static constexpr uint8_t TO_NEXT = 0x0A;  // cursor to the next line
    static constexpr uint8_t CLEAR = 0x18;    // clear the current line

    CustomDisplay() = default;
    virtual ~CustomDisplay();
    CustomDisplay(const CustomDisplay&) = delete;
    CustomDisplay& operator=(const CustomDisplay&) = delete;

    // True when the port is open, or when scan, open and init all succeed now.
    bool check();
    // Forgets the old path and keeps the first listed port whose vendor matches.
    bool scan();
    // Opens the path found by scan (no-op when already open).
    bool open();
    // Sends ESC @, ESC _ 0.
    bool init();
    // check(), then TO_HOME, one TO_NEXT per line number, CLEAR and the text.
    bool writeString(int line, const std::string& text);
    // All `count` bytes within 1 s, or the port is closed and false.
    bool write(const uint8_t* bytes, size_t count);
    // close() expects the caller to hold the mutex (or to be the only user);
    // mclose() takes it.
    void close();
    void mclose();

    bool isOpen() const { return fd_.load() >= 0; }
    // "/dev/ttyACMn" as found by the last scan ("" when none).
    std::string devicePath() const;

private:
    bool scanLocked();
    bool openLocked();
    bool writeLocked(const uint8_t* bytes, size_t count);

    std::atomic<int> fd_{-1};
    std::string devicePath_;
    mutable std::mutex mutex_;
};
