// The test server's events queue.
#include "varno_test_api.h"

#include "logstore/logstore.h"

#include <cstring>

namespace {

// The kind named by the text's top-level "type" member (the last one, as the
// keys are sorted), when it is one of ours; nothing else of the text.
const char* eventKind(const std::string& event)
{
    static const char* const kinds[] = {VARNO_TEST_API::EVENT_KEY, VARNO_TEST_API::EVENT_LCD,
                                        VARNO_TEST_API::EVENT_PRINTER, VARNO_TEST_API::EVENT_TIME,
                                        VARNO_TEST_API::EVENT_SHIFT};
    const size_t at = event.rfind("\"type\"");
    if (at != std::string::npos) {
        const size_t open = event.find('"', at + 6);
        if (open != std::string::npos) {
            for (const char* kind : kinds) {
                const size_t n = std::strlen(kind);
                if (event.compare(open + 1, n, kind) == 0 && event.compare(open + 1 + n, 1, "\"") == 0)
                    return kind;
            }
        }
    }
    return "other";
}

}  // namespace

int VARNO_TEST_API::addEvent(const std::string& event)
{
    // A closed channel costs nothing: no lock, no log line.
    if (!events_running.load())
        return -1;
    logDBG_c(0, "%s", "addEvent");
    if (event.empty()) {
        logERR_c(0, "%s Event is empty!", "addEvent");
        return -1;
    }
    const char* kind = eventKind(event);
    bool now = false;
    {
        std::lock_guard<std::mutex> g(queue_mutex);
        if (events.size() >= queue_limit) {
            logERR_c(0, "%s Queue is overfill!", "addEvent");
            while (!events.empty() && events.size() >= queue_limit)
                events.pop_front();
        }
        // Events carry typed digits, buyer contacts and cloud data: only the
        // kind and size are logged.
        logDBG_c(0, "%s : %s event, %zu bytes", "addEvent", kind, event.size());
        // Nothing before it waits: written here, without waking the sender.
        now = events_open_.load() && events.empty() && events_tail_.empty() && !events_writing_;
        if (now) {
            events_writing_ = true;
        } else {
            events.push_back(event);
            events_ready.store(true);
        }
    }
    if (now) {
        std::string message;
        const long sent = writeEventNow(event, message);
        std::lock_guard<std::mutex> g(queue_mutex);
        events_writing_ = false;
        if (sent < 0)
            events.push_front(event);  // still the oldest
        else if (static_cast<size_t>(sent) < message.size())
            events_tail_ = message.substr(static_cast<size_t>(sent));
        if (events.empty() && events_tail_.empty())
            return 0;
        events_ready.store(true);
    }
    queue_cv.notify_one();
    return 0;
}

void VARNO_TEST_API::eventsOpen()
{
    logINFO_c(0, "%s", "eventsThreadStart");
    events_running.store(true);
    logINFO_c(0, "%s Events port up", "eventsThreadStart");
}

void VARNO_TEST_API::eventsClose()
{
    logINFO_c(0, "%s", "eventsThreadStop");
    {
        std::lock_guard<std::mutex> g(queue_mutex);
        events_ready.store(true);
        events_running.store(false);
    }
    queue_cv.notify_all();
}

std::vector<std::string> VARNO_TEST_API::takeForSending(std::string* tail)
{
    std::vector<std::string> out;
    logINFO_c(0, "%s Sleep zzz", "eventsTransmitter");
    std::unique_lock<std::mutex> lock(queue_mutex);
    queue_cv.wait(lock, [this, tail] {
        return (events_ready.load() && !(tail && events_writing_)) || !events_running.load();
    });
    logINFO_c(0, "%s Wake up!", "eventsTransmitter");
    if (tail) {
        events_writing_ = true;
        tail->swap(events_tail_);
        events_tail_.clear();
    }
    out.reserve(events.size());
    while (!events.empty()) {
        out.push_back(std::move(events.front()));
        events.pop_front();
    }
    events_ready.store(false);
    return out;
}

std::vector<std::string> VARNO_TEST_API::takeEvents() { return takeForSending(nullptr); }
