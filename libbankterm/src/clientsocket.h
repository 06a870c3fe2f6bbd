// A TCP client socket to the bank host with a time-out on connecting and on
// each send and receive (whole seconds). The socket is closed on every
// failed connect and before a new one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class ClientSocket {
public:
    ClientSocket() = default;
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;
    // `host` in dotted IPv4 form; a text that does not convert fails.
    int connect(const std::string& host, uint16_t port, uint32_t timeout);
    int send(const void* bytes, size_t count, uint32_t timeout) const;
    int receive(void* buffer, size_t size, uint32_t timeout) const;
    int disconnect();
    int descriptor() const { return sock; }

protected:
    int sock = -1;
    std::string host;
    uint16_t port = 0;

private:
    int fail();
};

class IpOnCash : public ClientSocket {
public:
    ~IpOnCash();
    int connect(const std::string& host, uint16_t port, uint32_t timeout);
    int disconnect();
    int sendToHost(const std::string& base64, uint32_t timeout) const;
    std::string recvFromHost(int count, uint32_t timeout) const;
    bool isConnected() const { return connected; }

private:
    bool connected = false;
};
