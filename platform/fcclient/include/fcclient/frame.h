// Client side of the fiscal core's command protocol: building command frames,
// reading reply frames, and a blocking TCP connection that sends one command
// and waits for its reply. Tests, fcctl and (later) the main program use it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fcclient {

constexpr uint8_t STX = 0x02, ETX = 0x03, ENQ = 0x05, ACK = 0x06, FS = 0x1C, CAN = 0x18;

// Each field followed by FS.
std::string joinFields(const std::vector<std::string>& fields);
// STX password id code(2 hex) data ETX checksum(2 hex); each field is followed by FS.
std::string buildFrame(const std::string& password, uint8_t id, uint8_t code,
                       const std::vector<std::string>& fields);
// As above with raw data bytes (already separated by the caller).
std::string buildFrameRaw(const std::string& password, uint8_t id, uint8_t code, const std::string& data);

struct Reply {
    uint8_t id = 0;
    uint8_t code = 0;
    uint8_t error = 0;
    std::string data;                 // bytes between the error digits and ETX
    std::vector<std::string> fields;  // data split at FS (a trailing FS ends the last field)
};

enum class ParseResult { Ok, Incomplete, Bad };

// Parses one reply frame at the start of `buf` (leading bytes before STX are skipped).
// On Ok, `used` is the number of bytes consumed.
ParseResult parseReply(const std::string& buf, Reply& out, size_t& used);

std::vector<std::string> splitFields(const std::string& data);

// One hex digit's value (either case), or -1.
int hexValue(char c);
// Pairs of hex digits to bytes; false on an odd length or a non-digit.
bool fromHex(const std::string& hex, std::vector<uint8_t>& out);

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connect(const std::string& host, uint16_t port, int timeoutMs = 3000);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // True when the peer has closed its side (or the socket failed).
    bool peerClosed();

    void setPassword(const std::string& pw) { password_ = pw; }
    // Sends one command and waits for its reply. false on time-out, a broken
    // link or a reply that is not this command's (see lastFailure()). A reply
    // is this command's when its checksum holds and it echoes the packet
    // identifier and the code; a frame-error reply (identifier 0x20, error 04
    // to 07) also answers the frame just sent.
    bool command(uint8_t code, const std::vector<std::string>& fields, Reply& reply, int timeoutMs = 5000);
    // As command() with the data bytes already separated by the caller;
    // `expectReply` false sends only.
    bool commandRaw(uint8_t code, const std::string& data, Reply& reply, int timeoutMs, bool expectReply = true);

    // Sends one command without waiting and without dropping bytes already
    // received (replies still owed to earlier commands); `id` gets its identifier.
    bool sendOnly(uint8_t code, const std::string& data, uint8_t& id);
    // Takes every whole reply frame that has arrived, waiting at most
    // `waitMs` for the rest of a frame already begun. Damaged frames are dropped.
    void collect(std::vector<Reply>& out, int waitMs);
    // As commandRaw, but earlier bytes are kept: a frame for which `absorb`
    // returns true answers an earlier command and is passed over.
    bool commandAmid(uint8_t code, const std::string& data, Reply& reply, int timeoutMs,
                     const std::function<bool(const Reply&)>& absorb);

    enum class Failure { None, NotOpen, Send, Timeout, Closed, BadFrame, WrongId, WrongCode };
    Failure lastFailure() const { return failure_; }
    // The identifier the next command carries (0x21 to 0x7E, never 0x20).
    uint8_t nextId() const { return nextId_; }
    // Sends raw bytes (tests of the frame reader).
    bool sendRaw(const std::string& bytes);
    // Reads until one reply frame is complete or the time-out passes.
    bool readReply(Reply& reply, int timeoutMs);
    // Reads whatever arrives within the time-out (raw bytes, e.g. an ACK).
    std::string readRaw(int timeoutMs, size_t atMost = 65536);

private:
    int fd_ = -1;
    std::string password_ = "TOVK";
    uint8_t nextId_ = 0x21;
    std::string pending_;
    Failure failure_ = Failure::None;
};

// True for the core's refusal of a frame itself: identifier 0x20 with a frame error.
bool isFrameErrorReply(const Reply& reply);

} // namespace fcclient
