// VARNO_TEST_API: the test and automation server of the main program. For
// now its events channel's producer side: producers on any thread queue
// ready JSON texts with addEvent while the channel is open; the sender takes
// them out in the order accepted. The queue keeps the newest queue_limit
// texts, so a client that stops reading never slows a producer.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class VARNO_TEST_API {
public:
    // "type" of each event kind.
    static constexpr const char* EVENT_KEY = "KEY";
    static constexpr const char* EVENT_LCD = "LCD";
    static constexpr const char* EVENT_PRINTER = "PRINTER";
    static constexpr const char* EVENT_TIME = "TIME";
    static constexpr const char* EVENT_SHIFT = "SHIFT";

    VARNO_TEST_API() = default;
    virtual ~VARNO_TEST_API() = default;
    VARNO_TEST_API(const VARNO_TEST_API&) = delete;
    VARNO_TEST_API& operator=(const VARNO_TEST_API&) = delete;

    // Queues one event text: 0 queued, -1 refused (channel closed, or empty).
    // Never waits for the network.
    int addEvent(const std::string& event);

    // Opens the channel for producers (the first step of starting the
    // events channel, before its listener).
    void eventsOpen();
    // Closes it: producers are refused from now on and the sender is woken.
    void eventsClose();
    bool eventsRunning() const { return events_running.load(); }

    // The sender's step: waits until events were queued or the channel is
    // closed, then moves every queued text out, oldest first.
    std::vector<std::string> takeEvents();

protected:
    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::atomic<bool> events_ready{false};
    uint32_t queue_limit = 1000;
    std::deque<std::string> events;
    std::atomic<bool> events_running{false};
};
