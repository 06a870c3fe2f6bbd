// Electronic journal ("СКЛ"): a copy of every printed document as a chain of
// small records in the data area of the journal card, with one 32-byte index
// slot per document. The document engine writes the records while it prints
// (the EPrint* writers); commands 0xB0..0xB5 clear the journal, print it
// again by document, shift or date, report its ranges and send a document's
// records to the host.
//
// Saved state: the number of slots used (`nvr` 160..163, saved with the
// record's next save) and the data offset of the next record (`diagNvr`
// 24..27, saved at once). Main thread only.
//
// Every index and data record ends with a checksum byte: 0x35 plus the sum of
// the bytes before it, modulo 256. A slot is used when its document counter
// is neither 0 nor 0xFFFFFFFF. Results: 0, the card's error, 7 for a record
// with a wrong checksum, 0x10 for a document that is not there.
#pragma once
#include "result_codes.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t EJ_INDEX_BASE = 0x30000;
constexpr uint32_t EJ_INDEX_END = 0x42FFFF;
constexpr uint32_t EJ_SLOT_COUNT = 0x20000;
constexpr uint32_t EJ_SLOT_SIZE = 32;
constexpr uint32_t EJ_DATA_BASE = 0x430000;
// A data offset at or past this restarts the journal at slot 0 and offset 0.
constexpr uint32_t EJ_DATA_RESTART = 2147463649u;

constexpr uint8_t EJ_ERR_CHECKSUM = 0x07;
constexpr uint8_t EJ_ERR_NOT_FOUND = RESULT_NO_DATA;

// Data record kinds and their lengths (kind byte and checksum included).
constexpr uint8_t EJ_KIND_OPEN = 1;
constexpr uint8_t EJ_KIND_CLOSE = 2;
constexpr uint8_t EJ_KIND_ANNUL = 4;
constexpr uint8_t EJ_KIND_POSITION = 5;
constexpr uint8_t EJ_KIND_DISCOUNT = 6;
constexpr uint8_t EJ_KIND_PAYMENT = 8;
constexpr uint8_t EJ_KIND_SUBTOTAL = 9;
constexpr uint8_t EJ_KIND_TOTAL = 10;
constexpr uint8_t EJ_KIND_CHANGE = 11;
constexpr uint8_t EJ_KIND_CASH_IN_OUT = 12;
constexpr uint8_t EJ_KIND_CASH = 13;
constexpr uint8_t EJ_KIND_TEXT = 14;
// 0 for kinds without a record (they end a document).
uint32_t EJ_RecordLength(uint8_t kind);

// The journal card. By default the device's card layer (SD_*); tests give a
// card that keeps its data.
struct EJ_Card {
    uint8_t (*read)(uint32_t address, uint8_t* data, uint32_t length);
    uint8_t (*write)(uint32_t address, const uint8_t* data, uint32_t length);
    uint8_t (*erase)(uint32_t start, uint32_t end);
};
// nullptr: back to the device's card layer.
void EJ_SetCard(const EJ_Card* card);

// True when the journal is switched off (configuration byte 14 bit 5 clear).
bool TestEJ_Off();
uint8_t EJ_CalcCRC(const uint8_t* record, size_t length);

// ---- Writers: each does nothing and returns 0 while the journal is off ----
// Texts are CP866 as printed; money is the core's 8-byte values; dates the
// 7-byte date records. `documentValue` is kept as two 16-bit halves.
uint8_t EPrintOpenDoc(uint8_t type, uint8_t operatorNumber, const char* cashier, uint16_t department,
                      uint32_t documentValue, const uint8_t* date);
uint8_t EPrintOpenServiceDoc();
uint8_t EPrintPosition(const char* name, const char* shortText, const char* secondText, const uint8_t* price,
                       const uint8_t* quantity, const uint8_t* cost, uint16_t method, uint16_t taxIndex);
uint8_t EPrintDiscount(uint8_t selector, uint8_t bySum, const char* text, const uint8_t* percent,
                       const uint8_t* sum);
uint8_t EPrintPayment(const char* paymentName, const char* text, const uint8_t* sum);
uint8_t EPrintSubTotal(const uint8_t* subtotal);
uint8_t EPrintTotal(uint8_t type, const uint8_t* total);
uint8_t EPrintOdd(const uint8_t* change);
uint8_t EPrintCashInOut(const char* text, const uint8_t* sum);
uint8_t EPrintCash(const uint8_t* cash);
uint8_t EPrintRecv(uint8_t attributes, uint8_t lineFeed, const char* text);
// `direction` is the engine's end-line kind; the reprint always uses the
// income direction, so it is not stored.
uint8_t EPrintCloseDoc(uint8_t direction, const uint8_t* date, const char* text);
uint8_t EPrintCloseCashDoc(const uint8_t* date);
uint8_t EPrintCloseServiceDoc(const uint8_t* date);
uint8_t EPrintAnnulDoc(const uint8_t* date);
// Stores the checksum, writes the record at the data offset and advances it.
uint8_t EWriteStruct(uint8_t* record, uint32_t length);
// Writes the 58-byte closing record and the document's index slot.
uint8_t ECloseDoc(uint8_t* record);

// ---- Readers ----
uint32_t EJ_SlotCount();  // the next slot to write (0 when above the last slot)
uint8_t EEJ_SeekDoc(uint32_t counter, uint32_t* slot, uint32_t* offset);
uint8_t EJ_SeekShift(uint16_t shift, uint32_t* slot, uint32_t* offset);
void EJ_GetDocnumRange(uint32_t* oldest, uint32_t* newest);
void EJ_GetShiftRange(uint16_t* oldest, uint16_t* newest);
// Dates as records of day, month, LE16 year (4 bytes are filled).
void EJ_GetDateRange(uint8_t* oldest, uint8_t* newest);
uint8_t EJ_GetInfo(uint16_t shift, uint32_t* first, uint32_t* last);
// Reads the record of `kind` at the data cursor into `record` (room for the
// longest record) and advances the cursor.
uint8_t EEJ_ReadStruct(uint8_t kind, uint32_t* cursor, uint8_t* record);
uint8_t EJ_PrintDocBody(uint32_t start, uint32_t end);
uint8_t EJ_OutPCDocBody(uint32_t start, uint32_t end);
void EJ_OutPCStruct(const uint8_t* record, uint32_t length);

// ---- Operations of the commands ----
uint8_t EJ_Clear();
uint8_t EJ_PrintDoc(uint32_t first, uint32_t last);
uint8_t EJ_PrintShift(uint16_t first, uint16_t last);
uint8_t EJ_PrintDate(const uint8_t* first, const uint8_t* last);
uint8_t EJ_GetDoc(uint32_t counter, uint16_t shift);

uint8_t FnEJ_Clear();      // 0xB0
uint8_t FnEJ_PrintDoc();   // 0xB1 print documents by counter
uint8_t FnEJ_PrintShift(); // 0xB2 print shifts
uint8_t FnEJ_PrintDate();  // 0xB3 print a date range
uint8_t FnEJ_GetInfo();    // 0xB4 ranges
uint8_t FnEJ_GetDoc();     // 0xB5 send a document's records to the host

// Test hook: forgets the document being written and the last slot sent.
void EJ_Reset();
