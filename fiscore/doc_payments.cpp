// Payments and change (see doc_payments.h). Main loop only; the document
// state record is saved when the phase moves and when a payment is
// accounted.
#include "doc_payments.h"

#include "CLogHelper.h"
#include "devices.h"
#include "doc_copy.h"
#include "doc_positions.h"
#include "docfunc.h"
#include "ej.h"
#include "heatprint.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "print_fn_doc.h"
#include "shift_totals.h"
#include "status.h"

#include <cstring>

namespace {

constexpr uint16_t EXT_PAYMENT_TYPE = 55;
constexpr uint16_t EXT_PAYMENT_TEXT = 57;
constexpr uint8_t CFG13_DRAWER = 0x01;
constexpr int DRAWER_PULSE_MS = 200;
constexpr size_t PAYMENT_NAME_LENGTH = 20;
constexpr size_t PAYMENT_TEXT_SIZE = 45;

uint8_t refuse(uint8_t code, uint16_t ext)
{
    SetStatusErrorExt(ext);
    return code;
}

// Valid for types 2 to 12, the ones with a slot in the configuration: type 5 gives slot 3. The
// caller checks the range, since a lower type would point before the table.
uint8_t* configuredName(uint8_t type)
{
    return config + CONFIG_PAYMENT_NAMES + CONFIG_PAYMENT_NAME_WIDTH * (type - 2);
}

// A text of nothing but spaces comes back empty, so printPayment treats such a configured name as
// unnamed.
std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::string GetPaymentName(uint8_t type)
{
    const char* name = GetPaymentStr(type);
    return name ? std::string(name) : std::string();
}

uint8_t printPayment(const char* text, uint8_t type, const uint8_t* amount)
{
    if (!PrintRecMode)
        return 0;
    std::string name = trimmed(GetPaymentName(type));
    if (name.empty() && type >= 2 && type <= 12) {
        // An unnamed type prints (and is named from now on) as non-cash.
        name = GetPaymentName(PAYMENT_ELECTRONIC);
        // The slot may hold spaces, so it is zeroed whole before the name goes in.
        std::memset(configuredName(type), 0, CONFIG_PAYMENT_NAME_WIDTH);
        std::memcpy(configuredName(type), name.data(), name.size() < PAYMENT_NAME_LENGTH ? name.size()
                                                                                         : PAYMENT_NAME_LENGTH);
    }
    // EPrintPayment takes the name and the text in the opposite order and runs only once
    // DPrintPayment has succeeded.
    if (uint8_t r = DPrintPayment(text, name.c_str(), amount))
        return r;
    EPrintPayment(name.c_str(), text, amount);
    return 0;
}

// Unlike printPayment it does not look at PrintRecMode, so the caller must.
uint8_t printExtraPaymentInfo(const char* label, const uint8_t* amount)
{
    if (uint8_t r = DPrintPayment("", label, amount))
        return r;
    EPrintPayment(label, "", amount);
    return 0;
}

uint8_t FnPayment()
{
    const uint8_t state = docNvr[DOCNVR_STATE];
    const uint8_t kind = state & DOC_KIND_MASK;
    if (kind == DOC_SERVICE)
        return CpPayment();
    if (!DocIsReceipt(state))
        return refuse(1, EXT_NOT_RECEIPT);
    if ((state & DOC_PHASE_MASK) < DOC_PHASE_ENTRY)
        return refuse(1, EXT_NO_DOCUMENT);
    if ((state & DOC_PHASE_MASK) > DOC_PHASE_TOTAL)
        return refuse(1, EXT_BAD_PHASE);

    uint16_t type = 0;
    if (uint8_t r = ReadParamUShort(&type, 1))
        return refuse(r, EXT_PAYMENT_TYPE);
    if (type > PAYMENT_TYPE_MAX)
        return refuse(3, EXT_PAYMENT_TYPE);
    uint8_t amount[8] = {0};
    if (uint8_t r = ReadParamFix(amount, 1))
        return refuse(r, EXT_AMOUNT);
    char text[PAYMENT_TEXT_SIZE] = {0};
    if (uint8_t r = ReadParamStringOrEmpty(text, PAYMENT_TEXT_SIZE - 1))
        return refuse(r, EXT_PAYMENT_TEXT);
    if (LastTaxNum == NO_TAX)
        return refuse(1, EXT_NO_POSITIONS);
    // Tested before the phase moves, so a printer that is not ready leaves the receipt as it was.
    if (PrintRecMode)
        if (uint8_t r = TestPrinter())
            return r;

    // A payment may follow the last position directly. This block and the next then do the work of
    // the two FnSubTotal calls, without the subtotal line. Each phase is saved at once, so a
    // repeat after a failed PrintTotal resumes at the subtotal phase.
    if ((docNvr[DOCNVR_STATE] & DOC_PHASE_MASK) == DOC_PHASE_ENTRY) {
        if (uint8_t r = AddLastMoney())
            return r;
        docNvr[DOCNVR_STATE] = static_cast<uint8_t>(kind + DOC_PHASE_SUBTOTAL);
        UpdateDocNVR();
    }
    if ((docNvr[DOCNVR_STATE] & DOC_PHASE_MASK) == DOC_PHASE_SUBTOTAL) {
        // From here on DocSum is the rest to pay: it starts as the whole total and is lowered by
        // each accounted payment.
        std::memcpy(DocSum, docNvr + DOCNVR_TOTAL, 8);
        if (uint8_t r = PrintTotal())
            return r;
        docNvr[DOCNVR_STATE] = static_cast<uint8_t>(kind + DOC_PHASE_TOTAL);
        UpdateDocNVR();
    }

    // Change is given from cash alone, so another type may not exceed the rest.
    const int64_t due = DocGetMoney(DocSum);
    if (type != PAYMENT_CASH && DocGetMoney(amount) > due)
        return refuse(3, EXT_AMOUNT);
    if (type == PAYMENT_CASH || type == PAYMENT_ELECTRONIC)
        ExciseSumNeedPaymentFlag = 0;
    const int64_t paid = DocRound2(DocGetMoney(amount));
    DocPutMoney(amount, paid);
    const int64_t rest = due - paid;
    const bool covered = rest <= 0;
    // A position with an excise sum raises the flag and a payment of type 0 or 1 clears it. Until
    // then no other type may cover the receipt.
    if (covered && ExciseSumNeedPaymentFlag)
        return 1;
    // With 100.00 due and 150.00 in cash, rest is -50.00, change 50.00 and registered 100.00: the
    // cash sum grows by what stays in the drawer, not by what was handed over.
    const int64_t change = rest < 0 ? paid - due : 0;
    const int64_t registered = rest < 0 ? due : paid;

    uint8_t* paySum = docNvr + DOCNVR_PAY_SUMS + 8 * type;
    uint8_t* payCount = docNvr + DOCNVR_PAY_COUNTS + type;
    // Taken before the count grows. A single cash payment of the exact rest skips the "received"
    // line, because the cash line below would show the same amount.
    const bool firstCash = docNvr[DOCNVR_PAY_COUNTS + PAYMENT_CASH] == 0;
    int64_t cashSum = DocGetMoney(docNvr + DOCNVR_PAY_SUMS);
    if (type == PAYMENT_CASH)
        cashSum += registered;

    // Print errors of the payment lines do not stop the payment.
    if (type != PAYMENT_CASH)
        printPayment(text, static_cast<uint8_t>(type), amount);
    else if (PrintRecMode && !(firstCash && rest == 0))
        printExtraPaymentInfo(ToCp866("ПОЛУЧЕНО НАЛ.").c_str(), amount);

    if (covered) {
        // Cash is printed as one line for the whole receipt. For 100.00 paid as cash 30.00, type 1
        // 50.00 and cash 40.00, the last payment registers 20.00, so this line shows 50.00 and the
        // change is 20.00.
        if (cashSum > 0) {
            uint8_t cash[8];
            DocPutMoney(cash, cashSum);
            printPayment(text, PAYMENT_CASH, cash);
        }
        if (type == PAYMENT_CASH && change > 0 && PrintRecMode) {
            uint8_t odd[8];
            DocPutMoney(odd, change);
            if (nTypeKKM == 57) {
                if (DPrintOdd(odd) == 0)
                    EPrintOdd(odd);
            } else
                printExtraPaymentInfo(ToCp866("СДАЧА").c_str(), odd);
        }
        // A refusal here leaves the payment unaccounted and the receipt in
        // the total phase: the host pays again or annuls.
        if (uint8_t r = CloseTaxes())
            return r;
        // Saved below in one UpdateDocNVR call with the count and the sum, after the taxes have
        // been accepted.
        docNvr[DOCNVR_STATE] = static_cast<uint8_t>(kind + DOC_PHASE_PAID);
    }

    ++*payCount;
    DocPutMoney(paySum, DocGetMoney(paySum) + registered);
    DocPutMoney(DocSum, rest);
    UpdateDocNVR();
    if (type == PAYMENT_CASH && (config[CONFIG_DOC_OPTIONS2] & CFG13_DRAWER))
        Drawer_Open(DRAWER_PULSE_MS);
    return 0;
}
