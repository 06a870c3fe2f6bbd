// A plain-HTTP peer on 127.0.0.1 for the cloud client's tests: it keeps
// every request (method, target, headers, body) and answers each with the
// next scripted answer (the last one repeats). One connection at a time,
// closed after its answer. Multipart bodies are split for the assertions.
#pragma once
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpRequest {
    std::string method, target, body;
    std::map<std::string, std::string> headers;  // names in lower case

    // Gives an empty text for an absent header. The name must be passed in lower case, as handle
    // stores it; it is not converted here.
    std::string header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    // The parts of a multipart form by their names: (file name, contents).
    std::map<std::string, std::pair<std::string, std::string>> formParts() const
    {
        std::map<std::string, std::pair<std::string, std::string>> parts;
        const std::string type = header("content-type");
        const size_t b = type.find("boundary=");
        if (b == std::string::npos)
            return parts;
        // Skips the nine characters of "boundary=" and takes all that follows, so the boundary has
        // to be the last parameter and unquoted. The form's body puts two dashes before it.
        const std::string boundary = "--" + type.substr(b + 9);
        size_t at = body.find(boundary);
        while (at != std::string::npos) {
            // The two bytes after a boundary are its line end. After the closing boundary they are
            // the final dashes; no further boundary is found then and the loop ends.
            const size_t headStart = at + boundary.size() + 2;
            const size_t headEnd = body.find("\r\n\r\n", headStart);
            // The line end before a boundary belongs to the boundary, so it is searched for with
            // it and stays out of the contents.
            const size_t next = body.find("\r\n" + boundary, headStart);
            if (headEnd == std::string::npos || next == std::string::npos)
                break;
            const std::string head = body.substr(headStart, headEnd - headStart);
            // Takes the first match in the part's head. As filename=" also contains name=", the
            // name has to come before the file name. A part without a file name gets an empty one.
            const auto field = [&head](const std::string& key) {
                const size_t k = head.find(key + "=\"");
                if (k == std::string::npos)
                    return std::string();
                const size_t s = k + key.size() + 2;
                return head.substr(s, head.find('"', s) - s);
            };
            // The 4 skips the blank line after the head. A later part of the same name replaces
            // the earlier one.
            parts[field("name")] = {field("filename"), body.substr(headEnd + 4, next - headEnd - 4)};
            // Steps over the line end, so that the position is on the boundary's dashes again, as
            // at the start of the loop.
            at = next + 2;
        }
        return parts;
    }
};

class HttpReceiver {
public:
    struct Answer {
        int status = 200;
        std::string body;
    };

    // The list needs at least one answer, because handle picks by its size less one.
    explicit HttpReceiver(std::vector<Answer> answers = {{200, "ok"}}) : answers_(std::move(answers))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        // The port was left at 0, so the system picks a free one and getsockname reads it back. If
        // any of the three calls fails, port_ stays -1.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpReceiver()
    {
        // The order matters: the flag ends the loop, join waits until the thread is out of it, and
        // only then may the socket be closed. A request being handled is finished first.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    HttpReceiver(const HttpReceiver&) = delete;
    HttpReceiver& operator=(const HttpReceiver&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy taken under the lock, so the caller's list does not change while the thread
    // adds requests.
    std::vector<HttpRequest> requests() const
    {
        std::lock_guard<std::mutex> g(m_);
        return requests_;
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // Wakes now and then to see whether the test has ended.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                handle(c);
                ::close(c);
            }
        }
    }

    // Appends what one read gives. It is false when nothing comes for five seconds, at the end of
    // the stream and on an error, so a silent client cannot hold the thread for good.
    static bool readMore(int c, std::string& in)
    {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        char buf[65536];
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0)
            return false;
        in.append(buf, static_cast<size_t>(n));
        return true;
    }

    void handle(int c)
    {
        std::string in;
        size_t end;
        // A read may bring part of the body along with the head; those bytes stay in the buffer
        // and become the start of the body further down.
        while ((end = in.find("\r\n\r\n")) == std::string::npos)
            if (!readMore(c, in))
                return;
        HttpRequest r;
        const std::string head = in.substr(0, end);
        size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        // The target lies between the first and the last space: "POST /x HTTP/1.1" has them at 4
        // and 7, which leaves the two characters "/x".
        const size_t s1 = first.find(' '), s2 = first.rfind(' ');
        r.method = first.substr(0, s1);
        r.target = first.substr(s1 + 1, s2 - s1 - 1);
        // lineEnd stands on the line end before the next header line. The head was cut before its
        // blank line, so the last header has none after it and the search ends the loop.
        while (lineEnd != std::string::npos) {
            const size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char& ch : name)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
            }
            lineEnd = next;
        }
        // A client that sent this header holds its body back until it gets the interim answer or
        // tires of waiting, so it must go out before the body is read.
        if (strcasecmp(r.header("expect").c_str(), "100-continue") == 0) {
            const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
            if (::write(c, cont.data(), cont.size()) < 0)
                return;
        }
        // Without the header this is 0 and no body is waited for.
        const size_t length = std::strtoul(r.header("content-length").c_str(), nullptr, 10);
        std::string body = in.substr(end + 4);
        // If the body breaks off, what came is still recorded and answered, so a test can see the
        // short request.
        while (body.size() < length)
            if (!readMore(c, body))
                break;
        r.body = body;
        Answer a;
        {
            std::lock_guard<std::mutex> g(m_);
            requests_.push_back(r);
            // The request is already in the list, so its count is the answer's number: with two
            // answers, requests 1, 2 and 3 get the indexes 0, 1 and 1. Recording before answering
            // also means that a client holding its answer finds its request in requests().
            a = answers_[std::min(requests_.size(), answers_.size()) - 1];
        }
        const std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " +
                                std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
        if (::write(c, out.data(), out.size()) < 0)
            return;
    }

    std::vector<Answer> answers_;
    int fd_ = -1;
    int port_ = -1;
    // Set by the thread that destroys the object and read by the serving one, hence atomic.
    std::atomic<bool> stop_{false};
    // Guards requests_; mutable so that the const requests() can lock it.
    mutable std::mutex m_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};
