// The 10-ms tick source behind the time-outs, periods and animations of the
// register's programs.
// By default it follows the monotonic clock. Tests switch it to manual mode:
// the counter then moves only through Platform_TicksAdvance and every tick
// sleep returns at once, so a 2-s stall or a 300-s resend is tested without
// waiting for it.
//
// Jump mode, for programs that a test starts: with REGISTER_TICKS=jump (only
// honoured under REGISTER_ROOT) the ticks follow the monotonic clock plus a
// forward offset kept in the root's file Platform_TicksJumpFile()
// ("/run/register_ticks_jump": the total jump in ticks, a decimal number).
// `regclock --jump` grows that number; every running program of the root
// watches the file, wakes every tick wait and tick sleep in progress so that
// they re-check their deadlines, and never lets its ticks go backwards.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

uint32_t Platform_Ticks();
// Sleeps n ticks (10 ms each); returns at once in manual mode.
void Platform_SleepTicks(uint32_t n);

void Platform_TicksSetManual(bool manual);
bool Platform_TicksManual();
// Moves manual ticks forward and wakes every tick wait so that it re-checks
// its deadline. Never call it holding a mutex that a tick wait uses.
void Platform_TicksAdvance(uint32_t n);

// Durations in ticks, rounded up to whole ticks.
uint32_t Platform_MsToTicks(uint64_t ms);
uint32_t Platform_UsToTicks(uint64_t us);

// Waits on `cv` (with `lock` held on entry and on return) until `pred` holds
// or the tick count reaches `deadline`. Returns pred() as last seen. In
// manual mode no real timed wait is made: only a notify of `cv` or a move of
// the ticks wakes it. The lock is let go for a moment on entry and on return
// (to enter and leave the list of waits), so pred() is always checked anew.
bool Platform_TickWaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            uint32_t deadline, const std::function<bool()>& pred);
// The same with a deadline `ticks` from now.
bool Platform_TickWaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          uint32_t ticks, const std::function<bool()>& pred);

// The jump file under the current root.
std::string Platform_TicksJumpFile();
// Adds `ticks` to the root's jump file (used by regclock). Returns 0, or -1.
int Platform_TicksJump(uint64_t ticks);
// The total jump recorded in the root's jump file (0 when there is none).
uint64_t Platform_TicksJumpTotal();
