// Closing the storage and the settlement report (see fn_close.h). The state
// checks come before any field is read or any storage command is sent; a
// storage failure after a start command is left to the storage's own
// recovery (the close breaks its document, the report breaks it when the
// storage says one is open). Main thread only.
#include "fn_close.h"

#include "CLogHelper.h"
#include "datetime.h"
#include "docfunc.h"
#include "fisc.h"
#include "fn_counters_report.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "print_fn_doc.h"
#include "result_codes.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "platform/fn_tags.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {


// These numbers go to SetStatusErrorExt beside the result code, so refusals that all answer
// RESULT_STATE can still be told apart.
constexpr uint16_t CLOSE_EXT_NOT_FISCAL = 2;
constexpr uint16_t CLOSE_EXT_PLACE = 27;
constexpr uint16_t CLOSE_EXT_ADDRESS = 32;
constexpr uint16_t CLOSE_EXT_CASHIER = 33;
constexpr uint16_t CLOSE_EXT_UNSENT = 34;

constexpr uint8_t FN_DOCUMENT_DATA = 0x07;
constexpr uint16_t FN_STATUS_FISCAL = 0x02;

constexpr uint8_t HEAD_FIRST = 1;
constexpr uint8_t HEAD_REST = 2;
constexpr uint8_t TITLE_FN_CLOSE = 10;
constexpr uint8_t TITLE_SETTLEMENTS = 18;
constexpr uint8_t END_LINE_PLAIN = 0;

constexpr size_t ADDRESS_LINE1 = CONFIG_HEADER_LINES + 2 * CONFIG_LINE_WIDTH;  // header line 3
constexpr size_t ADDRESS_LINE2 = CONFIG_HEADER_LINES + 3 * CONFIG_LINE_WIDTH;  // header line 4
// One byte of each record field is kept back for the terminating zero, so a text of the longest
// accepted length still ends inside its field.
constexpr uint16_t ADDRESS_LINE_CHARS = CONFIG_LINE_WIDTH - 1;
constexpr uint16_t PLACE_CHARS = CONFIG_SETTLEMENT_PLACE_WIDTH - 1;

// Both sizes include the terminating zero. sendCloseData passes them less one as the tag limits:
// 64 for the name and 12 for the INN.
constexpr size_t NAME_SIZE = 65;
constexpr size_t INN_SIZE = 13;

// Returns the result it was given, so a caller sets the extended code and leaves in one statement.
// Field readers pass their own error; state checks take the default.
uint8_t refuse(uint16_t ext, uint8_t result = RESULT_STATE)
{
    SetStatusErrorExt(ext);
    return result;
}

bool autonomous() { return FnIsAutonomousMode() != 0; }
bool automatic() { return FnIsAutomaticMode() != 0; }

// Reads one text field of at most maxChars into a record field of `width`
// bytes (zero-filled, always terminated).
uint8_t readIntoRecord(uint8_t* field, size_t width, uint16_t maxChars, uint16_t ext)
{
    // A failed read leaves the record field as it was, because the zero fill comes only after the
    // read has succeeded. The copy stops at width - 1, so the last byte stays zero even if the
    // length were larger.
    uint16_t len = 0;
    uint8_t r = ReadParam(&len, 0, maxChars);
    if (r)
        return refuse(ext, r);
    std::memset(field, 0, width);
    std::memcpy(field, Param, std::min<size_t>(len, width - 1));
    return 0;
}

// The 16-bit shift number is widened to four bytes, low byte first: shift 300 (0x012C) is sent as
// 2C 01 00 00.
uint32_t addShiftTag(uint16_t shift)
{
    uint8_t value[4];
    PutLE32(value, shift);
    return FN_AddTLVBuf(FN_TAG_SHIFT_NUMBER, sizeof value, value);
}

// The data of the storage's closing report, sent as one batch.
uint32_t sendCloseData(const char* name, const char* inn, uint8_t ffd, uint16_t shift)
{
    FN_ClearDataBuf();
    FN_SetCommBuf(FN_DOCUMENT_DATA);
    uint32_t r = 0;
    // The argument of add is evaluated before add looks at r, so later tags are still attempted
    // after a failure. Only the first error is kept, and at the end it is returned instead of
    // sending the batch.
    auto add = [&r](uint32_t result) {
        if (!r)
            r = result;
    };
    // The name tag is left out in automatic mode, the one mode in which FnCloseFN lets an empty
    // name through. The INN is optional in both modes and is added only when it was given.
    if (!automatic())
        add(FN_AddStringTLVBuf(FN_TAG_CASHIER, NAME_SIZE - 1, name));
    if (inn[0])
        add(FN_AddStringTLVBuf(FN_TAG_CASHIER_INN, INN_SIZE - 1, inn));
    add(FN_AddNameAddress(0));
    add(FN_AddPaymentPlace());
    add(FN_AddNameAddress(1));
    // The shift number belongs to the batch only for format versions 1 and 2. FnFNReport uses the
    // same test, but also wants an open shift.
    if (ffd == 1 || ffd == 2)
        add(addShiftTag(shift));
    add(FN_AddFFDVersionTotal());
    return r ? r : FN_SendDataBuf();
}

// The sign is padded to ten digits, so 12345 prints as 0000012345. Ten digits hold the largest
// 32-bit value, so the width is the same on each document.
uint8_t printFiscalLine(uint32_t fd, uint32_t fpd)
{
    return CPrintF("ФД %lu  ФП %010lu", static_cast<unsigned long>(fd), static_cast<unsigned long>(fpd));
}

// The core's side of a closed storage: archive-closed status, one more
// document, no shift, no storage number in the registration.
void recordStorageClosed(const uint8_t* date)
{
    Status |= STATUS_ARCHIVE_CLOSED;
    PutLE32(nvr + NVR_DOC_NUMBER, GetLE32(nvr + NVR_DOC_NUMBER) + 1);
    // A null date leaves the last operation date as it was.
    if (date)
        std::memcpy(nvr + NVR_LAST_OP_DATE, date, DATE_RECORD_SIZE);
    if (nvr[NVR_SHIFT_STATE] != 0)
        nvr[NVR_SHIFT_STATE] = 0;
    UpdateNVR();
    std::memset(Reg + REGIST_FN_NUMBER, 0, REGIST_FN_NUMBER_WIDTH);
    UpdateRegist();
}

// When the status request itself fails no break is sent. Nothing is returned, so the caller goes
// on to report the error that led here.
void cancelStorageDocument()
{
    uint8_t doc = 0;
    if (FN_GetStatus(&doc, nullptr, nullptr) == 0 && doc != 0)
        FN_Break();
}

}  // namespace

// Up to FN_StartClose the storage is only queried, so a refusal leaves it open. Once FN_EndClose
// has succeeded the core's records are saved first, and a later print error is returned without
// the answer fields although the storage is closed.
uint8_t FnCloseFN()
{
    if (!autonomous()) {
        uint16_t unsent = 0;
        uint32_t fr = FN_GetExchState(nullptr, &unsent, nullptr, nullptr);
        if (fr)
            return static_cast<uint8_t>(fr);
        if (unsent)
            return refuse(CLOSE_EXT_UNSENT);
    }

    // Fields are taken from the command one after another, so the order of the reads from here on
    // is the order in which the host must send them.
    char name[NAME_SIZE] = {};
    char inn[INN_SIZE] = {};
    uint8_t r = ReadParamOperINN(inn, name);
    if (r)
        return refuse(CLOSE_EXT_CASHIER, r);
    if (!name[0] && !automatic())
        return refuse(CLOSE_EXT_CASHIER);
    // When this flag is clear the two address fields are not read at all, so the next field taken
    // is the place, if that is wanted. The || stops at the first failure, and r holds its code.
    if (NeedSendReqs[0]) {
        if ((r = readIntoRecord(config + ADDRESS_LINE1, CONFIG_LINE_WIDTH, ADDRESS_LINE_CHARS, CLOSE_EXT_ADDRESS)) ||
            (r = readIntoRecord(config + ADDRESS_LINE2, CONFIG_LINE_WIDTH, ADDRESS_LINE_CHARS, CLOSE_EXT_ADDRESS)))
            return r;
    }
    if (NeedSendReqs[1]) {
        r = readIntoRecord(config + CONFIG_SETTLEMENT_PLACE, CONFIG_SETTLEMENT_PLACE_WIDTH, PLACE_CHARS,
                           CLOSE_EXT_PLACE);
        if (r)
            return r;
    }

    if (CheckHeader())
        return RESULT_STATE;
    // No outputs are requested; the call stands here because the next check looks at FN_Status.
    uint32_t fr = FN_GetStatus(nullptr, nullptr, nullptr);
    if (fr)
        return static_cast<uint8_t>(fr);
    if (!(FN_Status & FN_STATUS_FISCAL))
        return refuse(CLOSE_EXT_NOT_FISCAL);
    uint8_t open = 0;
    uint16_t shift = 0;
    if ((fr = FN_GetCurrShift(&open, &shift, nullptr)) != 0)
        return static_cast<uint8_t>(fr);
    // The printer is tested last before the storage starts closing, so a printer that is not ready
    // refuses the command while it can still be repeated.
    if ((r = TestPrinter()) != 0)
        return r;
    // The close is dated when it starts; the storage gets the same time.
    uint8_t now[DATE_RECORD_SIZE];
    DateTime_Get(now);

    const uint8_t ffd = GetFfdVersion();
    uint32_t fd = 0, fpd = 0;
    fr = FN_StartClose();
    if (!fr)
        fr = sendCloseData(name, inn, ffd, shift);
    if (!fr) {
        // One byte longer than the record's field and zero-filled, so the text is terminated even
        // when the number fills the whole field.
        char number[REGIST_REG_NUMBER_WIDTH + 1] = {};
        std::memcpy(number, Reg + REGIST_REG_NUMBER, REGIST_REG_NUMBER_WIDTH);
        fr = FN_EndClose(now, number, &fd, &fpd);
        if (fr)
            FN_Break();
    }
    if (fr) {
        CLOG(LOG_ERROR, "closing the storage failed: %u", unsigned(fr));
        return static_cast<uint8_t>(fr);
    }

    PutLE32(lastDocNvr + LASTDOC_DOC_NUMBER2, fd);
    PutLE32(lastDocNvr + LASTDOC_FD_NUMBER, fd);
    UpdateLastDocNVR();
    // The storage is closed now whatever the printer does next.
    recordStorageClosed(now);
    ClearSentReqs();
    CLOG(LOG_INFO, "storage fiscal mode closed, FD %lu", static_cast<unsigned long>(fd));

    // From here each step runs only while r is 0: the first error skips the rest of the printout
    // and becomes the result.
    r = PrintHead(HEAD_REST);
    if (!r)
        r = PrintPostHead(TITLE_FN_CLOSE, name, 0);
    if (!r)
        r = PrintProperties();
    if (!r)
        r = PrintPaymentPlace();
    // This step sends storage requests as well as printing, so r can also become a storage error
    // here.
    if (!r && ffd == 3)
        r = PrintFnTotals();
    if (!r)
        r = PrintEndLogo(now, END_LINE_PLAIN, shift);
    if (!r)
        r = printFiscalLine(fd, fpd);
    if (!r)
        r = LineFeed();
    if (!r)
        r = PrintCut(0);
    if (r)
        return r;

    WriteParamUL(fd);
    WriteParamUL(fpd);
    WriteParam(GetDateString(now));
    // Six digits and the terminator fit in eight bytes because % 100 holds each part to two
    // digits. Seconds are fixed at zero: 9:05 gives 090500.
    char time[8];
    std::snprintf(time, sizeof time, "%02u%02u00", unsigned(now[4] % 100), unsigned(now[5] % 100));
    WriteParam(time);
    return 0;
}

// Unlike recordStorageClosed, this leaves the document number, the last operation date and the
// shift state alone; no closing document is made here.
uint8_t FnFaultyCloseFN()
{
    Status |= STATUS_ARCHIVE_CLOSED;
    UpdateNVR();
    std::memset(Reg + REGIST_FN_NUMBER, 0, REGIST_FN_NUMBER_WIDTH);
    UpdateRegist();
    CLOG(LOG_WARN, "storage marked closed without its commands");
    return 0;
}

uint8_t FnFNReport()
{
    // Checked before any field is read, so nothing has been changed when this refuses.
    if (nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_RESTORED_BIT)
        return RESULT_CLOSE_SHIFT;

    char name[NAME_SIZE] = {};
    char inn[INN_SIZE] = {};
    uint8_t r = ReadParamOperINN(inn, name);
    if (r)
        return r;
    if (CheckHeader())
        return RESULT_STATE;
    if ((r = TestPrinter()) != 0)
        return r;

    // This points into docNvr itself, not at a copy. The storage, the end of the printout and the
    // last operation date all take their time from it, so nothing in between may rewrite the
    // field.
    uint8_t* const date = docNvr + DOCNVR_DATE;
    DateTime_Get(date);
    UpdateDocNVR();

    // Asked before the report starts; the value is kept for the printout, where it appears only if
    // the finished report counts unsent documents.
    uint32_t firstUnsent = 0;
    uint32_t fr = FN_GetExchState(nullptr, nullptr, &firstUnsent, nullptr);
    if (fr)
        return static_cast<uint8_t>(fr);

    const uint8_t ffd = GetFfdVersion();
    const bool shiftOpen = nvr[NVR_SHIFT_STATE] != 0;
    uint16_t shift = GetLE16(nvr + NVR_SHIFT_NUMBER);
    uint32_t unsent = 0, fd = 0, fpd = 0;
    uint8_t oldest[DATE_RECORD_SIZE] = {};
    fr = FN_StartReport(date);
    if (!fr) {
        FN_ClearDataBuf();
        FN_SetCommBuf(FN_DOCUMENT_DATA);
        fr = FN_AddFFDVersionTotal();
        if (!fr && shiftOpen && (ffd == 1 || ffd == 2))
            fr = addShiftTag(shift);
        if (!fr)
            fr = FN_SendDataBuf();
        if (!fr)
            fr = FN_EndReport(&unsent, oldest, &fd, &fpd);
        // Reached only after the start command was accepted, since a refused start skips this
        // whole block.
        if (fr)
            cancelStorageDocument();
    }
    if (fr) {
        CLOG(LOG_ERROR, "settlement report failed: %u", unsigned(fr));
        return static_cast<uint8_t>(fr);
    }

    PutLE32(lastDocNvr + LASTDOC_DOC_NUMBER2, fd);
    PutLE32(lastDocNvr + LASTDOC_FD_NUMBER, fd);
    PutLE32(lastDocNvr + LASTDOC_FISCAL_SIGN, fpd);
    UpdateLastDocNVR();
    if (unsent == 0)
        firstUnsent = 0;
    // With no open shift the printout shows the number before the stored one: 5 prints as 4. Zero
    // is left alone, as the unsigned value would wrap to 65535. The shift tag is unaffected, being
    // sent only for an open shift.
    if (!shiftOpen && shift > 0)
        --shift;

    r = PrintHead(HEAD_FIRST);
    if (!r)
        r = PrintPostHead(TITLE_SETTLEMENTS, "", 0);
    if (!r)
        r = PrintPaymentPlace();
    if (!r && !autonomous()) {
        r = CPrintF("НЕПЕРЕДАННЫХ ФД %d\r\n", static_cast<int>(unsent));
        if (!r && unsent != 0) {
            // The date record holds day, month and a two-byte year, low byte first. Bytes E8 07
            // are 2024, which prints as 24.
            r = CPrintF("ФД НЕ ПЕРЕДАНЫ С %02d.%02d.%02d\r\n", oldest[0], oldest[1],
                        (GetLE16(oldest + 2) - 2000) % 100);
            if (!r)
                r = CPrintF("ПЕРВЫЙ НЕПЕРЕДАННЫЙ ФД %d\r\n", static_cast<int>(firstUnsent));
        }
    } else if (!r) {
        CPrintF("АВТОНОМН.РЕЖИМ\r\n");  // its result is not used
    }
    if (!r)
        r = PrintProperties();
    if (!r)
        r = PrintEndLogo(date, END_LINE_PLAIN, shift);
    if (!r && ffd == 3) {
        r = PrintFnTotals();
        if (!r && !autonomous())
            r = PrintUnsentTotals();
    }
    if (!r)
        r = printFiscalLine(GetLE32(lastDocNvr + LASTDOC_FD_NUMBER), GetLE32(lastDocNvr + LASTDOC_FISCAL_SIGN));
    if (!r)
        r = LineFeed();
    if (!r)
        r = PrintCut(0);
    if (r)
        return r;

    // These counters move only after a complete printout. A print error returns above with the
    // storage's document already in lastDocNvr but the core's own numbers unchanged, whereas the
    // close counts its document before printing.
    PutLE32(nvr + NVR_DOC_NUMBER, GetLE32(nvr + NVR_DOC_NUMBER) + 1);
    PutLE32(nvr + NVR_SHIFT_DOC_NUMBER, GetLE32(nvr + NVR_SHIFT_DOC_NUMBER) + 1);
    std::memcpy(nvr + NVR_LAST_OP_DATE, date, DATE_RECORD_SIZE);
    UpdateNVR();
    return 0;
}
