// Device glue of the fiscal core: device type, start-up device check, status
// LED, and the inert beeper, drawer, test button and watchdog of this board.
#pragma once
#include <cstdint>

extern uint32_t nTypeKKM;

void InitDevices();
uint32_t GetHostBaud();
