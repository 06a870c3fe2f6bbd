// The fiscal core's client library: the calls through which the main program
// (BIOS and Printer) reaches the fiscal core over its command protocol.
//
// One TCP connection per process, shared by every caller (the core serves one
// client at a time; a second connection would only wait in its backlog), and
// one exchange lock held around every request and its reply, by every call
// here and by the raw channel of solum_io.h alike. Each request carries a
// fresh packet identifier; a reply is taken only when its checksum, identifier
// and echoed code match, except the core's frame-error reply (identifier 0x20,
// error 04 to 07), which answers the frame just sent. Every wait is bounded.
// After a link failure the connection is dropped and the next call connects
// again. Text fields never carry STX, ETX or FS: such bytes go out as spaces.
//
// Results: 0 success, 1..255 the core's error code, or a link code below.
// Link codes are rows of level 3 of both error tables (a link failure is
// never a warning):
//   2010 no connection to the core (connect refused or timed out)
//   1005 the request could not be sent
//   1006 no reply within the reply time-out
//   1007 the core closed the connection
//   1008 a reply frame with a bad checksum or layout
//   1009 a reply with another packet identifier
//   1010 a reply echoing another command code
//   1011 a reply without the value asked for
//   2000 a reply larger than the caller's buffer (the buffer is left terminated)
//
// The calls and the commands they send (the contract; later work adds the
// rest of the table):
//   setDebugLevel, libSetIP, libSetPort, libSetPasswd, libSetErrors   local
//   commandStart               0x10 date DDMMYY, time hhmmss of the register's clock
//   libIsErrorCritical, libFormatMessage   local, from the country's error table
//   libGetExErrorInfo(1)       0x06 request 1 -> extended code, text (<= 256)
//   libRestartKKT              0x9C, no reply on the wire, not waited for
//   getStatusFlags             0x00 -> fatal status, device status, document state
//   getPrinterStatus           0x04, no request fields -> the printer's status
//                              word (0 ready; 129 when the core cannot read it)
//   getIntFromSettingsTable, getStrFromSettingsTable
//                              0x11 setting, index -> value (the 16-bit argument,
//                              always 0, is not sent)
//   libWriteSettingsTable      0x12 setting, index, value (text or byte)
//   getKKTInfo(request, buf)   0x02 request -> first value
//   getKKTInfoNum(request, field, buf)   0x02 request -> value number `field`
//   getIntFromInfoFN, getStrFromInfoFN   0x78 request -> value number `field`
//   SOLUM_IOCLASS raw frames   any code, built by the caller (solum_io.h)
//   receipts: libGetCurFNState 0x78/2; libGetFN_Number, libLastFiscDoc_Number,
//     libGetCurShiftState 0x78/1,3,6; libGetStatusOFD 0x78/7 or 0xA5;
//     libGetBatteryVoltage 0x05/7; getCurMPTime local; libSetSolumDateTime 0x14;
//     libSetFnDateTime 0x78/203; libOpenDocument 0x30; libCancelDocument 0x32;
//     SolumLib::libAddPosition 0x42; libSetPosAddReq 0x24; libSubTotal 0x44;
//     libAddDiscount, libAddMargin 0x45; libAddPayment 0x47;
//     libPrintRequsitOFD 0x57; libPrintRequisite 0x49; libCloseDocument,
//     libCloseDocumentLite 0x31; libCashInOut 0x48; libGetLastRecieptData 0x03/2;
//     libPrintBarCode 0x41; scrollPaper a bare LF; libOpenShift 0x23;
//     libPrintZReport 0x21; libEmergencyCloseShift 0xA0;
//     libCurrentStatusReport 0x59; libCloseFN 0x71; libEmegencyCloseFN 0xA4;
//     command0x9B 0x9B
//   counters: libGetCounters_* 0x01 requests 1-18; libPrintXReport 0x20;
//     libPrintDocumentFromECT 0x73; libPrintCopyReportFiscalization 0xA3;
//     libPrintServiceData 0x94; libAuthorization 0x90; libSetNVR 0x97
//   document reading: libRegistrationEx 0x60; libGetRegDateTime 0x78/4;
//     libGetLastRegData, libGetRegFDNumber 0x78/19; libGetRegSTLV 0x78/20;
//     libGetDocSTLV 0x78/15; libGetRegistrTLV 0x78/21 or 16;
//     libGetFnDocBin 0x78/11; libGetInfoFromECT_FP 0xB5
//   printer: libOpeNotFiscalDoc(flag) 0x30 kind 1 (service document):
//     flag false prints the core's document head and end block, true leaves
//     them out (print bits 1) and prints only the text lines;
//     libPrintNotFiscalStr(text, FONTS) 0x40 with the attributes, a text
//     longer than the core's 72 characters in pieces, every piece but the
//     last "&" and 71 characters (no line feed after it);
//     libCloseNotFiscalDoc(cut) 0x31 with the cut mode: 1 no cut, any other
//     value the full cut (the printer passes 2); a document opened with the
//     flag true is cut only by 0
//   Belarusian variant: the _By family and the control tape, 0xC0-0xCF, in
//   the table below. The shared calls keep their codes: libSubTotal 0x44,
//   libAddDiscount and libAddMargin 0x45, libCancelDocument 0x32,
//   libAddPayment 0x47, libCashInOut 0x48, libGetCounters_CurShiftNum 0x01/1,
//   and the next document number is the raw 0x02 request 8.
//
//   Belarusian wire table, the one statement of these layouts. Request fields
//   follow the call's arguments, reply fields its outputs; every field is text
//   ended by FS. "money" is two decimals in currency units (libMoneyText),
//   "qty" three decimals, "date" DDMMYY, numbers decimal. A reply with a
//   non-zero error may carry no fields.
//   code  call                         request fields -> reply fields
//   0xC0  libOpenDocument_By           type, format, print, department,
//                                      cashier, fixed -> (none)
//   0xC1  libAddPositionLarge_By       name, code, qty, price (money), tax
//                                      number, position number, extra byte
//                                      -> (none)
//   0xC2  libCloseDocument_By          flag -> code, document number,
//                                      receipt number, shift number
//   0xC3  libCancelDocument_By         document number, text, 16 x money
//                                      -> (none)
//   0xC4  libGetLastRecieptData_By     (none) -> type, operation counter,
//                                      purchase number, document number,
//                                      sum, discount, markup (money)
//   0xC5  libOpenShift_By              (none) -> (none)
//   0xC6  libPrintZReport_By           cashier -> (none)
//   0xC7  libGetSettingsKSA_By         table, index -> text
//   0xC8  libSetSettingsKSA_By         table, index, text -> (none)
//   0xC9  libGetStatusFlags_By         (none) -> fatal, current, document,
//                                      SKNO status words
//   0xCA  libGetDocFromKL              document number -> shift number,
//                                      document kind, receipt number, fiscal
//                                      document number, cashier, adjustment
//                                      count A, A x (kind, extra, amount),
//                                      item count I, I x (the packed item of
//                                      KlDocItemLayout as hex digits),
//                                      payment count P, P x (name, amount);
//                                      the amounts are the tape's integers
//   0xCB  libKLDocRead                 document number -> one field per
//                                      printable line
//   0xCC  libKLDocPrint                document number -> (none)
//   0xCD  libBLRPrintControlTapeFromECT (none) -> (none)
//   0xCE  libPrintFiscalReportByDate   kind, start date, end date, password,
//                                      cashier -> (none)
//   0xCF  getStrServiceInfoSKNO        request, parameter -> text
//
// The communication password is the setting `password` of the file
// /Varno/fcclient.conf (created 0600 with the default), read by
// libSetPasswd; it is never logged and the debug trace masks it.
#pragma once
#include "fcclient/records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The level of the operation whose result is judged: 1 documents, shifts,
// status and storage queries; 2 information, counters, reports, clock and
// restarts; 3 connection start and the settings table.
enum FB_OPERATION_CRITICAL_LEVEL {
    FB_OPERATION_LEVEL_1 = 1,
    FB_OPERATION_LEVEL_2 = 2,
    FB_OPERATION_LEVEL_3 = 3,
};

// Link failure codes (see above).
constexpr int FCCLIENT_ERR_NO_CONNECTION = 2010;
constexpr int FCCLIENT_ERR_SEND = 1005;
constexpr int FCCLIENT_ERR_TIMEOUT = 1006;
constexpr int FCCLIENT_ERR_CLOSED = 1007;
constexpr int FCCLIENT_ERR_BAD_FRAME = 1008;
constexpr int FCCLIENT_ERR_WRONG_ID = 1009;
constexpr int FCCLIENT_ERR_WRONG_CODE = 1010;
constexpr int FCCLIENT_ERR_NO_VALUE = 1011;
constexpr int FCCLIENT_ERR_OVERFLOW = 2000;

// Where the caller's error tables are read: the text (CP866) and level of a
// code in the country's table; false when no row holds the code. The main
// program hands its tables over through this, so that one copy exists.
using FcErrorLookup = bool (*)(int country, int code, std::string& text, int& level);
void libSetErrorLookup(FcErrorLookup lookup);

// Time-outs of the link in milliseconds: connecting, and waiting for a reply
// (long enough for printing and for command 0x90). Defaults 3000 and 30000.
void libSetTimeouts(int connectMs, int replyMs);

void setDebugLevel(int level);
void libSetIP(const char* ip);
void libSetPort(int port);
// Reads the password setting (the default when the file lacks it, or holds
// no four-character value). 0, or 1 when the file could not be read or made.
int libSetPasswd(Country country);
void libSetErrors(Country country);
// Where the password setting lives (under the register's root).
std::string libPasswordFile();

int commandStart();

// Recovery of the link, off until asked for: once on, the first command after
// a lost connection, a connection opened anew or the core's answer 01 (work
// not started, as after the core's own restart) goes after the start of work
// (0x10 with the clock, as commandStart sends it). Nothing is sent twice: the
// command that failed is not repeated. `observer`, when given, hears of each
// such start: why (FCCLIENT_RESTART_*) and the start's result code.
constexpr int FCCLIENT_RESTART_LINK = 1;    // the connection was lost or made anew
constexpr int FCCLIENT_RESTART_ANSWER = 2;  // the core answered 01
using FcRestartObserver = void (*)(int reason, int code);
void libSetLinkRecovery(bool on, FcRestartObserver observer);

// Non-zero when the code is critical at that level: its table level is at
// least the operation's level, or no table row holds it. `message` gets the
// code's text (CP866).
int libIsErrorCritical(int code, FB_OPERATION_CRITICAL_LEVEL level, std::string& message);
// The code's text into a buffer of 200 bytes, terminated.
void libFormatMessage(int code, char* buf);

struct ExErrorInfo {
    int code = 0;
    std::string text;  // at most 256 characters
};
int libGetExErrorInfo(int request, ExErrorInfo& info);

int libRestartKKT();
int getStatusFlags(int& fatal, int& status, int& docState);
// The printer's status word into `status`; it is left as it was when the call fails.
int getPrinterStatus(int& status);

int getIntFromSettingsTable(int& result, int table, int index, uint16_t arg);
int getStrFromSettingsTable(std::string& result, int table, int index, uint16_t arg);
int libWriteSettingsTable(int table, int index, const char* text);
int libWriteSettingsTable(int table, int index, unsigned char value);

// Values are copied terminated into the caller's buffer of `size` bytes.
int getKKTInfo(int request, char* buf, size_t size);
int getKKTInfoNum(int request, int field, char* buf, size_t size);
int getIntFromInfoFN(int request, int field, int& result);
int getStrFromInfoFN(int request, int field, std::string& result);

// ---- counters: the core's shift counters (0x01), its reports and the
// writing of its state record. The sums come as the core's amount texts
// (two decimals), read into doubles; an OPERATION<> takes payment types 0
// (cash), 1 (card), 13, 14 and 15 of the sixteen the core reports.
int libGetCounters_CurShiftNum(unsigned long long& number);     // request 1
int libGetCounters_NextRecNum(unsigned long long& number);      // request 2
int libGetCounters_SaleSumByPay(OPERATION<double>& sums);       // request 3
int libGetCounters_SaleCntByPay(OPERATION<unsigned long long>& counts);     // request 4
int libGetCounters_RetSaleSumByPay(OPERATION<double>& sums);    // request 5
int libGetCounters_RetSaleCntByPay(OPERATION<unsigned long long>& counts);  // request 6
int libGetCounters_RecCntsByType(REC_CNTS& counts);             // request 7
int libGetCounters_RecSumsByType(REC_SUMS& sums);               // request 8
int libGetCounters_DiscountSums(DISCOUNT_SUMS& sums);           // request 9
int libGetCounters_TaxSumsSale(TAX_SUMS& sums);                 // request 10
int libGetCounters_TaxSumsRets(TAX_SUMS& sums);                 // request 11
int libGetCounters_XZ(X_Z_DATA& data);                          // request 12
int libGetCounters_depSaleSum(double (&sums)[16]);              // request 13
int libGetCounters_depRetSum(double (&sums)[16]);               // request 14
int libGetCounters_RecCount(unsigned long long& purchases, unsigned long long& purchaseReturns);  // request 15
int libGetCounters_SaleSumByType(OPERATION<double>& sums);      // request 16, purchases
int libGetCounters_RetSumByType(OPERATION<double>& sums);       // request 17, purchase returns
int libGetCounters_CorData(COR_DATA& data);                     // request 18

int libPrintXReport(const char* cashier);          // 0x20
int libPrintDocumentFromECT(unsigned docNumber);   // 0x73
int libPrintCopyReportFiscalization();             // 0xA3
int libPrintServiceData();                         // 0x94
// 0x90 date DDMMYY, time hhmmss, plant number; the core answers after its
// steps are done (about eight main cycles).
int libAuthorization(const DateTimeStruct& when, const char* plantNumber);
// 0x97 kind 3 (the state record), address, size = text length / 2, hex digits.
int libSetNVR(const SetNVRcmd& chunk);
// ---- Receipts, cash documents, storage and shift state ----
// Amounts in currency units go out with two decimals, rounded to the kopeck.

// 0x78 request 2: storage state, current document, warning flags.
int libGetCurFNState(int& fnState, int& document, int& warnings);
// 0x78 requests 1 and 3: the storage's number, the last document's number.
int libGetFN_Number(char* buf, size_t size);
int libLastFiscDoc_Number(char* buf, size_t size);
// 0x78 request 6: shift number, open (0/1), receipt number in the shift.
int libGetCurShiftState(int& shift, int& open, int& receipt);
// 0x78 request 7: exchange state, unsent count, first unsent number and date.
int libGetStatusOFD(int& state, int& count, int& first, char* date, size_t size);
// 0xA5: 0 not set up, 1 available, 2 not available.
int libGetStatusOFD(int& state);
// 0x05 request 7: the backup battery in millivolts, as text.
int libGetBatteryVoltage(char* buf, size_t size);
// Fills records left all zero with the register's clock (local time).
void getCurMPTime(tagPLDate& date, tagPLTime& time);
int libSetSolumDateTime(const tagPLDate& date, const tagPLTime& time);
int libSetFnDateTime(const DateTimeStruct& dt);

// 0x30: kind, format (16 = packet mode), print flag into bits 5-7. `fixed`
// has no field in the core and is not sent; a cash document (4, 5) sends
// no department and no cashier, which the core does not read for it.
int libOpenDocument(int type, int format, int print, int department, const char* cashier, int fixed, int taxSystem);
int libCancelDocument();
namespace SolumLib {
int libAddPosition(const Position& pos);
}
int libSetPosAddReq(const AdditionalReq& req);
int libSetPosAddReq(const char* text);
int libSubTotal();
int libAddDiscount(int kind, const char* name, uint64_t amount);
int libAddMargin(int kind, const char* name, int amount);
int libAddPayment(int type, double sum, const char* text);
int libPrintRequsitOFD(int tag, int kind, const char* name, const char* value);
int libPrintRequisite(int code, int attributes, const char* t1, const char* t2, const char* t3, const char* t4);
int libCloseDocument(const CloseDocParam& param, CloseDocResult& result);
int libCloseDocumentLite(int flags, const char* buyerAddress, int closeFlags);
int libCashInOut(const char* text, double sum);

// 0x58: a correction receipt formed whole by one command (the core opens a
// shift first when none is open). Sums in kopecks: cash, electronic,
// prepayment, credit, counter-provision.
struct CorrectionReceipt {
    std::string cashier;
    uint64_t sums[5] = {0, 0, 0, 0, 0};
    bool byOrder = false;      // by order of the tax service, else self-initiated
    bool purchase = false;     // a correction of expense, else of income
    unsigned taxSystem = 0;    // index of the tax system's bit, 0 to 5
    std::string basisDate;     // DDMMYY
    std::string basisNumber;   // 1 to 44 characters
    std::string basisName;
    unsigned taxRate = 3;      // 0 20%, 1 10%, 2 0%, 3 without VAT, 4 20/120, 5 10/110
};
int libCorrectionReceipt(const CorrectionReceipt& c);

// 0x03 request 2: the last document's data.
struct LastReceiptData {
    int type = 0;
    std::string counter;  // shift.document
    int purchase = 0;
    int docNumber = 0;
    double sum = 0;
    double discounts = 0;
    std::string fiscalSign;
    int fdNumber = 0;
};
int libGetLastRecieptData(LastReceiptData& out);
int libPrintBarCode(int position, int width, int height, int type, const char* data);
// A bare line feed to the core: no frame, no reply.
int scrollPaper();

int libOpenShift(const char* cashier);
int libPrintZReport(const char* cashier, int flags);
int libEmergencyCloseShift();
int libCurrentStatusReport(const char* cashier);
// 0x71: the closing document's FD and FP, and its date and time text.
int libCloseFN(const char* cashier, uint32_t& fd, uint32_t& fp, std::string& dateTime);
int libEmegencyCloseFN();
int command0x9B();

// ---- The non-fiscal (service) document; see the table above. ----
int libOpeNotFiscalDoc(bool withoutHead);
int libPrintNotFiscalStr(const char* text, int attributes);
int libCloseNotFiscalDoc(int cutMode);
// A sum in currency units as the core reads it: two decimals, rounded.
std::string libMoneyText(double sum);

// ---- Belarusian variant (the wire table above) ----
int libOpenDocument_By(int type, int format, int print, int department, const char* cashier, int fixed);
int libAddPositionLarge_By(const char* name, const char* code, double quantity, double price, uint8_t taxNumber,
                           int posNumber, uint8_t extra);
// The result record of a close; `code` is also the call's result.
struct CloseDocResult_By {
    int code = 0;
    uint32_t docNumber = 0;
    uint32_t receiptNumber = 0;
    uint32_t shiftNumber = 0;
};
int libCloseDocument_By(uint8_t flag, CloseDocResult_By& result);
int libCancelDocument_By(uint32_t docNumber, const char* text, const double (&sums)[16]);
struct LastReceiptData_By {
    int type = 0;
    std::string counter;  // current operation counter
    int purchase = 0;
    int docNumber = 0;
    double sum = 0;
    double discount = 0;
    double markup = 0;
};
int libGetLastRecieptData_By(LastReceiptData_By& out);
int libOpenShift_By();
int libPrintZReport_By(const char* cashier);
// The cell's text, terminated, into the caller's buffer (see copyOut's rule:
// a text that does not fit is refused with 2000).
int libGetSettingsKSA_By(int table, int index, char* buf, size_t size);
int libSetSettingsKSA_By(int table, int index, const char* text);
int libGetStatusFlags_By(int& fatal, int& current, int& document, int& skno);
int libGetDocFromKL(uint32_t docNumber, DocFromKL& doc);
int libKLDocRead(int docNumber, std::vector<std::string>& lines);
int libKLDocPrint(int docNumber);
int libBLRPrintControlTapeFromECT();
int libPrintFiscalReportByDate(int kind, const tagPLDate& from, const tagPLDate& to, const char* password,
                               const char* cashier);
int getStrServiceInfoSKNO(int request, int param, std::string& out);
