// Result codes of the core's commands: the one-byte error of a reply frame
// (0 is success). The values are the protocol's: hosts act on them.
#pragma once
#include <cstdint>

constexpr uint8_t RESULT_STATE = 0x01;             // impossible in this state (extended code tells why)
constexpr uint8_t RESULT_UNSUPPORTED = 0x02;       // no such function (request number, device type)
constexpr uint8_t RESULT_PARAM = 0x03;             // bad format or parameter
constexpr uint8_t RESULT_NO_PAPER = 0x08;
constexpr uint8_t RESULT_PRINTER = 0x09;           // the printer is not ready
constexpr uint8_t RESULT_SHIFT_24H = 0x0A;         // shift over 24 hours; a date move over 24 hours
constexpr uint8_t RESULT_CLOCK_DRIFT = 0x0B;       // the host's time is over 8 minutes off
constexpr uint8_t RESULT_DATE_BEFORE_LAST = 0x0C;  // earlier than the last fiscal operation
constexpr uint8_t RESULT_NEGATIVE = 0x0E;
constexpr uint8_t RESULT_CLOSE_SHIFT = 0x0F;       // the shift must be closed first
constexpr uint8_t RESULT_NO_DATA = 0x10;           // nothing found (journal, file)
constexpr uint8_t RESULT_FATAL = 0x20;             // a fatal status bit is set, or a state file was not saved
constexpr uint8_t RESULT_FN_FULL = 0x21;
constexpr uint8_t RESULT_BLOCKED = 0x30;
constexpr uint8_t RESULT_FN_NO_LINK = 0x61;        // no link with the storage module
constexpr uint8_t RESULT_FN_EXCHANGE = 0x62;       // the exchange with the storage module failed
constexpr uint8_t RESULT_FN_TOO_LONG = 0x63;       // the data do not fit one storage command

// The OFD gate's "not now, ask again" shares the fatal code.
constexpr uint8_t RESULT_OFD_NOT_NOW = RESULT_FATAL;
