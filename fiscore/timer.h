// The 10-ms tick of the fiscal core. Every time-out of the core is counted in
// these ticks; the counter comes from the platform tick source, which tests
// drive by hand.
#pragma once
#include <cstdint>

void Timer_Init();
uint32_t Timer_GetCounter();
void Timer_Delay(uint32_t ticks);
void Timer_OsSleep(uint32_t ticks);
void Timer_OnEveryMs();
void Timer_OnEvery10Ms();
