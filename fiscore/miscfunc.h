// Small shared routines of the fiscal core: hex and decimal text, dates and
// day numbers, money and quantity texts for printing, fixed-width text
// fix-up, validators (taxpayer number, phones, e-mail, IPv4, registration
// number), the core's CRC-16 and the requisites that must travel with every
// fiscal document.
//
// Main thread only where state is involved: the formatters return static
// buffers (valid until the next call of the same formatter) and the requisite
// flags are shared; ClearSentReqs saves the configuration and registration
// records. The pure routines may be called from anywhere.
// Date record: day, month, u16 LE year, hour, minute, second (7 bytes);
// a time record is hour, minute, second.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t PHONE_FIELD_SIZE = 20;  // ParsePhones fills 3 such fields
constexpr size_t ATM_NO_SIZE = 21;       // 20 characters and the NUL

// Requisite flags: [0] settlement address, [1] settlement place, [2] automat
// number, [3] sender e-mail must go with every document (their settings are
// empty); [4] a settlement place was given for the current document.
extern uint8_t NeedSendReqs[5];
// Automat number: registration first part followed by its continuation.
extern char ATMNo20[ATM_NO_SIZE];

// --- Hexadecimal and numbers ---
// Two hex digits (high first) into *byte; 3 (byte untouched) on a bad digit.
int HexToByte(const char* hex, uint8_t* byte);
// Two upper-case hex digits, no terminator.
void ByteToHex(uint8_t byte, char* hex);
// Pairs of hex digits into bytes (at most size); 3 for a missing argument,
// an odd length, too little room or at the first bad pair.
int HexParseAscii(const char* text, uint8_t* bytes, size_t size);
// Copies text to out turning "$hh" into the byte hh; a "$" with bad digits is
// dropped with them, one with fewer than two characters behind it ends the
// copy. out (size bytes) is NUL-terminated; returns the length mod 256.
uint8_t HexParseStr(const char* text, char* out, size_t size);
// Fixed-point value scaled to d decimals, truncated; 3 when it exceeds 32 bits.
int Int64toULong(uint32_t* out, const uint8_t* v, uint8_t d);
// Fixed-point value / 100 (kopecks) as 6 bytes LE, and back.
void Int64toUChar(uint8_t* out6, const uint8_t* v);
void UChartoInt64(uint8_t* v, const uint8_t* in6);
// Significant bytes of value, 1..8 (zero gives 1).
uint8_t CutOffZeroes(uint64_t value);
// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, no reflection, no xor-out).
uint16_t CalcCRC16(const uint8_t* data, uint16_t len);

// --- Dates and times ---
// "ddmmyy" (six digits, year 2000..2050) into the first 4 bytes of date.
int atoDate(const char* text, uint8_t* date);
// "hhmmss" (six digits) into the 3-byte time record.
int atoTime(const char* text, uint8_t* time);
// Days since 1 January 1900 for 1970..2077; 3 for an impossible date.
int INTtoDate(uint8_t day, uint8_t month, uint16_t year, uint16_t* dayNumber);
// Day number of a minus that of b; 0 when either is invalid.
int32_t CmpDate(const uint8_t* a, const uint8_t* b);
// (a - b) in seconds, within +-2147472000; 1000000 when either is invalid.
int32_t CmpDateTime(const uint8_t* a, const uint8_t* b);
// Seconds since 1970-01-01 00:00 (proleptic Gregorian, no zone, no seconds).
uint32_t DateToUnixTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute);
void UnixTimeToDate(uint32_t seconds, uint8_t* date);
const char* GetDateString(const uint8_t* date);  // "ddmmyy"
const char* GetTimeString(const uint8_t* time);  // "hhmmss"

// --- Texts for printed documents (static buffers) ---
// Amount with 2 decimals and one trailing character: c when not 0 (amount
// printed as stored), else "-" and the magnitude when negative, else a space.
const char* MoneyToStr(const uint8_t* amount, char c);
const char* FixToStr(const uint8_t* amount);          // 2 decimals, unsigned
const char* QtyToStr(const uint8_t* quantity);        // "*" and 3 decimals
const char* QtyToStr2(const uint8_t* quantity);       // "*" and whole or 3 decimals
const char* CountToStr(long count);                   // "*" and the count
const char* PercentToStr(const uint8_t* percent, char c);  // c or "+", 2 decimals, "%"

// --- Text fix-up (8-bit lengths) ---
// From the first character below 32 on, the first n characters become spaces.
void UpdateStr(char* buffer, uint8_t n);
// As UpdateStr, then NUL at position n (buffer holds n + 1 bytes).
void UpdateStrz(char* buffer, uint8_t n);
// The first character below 32 becomes a space, later ones of the first n
// become c; NUL at position n.
void UpdateStrChrz(char* buffer, uint8_t n, char c);
char* rtrim(char* text, char c);
char* ltrim(char* text, char c);
char* trim(char* text, char c);
// Digits and spaces only (the empty text too).
bool IsDigitString(const char* text);
// At most width characters of text at buffer[offset], rest of the width
// spaces, no NUL; nothing is written at or beyond size. Returns
// offset + width (mod 256).
uint8_t Pad(char* buffer, uint8_t offset, const char* text, uint8_t width, size_t size);
// strcmp that accepts missing texts (a missing text sorts first).
int ShellOverStrcmp(const char* a, const char* b);

// --- Validation ---
// Empty (when allowed), or 10 or 12 digits and spaces; 3 otherwise.
int ValidateINN(const char* text, bool emptyAllowed);
// Dotted quad (spaces ignored) into ip[4]; 0, or 1 (ip untouched).
int IsValidIp4(const char* text, uint8_t* ip);
// Digits of text and a leading "+" into out (size bytes, NUL-terminated).
void GetOnlyPhone(const char* text, char* out, size_t size);
// Cleans text in place when the result is "+" and 1..18 digits: 0; else 1
// and the text is left.
int OnlyPhone(char* text);
// Comma-separated phones into up to three PHONE_FIELD_SIZE fields that follow
// each other in fields; an empty piece ends the list. 3 for a piece longer
// than 49 characters or a bad number (fields stored before it stay).
int ParsePhones(char* fields, const char* text);
// Empty, or 5+ characters from space to "z" with one "@" neither first nor
// last; 3 otherwise.
int CheckEmail(const char* text);
// 0 when header line 1 or 2 of the configuration is set; else extended
// error 31 and 1.
int CheckHeader();
// The register is not fiscalised (Status bit 1).
bool NonFiscalMode();
// Registration number check digits (CRC-16 of number, taxpayer and serial);
// 0, or 1 with extended error 37, 60 or 109.
int CheckRegNum(const char* regNum, const char* inn, const char* serial);

// --- Requisites that travel with documents (main thread) ---
void GetATMNo20();
void SetNeedSendReqs();
void ClearSentReqs();
