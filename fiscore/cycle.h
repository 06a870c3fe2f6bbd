// Start-up and main cycle of the fiscal core: one command at a time, every
// command step, reply and state write on the main thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

extern std::atomic<uint8_t> is_cmd_active;  // 0 idle, 1 main channel, 2 agent channel
extern uint8_t CurrCmdToExec;
extern uint8_t curr_active_cmd_step;
extern std::atomic<uint16_t> OnLineFlag;    // bit 0: CAN received; bit 7: ENQ answered
extern std::mutex ofd_mutex;

using ReaderFn = uint8_t (*)();
void ReadCmd(ReaderFn reader, uint8_t* buffer, uint16_t& byteCount, uint8_t channel);

// The start-up sequence (everything before the main cycle).
void Fiscore_Startup();
// One pass of the main cycle.
void MainCycle_Step();

void Hardware_API_Init();
void Hardware_API_BootJump();
void Hardware_API_EnableInterrupt();
void Hardware_API_DisableInterrupt();
void Hardware_API_EnterCriticalSection();
void Hardware_API_ExitCriticalSection();
uint64_t mtime();
void time_print(const char* name, unsigned long microseconds);
