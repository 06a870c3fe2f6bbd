// The pieces the shift reports take from other modules: the payments and
// counts sections of the X and Z reports (shift_totals), the storage's own
// totals (fn_counters_report), the report copy log and the journal print.
// Each is one function so that its call sites stay put; the copy log and
// the journal print still print nothing until their modules arrive. Main
// thread only.
#pragma once
#include "fn_counters_report.h"
#include "shift_totals.h"

#include <cstdint>

// Payments section of `record` (an `nvr` image). The four out-sums (sales,
// returns, purchases, purchase returns) are zeroed and summed over the
// payment types in use, also while nothing is printed.
uint8_t ShiftPaymentsSection(const uint8_t* record, uint8_t* sales, uint8_t* returns, uint8_t* purchases,
                             uint8_t* purchaseReturns);
// Receipt counts and the totals by operation of `record` (the counts are
// read from it). Saves nothing: the close saves the last-Z copy itself.
uint8_t ShiftCountsSection(const uint8_t* record, const uint8_t* sales, const uint8_t* returns,
                           const uint8_t* purchases, const uint8_t* purchaseReturns);
// The storage's totals of the current shift and of its whole life.
uint8_t StorageShiftTotals();
uint8_t StorageLifeTotals();
// Capture of the shift-close printout into the report copy log 0.
void ReportCopyStart();
void ReportCopyEnd();
// The shift's electronic journal.
uint8_t ShiftJournalPrint(uint16_t shift);
