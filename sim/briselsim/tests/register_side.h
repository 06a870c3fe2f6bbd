// The register's end of the line for the simulator's tests: opens the
// device, sends requests in frames, reads the terminal's messages and
// answers them as the register's library does, relaying host traffic over a
// real socket.
#pragma once
#include "briselsim/wire.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace bristest {

using json = nlohmann::json;

inline std::string Reply(const std::string& id, const std::string& result)
{
    return std::string("{ \"jsonrpc\": \"2.0\", \"result\": ") + json(result).dump() + ", \"id\": " + json(id).dump() +
           " }" + std::string(1, '\0');
}

inline std::string ErrorReply(const std::string& id)
{
    return "{ \"jsonrpc\": \"2.0\", \"error\": { \"code\": -32001 }, \"id\": " + json(id).dump() + " }" +
           std::string(1, '\0');
}

class RegisterSide {
public:
    ~RegisterSide()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (host_ >= 0)
            ::close(host_);
    }
    bool open(const std::string& device)
    {
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return false;
        struct termios tio;
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B115200);
        return ::tcsetattr(fd_, TCSANOW, &tio) == 0;
    }
    bool write(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                struct pollfd p = {fd_, POLLOUT, 0};
                if (::poll(&p, 1, 5000) <= 0)
                    return false;
            }
        }
        return true;
    }
    bool send(const std::string& message, size_t packSize = 0)
    {
        for (const auto& f : briselsim::BuildFrames(message, packSize))
            if (!write(f))
                return false;
        return true;
    }
    // The bytes before the next whole message (stray bytes, unreadable or
    // refused frames) land in `skipped`.
    bool read(std::string& message, int timeoutMs = 10000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string joined;
        for (;;) {
            briselsim::Frame frame;
            std::string junk, why;
            const auto got = reader_.next(frame, junk, why);
            if (got == briselsim::FrameReader::Got::Junk) {
                skipped += junk;
                continue;
            }
            if (got == briselsim::FrameReader::Got::Frame) {
                if (!frame.fault.empty() || !frame.hasData || frame.count > briselsim::kMaxParts) {
                    skipped += frame.bytes;
                    continue;
                }
                frames.push_back(frame.bytes);
                joined += frame.data;
                if (frame.part >= frame.count) {
                    message = joined;
                    return true;
                }
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            struct pollfd p = {fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0)
                return false;
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0)
                reader_.feed(buf, static_cast<size_t>(n));
        }
    }
    // True when a byte comes within `timeoutMs`.
    bool readByte(char& byte, int timeoutMs = 5000)
    {
        if (!reader_.pending().empty()) {
            byte = reader_.pending()[0];
            reader_.clear();
            return true;
        }
        struct pollfd p = {fd_, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0 && ::read(fd_, &byte, 1) == 1;
    }

    // Answers messages as the register's library does until a final one
    // (returned in `final`), or until it has answered a message of
    // `lastMethod`. `answer` may replace the reply to a message: it returns
    // the bytes to send, "" for the standard reply or "-" for none.
    bool play(std::string& final, const std::function<std::string(const json&)>& answer = nullptr,
              const std::string& lastMethod = "")
    {
        for (;;) {
            std::string text;
            if (!read(text))
                return false;
            received.push_back(text);
            json m;
            try {
                m = json::parse(text);
            } catch (const std::exception&) {
                continue;
            }
            const std::string method = m.value("method", "");
            const std::string id = m.contains("id") && m["id"].is_string() ? m["id"].get<std::string>() : "";
            if ((m.contains("error") && !m["error"].empty()) || (m.contains("result") && m["result"] == "OK")) {
                final = text;
                return true;
            }
            std::string out = answer ? answer(m) : "";
            if (out.empty())
                out = standard(m, method, id);
            if (!out.empty() && out != "-" && !write(briselsim::BuildFrames(out, 0).front()))
                return false;
            const bool last = !lastMethod.empty() && method == lastMethod;
            if (method == "Result" || method == "ReconciliationResult" || last) {
                // The terminal's byte that ends the library's short wait.
                char byte;
                if (!last && out != "-" && readByte(byte))
                    finalBytes += byte;
                final = text;
                return true;
            }
        }
    }

    std::vector<std::string> received;  // every message from the terminal
    std::vector<std::string> frames;    // the frames they came in
    std::vector<std::string> sentToHost, fromHost;
    std::string skipped;
    std::string finalBytes;  // what came after the reply to a Result

private:
    std::string standard(const json& m, const std::string& method, const std::string& id)
    {
        const json params = m.value("params", json::object());
        if (method == "Connect") {
            if (host_ >= 0)
                ::close(host_);
            host_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(params.value("Port", 0)));
            const bool ok = ::inet_pton(AF_INET, params.value("Host", "").c_str(), &a.sin_addr) == 1 &&
                            ::connect(host_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            return ok ? Reply(id, "Success") : ErrorReply(id);
        }
        if (method == "SendData") {
            const std::string bytes = briselsim::Base64Decode(params.value("Data", ""));
            sentToHost.push_back(bytes);
            return host_ >= 0 && ::send(host_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                     static_cast<ssize_t>(bytes.size())
                       ? Reply(id, "Success")
                       : ErrorReply(id);
        }
        if (method == "ReceiveData") {
            std::string buf(static_cast<size_t>(params.value("Bytes", 0)), '\0');
            const ssize_t n = host_ >= 0 && !buf.empty() ? ::recv(host_, &buf[0], buf.size(), 0) : -1;
            if (n <= 0)
                return ErrorReply(id);
            buf.resize(static_cast<size_t>(n));
            fromHost.push_back(buf);
            return Reply(id, briselsim::Base64Encode(buf));
        }
        if (method == "Disconnect") {
            if (host_ >= 0)
                ::close(host_);
            host_ = -1;
        }
        if (method == "ContinueTransaction")
            return Reply(id, "continue");
        const bool known = method == "Status" || method == "Print" || method == "Disconnect" || method == "Result" ||
                           method == "ReconciliationResult";
        return known ? Reply(id, "Success") : "";  // the library ignores other messages
    }

    int fd_ = -1, host_ = -1;
    briselsim::FrameReader reader_;
};

} // namespace bristest
