// One session with the test server from inside the test: both channels held
// for the whole test, each request sent once the one before is answered,
// the events gathered by a reader thread. A new session costs the server's
// pauses (its events listener comes up anew for every client), so a test
// keeps one.
#pragma once
#include "loopback.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class SessionClient {
public:
    SessionClient() = default;
    ~SessionClient() { close(); }
    SessionClient(const SessionClient&) = delete;
    SessionClient& operator=(const SessionClient&) = delete;

    // Both channels, the events one retried until the server listens on it
    // (it does only once the command client is accepted).
    bool open(int port, int eventsPort, int ms = 20000)
    {
        close();
        cmd_ = LoopbackConnect(port, ms);
        if (cmd_ < 0)
            return false;
        events_ = LoopbackConnect(eventsPort, ms);
        if (events_ < 0)
            return false;
        running_ = true;
        reader_ = std::thread([this] { readEvents(); });
        return true;
    }
    void close()
    {
        running_ = false;
        if (reader_.joinable())
            reader_.join();
        for (int* fd : {&cmd_, &events_})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        pending_.clear();
        closed_ = false;
    }
    // The answer to `request` (its JSON text), empty when none came within
    // `ms` or the server closed the channel.
    std::string ask(const nlohmann::json& request, int ms = 20000)
    {
        if (!send(request))
            return {};
        return answer(ms);
    }
    // The next answer, for a request sent earlier; empty as for ask.
    std::string answer(int ms = 20000)
    {
        std::string text;
        return takeAnswer(text, ms) ? text : std::string();
    }
    bool send(const nlohmann::json& request)
    {
        const std::string text = request.dump();
        size_t sent = 0;
        while (cmd_ >= 0 && sent < text.size()) {
            const ssize_t n = ::send(cmd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return cmd_ >= 0;
    }
    // Whether the server closed the command channel within `ms` with nothing
    // more on it (as after CLOSE_SESSION); `extra` gets what came instead.
    bool closedByServer(int ms, std::string* extra = nullptr)
    {
        std::string got;
        const bool closed = !takeAnswer(got, ms) && closed_;
        if (extra != nullptr)
            *extra = got;
        return closed && got.empty();
    }
    // Every event so far, one JSON text a line, in order.
    std::string events() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return events_text_;
    }
    // Until the events past `mark` (a size of events()) hold `text`.
    bool waitEvents(size_t mark, const std::string& text, int ms = 20000) const
    {
        std::unique_lock<std::mutex> g(mutex_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] {
            return events_text_.size() > mark && events_text_.find(text, mark) != std::string::npos;
        });
    }

private:
    static constexpr const char* kDelimiter = "/r/n";

    // The next whole message of the command channel.
    bool takeAnswer(std::string& answer, int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const size_t at = pending_.find(kDelimiter);
            if (at != std::string::npos) {
                answer = pending_.substr(0, at);
                pending_.erase(0, at + 4);
                return true;
            }
            if (closed_ || std::chrono::steady_clock::now() >= until) {
                answer = pending_;
                return false;
            }
            if (!readSome(cmd_, pending_, 20))
                closed_ = true;
        }
    }
    // Appends what one receive brings within `ms`; false once the peer closed.
    static bool readSome(int fd, std::string& to, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (fd < 0)
            return false;
        if (::poll(&p, 1, ms) <= 0)
            return true;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return false;
        to.append(buf, static_cast<size_t>(n));
        return true;
    }
    void readEvents()
    {
        std::string buf;
        while (running_ && readSome(events_, buf, 20)) {
            bool more = false;
            std::lock_guard<std::mutex> g(mutex_);
            for (size_t at = buf.find(kDelimiter); at != std::string::npos; at = buf.find(kDelimiter)) {
                const nlohmann::json j = nlohmann::json::parse(buf.substr(0, at), nullptr, false);
                events_text_ += (j.is_discarded() ? buf.substr(0, at)
                                                  : j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
                                "\n";
                buf.erase(0, at + 4);
                more = true;
            }
            if (more)
                cv_.notify_all();
        }
    }

    int cmd_ = -1;
    int events_ = -1;
    bool closed_ = false;
    std::string pending_;
    std::atomic<bool> running_{false};
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::string events_text_;
};
