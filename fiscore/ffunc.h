// Command frame reader and reply writer.
// A frame: STX, 4-character password, packet identifier, command code as two
// hex digits, fields separated by FS, ETX, XOR checksum as two hex digits.
// One reader state per channel; main thread only.
#pragma once
#include <atomic>
#include <cstdint>

enum : uint8_t {
    ERROR_OK = 0x00,
    ERROR_OVERFLOW = 0x04,
    ERROR_TIMEOUT = 0x05,
    ERROR_PASSWORD = 0x06,
    ERROR_CHECKSUM = 0x07,
    ERROR_WAITING = 0x13,
};

constexpr uint16_t CMD_DATA_MAX = 4096;

extern uint8_t CmdCashSoftData[];
extern uint16_t CmdCashSoftDataSize;
extern uint8_t CmdAgentData[];
extern uint16_t CmdAgentDataSize;
extern uint8_t protocol_ID;
extern uint8_t protocolAgent_ID;
// Reader step of the main channel (0 = idle); the OFD relay looks at it.
extern std::atomic<uint8_t> IncomingCmdStep;

uint8_t ReadFunction();
uint8_t ReadFunctionAgent();
void SendReturn(uint8_t code, const uint8_t* data, uint16_t length);

// Resets both readers to idle (tests, device re-initialisation).
void ReadFunction_Reset();
// Writes the lines held since the accepted frame's first byte (the
// dispatcher calls it after its first line of the command).
void ReadFunction_ReleaseLines();
