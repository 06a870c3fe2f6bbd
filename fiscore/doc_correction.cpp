// Correction receipts (see doc_correction.h). Order of a correction:
// every check and every parameter first (nothing is printed or sent before a
// refusal), then the shift, the storage (start, data, end), the counters
// (saved), and only then the printout. A storage failure at the end cancels
// the storage's receipt; a failure in the data leaves it open for the next
// annul or the start-up recovery to cancel.
#include "doc_correction.h"

#include "CLogHelper.h"
#include "datetime.h"
#include "design_adapter.h"
#include "devices.h"
#include "docfunc.h"
#include "doc_positions.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "print_fn_doc.h"
#include "repfunc.h"
#include "result_codes.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "platform/fn_tags.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {


constexpr uint16_t EXT_EXTRA_REQUISITE = 10;
constexpr uint16_t EXT_RATE = 129;
constexpr uint16_t EXT_SYSTEM_INDEX = 130;


constexpr uint16_t FLAG_BY_ORDER = 0x01;   // tag 1173: by order of the tax service
constexpr uint16_t FLAG_PURCHASE = 0x02;   // purchase correction (operation type 3)
constexpr uint16_t FLAG_TAX_SUMS = 0x20;   // six tax sums follow
// The index occupies three bits of the flags and could reach 7, so it is checked against this
// limit.
constexpr unsigned TAX_SYSTEMS = 6;

constexpr uint8_t CFG15_PRICES_WITHOUT_VAT = 0x40;

constexpr uint8_t HEAD_ALL = 1;
constexpr uint8_t HEAD_SALE_CORRECTION = 16;
constexpr uint8_t HEAD_PURCHASE_CORRECTION = 19;
constexpr uint8_t TOTAL_CORRECTION = 8;
constexpr uint8_t END_CORRECTION = END_KIND_CORRECTION | 1;

// The order is binding: SUM_TAGS and SUM_NAMES use the same index, and FnCorrection adds entries 0
// and 1 to the shift's cash and electronic counters.
constexpr size_t SUMS = 5;  // cash, electronic, prepayment, postpayment, counter-provision
constexpr uint16_t SUM_TAGS[SUMS] = {FN_TAG_CASH_SUM, FN_TAG_ELECTRONIC_SUM, FN_TAG_PREPAYMENT_SUM, FN_TAG_CREDIT_SUM, FN_TAG_COUNTER_PROVISION_SUM};
const char* const SUM_NAMES[SUMS] = {"НАЛИЧНЫМИ", "БЕЗНАЛИЧНЫМИ", "ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА (АВАНС)",
                                     "ПОСЛЕДУЮЩАЯ ОПЛАТА (КРЕДИТ)", "ИНАЯ ФОРМА ОПЛАТЫ"};

constexpr uint16_t DATE_LENGTH = 6;
constexpr uint16_t NUMBER_MAX = 44;
constexpr uint16_t BASIS_MAX = 64;
constexpr uint16_t UNUSED_TEXT_MAX = 10;
constexpr uint16_t EXTRA_REQUISITE_MAX = 16;

// Everything the command reads.
struct Correction {
    char name[OPERATOR_NAME_SIZE + 16] = {0};
    char inn[OPERATOR_INN_SIZE] = {0};
    uint8_t sums[SUMS][MONEY_SIZE] = {};
    uint16_t flags = 0;
    uint8_t orderDate[4] = {0};  // day, month, 16-bit year
    char orderNumber[NUMBER_MAX + 1] = {0};
    uint8_t taxes[TAX_RATES][MONEY_SIZE] = {};
    // Not sent by the host but added up from the five sums, so the two cannot disagree.
    uint8_t total[MONEY_SIZE] = {0};
    char extra[EXTRA_REQUISITE_MAX + 1] = {0};
};

// Stores the extended error for the host and returns the result code unchanged.
uint8_t refuse(uint8_t code, uint16_t ext)
{
    SetStatusErrorExt(ext);
    return code;
}

bool automaticMode() { return (Reg[REGIST_WORK_MODE] & REG_MODE_AUTOMATIC) != 0; }

// Has to run again whenever one of the sums changes, as taxOfRate does after adding tax.
void sumTotal(Correction& c)
{
    int64_t total = 0;
    for (const auto& s : c.sums)
        total += DocGetMoney(s);
    DocPutMoney(c.total, total);
}

// The tax of the one rate given: a turnover for 0 % and without VAT, the VAT
// contained in the total for the others.
void taxOfRate(Correction& c, uint8_t rate)
{
    // With net prices, tax is added to each sum separately and the total is rebuilt from the
    // results. Adding it to the total alone would leave payment sums that no longer add up to it.
    if ((config[CONFIG_TAX_OPTIONS] & CFG15_PRICES_WITHOUT_VAT) && rate <= 1) {
        for (auto& s : c.sums) {
            uint8_t gross[MONEY_SIZE];
            AddTaxSumToPrice(gross, s, rate);
            std::memcpy(s, gross, MONEY_SIZE);
        }
        sumTotal(c);
    }
    // For a total of 500.00 at rate 3, taxes[3] becomes 500.00. The other rates stay zero and are
    // later neither sent nor printed.
    if (rate == 2 || rate == 3)
        std::memcpy(c.taxes[rate], c.total, MONEY_SIZE);
    else
        DocPutMoney(c.taxes[rate], DocRound2(DocGetMoney(CalcTax(c.total, rate))));
}

// Reads the parameters strictly in the order the host sends them. The cashier goes only into c;
// FnCorrection copies it to the globals once everything has been accepted.
uint8_t readParameters(Correction& c)
{
    if (uint8_t r = ReadParamOperINN(c.inn, c.name))
        return r;
    // A device in automatic mode works without a cashier, and sendData then leaves out the name as
    // well.
    if (c.name[0] == '\0' && !automaticMode())
        return refuse(RESULT_STATE, EXT_CASHIER);
    if (CheckHeader())
        return RESULT_STATE;
    for (auto& s : c.sums)
        if (uint8_t r = ReadParamFix(s, 1))
            return r;
    if (uint8_t r = ReadParamUShort(&c.flags, 1))
        return r;
    // Both texts are global, so they are emptied here to keep values of an earlier command out of
    // this receipt.
    CustAddress[0] = '\0';
    userExtraTagName[0] = '\0';
    // Bits 2 to 4 hold the tax system index. Flags 0x0B mean by order, purchase and index 2, which
    // is stored as mask 0x04.
    const unsigned system = (c.flags >> 2) & 0x07;
    if (system >= TAX_SYSTEMS)
        return refuse(RESULT_PARAM, EXT_SYSTEM_INDEX);
    // The system must be among those registered in the device; non-fiscal mode skips this check.
    if (!NonFiscalMode() && !(Reg[REGIST_TAX_SYSTEMS] & (1u << system)))
        return refuse(RESULT_PARAM, EXT_RATE);
    TaxSystem = static_cast<uint8_t>(1u << system);

    uint16_t length = 0;
    if (uint8_t r = ReadParam(&length, DATE_LENGTH, DATE_LENGTH))
        return r;
    // Param holds only the last parameter read, so the date is converted, and the number below
    // copied, before the next read.
    if (int r = atoDate(Param, c.orderDate))
        return static_cast<uint8_t>(r);
    if (uint8_t r = ReadParam(&length, 1, NUMBER_MAX))
        return r;
    std::snprintf(c.orderNumber, sizeof c.orderNumber, "%s", Param);
    if (uint8_t r = ReadParam(&length, 0, BASIS_MAX))  // the basis name is not kept
        return r;
    // Must come before the tax part, because taxOfRate works from the total.
    sumTotal(c);

    // Two forms of the command: with the flag the host gives the tax sums and they are taken as
    // sent; without it the host names one rate and the tax is computed from the total.
    if (c.flags & FLAG_TAX_SUMS) {
        for (auto& t : c.taxes)
            if (uint8_t r = ReadParamFix(t, 0))
                return r;
    } else {
        uint16_t rate = 0;
        if (uint8_t r = ReadParamUShort(&rate, 1))
            return r;
        if (rate >= TAX_RATES)
            return refuse(RESULT_PARAM, EXT_RATE);
        // These texts are read and dropped so that the next read lands on the extra requisite.
        for (int i = 0; i < 5; ++i)  // texts the storage does not take
            if (uint8_t r = ReadParam(&length, 0, UNUSED_TEXT_MAX))
                return r;
        taxOfRate(c, static_cast<uint8_t>(rate));
    }
    if (uint8_t r = ReadParam(&length, 0, EXTRA_REQUISITE_MAX))
        return refuse(r, EXT_EXTRA_REQUISITE);
    std::snprintf(c.extra, sizeof c.extra, "%s", Param);
    return 0;
}

// Tag 1174, the correction basis: the order's date (1178) and number (1179).
uint32_t addBasis(const Correction& c)
{
    // Builds a nested structure: four bytes are set aside for tag and length, the inner tags are
    // appended, and the length is filled in last. Starting at 20 with inner tags of 14 bytes, the
    // buffer ends at 38 and the length is 38 - 20 - 4 = 14.
    const uint16_t at = FNBufferSize;
    if (at + 4 > FN_BUFFER_SIZE)
        return 1;
    PutLE16(FNBuffer + at, FN_TAG_CORRECTION_BASIS);
    FNBufferSize = static_cast<uint16_t>(at + 4);
    uint8_t when[4];
    // The date is stored as day, month and a little-endian year, and is passed on as midnight of
    // that day.
    PutLE32(when, DateToUnixTime(GetLE16(c.orderDate + 2), c.orderDate[1], c.orderDate[0], 0, 0));
    if (FN_AddTLVBuf(FN_TAG_CORRECTION_DATE, sizeof when, when) || FN_AddStringTLVBuf(FN_TAG_CORRECTION_ORDER_NUMBER, NUMBER_MAX, c.orderNumber)) {
        // Drops the half-built structure, so the buffer ends where it did before the call.
        FNBufferSize = at;
        return 1;
    }
    PutLE16(FNBuffer + at + 2, static_cast<uint16_t>(FNBufferSize - at - 4));
    return 0;
}

// The receipt's data: one batch (it stays far below one command's size).
uint32_t sendData(const Correction& c)
{
    // The buffer has to be emptied and given its command before the first tag is appended.
    FN_ClearDataBuf();
    FN_SetCommBuf(0x07);
    // Each append reports failure as nonzero and the results are ORed together. One check at the
    // end is enough, and nothing is sent unless every tag fitted.
    uint32_t full = FN_AddTLVByte(FN_TAG_TAX_SYSTEM, TaxSystem);
    // The five payment sums are passed on even when zero, unlike the tax sums below.
    for (size_t i = 0; i < SUMS; ++i)
        full |= FN_AddTLBKop(SUM_TAGS[i], c.sums[i]);
    if (!automaticMode())
        full |= FN_AddStringTLVBuf(FN_TAG_CASHIER, OPERATOR_NAME_SIZE - 1, OperatorS);
    full |= FN_AddTLVByte(FN_TAG_CORRECTION_KIND, (c.flags & FLAG_BY_ORDER) ? 1 : 0);
    full |= addBasis(c);
    full |= FN_AddFFDVersionTotal();
    if (OperINN[0])
        full |= FN_AddStringTLVBuf(FN_TAG_CASHIER_INN, OPERATOR_INN_SIZE - 1, OperINN);
    // The tag follows from the rate index, so rate 2 uses FN_TAG_VAT_SUM_FIRST + 2. This needs the
    // tags to be numbered in the same order as the rates.
    for (size_t r = 0; r < TAX_RATES; ++r)
        if (DocGetMoney(c.taxes[r]) != 0)
            full |= FN_AddTLBKop(static_cast<uint16_t>(FN_TAG_VAT_SUM_FIRST + r), c.taxes[r]);
    if (c.extra[0])
        full |= FN_AddStringTLVBuf(FN_TAG_EXTRA_REQUISITE, EXTRA_REQUISITE_MAX, c.extra);
    if (full)
        return RESULT_FN_TOO_LONG;
    if (uint32_t r = FN_SendDataBuf())
        return r;
    // The data go out in the background: wait for their verdict.
    return FN_DocDataResult(false);
}

void addMoney(uint8_t* p, const uint8_t* v) { DocPutMoney(p, DocGetMoney(p) + DocGetMoney(v)); }

// Prints a receipt that the storage already holds. Each step runs only while r is zero, so the
// first printer error skips the rest and is returned.
uint8_t printCorrection(const Correction& c, const uint8_t* now)
{
    const bool purchase = (c.flags & FLAG_PURCHASE) != 0;
    uint8_t r = PrintHead(HEAD_ALL);
    if (!r)
        r = PrintPostHead(purchase ? HEAD_PURCHASE_CORRECTION : HEAD_SALE_CORRECTION, OperatorS, 1);
    for (size_t i = 0; !r && i < SUMS; ++i)
        if (DocGetMoney(c.sums[i]) != 0)
            r = DPrintPayment("", ToCp866(SUM_NAMES[i]).c_str(), c.sums[i]);
    if (!r)
        r = DPrintTotal(TOTAL_CORRECTION, c.total);
    if (!r) {
        const char* kind = (c.flags & FLAG_BY_ORDER) ? "ПО ПРЕДПИСАНИЮ" : "САМОСТОЯТЕЛЬНО";
        r = CPrintF("ТИП КОРРЕКЦИИ %s\n\r", ToCp866(kind).c_str());
    }
    // The year is printed with two digits: 2024 - 2000 gives 24.
    if (!r)
        r = CPrintF("%02d.%02d.%02d %s\n\r", c.orderDate[0], c.orderDate[1],
                    static_cast<int>(GetLE16(c.orderDate + 2)) - 2000, c.orderNumber);
    if (!r && c.extra[0]) {
        r = CPrint(c.extra);
        if (!r)
            r = LineFeed();
    }
    for (size_t t = 0; !r && t < TAX_RATES; ++t)
        if (DocGetMoney(c.taxes[t]) != 0)
            r = DPrintTax(ToCp866(TaxNamesTotal[t]).c_str(), c.taxes[t], TAX_WITH_SUM);
    if (r)
        return r;

    // The total goes into the document record before the closing data are prepared by InitDParam.
    std::memcpy(docNvr + DOCNVR_TOTAL, c.total, MONEY_SIZE);
    UpdateDocNVR();
    if ((r = InitDParam(0, OperatorS, 1, 0, now)) != 0)
        return r;
    char utf8[64];
    // Both numbers come from the last document record, so FnCorrection must have filled it before
    // printing. The fiscal sign is padded to ten digits: 12345678 prints as 0012345678.
    std::snprintf(utf8, sizeof utf8, "ФД %lu  ФП %010lu\r\n",
                  static_cast<unsigned long>(GetLE32(lastDocNvr + LASTDOC_FD_NUMBER)),
                  static_cast<unsigned long>(GetLE32(lastDocNvr + LASTDOC_FISCAL_SIGN)));
    const std::string info = ToCp866(utf8);
    CloseFlags &= static_cast<uint8_t>(~0x01);
    // The reset drops the print state of whatever document came before, so the tax system has to
    // be set again after it.
    DocPrint = DocPrintState();
    DocPrint.taxSystem = TaxSystem;
    if ((r = TestEndPrint()) != 0)
        return r;
    return DPrintCloseDoc(END_CORRECTION, now, info.c_str(), 0);
}

} // namespace

// Runs the whole correction in one command. Up to the printer test a refusal has changed neither
// the shift nor the storage, and from the end of the storage's receipt onwards nothing is rolled
// back.
uint8_t FnCorrection()
{
    if (Status & STATUS_ARCHIVE_CLOSED)
        return refuse(RESULT_STATE, EXT_ARCHIVE_CLOSED);
    if ((Status & STATUS_FN_NOT_FISCAL) && !(Status & STATUS_NOT_FISCAL))
        return refuse(RESULT_STATE, EXT_FN_NOT_FISCAL);
    if (GetDocStatus() != 0)
        return refuse(RESULT_STATE, EXT_DOCUMENT_OPEN);
    if (nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_RESTORED_BIT)
        return RESULT_CLOSE_SHIFT;

    Correction c;
    if (uint8_t r = readParameters(c))
        return r;
    // sendData and printCorrection read the cashier from these globals, so they must be set before
    // either runs.
    std::snprintf(OperatorS, sizeof OperatorS, "%s", c.name);
    std::snprintf(OperINN, sizeof OperINN, "%s", c.inn);

    // Tested before the shift is opened and the storage is used, because a printer fault found
    // later can no longer stop the registration.
    if (uint8_t r = TestPrinter())
        return r;
    uint8_t now[DATE_TIME_SIZE];
    // One reading of the clock serves the shift opening, the storage, the counters and the
    // printout, so all of them carry the same time.
    DateTime_Get(now);
    std::memcpy(docNvr + DOCNVR_DATE, now, DATE_RECORD_SIZE);
    UpdateDocNVR();
    // Only a shift state of zero opens a new shift; if that fails, the storage has not been given
    // a receipt yet.
    if (nvr[NVR_SHIFT_STATE] == 0)
        if (uint8_t r = DoOpenShift(now, OperatorS, OperINN))
            return r;

    if (uint32_t r = FN_StartTicket(now, 1))
        return static_cast<uint8_t>(r);
    if (uint32_t r = sendData(c))
        return static_cast<uint8_t>(r);
    const bool purchase = (c.flags & FLAG_PURCHASE) != 0;
    uint16_t receipt = 0;
    uint32_t fd = 0, fpd = 0;
    // The operation type is 3 for a purchase correction and 1 for a sale correction.
    if (uint32_t r = FN_EndTicket(now, purchase ? 3 : 1, c.total, &receipt, &fd, &fpd)) {
        uint8_t fnDoc = 0;
        // Cancels only when the storage answers and reports a document still open. If the status
        // cannot be read, nothing is cancelled; either way the caller gets the original error.
        if (FN_GetStatus(&fnDoc, nullptr, nullptr) == 0 && fnDoc != 0)
            FN_Break();
        return static_cast<uint8_t>(r);
    }
    CLOG(LOG_INFO, "correction receipt in the storage: FD %lu", static_cast<unsigned long>(fd));
    // Saved before printing, since the FD number and fiscal sign on paper are taken from this
    // record.
    PutLE32(lastDocNvr + LASTDOC_DOC_NUMBER2, fd);
    PutLE32(lastDocNvr + LASTDOC_FD_NUMBER, fd);
    PutLE32(lastDocNvr + LASTDOC_FISCAL_SIGN, fpd);
    UpdateLastDocNVR();

    // The storage holds the receipt: the shift counts it now, whatever the
    // printer does next.
    PutLE16(nvr + NVR_CORRECTION_COUNT, static_cast<uint16_t>(GetLE16(nvr + NVR_CORRECTION_COUNT) + 1));
    PutLE32(nvr + NVR_DOC_NUMBER, GetLE32(nvr + NVR_DOC_NUMBER) + 1);
    PutLE32(nvr + NVR_RECEIPT_COUNTER, GetLE32(nvr + NVR_RECEIPT_COUNTER) + 1);
    // Only cash and electronic money have counters here. With 100.00 cash, 50.00 electronic and
    // 20.00 prepayment, the counters grow by 100.00 and 50.00, and the prepayment appears only in
    // the receipt and its total.
    addMoney(nvr + NVR_CORRECTION_CASH, c.sums[0]);
    addMoney(nvr + NVR_CORRECTION_ELECTRONIC, c.sums[1]);
    std::memcpy(nvr + NVR_LAST_OP_DATE, now, DATE_RECORD_SIZE);
    UpdateNVR();

    // An error from here on concerns only the paper. The correction is already registered and
    // counted, so sending the command again would register a second one.
    if (uint8_t r = printCorrection(c, now))
        return r;
    return PrintCut(0);
}
