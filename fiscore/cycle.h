// Start-up and main cycle of the fiscal core: one command at a time, every
// command step, reply and state write on the main thread.
#pragma once
#include "cycle_state.h"

#include <cstdint>

using ReaderFn = uint8_t (*)();
void ReadCmd(ReaderFn reader, uint8_t* buffer, uint16_t& byteCount, uint8_t channel);

// The start-up sequence (everything before the main cycle).
void Fiscore_Startup();
// One pass of the main cycle.
void MainCycle_Step();
// OFD work for the cycle between commands: the link asks for a message, or
// a queued answer may be written now.
bool MainCycle_OfdWorkWaiting();
// Nothing of the cycle is due on time: no command runs, no frame is half
// read, no archive reading is held (its time-out).
bool MainCycle_Idle();

void Hardware_API_Init();
void Hardware_API_BootJump();
void Hardware_API_EnableInterrupt();
void Hardware_API_DisableInterrupt();
void Hardware_API_EnterCriticalSection();
void Hardware_API_ExitCriticalSection();
uint64_t mtime();
void time_print(const char* name, unsigned long microseconds);
