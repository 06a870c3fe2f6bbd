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

// Stores the extended error; in packet mode the first refusal of the packet is kept.
void SetStatusErrorExt(uint16_t code);
