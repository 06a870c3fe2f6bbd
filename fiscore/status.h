// Device status words and the extended error of the last command.
// Main thread only.
#pragma once
#include <atomic>
#include <cstdint>

extern uint16_t Status;          // device status bits
extern std::atomic<uint16_t> FatalStatus;  // fatal-error bits; the storage exchange thread sets bit 2
extern uint16_t StatusErrorExt;  // extended error of the last command (command 0x06)
extern uint8_t DocFormMode;      // bit 1: packet mode
extern uint16_t ReturnFlag;      // bit 0: withhold the next success reply; bit 1: an error reply was sent
extern uint8_t NoPrintDoc;       // the document in progress is not printed

// Status word bits.
constexpr uint16_t STATUS_NO_START = 0x0001;        // start of work not done
constexpr uint16_t STATUS_NOT_FISCAL = 0x0002;      // the register is not fiscalised
constexpr uint16_t STATUS_SHIFT_OPEN = 0x0004;      // reported by the status command
constexpr uint16_t STATUS_SHIFT_24H = 0x0008;       // the open shift is older than 24 hours
constexpr uint16_t STATUS_ARCHIVE_CLOSED = 0x0010;  // the storage module's fiscal mode is closed
constexpr uint16_t STATUS_FN_NOT_FISCAL = 0x0020;   // the storage module is not registered
constexpr uint16_t STATUS_SHIFT_CLOSING = 0x0100;   // a shift close was begun and not finished
constexpr uint16_t STATUS_CARD_FAULT = 0x0200;      // the journal card failed

// Fatal status word bits.
constexpr uint16_t FATAL_NVR = 0x0001;              // a state record is damaged or could not be saved
constexpr uint16_t FATAL_REGISTRATION = 0x0002;     // the registration record's checksum is wrong
constexpr uint16_t FATAL_FN_EXCHANGE = 0x0004;      // the last storage exchange failed
constexpr uint16_t FATAL_NOT_AUTHORIZED = 0x0020;   // the register is not authorised
constexpr uint16_t FATAL_FN = 0x0040;               // storage module error or not this register's
constexpr uint16_t FATAL_SHIFT_MISMATCH = 0x0080;   // shift numbers of the state and the module differ;
                                                    // also reported while the state is a restored one

// Stores the extended error; in packet mode the first refusal of the packet is kept.
void SetStatusErrorExt(uint16_t code);
