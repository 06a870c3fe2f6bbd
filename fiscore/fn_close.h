// The end of a storage module's fiscal life and the storage's report on the
// state of settlements: closing the storage's fiscal mode with its closing
// report (0x71), marking a storage that no longer answers as closed without
// asking it anything (0xA4), and the settlement report (0x59).
//
// Main thread only (command handlers). The close records itself in the core
// (status bit 4, `nvr`, the registration record's storage number, the last
// document) as soon as the storage has closed, before the printout, so a
// printer failure cannot leave the core believing in a storage that is
// already closed. Saves `nvr`, `docNvr` (the report's date), `lastDocNvr`
// and the registration record.
#pragma once
#include <cstdint>

// 0x71: cashier, then the settlement address lines and place when they must
// be sent. Answer: document number, fiscal sign, date "ddmmyy", time "hhmm00".
uint8_t FnCloseFN();
// 0xA4: no fields, no answer fields.
uint8_t FnFaultyCloseFN();
// 0x59: cashier (read, not used).
uint8_t FnFNReport();
