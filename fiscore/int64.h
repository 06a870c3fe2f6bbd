// 8-byte integer, fixed-point and decimal-quantity arithmetic for every sum,
// price, quantity and counter of the fiscal core.
//
// Values are 8-byte little-endian byte arrays that may start at any offset of
// a record or wire image; every operation reads and writes them byte by byte.
//  - Int64: unsigned 64-bit integer (two's complement where a sign matters:
//    the sign is the top bit of byte 7).
//  - Fix:   amount x 10000 (four implied decimals): 56.78 is 567800.
//  - Float: decimal quantity, mantissa in bytes 0..6, count of decimals in
//    byte 7: 1.5 is mantissa 15 with 1 decimal.
// Results: 0 success, 3 bad text, 1 overflow or refused operation.
// No state, no allocation: callable from any thread.
#pragma once
#include <cstddef>
#include <cstdint>

// Text sizes (with the NUL) that always hold the full result.
constexpr size_t INT64_TEXT_SIZE = 21;  // 20 digits
constexpr size_t FIX_TEXT_SIZE = 32;    // up to 9 decimals and a sign

void Int64ADD(uint8_t* a, const uint8_t* b);   // a += b (mod 2^64)
void Int64SUB(uint8_t* a, const uint8_t* b);   // a -= b (mod 2^64)
int Int64CMP(const uint8_t* a, const uint8_t* b);  // -1, 0, 1; unsigned
void Int64MOV(uint8_t* dst, const uint8_t* src);
void Int64SET(uint8_t* dst, uint32_t n);
void Int64MUL(uint8_t* a, const uint8_t* b);   // a *= b, low 64 bits kept
// r = a mod b (when r is given), a = a / b; unsigned. A zero divisor
// returns 1 and changes nothing.
int Int64DIV(uint8_t* a, const uint8_t* b, uint8_t* r = nullptr);

// Unsigned decimal text of v (NUL-terminated, at most textSize bytes
// written); v is consumed and holds 0 afterwards.
void Int64toa(uint8_t* v, char* text, size_t textSize);
// Unsigned decimal digits into v; 3 (v zero) for any other character or a
// number beyond 64 bits. The empty text gives 0.
int atoInt64(const char* text, uint8_t* v);
// Decimal text with an optional point into a fixed-point v. The point is
// removed from the caller's text in place. More than 9 decimals, a value
// that does not fit in 63 bits or bad text give 3.
int atoFix(char* text, uint8_t* v);
// Decimal text with an optional point into a decimal quantity (the point is
// removed in place); 3 when the mantissa does not fit in 7 bytes.
int atoFloat(char* text, uint8_t* v);

// Fixed-point v as unsigned text with exactly d decimals, truncated.
void Fixtoa(const uint8_t* v, char* text, uint8_t d, size_t textSize);
// As Fixtoa, with "-" and the magnitude for a negative v.
void SignFixtoa(const uint8_t* v, char* text, uint8_t d, size_t textSize);

// a = a * b / 10000; 1 (a unchanged) when the significant bits of a and b
// add up to more than 64, so any negative operand is refused.
int FixMUL(uint8_t* a, const uint8_t* b);
// a = a * mantissa(q) / 10^decimals(q); 1 (a unchanged) on the same bit rule
// or when q has more than 9 decimals.
int FloatMUL(uint8_t* a, const uint8_t* q);
// v = fixed-point value of q, truncated; 1 (v unchanged) when it does not
// fit in 64 bits.
int FloatToFix(const uint8_t* q, uint8_t* v);
// r = a * 10000 / b, truncated, a and b unchanged; 1 (r unchanged) for a
// zero divisor or a quotient beyond 64 bits.
int FixDIV(uint8_t* r, const uint8_t* a, const uint8_t* b);
// a x b / c truncated toward zero, the product kept in 128 bits (the board's
// compiler has no 128-bit integer). A quotient beyond 64 bits keeps its low
// 64 bits; a zero divisor gives 0.
int64_t Int64MulDiv(int64_t a, int64_t b, int64_t c);
// Rounds v to d decimals (0..4), half away from zero; d >= 4 leaves v.
void FixRound(uint8_t* v, uint8_t d);
// -1 negative, 1 positive, 0 zero.
int FixSignedCMPZ(const uint8_t* v);
