// State of the main cycle that the command channels share: which channel's
// command runs and the ENQ/CAN flags. Data only, so that the channel driver
// below the cycle may read it. Flags are atomics; ofd_mutex is held around
// each command step.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

extern std::atomic<uint8_t> is_cmd_active;  // 0 idle, 1 main channel, 2 agent channel
extern uint8_t CurrCmdToExec;
extern uint8_t curr_active_cmd_step;
extern std::atomic<uint16_t> OnLineFlag;    // bit 0: CAN received; bit 7: ENQ answered
extern std::mutex ofd_mutex;
