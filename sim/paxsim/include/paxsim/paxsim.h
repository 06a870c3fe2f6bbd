// PAX-protocol card terminal simulator: the terminal on a pseudo-terminal
// linked at ROOT/dev/<device> (a "ttyACM" or "ttyPos" name, as the register
// searches), or a TCP server on 127.0.0.1 for a terminal named by `Host`.
// It acknowledges a request, answers it by its operation code (field 25),
// reaches its bank host through the register (user commands 16 and 17),
// keeps a journal of payments that a refund or cancellation must name, and
// records every unit on the line in ROOT/paxsim/packets.log ("<n> in|out
// <KIND> <hex>"), its own findings in ROOT/paxsim/paxsim.log and its journal
// in ROOT/paxsim/journal.log. Faults are set in Options; counts apply to the
// next N occasions, -1 to all of them. Public methods may be called from
// any thread.
#pragma once
#include "paxsim/wire.h"

#include "bankhostsim/serve_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace paxsim {

struct JournalEntry {
    int operation = 0;  // field 25 of the request
    long amount = 0;
    std::string authCode, rrn;
    bool approved = false;
    bool reversed = false;  // a later refund or cancellation named it
};

struct Options {
    std::string device = "ttyACM0";  // under ROOT/dev, when tcpPort is 0
    int tcpPort = 0;                 // a TCP server on 127.0.0.1 instead (-1: any free port)
    std::string terminalId = "PX800417";
    int waitPackets = 1;      // WAIT packets after the ACK of an operation
    int parts = 3;            // the reply: 1 whole (STX), else that many SOH parts
    std::string bankHost;     // "host;port" of the bank host to reach through the register; empty: none
    std::string bankRequest;  // bytes for the host; empty: a small authorisation request
    int pollLimit = 100;      // fetches (17 mode 1) before the host counts as silent
    int pollGapMs = 10;
    bool disconnectFirst = false;  // command 16 mode 0 before the connect, as after a lost link
    int answerTimeoutMs = 20000;   // how long the terminal waits for the register
    int hostAnswerBytes = 0;       // fetch until this many bytes of the host came (0: the first answer)

    // The host relay over TLS, when tlsCa is set (PEM files): command 16
    // mode 1 carries "CA:<ca>CC:<cert>" in field 91; the register's RSA key
    // (fields 70 and 69 of its answer) wraps a fresh Triple-DES key (PKCS #1
    // v1.5) into field 69 of command 18 mode 2, and that key (DES-EDE, ECB)
    // the client key, zero-padded to whole blocks, into its field 70. The
    // Triple-DES key is noted in the findings as "des key <hex>".
    std::string tlsCa, tlsCert, tlsKey;
    int desKeyBytes = 16;          // 16 or 24; any other length is a fault
    bool garbageKey = false;       // field 69: bytes that are no wrapped key
    int keyFieldBytes = 0;         // field 70 of command 18 padded with zero blocks to this size
    bool bundleWithoutCc = false;  // the client certificate without its "CC:"

    // Faults.
    int nak = 0;            // NAK the request
    int nakOperation = 0;   // the operation (field 25) `nak` counts; 0: any request
    int silent = 0;         // neither ACK nor reply
    int noReply = 0;        // ACK, the WAIT packets, then nothing more
    int enq = 0;            // ENQ bytes before the ACK of the next N requests
    int packetForAck = 0;   // a WAIT packet in place of the ACK
    int garbage = 0;        // bytes that are no packet before the reply
    int badCrc = 0;         // replies sent with a wrong CRC (sent again after a NAK)
    int badRecord = 0;      // packets whose record declares a length past the body
    int big70 = 0;          // field 70 of this many bytes in the data for the host
    int slipBytes = 0;      // the payment's slip padded to this size (spread over the parts)
    bool fullPan = false;   // the whole card number in field 10
    int decline = 0;        // card operations declined (status 2, text `declineText`)
    int declineOperation = 0;               // the operation (field 25) `decline` counts; 0: any card operation
    std::string declineText = "ОТКАЗ";      // field 19 of a declined card operation
    // Payments the terminal made before it was started (of an earlier
    // shift), which a refund may name.
    std::vector<JournalEntry> earlier;
    bool logToStderr = true;
};

struct LineRecord {
    long seq = 0;
    bool in = false;  // from the register
    Unit kind = Unit::None;
    std::string bytes;
};

// Reads ROOT/paxsim/packets.log back (the records of a started program).
std::vector<LineRecord> ReadLineRecords(const std::string& path);

class PaxSim {
public:
    explicit PaxSim(Options options = Options());
    ~PaxSim();
    PaxSim(const PaxSim&) = delete;
    PaxSim& operator=(const PaxSim&) = delete;

    bool Start(const std::string& root, std::string* error = nullptr);
    void Stop();
    std::string devicePath() const;  // ROOT/dev/<device>
    int tcpPort() const { return boundPort_; }
    std::string recordDir() const;   // ROOT/paxsim

    // Sends one WAIT packet while the register waits for a reply.
    void SendWait();
    // The next `count` requests from now on get no answer (-1: all, 0: the
    // fault ends), for a terminal that falls silent once it is connected.
    void SetSilent(int count);

    std::vector<LineRecord> records() const;
    std::vector<std::string> findings() const;
    std::vector<JournalEntry> journal() const;
    // Waits until `done` holds over the records or `timeout` has passed.
    bool WaitForRecords(const std::function<bool(const std::vector<LineRecord>&)>& done,
                        std::chrono::milliseconds timeout) const;

private:
    enum class Got { Unit, Timeout, Closed };
    void serve();
    // `forWaits`: a requested WAIT packet ends the read (the idle loop
    // only; a wait for an acknowledgement goes on).
    Got readUnit(int timeoutMs, Unit& kind, std::string& unit, bool forWaits = false);
    bool sendRaw(const std::string& bytes, Unit kind);
    void note(const std::string& what);
    void record(bool in, Unit kind, const std::string& bytes);
    void handleRequest(const std::string& packet);
    // Plain: resent after a NAK; Reply: also spoilt while badCrc lasts;
    // Probe: meant to be refused, a NAK ends it.
    enum class Send { Plain, Reply, Probe };
    bool sendExpectAck(const std::string& packet, Unit kind, Send how = Send::Plain);
    bool userCommand(int command, int mode, const std::string* data70, Fields& answer, const Fields& extra = {});
    // Commands 16 and 18 of the TLS relay: false when the line ended, with
    // `why` set when the register refused.
    bool connectTls(std::string& why);
    bool relay(std::string& hostAnswer, std::string& why);
    void reply(Fields replyFields, const std::string& slip);
    Fields declined(const Fields& request, const std::string& why);
    void serveWaits();
    static bool takeCount(int& count);

    Options options_;
    std::string root_;
    int master_ = -1, slave_ = -1, listen_ = -1, conn_ = -1;
    int boundPort_ = 0;
    std::string slaveName_;
    std::string rx_;
    bankhostsim::ServeThread thread_;
    std::atomic<int> waitRequests_{0};
    std::atomic<int> silentFromNow_{0};
    std::atomic<bool> silentSet_{false};
    bool awaitingReply_ = false;  // serve thread only

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<LineRecord> records_;
    std::vector<std::string> findings_;
    std::vector<JournalEntry> journal_;
    long seq_ = 0;
    int serial_ = 0;
};

} // namespace paxsim
