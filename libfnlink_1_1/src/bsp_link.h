// The exchange's side of the device kept inside the library (not exported).
#pragma once

// The answer of the exchange under way was read whole: its close may keep the
// simulator's connection for the next one. Any other close drops it.
__attribute__((visibility("hidden"))) void Bsp_ExchangeAnswered();
