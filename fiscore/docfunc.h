// Fiscal document engine: the kinds and phases of a document, the open
// document's working state, packet mode, the commands that begin and end a
// document (open 0x30, close 0x31, annul 0x32, postpone 0x33), the start-up
// recovery of a document cut off by a power failure, the last-document
// record and the shift accounting of every closed receipt.
//
// Main loop only (the dispatcher and the start-up); no locks. The document
// state record `docNvr` is saved after every change, so a restart finds the
// document as the last command left it. The working state below lives in
// memory only and is rebuilt by the next open.
//
// Money fields are 8-byte little-endian fixed-point values (four decimals);
// texts are CP866 as the host sent them.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Document kinds (state byte bits 0..3) and phases (bits 4..6) ----
constexpr uint8_t DOC_KIND_MASK = 0x0F;
constexpr uint8_t DOC_SERVICE = 1;
constexpr uint8_t DOC_SALE = 2;
constexpr uint8_t DOC_SALE_RETURN = 3;
constexpr uint8_t DOC_CASH_IN = 4;
constexpr uint8_t DOC_CASH_OUT = 5;
constexpr uint8_t DOC_PURCHASE = 6;
constexpr uint8_t DOC_PURCHASE_RETURN = 7;

constexpr uint8_t DOC_PHASE_MASK = 0x70;
constexpr uint8_t DOC_PHASE_ENTRY = 0x10;
constexpr uint8_t DOC_PHASE_SUBTOTAL = 0x20;
constexpr uint8_t DOC_PHASE_TOTAL = 0x30;
constexpr uint8_t DOC_PHASE_PAID = 0x40;
constexpr uint8_t DOC_CLOSING_BIT = 0x80;  // the storage was asked to complete the receipt

// Receipts are kinds 2, 3, 6, 7; kinds 2 and 6 are the income direction.
inline bool DocIsReceipt(uint8_t state) { return (state & 0x0B) == 2 || (state & 0x0B) == 3; }
inline bool DocIsIncome(uint8_t state) { return (state & 0x0B) == 2; }
// Storage operation type of a receipt kind (1..4); 0 for the others.
uint8_t DocOperationType(uint8_t kind);

// ---- Extended error codes the document commands set ----
constexpr uint16_t EXT_NO_START = 1;
constexpr uint16_t EXT_ARCHIVE_CLOSED = 3;
constexpr uint16_t EXT_FN_NOT_FISCAL = 4;
constexpr uint16_t EXT_NO_DOCUMENT = 8;
constexpr uint16_t EXT_DOCUMENT_OPEN = 9;
constexpr uint16_t EXT_NOT_ENTRY = 11;
constexpr uint16_t EXT_NOT_SUBTOTAL = 12;
constexpr uint16_t EXT_BAD_PHASE = 13;
constexpr uint16_t EXT_NOT_PAID = 14;
constexpr uint16_t EXT_CLOSING = 15;
constexpr uint16_t EXT_NOT_RECEIPT = 16;
constexpr uint16_t EXT_NO_POSITIONS = 26;
constexpr uint16_t EXT_NO_PLACE = 27;
constexpr uint16_t EXT_NO_AUTOMAT = 28;
constexpr uint16_t EXT_EMAIL = 30;
constexpr uint16_t EXT_ADDRESS = 32;
constexpr uint16_t EXT_CASHIER = 33;
constexpr uint16_t EXT_DISCOUNT_GIVEN = 35;
constexpr uint16_t EXT_MODE = 40;
constexpr uint16_t EXT_DEPARTMENT = 41;
constexpr uint16_t EXT_DOC_NUMBER = 42;
constexpr uint16_t EXT_TAX_SYSTEM = 43;
constexpr uint16_t EXT_AMOUNT = 56;
constexpr uint16_t EXT_BUYER_ADDRESS = 58;
constexpr uint16_t EXT_BUYER_INN = 60;
constexpr uint16_t EXT_EXTRA_TAG_NAME = 72;
constexpr uint16_t EXT_EXTRA_TAG_VALUE = 73;

// ---- Working state of the open document (memory only) ----
constexpr size_t OPERATOR_NAME_SIZE = 65;  // 64 characters
constexpr size_t OPERATOR_INN_SIZE = 13;   // 12 digits
constexpr size_t CUST_ADDRESS_SIZE = 65;
constexpr size_t CUSTOMER_SIZE = 129;
constexpr size_t CUSTOMER_INN_SIZE = 13;
constexpr size_t EXTRA_TAG_NAME_SIZE = 65;
constexpr size_t EXTRA_TAG_VALUE_SIZE = 257;
constexpr size_t AGENT_DATA_SIZE = 871;
constexpr size_t SINGLE_REQS_COUNT = 6;
constexpr size_t FN_INFO_TEXT_SIZE = 48;

extern uint8_t PrintRecMode;   // the document is printed
extern uint8_t AddPosPrint;    // position lines are printed
extern uint8_t LetterTax;      // tax rates are printed as letters A..F

extern uint8_t DocSum[8];      // rest to pay during payment; a cash document's total
extern uint8_t DocQty[8];
extern uint8_t DocDepMoney[16][8];
extern uint8_t DiscInDoc;      // a discount was given
extern uint8_t ExciseSumNeedPaymentFlag;  // an excise position needs a cash or electronic payment
extern uint32_t numOfAddedPositionsInDoc;
extern uint32_t positionsWithCodeCurrentCount;
extern uint8_t Data57[AGENT_DATA_SIZE];   // agent data of the whole receipt
extern uint8_t Was57;
extern uint8_t SingleReqs[SINGLE_REQS_COUNT];

extern char OperatorS[OPERATOR_NAME_SIZE];
extern char OperINN[OPERATOR_INN_SIZE];
extern uint8_t TaxSystem;      // bit n: taxation system n
extern char CustAddress[CUST_ADDRESS_SIZE];
extern char Customer[CUSTOMER_SIZE];
extern char CustomerINN[CUSTOMER_INN_SIZE];
extern uint8_t CloseFlags;     // bit 0: settlement over the internet
extern char userExtraTagName[EXTRA_TAG_NAME_SIZE];
extern char userExtraTagValue[EXTRA_TAG_VALUE_SIZE];

// ---- Money fields ----
int64_t DocGetMoney(const uint8_t* p);
void DocPutMoney(uint8_t* p, int64_t v);
// Half away from zero to two decimals.
int64_t DocRound2(int64_t v);

// ---- Command handlers (result code) ----
uint8_t FnOpenDoc();   // 0x30
uint8_t FnCloseDoc();  // 0x31
uint8_t FnAnnulDoc();  // 0x32
uint8_t FnBreakDoc();  // 0x33

// ---- Operations of the engine ----
// Packet mode: refuses (0x01) after a failed command of the packet, else
// withholds the success reply. 0 outside packet mode.
uint8_t DocPacketModeCheck();
uint8_t GetDocStatus();
// Total of a receipt with its pending position; 0 for other documents.
void GetDocTotal(uint8_t* total);
void SetLastDoc(uint32_t fd, uint32_t fpd);
// Ends a document: counters advance, the state record is cleared.
void ZeroDocStatus();
// Shift accounting of a closed receipt, then ZeroDocStatus.
void CloseCounters();
// Start-up recovery of a document left open by a power failure.
void AnnulDocPw();
void PrintErrFN(uint32_t code);
// Fiscal sign and "ФД ... ФП ..." text of a receipt in the storage archive;
// text holds FN_INFO_TEXT_SIZE bytes and is left as it was when the archive
// holds no receipt of that number.
uint32_t GetFHash(uint32_t fd, uint32_t* fpd, char* text);
// The archive printing module registers its reprint of the storage's last
// document here (0 or a print or storage error); until it does, a receipt
// that must be printed again gets only its warning lines.
void DocFunc_SetLastDocReprint(uint8_t (*reprint)());
void FnSetDocFormMode(uint8_t mode);
uint8_t FnGetDocFormMode();

// Test hook: forget the working state as at start.
void DocFunc_Reset();
