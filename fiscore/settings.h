// Settings table commands: 0x11 reads one numbered setting, 0x12 writes it.
// A setting is a number (1..200) and an index; most live in the
// configuration record, a few in the extra lines, the registration record
// or the saved log level. Every write is bounded by its field in the record
// and saved at once. Main thread only (a command handler).
#pragma once
#include <cstdint>

constexpr uint8_t CMD_READ_SETTING = 0x11;
constexpr uint8_t CMD_WRITE_SETTING = 0x12;

// Request: number, index and, for 0x12, the value. Reply of 0x11: the value
// as one text field. Result 0 or a core error code.
uint8_t FnRWConfig(uint8_t code);
