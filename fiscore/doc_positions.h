// Goods positions and the receipt's money between the positions and the
// payment: the position command (0x42) with its pending-position accounting,
// the subtotal (0x44), the receipt discount (0x45), the tax sum, total check
// and total commands (0x51, 0x52, 0x64), and the tax arithmetic of the
// engine (VAT of an amount, net prices, the proportional spreading of a
// discount, the tax totals sent to the storage when the receipt is paid).
//
// The cost of the last position stays pending (LastMoney) and enters the
// totals, tax sums and department sums only with the next position, the
// subtotal, a payment or a total check (AddLastMoney). Main loop only; the
// document state record is saved after every change of it.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Additional data of the next position (command 0x24) ----
constexpr size_t ADD_POS_DATA_SIZE = 987;
constexpr size_t ADDPOS_CODE = 0;             // 33: product code value (2 type bytes, body)
constexpr size_t ADDPOS_CODE_WIDTH = 33;
constexpr size_t ADDPOS_CODE_LENGTH = 33;     // 1: 0 = none
constexpr size_t ADDPOS_REQUISITE = 34;       // 65: tag 1191
constexpr size_t ADDPOS_REQUISITE_WIDTH = 65;
constexpr size_t ADDPOS_UNIT = 99;            // 17: tag 1197
constexpr size_t ADDPOS_UNIT_WIDTH = 17;
constexpr size_t ADDPOS_AGENT = 116;          // 871: agent data, byte 0 the agent type
constexpr uint8_t ADDPOS_CODE_DATAMATRIX = 0x44;

extern uint8_t AddPosData[ADD_POS_DATA_SIZE];
// Forgets the additional data, so that it never reaches a second position.
void ClearAddPosData();

// ---- The pending position and the last position added ----
constexpr size_t LAST_NAME_SIZE = 225;
constexpr size_t LAST_NAME_KEPT = 128;
constexpr size_t LAST_ART_SIZE = 19;
constexpr size_t COUNTRY_CODE_SIZE = 4;
constexpr size_t CUSTOMS_DECLARATION_SIZE = 33;
constexpr uint8_t NO_TAX = 255;
constexpr uint8_t NO_DEPARTMENT = 255;

extern uint8_t LastMoney[8];   // cost of the pending position, 0 when none
extern uint8_t LastQty[8];     // its quantity, fixed point
extern uint8_t LastSQty[8];    // its quantity as given (decimal quantity)
extern uint8_t TaxNum;         // tax rate index of the pending position, NO_TAX when none
extern uint8_t DocDepNum;      // its department index 0..15, NO_DEPARTMENT when none
extern uint8_t LastPrice[8];   // cost of the last position
extern uint8_t LastPriceR[8];  // its price per unit
extern char LastArt[LAST_ART_SIZE];
extern char LastName[LAST_NAME_SIZE];
extern uint8_t LastTaxNum;     // tax rate of the last position; NO_TAX before the first
extern uint8_t LastWareType;   // subject (tag 1212)
extern uint8_t LastPayType;    // settlement method (tag 1214)
extern char LastCountryCode[COUNTRY_CODE_SIZE];
extern char LastCustomsDeclaration[CUSTOMS_DECLARATION_SIZE];
extern uint8_t LastExciseSum[8];

// VAT rate code of tag 1199 by tax rate index.
extern const uint8_t VatRateCode[6];
// Abbreviation of a subject (tag 1212) appended to the printed name; "" for none.
const char* SubjectAbbreviation(uint16_t subject);

// ---- Command handlers ----
uint8_t FnAddPosn();        // 0x42
uint8_t FnSubTotal();       // 0x44
uint8_t FnDiscount();       // 0x45
uint8_t FnSetTaxMoney();    // 0x51
uint8_t FnCheckDocMoney();  // 0x52
uint8_t FnSetDocSum();      // 0x64

// Enters the pending position into the document: 0, or 0x0E when the total
// would become negative.
uint8_t AddLastMoney();

// ---- Tax arithmetic ----
// The VAT contained in `amount` at the rate index; the result lies in one
// static cell that the next call overwrites.
const uint8_t* CalcTax(const uint8_t* amount, uint8_t rate);
// price x (1 + rate / 100), rounded to 2 decimals.
void AddTaxSumToPrice(uint8_t* out, const uint8_t* price, uint8_t rate);
// Spreads `amount` over the six tax sums in proportion to the document total
// (sign +1 adds, -1 subtracts, 0 nothing); saves the state record.
void ReCalcTaxs(const uint8_t* amount, int sign);
// The same over the sixteen department sums (memory only).
void ReCalcDocDeps(const uint8_t* amount, int sign);
// The total line of the open document.
uint8_t PrintTotal();
// Rounds, prints and sends the tax sums of the paid receipt.
uint8_t CloseTaxes();
uint8_t GetDefaultTaxSystem();
// Names of the six tax totals of the shift reports, tax order 0..5, UTF-8.
constexpr size_t TAX_TOTAL_NAME_SIZE = 40;  // 18 characters of two bytes and a NUL
extern char TaxNamesTotal[6][TAX_TOTAL_NAME_SIZE];
// Puts the register's six tax rates and their names into the configuration
// (saved when they differ) and the total names of the reports into
// TaxNamesTotal: 20 %, 10 %, 0 %, without VAT, 20/120, 10/110.
void InitTaxRates();

// Resets the position accumulators (the open of a receipt).
void DocPositions_ResetDocument();
