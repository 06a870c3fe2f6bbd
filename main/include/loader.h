// Loader: one busy or progress indicator on the cashier display, from start to
// end. It stays while the work reports progress or new text at least once per
// time-out, and gives up by itself (state 1) when the work stalls.
#pragma once
#include "display.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class Lcd;

class Loader {
public:
    enum STATE { FINISHED = 0, TIMED_OUT = 1, RUNNING = 2, CREATED = 3 };

    // timeout in seconds (0: none); total stands for 100 % (0: no progress).
    Loader(Lcd& lcd, unsigned timeout, unsigned total);
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    void runAsync();
    // The state afterwards: 0 finished, 1 timed out, 2 already running.
    int runBlocking();
    void runLoader();
    void setProgress(unsigned value);
    void setStrings(const std::string& l1, const std::string& l2, const std::string& l3, NOTIFICATIONS kind);
    void finish();
    int getState() const { return state.load(); }

private:
    // The indicator's life once the state says running.
    void loop();
    // Wakes the loop for a new time-out window.
    void report();

    Lcd& lcd;
    unsigned timeout;
    unsigned total;
    std::atomic<int> state{CREATED};
    std::condition_variable cond;
    std::mutex mutex;
    std::thread thread;
    // Serialises the run operations and finish around `thread`.
    std::mutex runMutex;
    std::atomic<unsigned> reports{0};
};
