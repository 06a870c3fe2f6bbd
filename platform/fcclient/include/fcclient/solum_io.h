// The raw channel of the client library: the caller builds a frame of any
// command code and reads the reply's fields itself. It goes over the
// library's one connection under its exchange lock; connectSock and
// disconnectSock never open or close a second connection.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

class SOLUM_IOCLASS {
public:
    // Starts a frame of the command code; fields added before are dropped.
    void makeFirstPartPacketToSend(uint8_t code);
    // Adds one field: the value as decimal text.
    void addByte(int value);
    void makeEndPartPacket();
    // Makes sure the shared connection is open: 0 or a link code.
    int connectSock();
    // Exchanges the frame (request and reply under one lock): 0 or the
    // core's error code or a link code.
    int sendData();
    // The reply data of the last exchange (fields separated by FS); its length.
    int readData(std::string& answer) const;
    // Nothing to close: the connection belongs to the library.
    void disconnectSock();

private:
    uint8_t code_ = 0;
    std::vector<std::string> fields_;
    bool complete_ = false;
    std::string answer_;
};

extern SOLUM_IOCLASS solum_io;

// Decimal text to a value, or a terminated copy into a character array.
template <class TYPE>
bool strToVal(const std::string& text, TYPE& value)
{
    char* end = nullptr;
    const char* s = text.c_str();
    if constexpr (std::is_same_v<TYPE, int>) {
        long v = std::strtol(s, &end, 10);
        value = static_cast<int>(v);
    } else if constexpr (std::is_same_v<TYPE, unsigned>) {
        unsigned long v = std::strtoul(s, &end, 10);
        value = static_cast<unsigned>(v);
    } else if constexpr (std::is_same_v<TYPE, unsigned long long>) {
        value = std::strtoull(s, &end, 10);
    } else if constexpr (std::is_same_v<TYPE, double>) {
        value = std::strtod(s, &end);
    } else if constexpr (std::is_same_v<TYPE, float>) {
        value = std::strtof(s, &end);
    } else if constexpr (std::is_array_v<TYPE> && std::is_same_v<std::remove_extent_t<TYPE>, char>) {
        std::snprintf(value, std::extent_v<TYPE>, "%s", s);
        return text.size() < std::extent_v<TYPE>;
    } else {
        std::printf("<typename TYPE> strToVal:: Unknown type!\n");
        return false;
    }
    return end && end != s;
}

// Field n (counted from 0, the first field of the reply) of an answer read
// by readData, converted by strToVal.
template <class TYPE>
bool parseAnswerN(const std::string& answer, int n, TYPE& value)
{
    if (n < 0)
        return false;
    size_t start = 0;
    for (int i = 0; i < n; ++i) {
        size_t fs = answer.find('\x1C', start);
        if (fs == std::string::npos)
            return false;
        start = fs + 1;
    }
    size_t end = answer.find('\x1C', start);
    if (start >= answer.size() && end == std::string::npos)
        return false;
    return strToVal(answer.substr(start, end == std::string::npos ? std::string::npos : end - start), value);
}
