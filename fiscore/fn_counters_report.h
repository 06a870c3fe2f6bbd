// The fiscal storage's own totals as caption-value lines: the shift totals
// ("ИТОГИ СМЕНЫ"), the storage's whole-life totals ("ИТОГИ ФН") and the
// totals of documents not yet sent to the OFD ("ИТОГИ НЕПЕРЕДАННЫХ ФД").
// Each report asks for the combined counters first and falls back to the
// per-kind counters (receipts, then corrections) when the storage refuses.
//
// Main loop only (storage commands and printing); saves nothing. Results:
// 0, a print error, or the storage result of a failed per-kind request.
#pragma once
#include "fn_linux.h"

#include <cstdint>

uint8_t PrintShiftTotals();   // kind 0
uint8_t PrintFnTotals();      // kind 1
uint8_t PrintUnsentTotals();  // kind 2

// The combined counters record.
uint8_t PrintFnCounters(const FN_Counters& record);
// One operation block of the combined record; `countCaption` is "КОЛ.ЧЕКОВ "
// or "КОЛ.БСО " (UTF-8) and `op` the operation's text (UTF-8).
uint8_t PrintFnOperationCounter(const FN_OperationCounter& block, const char* op, const char* countCaption);
// A documents block; kind 1 receipts, 0 corrections, anything else 3.
uint8_t PrintFnDocumentsCounter(const FN_DocumentsCounter& block, uint8_t kind);
// A per-kind record of receipts (corrections false) or corrections.
uint8_t PrintFnShiftCounters(uint8_t kind, bool corrections, const FN_ExtCounters& record);
// One block of a per-kind record. A receipts block has one count caption
// (its count[0]); a corrections block two full captions, by prescription
// (count[1]) and by own decision (count[2]), and correction tax captions.
uint8_t PrintFnCounter(const FN_ExtCounter& block, const char* op, const char* firstCountCaption,
                       const char* secondCountCaption);
// Caption (CP866) and value, the value right-aligned on a line of `width`:
// ending at the last column when it ends with a space (a money text's sign
// place), one column earlier otherwise; on a line of its own when the two
// do not fit together.
uint8_t PrintEdgedStrings(const char* caption, const char* value, int width);
