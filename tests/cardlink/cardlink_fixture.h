// The card-payment link library end to end: the library runs in this test
// program (manual ticks, so that its 5-s and 45-s deadlines move only when a
// test moves them), the PAX terminal simulator and the bank host simulator
// run as programs in the test's root. Tests check the simulators' records
// and the library's daily log in the working directory (the root).
#pragma once
#include "cardlink/cardlink.h"
#include "paxsim/wire.h"
#include "paxsim/paxsim.h"
#include "process.h"

#include "testsupport/testroot.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// The five operations, from the linked library or from one loaded by path.
struct CardLinkApi {
    int (*init)(const char*) = nullptr;
    void (*free)() = nullptr;
    int (*exec)(int, const OP_PARAMS*) = nullptr;
    int (*execAdd)(int, int) = nullptr;
    OP_RESULT* (*result)() = nullptr;

    static CardLinkApi Linked();
    // dlopen of `path`; false with `error` set when a symbol is missing.
    static bool Loaded(const std::string& path, CardLinkApi& api, std::string& error);
};

// A request or reply packet of the terminal line, read with the simulator's code.
struct LinePacket {
    paxsim::LineRecord record;
    paxsim::Fields fields;
    bool valid = false;  // length and CRC right
    long code() const { return paxsim::FindInt(fields, 25, -1); }
};

class CardLinkFlow : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // bankhostsim with `args`; returns its port.
    int startBank(const std::vector<std::string>& args = {});
    // paxsim on ROOT/dev/ttyACM0 with `args`; with `tcp`, on a TCP port it returns.
    int startPax(const std::vector<std::string>& args, bool tcp = false);
    // The allow-list of the deployment's settings names 127.0.0.1.
    void allowLoopback();
    // bankhostsim with `bankArgs`, the allow-list, and paxsim reaching it
    // with `paxArgs`; returns the bank host's port.
    int startRelay(const std::vector<std::string>& bankArgs, const std::vector<std::string>& paxArgs);
    // The test PKI, made once per build outside every root.
    static const std::string& pki();
    // bankhostsim in TLS mode with the PKI's certificate `cert` ("server",
    // "server-ca2", "other") and `bankArgs`, the allow-list, and paxsim
    // reaching it as `host` over the TLS relay with `paxArgs`; returns the
    // bank host's port.
    int startTlsRelay(const std::vector<std::string>& bankArgs, const std::vector<std::string>& paxArgs,
                      const std::string& cert = "server", const std::string& host = "127.0.0.1");
    // paxsim's arguments for the TLS relay to `host`:`port` with the PKI's
    // CA, client certificate and key.
    static std::vector<std::string> paxTlsArgs(const std::string& host, int port);
    // bankhostsim's handshake records (tls.log).
    std::vector<std::string> handshakes() const;
    // Writes the INI file with the section's `lines` and opens the line.
    int init(const std::string& lines);
    int initSerial() { return init("DevName=/dev/ttyACM0\nBaudRate=115200\nId=T0000042\n"); }

    // Operation `code` with `amount` (and the earlier payment's codes).
    int exec(int code, int amount, const std::string& auth = "", const std::string& rrn = "");
    // Operation 1 with `amount`, every log line up to `level` written.
    int execLogged(int level, int amount);
    // Neither the full card number of paxsim's --full-pan, the slip text,
    // nor the relayed host request or answer is in `log`.
    static void expectNoCardData(const std::string& log);
    // Runs `op` on this thread while `driver` runs beside it; the driver ends
    // by making sure the exchange ends (endExchange).
    int runWith(const std::function<int()>& op, const std::function<void()>& driver);
    // Waits for the terminal's EOT; when none comes, moves the ticks far so
    // that a hung exchange ends and the test fails instead of hanging.
    void endExchange(size_t eots = 1);

    std::vector<paxsim::LineRecord> records() const;
    std::vector<LinePacket> packets(bool in) const;
    size_t count(bool in, paxsim::Unit kind) const;
    // The terminal's records until `done` holds, bounded (the terminal is
    // another process: nothing else tells when it has seen a unit).
    bool waitRecords(const std::function<bool(const std::vector<paxsim::LineRecord>&)>& done, int ms = 10000) const;
    // Answers of the library to the terminal's user command `command`.
    std::vector<paxsim::Fields> answersTo(int command) const;
    std::vector<std::string> bankRequests() const;
    std::string dailyLog() const;
    // Until the daily log holds `line` at level 0, bounded: the library
    // logs its main events after it has set the deadline they start.
    bool waitLogLine(const std::string& line) const;
    std::string paxLog() const;
    bool zeroedResult() const;
    void advanceSeconds(int seconds);

    std::unique_ptr<TestRoot> root_;
    CardLinkApi api_ = CardLinkApi::Linked();
    ChildProcess pax_, bank_;
    std::string cwd_;
    bool inited_ = false;
};

std::string ResultText(const char* text);
// Field `number` of `f`, "<none>" when absent.
std::string Field(const paxsim::Fields& f, int number);
