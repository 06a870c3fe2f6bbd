// smssim: a stand-in for the SMS gateway on 127.0.0.1. It takes the
// register's request "GET /sys/send.php?login=...&psw=...&phones=...&mes=...
// HTTP/1.1", percent-decodes the values, checks the Host header against the
// gateway name it plays, keeps every message and answers 200 with headers
// and a body, then closes. A request it cannot read gets 400 and a log line.
// Modes make it misbehave for the tests. One serving thread; connections it
// must keep (silent, endless) get threads of their own. The accessors may be
// called from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace smssim {

enum class Mode {
    Normal,
    Status400,   // answers 400 to every request
    Status500,   // answers 500
    NotHttp,     // an answer that is no HTTP status line
    Close,       // closes the connection without an answer
    Silent,      // never answers, keeps the connection open
    Endless,     // 200 and a body without end
    LongStatus,  // a status line of more than 16 KiB
    LongHeader,  // 200 with a header line of more than 16 KiB
};

bool ModeFromText(const std::string& text, Mode& out);

struct Config {
    uint16_t port = 0;     // 0: any free port
    std::string dir;       // with it, DIR/smssim/ keeps the port and the messages
    std::string host = "sms.test";  // the Host header expected; empty: any
    Mode mode = Mode::Normal;
};

struct Message {
    std::string login;
    std::string password;
    std::string phones;
    std::string text;         // decoded bytes, as the register sent them
    std::string requestLine;  // as received, without its line end
    std::string host;         // the Host header's value
};

// Decodes %XX escapes (any case); false on a broken escape.
bool PercentDecode(const std::string& text, std::string& out);

class Server {
public:
    explicit Server(Config config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Start();
    void Stop();
    uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }

    // The messages taken (requests that were understood), in order.
    std::vector<Message> messages() const;
    // Connections accepted so far.
    unsigned connections() const { return connections_; }

private:
    void Serve();
    void Handle(int fd);
    void Keep(const Message& m, size_t number) const;
    void Hold(int fd, bool endless);

    Config config_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::string error_;
    std::thread thread_;
    std::vector<std::thread> held_;  // serving thread only
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    std::atomic<unsigned> connections_{0};
};

}  // namespace smssim
