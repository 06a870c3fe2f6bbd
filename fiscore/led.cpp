// Status LED: GPIO sysfs writes, the blink thread and the status pattern.
// The LED object is global (constructed before main, its thread joined at
// exit); the status byte belongs to the main loop.
#include "led.h"

#include "platform/root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char* const GPIO_DIR = "/sys/class/gpio";

std::string gpioPath(int line, const char* file)
{
    return Platform_Path(std::string(GPIO_DIR) + "/gpio" + std::to_string(line) + file);
}

// Writes n bytes to an existing file under an exclusive flock. A file that
// cannot be opened is skipped (the line is not there on this machine). The
// lock is advisory: a failed lock is reported and the write still goes out,
// so the LED shows the state anyway.
void writeLocked(const std::string& path, const char* bytes, size_t n, bool reportLock, const char* unlockMessage)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX) != 0 && reportLock) {
        std::printf("lock %s ERROR\n", path.c_str());
        std::fflush(stdout);
    }
    ssize_t written = ::write(fd, bytes, n);
    (void)written;  // sysfs refuses a second export; nothing to do about it
    if (::flock(fd, LOCK_UN) != 0) {
        if (unlockMessage)
            std::printf("%s\n", unlockMessage);
        else
            std::printf("Unlock %s ERROR\n", path.c_str());
        std::fflush(stdout);
    }
    ::close(fd);
}

// The text with its terminating zero byte, as the board's driver expects.
void writeText(const std::string& path, const std::string& text)
{
    writeLocked(path, text.c_str(), text.size() + 1, true, nullptr);
}

} // namespace

Led::~Led()
{
    stop();
    join();
}

void Led::init()
{
    std::string exportFile = Platform_Path(std::string(GPIO_DIR) + "/export");
    writeText(exportFile, std::to_string(RedGpio));
    writeText(exportFile, std::to_string(GreenGpio));
    writeText(gpioPath(RedGpio, "/direction"), "out");
    writeText(gpioPath(GreenGpio, "/direction"), "out");
    light(Red, false);
    light(Green, true);
    turnOn(Green);
    if (running_.load())
        return;
    join();  // a thread stopped earlier
    running_.store(true);
    thread_ = std::thread(&Led::run, this);
}

void Led::blink(int colour, int periodMs)
{
    setMode(colour, std::clamp(periodMs, MinBlinkMs, MaxBlinkMs));
}

void Led::turnOn(int colour) { setMode(colour, Steady); }

void Led::turnOff() { setMode(colour_.load(), Off); }

void Led::setMode(int colour, int periodMs)
{
    {
        // Under the LED mutex, so that a turn of the thread never mixes the
        // old mode's phase with the new mode.
        std::lock_guard<std::mutex> lock(mutex_);
        if (colour == colour_.load() && periodMs == period_.load())
            return;
        phase_.store(periodMs != Off);
        writeValue(Both, false);
        colour_.store(colour);
        period_.store(periodMs);
        ++wakeups_;
    }
    wakeup_.notify_all();
}

void Led::light(int colour, bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    writeValue(colour, on);
}

void Led::writeValue(int colour, bool on)
{
    static const char lit[2] = {'0', '\0'};
    static const char dark[2] = {'1', '\0'};
    const char* value = on ? lit : dark;
    if (colour == Both) {
        writeLocked(getName(Red), value, 2, false, "Unlock GPIO_VALUE_FILE ERROR");
        writeLocked(getName(Green), value, 2, false, "Unlock GPIO_VALUE_FILE ERROR");
    } else {
        writeLocked(getName(colour), value, 2, false, "Unlock GPIO_VALUE_FILE ERROR");
    }
}

std::string Led::getName(int colour) const
{
    return gpioPath(colour ? GreenGpio : RedGpio, "/value");
}

void Led::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_.store(false);
        ++wakeups_;
    }
    wakeup_.notify_all();
}

void Led::join()
{
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id())
        thread_.join();
}

int Led::step()
{
    uint32_t seen;
    return turn(&seen);
}

int Led::turn(uint32_t* seen)
{
    std::lock_guard<std::mutex> lock(mutex_);
    *seen = wakeups_;
    bool phase = !phase_.load();
    phase_.store(phase);
    int period = period_.load();
    if (period < 0) {
        writeValue(Both, false);
        return -1;
    }
    writeValue(colour_.load(), !phase);
    return period == Steady ? -1 : period / 2;
}

void Led::run()
{
    while (running_.load()) {
        uint32_t seen;
        int waitMs = turn(&seen);
        std::unique_lock<std::mutex> lock(mutex_);
        auto woken = [&] { return wakeups_ != seen || !running_.load(); };
        if (waitMs < 0)
            wakeup_.wait(lock, woken);
        else
            wakeup_.wait_for(lock, std::chrono::milliseconds(waitMs), woken);
    }
}

// ---- Status pattern ----

namespace {

Led led;
uint8_t StatusLed = 0;

void showStatus()
{
    if (StatusLed & 0x04)
        led.blink(Led::Red, 1000);
    else if (StatusLed & 0x10)
        led.blink(Led::Red, 100);
    else if (StatusLed & 0x02)
        led.turnOn(Led::Red);
    else if (StatusLed & 0x09)
        led.blink(Led::Both, 1000);
    else
        led.turnOn(Led::Green);
}

void applyStatus(uint8_t state)
{
    if (state == StatusLed)
        return;
    StatusLed = state;
    showStatus();
}

} // namespace

void StatusLed_Init()
{
    led.init();
    showStatus();
}

void StatusLed_Set(uint8_t bits) { applyStatus(static_cast<uint8_t>(StatusLed | bits)); }

void StatusLed_Delete(uint8_t bits) { applyStatus(static_cast<uint8_t>(StatusLed & ~bits)); }

void StatusLed_ProcessEvery10Ms() {}

Led& StatusLed_Led() { return led; }

void StatusLed_Reset()
{
    led.stop();
    led.join();
    led.setMode(Led::Red, Led::Off);
    StatusLed = 0;
}
