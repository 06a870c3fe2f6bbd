// The service report: identity, versions and wear counters of the device,
// the printing and report settings, the programmed header and trailer
// lines, payment means, taxes and departments, and the current status words
// with the last command and error. A non-fiscal printout: it reads the state
// records and the storage but saves nothing (the print layer alone counts
// its cut in the wear counters).
//
// Main thread only: command 0x94 and the device start-up.
#pragma once
#include <cstdint>

// Command 0x94 (no fields): 0, or the first print or storage error.
uint8_t FnServiceReport();

// The start-up's one-time report, asked for by the printer: waits for the
// printer and prints the report, with printing switched on for it when the
// configuration has it off. 0 or the report's error.
uint8_t ServiceReport_StartupPrint();
