// The money sections of the X, diagnostic and Z reports: the payments
// section (sums by payment type, cash movements, corrections, totals, taxes,
// departments) and the totals section (receipt counts and sums by
// operation, annulled and postponed receipts, cash in and out, service
// documents, discounts), and the printed names of the payment types.
//
// Main loop only. The sections read the `nvr` image they are given and the
// configuration record; they save nothing (the shift close saves the
// last-Z-report copy itself). Every print result is tested and the first
// failure ends the section.
#pragma once
#include <cstdint>

// Printed name of payment type 0..15 (CP866, at most 20 characters for the
// configured types 2..12); nullptr above 15. A configured name longer than
// 20 characters is cut there in the configuration record (in memory).
const char* GetPaymentStr(uint8_t type);

// Payments section of `record`. The four out-sums (sales, returns,
// purchases, purchase returns; 8 bytes each) are zeroed and summed over the
// payment types in use (16, or 13 unless configured). 0 or a print error.
uint8_t PrintAllPayments(const uint8_t* record, uint8_t* sales, uint8_t* returns, uint8_t* purchases,
                         uint8_t* purchaseReturns);
uint8_t PrintAllPayments80(const uint8_t* record, uint8_t* sales, uint8_t* returns, uint8_t* purchases,
                           uint8_t* purchaseReturns);
uint8_t PrintAllPayments56(const uint8_t* record, uint8_t* sales, uint8_t* returns, uint8_t* purchases,
                           uint8_t* purchaseReturns);

// Totals section of `record`: the four count texts (sale, return, purchase,
// purchase-return receipts) and the four sums of the payments section.
// 0 or a print error.
uint8_t PrintAllTotals(const uint8_t* record, const char* salesCount, const char* returnsCount,
                       const char* purchasesCount, const char* purchaseReturnsCount, const uint8_t* sales,
                       const uint8_t* returns, const uint8_t* purchases, const uint8_t* purchaseReturns);
uint8_t PrintAllTotals80(const uint8_t* record, const char* salesCount, const char* returnsCount,
                         const char* purchasesCount, const char* purchaseReturnsCount, const uint8_t* sales,
                         const uint8_t* returns, const uint8_t* purchases, const uint8_t* purchaseReturns);
uint8_t PrintAllTotals56(const uint8_t* record, const char* salesCount, const char* returnsCount,
                         const char* purchasesCount, const char* purchaseReturnsCount, const uint8_t* sales,
                         const uint8_t* returns, const uint8_t* purchases, const uint8_t* purchaseReturns);
