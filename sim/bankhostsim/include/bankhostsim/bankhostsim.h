// Bank host simulator on 127.0.0.1: it reads one small request per
// connection (up to a line feed, or 4,096 bytes), records it and answers
// scripted bytes. Modes: answer and keep the connection open, answer and
// close at once, stay silent, or refuse connections (nothing listens on the
// port). With a record directory every request goes to DIR/requests.log
// ("<connection> <hex>") and the port to DIR/port. Public methods may be
// called from any thread.
//
// TLS mode (tlsCert set): the host serves TLS 1.2 or later with that
// certificate and demands a client certificate issued by tlsCa; each
// handshake is recorded in DIR/tls.log ("<connection> ok sni=<name>
// client=<subject>" or "<connection> failed sni=<name> <reason>"), and only the
// application data of a finished handshake are requests.
#pragma once
#include "bankhostsim/serve_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bankhostsim {

// Reset: answer, then drop the connection with a reset (no TLS close).
enum class Mode { Answer, Close, Silent, Refuse, Reset };

// "answer", "close", "silent", "refuse", "reset"; false for another word.
bool ParseMode(const std::string& word, Mode& mode);

struct Options {
    Mode mode = Mode::Answer;
    int port = 0;  // 0: any free port
    std::string answer = "RC=00 AUTH=314159 RRN=000000271828\n";
    size_t answerBytes = 0;  // pads the answer with '.' to this size (0: as it is)
    std::string recordDir;
    std::string tlsCert, tlsKey, tlsCa;  // PEM files; TLS mode when tlsCert is set
    int blocks = 1;                      // the answer as this many writes, sent together
};


class BankHostSim {
public:
    explicit BankHostSim(Options options = Options());
    ~BankHostSim();
    BankHostSim(const BankHostSim&) = delete;
    BankHostSim& operator=(const BankHostSim&) = delete;

    bool Start();
    void Stop();
    const std::string& error() const { return error_; }
    int port() const { return port_; }

    std::vector<std::string> requests() const;
    int connections() const;
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    // TLS mode: the handshakes as in tls.log.
    std::vector<std::string> handshakes() const;

private:
    struct Client {
        int fd = -1;
        int number = 0;
        std::string rx;
        bool answered = false;
        void* ssl = nullptr;  // SSL*, in TLS mode
        bool established = false;
        bool wantWrite = false;
    };
    void serve();
    void onRequest(Client& client);
    // Reads what the client sent; false when it has gone.
    bool readClient(Client& client);
    bool tlsAccept(Client& client);
    void closeClient(Client& client);
    void sendAll(Client& client, const std::string& bytes);
    void waitSocket(int fd, short events);
    void noteHandshake(const std::string& line);

    Options options_;
    std::string error_;
    int listen_ = -1;
    int held_ = -1;  // the refusing mode's port, bound and not listened on
    int port_ = 0;
    ServeThread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> requests_;
    int connections_ = 0;
    std::vector<std::string> handshakes_;
    void* ctx_ = nullptr;  // SSL_CTX*, in TLS mode
};

} // namespace bankhostsim
