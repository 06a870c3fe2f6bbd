/*
 * Relays base64 text between the dialogue and a bank-host socket, decoding what is sent and
 * encoding what is received, with a flag that records whether connect succeeded.
 */
#include "base64.h"
#include "clientsocket.h"

#include <vector>

IpOnCash::~IpOnCash() { ClientSocket::disconnect(); }

int IpOnCash::connect(const std::string& hostText, uint16_t portNumber, uint32_t timeout)
{
    // The socket of an earlier connection is closed first: a failed attempt
    // leaves none open.
    connected = false;
    if (ClientSocket::connect(hostText, portNumber, timeout) != 0)
        return -1;
    connected = true;
    return 0;
}

int IpOnCash::disconnect()
{
    // Without a successful connect, or on a second call, this returns -1 and leaves the socket
    // alone.
    if (!connected)
        return -1;
    connected = false;
    return ClientSocket::disconnect();
}

int IpOnCash::sendToHost(const std::string& text, uint32_t timeout) const
{
    if (text.empty())
        return 0;
    const std::string bytes = base64_decode(text);
    return send(bytes.data(), bytes.size(), timeout);
}

std::string IpOnCash::recvFromHost(int count, uint32_t timeout) const
{
    if (count < 1)
        return std::string();
    std::vector<unsigned char> buffer(static_cast<size_t>(count));
    const int got = receive(buffer.data(), buffer.size(), timeout);
    // Errors and an empty read both become "", so the caller cannot tell them apart.
    if (got < 1)
        return std::string();
    return base64_encode(buffer.data(), static_cast<size_t>(got));
}
