// Shifts and the shift reports of the fiscal core: opening a shift (0x23),
// the X report (0x20), closing a shift in its full, short and emergency forms
// (0x21, 0xA0), the diagnostic X report of the start-up and the automatic
// cash withdrawal before a close. The document engine opens a shift at the
// first document (DoOpenShift) and closes one older than a day (CloseShift).
//
// The shift lives in the main state record: byte 215 (bit 0 open, bit 1 a
// close in progress), the shift number at 167 (the storage's number of the
// open shift; after a close the number of the next one) and the shift
// counters and sums from 215 to 1248. Bit 1 is set and saved before the
// storage is asked to close its shift, and the counters change only after
// the printout ended without error, so a close interrupted at any point is
// finished by the next close command. The state checks of the commands come
// before anything is printed, sent or saved.
//
// Main thread only (command handlers, the document engine and the device
// start-up). Saves `nvr`, `lastDocNvr`, `diagNvr` and the last-shift-close
// copy.
#pragma once
#include <cstdint>

// ---- Command handlers (result code) ----

uint8_t FnOpenShift();            // 0x23: cashier
uint8_t FnXReport();              // 0x20: cashier
uint8_t FnZReport(uint8_t code);  // 0x21: cashier, optional form (11 short); 0xA0: cashier

// ---- Operations of the document engine and the start-up ----

// Opens the shift (storage opening report in fiscal mode) and prints the
// opening report; 0 and nothing else when a shift is open already. `date` is
// a 7-byte date record; name and INN are CP866 texts, either may be empty.
uint8_t DoOpenShift(const uint8_t* date, const char* name, const char* inn);
// Full (0x21) or emergency (0xA0) close with the current date-time.
uint8_t CloseShift(uint8_t code, const char* name, const char* inn);
// The short form of the close (0x21 with form 11).
uint8_t FnZReportShort(const char* name, const char* inn);
// The storage's closing report; 0 at once in non-fiscal mode.
uint32_t DoCloseShift(const uint8_t* date, const char* name, const char* inn);
// Prints the X report of the current shift without changing any counter.
uint8_t DiagXReport();
// The unsent-documents lines of the close.
uint8_t PrintNonConfirm();
// Key resource, counts, fiscal data and storage warnings after a close.
uint8_t PrintCloseShiftFooter();
// The automatic withdrawal of the whole cash in the drawer (a cash document
// of its own, counted before its end is printed). The first argument is not
// read.
uint8_t DoCashOut(uint8_t unused, const char* name);

// Grand totals (sales, returns, purchases, purchase returns; 8-byte
// fixed-point each) including the open shift's sums. Always 0.
uint8_t ReadTotals(uint8_t* sales, uint8_t* returns, uint8_t* purchases, uint8_t* purchaseReturns);
