// Helpers shared by the end-to-end tests that run a fiscalised register: the
// local date and time texts the protocol takes, the storage module's CRC, and
// a direct link to the FN simulator's socket (used while the core is stopped,
// so the core and the test never talk to the module at the same time).
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline std::string LocalText(const char* format)
{
    time_t now = ::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

inline uint16_t Crc16(const uint8_t* p, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

// The storage module's side of the socket, spoken directly: 'W' + frame, then
// 'R' + n for the first n bytes of the answer.
class FnLink {
public:
    explicit FnLink(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::connect(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FnLink()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // The answer code (-1 when the exchange failed) and its data.
    int exchange(uint8_t command, const Bytes& data, Bytes* answer = nullptr)
    {
        Bytes frame = {0x04, static_cast<uint8_t>((data.size() + 1) & 0xFF),
                       static_cast<uint8_t>((data.size() + 1) >> 8), command};
        frame.insert(frame.end(), data.begin(), data.end());
        const uint16_t crc = Crc16(frame.data() + 1, frame.size() - 1);
        frame.push_back(static_cast<uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        Bytes msg = {'W'};
        msg.insert(msg.end(), frame.begin(), frame.end());
        if (::send(fd_, msg.data(), msg.size(), 0) != static_cast<ssize_t>(msg.size()))
            return -1;
        Bytes head = read(3);
        if (head.size() != 3 || head[0] != 0x04)
            return -1;
        const size_t len = static_cast<size_t>(head[1] | (head[2] << 8));
        Bytes whole = read(3 + len + 2);
        if (whole.size() != 3 + len + 2 || len == 0)
            return -1;
        if (answer)
            answer->assign(whole.begin() + 4, whole.begin() + 3 + static_cast<long>(len));
        return whole[3];
    }

    // The TLV bytes of the archived document `fd` (commands 0x45, then 0x46
    // until the module has no more); the 0x45 answer's code, its data in `head`.
    int archivedDocument(uint32_t fd, Bytes& tlvs, Bytes* head = nullptr)
    {
        const Bytes number = {static_cast<uint8_t>(fd), static_cast<uint8_t>(fd >> 8), static_cast<uint8_t>(fd >> 16),
                              static_cast<uint8_t>(fd >> 24)};
        tlvs.clear();
        const int code = exchange(0x45, number, head);
        for (int i = 0; code == 0 && i < 200; ++i) {
            Bytes one;
            if (exchange(0x46, {}, &one) != 0)
                break;
            tlvs.insert(tlvs.end(), one.begin(), one.end());
        }
        return code;
    }

private:
    Bytes read(size_t n)
    {
        const uint8_t req[3] = {'R', static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
        if (::send(fd_, req, sizeof req, 0) != 3)
            return {};
        Bytes out(n + 16);
        ssize_t got = ::recv(fd_, out.data(), out.size(), 0);
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }
    int fd_ = -1;
};
