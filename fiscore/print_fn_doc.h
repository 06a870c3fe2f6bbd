// Document sections: one printing function per part of a fiscal or service
// document (head, positions, discounts, subtotal, payments, change, total,
// taxes, cash, closing block with the QR code and the end line), each with
// its exact lines for 80-mm and 57-mm paper. On device type 57 with a
// graphic design in force a section sets its design parameters and asks the
// printer for its design blocks instead (designs.h); everywhere else it
// prints text lines.
//
// Every function returns 0 or the first print error (8, 9) and stops at it.
// Texts handed in (names, cashier, customer data) are CP866 data.
// Main loop only; no state of its own beyond DocPrint below.
#pragma once
#include <cstdint>
#include <string>

// What the document engine knows of the open document that the sections
// print; the engine keeps these up to date (texts in CP866).
struct DocPrintState {
    bool letterTax = false;   // tax rates printed as the letters A..F
    uint8_t taxSystem = 0;    // taxation system of the document: bit n = system n
    bool internet = false;    // settled over the internet (close flag bit 0)
    std::string customer;     // buyer's name
    std::string customerInn;  // buyer's tax number
    std::string custAddress;  // buyer's phone or e-mail
};
extern DocPrintState DocPrint;

// The extra data of one goods position, as the position code keeps it.
struct PositionPrintData {
    uint8_t method = 0;            // settlement method 1..7 (0 and 4 print no tag)
    uint8_t markingKind = 0;       // marking code kind: 197, 'D' or 'R' mark the line "[M]"
    bool hasMarkingCode = false;   // a marking code was given
    std::string countryCode;       // country of origin (CP866, may be empty)
    std::string declaration;       // customs declaration number
    std::string extraText;         // extra text printed after the position
    std::string agentLines;        // agent lines, already formatted (CP866)
    const uint8_t* exciseSum = nullptr;  // 8-byte amount; null or 0: none
};

// Tax line flags of DPrintTax.
constexpr uint8_t TAX_WITH_SUM = 0x01;
constexpr uint8_t TAX_GRAPHIC_ONLY = 0x02;
constexpr uint8_t TAX_TOTAL = 0x04;

// DPrintCloseDoc flags.
constexpr uint8_t CLOSE_WITH_QR = 0x01;
constexpr uint8_t CLOSE_WITH_TAX_SITE = 0x02;

constexpr uint8_t END_KIND_CORRECTION = 0x80;

// The names of the settlement methods 1..7 ("" for others).
const char* StrPayType(uint8_t method);

// ---- Head ----
uint8_t DPrintOpenDoc(uint8_t documentType, uint16_t operatorNumber, const char* operatorName, uint16_t department,
                      uint32_t documentValue, const uint8_t* date);
uint8_t DEPrintOpenDoc(uint8_t documentType, uint16_t operatorNumber, const char* operatorName,
                       uint16_t department, uint32_t documentValue, const uint8_t* date, uint16_t shift,
                       uint32_t documentNumber);
uint8_t DPrintOpenServiceDoc(uint16_t operatorNumber, const char* operatorName, uint16_t department,
                             uint32_t documentValue, const uint8_t* date);
uint8_t DEPrintOpenServiceDoc(uint16_t operatorNumber, const char* operatorName, uint16_t department,
                              uint32_t documentValue, const uint8_t* date, uint16_t shift, uint32_t documentNumber);
// Title of head kind `kind` (1..19) and the till and cashier lines.
uint8_t PrintPostHead(uint8_t kind, const char* cashier, uint16_t department);
uint8_t PrintProperties();
uint8_t PrintNoFis();

// ---- Body ----
uint8_t DPrintPosition(const char* name, const char* secondText, const uint8_t* price, const uint8_t* quantity,
                       const uint8_t* sum, const PositionPrintData* data);
uint8_t DPrintPositionAndTax(const char* name, const char* secondText, const uint8_t* price,
                             const uint8_t* quantity, const uint8_t* sum, const char* taxName,
                             const uint8_t* taxSum, uint8_t taxFlags, const PositionPrintData* data);
uint8_t OldPosDesign(uint8_t layout, const char* name, const char* secondText, const uint8_t* price,
                     const uint8_t* quantity, const uint8_t* sum, const char* taxName, const uint8_t* taxSum,
                     uint8_t taxFlags, const PositionPrintData* data);
uint8_t DPrintDiscount(bool selector, bool bySum, const char* name, const uint8_t* percent, const uint8_t* sum);
uint8_t OldDiscountDesign(bool bySum, const char* name, const uint8_t* percent, const uint8_t* sum);
uint8_t DPrintSubTotal(const uint8_t* subtotal);
uint8_t DPrintPayment(const char* name, const char* paymentName, const uint8_t* sum);
uint8_t OldPaymentDesign(const char* name, const char* paymentName, const uint8_t* sum);
uint8_t DPrintOdd(const uint8_t* change);
uint8_t DPrintTotal(uint8_t documentType, const uint8_t* total);
uint8_t DPrintCashInOut(const char* name, const uint8_t* sum);
uint8_t DPrintTaxGroup(const char* text);
uint8_t DPrintTax(const char* taxName, const uint8_t* taxSum, uint8_t flags);
uint8_t DPrintCash(const uint8_t* cash);
uint8_t DPrintAnnulDoc(const uint8_t* date);
uint8_t DPrintItemCode(uint8_t markingKind, const char* code);
uint8_t PrintPaymentPlace();

// ---- Closing ----
// kind: the document kind of the end line (2 for the income direction;
// bit 7 a correction). fiscalLine: "ФД %lu  ФП %010lu\r\n" (CP866) or null.
uint8_t DPrintCloseDoc(uint8_t kind, const uint8_t* date, const char* fiscalLine, uint8_t flags);
uint8_t DPrintCloseCashDoc(const uint8_t* date);
// copyFiscalNumber: the storage document number of the receipt a copy
// reprints, 0 when the document is not such a copy.
uint8_t DPrintCloseServiceDoc(const uint8_t* date, uint32_t copyFiscalNumber = 0);
uint8_t PrintEndLogo2(const uint8_t* date, uint8_t kind, uint32_t receiptNumber);
uint8_t PrintEndLogo(const uint8_t* date, uint8_t kind, uint16_t shift);
// The QR code of a receipt from the configuration's template.
uint8_t PrintQR(const uint8_t* date, const char* fiscalLine, uint32_t designRange, const uint8_t* total,
                uint8_t documentType);
// The template with its keys replaced (what PrintQR prints).
std::string BuildQrText(const uint8_t* date, uint32_t fdNumber, uint32_t fiscalSign, const uint8_t* total,
                        uint8_t documentType);

// ---- Copies ----
uint8_t PrintDocCopy(uint8_t documentType, const char* cashier, uint16_t department);
uint8_t DPrintOpenDocCopy(uint8_t documentType, uint16_t operatorNumber, const char* cashier, uint16_t department,
                          uint32_t documentNumber, const uint8_t* date, uint32_t documentValue);
