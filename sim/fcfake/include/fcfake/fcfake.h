// fcfake: a scripted fake of the fiscal core's command channel on 127.0.0.1,
// for what the real core cannot be driven to (link faults, refusals, the
// Belarusian family of codes). It has its own frame code on purpose: it
// shares none with the client it checks.
//
// Per command code a queue of scripted answers, then that code's default;
// a frame it has no answer for gets error 02 and a log line. Every frame it
// receives is recorded. One client at a time, as the core serves.
//
// In the Belarusian mode the model of bel.h answers its codes; a scripted
// answer (push) still comes first, then the model, then the code's default.
#pragma once
#include "fcfake/bel.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fcfake {

enum class Fault {
    None,
    NoReply,      // read the frame, answer nothing
    Slow,         // answer after delayMs
    BadChecksum,  // the checksum digits are wrong
    WrongId,      // another packet identifier (never the frame-error space)
    WrongCode,    // echoes another command code
    Drop,         // closes the connection instead of answering
};

struct Answer {
    uint8_t error = 0;
    std::vector<std::string> fields;
    Fault fault = Fault::None;
    int delayMs = 0;
};

struct Received {
    uint8_t id = 0;
    uint8_t code = 0;
    std::string password;
    std::vector<std::string> fields;
    // Bytes of a further request had arrived before this one was answered.
    bool overlapped = false;
};

class FakeCore {
public:
    FakeCore() = default;
    ~FakeCore();
    FakeCore(const FakeCore&) = delete;
    FakeCore& operator=(const FakeCore&) = delete;

    // Listens on 127.0.0.1:port (0: any free port). false when it cannot.
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const { return port_; }

    void setPassword(const std::string& pw);
    void push(uint8_t code, const Answer& a);
    void setDefault(uint8_t code, const Answer& a);
    // Script lines (see fcfake --help); false with a message on a bad line.
    bool loadScript(const std::string& text, std::string& error);

    // Switches the Belarusian model on (a fresh one).
    void enableBelarus();
    // Runs `f` on the model under the fake's lock (set state, read it back).
    template <class F>
    auto belarus(F f)
    {
        std::lock_guard<std::mutex> g(mu_);
        return f(bel_);
    }

    std::vector<Received> received() const;
    std::vector<std::string> log() const;
    void clearRecord();

private:
    void run();
    void serve(int fd);
    bool answerFor(uint8_t code, const std::vector<std::string>& fields, Answer& out, std::string& noteLine);
    void note(const std::string& line);

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    std::string password_ = "TOVK";
    std::map<uint8_t, std::deque<Answer>> queues_;
    std::map<uint8_t, Answer> defaults_;
    std::vector<Received> received_;
    std::vector<std::string> log_;
    bool belMode_ = false;
    BelModel bel_;
};

}  // namespace fcfake
