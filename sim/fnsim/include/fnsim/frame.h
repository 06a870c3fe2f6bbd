// The storage module's side of the frame protocol, written for the simulator
// alone (it must not share the register's frame code, so that a fault there
// cannot hide behind the same fault here).
//
// Request: 04 | length LE16 (1 + data) | command | data | CRC LE16
// Answer:  04 | length LE16 (1 + data) | code    | data | CRC LE16
// CRC-16/CCITT-FALSE over length, code and data (never the start byte).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fnsim {

constexpr uint8_t kStartByte = 0x04;

uint16_t Crc16(const uint8_t* bytes, size_t n);

struct Request {
    uint8_t command = 0;
    std::vector<uint8_t> data;
};

// Checks and splits a request frame. On a bad frame returns false and says why.
bool ParseRequest(const uint8_t* frame, size_t size, Request& out, std::string& why);

// The answer frame for an answer code and its data.
std::vector<uint8_t> BuildAnswer(uint8_t code, const std::vector<uint8_t>& data);

// The request frame for a command (for tests and tools driving the simulator).
std::vector<uint8_t> BuildRequest(uint8_t command, const std::vector<uint8_t>& data);

}  // namespace fnsim
