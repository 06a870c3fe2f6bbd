// modemsim: the register's built-in 2G modem on a pseudo-terminal linked at
// DIR/dev/ttyS6. Commands end with a line feed; answers are
// "\r\n<value>\r\n\r\nOK\r\n" (or the result line alone). It keeps the
// line's rate: after AT+IPR=<rate> it answers only at that rate, and after
// AT+CFUN=1,1 it is silent while it restarts (ticks of the platform clock,
// so a test's jumps end the restart as they end the register's pause). It
// records every command it received, in order, in DIR/modemsim/commands and
// every command it did not understand or could not hear in DIR/modemsim/log.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace modemsim {

enum class Mode {
    Normal,
    Silent,    // commands recorded, never answered
    ErrorAll,  // ERROR to every command
    OkFirst,   // the result line before the value line
    HugeList,  // the baud-rate list holds a number beyond 32 bits
    Raw,       // the same raw text (Config::raw) to every command
};

struct Config {
    std::string root;  // the register's root; the device is DIR/dev/ttyS6
    std::string imsi = "250020123456789";
    bool simPin = false;     // AT+CPIN? answers SIM PIN
    bool iprError = false;   // AT+IPR=<rate> answers ERROR
    Mode mode = Mode::Normal;
    std::string raw;         // the answer of Mode::Raw
    uint32_t silentFirst = 0;  // the first N commands get no answer
    uint32_t restartMs = 0;    // silence after AT+CFUN=1,1, in ticks of ms
    uint32_t rate = 115200;    // the line's rate at power-up
};

class ModemSim {
public:
    explicit ModemSim(Config config);
    ~ModemSim();
    ModemSim(const ModemSim&) = delete;
    ModemSim& operator=(const ModemSim&) = delete;

    bool Start();
    void Stop();
    const std::string& error() const { return error_; }
    std::string DevicePath() const;

    void SetConfig(const Config& config);
    std::vector<std::string> Commands() const;
    uint32_t Rate() const;
    // Waits (bounded by `ms` of real time) until `count` commands arrived.
    bool WaitCommands(size_t count, int ms) const;

    // The answer to one command line (without its line feed) at the line's
    // current state; empty when none is sent. Moves the state on as the
    // modem would (rate, restart).
    std::string AnswerFor(const std::string& command, uint32_t lineRate);

private:
    void Serve();
    void Send(const std::string& answer);
    void Record(const std::string& file, const std::string& line) const;
    uint32_t LineRate() const;

    Config config_;
    std::string error_;
    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> commands_;
    uint32_t expectedRate_ = 115200;
    uint32_t restartUntil_ = 0;  // tick at which a restart ends
    bool restarting_ = false;
};

}  // namespace modemsim
