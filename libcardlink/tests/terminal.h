// The in-test card terminal: the far end of a pseudo-terminal linked at
// <root>/dev/<name>, or a TCP server on 127.0.0.1, that reads what the
// library sends unit by unit (a control byte or a whole packet) and sends
// what a test scripts. Also packet builders and readers for the scripts.
#pragma once
#include "cardlink/korvel_packet.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Fields = std::vector<std::pair<int, std::string>>;

Bytes B(const std::string& s);
// A whole STX packet of the fields in the given order.
Bytes Stx(const Fields& fields);
// An SOH part: its header holds field 2 = `part` (none when 0), then `rest`.
Bytes SohPart(int part, const Bytes& rest);
Bytes Records(const Fields& fields);
// The records of a packet's body, in order (the packet assumed whole).
Fields RecordsOf(const Bytes& pkt);
std::string FieldOf(const Bytes& pkt, int number);
// The byte sequence with its CRC bytes swapped.
Bytes SwapCrc(Bytes pkt);

class Terminal {
public:
    virtual ~Terminal() = default;
    // The next unit the library sent; empty when none came within `boundMs`.
    Bytes readUnit(int boundMs = 10000);
    // True when nothing is waiting to be read now.
    bool quiet();
    void send(const Bytes& bytes);
    void sendByte(uint8_t b) { send(Bytes{b}); }
    // Reads the answer the library gives to a user command (ACKed).
    Bytes readAnswer();
    // A user command the library must ACK and answer: the answer packet.
    Bytes userCommand(int cmd, int mode, const std::string& data70 = "", bool with70 = false);

protected:
    int fd_ = -1;
    Bytes pending_;
};

class PtyTerminal : public Terminal {
public:
    // Links <root>/dev/<name> to a new pseudo-terminal.
    PtyTerminal(const std::string& rootPath, const std::string& name = "ttyACM0");
    ~PtyTerminal() override;
    std::string device() const { return "/dev/" + name_; }

private:
    std::string name_;
    std::string link_;
    int slave_ = -1;
};

class TcpTerminal : public Terminal {
public:
    TcpTerminal();
    ~TcpTerminal() override;
    int port() const { return port_; }
    // Accepts the library's connection of the next exchange.
    bool accept(int boundMs = 10000);

private:
    int listen_ = -1;
    int port_ = 0;
};

// A bank host on 127.0.0.1 for the relay.
class HostServer {
public:
    HostServer();
    ~HostServer();
    int port() const { return port_; }
    bool accept(int boundMs = 10000);
    // Reads `n` bytes from the relay's connection.
    std::string read(size_t n, int boundMs = 10000);
    void write(const std::string& data);
    void close();

private:
    int listen_ = -1;
    int conn_ = -1;
    int port_ = 0;
};

// One round of the host relay within an exchange: connect to `host`, send
// `request`, the host answers `answer` and closes at once, the fetch hands
// it over, disconnect. With `probe`, a fetch before the host answered and
// a second fetch after must fail.
void RelayRound(Terminal& t, HostServer& host, const std::string& request, const std::string& answer, bool probe);
