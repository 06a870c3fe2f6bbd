// Payments of a receipt (command 0x47): each payment is accounted by its
// type; the payment that covers the rest prints the cash and change lines,
// closes the tax sums (printing them and sending the tax totals to the
// storage) and leaves the receipt fully paid for the close.
//
// Main loop only. A payment's count and sum enter the document state record
// only when the payment succeeds, so a payment refused by the storage or
// the printer can be sent again without being counted twice.
#pragma once
#include <cstdint>
#include <string>

constexpr uint8_t PAYMENT_CASH = 0;
constexpr uint8_t PAYMENT_ELECTRONIC = 1;
constexpr uint8_t PAYMENT_TYPE_MAX = 15;

uint8_t FnPayment();  // 0x47

// Printed name of a payment type (CP866): 0, 1 and 13..15 fixed, 2..12 the
// configured names (up to 20 characters); "" above 15.
std::string GetPaymentName(uint8_t type);
// The payment line of one payment (when the document is printed).
uint8_t printPayment(const char* text, uint8_t type, const uint8_t* amount);
// A payment line with an empty text: a label and an amount.
uint8_t printExtraPaymentInfo(const char* label, const uint8_t* amount);
