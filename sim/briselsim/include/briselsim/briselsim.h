// Brisel-protocol bank terminal simulator: the terminal on a pseudo-terminal
// linked at ROOT/dev/<device> ("ttyACMn", with a fake
// ROOT/sys/class/tty/ttyACMn/device/uevent of USB vendor a050, or "rfcomm0").
// It reads the register's request, leads the dialogue of its own messages
// (Status, Print, ContinueTransaction, Connect/SendData/ReceiveData/
// Disconnect to reach its bank host through the register, and a final
// message), checks every reply (single-line JSON, one NUL after it, the id
// of the message it answers, the expected kind) and every frame (the
// register's PackSize, part numbers and counts), keeps a journal of its
// operations, and records the line in ROOT/briselsim/: frames.log and
// messages.log ("<seq> in|out <hex>"), journal.log, and its findings in
// briselsim.log. Faults are set in Options; counts apply to the next N
// occasions, -1 to all of them. Public methods may be called from any thread.
#pragma once
#include "briselsim/wire.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace briselsim {

// What the terminal expects from the register after one of its messages.
enum class Expect {
    None,      // no reply (a final error or "OK", a message the register ignores)
    Success,   // "result": "Success"
    Error,     // "error": { "code": -32001 }
    Data,      // "result": the Base64 text of the host's bytes
    Continue,  // "result": "continue"
    Break,     // "result": "break"
    Decision,  // "continue" or "break"
    Any,       // any well-formed reply
};
const char* ExpectName(Expect expect);
bool ParseExpect(const std::string& word, Expect& expect);

// One step of a scripted dialogue: a message (or raw bytes) and the reply it
// should get. In a message, "{{id}}" becomes a fresh message id,
// "{{request-id}}" the request's id, "{{host}}" and "{{port}}" the bank host.
struct Step {
    bool raw = false;  // `text` goes on the line as it is, not cut into frames
    std::string text;
    Expect expect = Expect::None;
};
// The script's file form, one step a line: "<expect> <message>" (a message
// on one line) or "raw <hex>"; blank lines and lines starting with '#' are
// skipped. False (with the line in `error`) for a line of another form.
bool ParseScript(const std::string& text, std::vector<Step>& steps, std::string* error = nullptr);
std::string FormatScript(const std::vector<Step>& steps);

struct Options {
    std::string device = "ttyACM0";  // "ttyACMn" or "rfcommn" under ROOT/dev
    int packSize = -1;        // its own frames' part size: -1 by the device (4096 USB, 250 Bluetooth), 0 whole
    int expectPackSize = -1;  // the register's PackSize, checked on every frame; -1: not checked
    std::string bankHost;     // "HOST:PORT" named in Connect; empty: operations approved without a host
    int hostTimeout = 5;      // "Timeout" of Connect, SendData and ReceiveData, seconds
    int receiveBytes = 4096;  // "Bytes" of ReceiveData
    int answerTimeoutMs = 10000;  // the wait for each reply
    int resendMs = 2500;      // a message sent after a stray byte is sent again when no reply came by then
    size_t slipBytes = 0;     // each slip padded to this size (0: as it is)
    bool finalByte = true;    // one byte after the reply to a Result, which the register waits for
    std::vector<Step> script; // when set, played for every request in place of the built-in dialogue
    // Bluetooth mode (an rfcomm device): the terminal's MAC. The node is not
    // linked under ROOT/dev; the tool stand-ins' `rfcomm bind` of this MAC
    // links ROOT/dev/rfcomm0 to it, and their hcitool and sdptool files list
    // the terminal (class 0x240404) while it serves.
    std::string bluetoothMac;
    std::string bluetoothName = "Brisel T2";

    // Faults.
    int silent = 0;        // the request is read and never answered
    int stray = 0;         // a stray byte before the first frame of a message
    int badFrames = 0;     // an unreadable frame (content that is no TLV) before a message
    int hugeLength = 0;    // a header declaring 2 GiB of content, before a message
    int hugeCount = 0;     // a frame "part 1 of 100000" before a message
    int errorFinal = 0;    // an "error" object as the operation's final message
    int noCode = 0;        // a Result without "Code"
    int wrongTypes = 0;    // a Result whose params have numbers for its texts
    int fullPan = 0;       // a Result with the whole card number
    int refusingHost = 0;  // Connect names a port of 127.0.0.1, bound and never listened on
    bool logToStderr = true;
};

// The program's command line for `options` (without the program and --root);
// a script goes into `scriptFile`, which the caller writes with FormatScript.
std::vector<std::string> ToArguments(const Options& options, const std::string& scriptFile = "");

// One record of frames.log or messages.log.
struct LineRecord {
    long seq = 0;
    bool in = false;  // from the register
    std::string bytes;
};
std::vector<LineRecord> ReadLineRecords(const std::string& path);

struct JournalEntry {
    std::string operation;  // "Purchase", "Refund", "Cancel", "ReversalLast", "TCPurchase"
    long amount = 0;
    std::string rrn;
    std::string code;       // the Result's "Code"
    std::string original;   // the RRN a refund, cancellation or reversal named
    bool reversed = false;  // a later cancellation or reversal named it
};
std::vector<JournalEntry> ReadJournal(const std::string& path);
std::vector<std::string> ReadFindings(const std::string& path);

class BriselSim {
public:
    explicit BriselSim(Options options = Options());
    ~BriselSim();
    BriselSim(const BriselSim&) = delete;
    BriselSim& operator=(const BriselSim&) = delete;

    bool Start(const std::string& root, std::string* error = nullptr);
    void Stop();
    std::string devicePath() const;  // ROOT/dev/<device>
    std::string radioPath() const;   // Bluetooth mode: the node the stand-ins bind, else empty
    std::string ueventPath() const;  // empty for rfcomm
    std::string recordDir() const;   // ROOT/briselsim

    std::vector<LineRecord> frames() const;
    std::vector<LineRecord> messages() const;
    std::vector<std::string> findings() const;
    std::vector<JournalEntry> journal() const;
    int operations() const;  // dialogues ended (answered or not)
    // Waits until `done` holds or `timeout` has passed; `done` is checked
    // whenever a record changes.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The simulator as a started program (build/bin/briselsim), for tests that
// run it beside the register's code.
class Program {
public:
    Program() = default;
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts `binary` on `root` with `options` and returns once it serves its
    // device (it says so on its standard output), or false after
    // `readyTimeout` or when it ended.
    bool Start(const std::string& binary, const std::string& root, const Options& options,
               std::string* error = nullptr, std::chrono::milliseconds readyTimeout = std::chrono::seconds(20));
    // SIGTERM and the wait for its end; true when it ended with status 0.
    bool Stop();
    int pid() const { return pid_; }
    std::string devicePath() const { return root_ + "/dev/" + device_; }
    std::string recordDir() const { return root_ + "/briselsim"; }

    std::vector<LineRecord> frames() const { return ReadLineRecords(recordDir() + "/frames.log"); }
    std::vector<LineRecord> messages() const { return ReadLineRecords(recordDir() + "/messages.log"); }
    std::vector<std::string> findings() const { return ReadFindings(recordDir() + "/briselsim.log"); }
    std::vector<JournalEntry> journal() const { return ReadJournal(recordDir() + "/journal.log"); }
    // Polls the records every 5 ms until `done` holds, for at most `timeout`:
    // a program's files tell of its progress in no other way.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

private:
    int pid_ = -1;
    int stdout_ = -1;
    std::string root_, device_;
};

} // namespace briselsim
