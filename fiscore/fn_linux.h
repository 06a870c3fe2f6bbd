// Exchange with the fiscal storage module (FN) and its commands.
//
// Every exchange goes through FN_ExchangeCommand: commands run one at a time,
// synchronously, except document data (command 0x07), which is queued and
// sent in batches of at most FN_BATCH_LIMIT bytes by the exchange thread. A
// refused batch fails its document: further data of it is refused, and the
// command that would complete it (0x03, 0xA3, 0x05, 0x12, 0x14, 0x16, 0x19)
// answers the refusal and is not sent, until a cancel (0x06) or the start of
// a new document. Other exchanges (status, OFD, archive) never take it.
//
// Every exchange ends within FN_EXCHANGE_DEADLINE_MS, the transport's tries
// included; past it the exchange fails with 98 as with a dead module. The
// deadline is the module's: an exchange that lasted well past what its tries
// can (the core itself was stopped or not run) looks once more for the
// answer, and takes it when it is a new, whole frame.
//
// Callers: the main loop's command handlers and the OFD client thread. The
// exchange itself is serialised here (queue mutex and exchange mutex, never
// held together); the command buffer FNBuffer and the status variables are
// not locked: the main loop and the OFD thread must not use them at once.
//
// Results of every operation: 0 success, 98 exchange failed (FatalStatus
// bit 2 set), 99 answer longer than the operation's answer space, 0x40 + c
// for a module answer code c; some operations return 1 for a missing output.
// An answer shorter than the fields an operation reads (for the outputs it
// was given) is a failed exchange too: 98, logged, and no output written.
//
// FN_IsAlive runs the idle hook (idle_hook.h) between its tries; the driver
// calls nothing above it.
//
// Date-times are the core's 7-byte date record: day, month, 16-bit
// little-endian year, hour, minute, second. On the wire a date-time is 5 bytes
// (year - 2000, month, day, hour, minute) and a date 3 bytes; records filled
// from the wire get the fields the module gives and zero for the rest.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Exchange (storage exchange thread) ----

constexpr uint16_t FN_BUFFER_SIZE = 1024;  // request, answer and command buffers
constexpr uint16_t FN_BATCH_LIMIT = 1018;  // data bytes of one command

constexpr uint32_t FN_EXCHANGE_DEADLINE_MS = 5000;  // one whole exchange with the module

constexpr uint32_t FN_ERR_EXCHANGE = 98;   // the exchange with the module failed
constexpr uint32_t FN_ERR_TOO_LONG = 99;   // answer data longer than the caller's space
constexpr uint32_t FN_ERR_MODULE = 0x40;   // + the module's answer code

// Starts the exchange thread (once; later calls do nothing).
void FN_ThreadInit();
// Queued exchange. `answerCode` gets the module's answer code with bit 7
// cleared (may be null). With both `answer` and `answerLen`, *answerLen holds
// the capacity on entry and the answer data length on return.
uint32_t FN_ExchangeCommand(uint8_t command, const uint8_t* data, uint16_t length, uint8_t* answerCode,
                            uint8_t* answer, uint16_t* answerLen);
// Synchronous exchange; used by FN_ExchangeCommand and the exchange thread only.
uint32_t FN_ExchangeCommand_OLD(uint8_t command, const uint8_t* data, uint16_t length, uint8_t* answerCode,
                                uint8_t* answer, uint16_t* answerLen);
// Body of the exchange thread; never returns.
void threadExchange();

// Waits until the queued document data has reached the module and returns
// the refusal of the document's data as the storage operations do (0x40 + c,
// 98, 99), or 0. With `forget`, the refusal is dropped: the caller sends the
// refused data again itself.
uint32_t FN_DocDataResult(bool forget);

// Test hook: drop queued data and pending batch results, as at start.
void FN_ExchangeReset();
// Test hook: the exchange deadline in ms (0: FN_EXCHANGE_DEADLINE_MS).
void FN_SetExchangeDeadline(uint32_t ms);

// ---- Command buffer and status ----

extern uint8_t FNBuffer[FN_BUFFER_SIZE];  // byte 0 command code, then TLVs; also an answer buffer
extern uint16_t FNBufferSize;             // bytes used in FNBuffer
extern uint16_t FN_Status;     // phase + 0x10 (document data) + 0x20 (shift open), from the last 0x30
extern uint8_t FN_Warnings;    // warning flags from the last 0x30
extern char FN_No[17];         // module number, 16 characters and a NUL
extern uint8_t FNSubstitutionDetected;  // 1: module number differs from the registration's
extern uint16_t FNIncorrectTag;         // tag named by the last answer code 11, 12 or 24

// Request byte 0 is the command code, the rest its data. With `answer`,
// *answerLen holds the capacity on entry and the data length on return.
uint32_t FN_DoCommand(const uint8_t* request, uint16_t requestLen, uint8_t* answer, uint16_t* answerLen);

void FN_ClearDataBuf();
void FN_SetCommBuf(uint8_t code);
// TLV appenders return 0, or 1 when the TLV would pass the 1024-byte buffer
// (the buffer is then unchanged).
uint32_t FN_AddTLVBuf(uint16_t tag, uint16_t length, const uint8_t* value);
uint32_t FN_AddStringTLVBuf(uint16_t tag, uint16_t maxLength, const char* text);  // maxLength <= 4003
uint32_t FN_AddTLVByte(uint16_t tag, uint8_t value);
uint32_t FN_AddTLBKop(uint16_t tag, const uint8_t* fix);   // fixed-point 8 bytes -> kopecks, fewest bytes
uint32_t FN_AddTLBFrac(uint16_t tag, const uint8_t* fix);  // byte 2 + kopecks, fewest bytes
uint32_t FN_AddNameAddress(uint8_t selector);  // non-zero: user's name (1048); 0: address (1009)
uint32_t FN_AddPaymentPlace();                 // 1187 from configuration byte 2296
uint32_t FN_AddFFDVersion();                   // 1189 = 2 when the format version is above 1
uint32_t FN_AddFFDVersionTotal();              // 1209 = 2 when the format version is 2
// Sends the buffer as one command when it holds more than the command byte.
uint32_t FN_SendDataBuf();

// ---- Answer values ----

// The little-endian 32-bit value of 4 bytes.
uint32_t uint32FromFN(const uint8_t* bytes);
// Turns the first n bytes of a module sum (kopecks, little-endian) into an
// 8-byte fixed-point value (kopecks x 100); n outside 0..7 becomes 8. Returns n.
int ValueFnToMoney(uint8_t* money, const uint8_t* bytes, int n);

enum FN_Sum {
  FN_SUM_TOTAL = 0,
  FN_SUM_CASH,
  FN_SUM_ELECTRONIC,
  FN_SUM_PREPAYMENT,
  FN_SUM_CREDIT,
  FN_SUM_COUNTER_PROVISION,
  FN_SUM_VAT18,
  FN_SUM_VAT10,
  FN_SUM_VAT0,
  FN_SUM_NO_VAT,
  FN_SUM_VAT18_118,
  FN_SUM_VAT10_110,
  FN_SUM_COUNT
};

// Sums are 8-byte fixed-point values.
struct FN_OperationCounter {  // wire: count(4) + 12 sums(6) = 76 bytes
  uint32_t count;
  uint8_t sums[FN_SUM_COUNT][8];
};
struct FN_DocumentsCounter {  // wire: count(4) + 4 x (count(4) + sum(6)) = 44 bytes
  uint32_t count;
  uint32_t opCount[4];  // sale, return of sale, purchase, return of purchase
  uint8_t opSum[4][8];
};
struct FN_Counters {
  uint16_t shift;
  uint32_t receipts;
  FN_OperationCounter op[4];  // answer blocks 1, 3, 2, 4: sale, purchase, return of sale, return of purchase
  FN_DocumentsCounter corrections;
};
struct FN_ExtCounter {  // receipt block: count -> count[0]; correction block: counts -> count[2], count[1]
  uint32_t count[3];
  uint8_t sums[FN_SUM_COUNT][8];
};
struct FN_ExtCounters {
  uint16_t shift;
  uint32_t count;
  FN_ExtCounter op[4];  // receipts: blocks 1, 3, 2, 4; corrections: blocks 1, 2 in op[0], op[1]
};

// Parsers return the number of answer bytes consumed (76, 44; 76 or 80).
int ParseFnOperationCounter(FN_OperationCounter* counter, const uint8_t* bytes);
int ParseFnDocumentsCounter(FN_DocumentsCounter* counter, const uint8_t* bytes);
int ParseFnCounter(FN_ExtCounter* counter, const uint8_t* bytes, bool correction);

// ---- Storage commands (any output pointer may be null unless said) ----

uint32_t FN_GetStatus(uint8_t* doc, uint8_t* date7, uint32_t* lastFD);                 // 0x30
uint32_t FN_IsAlive(uint32_t ms);  // repeats FN_GetStatus until it answers or ms pass
uint32_t FN_GetEndDate(uint8_t* date7);                                                // 0x32
uint32_t FN_GetRegCounts(uint8_t* left, uint8_t* done);                                // 0x32
uint32_t FN_GetVersion(char* text, uint8_t* type);  // 0x33; text: 16 bytes and a NUL (17)
// 0x35; data receives up to 1024 bytes (the answer is read into FNBuffer).
uint32_t FN_GetErrorDesc(uint8_t* data, uint16_t* length);
uint32_t FN_GetFFD(uint8_t* inUse, uint8_t* supported);                                // 0x3A
uint32_t FN_GetKeysResource(const uint8_t* date7, uint16_t* resource);                 // 0x3B
uint32_t FN_GetFreeMemory(uint32_t* first, uint32_t* second);                          // 0x3D
uint32_t FN_GetCurrShift(uint8_t* open, uint16_t* shift, uint16_t* receipt);           // 0x10
uint32_t FN_Break();                                                                   // 0x06
uint32_t FN_StartFisc(uint8_t ffdVersion, uint8_t reportKind);                         // 0x02 / 0xA2
// 0x03 / 0xA3. inn: up to 12 characters, regNumber up to 20, ofdInn up to 12.
uint32_t FN_EndFisc(uint8_t ffdVersion, const uint8_t* date7, const char* inn, const char* regNumber,
                    uint8_t taxSystems, uint8_t workMode, uint8_t reason, uint8_t flags, uint32_t reasons,
                    const char* ofdInn, uint32_t* fd, uint32_t* fpd);
uint32_t FN_StartClose();                                                              // 0x04
uint32_t FN_EndClose(const uint8_t* date7, const char* regNumber, uint32_t* fd, uint32_t* fpd);  // 0x05
uint32_t FN_StartShift(uint8_t close, const uint8_t* date7);                           // 0x11 / 0x13
uint32_t FN_EndShift(uint8_t ffdVersion, uint8_t close, uint16_t* shift, uint32_t* fd, uint32_t* fpd,
                     uint8_t* warnings);                                               // 0x12 / 0x14
uint32_t FN_StartTicket(const uint8_t* date7, uint8_t correction);                     // 0x15 / 0x17
uint32_t FN_EndTicket(const uint8_t* date7, uint8_t opType, const uint8_t* total, uint16_t* receipt,
                      uint32_t* fd, uint32_t* fpd);                                    // 0x16
uint32_t FN_StartReport(const uint8_t* date7);                                         // 0x18
uint32_t FN_EndReport(uint32_t* unsent, uint8_t* oldestDate7, uint32_t* fd, uint32_t* fpd);  // 0x19
uint32_t FN_GetExchState(uint8_t* state, uint16_t* messages, uint32_t* firstUnsent,
                         uint8_t* date7);                                              // 0x20
uint32_t FN_Connect(uint8_t flag);                                                     // 0x21
uint32_t FN_StartOFD(uint16_t* length);                                                // 0x22
// 0x23; *length: bytes asked on entry, bytes received on return (0 on failure).
uint32_t FN_ReadOFD(uint8_t* buffer, uint16_t offset, uint16_t* length, uint16_t capacity);
uint32_t FN_EndOFD(uint8_t cancel);                                                    // 0x24 / 0x25
// 0x26; receipt of *length bytes (at most 599); message receives up to 599 bytes.
uint32_t FN_SendConfirm(uint16_t* length, const uint8_t* receipt, uint8_t* code, uint8_t* message);
// 0x40 / 0x50 (kind 3); data receives up to 1024 bytes.
uint32_t FN_GetDocArc(uint8_t kind, uint32_t number, uint8_t* type, uint8_t* confirmed, uint8_t* extra,
                      uint8_t* data, uint16_t* length);
// 0x41; data receives up to 1024 bytes; a missing data buffer gives 98.
uint32_t FN_GetConfirmArc(uint32_t number, uint8_t* data, uint16_t* length);
uint32_t FN_GetUnConfirmArc(uint16_t* count);                                          // 0x42
// 0x43; inn: 13 bytes, regNumber: 17 bytes; report 255 asks for the current registration.
uint32_t FN_GetFiscInfoArc(uint8_t report, uint8_t* date7, char* inn, char* regNumber, uint8_t* tax,
                           uint8_t* mode, uint8_t* extra, uint32_t* fd, uint32_t* fpd);
uint32_t FN_StartFiscArcTLV(uint8_t report);                                           // 0x44
uint32_t FN_GetFiscArcTLV(uint8_t* buffer, uint16_t* length, uint16_t capacity);       // 0x47
uint32_t FN_StartDocArcTLV(uint32_t number, uint16_t* type, uint16_t* length);         // 0x45
uint32_t FN_GetDocArcTLV(uint8_t* buffer, uint16_t* length, uint16_t capacity);        // 0x46
uint32_t FN_Clear();                                                                   // 0x60 16
uint32_t FN_SetDateTime(uint32_t value);                                               // 0x65
uint32_t FN_GetDateTime(uint32_t* value);                                              // 0x66
uint32_t FN_GetFreeResources(uint32_t* first, uint32_t* second);                       // 0x64 9B 01
uint32_t FN_GetCounters(uint8_t selector, FN_Counters* record);                        // 0x36
uint32_t FN_GetShiftCounters(uint8_t selector, uint8_t part, FN_ExtCounters* record);  // 0x36
uint32_t FN_GetCalcCounter(uint8_t selector, uint8_t part, FN_OperationCounter* counter);  // 0x38
uint32_t FN_GetUnsentDocsCounter(FN_DocumentsCounter* counter);                        // 0x39
uint32_t FN_SetUartSpeed(uint32_t speed);                                              // 0xAB
// 0x37; answer: shift number and ten 32-bit counts.
uint32_t FN_GetOperationsCounter(uint8_t selector, uint16_t* shift, uint32_t* counts /* [10] */);
