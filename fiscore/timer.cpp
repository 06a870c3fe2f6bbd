// The tick thread of the board is replaced by the platform tick source, which
// counts 10-ms steps of the monotonic clock (or manual steps in tests), so the
// counter never runs slow under load and no thread is needed.
#include "timer.h"

#include "CLogHelper.h"
#include "platform/ticks.h"

void Timer_Init() { CLOG(LOG_INFO, "Timer Init"); }

uint32_t Timer_GetCounter() { return Platform_Ticks(); }

void Timer_Delay(uint32_t ticks) { Platform_SleepTicks(ticks); }

void Timer_OsSleep(uint32_t ticks) { Platform_SleepTicks(ticks); }

void Timer_OnEveryMs() {}

void Timer_OnEvery10Ms() {}
