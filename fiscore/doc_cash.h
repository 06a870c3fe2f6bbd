// Cash documents, free text and barcodes: the amounts of a cash deposit or
// withdrawal (0x48), the automatic withdrawal of the whole drawer before a
// shift close, free text lines of a service document (0x40), requisite lines
// of a receipt (0x49) and barcodes or QR codes (0x41).
//
// Main loop only (the dispatcher and the shift close); no locks. A cash
// document's amounts go to DocSum and to the amount count of the document
// state record, which is saved after every amount; the close of the document
// engine prints and counts the document. DoCashOut saves the main state record
// before the end of its document is printed.
//
// Texts are CP866 as the host sent them.
#pragma once
#include <cstdint>

// ---- Command handlers (result code) ----
uint8_t FnCashInOut();     // 0x48: text, amount
uint8_t FnPrintText();     // 0x40: text, attributes
uint8_t FnPrintRecv();     // 0x49: requisite code, attributes, one to four texts
uint8_t FnPrintBarcode();  // 0x41: text position, width, height, type, data

// The automatic withdrawal of the whole cash in the drawer: a document of its
// own, counted (and saved) before its end is printed. The first argument is
// not read; name is the cashier (CP866).
uint8_t DoCashOut(uint8_t unused, const char* name);

// The printing step of 0x40: attribute masking, the "&" rule (no line feed),
// the default attributes afterwards. text is CP866.
uint8_t PrintText(uint8_t attributes, const char* text);
