// The storage counter reports (see fn_counters_report.h). Captions are
// composed as UTF-8 and converted once per line; counts print as "%u",
// sums through MoneyToStr. Main loop only; saves nothing.
#include "fn_counters_report.h"

#include "CLogHelper.h"
#include "heatprint.h"
#include "int64.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "result_codes.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The kind is passed unchanged to the storage requests, so these values are part of the storage's
// command format and not free to renumber.
constexpr uint8_t KIND_SHIFT = 0;
constexpr uint8_t KIND_LIFE = 1;
constexpr uint8_t KIND_UNSENT = 2;
constexpr uint8_t PART_RECEIPTS = 0;
constexpr uint8_t PART_CORRECTIONS = 1;
// Numbered the opposite way to the parts above: receipts are part 0 but documents kind 1. Passing
// one where the other is expected would print receipts under correction captions.
constexpr uint8_t DOCS_CORRECTIONS = 0;
constexpr uint8_t DOCS_RECEIPTS = 1;

// Operation texts; the combined and per-kind records hold sale, purchase,
// sale return, purchase return.
const char* const OP_SALE = "ПРИХ. ";
const char* const OP_PURCHASE = "РАСХ. ";
const char* const OP_SALE_RETURN = "ВОЗВР. ПРИХ. ";
const char* const OP_PURCHASE_RETURN = "ВОЗВР. РАСХ. ";
// The index must stay in step with record.op. The two tables differ in the middle: index 1 is a
// purchase here but a sale return in a documents block, so using the wrong one mislabels the sums.
const char* const kRecordOps[4] = {OP_SALE, OP_PURCHASE, OP_SALE_RETURN, OP_PURCHASE_RETURN};
// A documents block holds sale, sale return, purchase, purchase return.
const char* const kDocumentOps[4] = {OP_SALE, OP_SALE_RETURN, OP_PURCHASE, OP_PURCHASE_RETURN};

// Captions end with a space because printSums appends the operation text directly to them.
struct TaxCaption {
    FN_Sum sum;
    const char* receipt;
    const char* correction;
};
const TaxCaption kTaxes[] = {
    {FN_SUM_VAT18, " СУММА НДС 18% ", " СУММА КОР. НДС 18% "},
    {FN_SUM_VAT10, " СУММА НДС 10% ", " СУММА КОР. НДС 10% "},
    {FN_SUM_VAT18_118, " СУМ. НДС РАСЧ. 18/118 ", " СУММА КОР. НДС РАСЧ. 18/118 "},
    {FN_SUM_VAT10_110, " СУМ. НДС РАСЧ. 10/110 ", " СУММА КОР. НДС РАСЧ. 10/110 "},
    {FN_SUM_VAT0, " ОБОРОТ С НДС 0% ", " КОР. ОБОРОТА С НДС 0% "},
    {FN_SUM_NO_VAT, " ОБОРОТ БЕЗ НДС ", " КОР. ОБОРОТА БЕЗ НДС "},
};

bool bso() { return (Reg[REGIST_WORK_MODE] & REG_MODE_BSO) != 0; }
int lineWidth() { return PrintOn57mm ? 42 : 44; }

// Compares raw bytes, so the answer does not depend on byte order or on converting the sum first.
bool isZero(const uint8_t* money)
{
    static const uint8_t zero[MONEY_SIZE] = {};
    return std::memcmp(money, zero, MONEY_SIZE) == 0;
}

// A count never ends with a space, so PrintEdgedStrings stops it one column short. On a 44-column
// line its last digit stands in column 43, below the last digit of a sum whose sign place is
// blank.
uint8_t countLine(const std::string& caption, uint32_t count)
{
    char value[16];
    std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(count));
    return PrintEdgedStrings(ToCp866(caption.c_str()).c_str(), value, lineWidth());
}

uint8_t sumLine(const std::string& caption, const uint8_t* sum)
{
    const std::string value = MoneyToStr(sum, 0);
    return PrintEdgedStrings(ToCp866(caption.c_str()).c_str(), value.c_str(), lineWidth());
}

uint8_t textLine(const char* utf8)
{
    uint8_t r = CPrint(ToCp866(utf8).c_str());
    return r ? r : LineFeed();
}

// The sums of a block (both record kinds): payments, the mismatch check,
// then the taxes.
uint8_t printSums(const uint8_t (*sums)[8], const char* op, bool correction)
{
    const std::string o = op;
    // Only the first three captions name the operation; the other three are the same for each
    // operation block.
    const struct {
        FN_Sum sum;
        std::string caption;
    } payments[] = {
        {FN_SUM_TOTAL, " СУММА " + o + "ВСЕГО "},
        {FN_SUM_CASH, " СУММА " + o + "НАЛИЧН. "},
        {FN_SUM_ELECTRONIC, " СУММА " + o + "БЕЗНАЛИЧ."},
        {FN_SUM_PREPAYMENT, " СУММА ПРЕДВАРИТЕЛЬНЫХ ОПЛАТ(АВАНСОВ)"},
        {FN_SUM_CREDIT, " СУММА ПОСЛЕДУЮЩИХ ОПЛАТ(КРЕДИТОВ)"},
        {FN_SUM_COUNTER_PROVISION, " СУММА ИНОЙ ФОРМОЙ ОПЛАТЫ"},
    };
    uint8_t r = 0;
    uint8_t paid[MONEY_SIZE] = {};
    for (const auto& p : payments) {
        // Every payment form is added up, even after a print error or when its own line is skipped
        // as zero. The total is left out because it is what the sum is compared with.
        if (p.sum != FN_SUM_TOTAL)
            Int64ADD(paid, sums[p.sum]);
        if (!r && !isZero(sums[p.sum]))
            r = sumLine(p.caption, sums[p.sum]);
    }
    if (r)
        return r;
    // For example, 100 in cash and 50 electronic against a total of 160 prints the error line.
    // This is a notice only: the taxes still follow and the mismatch does not change the result.
    if (std::memcmp(paid, sums[FN_SUM_TOTAL], MONEY_SIZE) != 0) {
        CLOG(LOG_WARN, "storage payment sums of %s disagree with the total", op);
        r = textLine("ОШИБКА ФН: НЕКОРРЕКТНАЯ СУММА");
    }
    for (const TaxCaption& t : kTaxes) {
        if (r)
            break;
        if (!isZero(sums[t.sum]))
            r = sumLine(std::string(correction ? t.correction : t.receipt) + o, sums[t.sum]);
    }
    return r;
}

uint8_t heading(const char* utf8) { return textLine(utf8); }

// Per-kind counters of receipts, then of corrections.
uint8_t printPerKind(uint8_t kind)
{
    FN_ExtCounters record;
    for (uint8_t part : {PART_RECEIPTS, PART_CORRECTIONS}) {
        // Cleared for each part, so nothing from the receipts can remain in the record when the
        // corrections are requested.
        std::memset(&record, 0, sizeof record);
        // Each part is printed before the next is requested. If the corrections fail, the receipts
        // are already on paper and the storage's result is returned.
        uint32_t fr = FN_GetShiftCounters(kind, part, &record);
        if (fr) {
            CLOG(LOG_ERROR, "storage counters %u/%u failed: %u", kind, part, static_cast<unsigned>(fr));
            return static_cast<uint8_t>(fr);
        }
        uint8_t r = PrintFnShiftCounters(kind, part == PART_CORRECTIONS, record);
        if (r)
            return r;
    }
    return 0;
}

// The title is printed before the storage is asked, so both forms of the report appear under the
// same heading. A refusal of the combined request is only logged; the result then comes from the
// per-kind path.
uint8_t printReport(uint8_t kind, const char* title)
{
    uint8_t r = heading(title);
    if (r)
        return r;
    FN_Counters record;
    std::memset(&record, 0, sizeof record);
    const uint32_t fr = FN_GetCounters(kind, &record);
    // A print error from here is returned as it is and does not start the per-kind form, which
    // would print the totals again.
    if (fr == 0)
        return PrintFnCounters(record);
    // An older storage knows only the per-kind counters.
    CLOG(LOG_INFO, "combined storage counters refused (%u), asking per kind", static_cast<unsigned>(fr));
    return printPerKind(kind);
}

} // namespace

// Lengths are counted in bytes and used as columns, so both texts must already be in a one-byte
// code page; UTF-8 would shift the value left. On 44 columns, a 10-byte caption with "7" gets 32
// spaces and ends in column 43, while a 6-byte value ending in a space gets 28 and fills column
// 44.
uint8_t PrintEdgedStrings(const char* caption, const char* value, int width)
{
    const size_t captionLength = std::strlen(caption);
    const size_t valueLength = std::strlen(value);
    const bool signPlace = valueLength > 0 && value[valueLength - 1] == ' ';
    // A width below 1 is treated as 1, so the subtraction cannot go below zero.
    const size_t end = static_cast<size_t>(width > 1 ? width : 1) - (signPlace ? 0 : 1);
    uint8_t r = CPrint(caption);
    size_t used = captionLength;
    // A 40-byte caption and a 6-byte money text need 46 columns of 44, so the caption stays alone
    // and the value goes to the next line after 38 spaces. An exact fit stays on one line with no
    // gap.
    if (!r && captionLength + valueLength > end) {
        r = LineFeed();
        used = 0;
    }
    if (!r) {
        // The sizes are unsigned, so they are compared before subtracting. A value longer than the
        // whole line gets no padding instead of a huge count.
        const size_t pad = end > used + valueLength ? end - used - valueLength : 0;
        std::string tail(pad, ' ');
        tail += value;
        r = CPrint(tail.c_str());
    }
    return r ? r : LineFeed();
}

// A zero count drops only the count line. The sums are still examined, so a nonzero sum or a
// payment mismatch shows even in a block without documents.
uint8_t PrintFnOperationCounter(const FN_OperationCounter& block, const char* op, const char* countCaption)
{
    uint8_t r = 0;
    if (block.count != 0)
        r = countLine(std::string(countCaption) + op, block.count);
    return r ? r : printSums(block.sums, op, false);
}

uint8_t PrintFnCounter(const FN_ExtCounter& block, const char* op, const char* firstCountCaption,
                       const char* secondCountCaption)
{
    // The second caption also serves as the switch: null means a receipts block, and the same flag
    // later selects the tax captions in printSums.
    const bool correction = secondCountCaption != nullptr;
    uint8_t r = 0;
    if (!correction) {
        if (block.count[0] != 0)
            r = countLine(firstCountCaption, block.count[0]);
    } else {
        if (block.count[1] != 0)
            r = countLine(firstCountCaption, block.count[1]);
        if (!r && block.count[2] != 0)
            r = countLine(secondCountCaption, block.count[2]);
    }
    return r ? r : printSums(block.sums, op, correction);
}

uint8_t PrintFnDocumentsCounter(const FN_DocumentsCounter& block, uint8_t kind)
{
    // Refused before anything is printed, so a wrong kind leaves no partial block on paper.
    if (kind != DOCS_RECEIPTS && kind != DOCS_CORRECTIONS)
        return RESULT_PARAM;
    const bool receipts = kind == DOCS_RECEIPTS;
    const char* total = receipts ? (bso() ? "ВСЕГО БСО " : "ВСЕГО ЧЕКОВ ")
                                 : (bso() ? "БСО КОРРЕКЦИИ " : "ЧЕКОВ КОРРЕКЦИИ ");
    // The overall count is printed even when it is zero. Below it, an operation with a zero count
    // is skipped together with its sum.
    uint8_t r = countLine(total, block.count);
    for (int k = 0; k < 4 && !r; ++k) {
        if (block.opCount[k] == 0)
            continue;
        const std::string op = kDocumentOps[k];
        r = countLine((receipts ? "КОЛ.ЧЕКОВ " : "КОЛ.КОРР. ") + op, block.opCount[k]);
        if (!r)
            r = sumLine(" СУММА " + op + "ВСЕГО ", block.opSum[k]);
    }
    return r;
}

uint8_t PrintFnCounters(const FN_Counters& record)
{
    uint8_t r = countLine(bso() ? "ВСЕГО БСО " : "ВСЕГО ЧЕКОВ ", record.receipts);
    // A record without receipts ends after its zero line, before the operation blocks and the
    // corrections block.
    if (r || record.receipts == 0)
        return r;
    const char* caption = bso() ? "КОЛ.БСО " : "КОЛ.ЧЕКОВ ";
    for (int k = 0; k < 4 && !r; ++k)
        r = PrintFnOperationCounter(record.op[k], kRecordOps[k], caption);
    return r ? r : PrintFnDocumentsCounter(record.corrections, DOCS_CORRECTIONS);
}

uint8_t PrintFnShiftCounters(uint8_t kind, bool corrections, const FN_ExtCounters& record)
{
    (void)kind;  // the record is printed the same for every kind
    if (!corrections) {
        uint8_t r = countLine(bso() ? "ВСЕГО БСО " : "ВСЕГО ЧЕКОВ ", record.count);
        // PrintFnCounter expects a finished count caption, so the operation is joined on here.
        // PrintFnOperationCounter joins it itself, and giving it this text would print the
        // operation twice.
        const std::string caption = bso() ? "КОЛ.БСО " : "КОЛ.ЧЕКОВ ";
        for (int k = 0; k < 4 && !r; ++k)
            r = PrintFnCounter(record.op[k], kRecordOps[k], (caption + kRecordOps[k]).c_str(), nullptr);
        return r;
    }
    uint8_t r = countLine(bso() ? "БСО КОРРЕКЦИИ " : "ЧЕКОВ КОРРЕКЦИИ ", record.count);
    if (r || record.count == 0)
        return r;
    // Of the corrections record only blocks 0 and 1, sale and purchase, are printed.
    r = PrintFnCounter(record.op[0], OP_SALE, "КОЛ.КОРР. ПРИХ. ПО ПРЕДПИС. ", "КОЛ.КОРР. ПРИХ. САМОСТ. ");
    if (!r)
        r = PrintFnCounter(record.op[1], OP_PURCHASE, "КОЛ.КОРР. РАСХ. ПО ПРЕДПИС. ", "КОЛ.КОРР. РАСХ. САМОСТ. ");
    return r;
}

uint8_t PrintShiftTotals() { return printReport(KIND_SHIFT, "        ИТОГИ СМЕНЫ"); }

uint8_t PrintFnTotals() { return printReport(KIND_LIFE, "        ИТОГИ ФН"); }

// This report has its own combined request, which returns a documents block, so it does not go
// through printReport. It shares only the per-kind fallback, and as there, a print error does not
// trigger it.
uint8_t PrintUnsentTotals()
{
    uint8_t r = heading("        ИТОГИ НЕПЕРЕДАННЫХ ФД");
    if (r)
        return r;
    FN_DocumentsCounter docs;
    std::memset(&docs, 0, sizeof docs);
    const uint32_t fr = FN_GetUnsentDocsCounter(&docs);
    if (fr == 0)
        return PrintFnDocumentsCounter(docs, DOCS_RECEIPTS);
    CLOG(LOG_INFO, "unsent documents counter refused (%u), asking per kind", static_cast<unsigned>(fr));
    return printPerKind(KIND_UNSENT);
}
