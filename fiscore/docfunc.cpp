// Fiscal document engine (see docfunc.h): open, close, annul and postpone,
// the storage close of a receipt, the last-document record, the shift
// accounting and the start-up recovery.
//
// Power-failure invariants:
//  - the state byte gets DOC_CLOSING_BIT (saved) before the storage is asked
//    to complete a receipt, so a restart knows the storage may hold it;
//  - the end of a document changes two state files (`nvr`, then `docNvr`).
//    ZeroDocStatus first saves in `docNvr` bytes 19..22 the one's complement
//    of the document number `nvr` is about to get; a restart that finds that
//    mark equal to the complement of `nvr`'s document number knows `nvr`
//    already holds the counters of the document and only clears the record,
//    so nothing is counted twice. A saved storage number (the other use of
//    those bytes) is a small number and never matches.
#include "docfunc.h"

#include "CLogHelper.h"
#include "datetime.h"
#include "designs.h"
#include "devices.h"
#include "doc_copy.h"
#include "doc_positions.h"
#include "doc_requisites.h"
#include "ej.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "int64.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "print_fn_doc.h"
#include "repfunc.h"
#include "result_codes.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "timer.h"
#include "platform/fn_tags.h"

#include <cstdio>
#include <cstring>
#include <string>

// Body printing, set by FnOpenDoc from the mode bits. With 0 the paper gets no document body, but
// the journal still gets a record of a receipt or cash document.
uint8_t PrintRecMode = 1;
uint8_t AddPosPrint = 1;
uint8_t LetterTax = 0;

// Money is kept as eight bytes, least significant first, and read and written through DocGetMoney
// and DocPutMoney.
uint8_t DocSum[8];
uint8_t DocQty[8];
uint8_t DocDepMoney[16][8];
uint8_t DiscInDoc = 0;
uint8_t ExciseSumNeedPaymentFlag = 0;
uint32_t numOfAddedPositionsInDoc = 0;
uint32_t positionsWithCodeCurrentCount = 0;
uint8_t Data57[AGENT_DATA_SIZE];
// Tells I_CloseDoc that Data57 holds agent data to check before the storage is asked. Opening a
// receipt clears it together with the record.
uint8_t Was57 = 0;
uint8_t SingleReqs[SINGLE_REQS_COUNT];

char OperatorS[OPERATOR_NAME_SIZE];
char OperINN[OPERATOR_INN_SIZE];
uint8_t TaxSystem = 0;
char CustAddress[CUST_ADDRESS_SIZE];
char Customer[CUSTOMER_SIZE];
char CustomerINN[CUSTOMER_INN_SIZE];
uint8_t CloseFlags = 0;
char userExtraTagName[EXTRA_TAG_NAME_SIZE];
char userExtraTagValue[EXTRA_TAG_VALUE_SIZE];

namespace {



constexpr uint32_t FN_MODULE_FAILURE = 0x43;
constexpr uint32_t FN_CODE_STATE = 0x02;  // the module's state does not allow the command

// FATAL_FN was set by a close whose storage answer was lost, not by a fault
// of the storage itself.
bool closeLeftFatal = false;

// Bits of the first parameter of FnOpenDoc, above the document kind. MODE_NO_PRINTER implies
// MODE_NO_PRINT, because FnOpenDoc then clears PrintRecMode too.
constexpr uint8_t MODE_PACKET = 0x10;
constexpr uint8_t MODE_NO_PRINT = 0x20;
constexpr uint8_t MODE_NO_POSITION_LINES = 0x40;
constexpr uint8_t MODE_NO_PRINTER = 0x80;
// Journal opening record of a document printed without its body.
constexpr uint8_t EJ_TYPE_NO_BODY = 0x80;

// Each group of bits belongs to its own option byte: CFG11 to CONFIG_DOC_OPTIONS, CFG13 to
// CONFIG_DOC_OPTIONS2 and CFG14 to CONFIG_CASH_OPTIONS. Testing a bit against another byte reads
// an unrelated setting.
constexpr uint8_t CFG11_AUTO_SHIFT_CLOSE = 0x20;
constexpr uint8_t CFG11_NO_CASH_LINE = 0x40;
constexpr uint8_t CFG11_EXTERNAL_NUMBERS = 0x80;
constexpr uint8_t CFG13_DRAWER = 0x01;
constexpr uint8_t CFG14_NO_CASH_CONTROL = 0x01;
constexpr uint8_t CFG14_POWER_ANNUL_UNCOUNTED = 0x02;


// These two header lines double as the address of the receipt: FnOpenDoc overwrites them with the
// host's texts when NeedSendReqs[0] is set.
constexpr size_t CONFIG_ADDRESS_LINE1 = CONFIG_HEADER_LINES + 2 * CONFIG_LINE_WIDTH;  // header line 3
constexpr size_t CONFIG_ADDRESS_LINE2 = CONFIG_HEADER_LINES + 3 * CONFIG_LINE_WIDTH;  // header line 4
constexpr size_t ATM_FIRST_PART = 12;
constexpr int DRAWER_PULSE_MS = 200;
constexpr uint16_t CUT_MODE_NO_CUT = 5;
constexpr uint32_t SHIFT_SECONDS = 86400;
constexpr int FN_DOC_DATA_SIZE = FN_BUFFER_SIZE;

uint8_t (*lastDocReprint)() = nullptr;

// The last storage document printed again in full from the archive.
uint8_t reprintLastDoc()
{
    // Without a registered printer the call counts as a success. A close resumed after a failure
    // can then go on to its reply and counters instead of stopping here.
    if (!lastDocReprint) {
        CLOG(LOG_WARN, "no archive printer: the last document is not printed again");
        return 0;
    }
    return lastDocReprint();
}

uint8_t refuse(uint8_t code, uint16_t ext)
{
    SetStatusErrorExt(ext);
    return code;
}

// The byte combines the document kind, the phase and DOC_CLOSING_BIT. Compare kinds through
// docKind, since the whole byte differs from a plain kind as soon as a document is open.
uint8_t docState() { return docNvr[DOCNVR_STATE]; }
uint8_t docKind() { return docNvr[DOCNVR_STATE] & DOC_KIND_MASK; }
bool fiscalMode() { return !NonFiscalMode(); }
bool regMode(uint8_t bit) { return (Reg[REGIST_WORK_MODE] & bit) != 0; }

// The sum is cut to 16 bits, so 65535 plus 1 gives 0. These helpers change memory only; the caller
// has to reach UpdateNVR, directly or through ZeroDocStatus.
void addLE16(size_t offset, uint32_t n) { PutLE16(nvr + offset, static_cast<uint16_t>(GetLE16(nvr + offset) + n)); }
void addLE32(size_t offset, uint32_t n) { PutLE32(nvr + offset, GetLE32(nvr + offset) + n); }
void addMoney(uint8_t* p, int64_t v) { DocPutMoney(p, DocGetMoney(p) + v); }

std::string recordText(const uint8_t* p, size_t width)
{
    // A field filled to its full width has no NUL, so the length search stops at the width.
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), width));
}

void copyText(uint8_t* dst, size_t width, const char* text)
{
    // Zeroing first removes the tail of a longer old text. At most width - 1 bytes are then
    // copied, so a NUL remains at the end.
    std::memset(dst, 0, width);
    std::memcpy(dst, text, strnlen(text, width - 1));
}

// "ФД %lu  ФП %010lu\r\n" in the printer's code page.
void fiscalLine(char* text, size_t size, uint32_t fd, uint32_t fpd)
{
    // The longest line is 34 bytes in UTF-8: 5 for each label with its space, 10 for each number,
    // and 2 each for the gap and the line end. The sign is padded with zeros, so 123 prints as
    // 0000000123.
    char utf8[64];
    std::snprintf(utf8, sizeof utf8, "ФД %lu  ФП %010lu\r\n", static_cast<unsigned long>(fd),
                  static_cast<unsigned long>(fpd));
    std::snprintf(text, size, "%s", ToCp866(utf8).c_str());
}

// ---- Batches of document data that may outgrow one command buffer ----

void batchBegin()
{
    FN_ClearDataBuf();
    FN_SetCommBuf(0x07);
}

// Sends what the buffer holds and starts a new batch when `need` more bytes
// would not fit; the storage takes the pieces as one document.
uint32_t batchRoom(size_t need)
{
    // An exact fit is accepted. After the send the size is tested again, because an item larger
    // than an empty batch cannot fit at all and has to end in an error rather than an overrun. By
    // then the earlier items have already gone to the storage.
    if (FNBufferSize + need <= FN_BUFFER_SIZE)
        return 0;
    if (uint32_t r = FN_SendDataBuf())
        return r;
    batchBegin();
    return FNBufferSize + need <= FN_BUFFER_SIZE ? 0 : RESULT_FN_TOO_LONG;
}

uint32_t batchText(uint16_t tag, size_t maxLength, const char* text)
{
    // The four extra bytes are the tag and the length, two bytes each. A text of 12 characters
    // therefore asks for 16 bytes.
    const size_t n = strnlen(text, maxLength);
    if (uint32_t r = batchRoom(4 + n))
        return r;
    return FN_AddStringTLVBuf(tag, static_cast<uint16_t>(maxLength), text) ? RESULT_FN_TOO_LONG : 0;
}

uint32_t batchKop(uint16_t tag, const uint8_t* money)
{
    if (uint32_t r = batchRoom(4 + 8))
        return r;
    return FN_AddTLBKop(tag, money) ? RESULT_FN_TOO_LONG : 0;
}

uint32_t batchByte(uint16_t tag, uint8_t value)
{
    if (uint32_t r = batchRoom(4 + 1))
        return r;
    return FN_AddTLVByte(tag, value) ? RESULT_FN_TOO_LONG : 0;
}

// A builder that needs up to `need` bytes (name and address, place).
uint32_t batchCall(size_t need, uint32_t (*add)())
{
    // The builder writes straight into the buffer, so `need` must be its largest possible size. If
    // it is too small, the item is refused instead of going into a new batch.
    if (uint32_t r = batchRoom(need))
        return r;
    return add() ? RESULT_FN_TOO_LONG : 0;
}

// These wrappers fix the argument of FN_AddNameAddress, since batchCall accepts a builder without
// parameters.
uint32_t addUserName() { return FN_AddNameAddress(1); }
uint32_t addAddress() { return FN_AddNameAddress(0); }

// Tag 1084: the user's additional requisite, name (1085) and value (1086).
uint32_t batchUserRequisite()
{
    const size_t name = strnlen(userExtraTagName, EXTRA_TAG_NAME_SIZE - 1);
    const size_t value = strnlen(userExtraTagValue, EXTRA_TAG_VALUE_SIZE - 1);
    // Room is taken for the whole compound tag at once. A send between its members would split it
    // and leave the outer length, filled in last, pointing into a new batch. A name of 5 and a
    // value of 10 characters need 4 + 4 + 5 + 4 + 10 = 27 bytes.
    if (uint32_t r = batchRoom(4 + 4 + name + 4 + value))
        return r;
    // Taken after batchRoom, which may have emptied the buffer and moved the place where the tag
    // begins.
    const uint16_t at = FNBufferSize;
    PutLE16(FNBuffer + at, FN_TAG_USER_REQUISITE);
    FNBufferSize = static_cast<uint16_t>(FNBufferSize + 4);
    FN_AddStringTLVBuf(FN_TAG_USER_REQUISITE_NAME, EXTRA_TAG_NAME_SIZE - 1, userExtraTagName);
    FN_AddStringTLVBuf(FN_TAG_USER_REQUISITE_VALUE, EXTRA_TAG_VALUE_SIZE - 1, userExtraTagValue);
    // The outer length covers both members with their headers but not its own four bytes. For a
    // name of 5 and a value of 10 characters it is 23.
    PutLE16(FNBuffer + at + 2, static_cast<uint16_t>(FNBufferSize - at - 4));
    return 0;
}

// ---- Pieces of the close ----

// The closing data of the open receipt reached the storage; a second close
// attempt after the storage refused the close itself sends them no more.
bool closeDataInStorage = false;

uint32_t sendCloseData()
{
    // Data of the receipt that the storage refused before: the receipt
    // cannot be completed; the host annuls it.
    if (uint32_t r = FN_DocDataResult(false))
        return r;
    const uint8_t ffd = GetFfdVersion();
    const bool autonomous = regMode(REG_MODE_AUTONOMOUS);
    batchBegin();
    // From here the first error sticks: each later step runs while r is zero, so the code returned
    // is that of the step that failed.
    uint32_t r = batchCall(4 + 2 * CONFIG_LINE_WIDTH, addUserName);
    if (!r)
        r = batchByte(FN_TAG_TAX_SYSTEM, TaxSystem);
    // FnCloseDoc sets this flag when the host gives a settlement place with the close. It is
    // cleared once used, so a later receipt does not send the place again by itself.
    if (!r && NeedSendReqs[4] && !autonomous) {
        r = batchCall(4 + CONFIG_SETTLEMENT_PLACE_WIDTH, FN_AddPaymentPlace);
        NeedSendReqs[4] = 0;
    }
    if (!r && regMode(REG_MODE_AUTOMATIC))
        r = batchText(FN_TAG_AUTOMAT_NUMBER, ATM_NO_SIZE - 1, ATMNo20);
    if (!r && CustAddress[0])
        r = batchText(FN_TAG_BUYER_CONTACT, CUST_ADDRESS_SIZE - 1, CustAddress);
    if (!r && Customer[0])
        r = batchText(FN_TAG_BUYER, CUSTOMER_SIZE - 1, Customer);
    if (!r && CustomerINN[0])
        r = batchText(FN_TAG_BUYER_INN, CUSTOMER_INN_SIZE - 1, CustomerINN);
    // Payment type 0 is cash. Types 1 to 12 are added into the one electronic sum, and types 13 to
    // 15 have tags of their own.
    if (!r)
        r = batchKop(FN_TAG_CASH_SUM, docNvr + DOCNVR_PAY_SUMS);
    if (!r && (CloseFlags & 0x01) && ffd < 3)
        r = batchByte(FN_TAG_INTERNET_MODE, 1);
    if (!r) {
        uint8_t electronic[8];
        int64_t sum = 0;
        for (size_t t = 1; t <= 12; ++t)
            sum += DocGetMoney(docNvr + DOCNVR_PAY_SUMS + 8 * t);
        DocPutMoney(electronic, sum);
        r = batchKop(FN_TAG_ELECTRONIC_SUM, electronic);
    }
    // The three tags have consecutive numbers, so type 13 takes FN_TAG_PREPAYMENT_SUM, type 14 the
    // next one and type 15 the one after it. Zero amounts are sent too.
    for (size_t t = 13; !r && t <= 15; ++t)
        r = batchKop(static_cast<uint16_t>(FN_TAG_PREPAYMENT_SUM + (t - 13)), docNvr + DOCNVR_PAY_SUMS + 8 * t);
    if (!r)
        r = batchCall(4 + 1, FN_AddFFDVersionTotal);
    if (!r && ffd >= 2 && !autonomous) {
        const std::string site = recordText(config + CONFIG_TAX_SITE, CONFIG_TAX_SITE_WIDTH);
        if (!site.empty())
            r = batchText(FN_TAG_FNS_SITE, CONFIG_TAX_SITE_WIDTH - 1, site.c_str());
        const std::string email = recordText(config + CONFIG_SENDER_EMAIL, CONFIG_LINE_WIDTH);
        if (!r && !email.empty())
            r = batchText(FN_TAG_SENDER_EMAIL, CONFIG_LINE_WIDTH - 1, email.c_str());
    }
    // Both texts must be present; a name without a value, or a value without a name, is left out.
    if (!r && userExtraTagName[0] && userExtraTagValue[0])
        r = batchUserRequisite();
    if (!r)
        r = FN_SendDataBuf();
    // Document data go out in the background: wait for their verdict. A
    // refusal of the close's own data is the close's, and a repeated close
    // sends that data again.
    if (!r)
        r = FN_DocDataResult(true);
    return r;
}

// What the core keeps of a receipt the storage completed.
void storageCompleted(uint32_t fd, uint32_t fpd, uint16_t receipt, char* info, size_t infoSize)
{
    CLOG(LOG_INFO, "receipt completed in the storage: FD %lu", static_cast<unsigned long>(fd));
    // The last-document record is saved before the counter. completedInStorage uses the number
    // saved here as a lower limit, so a receipt already recorded cannot pass as the result of a
    // later close.
    PutLE32(lastDocNvr + LASTDOC_DOC_NUMBER2, fd);
    PutLE32(lastDocNvr + LASTDOC_FD_NUMBER, fd);
    PutLE32(lastDocNvr + LASTDOC_FISCAL_SIGN, fpd);
    UpdateLastDocNVR();
    fiscalLine(info, infoSize, fd, fpd);
    // The counter holds the number of the next receipt: when the storage answers 41, it becomes
    // 42. In non-fiscal mode there is no such answer, and ZeroDocStatus raises the counter itself.
    PutLE32(nvr + NVR_RECEIPT_COUNTER, static_cast<uint32_t>(receipt) + 1);
    UpdateNVR();
}

// Receipt data that goes with the storage close, then the close itself.
// `closeAsked` tells whether the storage was asked to complete the receipt.
uint32_t CloseDocFN(char* info, size_t infoSize, uint32_t* fdOut, uint32_t* fpdOut, bool* closeAsked)
{
    *closeAsked = false;
    // A repeated close of the same receipt goes straight to FN_EndTicket. The flag lives in memory
    // and is dropped by clearState, so the next receipt sends its own data.
    if (!closeDataInStorage) {
        if (uint32_t r = sendCloseData())
            return r;
        closeDataInStorage = true;
    }
    *closeAsked = true;
    uint16_t receipt = 0;
    uint32_t fd = 0, fpd = 0;
    // The outputs are set after a success and otherwise keep the caller's values. The total is the
    // one stored in docNvr, so it has to be final by now.
    uint32_t r = FN_EndTicket(docNvr + DOCNVR_DATE, DocOperationType(docKind()), docNvr + DOCNVR_TOTAL, &receipt,
                              &fd, &fpd);
    if (r)
        return r;
    storageCompleted(fd, fpd, receipt, info, infoSize);
    *fdOut = fd;
    *fpdOut = fpd;
    return 0;
}

// The storage refused the close as a document it holds no longer: it may
// have completed this very receipt already, from a close that reached it
// twice. So it did when it holds no open document and its last one is a
// receipt newer than any it held before this close, of this receipt's
// operation, total and closing date and time. Then the close ends as if the
// storage had answered it.
bool completedInStorage(uint32_t fdBefore, char* info, size_t infoSize, uint32_t* fdOut, uint32_t* fpdOut)
{
    uint8_t fnDoc = 0;
    uint32_t last = 0;
    // I_CloseDoc does not ask for the status on a first attempt without the printer, and fdBefore
    // is then 0. In that case the number in the last-document record is the lower limit that
    // counts.
    if (FN_GetStatus(&fnDoc, nullptr, &last) != 0 || fnDoc != 0 || last <= fdBefore ||
        last <= GetLE32(lastDocNvr + LASTDOC_FD_NUMBER))
        return false;
    uint8_t type = 0, confirmed = 0, extra = 0;
    uint8_t data[FN_DOC_DATA_SIZE];
    uint16_t length = sizeof data;
    if (FN_GetDocArc(GetFfdVersion(), last, &type, &confirmed, &extra, data, &length) != 0)
        return false;
    // Date-time (5 bytes), document number, fiscal sign, operation, total (5 bytes).
    const uint8_t* date = docNvr + DOCNVR_DATE;
    // Puts the record's date into the order of the archive: byte 2 raised by 0x30, then bytes 1,
    // 0, 4 and 5. Byte 3 has no counterpart there. A byte 2 of 0x19 becomes 0x49.
    const uint8_t wireDate[5] = {static_cast<uint8_t>(date[2] + 0x30), date[1], date[0], date[4], date[5]};
    uint64_t total = 0;
    // The total lies in bytes 14 to 18, least significant first, so the loop starts from the top
    // byte. The bytes E8 03 00 00 00 give 1000. A record shorter than 19 bytes is not read here
    // and is rejected below.
    for (int i = 4; length >= 19 && i >= 0; --i)
        total = (total << 8) | data[14 + i];
    // The length is tested before the fields are read. The total in docNvr has two more decimal
    // digits than the archive's, hence the division: 100000 here matches 1000 there. The top bit
    // of the type is ignored in the comparison.
    if ((type & 0x7F) != 3 || length < 19 || GetLE32(data + 5) != last || std::memcmp(data, wireDate, 5) != 0 ||
        data[13] != DocOperationType(docKind()) ||
        static_cast<int64_t>(total) != DocGetMoney(docNvr + DOCNVR_TOTAL) / 100)
        return false;
    // The archive record is not used for the receipt number, so it comes from the current shift.
    // If that cannot be read, nothing has been stored yet and the close is reported as refused.
    uint8_t open = 0;
    uint16_t shift = 0, receipt = 0;
    if (FN_GetCurrShift(&open, &shift, &receipt) != 0)
        return false;
    const uint32_t fpd = GetLE32(data + 9);
    CLOG(LOG_WARN, "the storage had completed the receipt already: FD %lu", static_cast<unsigned long>(last));
    storageCompleted(last, fpd, receipt, info, infoSize);
    *fdOut = last;
    *fpdOut = fpd;
    return true;
}

// Waits until the printer has passed its test 20 times in a row.
void waitForPrinter()
{
    if (TestPrinter() == 0)
        return;
    // One failed test starts the count again, even after 19 good ones. This keeps a printer that
    // is just coming back from being used too early. The pause at the end is skipped when the
    // first test passes.
    int passed = 0;
    while (passed < 20) {
        if (TestPrinter() == 0)
            ++passed;
        else
            passed = 0;
    }
    Timer_Delay(300);
}

uint8_t printFailureAndReprint()
{
    // The wait comes first, or the warning could be lost on the same printer fault that spoiled
    // the receipt. The cut then separates the invalid piece from the reprint.
    waitForPrinter();
    LineFeed();
    CPrintWaring("СБОЙ ПРИ ПЕЧАТИ\r\nЧЕК НЕДЕЙСТВИТЕЛЕН\r\n");
    LineFeed();
    LineFeed();
    if (uint8_t r = PrintCut(0))
        return r;
    return reprintLastDoc();
}

void writeReplyText(const char* text)
{
    // The line from fiscalLine ends in CR and LF, which belong on paper but not in a reply field.
    // An empty text is still written, so the fields after it keep their places in non-fiscal mode.
    std::string t(text);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    WriteParam(t.c_str());
}

void writeReplyULong(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(v));
    WriteParam(buf);
}

// The receipt close: storage, reply, last-document record, closing block,
// shift accounting and cut.
uint8_t I_CloseDoc(uint16_t cutMode)
{
    // This copy is taken before the closing bit is added. The failure paths below restore the
    // state from it.
    const uint8_t state = docState();
    if ((state & DOC_PHASE_MASK) < DOC_PHASE_PAID)
        return refuse(1, EXT_NOT_PAID);
    // Checked before the storage is touched, so a refusal leaves the receipt paid and open, and
    // the host can still annul it.
    if (Was57)
        if (uint8_t r = AgentData_Validate(Data57))
            return r;

    // In non-fiscal mode these stay empty and zero: the reply carries an empty text and zeros, and
    // the closing block gets no fiscal line.
    char info[FN_INFO_TEXT_SIZE] = {0};
    uint32_t fd = 0, fpd = 0;
    if (fiscalMode()) {
        uint8_t fnDoc = 0;
        uint32_t lastFd = 0;
        // A closing bit that is already set means an earlier attempt ended without a known result.
        // The status then decides: an open storage document is closed again, while none means that
        // the receipt was completed and needs a reprint.
        const bool resumed = (state & DOC_CLOSING_BIT) != 0;
        if (!NoPrintDoc || resumed)
            if (uint32_t r = FN_GetStatus(&fnDoc, nullptr, &lastFd))
                return static_cast<uint8_t>(r);
        if (!resumed || fnDoc != 0) {
            // First attempt, or the storage still holds the receipt open.
            if (!resumed) {
                docNvr[DOCNVR_STATE] = static_cast<uint8_t>(state | DOC_CLOSING_BIT);
                // The storage takes the receipt only once the record says so.
                if (!UpdateDocNVR()) {
                    // The file was not written, so memory goes back to the old state. Otherwise a
                    // retry would look like a resumed close although the storage was not asked.
                    docNvr[DOCNVR_STATE] = state;
                    return RESULT_FATAL;
                }
            }
            bool closeAsked = false;
            uint32_t r = CloseDocFN(info, sizeof info, &fd, &fpd, &closeAsked);
            if (r && closeAsked && r == FN_ERR_EXCHANGE) {
                // The link failed while the storage was completing the
                // receipt: whether it did is unknown. The close stays begun,
                // so the next close asks the storage and completes or
                // reprints the receipt, counting it once.
                FatalStatus |= FATAL_FN;
                closeLeftFatal = true;
                if (!NoPrintDoc)
                    PrintErrFN(r);
                return static_cast<uint8_t>(r);
            }
            if (r == FN_ERR_MODULE + FN_CODE_STATE && completedInStorage(lastFd, info, sizeof info, &fd, &fpd))
                r = 0;
            if (r) {
                // The close did not happen. With the bit removed, FnAnnulDoc accepts the document
                // again and a retry counts as a first attempt.
                docNvr[DOCNVR_STATE] = static_cast<uint8_t>(state & ~DOC_CLOSING_BIT);
                if (r == FN_MODULE_FAILURE) {
                    FatalStatus |= FATAL_FN;
                    // Keeps the last storage number from before the close for AnnulDocPw. If the
                    // storage shows a higher number at the next start, it completed the receipt in
                    // spite of the error.
                    PutLE32(docNvr + DOCNVR_FN_LAST_DOC, lastFd);
                }
                UpdateDocNVR();
                if (!NoPrintDoc)
                    PrintErrFN(r);
                return static_cast<uint8_t>(r);
            }
        } else {
            // The storage completed the receipt before: reprint it from the archive.
            if (uint8_t r = reprintLastDoc())
                return r;
            if (uint32_t r = GetFHash(lastFd, &fpd, info))
                return static_cast<uint8_t>(r);
            fd = lastFd;
            if (!NoPrintDoc) {
                LineFeed();
                LineFeed();
            }
        }
        // The receipt is settled with the storage: a lost answer of its close
        // no longer stands between the core and the storage.
        if (closeLeftFatal) {
            FatalStatus &= static_cast<uint16_t>(~FATAL_FN);
            closeLeftFatal = false;
        }
    }

    writeReplyText(info);
    writeReplyULong(fd);
    writeReplyULong(fpd);
    WriteParamUS(GetLE16(lastDocNvr + LASTDOC_SHIFT));
    // The receipt is already complete, so a failed query must not fail the command. The reply then
    // carries 0 as the storage's shift number.
    uint16_t fnShift = 0;
    if (fiscalMode()) {
        uint8_t open = 0;
        uint16_t receipt = 0;
        if (FN_GetCurrShift(&open, &fnShift, &receipt) != 0)
            fnShift = 0;
    }
    WriteParamUS(fnShift);
    WriteParam(GetDateString(docNvr + DOCNVR_DATE));
    WriteParam(GetTimeString(docNvr + DOCNVR_DATE + 4));
    const uint8_t endKind = DocIsIncome(state) ? DOC_SALE : docKind();
    EPrintCloseDoc(endKind, docNvr + DOCNVR_DATE, info);
    // This has to come before CloseCounters. It copies the kind and the numbers of the document,
    // which ZeroDocStatus is about to clear or raise.
    SetLastDoc(fd, fpd);
    char uuid[UUID_TEXT_SIZE];
    Uuid_GetUuid(uuid);
    WriteParam(uuid);

    // By now the storage has its data, so with format 3 this bit affects the printout alone;
    // sendCloseData sends the internet tag below format 3.
    if (GetFfdVersion() == 3 && regMode(REG_MODE_INTERNET))
        CloseFlags |= 0x01;
    DocPrint.internet = (CloseFlags & 0x01) != 0;

    if (!NoPrintDoc) {
        if (DPrintCloseDoc(endKind, docNvr + DOCNVR_DATE, info[0] ? info : nullptr, CLOSE_WITH_QR | CLOSE_WITH_TAX_SITE)) {
            // What is on the paper is not a valid receipt: say so and print
            // the receipt again from the storage.
            if (uint8_t r = printFailureAndReprint())
                return r;
        }
    }
    // Counted after the paper is done. If power fails during printing of a fiscal receipt, the
    // closing bit is still saved, and AnnulDocPw reprints the receipt and counts it then.
    CloseCounters();
    CustAddress[0] = '\0';
    DocPrint.custAddress.clear();
    // The cut comes after the accounting, so a cutter fault is reported to the host but leaves the
    // document finished and counted.
    if (!NoPrintDoc && cutMode != CUT_MODE_NO_CUT)
        return PrintCut(0);
    return 0;
}

uint8_t closeServiceDoc(uint16_t cutMode)
{
    if (PrintRecMode) {
        if (uint8_t r = DPrintCloseServiceDoc(docNvr + DOCNVR_DATE, DocCopy_ArchivedNumber()))
            return r;
        EPrintCloseServiceDoc(docNvr + DOCNVR_DATE);
        // The cut mode works differently in the two branches. A printed document gets the call in
        // both cases, and mode 1 turns it into CUT_NO_CUT. A document without a body is cut in
        // mode 0 and left alone otherwise.
        if (uint8_t r = PrintCut(cutMode == 1 ? CUT_NO_CUT : 0))
            return r;
    } else if (cutMode == 0) {
        if (uint8_t r = PrintCut(0))
            return r;
    }
    FnCloseCopy();
    // ZeroDocStatus is not used here: a service document raises the document number but not the
    // number within the shift, and FnOpenDoc did not set NVR_DOC_OPEN for it.
    docNvr[DOCNVR_STATE] = 0;
    docNvr[1] = 0;
    UpdateDocNVR();
    addLE32(NVR_DOC_NUMBER, 1);
    UpdateNVR();
    return 0;
}

uint8_t closeCashDoc(bool deposit)
{
    if (uint8_t r = PrintTotal())
        return r;
    const int64_t cash = DocGetMoney(nvr + NVR_CASH);
    const int64_t sum = DocGetMoney(DocSum);
    // The expected drawer amount is needed for the printed line before the counters change. A
    // withdrawal of 7000 from 5000 shows 0 rather than a negative amount, and the stored value
    // below is limited in the same way.
    int64_t after = deposit ? cash + sum : cash - sum;
    if (after < 0)
        after = 0;
    if (PrintRecMode) {
        if (!(config[CONFIG_DOC_OPTIONS] & CFG11_NO_CASH_LINE)) {
            uint8_t amount[8];
            DocPutMoney(amount, after);
            if (uint8_t r = DPrintCash(amount))
                return r;
            EPrintCash(amount);
        }
        if (uint8_t r = DPrintCloseCashDoc(docNvr + DOCNVR_DATE))
            return r;
    }
    // The journal got the opening record printed or not, so it always gets
    // the closing one; otherwise the document would never reach its index.
    EPrintCloseCashDoc(docNvr + DOCNVR_DATE);
    if (PrintRecMode)
        if (uint8_t r = PrintCut(0))
            return r;
    // A cash document has no storage number or fiscal sign, so both are recorded as zero.
    SetLastDoc(0, 0);
    const uint8_t amounts = docNvr[DOCNVR_PAY_COUNTS];
    if (deposit) {
        addLE16(NVR_CASH_IN_COUNT, 1);
        addLE16(NVR_CASH_IN_AMOUNTS, amounts);
        addMoney(nvr + NVR_CASH_IN_TOTAL, sum);
        addMoney(nvr + NVR_CASH, sum);
    } else {
        addLE16(NVR_CASH_OUT_COUNT, 1);
        addLE16(NVR_CASH_OUT_AMOUNTS, amounts);
        addMoney(nvr + NVR_CASH_OUT_TOTAL, sum);
        DocPutMoney(nvr + NVR_CASH, cash - sum < 0 ? 0 : cash - sum);
    }
    // Saves the cash counters changed above in the same write as the new document number, so a
    // restart finds either both or neither.
    ZeroDocStatus();
    return 0;
}

// Cancels a document the storage is forming; false when the storage failed.
bool breakStorageDocument()
{
    uint8_t fnDoc = 0;
    if (FN_GetStatus(&fnDoc, nullptr, nullptr) != 0)
        return false;
    // With no open storage document no cancel is sent and the result is still true. Callers may
    // therefore use this without knowing whether the storage started a document.
    if (fnDoc != 0 && FN_Break() != 0)
        return false;
    return true;
}

void clearState()
{
    // Without this the next receipt would skip sendCloseData and be completed without its closing
    // data.
    closeDataInStorage = false;
    docNvr[DOCNVR_STATE] = 0;
    docNvr[1] = 0;
    PutLE32(docNvr + DOCNVR_FN_LAST_DOC, 0);
    UpdateDocNVR();
    DocFormMode = 0;
}

void lastDocAnnulled()
{
    // SetLastDoc stores the kind of the document and saves it, so the type is zeroed afterwards
    // and the record saved again. Call this before ZeroDocStatus, while the numbers are still
    // those of the annulled document.
    SetLastDoc(0, 0);
    lastDocNvr[LASTDOC_TYPE] = 0;
    UpdateLastDocNVR();
}

// Total of a receipt with its pending position, unless that is negative.
void enterPendingTotal()
{
    uint8_t total[8];
    // Adds the amount in LastMoney to the stored total but leaves LastMoney as it is. A negative
    // result changes and saves nothing.
    GetDocTotal(total);
    if (DocGetMoney(total) >= 0) {
        std::memcpy(docNvr + DOCNVR_TOTAL, total, 8);
        UpdateDocNVR();
    }
}

bool finishedBeforeFailure()
{
    const uint32_t mark = GetLE32(docNvr + DOCNVR_FN_LAST_DOC);
    // Finishing document 41 saves the complement of 42, 0xFFFFFFD5. If `nvr` already holds 42, the
    // values match and the document is counted. If it still holds 41, whose complement is
    // 0xFFFFFFD6, they differ and recovery goes on. Zero means that no mark was written.
    return mark != 0 && mark == ~GetLE32(nvr + NVR_DOC_NUMBER);
}

// The end of the recovery: a receipt or cash document annulled at power-up.
void annulAtPowerUp()
{
    // This flag is set for receipts and cash documents. A service document shows in the state byte
    // alone and goes to the branch below, which raises no number.
    if (nvr[NVR_DOC_OPEN]) {
        if (DocIsReceipt(docState()) && !(config[CONFIG_CASH_OPTIONS] & CFG14_POWER_ANNUL_UNCOUNTED)) {
            addMoney(nvr + NVR_ANNULLED_TOTAL, DocGetMoney(docNvr + DOCNVR_TOTAL));
            addLE16(NVR_ANNULLED_COUNT, 1);
        }
        // Only the paper depends on the printer; the document is annulled and counted even when
        // the test fails.
        if (TestPrinter() == 0) {
            uint8_t now[DATE_TIME_SIZE];
            DateTime_Get(now);
            CPrintWaring(regMode(REG_MODE_BSO) ? "  БСО АННУЛИРОВАН\r\n" : "  ЧЕК АННУЛИРОВАН\r\n");
            CPrintF("      ПРИ ВКЛЮЧЕНИИ ЭЛЕКТРОПИТАНИЯ\r\n");
            PrintProperties();
            PrintEndLogo(now, 0, GetLE16(nvr + NVR_SHIFT_NUMBER));
            PrintCut(CUT_NO_HEADER);
        }
        lastDocAnnulled();
        ZeroDocStatus();
    } else if (docState() != 0) {
        clearState();
        if (TestPrinter() == 0)
            PrintCut(CUT_NO_HEADER);
    }
}

// Reads a text field that counts as empty when it is too long.
void readTextOrEmpty(char* text, uint16_t maxLen)
{
    // For parameters that may be left out: a read error becomes an empty text, and the caller
    // decides whether an empty value is acceptable.
    if (ReadParamStringOrEmpty(text, maxLen) != 0)
        text[0] = '\0';
}

} // namespace

// ---- Small operations ----

int64_t DocGetMoney(const uint8_t* p)
{
    // Byte 7 is the most significant. The bytes 10 27 followed by zeros give 10000, and eight
    // bytes of FF give -1. Collecting in an unsigned value keeps the shifts well defined for
    // negative amounts.
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

void DocPutMoney(uint8_t* p, int64_t v)
{
    uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(u);
        u >>= 8;
    }
}

int64_t DocRound2(int64_t v)
{
    // FixRound works in place on the eight-byte form, so the value is stored, rounded and read
    // back.
    uint8_t b[8];
    DocPutMoney(b, v);
    FixRound(b, 2);
    return DocGetMoney(b);
}

uint8_t DocOperationType(uint8_t kind)
{
    switch (kind) {
    case DOC_SALE: return 1;
    case DOC_SALE_RETURN: return 2;
    case DOC_PURCHASE: return 3;
    case DOC_PURCHASE_RETURN: return 4;
    // Cash and service documents have no operation in the storage and give 0.
    default: return 0;
    }
}

uint8_t DocPacketModeCheck()
{
    if (!(DocFormMode & 0x02))
        return 0;
    // Once this bit is set, the calls that follow in the packet are refused. FnCloseDoc reports
    // the error once and clears the bit; a new open or DocFunc_Reset clears it as well.
    if (ReturnFlag & 0x02) {
        CLOG(LOG_WARN, "Packet mode last err");
        return 1;
    }
    ReturnFlag |= 0x01;
    return 0;
}

uint8_t GetDocStatus() { return docNvr[DOCNVR_STATE]; }

void GetDocTotal(uint8_t* total)
{
    if (!DocIsReceipt(docState())) {
        std::memset(total, 0, 8);
        return;
    }
    // The stored total does not yet contain the pending position, so its amount is added here.
    // docNvr is left unchanged.
    DocPutMoney(total, DocGetMoney(docNvr + DOCNVR_TOTAL) + DocGetMoney(LastMoney));
}

void SetLastDoc(uint32_t fd, uint32_t fpd)
{
    lastDocNvr[LASTDOC_TYPE] = docKind();
    lastDocNvr[1] = 0;
    std::memcpy(lastDocNvr + LASTDOC_SHIFT, nvr + NVR_SHIFT_NUMBER, 2);
    std::memcpy(lastDocNvr + LASTDOC_SHIFT_DOC_NUMBER, nvr + NVR_SHIFT_DOC_NUMBER, 4);
    std::memcpy(lastDocNvr + LASTDOC_DOC_NUMBER, nvr + NVR_DOC_NUMBER, 4);
    std::memcpy(lastDocNvr + LASTDOC_RECEIPT_COUNTER, nvr + NVR_RECEIPT_COUNTER, 4);
    std::memcpy(lastDocNvr + LASTDOC_TOTAL, docNvr + DOCNVR_TOTAL, 8);
    std::memcpy(lastDocNvr + LASTDOC_DISCOUNTS, docNvr + DOCNVR_DISCOUNTS, 8);
    std::memcpy(lastDocNvr + LASTDOC_MARKUPS, docNvr + DOCNVR_MARKUPS, 8);
    std::memcpy(lastDocNvr + LASTDOC_DOC_NUMBER2, nvr + NVR_DOC_NUMBER, 4);
    PutLE32(lastDocNvr + LASTDOC_FISCAL_SIGN, fpd);
    PutLE32(lastDocNvr + LASTDOC_FD_NUMBER, fd);
    UpdateLastDocNVR();
}

void ZeroDocStatus()
{
    // The mark is made from the number the document counter is about to get, so it must be saved
    // first. If power fails before `nvr` is written, the old number does not match the mark. After
    // clearState the mark is gone again.
    const uint32_t next = GetLE32(nvr + NVR_DOC_NUMBER) + 1;
    PutLE32(docNvr + DOCNVR_FN_LAST_DOC, ~next);
    UpdateDocNVR();
    PutLE32(nvr + NVR_DOC_NUMBER, next);
    // In fiscal mode storageCompleted has already set this counter from the storage's answer, and
    // raising it here would skip a number.
    if (NonFiscalMode())
        addLE32(NVR_RECEIPT_COUNTER, 1);
    addLE32(NVR_SHIFT_DOC_NUMBER, 1);
    nvr[NVR_DOC_OPEN] = 0;
    UpdateNVR();
    clearState();
}

void CloseCounters()
{
    const uint8_t* paySums = docNvr + DOCNVR_PAY_SUMS;
    const uint8_t* payCounts = docNvr + DOCNVR_PAY_COUNTS;
    const int64_t cash = DocGetMoney(paySums);
    const uint8_t kind = docKind();
    // These are offsets into `nvr`, and 0 means that the kind has no such counter. Purchases and
    // their returns have payment sums but no payment counts, taxes, discounts, markups or
    // department totals.
    size_t countAt = 0, counts = 0, sums = 0, taxes = 0, discounts = 0, markups = 0, deps = 0;
    int64_t cashSign = 0;
    switch (kind) {
    case DOC_SALE:
        countAt = NVR_SALES_COUNT, counts = NVR_SALES_PAY_COUNTS, sums = NVR_SALES_SUMS, taxes = NVR_SALES_TAXES;
        discounts = NVR_SALES_DISCOUNTS, markups = NVR_SALES_MARKUPS, deps = NVR_DEPT_SALES, cashSign = 1;
        break;
    case DOC_SALE_RETURN:
        countAt = NVR_RETURNS_COUNT, counts = NVR_RETURNS_PAY_COUNTS, sums = NVR_RETURNS_SUMS,
        taxes = NVR_RETURNS_TAXES;
        discounts = NVR_RETURNS_DISCOUNTS, markups = NVR_RETURNS_MARKUPS, deps = NVR_DEPT_RETURNS, cashSign = -1;
        break;
    case DOC_PURCHASE:
        countAt = NVR_PURCHASES_COUNT, sums = NVR_PURCHASE_SUMS, cashSign = -1;
        break;
    case DOC_PURCHASE_RETURN:
        countAt = NVR_PURCHASE_RETURNS_COUNT, sums = NVR_PURCHASE_RETURN_SUMS, cashSign = 1;
        break;
    default:
        break;
    }
    if (countAt) {
        addLE16(countAt, 1);
        for (size_t t = 0; t < PAYMENT_TYPES; ++t) {
            if (counts)
                addLE16(counts + 2 * t, payCounts[t]);
            addMoney(nvr + sums + 8 * t, DocGetMoney(paySums + 8 * t));
        }
        // Payment type 0 also moves the drawer: sales and purchase returns bring cash in, sale
        // returns and purchases take it out. A sale return with 300 in cash turns 1000 in the
        // drawer into 700.
        addMoney(nvr + NVR_CASH, cashSign * cash);
    }
    if (taxes) {
        for (size_t r = 0; r < TAX_RATES; ++r) {
            const uint8_t* amount = docNvr + DOCNVR_TAX_SUMS + 8 * r;
            // Rates 2 and 3 are counted by their turnover, which docNvr keeps in separate fields;
            // the other rates use the tax sums.
            if (r == 2)
                amount = docNvr + DOCNVR_TURNOVER_TAX2;
            else if (r == 3)
                amount = docNvr + DOCNVR_TURNOVER_TAX3;
            addMoney(nvr + taxes + 8 * r, DocGetMoney(amount));
        }
        addMoney(nvr + discounts, DocGetMoney(docNvr + DOCNVR_DISCOUNTS));
        addMoney(nvr + markups, DocGetMoney(docNvr + DOCNVR_MARKUPS));
        for (size_t d = 0; d < DEPARTMENTS; ++d)
            addMoney(nvr + deps + 8 * d, DocGetMoney(DocDepMoney[d]));
    }
    std::memcpy(nvr + NVR_LAST_OP_DATE, docNvr + DOCNVR_DATE, DATE_RECORD_SIZE);
    // The counters reach the file together with the document number.
    ZeroDocStatus();
}

void PrintErrFN(uint32_t code)
{
    // A lost link has its own text, since a number would tell the cashier little. Other codes
    // print their low six bits, so 0x43 appears as 3.
    if (code == RESULT_FN_NO_LINK || code == RESULT_FN_EXCHANGE)
        CPrintF(" НЕТ СВЯЗИ С ФН,");
    else
        CPrintF(" ОШИБКА ФН %d,", static_cast<int>(code & 63));
    CPrintF("    ОПЕРАЦИЯ ОТМЕНЕНА\r\n\n");
}

uint32_t GetFHash(uint32_t fd, uint32_t* fpd, char* text)
{
    uint8_t type = 0, confirmed = 0, extra = 0;
    uint8_t data[FN_DOC_DATA_SIZE];
    uint16_t length = sizeof data;
    const uint32_t r = FN_GetDocArc(GetFfdVersion(), fd, &type, &confirmed, &extra, data, &length);
    if (r)
        return r;
    // Date-time (5 bytes), document number and fiscal sign follow.
    if ((type & 0x7F) == 3 && length >= 13 && GetLE32(data + 5) == fd) {
        *fpd = GetLE32(data + 9);
        fiscalLine(text, FN_INFO_TEXT_SIZE, fd, *fpd);
    }
    return 0;
}

void DocFunc_SetLastDocReprint(uint8_t (*reprint)()) { lastDocReprint = reprint; }

void FnSetDocFormMode(uint8_t mode) { DocFormMode = mode; }

uint8_t FnGetDocFormMode() { return DocFormMode; }

// ---- Commands ----

uint8_t FnOpenDoc()
{
    if (CheckHeader())
        return 1;
    // Restored counters have to be settled by a shift close before a new document may add to them.
    if (nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_RESTORED_BIT)
        return RESULT_CLOSE_SHIFT;

    // The parameters are read in a fixed order: mode, then department and cashier for a receipt,
    // then number, tax system and address lines. A read moved or left out shifts the values after
    // it.
    uint16_t mode = 0;
    if (uint8_t r = ReadParamUShort(&mode, 1))
        return refuse(r, EXT_MODE);
    LetterTax = 0;
    DocPrint = DocPrintState();
    ReturnFlag = 0;
    PrintRecMode = (mode & MODE_NO_PRINT) ? 0 : 1;
    NoPrintDoc = (mode & MODE_NO_PRINTER) ? 1 : 0;
    if (NoPrintDoc)
        PrintRecMode = 0;
    AddPosPrint = (mode & MODE_NO_POSITION_LINES) ? 0 : 1;
    if (!NoPrintDoc)
        if (uint8_t r = TestPrinter())
            return r;

    const uint8_t kind = mode & DOC_KIND_MASK;
    // Service documents may still be printed when the storage archive is closed or the storage is
    // not yet fiscal.
    if (kind != DOC_SERVICE) {
        if (Status & STATUS_ARCHIVE_CLOSED)
            return refuse(1, EXT_ARCHIVE_CLOSED);
        if ((Status & STATUS_FN_NOT_FISCAL) && !(Status & STATUS_NOT_FISCAL))
            return refuse(1, EXT_FN_NOT_FISCAL);
    }
    uint8_t now[DATE_TIME_SIZE];
    DateTime_Get(now);
    if (kind < DOC_SERVICE || kind > DOC_PURCHASE_RETURN)
        return refuse(3, EXT_MODE);
    std::memcpy(docNvr + DOCNVR_DATE, now, DATE_RECORD_SIZE);

    if (kind == DOC_SERVICE) {
        if (PrintRecMode) {
            if (uint8_t r = PrintHead(1))
                return r;
            if (uint8_t r = DPrintOpenServiceDoc(0, OperatorS, 1, GetLE32(nvr + NVR_DOC_NUMBER), now))
                return r;
            EPrintOpenServiceDoc();
        } else if (nTypeKKM == 57 && !NoPrintDoc) {
            PrintCut(0);
        }
        addLE16(NVR_SERVICE_COUNT, 1);
        UpdateNVR();
    } else {
        const bool receipt = DocIsReceipt(kind);
        const bool cashDoc = !receipt;
        uint16_t dep = 1;
        if (receipt) {
            if (nvr[NVR_SHIFT_STATE] & NVR_SHIFT_CLOSING_BIT)
                return RESULT_CLOSE_SHIFT;
            if (uint8_t r = ReadParamUShort(&dep, 0))
                return refuse(r, EXT_DEPARTMENT);
            if (dep > 99)
                return refuse(3, EXT_DEPARTMENT);
            if (dep == 0)
                dep = 1;
            // The name is read into a buffer 16 bytes longer than OperatorS and then cut to fit,
            // so a slightly long name is shortened.
            char name[OPERATOR_NAME_SIZE + 16] = {0};
            char inn[OPERATOR_INN_SIZE] = {0};
            if (uint8_t r = ReadParamOperINN(inn, name))
                return refuse(r, EXT_CASHIER);
            if (name[0] == '\0' && !regMode(REG_MODE_AUTOMATIC))
                return refuse(3, EXT_CASHIER);
            std::snprintf(OperatorS, sizeof OperatorS, "%s", name);
            std::snprintf(OperINN, sizeof OperINN, "%s", inn);
            // Exactly 86400 seconds is still accepted. The cashier is read before this point
            // because an automatic close needs the name and INN, as does the new shift. Once the
            // closed shift leaves a zero state, the check below opens the next one within the same
            // command.
            if ((nvr[NVR_SHIFT_STATE] & NVR_SHIFT_OPEN_BIT) &&
                CmpDateTime(now, nvr + NVR_SHIFT_OPEN_DATE) > static_cast<int32_t>(SHIFT_SECONDS)) {
                if (!(config[CONFIG_DOC_OPTIONS] & CFG11_AUTO_SHIFT_CLOSE))
                    return RESULT_SHIFT_24H;
                if (uint8_t r = CloseShift(0x21, OperatorS, OperINN))
                    return r;
            }
            DiscInDoc = 0;
            numOfAddedPositionsInDoc = 0;
            Was57 = 0;
            std::memset(Data57, 0, sizeof Data57);
            std::memset(SingleReqs, 0, sizeof SingleReqs);
            if (nvr[NVR_SHIFT_STATE] == 0)
                if (uint8_t r = DoOpenShift(now, OperatorS, OperINN))
                    return r;
        }

        PutLE16(docNvr + DOCNVR_DEPARTMENT, dep);
        docNvr[DOCNVR_DEPARTMENT_LOW] = static_cast<uint8_t>(dep);
        docNvr[DOCNVR_DEPARTMENT_LOW + 1] = 0;
        uint32_t number = 0;
        if (uint8_t r = ReadParamLong(&number, 0))
            return refuse(r, EXT_DOC_NUMBER);
        // Changed in memory here and saved with NVR_DOC_OPEN further down. It must be set before
        // printedNumber is read, which goes to the paper and the journal.
        if (config[CONFIG_DOC_OPTIONS] & CFG11_EXTERNAL_NUMBERS)
            PutLE32(nvr + NVR_RECEIPT_COUNTER, number);
        uint16_t system = 0;
        if (uint8_t r = ReadParamUShort(&system, 0))
            return refuse(r, EXT_TAX_SYSTEM);
        // An empty parameter and an explicit 0 both read as 0, so the text itself decides whether
        // the default tax system is used.
        if (Param[0] == '\0')
            system = GetDefaultTaxSystem();
        // Limits the shift that follows to bits 0 to 5; system 2 becomes 0x04. The registered
        // systems are a mask of the same form and are checked in fiscal mode only.
        if (system >= 6)
            return refuse(3, EXT_TAX_SYSTEM);
        if (fiscalMode() && !(Reg[REGIST_TAX_SYSTEMS] & (1u << system)))
            return refuse(3, EXT_TAX_SYSTEM);
        TaxSystem = static_cast<uint8_t>(1u << system);
        DocPrint.taxSystem = TaxSystem;
        if (NeedSendReqs[0]) {
            // Per-document texts: the dispatcher clears them after the command.
            char line[CONFIG_LINE_WIDTH] = {0};
            if (uint8_t r = ReadParamStringAndClear(line, CONFIG_LINE_WIDTH - 1))
                return refuse(r, EXT_ADDRESS);
            copyText(config + CONFIG_ADDRESS_LINE1, CONFIG_LINE_WIDTH, line);
            if (uint8_t r = ReadParamStringOrEmpty(line, CONFIG_LINE_WIDTH - 1))
                return refuse(r, EXT_ADDRESS);
            copyText(config + CONFIG_ADDRESS_LINE2, CONFIG_LINE_WIDTH, line);
        }

        if (!NoPrintDoc)
            if (uint8_t r = PrintHead(1))
                return r;
        const uint32_t printedNumber = GetLE32(nvr + NVR_RECEIPT_COUNTER);
        if (PrintRecMode) {
            for (size_t i = 0; i < EXTRA_HEADER_LINE_COUNT; ++i) {
                const std::string line =
                    recordText(Extra + EXTRA_HEADER_LINES + i * EXTRA_LINE_WIDTH, EXTRA_LINE_WIDTH);
                if (!line.empty())
                    if (uint8_t r = PrintM(Design[DESIGN_ATTRIBUTES], true, line.c_str()))
                        return r;
            }
            if (uint8_t r = DPrintOpenDoc(kind, 0, OperatorS, dep, printedNumber, now))
                return r;
            EPrintOpenDoc(kind, 0, OperatorS, dep, printedNumber, now);
        } else {
            // The journal gets an opening record even without a printed body, and the added type
            // bit marks it as such.
            EPrintOpenDoc(static_cast<uint8_t>(kind | EJ_TYPE_NO_BODY), 0, OperatorS, dep, printedNumber, now);
        }

        if (receipt && fiscalMode()) {
            if (uint32_t r = FN_StartTicket(now, 0))
                return static_cast<uint8_t>(r);
            // The storage now has a document open although the state byte is not written yet.
            // After an error return FnAnnulDoc can still cancel it, because it asks the storage
            // itself before it looks at NVR_DOC_OPEN.
            batchBegin();
            uint32_t r = 0;
            if (GetFfdVersion() >= 2 && NeedSendReqs[0])
                r = batchCall(4 + 2 * CONFIG_LINE_WIDTH + REGIST_ADDRESS1_CONT_WIDTH + REGIST_ADDRESS2_CONT_WIDTH,
                              addAddress);
            if (!r && NeedSendReqs[1])
                r = batchCall(4 + CONFIG_SETTLEMENT_PLACE_WIDTH, FN_AddPaymentPlace);
            if (!r && !regMode(REG_MODE_AUTOMATIC))
                r = batchText(FN_TAG_CASHIER, OPERATOR_NAME_SIZE - 1, OperatorS);
            if (!r && OperINN[0])
                r = batchText(FN_TAG_CASHIER_INN, OPERATOR_INN_SIZE - 1, OperINN);
            if (!r)
                r = FN_SendDataBuf();
            if (r)
                return static_cast<uint8_t>(r);
        }

        DocPositions_ResetDocument();
        std::memset(docNvr + DOCNVR_TOTAL, 0, 8);
        std::memset(docNvr + DOCNVR_PAY_SUMS, 0, 8 * PAYMENT_TYPES);
        std::memset(docNvr + DOCNVR_PAY_COUNTS, 0, PAYMENT_TYPES);
        std::memset(docNvr + DOCNVR_TAX_SUMS, 0, 8 * TAX_RATES);
        std::memset(docNvr + DOCNVR_DISCOUNTS, 0, 16);
        std::memset(docNvr + DOCNVR_TAX_POSITIONS, 0, 2 * TAX_RATES);
        std::memset(docNvr + DOCNVR_TURNOVER_TAX2, 0, 16);
        std::memset(DocDepMoney, 0, sizeof DocDepMoney);
        std::memset(DocSum, 0, 8);
        std::memset(DocQty, 0, 8);
        // Saved before the state byte. If power fails between the two saves, annulAtPowerUp goes
        // by this flag and still ends the document.
        nvr[NVR_DOC_OPEN] = 1;
        UpdateNVR();
        if (cashDoc && (config[CONFIG_DOC_OPTIONS2] & CFG13_DRAWER))
            Drawer_Open(DRAWER_PULSE_MS);
    }

    // Written last, so an error above returns without marking the new document as open. Zeroing
    // the storage number also removes a leftover mark that AnnulDocPw would otherwise take into
    // account.
    docNvr[DOCNVR_STATE] = static_cast<uint8_t>(kind + DOC_PHASE_ENTRY);
    docNvr[1] = 0;
    PutLE32(docNvr + DOCNVR_FN_LAST_DOC, 0);
    UpdateDocNVR();
    ExciseSumNeedPaymentFlag = 0;
    ClearAddPosData();
    positionsWithCodeCurrentCount = 0;
    // Packet mode starts after a successful open, so a refused open does not leave later commands
    // in it.
    if (mode & MODE_PACKET)
        DocFormMode = 2;
    return 0;
}

uint8_t FnCloseDoc()
{
    if ((DocFormMode & 0x02) && (ReturnFlag & 0x02)) {
        ReturnFlag = static_cast<uint16_t>((ReturnFlag & ~0x02) | 0x01);
        return 1;
    }
    if (docState() == 0)
        return refuse(1, EXT_NO_DOCUMENT);
    // The closing time replaces the opening time in the record. The same value goes to the
    // storage, the reply and the printout.
    DateTime_Get(docNvr + DOCNVR_DATE);
    if (!NoPrintDoc)
        if (uint8_t r = TestPrinter())
            return r;

    uint16_t cutMode = 0;
    ReadParamUShort(&cutMode, 0);
    char address[CUST_ADDRESS_SIZE] = {0};
    if (uint8_t r = ReadParamStringOrEmpty(address, CUST_ADDRESS_SIZE - 1))
        return refuse(r, EXT_BUYER_ADDRESS);
    const size_t addressLength = std::strlen(address);
    const char* at = std::strchr(address, '@');
    // The sign @ must have at least one character on both sides: "a@b" passes as an e-mail, while
    // "@b" is checked as a phone. An empty address is accepted.
    const bool email = at && at != address && at != address + addressLength - 1;
    if (addressLength && !email && OnlyPhone(address) != 0)
        return refuse(3, EXT_BUYER_ADDRESS);
    std::snprintf(CustAddress, sizeof CustAddress, "%s", address);
    uint16_t flags = 0;
    if (ReadParamUShort(&flags, 0) != 0)
        flags = 0;
    CloseFlags = static_cast<uint8_t>(flags);

    const uint8_t kind = docKind();
    if (kind != DOC_SERVICE) {
        const bool autonomous = regMode(REG_MODE_AUTONOMOUS);
        char place[CONFIG_SETTLEMENT_PLACE_WIDTH] = {0};
        // This text and the two optional ones below are read even when their values will not be
        // used, because the parameters after them are found by position.
        readTextOrEmpty(place, CONFIG_SETTLEMENT_PLACE_WIDTH - 1);
        if (!autonomous && fiscalMode()) {
            if (place[0]) {
                copyText(config + CONFIG_SETTLEMENT_PLACE, CONFIG_SETTLEMENT_PLACE_WIDTH, place);
                NeedSendReqs[4] = 1;
            } else if (NeedSendReqs[1]) {
                return refuse(3, EXT_NO_PLACE);
            }
        }
        char senderEmail[CONFIG_LINE_WIDTH] = {0};
        readTextOrEmpty(senderEmail, CONFIG_LINE_WIDTH - 1);
        if (NeedSendReqs[3]) {
            if (int r = CheckEmail(senderEmail))
                return refuse(static_cast<uint8_t>(r), EXT_EMAIL);
            copyText(config + CONFIG_SENDER_EMAIL, CONFIG_LINE_WIDTH, senderEmail);
        }
        char automat[ATM_NO_SIZE] = {0};
        readTextOrEmpty(automat, ATM_NO_SIZE - 1);
        if (NeedSendReqs[2]) {
            char first[ATM_FIRST_PART + 1] = {0};
            // The number is split over two registration fields. One of 15 characters gives 12 and
            // 3; one of 12 or fewer leaves the second field empty. GetATMNo20 then refreshes
            // ATMNo20, which is tested just below and sent by sendCloseData.
            std::memcpy(first, automat, strnlen(automat, ATM_FIRST_PART));
            copyText(Reg + REGIST_AUTOMAT_NUMBER, REGIST_AUTOMAT_NUMBER_WIDTH, first);
            const char* rest = std::strlen(automat) > ATM_FIRST_PART ? automat + ATM_FIRST_PART : "";
            copyText(Reg + REGIST_AUTOMAT_NUMBER2, REGIST_AUTOMAT_NUMBER2_WIDTH, rest);
            GetATMNo20();
        }
        if (regMode(REG_MODE_AUTOMATIC) && ATMNo20[0] == '\0')
            return refuse(3, EXT_NO_AUTOMAT);
        if (uint8_t r = ReadParamStringOrEmpty(userExtraTagName, EXTRA_TAG_NAME_SIZE - 1))
            return refuse(r, EXT_EXTRA_TAG_NAME);
        if (uint8_t r = ReadParamStringOrEmpty(userExtraTagValue, EXTRA_TAG_VALUE_SIZE - 1))
            return refuse(r, EXT_EXTRA_TAG_VALUE);
        Customer[0] = '\0';
        CustomerINN[0] = '\0';
        if (uint8_t r = ReadParamStringOrEmpty(Customer, CUSTOMER_SIZE - 1))
            return r;
        char inn[CUSTOMER_INN_SIZE] = {0};
        if (ReadParamStringOrEmpty(inn, CUSTOMER_INN_SIZE - 1) != 0)
            return refuse(3, EXT_BUYER_INN);
        const size_t innLength = std::strlen(inn);
        if (innLength && (!IsDigitString(inn) || (innLength != 10 && innLength != 12)))
            return refuse(3, EXT_BUYER_INN);
        // A ten-digit INN is filled up with two spaces to 12 characters, and the spaces go to the
        // storage and the printout as well.
        if (innLength == 10)
            std::snprintf(CustomerINN, sizeof CustomerINN, "%s  ", inn);
        else
            std::snprintf(CustomerINN, sizeof CustomerINN, "%s", inn);
        DocPrint.customer = Customer;
        DocPrint.customerInn = CustomerINN;
    }
    DocPrint.custAddress = CustAddress;

    // Written before the document ends, while the counters still hold its own numbers.
    writeReplyULong(GetLE32(nvr + NVR_DOC_NUMBER));
    char shiftDoc[32];
    std::snprintf(shiftDoc, sizeof shiftDoc, "%u.%lu", static_cast<unsigned>(GetLE16(nvr + NVR_SHIFT_NUMBER)),
                  static_cast<unsigned long>(GetLE32(nvr + NVR_SHIFT_DOC_NUMBER)));
    WriteParam(shiftDoc);

    switch (kind) {
    case DOC_SERVICE:
        return closeServiceDoc(cutMode);
    case DOC_SALE_RETURN:
    case DOC_PURCHASE:
        // These two kinds pay cash out. Only the cash part is compared, and a payment equal to the
        // drawer amount passes. The test precedes the storage close, since a completed receipt
        // could not be refused any more.
        if (!(config[CONFIG_CASH_OPTIONS] & CFG14_NO_CASH_CONTROL) &&
            DocGetMoney(nvr + NVR_CASH) < DocGetMoney(docNvr + DOCNVR_PAY_SUMS))
            return RESULT_NEGATIVE;
        return I_CloseDoc(cutMode);
    case DOC_SALE:
    case DOC_PURCHASE_RETURN:
        return I_CloseDoc(cutMode);
    case DOC_CASH_IN:
        return closeCashDoc(true);
    case DOC_CASH_OUT:
        return closeCashDoc(false);
    default:
        return refuse(1, EXT_NO_DOCUMENT);
    }
}

uint8_t FnAnnulDoc()
{
    // The storage may already have completed this receipt, and annulling it here would leave the
    // counters at odds with the storage. The host has to repeat the close instead.
    if (docState() & DOC_CLOSING_BIT)
        return refuse(1, EXT_CLOSING);
    DocFormMode = 0;
    // The storage is cancelled before anything is counted or printed. If that fails, the document
    // stays open here and the annulment is not counted.
    if (fiscalMode() && !breakStorageDocument()) {
        FatalStatus |= FATAL_FN;
        return RESULT_FATAL;
    }
    if (nvr[NVR_DOC_OPEN] == 0) {
        // A service document, or nothing open (a receipt copy ends here too).
        FnCloseCopy();
        clearState();
        if (!NoPrintDoc)
            PrintCut(0);
        return 0;
    }
    if (DocIsReceipt(docState())) {
        // The pending position belongs to the annulled amount, so it is entered before the total
        // is added to the counter.
        enterPendingTotal();
        addMoney(nvr + NVR_ANNULLED_TOTAL, DocGetMoney(docNvr + DOCNVR_TOTAL));
        addLE16(NVR_ANNULLED_COUNT, 1);
        UpdateDocNVR();
    }
    if (!NoPrintDoc && TestPrinter() == 0) {
        uint8_t now[DATE_TIME_SIZE];
        DateTime_Get(now);
        DPrintAnnulDoc(now);
        EPrintAnnulDoc(now);
        PrintCut(0);
    }
    lastDocAnnulled();
    FnCloseCopy();
    ZeroDocStatus();
    return 0;
}

uint8_t FnBreakDoc()
{
    if (docState() & DOC_CLOSING_BIT)
        return refuse(1, EXT_CLOSING);
    DocFormMode = 0;
    if (!DocIsReceipt(docState()))
        return refuse(1, EXT_NOT_RECEIPT);
    char text[CONFIG_LINE_WIDTH] = {0};
    if (uint8_t r = ReadParamStr(text, 0))
        return r;
    bool counted = false;
    if (!NoPrintDoc && TestPrinter() == 0) {
        if (uint8_t r = SetDefAtr())
            return r;
        // An empty text prints the standard line and marks the receipt for the postponed counters.
        // A text of two or more characters is printed instead and not counted; a single character
        // prints neither.
        if (text[0] == '\0') {
            if (uint8_t r = CPrintWaring(regMode(REG_MODE_BSO) ? "    БСО ОТЛОЖЕН\r\n" : "    ЧЕК ОТЛОЖЕН\r\n"))
                return r;
            enterPendingTotal();
            counted = true;
        } else if (std::strlen(text) > 1) {
            if (uint8_t r = CPrint(text))
                return r;
            if (uint8_t r = LineFeed())
                return r;
        }
        if (uint8_t r = PrintProperties())
            return r;
        uint8_t now[DATE_TIME_SIZE];
        DateTime_Get(now);
        if (uint8_t r = PrintEndLogo(now, 0, GetLE16(nvr + NVR_SHIFT_NUMBER)))
            return r;
        PrintCut(0);
    }
    if (fiscalMode() && !breakStorageDocument()) {
        FatalStatus |= FATAL_FN;
        return RESULT_FATAL;
    }
    // Counted only once the document is really put aside.
    if (counted) {
        // These changes stay in memory until ZeroDocStatus saves them together with the new
        // document number.
        addMoney(nvr + NVR_POSTPONED_TOTAL, DocGetMoney(docNvr + DOCNVR_TOTAL));
        addLE16(NVR_POSTPONED_COUNT, 1);
    }
    ZeroDocStatus();
    return 0;
}

void AnnulDocPw()
{
    if (docState() != 0 && finishedBeforeFailure()) {
        CLOG(LOG_INFO, "the last document was finished before the restart");
        clearState();
        return;
    }
    const bool fiscal = fiscalMode();
    const uint32_t saved = GetLE32(docNvr + DOCNVR_FN_LAST_DOC);
    if (fiscal && saved != 0) {
        uint32_t lastFd = 0;
        // The saved number is the last one from before a failed close. With 120 saved and 121 in
        // the storage, the receipt was completed after all, and the closing bit sends it to the
        // reprint below. A mark left by ZeroDocStatus is the complement of a small number and too
        // large to pass.
        if (FN_GetStatus(nullptr, nullptr, &lastFd) == 0 && saved < lastFd) {
            docNvr[DOCNVR_STATE] |= DOC_CLOSING_BIT;
            UpdateDocNVR();
        }
    }
    if (!(docState() & DOC_CLOSING_BIT)) {
        if (fiscal && !breakStorageDocument())
            FatalStatus |= FATAL_FN;
        annulAtPowerUp();
        return;
    }

    CLOG(LOG_WARN, "the storage close of the receipt was interrupted");
    uint8_t fnDoc = 0;
    uint32_t lastFd = 0;
    uint32_t fpd = 0;
    bool haveSign = false;
    // The storage still holds the receipt open, so it is completed now with the current time. If
    // it refuses, the document is cancelled and ended without being added to the sales or
    // annulment counters.
    if (FN_GetStatus(&fnDoc, nullptr, &lastFd) == 0 && fnDoc != 0 && saved == 0) {
        uint8_t now[DATE_TIME_SIZE];
        DateTime_Get(now);
        uint16_t receipt = 0;
        uint32_t fd = 0;
        if (FN_EndTicket(now, DocOperationType(docKind()), docNvr + DOCNVR_TOTAL, &receipt, &fd, &fpd) != 0) {
            FN_Break();
            ZeroDocStatus();
            return;
        }
        lastFd = fd;
        haveSign = true;
    }
    LineFeed();
    LineFeed();
    CPrintWaring("СБОЙ ПРИ ПЕЧАТИ\r\nЧЕК НЕДЕЙСТВИТЕЛЕН\r\n");
    LineFeed();
    LineFeed();
    // The closing bit stays set when the reprint fails, so a later close or the next start takes
    // the receipt up again, and it is not counted before then.
    if (reprintLastDoc() != 0)
        return;
    // After a close made above the sign is already known; otherwise it is read from the archive.
    if (!haveSign) {
        char text[FN_INFO_TEXT_SIZE];
        GetFHash(lastFd, &fpd, text);
    }
    SetLastDoc(lastFd, fpd);
    CloseCounters();
}

// ---- Rows of the command table ----

void DocFunc_Reset()
{
    // Brings the module's memory back to its starting values. This function itself writes nothing
    // to `nvr` or docNvr, so an interrupted document remains for AnnulDocPw to settle.
    PrintRecMode = 1;
    AddPosPrint = 1;
    LetterTax = 0;
    DocPrint = DocPrintState();
    std::memset(DocSum, 0, 8);
    std::memset(DocQty, 0, 8);
    std::memset(DocDepMoney, 0, sizeof DocDepMoney);
    DiscInDoc = 0;
    ExciseSumNeedPaymentFlag = 0;
    numOfAddedPositionsInDoc = 0;
    positionsWithCodeCurrentCount = 0;
    std::memset(Data57, 0, sizeof Data57);
    Was57 = 0;
    std::memset(SingleReqs, 0, sizeof SingleReqs);
    OperatorS[0] = OperINN[0] = '\0';
    TaxSystem = 0;
    CustAddress[0] = Customer[0] = CustomerINN[0] = '\0';
    CloseFlags = 0;
    userExtraTagName[0] = userExtraTagValue[0] = '\0';
    DocPositions_ResetDocument();
    ClearAddPosData();
    DocFormMode = 0;
    ReturnFlag = 0;
    NoPrintDoc = 0;
    closeDataInStorage = false;
    closeLeftFatal = false;
    FnCloseCopy();
}
