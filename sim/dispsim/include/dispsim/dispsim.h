// Customer display simulator: the display on a pseudo-terminal, plugged into
// a register root as /dev/ttyACMn with the sysfs entry
// /sys/class/tty/ttyACMn/device/uevent that names its USB vendor
// ("PRODUCT=3eb/..."). start() plugs it in and serves the line on a thread of
// its own; stop() unplugs it (link and sysfs entry removed, the line hangs
// up). It records every byte and decodes them into the two lines shown.
// Every public method may be called from any thread (one mutex).
#pragma once
#include "dispsim/screen.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dispsim {

struct Options {
    int port = 0;                        // ttyACM0 .. ttyACM3
    std::string product = "3eb/2404/100";  // vendor/product/version in the uevent file
    bool logToStderr = true;
};

class DisplaySim {
public:
    explicit DisplaySim(Options options = Options());
    ~DisplaySim();
    DisplaySim(const DisplaySim&) = delete;
    DisplaySim& operator=(const DisplaySim&) = delete;

    // Plugs the display into `root` (the directory that stands for "/").
    bool start(const std::string& root, std::string* error = nullptr);
    void stop();
    bool running() const { return running_; }
    std::string devicePath() const;  // root + "/dev/ttyACMn"
    std::string ueventPath() const;  // root + "/sys/class/tty/ttyACMn/device/uevent"

    // What the display shows and what it was sent.
    std::string line(int row) const;  // kColumns bytes
    std::string text(int row) const;  // without trailing spaces
    std::vector<std::string> history(int row) const;
    std::string bytes() const;
    std::vector<std::string> errors() const;
    int initCount() const;
    bool cursorShown() const;
    uint64_t changeCount() const;
    void clearRecord();  // forgets the bytes, the history and the errors

    // Waits until `row` has at least `count` entries in its history.
    bool waitForHistory(int row, size_t count, std::chrono::milliseconds timeout) const;

private:
    void serve();
    void fail(const std::string& what);
    void unplug();

    Options options_;
    mutable std::mutex mutex_;
    Screen screen_;
    std::string bytes_;
    std::vector<std::string> errors_;

    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
    std::string root_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

} // namespace dispsim
