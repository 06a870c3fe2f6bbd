// Shifts and the shift reports (see repfunc.h). The order of every close is
// chosen for restarts: the close-in-progress bit is saved before the storage
// closes its shift, the counters move only after the printout ended, and a
// repeated close that finds the storage's shift already closed keeps the
// stored close date and only finishes the counters. Main thread only.
#include "repfunc.h"

#include "CLogHelper.h"
#include "copy_log.h"
#include "datetime.h"
#include "designer.h"
#include "devices.h"
#include "doc_cash.h"
#include "docfunc.h"
#include "ej.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "int64.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "print_fn_doc.h"
#include "repfunc_sections.h"
#include "result_codes.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "platform/fn_tags.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// ---- Status words and results ----


constexpr uint16_t EXT_NO_SHIFT = 20;

// ---- Commands and forms ----
constexpr uint8_t CMD_CLOSE_SHIFT = 0x21;
constexpr uint8_t CMD_EMERGENCY_CLOSE = 0xA0;
// Form number of FnZReport's optional parameter that picks FnZReportShort. Other values, and a
// parameter that could not be read, give the full report.
constexpr uint16_t FORM_SHORT = 11;

// ---- Head kinds of the reports ----
constexpr uint8_t HEAD_X_REPORT = 5;
constexpr uint8_t HEAD_CLOSE = 6;
constexpr uint8_t HEAD_EMERGENCY_CLOSE = 11;
constexpr uint8_t HEAD_DIAGNOSTIC = 12;
constexpr uint8_t HEAD_OPEN = 15;
constexpr uint8_t END_LINE_PLAIN = 0;
constexpr uint8_t HEAD_REST = 2;  // PrintHead: the header lines not printed yet

// ---- Storage ----
constexpr uint8_t FN_OPEN_DOC_DATA = 0x07;
// Mask for FN_Status, tested by DoOpenShift right after FN_GetStatus to see whether the storage
// already holds an open shift.
constexpr uint16_t FN_STATUS_SHIFT_OPEN = 0x20;
constexpr uint8_t FN_WARN_3_DAYS = 0x01;
constexpr uint8_t FN_WARN_30_DAYS = 0x02;
constexpr uint8_t FN_WARN_MEMORY_FULL = 0x04;
constexpr uint8_t FN_WARN_OFD_SILENT = 0x08;
constexpr uint8_t FN_WARN_FLK = 0x10;
constexpr uint8_t FN_WARN_SETTINGS = 0x20;
constexpr uint8_t FN_WARN_OFD_ANNULLED = 0x40;
constexpr uint16_t CASHIER_TAG_MAX = 64;
constexpr uint16_t INN_TAG_MAX = 12;
constexpr const char* CASH_VERSION = "001";
constexpr const char* FFD_TEXT_105 = "1.05";

// ---- Registration work modes (byte 54) ----

// ---- Configuration bits ----
constexpr uint8_t REP_GRAND_AT_START = 0x01;   // byte 12
// Master switch of the grand-total lines: REP_GRAND_AT_START has no effect unless this bit is set
// too.
constexpr uint8_t REP_GRAND = 0x02;            // byte 12
constexpr uint8_t DOC2_16_PAYMENTS = 0x08;     // byte 13
constexpr uint8_t CASH_AUTO_WITHDRAW = 0x04;   // byte 14
constexpr uint8_t CASH_PURCHASES = 0x08;       // byte 14
constexpr uint8_t CASH_JOURNAL_AT_CLOSE = 0x10;  // byte 14
constexpr uint8_t CASH_GRAND_SALES = 0x40;     // byte 14
constexpr uint8_t CASH_GRAND_RETURNS = 0x80;   // byte 14

// The 64 characters of the cashier tag plus the terminating zero; INN_SIZE is likewise the 12
// characters of INN_TAG_MAX plus one.
constexpr size_t NAME_SIZE = 65;
constexpr size_t INN_SIZE = 13;

const char* const DASHES_40 = "----------------------------------------";
const char* const DASHES_44 = "--------------------------------------------";

// The four sums of a shift, in the order of the grand totals.
struct ShiftSums {
    // Indexed 0 sales, 1 returns, 2 purchases, 3 purchase returns. GRAND_TOTALS, SHIFT_SUMS and
    // the line tables of printGrandTotals use the same index, so reordering one means reordering
    // them all.
    uint8_t sum[4][MONEY_SIZE];
};
constexpr size_t GRAND_TOTALS[4] = {NVR_GRAND_SALES, NVR_GRAND_RETURNS, NVR_GRAND_PURCHASES,
                                    NVR_GRAND_PURCHASE_RETURNS};
constexpr size_t SHIFT_SUMS[4] = {NVR_SALES_SUMS, NVR_RETURNS_SUMS, NVR_PURCHASE_SUMS, NVR_PURCHASE_RETURN_SUMS};

bool fiscalMode() { return !NonFiscalMode(); }
bool automaticMode() { return (Reg[REGIST_WORK_MODE] & REG_MODE_AUTOMATIC) != 0; }
bool autonomousMode() { return (Reg[REGIST_WORK_MODE] & REG_MODE_AUTONOMOUS) != 0; }
bool bsoMode() { return (Reg[REGIST_WORK_MODE] & REG_MODE_BSO) != 0; }

// The registered format version. An unregistered register has none, and
// asking for it there would raise a fatal bit for a record nobody filled.
uint8_t formatVersion()
{
    if (fiscalMode())
        return GetFfdVersion();
    // A byte outside 1..3, such as 0 in a record that was never filled, counts as version 1, so
    // callers get a usable version without asking GetFfdVersion.
    uint8_t v = Reg[REGIST_FFD_VERSION];
    return v >= 1 && v <= 3 ? v : 1;
}

uint16_t shiftNumber() { return GetLE16(nvr + NVR_SHIFT_NUMBER); }
bool shiftOpen() { return nvr[NVR_SHIFT_STATE] != 0; }
// Set by startStorageClose before the storage is asked. Together with the storage's own open flag
// it tells a retry whether the storage has already closed the shift.
bool closeInProgress() { return (nvr[NVR_SHIFT_STATE] & NVR_SHIFT_CLOSING_BIT) != 0; }

// Changes the nvr array in memory; saving is left to the caller, as FnXReport does with one
// UpdateNVR after three additions. The sum wraps modulo 2^32.
void addLE32(size_t offset, uint32_t n) { PutLE32(nvr + offset, GetLE32(nvr + offset) + n); }

// Records the extended reason and hands back the general state error, so that a precondition can
// be refused in one return statement.
uint8_t refuse(uint16_t ext)
{
    SetStatusErrorExt(ext);
    return RESULT_STATE;
}

// Both the report sums and the grand totals depend on this count: without the option bit, amounts
// in payment types from index 13 up are left out of them.
size_t paymentTypesInUse() { return (config[CONFIG_DOC_OPTIONS2] & DOC2_16_PAYMENTS) ? PAYMENT_TYPES : 13; }

// The shift's sales, returns, purchases and purchase returns of `record`
// over the payment types in use.
void sumShift(const uint8_t* record, uint8_t* const out[4])
{
    const size_t types = paymentTypesInUse();
    for (int k = 0; k < 4; ++k) {
        std::memset(out[k], 0, MONEY_SIZE);
        // The amounts of one kind lie side by side, one per payment type, so type i is found
        // MONEY_SIZE * i bytes after the start of its kind.
        for (size_t i = 0; i < types; ++i)
            Int64ADD(out[k], record + SHIFT_SUMS[k] + MONEY_SIZE * i);
    }
}

void computeShiftSums(ShiftSums& s)
{
    uint8_t* const out[4] = {s.sum[0], s.sum[1], s.sum[2], s.sum[3]};
    sumShift(nvr, out);
}

// Must run once per closed shift: a second call with the same sums would count the shift twice.
// finishClose is the caller, after the printout has succeeded.
void addShiftSumsToGrandTotals(const ShiftSums& s)
{
    for (int k = 0; k < 4; ++k)
        Int64ADD(nvr + GRAND_TOTALS[k], s.sum[k]);
}

// Reads the cashier field of a report; name and INN are emptied first.
uint8_t readCashier(char* name, char* inn)
{
    // Callers test name[0] to see whether a cashier was given, so both buffers must hold an empty
    // string even if the read puts nothing in them.
    name[0] = '\0';
    inn[0] = '\0';
    return ReadParamOperINN(inn, name);
}

// ---- Lines shared by the reports ----

uint8_t printDashes(uint8_t attributes, const char* dashes) { return PrintM(attributes, true, dashes); }

// "ФД ... ФП ..." of the last storage document.
uint8_t printFiscalData()
{
    // The fiscal sign is padded with zeros to ten digits, so 12345 prints as 0000012345. The
    // values come from lastDocNvr, so storeShiftDocument must have run for the document being
    // reported.
    return CPrintF("ФД %lu  ФП %010lu\r\n", static_cast<unsigned long>(GetLE32(lastDocNvr + LASTDOC_FD_NUMBER)),
                   static_cast<unsigned long>(GetLE32(lastDocNvr + LASTDOC_FISCAL_SIGN)));
}

uint8_t printEndDateNotice()
{
    uint8_t end[DATE_RECORD_SIZE] = {};
    uint32_t r = FN_GetEndDate(end);
    if (r)
        return static_cast<uint8_t>(r);
    char text[16];
    // The record holds day, month and a two-byte little-endian year. Bytes 5 and 3 with the year
    // 2027 give "05.03.27".
    std::snprintf(text, sizeof text, "%02d.%02d.%02d", end[0], end[1], GetLE16(end + 2) - 2000);
    return CPrintMF(48, "Срок работы ФН до %s. Срочно замените ФН!\r\n", text);
}

// The storage's warnings, from FN_Warnings as the last status or report left it.
uint8_t printStorageWarnings()
{
    // Works on a copy of the flags. With none set nothing is printed, not even the dashed frame;
    // otherwise the first print or storage error ends the remaining lines.
    const uint8_t w = FN_Warnings;
    if (w == 0)
        return 0;
    uint8_t r = CPrintF("%s\r\n", DASHES_40);
    if (!r && (w & FN_WARN_3_DAYS)) {
        r = CPrintMF(16, "РЕСУРС ФН МЕНЕЕ 3 ДНЕЙ\r\n");
        if (!r)
            r = printEndDateNotice();
    }
    if (!r && (w & FN_WARN_30_DAYS)) {
        r = CPrintMF(16, "РЕСУРС ФН МЕНЕЕ 30 ДНЕЙ\r\n");
        if (!r)
            r = printEndDateNotice();
    }
    if (!r && (w & FN_WARN_MEMORY_FULL)) {
        r = CPrintMF(16, "ПАМЯТЬ ФН ЗАПОЛНЕНА\r\n");
        if (!r)
            r = CPrintMF(48, "Срочно замените ФН! Работа ККТ в ближайшее время будет остановлена!\r\n");
    }
    if (!r && (w & FN_WARN_OFD_SILENT))
        r = CPrintMF(16, "ОФД НЕ ОТВЕЧАЕТ\r\n");
    // These three flags are reported only under format version 3; with an older version they print
    // no line of their own.
    if (formatVersion() == 3) {
        if (!r && (w & FN_WARN_FLK))
            r = CPrintMF(16, "ОШИБКА ФЛК\r\n");
        if (!r && (w & FN_WARN_SETTINGS))
            r = CPrintMF(16, "ТРЕБ. НАСТР. ККТ\r\n");
        if (!r && (w & FN_WARN_OFD_ANNULLED))
            r = CPrintMF(16, "ОФД АННУЛИРОВАН\r\n");
    }
    if (!r)
        r = CPrintF("%s\r\n", DASHES_40);
    return r;
}

// The grand-total lines (configuration byte 12 bit 1, fiscal mode) and the
// number of shifts of the device.
uint8_t printGrandTotals(const ShiftSums& s)
{
    struct Line {
        const char* at80;
        const char* at57;
    };
    // Row k belongs to grand total k. The two texts differ in label width and in the field for the
    // amount, so the pair must be edited together to keep the columns aligned.
    static const Line kAtStart[4] = {
        {"НА НАЧАЛО СМЕНЫ ПРИХОД   %F00l19S%\r\n", "НА НАЧАЛО СМЕНЫ ПРИХОД %F01l17S%\r\n"},
        {"НА НАЧАЛО ВОЗВРАТ ПРИХОДА%F00l19S%\r\n", "НА НАЧАЛО ВОЗВРАТ ПРИХОДА%F01l17S%\r\n"},
        {"НА НАЧАЛО СМЕНЫ РАСХОД   %F00l19S%\r\n", "НА НАЧАЛО СМЕНЫ РАСХОД %F01l17S%\r\n"},
        {"НА НАЧАЛО ВОЗВРАТ РАСХОДА%F00l19S%\r\n", "НА НАЧАЛО ВОЗВР.РАСХОДА%F01l17S%\r\n"},
    };
    static const Line kRunning[4] = {
        {"НАРАСТАЮЩИЙ ПРИХОД       %F00l19S%\r\n", "НАРАСТ.ИТОГ ПРИХОД    %F01l18S%\r\n"},
        {"НАРАСТАЮЩИЙ ВОЗВР.ПРИХОДА%F00l19S%\r\n", "НАРАСТ.ВОЗВРАТ ПРИХОДА%F01l18S%\r\n"},
        {"НАРАСТАЮЩИЙ РАСХОД       %F00l19S%\r\n", "НАРАСТ.ИТОГ РАСХОД    %F01l18S%\r\n"},
        {"НАРАСТАЮЩИЙ ВОЗВР.РАСХОДА%F00l19S%\r\n", "НАРАСТ.ВОЗВРАТ РАСХОДА%F01l18S%\r\n"},
    };
    const uint8_t cash = config[CONFIG_CASH_OPTIONS];
    // Sales and purchases follow bit 6, both returns bit 7; purchases only with bit 3.
    auto wanted = [cash](int k) {
        // k is 0 sales, 1 returns, 2 purchases, 3 purchase returns, so odd k means returns. With
        // option bits 0x48 (0x40 and 0x08) the lines for k = 0 and 2 print; k = 1 needs 0x80, and
        // k = 3 needs 0x80 and 0x08.
        if (k >= 2 && !(cash & CASH_PURCHASES))
            return false;
        return (cash & ((k % 2) ? CASH_GRAND_RETURNS : CASH_GRAND_SALES)) != 0;
    };
    uint8_t r = 0;
    if ((config[CONFIG_REPORT_OPTIONS] & REP_GRAND) && fiscalMode()) {
        // The start values are the stored grand totals as they are, since those do not contain the
        // current shift until finishClose adds it.
        if (config[CONFIG_REPORT_OPTIONS] & REP_GRAND_AT_START)
            for (int k = 0; k < 4 && !r; ++k)
                if (wanted(k))
                    r = PrintfDesign(PrintOn57mm ? kAtStart[k].at57 : kAtStart[k].at80,
                                     MoneyToStr(nvr + GRAND_TOTALS[k], 0));
        for (int k = 0; k < 4 && !r; ++k) {
            if (!wanted(k))
                continue;
            // The sum is built in a local copy so that printing leaves the stored total alone.
            // With 1000 stored and 250 in the shift the line shows 1250 while nvr keeps 1000,
            // which is what lets an X report be repeated.
            uint8_t running[MONEY_SIZE];
            Int64MOV(running, nvr + GRAND_TOTALS[k]);
            Int64ADD(running, s.sum[k]);
            r = PrintfDesign(PrintOn57mm ? kRunning[k].at57 : kRunning[k].at80, MoneyToStr(running, 0));
        }
    }
    if (r)
        return r;
    // The registered base plus the current shift number: base 40 and shift 12 print 52. Widening
    // to 32 bits first keeps two large 16-bit numbers from wrapping.
    const uint32_t shifts = uint32_t(GetLE16(Reg + REGIST_SHIFT_BASE)) + shiftNumber();
    return PrintfDesign(PrintOn57mm ? "ВСЕГО СМЕН В ККТ     %F01l18L%\r\n" : "ВСЕГО СМЕН В ККТ         %F00l18L%\r\n",
                        shifts);
}

// The sums, counts and grand totals of the X and Z reports.
uint8_t printShiftSums(ShiftSums& s)
{
    // The payments section comes first because it receives the four sums as outputs; the counts
    // and the grand totals then print from them. FnXReport relies on this and passes an unfilled
    // structure.
    uint8_t r = ShiftPaymentsSection(nvr, s.sum[0], s.sum[1], s.sum[2], s.sum[3]);
    if (!r)
        r = ShiftCountsSection(nvr, s.sum[0], s.sum[1], s.sum[2], s.sum[3]);
    if (!r)
        r = printGrandTotals(s);
    return r;
}

// ---- Storage documents ----

void storeShiftDocument(uint32_t fd, uint32_t fpd)
{
    // The document number goes into two fields of the record, and both are saved together with the
    // fiscal sign. printFiscalData reads the result.
    PutLE32(lastDocNvr + LASTDOC_DOC_NUMBER2, fd);
    PutLE32(lastDocNvr + LASTDOC_FD_NUMBER, fd);
    PutLE32(lastDocNvr + LASTDOC_FISCAL_SIGN, fpd);
    UpdateLastDocNVR();
}

// After a failed storage report: a document the storage still holds open
// is cancelled, so the next attempt starts clean.
void cancelStorageDocument()
{
    // Starts at 0 so that FN_Break is sent only when the status call succeeded and reported an
    // open document.
    uint8_t doc = 0;
    if (FN_GetStatus(&doc, nullptr, nullptr) == 0 && doc != 0)
        FN_Break();
}

// The storage's shift-opening report; its number into *shift.
uint32_t storageOpenShift(const uint8_t* date, const char* name, const char* inn, uint16_t* shift)
{
    // The first argument selects the report: 0 opens a shift, while DoCloseShift passes 1.
    uint32_t r = FN_StartShift(0, date);
    if (r)
        return r;
    // The order matters: the buffer is emptied, given its command, filled with tags and sent, and
    // only then does FN_EndShift complete the report. Tags added before the clearing would be
    // lost.
    FN_ClearDataBuf();
    FN_SetCommBuf(FN_OPEN_DOC_DATA);
    // Empty strings are skipped here, so a missing INN produces no tag at all. In automatic mode
    // neither cashier tag is added.
    if (!automaticMode()) {
        if (name[0])
            FN_AddStringTLVBuf(FN_TAG_CASHIER, CASHIER_TAG_MAX, name);
        if (inn[0])
            FN_AddStringTLVBuf(FN_TAG_CASHIER_INN, INN_TAG_MAX, inn);
    }
    FN_AddStringTLVBuf(FN_TAG_KKT_VERSION, 3, CASH_VERSION);
    FN_AddFFDVersion();
    FN_AddFFDVersionTotal();
    uint32_t fd = 0, fpd = 0;
    r = FN_SendDataBuf();
    if (!r)
        r = FN_EndShift(formatVersion(), 0, shift, &fd, &fpd, &FN_Warnings);
    // Covers a failure of the sending as well as of the final step. The error returned is the
    // first one, since cancelStorageDocument has no result of its own.
    if (r) {
        cancelStorageDocument();
        return r;
    }
    PutLE32(diagNvr + DIAG_SHIFT_OPEN_FD, fd);
    UpdateDiagNVR();
    storeShiftDocument(fd, fpd);
    return 0;
}

// ---- Close ----

// Prints why the storage refused the close; the storage's result is kept.
void printCloseRefused(uint32_t r)
{
    // The two communication errors get their own wording. Other codes are shown by their low six
    // bits, so 0x45 prints as 5.
    if (r == RESULT_FN_NO_LINK || r == RESULT_FN_EXCHANGE)
        CPrintF(" НЕТ СВЯЗИ С ФН,");
    else
        CPrintF(" ОШИБКА ФН %d,", static_cast<int>(r & 0x3F));
    CPrintF("    ОПЕРАЦИЯ ОТМЕНЕНА\r\n\n");
}

// The storage's shift must be the one the core counts; else the fatal
// storage bit and 0x20. *open gets the storage's open flag.
uint8_t checkStorageShift(uint8_t* open)
{
    uint16_t fnShift = 0;
    uint32_t r = FN_GetCurrShift(open, &fnShift, nullptr);
    if (r)
        return static_cast<uint8_t>(r);
    // Nothing is repaired here: the mismatch is logged and flagged, and the close stops. FATAL_FN
    // stays set until a full or short close runs to its end.
    if (fnShift != shiftNumber()) {
        CLOG(LOG_ERROR, "storage shift %u, core shift %u", unsigned(fnShift), unsigned(shiftNumber()));
        FatalStatus |= FATAL_FN;
        return RESULT_FATAL;
    }
    return 0;
}

// Sets the close-in-progress bit, saves it and asks the storage to close.
// A refusal is printed and returned with the bit left set.
uint32_t startStorageClose(const char* name, const char* inn)
{
    // If power fails after this save, the next close compares the bit with the storage's open
    // flag. Still open means the request never took effect and the bit is cleared; closed means
    // the storage step is skipped. Saving after the request would lose that distinction.
    nvr[NVR_SHIFT_STATE] |= NVR_SHIFT_CLOSING_BIT;
    UpdateNVR();
    // The date is the one already printed in the end line, taken from nvr, so paper and storage
    // agree.
    uint32_t r = DoCloseShift(nvr + NVR_LAST_OP_DATE, name, inn);
    if (r)
        printCloseRefused(r);
    return r;
}

// The end of every close that printed: the copy of the closed shift, the
// grand totals, the counters, the zeroed shift.
void finishClose(const ShiftSums& s, bool nextNumber, bool grandTotals)
{
    // The copy has to be taken while the shift's counters are still in place, hence before
    // ZeroShiftCounters at the end. The sums in s were computed earlier, so the zeroing cannot
    // affect them.
    UpdateLastZReport();
    if (grandTotals)
        addShiftSumsToGrandTotals(s);
    if (nextNumber) {
        addLE32(NVR_DOC_NUMBER, 1);
        // The number has 16 bits, so the cast makes 65535 continue with 0.
        PutLE16(nvr + NVR_SHIFT_NUMBER, static_cast<uint16_t>(shiftNumber() + 1));
    }
    ZeroShiftCounters();
}

// Writes the current time into nvr in memory only; on the path through startStorageClose the
// UpdateNVR there saves it.
void takeCloseDate() { DateTime_Get(nvr + NVR_LAST_OP_DATE); }

uint8_t printRecoveryNotice() { return CPrintF("\nАВАРИЙНОЕ ВОССТАНОВЛЕНИЕ ДАННЫХ\r\n\n"); }

} // namespace

// ---- Open ----

uint8_t FnOpenShift()
{
    const bool fiscal = fiscalMode();
    if (Status & STATUS_ARCHIVE_CLOSED)
        return refuse(EXT_ARCHIVE_CLOSED);
    if (GetDocStatus() != 0)
        return refuse(EXT_DOCUMENT_OPEN);
    if (fiscal && (Status & STATUS_FN_NOT_FISCAL))
        return refuse(EXT_FN_NOT_FISCAL);
    // A storage reporting full memory blocks the opening only while the sales, returns, annulment
    // and cash-out counts are all zero; one nonzero count lets it go on.
    if ((FN_Warnings & FN_WARN_MEMORY_FULL) && GetLE16(nvr + NVR_SALES_COUNT) == 0 &&
        GetLE16(nvr + NVR_RETURNS_COUNT) == 0 && GetLE16(nvr + NVR_ANNULLED_COUNT) == 0 &&
        GetLE16(nvr + NVR_CASH_OUT_COUNT) == 0)
        return RESULT_FN_FULL;

    char name[NAME_SIZE], inn[INN_SIZE];
    // A failed read sets the cashier reason but returns the reader's own code, unlike an empty
    // name, which is refused with RESULT_STATE.
    uint8_t r = readCashier(name, inn);
    if (r) {
        SetStatusErrorExt(EXT_CASHIER);
        return r;
    }
    if (!name[0] && !automaticMode())
        return refuse(EXT_CASHIER);
    if (automaticMode())
        name[0] = inn[0] = '\0';  // automatic mode never sends a cashier
    if (CheckHeader())
        return RESULT_STATE;

    // Taken once, so the storage report, the printed end line and the saved opening date all carry
    // the same moment.
    uint8_t now[DATE_RECORD_SIZE];
    DateTime_Get(now);
    return DoOpenShift(now, name, inn);
}

// Opens in three stages: the storage's shift, the printout, then the core's own record. The core
// counts the shift as open only after the last line and the cut succeeded, so a print failure can
// be answered by simply calling again.
uint8_t DoOpenShift(const uint8_t* date, const char* name, const char* inn)
{
    uint8_t r = TestPrinter();
    if (r)
        return r;
    // An open shift is success, not an error: a caller may ask for an opening without checking
    // first, and nothing is printed or sent.
    if (shiftOpen())
        return 0;
    uint16_t shift = shiftNumber();
    const bool fiscal = fiscalMode();
    if (fiscal) {
        // Called without outputs to refresh the global FN_Status, which the next test reads.
        uint32_t fr = FN_GetStatus(nullptr, nullptr, nullptr);
        if (fr)
            return static_cast<uint8_t>(fr);
        if (!(FN_Status & FN_STATUS_SHIFT_OPEN)) {
            fr = storageOpenShift(date, name, inn, &shift);
            if (fr)
                return static_cast<uint8_t>(fr);
        } else {
            // An opening whose printout failed left the storage's shift open:
            // the core takes the storage's number, not the one it held.
            uint8_t open = 0;
            fr = FN_GetCurrShift(&open, &shift, nullptr);
            if (fr)
                return static_cast<uint8_t>(fr);
        }
    } else if (shift == 0) {
        // Without fiscal mode no storage supplies a number, so the core keeps its own and the very
        // first shift becomes 1.
        shift = 1;
    }

    // The head waits for the storage step because the end line needs the final shift number. From
    // here on the first error skips the remaining printing.
    r = PrintHead(HEAD_REST);
    if (!r)
        r = PrintPostHead(HEAD_OPEN, name, 0);
    if (!r)
        r = PrintProperties();
    if (fiscal) {
        if (!r)
            r = PrintPaymentPlace();
        if (!r)
            r = formatVersion() < 2 ? CPrintF("ВЕР.ККТ %s\r\n", CASH_VERSION)
                                    : CPrintF("ВЕР.ККТ %s  ФФД ККТ %s\r\n", CASH_VERSION, FFD_TEXT_105);
        if (!r)
            r = PrintEndLogo(date, END_LINE_PLAIN, shift);
        if (!r)
            r = printFiscalData();
        if (!r)
            r = printStorageWarnings();
    }
    if (!r)
        r = PrintCut(0);
    // Leaving here keeps nvr untouched. In fiscal mode the storage's shift is already open then,
    // and the next attempt takes the branch that reads its number.
    if (r)
        return r;

    PutLE16(nvr + NVR_SHIFT_NUMBER, shift);
    // Assigned rather than combined, so an old close-in-progress bit cannot survive into the new
    // shift. One UpdateNVR saves number, state and date.
    nvr[NVR_SHIFT_STATE] = NVR_SHIFT_OPEN_BIT;
    std::memcpy(nvr + NVR_SHIFT_OPEN_DATE, date, DATE_RECORD_SIZE);
    UpdateNVR();
    CLOG(LOG_INFO, "shift %u open", unsigned(shift));
    return 0;
}

// ---- X report ----

uint8_t FnXReport()
{
    if (Status & STATUS_ARCHIVE_CLOSED)
        return refuse(EXT_ARCHIVE_CLOSED);
    if (fiscalMode() && (Status & STATUS_FN_NOT_FISCAL))
        return refuse(EXT_FN_NOT_FISCAL);
    // After a restore of the data the caller is told to close the shift; the refusal comes before
    // anything is printed.
    if (nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_RESTORED_BIT)
        return RESULT_CLOSE_SHIFT;

    uint8_t r = TestPrinter();
    if (r)
        return r;
    char name[NAME_SIZE], inn[INN_SIZE];
    r = readCashier(name, inn);
    if (r)
        return r;

    ShiftSums sums;
    uint8_t now[DATE_RECORD_SIZE];
    r = PrintHead(HEAD_REST);
    if (!r)
        r = PrintPostHead(HEAD_X_REPORT, name, 0);
    if (!r)
        r = printShiftSums(sums);
    if (!r)
        r = PrintProperties();
    if (!r) {
        DateTime_Get(now);
        r = PrintEndLogo(now, END_LINE_PLAIN, shiftNumber());
    }
    if (r)
        return r;
    // The counters move only after a complete printout, so a failed report can be repeated under
    // the same numbers. They are saved before the cut, so an error from the cut does not take them
    // back.
    addLE32(NVR_DOC_NUMBER, 1);
    addLE32(NVR_X_REPORT_NUMBER, 1);
    addLE32(NVR_SHIFT_DOC_NUMBER, 1);
    UpdateNVR();
    return PrintCut(0);
}

// Needs neither a cashier nor an open shift, and changes no counter. It calls the two sections
// directly instead of printShiftSums, which leaves the grand totals out.
uint8_t DiagXReport()
{
    uint8_t r = TestPrinter();
    if (!r)
        r = PrintCut(0);
    if (!r)
        r = PrintHead(HEAD_REST);
    if (!r)
        r = PrintPostHead(HEAD_DIAGNOSTIC, "", 0);
    ShiftSums sums;
    if (!r)
        r = ShiftPaymentsSection(nvr, sums.sum[0], sums.sum[1], sums.sum[2], sums.sum[3]);
    if (!r)
        r = ShiftCountsSection(nvr, sums.sum[0], sums.sum[1], sums.sum[2], sums.sum[3]);
    if (!r)
        r = PrintProperties();
    if (!r) {
        uint8_t now[DATE_RECORD_SIZE];
        DateTime_Get(now);
        r = PrintEndLogo(now, END_LINE_PLAIN, shiftNumber());
    }
    if (!r)
        r = PrintCut(0);
    return r;
}

// ---- Close ----

uint8_t FnZReport(uint8_t code)
{
    const bool fiscal = fiscalMode();
    // Only the ordinary close checks its preconditions; the emergency close skips them and annuls
    // an open document instead of refusing.
    if (code == CMD_CLOSE_SHIFT) {
        if (Status & STATUS_ARCHIVE_CLOSED)
            return refuse(EXT_ARCHIVE_CLOSED);
        if (CheckHeader())
            return RESULT_STATE;
        if (GetDocStatus() != 0)
            return refuse(EXT_DOCUMENT_OPEN);
        if (fiscal && (Status & STATUS_FN_NOT_FISCAL))
            return refuse(EXT_FN_NOT_FISCAL);
    } else if (GetDocStatus() != 0) {
        // The emergency close goes on whatever the annulment printed.
        AnnulDocPw();
        PrintCut(0);
    }
    // Applies to both kinds of close, after a possible annulment. An emergency close without an
    // open shift is refused too.
    if (!shiftOpen())
        return refuse(EXT_NO_SHIFT);

    char name[NAME_SIZE], inn[INN_SIZE];
    uint8_t r = readCashier(name, inn);
    if (r)
        return r;
    if (code == CMD_EMERGENCY_CLOSE) {
        // The emergency close is never refused for a missing name; a default converted to CP866 is
        // used. A name that was given is kept, in automatic mode as well.
        if (!name[0]) {
            std::string admin = ToCp866("АДМИНИСТРАТОР");
            std::snprintf(name, sizeof name, "%s", admin.c_str());
        }
    } else if (automaticMode()) {
        name[0] = inn[0] = '\0';
    } else if (!name[0]) {
        return refuse(EXT_CASHIER);
    }

    // The withdrawal must come before the report, while the shift's counters are still running, so
    // that it belongs to the shift being closed. Zero or negative cash makes no document, and a
    // failed withdrawal stops the close.
    if ((config[CONFIG_CASH_OPTIONS] & CASH_AUTO_WITHDRAW) && FixSignedCMPZ(nvr + NVR_CASH) > 0) {
        r = DoCashOut(0, name);
        if (r)
            return r;
    }

    // The emergency close leaves here, so it prints no journal and ignores the form parameter.
    if (code == CMD_EMERGENCY_CLOSE)
        return CloseShift(CMD_EMERGENCY_CLOSE, name, inn);
    // The journal's result is not checked: a failure there does not hold up the close.
    if (config[CONFIG_CASH_OPTIONS] & CASH_JOURNAL_AT_CLOSE)
        ShiftJournalPrint(shiftNumber());
    uint16_t form = 0;
    if (ReadParamUShort(&form, 0) != 0)
        form = 0;
    if (form == FORM_SHORT)
        return FnZReportShort(name, inn);
    return CloseShift(CMD_CLOSE_SHIFT, name, inn);
}

namespace {

// The close after its head: everything the report copy log captures.
uint8_t closeShiftReport(uint8_t code, const char* name, const char* inn)
{
    const bool fiscal = fiscalMode();
    // Decides how errors are treated below: the full close stops at them, while the emergency
    // close passes over the storage's errors and stops at print errors such as those of the head,
    // end line and cut.
    const bool full = code == CMD_CLOSE_SHIFT;
    uint8_t r = full ? PrintPostHead(HEAD_CLOSE, name, 0) : PrintPostHead(HEAD_EMERGENCY_CLOSE, name, 0);
    if (r)
        return r;
    if (fiscal) {
        r = PrintPaymentPlace();
        if (r)
            return r;
        if (!autonomousMode()) {
            r = PrintNonConfirm();
            if (r && full)
                return r;
        }
    }

    if (full && fiscal) {
        uint8_t open = 0;
        r = checkStorageShift(&open);
        if (r)
            return r;
        // Bit set and storage shift still open: the earlier request did not go through, so the
        // close starts over with a new date. Bit set and storage shift closed: the bit stays,
        // which keeps the saved date and skips the request below.
        if (closeInProgress() && open) {
            nvr[NVR_SHIFT_STATE] &= static_cast<uint8_t>(~NVR_SHIFT_CLOSING_BIT);
            UpdateNVR();
        }
    }
    // A close the storage already made keeps the date it was made with.
    if (!closeInProgress())
        takeCloseDate();

    r = PrintProperties();
    // Prints the date from nvr rather than the present time, so a repeated close shows the date
    // the storage closed with.
    if (!r)
        r = PrintEndLogo(nvr + NVR_LAST_OP_DATE, END_LINE_PLAIN, shiftNumber());
    if (r)
        return r;

    const uint8_t version = formatVersion();
    if (fiscal && full) {
        if (version == 3) {
            r = StorageShiftTotals();
            if (r)
                return r;
        }
        if (!closeInProgress()) {
            uint32_t fr = startStorageClose(name, inn);
            if (fr)
                return static_cast<uint8_t>(fr);
        } else if (version == 3) {
            r = StorageLifeTotals();
            if (r)
                return r;
        }
        // Follows the storage close because it prints the number and fiscal sign that DoCloseShift
        // stores. On a repeated close these are still in lastDocNvr from the earlier attempt.
        r = PrintCloseShiftFooter();
        if (r)
            return r;
    } else if (fiscal) {
        // The emergency close goes on whatever the storage answers.
        uint8_t open = 0;
        uint16_t fnShift = 0;
        // The storage may lag behind the core here, where the full close demands equal numbers:
        // with core shift 12, storage shift 11 is still closed but 13 is left alone. This path
        // calls DoCloseShift directly and does not set the close-in-progress bit.
        if (FN_GetCurrShift(&open, &fnShift, nullptr) == 0 && fnShift <= shiftNumber()) {
            DoCloseShift(nvr + NVR_LAST_OP_DATE, name, inn);
            PrintCloseShiftFooter();
        }
    }

    // Computed even when format version 3 prints none of them below, because finishClose adds them
    // to the grand totals.
    ShiftSums sums;
    computeShiftSums(sums);
    if (version < 3) {
        const unsigned till = GetLE16(config + CONFIG_TILL_NUMBER);
        // Device types 59 and 60 get the dashes without the till line; the other branches print
        // it, with 44 dashes on wide paper and 40 on narrow.
        if (nTypeKKM == 59 || nTypeKKM == 60) {
            r = printDashes(1, DASHES_40);
        } else if (PrintOn57mm) {
            r = printDashes(1, DASHES_40);
            if (!r)
                r = CPrintF("КАССА %04u\r\n", till);
        } else {
            r = printDashes(0, DASHES_44);
            if (!r)
                r = CPrintF("КАССА %04u", till);
            if (!r)
                r = LineFeed();
        }
        if (!r)
            r = printShiftSums(sums);
        if (r)
            return r;
    }
    // The print result is confirmed before the counters move. An error up to this point leaves the
    // shift's figures in place for another attempt.
    r = TestEndPrint();
    if (!r)
        r = PrintCut(0);
    if (r)
        return r;

    finishClose(sums, true, true);
    // A completed full close clears the storage error that checkStorageShift may have set on an
    // earlier attempt. The emergency close leaves it standing, having ignored the storage's
    // answers.
    if (full)
        FatalStatus &= static_cast<uint16_t>(~FATAL_FN);
    CLOG(LOG_INFO, "shift closed, next shift %u", unsigned(shiftNumber()));
    return 0;
}

} // namespace

// Prints the notices and the head, then runs the report inside the copy capture. Results of the
// notices are ignored; TestPrinter decides afterwards whether the close goes on.
uint8_t CloseShift(uint8_t code, const char* name, const char* inn)
{
    if (Status & STATUS_CARD_FAULT)
        CPrintF("КАРТА SD ОТСУТСТВУЕТ ИЛИ НЕИСПРАВНА\r\n");
    if (nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_EMERGENCY_BIT)
        printRecoveryNotice();
    uint8_t r = TestPrinter();
    if (!r)
        r = PrintHead(HEAD_REST);
    if (r)
        return r;
    // The capture ends with the report whichever way it ends, so that it
    // never runs on into the next document.
    ReportCopyStart();
    r = closeShiftReport(code, name, inn);
    ReportCopyEnd();
    return r;
}

// The short form keeps the restart rules of the full one but prints neither the payment and count
// sections nor the grand totals. Those totals are still brought forward in fiscal mode.
uint8_t FnZReportShort(const char* name, const char* inn)
{
    const bool fiscal = fiscalMode();
    uint8_t r = TestPrinter();
    if (r)
        return r;
    if (nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_EMERGENCY_BIT)
        printRecoveryNotice();

    if (fiscal) {
        uint8_t open = 0;
        r = checkStorageShift(&open);
        if (r)
            return r;
        // As in the full form: only a close the storage has not made yet
        // starts over.
        if (closeInProgress() && open) {
            nvr[NVR_SHIFT_STATE] &= static_cast<uint8_t>(~NVR_SHIFT_CLOSING_BIT);
            UpdateNVR();
        }
    }

    r = CPrintF("РН ККТ %s\r\n", RegNo);
    // Automatic mode has no cashier, so the line is dropped rather than printed empty.
    if (!r && !automaticMode())
        r = CPrintF("%s\r\n", name);
    if (!r)
        r = TestEndPrint();
    if (r)
        return r;

    if (!closeInProgress())
        takeCloseDate();
    if (!fiscal)
        PrintNonConfirm();
    r = PrintProperties();
    if (!r)
        r = PrintEndLogo(nvr + NVR_LAST_OP_DATE, END_LINE_PLAIN, shiftNumber());
    if (r)
        return r;

    ShiftSums sums;
    computeShiftSums(sums);
    if (!fiscal) {
        ReportCopyEnd();
        r = PrintCut(0);
        if (r)
            return r;
        // Without fiscal mode only the copy of the shift and the zeroing take place: the shift
        // number, document number and grand totals stay as they were.
        finishClose(sums, false, false);
        return 0;
    }

    const uint8_t version = formatVersion();
    if (version == 3) {
        r = StorageShiftTotals();
        if (r)
            return r;
    }
    // Entered when the storage still has to close. On a repeat after a successful storage close
    // the printout continues with the footer, using the stored document data.
    if (!closeInProgress()) {
        uint32_t fr = startStorageClose(name, inn);
        if (fr)
            return static_cast<uint8_t>(fr);
        if (version == 3) {
            r = StorageLifeTotals();
            if (r)
                return r;
        }
    }
    r = PrintCloseShiftFooter();
    if (!r)
        r = PrintCut(0);
    if (r)
        return r;
    finishClose(sums, true, true);
    FatalStatus &= static_cast<uint16_t>(~FATAL_FN);
    return 0;
}

// Sends the closing report to the storage and stores its document number and sign. It prints
// nothing and does not touch the shift's counters, so callers finish those themselves.
uint32_t DoCloseShift(const uint8_t* date, const char* name, const char* inn)
{
    // Returns success, so callers need no separate test for a register without fiscal mode.
    if (!fiscalMode())
        return 0;
    // A document left open by an interrupted attempt is cancelled first, so the closing report
    // starts from a clean state.
    cancelStorageDocument();
    uint32_t r = FN_StartShift(1, date);
    if (r)
        return r;
    FN_ClearDataBuf();
    FN_SetCommBuf(FN_OPEN_DOC_DATA);
    const uint8_t version = formatVersion();
    // The cashier tag depends on mode and version. Outside automatic mode the name is sent as
    // given. In automatic mode version 1 sends an empty tag, version 2 none, and version 3 the
    // name, or a fixed text if it is empty. An emergency close can bring a name even in automatic
    // mode.
    if (!automaticMode()) {
        FN_AddStringTLVBuf(FN_TAG_CASHIER, CASHIER_TAG_MAX, name);
    } else if (version == 1) {
        FN_AddStringTLVBuf(FN_TAG_CASHIER, CASHIER_TAG_MAX, "");
    } else if (version == 3) {
        std::string cto = ToCp866("ЦТО");
        FN_AddStringTLVBuf(FN_TAG_CASHIER, CASHIER_TAG_MAX, name[0] ? name : cto.c_str());
    }
    if (inn[0])
        FN_AddStringTLVBuf(FN_TAG_CASHIER_INN, INN_TAG_MAX, inn);
    FN_AddFFDVersionTotal();
    uint16_t shift = 0;
    uint32_t fd = 0, fpd = 0;
    r = FN_SendDataBuf();
    // The final step also refreshes FN_Warnings. Its shift number goes to a local and is not used,
    // since the core advances its own number in finishClose.
    if (!r)
        r = FN_EndShift(version, 1, &shift, &fd, &fpd, &FN_Warnings);
    if (r) {
        cancelStorageDocument();
        return r;
    }
    storeShiftDocument(fd, fpd);
    return 0;
}

// Reports how many documents still wait to be confirmed. An error is returned to the caller, which
// decides: the full close stops, the emergency close goes on.
uint8_t PrintNonConfirm()
{
    uint8_t state = 0;
    uint16_t messages = 0;
    uint32_t first = 0;
    uint8_t date[DATE_RECORD_SIZE] = {};
    uint32_t fr = FN_GetExchState(&state, &messages, &first, date);
    if (fr)
        return static_cast<uint8_t>(fr);
    uint8_t r = CPrintF("НЕПЕРЕДАННЫХ ФД %d\r\n", int(messages));
    // The date line appears only when something is waiting, since otherwise there is no first
    // document to date. The year is cut to two digits: 2024 prints as 24.
    if (!r && messages != 0)
        r = CPrintF("ФД НЕ ПЕРЕДАНЫ С %02d.%02d.%02d\r\n", date[0], date[1], GetLE16(date + 2) - 2000);
    return r;
}

// Reads the shift's counts, so it must run before finishClose zeroes them; both forms of the close
// call it before their final cut.
uint8_t PrintCloseShiftFooter()
{
    uint8_t r = 0;
    if (formatVersion() >= 3) {
        uint8_t now[DATE_RECORD_SIZE];
        DateTime_Get(now);
        uint16_t keys = 0;
        uint32_t fr = FN_GetKeysResource(now, &keys);
        if (fr)
            return static_cast<uint8_t>(fr);
        r = CPrintF("РЕСУРС КЛЮЧЕЙ %d\r\n", int(keys));
        if (r)
            return r;
    }
    // Five kinds of receipt are added, corrections included; annulled receipts are not part of the
    // sum.
    const unsigned long receipts = GetLE16(nvr + NVR_SALES_COUNT) + GetLE16(nvr + NVR_RETURNS_COUNT) +
                                   GetLE16(nvr + NVR_PURCHASES_COUNT) + GetLE16(nvr + NVR_PURCHASE_RETURNS_COUNT) +
                                   GetLE16(nvr + NVR_CORRECTION_COUNT);
    r = bsoMode() ? CPrintF("БСО ЗА СМЕНУ %lu\r\n", receipts) : CPrintF("ЧЕКОВ ЗА СМЕНУ %lu\r\n", receipts);
    // Two more than the receipts: 5 receipts print 7. The opening and the closing of a shift are
    // storage documents with numbers of their own.
    if (!r)
        r = CPrintF("ФД ЗА СМЕНУ %lu\r\n", receipts + 2);
    if (!r)
        r = printFiscalData();
    if (r)
        return r;
    // Asks for a fresh status so that the warnings printed next describe the storage after the
    // close.
    uint32_t fr = FN_GetStatus(nullptr, nullptr, nullptr);
    if (fr)
        return static_cast<uint8_t>(fr);
    return printStorageWarnings();
}

// The automatic withdrawal (DoCashOut) is a cash document: doc_cash.cpp.

uint8_t ReadTotals(uint8_t* sales, uint8_t* returns, uint8_t* purchases, uint8_t* purchaseReturns)
{
    // Computes the totals as they stand now, closed shifts plus the current one, without changing
    // nvr. After a close the result stays the same, because the shift's sums have moved into the
    // grand totals.
    ShiftSums s;
    computeShiftSums(s);
    uint8_t* out[4] = {sales, returns, purchases, purchaseReturns};
    for (int k = 0; k < 4; ++k) {
        Int64MOV(out[k], nvr + GRAND_TOTALS[k]);
        Int64ADD(out[k], s.sum[k]);
    }
    return 0;
}

// ---- Pieces of modules not in the core yet (see repfunc_sections.h) ----

uint8_t ShiftPaymentsSection(const uint8_t* record, uint8_t* sales, uint8_t* returns, uint8_t* purchases,
                             uint8_t* purchaseReturns)
{
    return PrintAllPayments(record, sales, returns, purchases, purchaseReturns);
}

uint8_t ShiftCountsSection(const uint8_t* record, const uint8_t* sales, const uint8_t* returns,
                           const uint8_t* purchases, const uint8_t* purchaseReturns)
{
    // The strings are kept in an array because PrintAllTotals gets bare pointers into them; they
    // must live until that call returns.
    const std::string counts[4] = {CountToStr(GetLE16(record + NVR_SALES_COUNT)),
                                   CountToStr(GetLE16(record + NVR_RETURNS_COUNT)),
                                   CountToStr(GetLE16(record + NVR_PURCHASES_COUNT)),
                                   CountToStr(GetLE16(record + NVR_PURCHASE_RETURNS_COUNT))};
    return PrintAllTotals(record, counts[0].c_str(), counts[1].c_str(), counts[2].c_str(), counts[3].c_str(), sales,
                          returns, purchases, purchaseReturns);
}

uint8_t StorageShiftTotals() { return PrintShiftTotals(); }
uint8_t StorageLifeTotals() { return PrintFnTotals(); }
// The two capture calls must name the same log. CloseShift pairs them around closeShiftReport,
// after the head has been printed.
void ReportCopyStart() { OpenLog(COPY_LOG_SHIFT_CLOSE); }
void ReportCopyEnd() { CloseLog(COPY_LOG_SHIFT_CLOSE); }
uint8_t ShiftJournalPrint(uint16_t shift) { return EJ_PrintShift(shift, 0); }
