// Looks into a test server's event queue, or takes its events, without
// closing the channel: TakeEvents closes it for a moment, and a screen drawn
// then would be lost. Lets a test wait for a screen that a flow on another
// thread draws.
#pragma once
#include "platform/ticks.h"
#include "varno_test_api.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class EventsPeek : public VARNO_TEST_API {
public:
    // How many queued events hold `text`.
    static size_t count(VARNO_TEST_API& api, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(api.*(&EventsPeek::queue_mutex));
        size_t n = 0;
        for (const std::string& e : api.*(&EventsPeek::events))
            n += e.find(text) != std::string::npos;
        return n;
    }
    // The queued events, taken out while the channel stays open. Only for a
    // channel without a client: with one, events go to it, not to the queue.
    static std::vector<std::string> take(VARNO_TEST_API& api)
    {
        std::lock_guard<std::mutex> lock(api.*(&EventsPeek::queue_mutex));
        std::deque<std::string>& queued = api.*(&EventsPeek::events);
        std::vector<std::string> out(queued.begin(), queued.end());
        queued.clear();
        api.*(&EventsPeek::events_ready) = false;
        return out;
    }
    // Whether a queued event holds `text`.
    static bool queued(VARNO_TEST_API& api, const std::string& text) { return count(api, text) > 0; }
    // Waits (a few seconds at most, moving the clock) until one is queued.
    static bool waitQueued(VARNO_TEST_API& api, const std::string& text)
    {
        // Polls: the code's own threads queue the events, and the queue gives
        // no notice of a new one.
        for (int i = 0; i < 5000; ++i) {
            if (queued(api, text))
                return true;
            Platform_TicksAdvance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return queued(api, text);
    }
};
