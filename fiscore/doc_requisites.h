// Agent data, product marking codes and receipt requisites: command 0x24
// (additional data of the next position), command 0x57 (one requisite of
// the whole receipt, printed and sent to the storage at once), the agent
// data record with its checks, storage encoding and printout, and the
// building of the product code value (tag 1162) from a scanned code.
//
// Main loop only. The position's data live in AddPosData (doc_positions.h),
// the receipt's agent data in Data57 (docfunc.h); both are memory only and
// cleared by the open of a document. Records are read and written field by
// field at the offsets below; every text field keeps a NUL at its end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// ---- Agent data record (871 bytes) ----
constexpr size_t AGENT_TYPE = 0;                  // 1: one bit per kind
constexpr size_t AGENT_SUPPLIER_INN = 1;          // 13: tag 1226
constexpr size_t AGENT_SUPPLIER_INN_WIDTH = 13;
constexpr size_t AGENT_TO_ADDRESS = 14;           // 257: tag 1005
constexpr size_t AGENT_TO_ADDRESS_WIDTH = 257;
constexpr size_t AGENT_TO_INN = 271;              // 13: tag 1016
constexpr size_t AGENT_TO_INN_WIDTH = 13;
constexpr size_t AGENT_TO_NAME = 284;             // 65: tag 1026
constexpr size_t AGENT_TO_NAME_WIDTH = 65;
constexpr size_t AGENT_TO_PHONES = 349;           // 3 x 20: tag 1075
constexpr size_t AGENT_OPERATION = 409;           // 25: tag 1044
constexpr size_t AGENT_OPERATION_WIDTH = 25;
constexpr size_t AGENT_AGENT_PHONES = 434;        // 3 x 20: tag 1073
constexpr size_t AGENT_PAYOP_PHONES = 494;        // 3 x 20: tag 1074
constexpr size_t AGENT_SUPPLIER_PHONES = 554;     // 3 x 20: tag 1171
constexpr size_t AGENT_SUPPLIER_NAME = 614;       // 257: tag 1225
constexpr size_t AGENT_SUPPLIER_NAME_WIDTH = 257;
constexpr size_t AGENT_RECORD_SIZE = 871;
constexpr size_t AGENT_PHONE_SLOTS = 3;
constexpr size_t AGENT_PHONE_WIDTH = 20;          // 19 characters and the NUL

constexpr uint8_t AGENT_BANK_BITS = 0x03;         // bank paying agent or subagent
constexpr uint8_t AGENT_PAYING_BITS = 0x0F;       // any paying agent kind
constexpr uint8_t AGENT_PAYING_ONLY_BITS = 0x0C;  // paying agent or subagent
constexpr uint8_t AGENT_ALL_BITS = 0x7F;

// Extended codes of this module.
constexpr uint16_t EXT_SERVICE_DOC = 19;
constexpr uint16_t EXT_TO_ADDRESS = 58;
constexpr uint16_t EXT_AGENT_INN = 60;
constexpr uint16_t EXT_AGENT_TYPE = 64;
constexpr uint16_t EXT_RECEIPT_REQUISITE = 71;
constexpr uint16_t EXT_AGENT_DATA = 79;
constexpr uint16_t EXT_PRODUCT_CODE = 81;
constexpr uint16_t EXT_AGENT_PHONE = 118;
constexpr uint16_t EXT_CODES_COUNT = 123;
constexpr uint16_t EXT_AGENT_SIGN = 131;

// Text setters: 0, or 0x03 when the text does not fit the field.
uint8_t AgentData_SetSupplierInn(uint8_t* record, const char* text);
uint8_t AgentData_SetTransferOperatorAddress(uint8_t* record, const char* text);
uint8_t AgentData_SetTransferOperatorInn(uint8_t* record, const char* text);
uint8_t AgentData_SetTransferOperator(uint8_t* record, const char* text);
uint8_t AgentData_SetAgentOperation(uint8_t* record, const char* text);
uint8_t AgentData_SetSupplierName(uint8_t* record, const char* text);
// Phone into the first free slot: 0; longer than 19 characters 0x03, no free
// slot 0x01 (extended 118 both).
uint8_t AgentData_AddTransferOperatorPhone(uint8_t* record, const char* phone);
uint8_t AgentData_AddAgentPhone(uint8_t* record, const char* phone);
uint8_t AgentData_AddPaymentOperatorPhone(uint8_t* record, const char* phone);
uint8_t AgentData_AddSupplierPhone(uint8_t* record, const char* phone);
// 0, or 0x03 with the extended code set.
uint8_t AgentData_Validate(const uint8_t* record);
// Members of the compound tags 1223 and 1224, appended to the storage's
// command buffer; non-zero when the buffer is full.
uint32_t AgentData_AddToFn(const uint8_t* record);
uint32_t AgentData_AddSupplierDataToFn(const uint8_t* record);
// A position's agent members of tag 1059: 1222, 1226, 1223 {...}, 1224 {...}.
uint32_t AgentData_AddPositionToFn(const uint8_t* record);
// The printed lines of a position's agent data (CP866, each ending in a
// line feed) into *lines: 0, or 0x03 with the extended code set.
uint8_t printAgentData(const uint8_t* record, std::string* lines);
// Printed caption (UTF-8) of an agent requisite tag, or nullptr for another tag.
const char* AgentData_TagCaption(uint16_t tag);
// Printed name (UTF-8) of the agent kind of bit 0..6 of tag 1057.
const char* AgentData_KindName(unsigned bit);

// ---- Product code value (tag 1162) ----
// "$" and two hex digits become that byte: 0 and the length, or 0x03 for a
// malformed escape or an output that does not fit `size` bytes.
uint8_t ItemCode_Unescape(const char* text, uint8_t* out, size_t size, size_t* length);
// The first two bytes are a type the storage takes as it is.
bool CodesOK(const uint8_t* value, size_t length);
bool validEan(const char* text, size_t length);
bool validEgais(const char* text, size_t length);
// The number of up to 14 digits as 6 bytes, most significant first; false
// outside 1..2^48-1 or for a non-digit.
bool gtinToHex(const char* digits, size_t count, uint8_t* out6);
// Builds the value from a scanned text: 0, or 0x03 when it does not fit.
uint8_t ItemCode_Make(const char* text, size_t textLength, uint8_t* out, size_t outSize, size_t* outLength);

// ---- Command handlers ----
uint8_t FnAddItemInfo();    // 0x24
uint8_t FnPrintRecvOFD();   // 0x57
