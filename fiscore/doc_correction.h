// Correction receipts (0x58): one command forms the whole document. It reads
// the sums, the correction kind and basis, writes the receipt to the fiscal
// storage (opening a shift first when none is open), counts it and prints it.
//
// Main loop only (the dispatcher). Saves the last-document record and the
// main state record as soon as the storage has accepted the receipt, before
// anything is printed, so that a print failure cannot leave the shift's
// counters behind the storage; the document state record keeps the date and
// the total of the correction. No document is left open: the state byte is
// not touched.
//
// Texts are CP866 as the host sent them.
#pragma once
#include <cstdint>

uint8_t FnCorrection();  // 0x58
