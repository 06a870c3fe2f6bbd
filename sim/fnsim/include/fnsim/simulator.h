// The FN simulator's front end: the module model behind a Unix SEQPACKET
// socket, speaking the transport's simulator protocol (a write is 'W' + the
// request frame; a read of n bytes is 'R' + n as LE16, answered with exactly n
// bytes of the module's current answer, or with an empty message when the
// module does not acknowledge). A client that sends 'K' (one byte) gets 'K'
// back before anything else: it may make many exchanges on the connection.
// The register links the socket as $REGISTER_ROOT/dev/i2c-0.
//
// One serving thread owns the socket; the control calls (failure injection,
// snapshots) may come from any thread and take the same lock as the serving
// thread. Tests run it in-process; the `fnsim` program runs it standalone.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fnsim/model.h"

namespace fnsim {

class Simulator {
public:
    explicit Simulator(Config config);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds the socket (replacing a stale socket file) and serves on a thread.
    // False when the state file is unreadable or the socket cannot be bound;
    // error() says why.
    bool Start(const std::string& socketPath);
    void Stop();
    const std::string& error() const { return error_; }

    // ---- failure injection ----
    // The next `count` requests of `command` (-1: of any command) are answered
    // with `code` and not executed; with tag >= 0 the answer data is the tag
    // (LE16), as the module names the offending tag for codes 0x0B, 0x0C, 0x18.
    // The first `skip` matching requests are executed as usual.
    void InjectError(int command, uint8_t code, int tag = -1, int count = 1, int skip = 0);
    // The next `count` answers to `command` (-1: to any command) that carry
    // more than `length` data bytes are cut to their first `length` bytes,
    // in a well-formed frame; the command itself runs as usual.
    void InjectShortAnswer(int command, int length, int count = 1);
    // The next `count` requests are lost: not executed, and every read until
    // the next request goes unacknowledged.
    void InjectNoAnswer(int count);
    // After each request the first `reads` reads go unacknowledged (busy).
    void SetBusyReads(int reads);
    // Each read is answered after `ms` milliseconds.
    void SetDelayMs(int ms);
    // A module slow to write a document: after each of the next `count`
    // requests of `command` the first read is answered after `ms`
    // milliseconds (the other reads as usual); the log says when that
    // answer has gone out.
    void DelayAnswer(int command, int ms, int count = 1);
    // A bus that repeats a write the module has already taken: each of the
    // next `count` requests of `command` runs twice, and the second run's
    // answer is given.
    void InjectRepeat(int command, int count = 1);
    void ClearFaults();
    // Power loss: after a command's change reached the state file, the
    // process ends before answering, with `percent` chance per change.
    void SetCrashAfterWrite(int percent, unsigned seed);
    // Power loss: a command that changes the state is received and run, and
    // the process ends before its change is written, with `percent` chance.
    void SetCrashBeforeWrite(int percent, unsigned seed);
    // Holds such power losses off (false) and lets them come again (true).
    void ArmCrash(bool armed);

    // ---- inspection ----
    State Snapshot() const;
    Config config() const;
    std::vector<std::string> LogLines() const;
    // Connections accepted since the start; a client may make many exchanges on one.
    size_t Connections() const;
    void SetVerbose(bool verbose);

    // One request frame in, one answer frame out, as over the socket (an empty
    // result when the request was lost).
    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& frame);

private:
    struct Fault {
        int command;
        uint8_t code;
        int tag;
        int count;
        int skip;
    };
    struct CommandFault {
        int command;  // -1: any
        int ms;
        int count;
    };
    void Serve();
    void HandleMessage(int fd, const uint8_t* msg, size_t size);
    std::vector<uint8_t> ExchangeLocked(const uint8_t* frame, size_t size);
    void Log(const std::string& line);
    // Counts one use of the first of `faults` set for `command`; false when none is.
    static bool TakeFault(std::vector<CommandFault>& faults, uint8_t command, int* ms = nullptr);
    // Ends the process with the chance set, while power losses are armed.
    void MaybeCrash(const char* when);

    mutable std::mutex mutex_;
    Model model_;
    std::vector<uint8_t> answer_;  // the module's current answer frame
    bool answerLost_ = false;
    int pendingBusy_ = 0;
    std::vector<Fault> faults_;
    struct ShortAnswer {
        int command;
        size_t length;
        int count;
    };
    std::vector<ShortAnswer> shortAnswers_;
    int noAnswer_ = 0;
    int busyReads_ = 0;
    int delayMs_ = 0;
    std::vector<CommandFault> delayedAnswers_;
    std::vector<CommandFault> repeats_;
    int nextReadDelayMs_ = 0;  // the delayed answer's first read
    uint8_t delayedCommand_ = 0;
    bool verbose_ = false;
    int crashPercent_ = 0;
    bool crashArmed_ = true;
    unsigned crashState_ = 1;
    std::deque<std::string> logLines_;
    size_t connections_ = 0;

    std::string socketPath_;
    std::string error_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace fnsim
