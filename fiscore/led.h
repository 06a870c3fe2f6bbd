// The two-colour status LED of the fiscal core and the status bits it shows.
//
// The LED is two active-low GPIO lines (red 96, green 97) driven through the
// sysfs files under Platform_Path("/sys/class/gpio"): "0" lights a line, "1"
// darkens it. One Led object owns a thread that does the lighting and the
// blinking; callers only change the mode and wake it. Every write to a GPIO
// file holds an exclusive flock on the file (the main program writes the same
// files) and, for the value files, the LED mutex.
//
// StatusLed_* are called from the main loop only (the print layer sets and
// removes bit 0 while the printer is not ready).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class Led {
public:
    enum Colour { Red = 0, Green = 1, Both = 2 };

    static constexpr int RedGpio = 96;
    static constexpr int GreenGpio = 97;
    static constexpr int Off = -1;     // period: dark
    static constexpr int Steady = 0;   // period: lit without blinking
    static constexpr int MinBlinkMs = 20;
    static constexpr int MaxBlinkMs = 5000;

    Led() = default;
    ~Led();
    Led(const Led&) = delete;
    Led& operator=(const Led&) = delete;

    // Exports both lines, makes them outputs, shows green steady and starts
    // the thread (once; a second call while it runs starts nothing).
    void init();
    void blink(int colour, int periodMs);  // period kept within 20..5000 ms
    void turnOn(int colour);
    void turnOff();
    // Nothing when colour and period are unchanged; else darkens both lines,
    // stores the mode and wakes the thread.
    void setMode(int colour, int periodMs);
    // Writes "0" (on) or "1" (off) with its NUL to the colour's value file;
    // Both writes the two lines.
    void light(int colour, bool on);
    // Value file of a colour: green for any non-zero colour, red for 0.
    std::string getName(int colour) const;
    void stop();
    // Waits for a stopped thread to end.
    void join();

    // One turn of the thread: flips the phase and lights or darkens the
    // lines for the current mode. Returns how long to wait before the next
    // turn in ms, or -1 to wait until woken.
    int step();

    int colour() const { return colour_.load(); }
    int period() const { return period_.load(); }
    bool running() const { return running_.load(); }

private:
    void run();
    int turn(uint32_t* seen);  // step(); *seen gets the wake count it ran under
    void writeValue(int colour, bool on);  // caller holds mutex_

    std::thread thread_;
    std::condition_variable wakeup_;
    std::mutex mutex_;             // GPIO value writes, mode changes, wakeups_
    uint32_t wakeups_ = 0;         // counts wakes, so none is lost between turns
    std::atomic<bool> running_{false};
    std::atomic<bool> phase_{false};  // clear: lit half of a blink
    std::atomic<int> colour_{Red};
    std::atomic<int> period_{Off};
};

// Status bits shown by the LED: bit 0 printer not ready or out of paper.
void StatusLed_Init();
void StatusLed_Set(uint8_t bits);
void StatusLed_Delete(uint8_t bits);
void StatusLed_ProcessEvery10Ms();

// The LED object behind StatusLed_* (tests look at its mode).
Led& StatusLed_Led();
// Test hook: stops the LED thread and forgets the status bits, as at start.
void StatusLed_Reset();
