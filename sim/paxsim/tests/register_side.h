// The register's side of the terminal line for the simulator's tests: it
// sends requests, acknowledges what the terminal sends, answers the
// terminal's user commands from a script and puts SOH parts together.
#pragma once
#include "paxsim/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace paxtest {

using paxsim::Fields;
using paxsim::Unit;

class RegisterSide {
public:
    ~RegisterSide()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool openDevice(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        struct termios tio;
        if (fd_ >= 0 && ::tcgetattr(fd_, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
        return fd_ >= 0;
    }
    bool openTcp(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    void send(const std::string& bytes) { (void)!::write(fd_, bytes.data(), bytes.size()); }
    void sendByte(uint8_t b) { send(std::string(1, static_cast<char>(b))); }

    // The next unit from the terminal; None when nothing came within the
    // bound (10 s: the simulator answers at once, so only a fault waits it out).
    Unit next(std::string& unit)
    {
        for (;;) {
            const Unit kind = paxsim::TakeUnit(rx_, unit);
            if (kind != Unit::None)
                return kind;
            struct pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return Unit::None;
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                return Unit::None;
            rx_.append(buf, static_cast<size_t>(n));
        }
    }

    // What one exchange brought.
    struct Outcome {
        bool acked = false;
        int waits = 0;
        int parts = 0;
        Fields reply;
        std::string slip;  // field 90, its parts joined
        std::vector<Fields> commands;  // the terminal's user commands, in order
    };
    // Answers a user command: the fields of the answer (25, 65 are added).
    using CommandScript = std::function<Fields(const Fields& command)>;

    Outcome exchange(const Fields& request, const CommandScript& script = {})
    {
        Outcome out;
        send(paxsim::BuildStx(request));
        std::string unit;
        Unit kind;
        while ((kind = next(unit)) == Unit::Enq) {
        }
        out.acked = kind == Unit::Ack;
        if (!out.acked)
            return out;
        for (;;) {
            kind = next(unit);
            if (kind == Unit::Stx) {
                Fields f;
                std::string err;
                if (!paxsim::ParseStx(unit, f, err)) {
                    sendByte(paxsim::kNak);
                    continue;
                }
                sendByte(paxsim::kAck);
                const long code = paxsim::FindInt(f, 25, -1);
                if (code == 21) {
                    ++out.waits;
                    continue;
                }
                const long cmd = paxsim::FindInt(f, 65, -1);
                if (code == 63 && (cmd == 16 || cmd == 17) && script) {
                    out.commands.push_back(f);
                    Fields answer = script(f);
                    answer.push_back({25, "63"});
                    answer.push_back({65, std::to_string(cmd)});
                    send(paxsim::BuildStx(answer));
                    if (next(unit) != Unit::Ack)
                        return out;
                    continue;
                }
                out.reply = f;
                break;
            }
            if (kind == Unit::Soh) {
                sendByte(paxsim::kAck);
                ++out.parts;
                if (takePart(unit, out))
                    break;
                continue;
            }
            if (kind == Unit::Other) {  // a stray byte: NAK, as the register does
                sendByte(paxsim::kNak);
                continue;
            }
            return out;
        }
        sendByte(paxsim::kEot);
        if (const std::string* s = paxsim::Find(out.reply, 90))
            out.slip = *s;
        return out;
    }

private:
    // Collects SOH parts; true once the last one has come.
    bool takePart(const std::string& pkt, Outcome& out)
    {
        parts_.push_back(pkt);
        const size_t h = static_cast<uint8_t>(pkt[3]) | (static_cast<size_t>(static_cast<uint8_t>(pkt[4])) << 8);
        if (h > 0)
            return false;
        paxsim::JoinSohParts(parts_, out.reply);
        parts_.clear();
        return true;
    }

    int fd_ = -1;
    std::string rx_;
    std::vector<std::string> parts_;
};

// A payment request as the register builds it.
inline Fields PaymentRequest(long amount, int code = 1, const std::string& auth = "", const std::string& rrn = "")
{
    Fields f = {{0, std::to_string(amount)}, {4, "643"}, {8, "3"}, {21, "20261228013000"},
                {25, std::to_string(code)}, {26, "1"}, {27, "0"}};
    if (!auth.empty())
        f.push_back({13, auth});
    if (!rrn.empty())
        f.push_back({14, rrn});
    return f;
}

// The fields of an STX unit (none when it is not a good packet).
inline Fields FieldsOf(const std::string& unit)
{
    Fields f;
    std::string err;
    paxsim::ParseStx(unit, f, err);
    return f;
}

inline std::string Value(const Fields& f, int number)
{
    const std::string* v = paxsim::Find(f, number);
    return v ? *v : "<none>";
}

} // namespace paxtest
