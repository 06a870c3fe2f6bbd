// Receipt copies (see doc_copy.h). Main loop only. A copy prints and keeps
// its sums; it never calls the storage except to read the copied receipt's
// archive at the end, and never touches the shift counters. A handler that
// fails leaves the copy's sums as they were, so the host may send the
// command again.
#include "doc_copy.h"

#include "CLogHelper.h"
#include "designs.h"
#include "devices.h"
#include "doc_payments.h"
#include "doc_positions.h"
#include "docfunc.h"
#include "heatprint.h"
#include "info_cmds.h"
#include "int64.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "print_fn_doc.h"
#include "result_codes.h"
#include "solum_memory_linux.h"
#include "status.h"

#include <cstdio>
#include <cstring>
#include <string>

// CpType and CpMode are set together at the end of a successful FnOpenCopy and cleared together by
// FnCloseCopy. In between, the handlers move CpMode only after the step it stands for has been
// printed, apart from the silent switches between entry and subtotal.
uint8_t CpType = 0;
uint8_t CpMode = 0;
// Holds the sum without the newest position, which waits in CpLastMoney so that a discount can
// still hit it alone. Once the total is printed, the field turns into the rest still to be paid.
uint8_t CpDocSum[8];
uint8_t CpLastMoney[8];
uint32_t CpTrnnum = 0;
uint32_t CpFNo = 0;
uint8_t CpDocNumOfCashPayment = 0;
// Cash taken so far without the change: a payment above the rest adds only the rest.
uint8_t CpDocTotalCashPayment[8];

namespace {

char CpSoperator[OPERATOR_NAME_SIZE];
uint8_t CpDate[DATE_TIME_SIZE];

constexpr uint8_t CFG15_PRINT_TAXES = 0x02;
constexpr uint8_t CFG15_NET_PRICES = 0x40;
constexpr uint8_t CFG12_PRINT_DISCOUNT = 0x08;
constexpr uint8_t CFG13_SEND_POSITION_TAX = 0x10;
constexpr uint8_t DESIGN_FLAG_TAX_BLOCK = 0x10;
constexpr uint8_t COPY_STATE = DOC_SERVICE + DOC_PHASE_ENTRY;

// Records the extended error code in the status and hands the result code back, so a caller can
// refuse in one return statement.
uint8_t refuse(uint8_t code, uint16_t ext)
{
    SetStatusErrorExt(ext);
    return code;
}

bool receiptKind(uint8_t kind) { return kind == 2 || kind == 3 || kind == 6 || kind == 7; }

// Points straight into the document state record, one eight-byte amount per rate. A write through
// it changes memory only; UpdateDocNVR has to follow to save it.
uint8_t* taxSumField(size_t rate) { return docNvr + DOCNVR_TAX_SUMS + 8 * rate; }

// A negative v subtracts, which is how CpDiscount lowers its base.
void addTo(uint8_t* p, int64_t v) { DocPutMoney(p, DocGetMoney(p) + v); }

// CpPrintTotal
uint8_t printTotal()
{
    // Prints CpDocSum as it stands, so the caller must have added CpLastMoney to it first and must
    // not yet have taken off a payment.
    if (uint8_t r = TestPrinter())
        return r;
    return DPrintTotal(CpType, CpDocSum);
}

// The copy's tax lines: CloseTaxes without the storage.
uint8_t printTaxes()
{
    bool any = false;
    // A pass of its own, because the group title goes above the lines and it must be known
    // beforehand whether any rate has a sum. The rounding is done in place, so the loop below
    // prints and saves the rounded values.
    for (size_t r = 0; r < TAX_RATES; ++r) {
        DocPutMoney(taxSumField(r), DocRound2(DocGetMoney(taxSumField(r))));
        any = any || DocGetMoney(taxSumField(r)) != 0;
    }
    const bool printed = (config[CONFIG_TAX_OPTIONS] & CFG15_PRINT_TAXES) != 0 && PrintRecMode;
    const char* groupTitle = reinterpret_cast<const char*>(config + CONFIG_TAX_GROUP_TITLE);
    // A configured title of one character or none counts as no title. The field may fill its whole
    // width without a terminator, hence the copy into a buffer one byte longer.
    if (any && printed && strnlen(groupTitle, CONFIG_LINE_WIDTH) > 1) {
        char title[CONFIG_LINE_WIDTH + 1] = {0};
        std::memcpy(title, groupTitle, CONFIG_LINE_WIDTH);
        if (uint8_t r = DPrintTaxGroup(title))
            return r;
    }
    // DPrintTax receives mode + 1, so 1 for plain lines and 3 when the design asks for a tax
    // block.
    const uint8_t mode = (Design[DESIGN_FLAGS] & DESIGN_FLAG_TAX_BLOCK) ? 2 : 0;
    for (uint8_t r = 0; r < TAX_RATES; ++r) {
        if (DocGetMoney(taxSumField(r)) < 0)
            DocPutMoney(taxSumField(r), 0);
        // The position count decides, not the amount: a rate that was sold but has a zero tax
        // still gets its line. The clamp to zero above runs for unused rates as well.
        if (GetLE16(docNvr + DOCNVR_TAX_POSITIONS + 2 * r) == 0)
            continue;
        const char* configured = reinterpret_cast<const char*>(config + CONFIG_TAX_NAMES + CONFIG_TAX_NAME_WIDTH * r);
        if (!printed || strnlen(configured, CONFIG_TAX_NAME_WIDTH) == 0)
            continue;
        // Rates 2 and 3 print the turnover sold at that rate in place of a tax amount.
        const uint8_t* amount = r == 2 ? docNvr + DOCNVR_TURNOVER_TAX2
                                : r == 3 ? docNvr + DOCNVR_TURNOVER_TAX3
                                         : taxSumField(r);
        std::string name = ToCp866(TaxNamesTotal[r]);
        // The letter comes from the rate index, so rate 0 gets "A: " and rate 2 gets "C: " before
        // the name.
        if (LetterTax) {
            char lettered[64];
            std::snprintf(lettered, sizeof lettered, "%c: %s", 'A' + r, name.c_str());
            name = lettered;
        }
        if (uint8_t e = DPrintTax(name.c_str(), amount, static_cast<uint8_t>(mode + 1)))
            return e;
    }
    UpdateDocNVR();
    if (mode == 2)
        if (uint8_t e = DPrintTax(nullptr, nullptr, 3))
            return e;
    return 0;
}

} // namespace

// Checks the device state, reads every parameter and prints the heading before it touches the
// copy's fields or the document state byte. A refusal on the way therefore leaves no half-open
// copy behind.
uint8_t FnOpenCopy()
{
    if (Status & STATUS_ARCHIVE_CLOSED)
        return refuse(1, EXT_ARCHIVE_CLOSED);
    if ((Status & STATUS_FN_NOT_FISCAL) && !(Status & STATUS_NOT_FISCAL))
        return refuse(1, EXT_FN_NOT_FISCAL);
    if (docNvr[DOCNVR_STATE] != 0)
        return refuse(1, EXT_DOCUMENT_OPEN);
    if (nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_RESTORED_BIT)
        return RESULT_CLOSE_SHIFT;

    uint16_t mode = 0;
    if (uint8_t r = ReadParamUShort(&mode, 1))
        return r;
    PrintRecMode = 1;
    ReturnFlag = 0;
    LetterTax = 0;
    DocPrint.letterTax = false;
    // The first parameter carries two things: the receipt kind under DOC_KIND_MASK and the packet
    // mode bit 0x10, which is tested only at the very end.
    const uint8_t kind = mode & DOC_KIND_MASK;
    if (!receiptKind(kind))
        return 3;
    if (nvr[NVR_SHIFT_STATE] & NVR_SHIFT_CLOSING_BIT)
        return RESULT_CLOSE_SHIFT;

    uint16_t dep = 0;
    if (uint8_t r = ReadParamUShort(&dep, 0))
        return r;
    if (dep > 99)
        return 3;
    // Department 0, also the value when none is sent, means department 1.
    if (dep == 0)
        dep = 1;
    char cashier[OPERATOR_NAME_SIZE] = {0};
    char inn[OPERATOR_INN_SIZE] = {0};
    if (uint8_t r = ReadParamOperINN(inn, cashier))
        return r;
    uint32_t number = 0;
    if (uint8_t r = ReadParamLong(&number, 1))
        return r;
    uint16_t value = 0;
    if (uint8_t r = ReadParamUShort(&value, 1))
        return r;
    uint8_t date[DATE_TIME_SIZE] = {0};
    if (uint8_t r = ReadParam(nullptr, 6, 6))
        return r;
    // Param is the shared buffer of the last parameter read, so each text must be converted before
    // the next ReadParam call. The date fills the start of the array and the time goes in from
    // byte 4.
    if (int r = atoDate(Param, date))
        return static_cast<uint8_t>(r);
    if (uint8_t r = ReadParam(nullptr, 6, 6))
        return r;
    if (int r = atoTime(Param, date + 4))
        return static_cast<uint8_t>(r);
    uint32_t fiscalNumber = 0;
    if (uint8_t r = ReadParamLong(&fiscalNumber, 0))
        return r;
    uint16_t system = 0;
    // A tax system that is empty or cannot be read falls back to the default instead of refusing
    // the copy; only a readable number above 5 is refused.
    if (ReadParamUShort(&system, 0) != 0 || Param[0] == '\0')
        system = GetDefaultTaxSystem();
    if (system > 5)
        return 3;
    // The index becomes a bit mask: system 2 gives 0x04.
    TaxSystem = static_cast<uint8_t>(1u << system);
    DocPrint.taxSystem = TaxSystem;

    if (uint8_t r = TestPrinter())
        return r;
    // The last step that can refuse. Everything below stores the state of a copy whose heading is
    // already on paper.
    if (uint8_t r = DPrintOpenDocCopy(kind, 0, cashier, dep, number, date, value))
        return r;

    CpType = kind;
    std::snprintf(CpSoperator, sizeof CpSoperator, "%s", cashier);
    CpTrnnum = number;
    std::memcpy(CpDate, date, sizeof CpDate);
    CpFNo = fiscalNumber;
    std::memset(CpLastMoney, 0, 8);
    std::memset(CpDocSum, 0, 8);
    CpDocNumOfCashPayment = 0;
    std::memset(CpDocTotalCashPayment, 0, 8);
    std::memset(docNvr + DOCNVR_TOTAL, 0, 8);
    // Sixteen bytes clear the turnovers of rates 2 and 3 in one go, which relies on the two
    // eight-byte fields lying next to each other.
    std::memset(docNvr + DOCNVR_TURNOVER_TAX2, 0, 16);
    std::memset(docNvr + DOCNVR_TAX_SUMS, 0, 8 * TAX_RATES);
    std::memset(docNvr + DOCNVR_TAX_POSITIONS, 0, 2 * TAX_RATES);
    CpMode = 1;
    // A nonzero state byte marks a document as open, so a second open is refused until the byte is
    // zero again.
    docNvr[DOCNVR_STATE] = COPY_STATE;
    UpdateDocNVR();
    // Packet mode only once the copy is open, so a refused open leaves none.
    if (mode & 0x10)
        FnSetDocFormMode(2);
    return 0;
}

// Reads and checks all parameters, computes cost and tax, prints the line and only then changes
// the sums. The newest cost stays apart in CpLastMoney until the next position, subtotal or
// payment.
uint8_t CpAddPosn()
{
    // A position after a subtotal goes back to entry. CpSubTotal has already moved CpLastMoney
    // into the sum and zeroed it, so nothing is counted twice.
    if (CpMode == 2)
        CpMode = 1;
    if (CpMode != 1)
        return refuse(1, EXT_NOT_ENTRY);
    if (!receiptKind(CpType))
        return refuse(1, EXT_NOT_RECEIPT);

    char name[LAST_NAME_SIZE] = {0};
    char article[LAST_ART_SIZE] = {0};
    uint8_t sqty[8] = {0}, price[8] = {0}, discount[8] = {0};
    uint16_t rate = 0, dep = 0, discountKind = 0;
    char taxText[8] = {0}, unused[104] = {0};
    if (uint8_t r = ReadParamStringOrEmpty(name, LAST_NAME_SIZE - 1))
        return r;
    name[LAST_NAME_KEPT] = '\0';
    // An empty name is replaced by a default word, so the printed line always has a name.
    if (name[0] == '\0')
        std::snprintf(name, sizeof name, "%s", ToCp866("ТОВАР").c_str());
    if (uint8_t r = ReadParamStringOrEmpty(article, LAST_ART_SIZE - 1))
        return r;
    if (uint8_t r = ReadParamFloat(sqty, 1))
        return r;
    if (uint8_t r = ReadParamFix(price, 1))
        return r;
    if (uint8_t r = ReadParamUShort(&rate, 0))
        return r;
    // The rate is used below as an index into the tax names, tax sums and counts, so it must be
    // refused here when out of range.
    if (rate > 5)
        return 3;
    if (uint8_t r = ReadParamStringOrEmpty(taxText, 4))
        return r;
    const bool taxLetter = std::strcmp(taxText, "Tax") == 0;
    if (uint8_t r = ReadParamUShort(&dep, 0))
        return r;
    if (uint8_t r = ReadParamUShort(&discountKind, 0))
        return r;
    if (discountKind != 0 && discountKind != 2 && discountKind != 4)
        return 3;
    if (uint8_t r = ReadParamStringOrEmpty(unused, 100))
        return r;
    if (uint8_t r = ReadParamFix(discount, discountKind != 0 ? 1 : 0))
        return r;

    // With net prices configured, rates 0 and 1 get their tax added to the price in place. Cost,
    // tax and printed price below then all start from the gross price.
    if ((config[CONFIG_TAX_OPTIONS] & CFG15_NET_PRICES) && rate <= 1)
        AddTaxSumToPrice(price, price, static_cast<uint8_t>(rate));
    uint8_t cost[8];
    std::memcpy(cost, price, 8);
    // The price is a fixed-point amount and the quantity a floating one, so the product is formed
    // in place in cost. The quantity is converted to fixed point separately, for printing.
    if (FloatMUL(cost, sqty) != 0)
        return 3;
    uint8_t qty[8] = {0};
    if (FloatToFix(sqty, qty) != 0)
        return 3;
    // Rounded before the tax is computed, so the tax belongs to exactly the amount that is printed
    // and summed.
    DocPutMoney(cost, DocRound2(DocGetMoney(cost)));
    if (DocGetMoney(cost) < 0)
        return 3;

    uint8_t taxSum[8];
    std::memcpy(taxSum, CalcTax(cost, static_cast<uint8_t>(rate)), 8);
    // Once one position asks for letters, the flag stays on for the rest of the copy and
    // printTaxes adds the letters too; the next FnOpenCopy clears it.
    if (taxLetter) {
        LetterTax = 1;
        DocPrint.letterTax = true;
    }
    if (uint8_t r = TestPrinter())
        return r;
    char taxName[CONFIG_TAX_NAME_WIDTH + 1] = {0};
    const bool withTaxName = !taxLetter && (config[CONFIG_TAX_OPTIONS] & CFG15_PRINT_TAXES);
    if (withTaxName)
        std::memcpy(taxName, config + CONFIG_TAX_NAMES + CONFIG_TAX_NAME_WIDTH * rate, CONFIG_TAX_NAME_WIDTH);
    const bool sendTax = (config[CONFIG_DOC_OPTIONS2] & CFG13_SEND_POSITION_TAX) != 0;
    PositionPrintData data;
    data.hasMarkingCode = AddPosData[ADDPOS_CODE_LENGTH] != 0;
    data.markingKind = data.hasMarkingCode ? AddPosData[ADDPOS_CODE] : 0;
    if (uint8_t r = DPrintPositionAndTax(name, article, price, qty, cost, withTaxName ? taxName : nullptr, taxSum,
                                         sendTax ? 4 : 0, &data))
        return r;

    // Counted once printed: a refused position may be sent again.
    addTo(CpDocSum, DocGetMoney(CpLastMoney));
    // The position before this one has just moved into CpDocSum. With positions of 100.00 and
    // 50.00, CpDocSum is 100.00 and CpLastMoney 50.00 after the second; a discount of 10.00 makes
    // the latter 40.00, and a subtotal then gives 140.00.
    std::memcpy(CpLastMoney, cost, 8);
    addTo(taxSumField(rate), DocGetMoney(taxSum));
    if (rate == 2)
        addTo(docNvr + DOCNVR_TURNOVER_TAX2, DocGetMoney(cost));
    if (rate == 3)
        addTo(docNvr + DOCNVR_TURNOVER_TAX3, DocGetMoney(cost));
    // Two-byte counters, one per rate; printTaxes skips the rates whose counter is still zero.
    uint8_t* count = docNvr + DOCNVR_TAX_POSITIONS + 2 * rate;
    PutLE16(count, static_cast<uint16_t>(GetLE16(count) + 1));
    UpdateDocNVR();
    return 0;
}

// The first call closes the entry and prints the subtotal, a second call in a row prints the
// total. After that only payments are accepted.
uint8_t CpSubTotal()
{
    switch (CpMode) {
    case 1:
        addTo(CpDocSum, DocGetMoney(CpLastMoney));
        // Zeroed together with the addition. If the print below fails, the mode stays 1 and a
        // repeated command adds zero instead of the same position again.
        std::memset(CpLastMoney, 0, 8);
        if (uint8_t r = DPrintSubTotal(CpDocSum))
            return r;
        CpMode = 2;
        return 0;
    case 2:
        if (uint8_t r = printTotal())
            return r;
        CpMode = 3;
        return 0;
    default:
        return refuse(1, EXT_NOT_SUBTOTAL);
    }
}

uint8_t CpDiscount()
{
    if (CpMode != 1 && CpMode != 2)
        return refuse(1, EXT_NOT_SUBTOTAL);
    uint16_t kind = 0;
    if (uint8_t r = ReadParamUShort(&kind, 1))
        return r;
    char text[CONFIG_LINE_WIDTH] = {0};
    if (uint8_t r = ReadParamStr(text, 0))
        return r;
    uint8_t amount[8] = {0};
    if (uint8_t r = ReadParamFix(amount, 1))
        return r;
    const bool onPosition = CpMode == 1;
    // Straight after a position the discount lowers only that position; after a subtotal it lowers
    // the whole sum.
    uint8_t* base = onPosition ? CpLastMoney : CpDocSum;
    DocPutMoney(amount, DocRound2(DocGetMoney(amount)));
    // A discount may bring the base to exactly zero but not below: on 50.00, 50.00 is accepted and
    // 50.01 refused.
    if (DocGetMoney(base) - DocGetMoney(amount) < 0)
        return RESULT_NEGATIVE;
    if (config[CONFIG_REPORT_OPTIONS] & CFG12_PRINT_DISCOUNT) {
        if (uint8_t r = TestPrinter())
            return r;
        text[38] = '\0';
        const uint8_t zero[8] = {0};
        if (uint8_t r = DPrintDiscount(onPosition, kind != 0, text, zero, amount))
            return r;
    }
    // Accounted once printed, so a refused discount may be sent again.
    std::memcpy(docNvr + DOCNVR_TOTAL, CpDocSum, 8);
    UpdateDocNVR();
    // The record's total was set from CpDocSum just above, so ReCalcTaxs runs while both it and
    // the base still hold the values before the discount. The base is lowered last.
    ReCalcTaxs(amount, -1);
    addTo(base, -DocGetMoney(amount));
    return 0;
}

// Takes one payment; several may follow each other until the sum is covered. The payment that
// covers it also prints the cash total, the change and the taxes.
uint8_t CpPayment()
{
    if (CpMode == 0)
        return refuse(1, EXT_NO_DOCUMENT);
    if (CpMode == 4)
        return refuse(1, EXT_BAD_PHASE);
    uint16_t type = 0;
    if (uint8_t r = ReadParamUShort(&type, 1))
        return r;
    if (type > PAYMENT_TYPE_MAX)
        return 3;
    uint8_t amount[8] = {0};
    if (uint8_t r = ReadParamFix(amount, 1))
        return r;
    char text[45] = {0};
    if (uint8_t r = ReadParamStringOrEmpty(text, 44))
        return r;

    // A payment may come straight after a position. The modes are passed through in order here,
    // and if the total fails to print, the mode stays 2 and a repeated command resumes at the
    // total.
    if (CpMode == 1) {
        addTo(CpDocSum, DocGetMoney(CpLastMoney));
        std::memset(CpLastMoney, 0, 8);
        CpMode = 2;
    }
    if (CpMode == 2) {
        if (uint8_t r = printTotal())
            return r;
        CpMode = 3;
    }

    const int64_t due = DocGetMoney(CpDocSum);
    // Only cash may exceed the rest, because change is given in cash.
    if (type != PAYMENT_CASH && DocGetMoney(amount) > due)
        return 3;
    const int64_t paid = DocRound2(DocGetMoney(amount));
    DocPutMoney(amount, paid);
    // With 150.00 due and 200.00 in cash, rest is -50.00, change is 50.00 and the cash total grows
    // by 150.00. With 100.00 by card instead, rest is 50.00 and becomes the due amount of the next
    // payment.
    const int64_t rest = due - paid;
    const bool covered = rest <= 0;
    const int64_t change = rest < 0 ? paid - due : 0;
    DocPutMoney(CpDocSum, rest);

    // Print errors of the payment lines do not stop the payment, as in a receipt.
    if (type == PAYMENT_CASH) {
        const bool firstCash = CpDocNumOfCashPayment == 0;
        ++CpDocNumOfCashPayment;
        addTo(CpDocTotalCashPayment, rest < 0 ? due : paid);
        // When the first cash payment settles the rest exactly, the cash line printed below shows
        // the same amount, so the line for received cash is left out.
        if (!(firstCash && rest == 0))
            printExtraPaymentInfo(ToCp866("ПОЛУЧЕНО НАЛ.").c_str(), amount);
    } else {
        printPayment(text, static_cast<uint8_t>(type), amount);
    }
    if (!covered)
        return 0;
    // All cash parts appear as one line once the sum is covered, even if the last payment was not
    // cash.
    if (DocGetMoney(CpDocTotalCashPayment) > 0)
        printPayment(text, PAYMENT_CASH, CpDocTotalCashPayment);
    if (type == PAYMENT_CASH && change > 0) {
        uint8_t odd[8];
        DocPutMoney(odd, change);
        printExtraPaymentInfo(ToCp866("СДАЧА").c_str(), odd);
    }
    if (uint8_t r = printTaxes())
        return r;
    // Set only after the tax lines are printed; from here on further payments are refused.
    CpMode = 4;
    return 0;
}

// Must look at the state before clearing it. The sums stay as they are, since FnOpenCopy resets
// them, and the document state record is left to the caller.
uint8_t FnCloseCopy()
{
    const bool open = CpType != 0 || CpMode != 0;
    CpType = 0;
    CpMode = 0;
    CpFNo = 0;
    return open ? 1 : 0;
}

// Has to be asked before FnCloseCopy, which clears the number. It is also 0 when the host sent no
// storage number with the copy.
uint32_t DocCopy_ArchivedNumber()
{
    if (CpMode == 0 || NonFiscalMode())
        return 0;
    return CpFNo;
}
