// The OFD server simulator: a TCP server on 127.0.0.1 that takes the
// register's messages (a 30-byte session header, then the module's container)
// and answers each with a session header and an operator's receipt that the
// module accepts. It keeps the connection open between messages.
//
// It is written from the peer's side alone and links none of the register's
// code: the header and container checks are its own. Every mismatch is
// logged and kept with the message, so a test can assert that there was none.
// A container that cannot be trusted (length, check code, document number)
// is answered with nothing, as a real OFD does.
//
// One serving thread owns the sockets; the control and inspection calls may
// come from any thread and take the server's lock. With a directory, every
// message received is written there as "message-NNNN.bin" (header and
// container, numbered from 1), and the port listened on as "port".
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ofdsim/container.h"

namespace ofdsim {

enum class Mode {
    Answer,  // one receipt per message, in one piece
    Silent,  // messages are taken and never answered
    Split,   // the receipt is written in several TCP segments with pauses between
    Refuse,  // the port is held but not listened on: connecting is refused
    Short,   // only the first 20 bytes of the answer are written
    BadReceipt,  // a sound header with a receipt for another document: the module refuses it
    Garbage,     // bytes that are no session header at all
};

// "answer", "silent", "split", "refuse", "short", "bad-receipt", "garbage".
bool ModeFromText(const std::string& text, Mode& mode);

struct Config {
    uint16_t port = 0;  // 0: any free port (see Server::port)
    std::string dir;    // empty: messages are kept in memory only
    Mode mode = Mode::Answer;
    // Application protocol version expected in header bytes 6..7 (LE):
    // 0x0001 for format 1.0, 0x0501 for 1.05, 0x1001 for 1.1.
    uint16_t appVersion = 0x0501;
    // In the modes that answer wrongly (BadReceipt, Garbage): every n-th
    // message is answered soundly (0: none), so that a fault can end.
    unsigned goodEvery = 0;
};

constexpr size_t kSessionHeaderSize = 30;

struct Message {
    std::vector<uint8_t> header;   // the 30 bytes
    std::vector<uint8_t> body;     // the container that followed
    std::vector<std::string> mismatches;
    bool refused = false;          // the container cannot be taken: no receipt for it
    std::string fnNumber;          // from the header
    uint8_t docType = 0;           // from the container
    uint32_t docNumber = 0;
};

// Checks a session header; appends one text per mismatch.
void CheckSessionHeader(const uint8_t* header, uint16_t appVersion, std::vector<std::string>& mismatches);
// Checks the module's container against the header's module number; fills
// the message's document fields and appends one text per mismatch. A wrong
// length, check code or document number (against the document's own 1040)
// marks the message refused.
void CheckContainer(Message& message);
// The operator's receipt (a container of document type 7) for a message.
std::vector<uint8_t> BuildReceipt(const Message& message);
// The whole answer: a session header announcing the receipt, then the receipt.
std::vector<uint8_t> BuildAnswer(const Message& message, const std::vector<uint8_t>& receipt);

class Server {
public:
    explicit Server(Config config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1:port and serves on a thread; false with error() set.
    bool Start();
    void Stop();
    const std::string& error() const { return error_; }
    uint16_t port() const { return port_; }

    // Changes the behaviour for what comes next (Refuse closes the clients
    // and stops listening; leaving it listens again on the same port).
    void SetMode(Mode mode);

    std::vector<Message> Messages() const;
    size_t Connections() const;  // connections accepted so far
    std::vector<std::string> LogLines() const;

private:
    struct Client {
        int fd;
        std::vector<uint8_t> pending;
    };
    void Serve();
    bool OpenSocket(bool listen);
    void Take(Client& client);
    void Answer(int fd, const std::vector<uint8_t>& answer, Mode mode);
    void Log(const std::string& line);  // with mutex_ held
    void Save(const Message& message, size_t number);

    Config config_;
    mutable std::mutex mutex_;
    Mode mode_;
    bool modeChanged_ = false;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
    std::string error_;
    std::vector<Message> messages_;
    size_t connections_ = 0;
    std::deque<std::string> logLines_;
};

}  // namespace ofdsim
