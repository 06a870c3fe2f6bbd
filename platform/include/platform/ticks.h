// The 10-ms tick source behind the fiscal core's time-outs.
// By default it follows the monotonic clock. Tests switch it to manual mode:
// the counter then moves only through Platform_TicksAdvance and every tick
// sleep returns at once, so a 2-s stall or a 300-s resend is tested without
// waiting for it.
#pragma once
#include <cstdint>

uint32_t Platform_Ticks();
// Sleeps n ticks (10 ms each); returns at once in manual mode.
void Platform_SleepTicks(uint32_t n);

void Platform_TicksSetManual(bool manual);
bool Platform_TicksManual();
void Platform_TicksAdvance(uint32_t n);
