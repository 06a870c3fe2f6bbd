// cabsim's HTTP/1.1 over a socket or a TLS session: one request read, one
// answer written, then the connection closes. Reads wait on the socket and
// on the server's stop pipe, so a stop ends every connection at once.
#pragma once
#include <openssl/ssl.h>

#include <map>
#include <string>

namespace cabsim {

class Stream {
public:
    Stream(int fd, SSL* ssl, int stopFd) : fd_(fd), ssl_(ssl), stopFd_(stopFd) {}
    // Appends what comes next; false on the end, an error, a time-out or the stop.
    bool Read(std::string& buffer);
    bool Write(const char* data, size_t size);
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    // Waits until the client goes away, the server stops or `ms` pass (-1: no
    // limit); true only when the time passed.
    bool Hold(int ms);

private:
    int fd_;
    SSL* ssl_;
    int stopFd_;
};

struct Request {
    std::string method;
    std::string path;   // without the query, not decoded
    std::string query;  // after '?', as sent
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    std::string Header(const std::string& lowerName) const;
};

// Reads one request (a Content-Length or chunked body; "Expect: 100-continue"
// is answered). False with a reason when none could be read.
bool ReadRequest(Stream& stream, Request& out, std::string& reason);

// "a=1&b=%20x" to its decoded pairs; a repeated key keeps its last value.
std::map<std::string, std::string> ParseQuery(const std::string& query);
std::string Base64(const std::string& bytes);
const char* Reason(int status);

}  // namespace cabsim
