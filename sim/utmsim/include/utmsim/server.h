// utmsim: a stand-in for the alcohol-accounting transport module on
// 127.0.0.1. It answers the register's probe (GET /) and takes cheques
// (POST /xml, a multipart form with the file part "xml_file"), checks each
// document, signs it with a keyed digest and keeps the accepted cheques by
// number; a counterpart cheque (number + 1000000, every price negated)
// cancels its original. Modes make it misbehave for the tests. One serving
// thread; the accessors may be called from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace utmsim {

enum class Mode {
    Normal,
    EmptySign,   // the answer's sign is empty
    NotXml,      // the answer body is no XML
    Status500,   // status 500, the answer still signed
    Probe404,    // GET / answers 404
    Probe500,    // GET / answers 500
    Refuse,      // the port is held but refuses connections
    Silent,      // connections are accepted and never answered
    Slow,        // every answer comes after the delay
};

bool ModeFromText(const std::string& text, Mode& out);

struct Config {
    uint16_t port = 0;  // 0: any free port
    std::string dir;    // request bodies, parts and the cheque list; empty: none kept
    Mode mode = Mode::Normal;
    unsigned delayMs = 2000;  // of Mode::Slow
    std::string key = "utmsim-key";
};

struct Bottle {
    std::string price;  // as sent, e.g. "-1.50"
    std::string barcode;
    std::string ean;
    std::string volume;
};

struct Cheque {
    uint64_t number = 0;
    std::string kassa;
    std::string datetime;
    std::vector<Bottle> bottles;
    std::string sign;
    bool cancelled = false;
};

// Reads a cheque document; false with a reason when it is not one.
bool ParseCheque(const std::string& xml, Cheque& out, std::string& reason);
// The deterministic signature of a cheque document under the key (hex).
std::string Sign(const std::string& key, const std::string& xml);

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

    std::map<uint64_t, Cheque> cheques() const;
    unsigned requests() const { return requests_; }

private:
    void Serve();
    void Handle(int fd);
    // Answer of one request: status, body.
    std::pair<int, std::string> Answer(const std::string& method, const std::string& path,
                                       const std::map<std::string, std::string>& headers, const std::string& body);
    std::pair<int, std::string> TakeCheque(const std::map<std::string, std::string>& headers,
                                           const std::string& body);
    void Keep(const std::string& name, const std::string& bytes) const;
    void SaveList() const;

    Config config_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::string error_;
    std::thread thread_;
    std::vector<int> held_;  // Mode::Silent: connections kept open unanswered
    mutable std::mutex mutex_;
    std::map<uint64_t, Cheque> cheques_;
    std::atomic<unsigned> requests_{0};
};

}  // namespace utmsim
