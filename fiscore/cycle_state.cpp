// Program-wide state of the main cycle, shared with the channel threads
// (flags are atomics; ofd_mutex is held around each command step).
#include "cycle_state.h"

std::atomic<uint8_t> is_cmd_active{0};
uint8_t CurrCmdToExec = 0;
uint8_t curr_active_cmd_step = 0;
std::atomic<uint16_t> OnLineFlag{0};
std::mutex ofd_mutex;
