// cabsim: a stand-in for the maker's cloud on 127.0.0.1, on three ports:
// - HTTPS (a certificate of the test CA): the cabinet's hub URLs, the update
//   server, the log service, the image store request and the file store
//   (/files/...) that their answers name, with Range and 206;
// - plain HTTP: the test hub, which takes the JSON bodies that hub mode
//   carries ("real_url" inside) at the method paths;
// - plain HTTP: the production server (/v2/test/start, /v2/test/finish, /mac).
// Every request is one JSON line in ROOT/cabsim/requests.jsonl, written before
// its answer goes out. Answers follow the endpoint's model unless the script
// ROOT/cabsim/script.json, read for every request, names the endpoint (see
// sim/cabsim/README.md); the endpoints that know the registers keep their
// state by UUID (cabsim/model.h). The certificate shown follows the TLS server name:
// a first label "ca2" gets the second CA's certificate, "wrongname" the test
// CA's certificate for another name, any other the configured default.
// One accepting thread and one thread per connection; a stop cuts stalls short.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cabsim/model.h"

namespace cabsim {

// Which certificate the HTTPS port shows by default.
enum class Cert { Server, SecondCa, OtherName };
bool CertFromText(const std::string& text, Cert& out);

struct Config {
    std::string root;  // the files go to ROOT/cabsim/
    std::string pki;   // a folder made by scripts/test_pki.sh
    uint16_t port = 0;      // HTTPS; 0: any free port
    uint16_t hubPort = 0;   // the test hub
    uint16_t prodPort = 0;  // the production server
    Cert cert = Cert::Server;
    // What the cloud expects of the register (the deployment's defaults).
    std::string user = "kemo";
    std::string password = "Qm7rTz2LpW9xKc4VnH8sYd3BfJ6gRt1E";
    std::string token = "b83e0f27-6d1a-7c95-e2b4-90a7f5c3d618";
    // The register model's settings that ROOT/cabsim/model.json leaves out.
    std::string pin = "12345";
    std::string verdict = "OK";
    Account account;
    std::string registrationInfo;  // a JSON object as text; empty: none prepared
    std::string purchaseVerdict = "OK";  // the "result" a purchase document gets
    std::string catalogue;  // the products search_product answers from, a JSON list as text; empty: none
};

// A Range header "bytes=FIRST-[LAST]": false when it is no such range.
// `last` is -1 when open.
bool ParseRange(const std::string& header, long long& first, long long& last);

// The whole lines of ROOT/cabsim/requests.jsonl so far, each one request's
// JSON text (a line being written, without its line feed yet, is left out).
std::vector<std::string> RecordedRequests(const std::string& root);

// The MD5 of the bytes as 32 lower-case hex digits: the log store's ETag.
std::string Md5Hex(const std::string& bytes);

class Server {
public:
    explicit Server(Config config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on the three ports, then writes ROOT/cabsim/ports.
    bool Start();
    void Stop();
    uint16_t port() const { return port_[0]; }
    uint16_t hubPort() const { return port_[1]; }
    uint16_t prodPort() const { return port_[2]; }
    const std::string& error() const { return error_; }
    unsigned requests() const { return requests_; }

    struct Impl;

private:
    void Accept();
    void Connection(int kind, int fd);

    Config config_;
    std::unique_ptr<Impl> impl_;
    int listenFd_[3] = {-1, -1, -1};
    uint16_t port_[3] = {0, 0, 0};
    int stopPipe_[2] = {-1, -1};
    std::string error_;
    std::thread acceptThread_;
    std::mutex connMutex_;
    std::map<int, std::thread> connections_;  // by socket, joined when done or at the stop
    std::vector<int> finished_;
    std::atomic<unsigned> requests_{0};
};

}  // namespace cabsim
