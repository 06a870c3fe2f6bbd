// Goods positions, subtotal, discount and the tax arithmetic (see
// doc_positions.h). Main loop only. The document state record is saved
// whenever a sum, a count or the phase in it changes; the pending position
// and the department sums live in memory.
#include "doc_positions.h"

#include "CLogHelper.h"
#include "design_adapter.h"
#include "designs.h"
#include "devices.h"
#include "doc_copy.h"
#include "doc_requisites.h"
#include "docfunc.h"
#include "ej.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "int64.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "print_fn_doc.h"
#include "result_codes.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "platform/fn_tags.h"

#include <cstdio>
#include <cstring>
#include <string>

// Extra data of a position: marking code, requisite, unit and agent. FnAddPosn and sendPosition
// read it but do not clear it; ClearAddPosData does.
uint8_t AddPosData[ADD_POS_DATA_SIZE];

// Cost of the newest position, not yet in the document total. AddLastMoney moves it there and
// zeroes it.
uint8_t LastMoney[8];
uint8_t LastQty[8];
// The quantity as ReadParamFloat gave it, sent to the storage with its own number of decimals;
// LastQty is the same quantity in four-decimal fixed point.
uint8_t LastSQty[8];
// Rate index of the pending position, back to NO_TAX once AddLastMoney has accounted it.
// LastTaxNum keeps its value and so tells whether the document has had a position.
uint8_t TaxNum = NO_TAX;
// Zero-based: department 1 of the command is kept as 0.
uint8_t DocDepNum = NO_DEPARTMENT;
// Holds the rounded cost of the position, while LastPriceR holds the price of one unit.
uint8_t LastPrice[8];
uint8_t LastPriceR[8];
char LastArt[LAST_ART_SIZE];
char LastName[LAST_NAME_SIZE];
uint8_t LastTaxNum = NO_TAX;
uint8_t LastWareType = 0;
uint8_t LastPayType = 0;
char LastCountryCode[COUNTRY_CODE_SIZE];
char LastCustomsDeclaration[CUSTOMS_DECLARATION_SIZE];
uint8_t LastExciseSum[8];
// Kept in the source encoding; CloseTaxes converts to CP866 when it prints.
char TaxNamesTotal[6][TAX_TOTAL_NAME_SIZE];

// Indexed by the command's rate index, whose order differs from the codes the storage expects:
// index 2 (0%) is sent as 5 and index 4 (20/120) as 3.
const uint8_t VatRateCode[6] = {1, 2, 5, 6, 3, 4};

namespace {


constexpr uint16_t EXT_NAME = 44;
constexpr uint16_t EXT_ARTICLE = 45;
constexpr uint16_t EXT_QUANTITY = 46;
constexpr uint16_t EXT_PRICE = 47;
constexpr uint16_t EXT_TAX_RATE = 48;
constexpr uint16_t EXT_TAX_TEXT = 49;
constexpr uint16_t EXT_POS_DEPARTMENT = 50;
constexpr uint16_t EXT_METHOD = 53;
constexpr uint16_t EXT_SUBJECT = 54;
constexpr uint16_t EXT_NO_SUBJECT_ABBREVIATION = 120;
constexpr uint16_t EXT_DISCOUNT_KIND = 121;
constexpr uint16_t EXT_COUNTRY = 122;
constexpr uint16_t EXT_MARKED_QUANTITY = 123;
constexpr uint16_t EXT_DISCOUNT_AMOUNT = 124;
constexpr uint16_t EXT_TAX_INDEX = 129;

constexpr uint8_t CFG15_PRINT_TAXES = 0x02;
constexpr uint8_t CFG15_ROUND_AT_END = 0x08;
constexpr uint8_t CFG15_NET_PRICES = 0x40;
constexpr uint8_t CFG12_PRINT_DISCOUNT = 0x08;
constexpr uint8_t CFG13_SEND_POSITION_TAX = 0x10;
constexpr uint8_t DESIGN_FLAG_TAX_BLOCK = 0x10;

// Money and quantities are fixed point with four decimals: 12.34 is 123400.
constexpr int64_t FIX_ONE = 10000;
constexpr int64_t COST_LIMIT = 999999999900LL;  // 99 999 999.99
constexpr uint8_t PAY_TYPE_ADVANCE = 3;
constexpr uint8_t PAY_TYPE_FULL = 4;

// Indexed by the subject code. An empty entry means that the position is printed without an
// abbreviation.
const char* const kSubjectAbbreviations[27] = {
    "", "", "АТ", "Р", "У", "СА", "ВА", "СЛ", "ВЛ", "РИД", "П", "АВ", "В", "ИПР",
    "ИМУЩЕСТВЕННОЕ ПРАВО", "ВНЕРЕАЛИЗАЦИОННЫЙ ДОХОД", "ИНЫЕ ПЛАТЕЖИ И ВЗНОСЫ", "ТОРГОВЫЙ СБОР",
    "КУРОРТНЫЙ СБОР", "ЗАЛОГ", "РАСХОД", "ВЗНОСЫ НА ОПС ИП", "ВЗНОСЫ НА ОПС", "ВЗНОСЫ НА ОМС ИП",
    "ВЗНОСЫ НА ОМС", "ВЗНОСЫ НА ОСС", "ПК"};

// Percent with four decimals: 200000 is 20%. Indexes 4 and 5 repeat the rates of 0 and 1, and the
// VAT is calculated in the same way for both pairs.
const uint32_t kTaxRates[TAX_RATES] = {200000, 100000, 0, 0, 200000, 100000};
const char* const kTaxNames[TAX_RATES] = {"НДС 20%", "НДС 10%", "НДС 0%", "", "НДС 20/120", "НДС 10/110"};
const char* const kTaxTotalNames[TAX_RATES] = {"СУММА НДС 20%",  "СУММА НДС 10%",    "СУММА С НДС 0%",
                                               "СУММА БЕЗ НДС",  "СУММА НДС 20/120", "СУММА НДС 10/110"};

bool roundTaxAtEnd() { return (config[CONFIG_TAX_OPTIONS] & CFG15_ROUND_AT_END) != 0; }

// Does not check the index; taxOf and AddTaxSumToPrice do so before calling.
int64_t taxRate(uint8_t rate) { return DocGetMoney(config + CONFIG_TAX_RATES + 8 * rate); }

// Points into the document state record, so a change made through it lasts only after
// UpdateDocNVR.
uint8_t* taxSumField(size_t rate) { return docNvr + DOCNVR_TAX_SUMS + 8 * rate; }

uint8_t refuse(uint8_t code, uint16_t ext)
{
    SetStatusErrorExt(ext);
    return code;
}

uint8_t docKind() { return docNvr[DOCNVR_STATE] & DOC_KIND_MASK; }
uint8_t docPhase() { return docNvr[DOCNVR_STATE] & DOC_PHASE_MASK; }

// Replaces the phase and keeps the document kind, both of which share the state byte.
void setPhase(uint8_t phase)
{
    docNvr[DOCNVR_STATE] = static_cast<uint8_t>(docKind() + phase);
    UpdateDocNVR();
}

// VAT contained in an amount, truncated like the fixed-point product and
// quotient it stands for: amount x r / 10000, then x 10000 / (10000 + r).
int64_t taxOf(int64_t amount, uint8_t rate)
{
    if (rate >= TAX_RATES)
        return 0;
    // For 120.00 at 20%: r is 2000, the product 1200000 x 2000 / 10000 = 240000, and the tax
    // 240000 x 10000 / 12000 = 200000, which is 20.00.
    const int64_t r = taxRate(rate) / 100;
    // A rate of -100% would make the divisor zero.
    if (r + FIX_ONE == 0)
        return 0;
    const int64_t product = Int64MulDiv(amount, r, FIX_ONE);
    int64_t tax = Int64MulDiv(product, FIX_ONE, FIX_ONE + r);
    // With the option set, fractions of a kopeck are kept in the sums and CloseTaxes rounds them
    // once at the end.
    if (!roundTaxAtEnd())
        tax = DocRound2(tax);
    return tax;
}

// Proportional share of `value`: value x k / 10000 / 10^7 with
// k = amount x 10^7 x 10000 / total, the products kept in 128 bits.
int64_t shareOf(int64_t value, int64_t amount, int64_t total)
{
    // The scale is 10^11. A share of 0.60 in 120.00 gives k = 500000000, and of a value of 20.00
    // that takes 0.10. The total must not be zero; both callers return early when it is.
    constexpr int64_t scale = 10000000 * FIX_ONE;
    return Int64MulDiv(value, Int64MulDiv(amount, scale, total), scale);
}

// Appends a TLV header whose length is patched once its members are in.
bool beginCompound(uint16_t tag, uint16_t* at)
{
    // Room for the header alone: two bytes of tag and two of length. On failure *at is left unset.
    if (FNBufferSize + 4u > FN_BUFFER_SIZE)
        return false;
    *at = FNBufferSize;
    PutLE16(FNBuffer + FNBufferSize, tag);
    PutLE16(FNBuffer + FNBufferSize + 2, 0);
    FNBufferSize = static_cast<uint16_t>(FNBufferSize + 4);
    return true;
}

// The length counts the members without the header: a compound begun at 0 with the buffer now at
// 54 gets 50.
void endCompound(uint16_t at) { PutLE16(FNBuffer + at + 2, static_cast<uint16_t>(FNBufferSize - at - 4)); }

// Tag 1023: the count of decimals, then the mantissa with its high zero
// bytes cut (at least one byte).
uint32_t addQuantity(const uint8_t* q)
{
    // q holds a little-endian mantissa in bytes 0 to 6 and the count of decimals in byte 7. A
    // quantity of 1.5 (mantissa 15, one decimal) becomes the two bytes 01 0F.
    uint8_t value[8];
    value[0] = q[7];
    size_t n = 7;
    while (n > 1 && q[n - 1] == 0)
        --n;
    std::memcpy(value + 1, q, n);
    return FN_AddTLVBuf(FN_TAG_QUANTITY, static_cast<uint16_t>(n + 1), value);
}

// The last byte of a field is not counted as text, so a field without a terminator still gives at
// most width - 1.
size_t fieldLength(const uint8_t* p, size_t width) { return strnlen(reinterpret_cast<const char*>(p), width - 1); }

// The position as compound tag 1059 in one batch of document data.
uint32_t sendPosition(const uint8_t* cost, const uint8_t* taxSum, uint8_t rate, bool sendTax)
{
    FN_ClearDataBuf();
    FN_SetCommBuf(0x07);
    uint16_t at = 0;
    // Results are gathered with OR, so one test after the last member catches a failure of any of
    // them and nothing is sent in part.
    uint32_t full = beginCompound(FN_TAG_ITEM, &at) ? 0 : 1;
    const uint8_t codeLength = AddPosData[ADDPOS_CODE_LENGTH];
    if (codeLength != 0)
        full |= FN_AddTLVBuf(FN_TAG_PRODUCT_CODE, codeLength < ADDPOS_CODE_WIDTH ? codeLength : ADDPOS_CODE_WIDTH,
                             AddPosData + ADDPOS_CODE);
    const size_t requisite = fieldLength(AddPosData + ADDPOS_REQUISITE, ADDPOS_REQUISITE_WIDTH);
    if (requisite)
        full |= FN_AddTLVBuf(FN_TAG_ITEM_EXTRA_REQUISITE, static_cast<uint16_t>(requisite), AddPosData + ADDPOS_REQUISITE);
    const size_t unit = fieldLength(AddPosData + ADDPOS_UNIT, ADDPOS_UNIT_WIDTH);
    if (unit)
        full |= FN_AddTLVBuf(FN_TAG_ITEM_UNIT, static_cast<uint16_t>(unit), AddPosData + ADDPOS_UNIT);
    if (AddPosData[ADDPOS_AGENT + AGENT_TYPE] != 0)
        full |= AgentData_AddPositionToFn(AddPosData + ADDPOS_AGENT);
    if (LastCountryCode[0])
        full |= FN_AddStringTLVBuf(FN_TAG_COUNTRY_CODE, COUNTRY_CODE_SIZE - 1, LastCountryCode);
    if (LastCustomsDeclaration[0])
        full |= FN_AddStringTLVBuf(FN_TAG_CUSTOMS_DECLARATION, CUSTOMS_DECLARATION_SIZE - 1, LastCustomsDeclaration);
    if (DocGetMoney(LastExciseSum) != 0)
        full |= FN_AddTLBKop(FN_TAG_EXCISE_SUM, LastExciseSum);
    if (LastName[0])
        full |= FN_AddStringTLVBuf(FN_TAG_ITEM_NAME, LAST_NAME_KEPT, LastName);
    full |= FN_AddTLBKop(FN_TAG_ITEM_PRICE, LastPriceR);
    full |= addQuantity(LastSQty);
    // In this format version the rate is told by which tag is present, with a zero value: rate 1
    // adds the tag FN_TAG_VAT_SUM_FIRST + 1, and rate 3 adds none. Otherwise one tag carries the
    // code from VatRateCode.
    if (GetFfdVersion() == 1) {
        if (rate != 3)
            full |= FN_AddTLVByte(static_cast<uint16_t>(FN_TAG_VAT_SUM_FIRST + rate), 0);
    } else {
        full |= FN_AddTLVByte(FN_TAG_VAT_RATE, VatRateCode[rate]);
    }
    if (sendTax)
        full |= FN_AddTLBKop(FN_TAG_ITEM_VAT_SUM, taxSum);
    full |= FN_AddTLVByte(FN_TAG_ITEM_SUBJECT, LastWareType);
    full |= FN_AddTLVByte(FN_TAG_PAYMENT_METHOD, LastPayType);
    full |= FN_AddTLBKop(FN_TAG_ITEM_COST, cost);
    if (full) {
        CLOG(LOG_ERROR, "position does not fit one batch of document data");
        // Drops the partial compound, so that it does not stay in the buffer.
        FN_ClearDataBuf();
        return RESULT_FN_TOO_LONG;
    }
    // Has to follow the last member and precede the sending, or the header would go out with a
    // zero or short length.
    endCompound(at);
    return FN_SendDataBuf();
}

// An empty text passes, which lets the country code be omitted.
bool textOfDigitsAndSpaces(const char* text)
{
    for (const char* p = text; *p; ++p)
        if (!(*p == ' ' || (*p >= '0' && *p <= '9')))
            return false;
    return true;
}

} // namespace

void ClearAddPosData() { std::memset(AddPosData, 0, sizeof AddPosData); }

// Gives an empty string rather than null for a code past the table, so callers can test the first
// character directly.
const char* SubjectAbbreviation(uint16_t subject)
{
    return subject < sizeof kSubjectAbbreviations / sizeof kSubjectAbbreviations[0] ? kSubjectAbbreviations[subject]
                                                                                    : "";
}

// Clears the pending position without accounting it. With LastTaxNum at NO_TAX, PrintTotal refuses
// a receipt and FnPayment a payment until a position is taken.
void DocPositions_ResetDocument()
{
    LastName[0] = '\0';
    std::memset(LastMoney, 0, 8);
    std::memset(LastQty, 0, 8);
    TaxNum = NO_TAX;
    LastTaxNum = NO_TAX;
    DocDepNum = NO_DEPARTMENT;
}

// ---- Tax arithmetic ----

const uint8_t* CalcTax(const uint8_t* amount, uint8_t rate)
{
    // One shared cell: the next call overwrites the result, so FnAddPosn copies it at once.
    static uint8_t cell[8];
    DocPutMoney(cell, taxOf(DocGetMoney(amount), rate));
    return cell;
}

// Turns a net price into a gross one: 100.00 at 20% gives 1000000 x 12000 / 10000 = 1200000, or
// 120.00. The price is read before out is written, so both may be the same buffer.
void AddTaxSumToPrice(uint8_t* out, const uint8_t* price, uint8_t rate)
{
    const int64_t r = rate < TAX_RATES ? taxRate(rate) / 100 : 0;
    DocPutMoney(out, DocRound2(Int64MulDiv(DocGetMoney(price), FIX_ONE + r, FIX_ONE)));
}

// Spreads a change of the total over the tax sums in proportion. It divides by the total in the
// record, so it must run before that total is changed. Taking 0.60 off 120.00 lowers a tax sum of
// 20.00 by 0.10 to 19.90. A positive sign adds, a negative one subtracts.
void ReCalcTaxs(const uint8_t* amount, int sign)
{
    const int64_t a = DocGetMoney(amount);
    const int64_t total = DocGetMoney(docNvr + DOCNVR_TOTAL);
    // Nothing to spread, or no total to spread it over.
    if (sign == 0 || a == 0 || total == 0)
        return;
    for (size_t r = 0; r < TAX_RATES; ++r) {
        const int64_t s = DocGetMoney(taxSumField(r));
        int64_t d = shareOf(s, a, total);
        if (!roundTaxAtEnd())
            d = DocRound2(d);
        DocPutMoney(taxSumField(r), sign > 0 ? s + d : s - d);
    }
    UpdateDocNVR();
}

// The same spreading for the department sums, also against the old total. Here each share is
// rounded whatever the tax option says, and no record is saved because these sums live in memory.
void ReCalcDocDeps(const uint8_t* amount, int sign)
{
    const int64_t a = DocGetMoney(amount);
    const int64_t total = DocGetMoney(docNvr + DOCNVR_TOTAL);
    if (sign == 0 || a == 0 || total == 0)
        return;
    for (auto& dep : DocDepMoney) {
        const int64_t s = DocGetMoney(dep);
        const int64_t d = DocRound2(shareOf(s, a, total));
        DocPutMoney(dep, sign > 0 ? s + d : s - d);
    }
}

// The lowest set bit wins: 0x06 gives system 1. With no bit set the answer is 0.
uint8_t GetDefaultTaxSystem()
{
    const uint8_t systems = Reg[REGIST_TAX_SYSTEMS];
    for (uint8_t i = 0; i < 8; ++i)
        if (systems & (1u << i))
            return i;
    return 0;
}

// Brings the configuration in line with the built-in tables, so a differing rate or name there is
// overwritten. It is saved only if something differed; TaxNamesTotal lives in memory and is filled
// on each call.
void InitTaxRates()
{
    bool changed = false;
    for (size_t i = 0; i < TAX_RATES; ++i) {
        uint8_t rate[8];
        DocPutMoney(rate, kTaxRates[i]);
        uint8_t* at = config + CONFIG_TAX_RATES + 8 * i;
        if (std::memcmp(at, rate, 8) != 0) {
            std::memcpy(at, rate, 8);
            changed = true;
        }
        // Zero-filled to the full width, so the comparison below covers the padding and a long
        // name still ends in a zero.
        uint8_t name[CONFIG_TAX_NAME_WIDTH] = {0};
        const std::string cp = ToCp866(kTaxNames[i]);
        std::memcpy(name, cp.data(), cp.size() < CONFIG_TAX_NAME_WIDTH ? cp.size() : CONFIG_TAX_NAME_WIDTH - 1);
        uint8_t* nameAt = config + CONFIG_TAX_NAMES + CONFIG_TAX_NAME_WIDTH * i;
        if (std::memcmp(nameAt, name, CONFIG_TAX_NAME_WIDTH) != 0) {
            std::memcpy(nameAt, name, CONFIG_TAX_NAME_WIDTH);
            changed = true;
        }
        std::snprintf(TaxNamesTotal[i], TAX_TOTAL_NAME_SIZE, "%s", kTaxTotalNames[i]);
    }
    if (changed)
        UpdateConfig();
}

// Moves the pending position into the document's sums. A position waits here until the next
// position, subtotal, payment or set-sum command. With nothing pending the amounts are zero, so
// calling it again adds nothing.
uint8_t AddLastMoney()
{
    const int64_t pending = DocGetMoney(LastMoney);
    const int64_t total = DocGetMoney(docNvr + DOCNVR_TOTAL) + pending;
    DocPutMoney(DocQty, DocGetMoney(DocQty) + DocGetMoney(LastQty));
    if (DocDepNum < DEPARTMENTS)
        DocPutMoney(DocDepMoney[DocDepNum], DocGetMoney(DocDepMoney[DocDepNum]) + pending);
    if (total < 0)
        return RESULT_NEGATIVE;
    DocPutMoney(docNvr + DOCNVR_TOTAL, total);
    if (TaxNum < TAX_RATES) {
        DocPutMoney(taxSumField(TaxNum), DocGetMoney(taxSumField(TaxNum)) + taxOf(pending, TaxNum));
        // Indexes 2 and 3 have a zero rate, so their tax sum says nothing; their turnover is
        // gathered instead, and CloseTaxes reports it in place of the tax.
        if (TaxNum == 2)
            DocPutMoney(docNvr + DOCNVR_TURNOVER_TAX2, DocGetMoney(docNvr + DOCNVR_TURNOVER_TAX2) + pending);
        if (TaxNum == 3)
            DocPutMoney(docNvr + DOCNVR_TURNOVER_TAX3, DocGetMoney(docNvr + DOCNVR_TURNOVER_TAX3) + pending);
    }
    UpdateDocNVR();
    // Cleared once the sums are saved, so the next caller cannot count the same position twice.
    TaxNum = NO_TAX;
    std::memset(LastMoney, 0, 8);
    std::memset(LastQty, 0, 8);
    return 0;
}

// Prints DocSum, not the total in the record, so the caller copies the total there first. Moving
// the phase is also left to the caller. The check for positions applies even when nothing is
// printed.
uint8_t PrintTotal()
{
    if (DocIsReceipt(docNvr[DOCNVR_STATE]) && LastTaxNum == NO_TAX)
        return refuse(1, EXT_NO_POSITIONS);
    if (!PrintRecMode)
        return 0;
    if (uint8_t r = TestPrinter())
        return r;
    if (uint8_t r = DPrintTotal(docKind(), DocSum))
        return r;
    EPrintTotal(docKind(), DocSum);
    return 0;
}

// Settles the tax sums, prints them and sends them to the storage as one batch. FnPayment moves
// the receipt to the paid phase only if this succeeds; after a failure it may run again, since
// rounding and clamping sums already settled changes nothing.
uint8_t CloseTaxes()
{
    bool any = false;
    for (size_t r = 0; r < TAX_RATES; ++r) {
        DocPutMoney(taxSumField(r), DocRound2(DocGetMoney(taxSumField(r))));
        any = any || DocGetMoney(taxSumField(r)) != 0;
    }
    const bool printTaxes = (config[CONFIG_TAX_OPTIONS] & CFG15_PRINT_TAXES) != 0;
    const char* groupTitle = reinterpret_cast<const char*>(config + CONFIG_TAX_GROUP_TITLE);
    // The configured title may fill its field without a terminator, hence the bounded length here
    // and the copy into a buffer one byte longer. A title of a single character counts as none.
    if (any && printTaxes && PrintRecMode && strnlen(groupTitle, CONFIG_LINE_WIDTH) > 1) {
        char title[CONFIG_LINE_WIDTH + 1] = {0};
        std::memcpy(title, groupTitle, CONFIG_LINE_WIDTH);
        if (uint8_t r = DPrintTaxGroup(title))
            return r;
    }
    const bool fiscal = !NonFiscalMode();
    if (fiscal) {
        FN_ClearDataBuf();
        FN_SetCommBuf(0x07);
    }
    uint8_t mode = 0;
    // The mode picks the last argument of DPrintTax: 1 for plain lines, 3 for lines in the
    // design's tax block. In the block mode a call with null name and amount follows the last
    // line.
    if (Design[DESIGN_FLAGS] & DESIGN_FLAG_TAX_BLOCK) {
        mode = 2;
        if (nTypeKKM == 57)
            if (uint8_t r = DesignAdapter_SendParameter(17, &DParam))
                return r;
    }
    for (uint8_t r = 0; r < TAX_RATES; ++r) {
        // Discount shares are rounded one by one and may take a small sum below zero; it is then
        // reported as 0.
        if (DocGetMoney(taxSumField(r)) < 0)
            DocPutMoney(taxSumField(r), 0);
        const uint8_t* amount = taxSumField(r);
        if (r == 2)
            amount = docNvr + DOCNVR_TURNOVER_TAX2;
        else if (r == 3)
            amount = docNvr + DOCNVR_TURNOVER_TAX3;
        // The number of positions decides, not the sum: a receipt with goods at 0% still reports
        // that rate although its VAT is zero.
        if (GetLE16(docNvr + DOCNVR_TAX_POSITIONS + 2 * r) == 0)
            continue;
        if ((printTaxes || TaxSystem == 1) && PrintRecMode) {
            std::string name = ToCp866(TaxNamesTotal[r]);
            // The letter follows the rate index, so rate 1 is printed with "B: " before its name.
            if (LetterTax) {
                char lettered[64];
                std::snprintf(lettered, sizeof lettered, "%c: %s", 'A' + r, name.c_str());
                name = lettered;
            }
            if (uint8_t e = DPrintTax(name.c_str(), amount, static_cast<uint8_t>(mode + 1)))
                return e;
        }
        if (fiscal && FN_AddTLBKop(static_cast<uint16_t>(FN_TAG_VAT_SUM_FIRST + r), amount) != 0)
            return RESULT_FN_TOO_LONG;
    }
    // The rounded sums are saved before they are sent, so the record agrees with the batch.
    UpdateDocNVR();
    if (mode == 2)
        if (uint8_t e = DPrintTax(nullptr, nullptr, 3))
            return e;
    if (fiscal)
        return static_cast<uint8_t>(FN_SendDataBuf());
    return 0;
}

// ---- Commands ----

uint8_t FnAddPosn()
{
    // The parameters are read and checked before AddLastMoney touches any sum, so a refused
    // parameter leaves the earlier pending position pending. After that the order is print, send
    // to the storage, and only then make the new position pending.
    char name[LAST_NAME_SIZE] = {0};
    const uint8_t state = docNvr[DOCNVR_STATE];
    // A receipt copy (or a service document, which the copy refuses).
    if (docKind() == DOC_SERVICE)
        return CpAddPosn();
    if (!DocIsReceipt(state)) {
        CLOG(LOG_WARN, "doctype error;doctype = 0x%x", state);
        return refuse(1, EXT_NOT_RECEIPT);
    }
    // A position after a subtotal takes the receipt back to entry. The phase is read anew below
    // because the local state is now out of date.
    if (docPhase() == DOC_PHASE_SUBTOTAL)
        setPhase(DOC_PHASE_ENTRY);
    if (docPhase() != DOC_PHASE_ENTRY) {
        CLOG(LOG_WARN, "docmode error;docmode = 0x%x", docNvr[DOCNVR_STATE]);
        return refuse(1, EXT_NOT_ENTRY);
    }

    char article[LAST_ART_SIZE] = {0};
    uint8_t sqty[8] = {0}, price[8] = {0}, discount[8] = {0}, excise[8] = {0};
    uint16_t rate = 0, dep = 0, discountKind = 0, method = 0, subject = 0;
    char taxText[8] = {0}, unused[104] = {0}, country[8] = {0}, customs[CUSTOMS_DECLARATION_SIZE] = {0};
    uint8_t r;
    if ((r = ReadParamStringOrEmpty(name, LAST_NAME_SIZE - 1)))
        return refuse(r, EXT_NAME);
    // A longer name is cut here without a refusal, for the paper and the storage alike.
    name[LAST_NAME_KEPT] = '\0';
    if ((r = ReadParamStringOrEmpty(article, LAST_ART_SIZE - 1)))
        return refuse(r, EXT_ARTICLE);
    if ((r = ReadParamFloat(sqty, 1)))
        return refuse(r, EXT_QUANTITY);
    if ((r = ReadParamFix(price, 1)))
        return refuse(r, EXT_PRICE);
    if ((r = ReadParamUShort(&rate, 0)))
        return refuse(r, EXT_TAX_RATE);
    if (rate > 5)
        return refuse(3, EXT_TAX_RATE);
    if ((r = ReadParamStringOrEmpty(taxText, 4)))
        return refuse(r, EXT_TAX_TEXT);
    const bool taxLetter = std::strcmp(taxText, "Tax") == 0;
    if ((r = ReadParamUShort(&dep, 0)))
        return refuse(r, EXT_POS_DEPARTMENT);
    if (dep > 16)
        return refuse(3, EXT_POS_DEPARTMENT);
    // Department 0 means the document's own one, or 1 if that is outside 1 to 16: a document
    // department of 5 gives 5, and 0 gives 1.
    if (dep == 0) {
        const uint16_t docDep = GetLE16(docNvr + DOCNVR_DEPARTMENT);
        dep = docDep >= 1 && docDep <= 16 ? docDep : 1;
    }
    if ((r = ReadParamUShort(&discountKind, 0)))
        return r;
    if (discountKind != 0 && discountKind != 2 && discountKind != 4)
        return refuse(3, EXT_DISCOUNT_KIND);
    // Read only to step past it, so that the parameters after it are taken from the right places.
    if ((r = ReadParamStringOrEmpty(unused, 100)))
        return r;
    if ((r = ReadParamFix(discount, discountKind != 0 ? 1 : 0)))
        return r;
    DocPutMoney(discount, DocRound2(DocGetMoney(discount)));
    if ((r = ReadParamUShort(&method, 0)))
        return refuse(r, EXT_METHOD);
    if (method > 7)
        return refuse(3, EXT_METHOD);
    if (method == 0)
        method = PAY_TYPE_FULL;
    if ((r = ReadParamUShort(&subject, 0)))
        return refuse(r, EXT_SUBJECT);
    if (subject == 0)
        subject = 1;
    if ((r = ReadParamStringOrEmpty(country, COUNTRY_CODE_SIZE - 1)))
        return r;
    if (!textOfDigitsAndSpaces(country))
        return refuse(3, EXT_COUNTRY);
    if ((r = ReadParamStringOrEmpty(customs, CUSTOMS_DECLARATION_SIZE - 1)))
        return r;
    if ((r = ReadParamFix(excise, 0)))
        return r;

    // Only an advance may go without a name, and an advance carries none.
    if (name[0] == '\0' && method != PAY_TYPE_ADVANCE)
        return refuse(3, EXT_NAME);
    if (method == PAY_TYPE_ADVANCE)
        name[0] = '\0';

    // Goes to the printers only; LastName, which is sent to the storage, stays without the
    // abbreviation. The extra 32 bytes hold the longest one, 23 characters in CP866, with its
    // space.
    char printed[LAST_NAME_SIZE + 32];
    const char* abbreviation = SubjectAbbreviation(subject);
    if (abbreviation[0] != '\0') {
        std::snprintf(printed, sizeof printed, "%s %s", name, ToCp866(abbreviation).c_str());
    } else {
        std::snprintf(printed, sizeof printed, "%s", name);
        // A note, not a refusal: in packet mode it would take the place of
        // the packet's first refusal.
        if (!(DocFormMode & 0x02))
            SetStatusErrorExt(EXT_NO_SUBJECT_ABBREVIATION);
    }

    // Done before the cost is calculated, so the cost, the tax and the printed price all rest on
    // the gross price.
    if ((config[CONFIG_TAX_OPTIONS] & CFG15_NET_PRICES) && rate <= 1)
        AddTaxSumToPrice(price, price, static_cast<uint8_t>(rate));
    uint8_t cost[8];
    std::memcpy(cost, price, 8);
    if (FloatMUL(cost, sqty) != 0)
        return refuse(3, EXT_QUANTITY);
    uint8_t qty[8] = {0};
    if (FloatToFix(sqty, qty) != 0)
        return refuse(3, EXT_QUANTITY);
    // A DataMatrix code marks a single item, so the quantity must be exactly 1.0000.
    if (AddPosData[ADDPOS_CODE_LENGTH] != 0 && AddPosData[ADDPOS_CODE] == ADDPOS_CODE_DATAMATRIX &&
        DocGetMoney(qty) != FIX_ONE)
        return refuse(3, EXT_MARKED_QUANTITY);
    DocPutMoney(cost, DocRound2(DocGetMoney(cost)));
    if (DocGetMoney(cost) < 0 || static_cast<uint64_t>(DocGetMoney(cost)) > static_cast<uint64_t>(COST_LIMIT))
        return refuse(3, EXT_PRICE);

    // Accounts the previous position while TaxNum, DocDepNum and LastQty still describe it; the
    // lines below overwrite them. After positions of 10.00 and 5.00 the total in the record is
    // 10.00, and 5.00 is pending.
    if ((r = AddLastMoney()))
        return r;

    DocDepNum = static_cast<uint8_t>(dep - 1);
    std::snprintf(LastArt, sizeof LastArt, "%s", article);
    std::snprintf(LastName, sizeof LastName, "%s", name);
    LastTaxNum = static_cast<uint8_t>(rate);
    LastPayType = static_cast<uint8_t>(method);
    LastWareType = static_cast<uint8_t>(subject);
    std::memcpy(LastPrice, cost, 8);
    std::memcpy(LastPriceR, price, 8);
    std::memcpy(LastQty, qty, 8);
    std::memcpy(LastSQty, sqty, 8);
    if (country[0]) {
        // Three characters, space-padded, as "%-3s" would give for a code that fits.
        size_t n = 0;
        for (; n < 3 && country[n]; ++n)
            LastCountryCode[n] = country[n];
        for (; n < 3; ++n)
            LastCountryCode[n] = ' ';
        LastCountryCode[3] = '\0';
    } else {
        // An empty code makes sendPosition leave the tag out, so the country of an earlier
        // position is not carried over.
        LastCountryCode[0] = '\0';
    }
    std::snprintf(LastCustomsDeclaration, sizeof LastCustomsDeclaration, "%s", customs);
    std::memcpy(LastExciseSum, excise, 8);
    uint8_t* count = docNvr + DOCNVR_TAX_POSITIONS + 2 * rate;
    PutLE16(count, static_cast<uint16_t>(GetLE16(count) + 1));
    UpdateDocNVR();

    uint8_t taxSum[8];
    std::memcpy(taxSum, CalcTax(cost, static_cast<uint8_t>(rate)), 8);
    const bool sendTax = (config[CONFIG_DOC_OPTIONS2] & CFG13_SEND_POSITION_TAX) != 0;

    // The flag outlives this position: CloseTaxes then puts letters before the tax names.
    if (taxLetter) {
        LetterTax = 1;
        DocPrint.letterTax = true;
    }
    if (PrintRecMode && AddPosPrint) {
        if (!(DocFormMode & 0x02))
            if ((r = TestPrinter()))
                return r;
        // One byte longer than the configured field, so the copied name is terminated even when it
        // fills the field.
        char taxName[CONFIG_TAX_NAME_WIDTH + 1] = {0};
        const bool withTaxName =
            !taxLetter && ((config[CONFIG_TAX_OPTIONS] & CFG15_PRINT_TAXES) || TaxSystem == 1);
        if (withTaxName)
            std::memcpy(taxName, config + CONFIG_TAX_NAMES + CONFIG_TAX_NAME_WIDTH * rate, CONFIG_TAX_NAME_WIDTH);
        PositionPrintData data;
        data.method = LastPayType;
        data.hasMarkingCode = AddPosData[ADDPOS_CODE_LENGTH] != 0;
        data.markingKind = data.hasMarkingCode ? AddPosData[ADDPOS_CODE] : 0;
        data.countryCode = LastCountryCode;
        data.declaration = LastCustomsDeclaration;
        data.exciseSum = LastExciseSum;
        if (AddPosData[ADDPOS_AGENT + AGENT_TYPE] != 0)
            if ((r = printAgentData(AddPosData + ADDPOS_AGENT, &data.agentLines)))
                return r;
        if ((r = DPrintPositionAndTax(printed, article, LastPriceR, LastQty, cost, withTaxName ? taxName : nullptr,
                                      taxSum, sendTax ? 4 : 0, &data)))
            return r;
        EPrintPosition(printed, taxText, article, LastPriceR, LastQty, cost, LastPayType,
                       static_cast<uint16_t>(rate));
        if (DocGetMoney(LastExciseSum) != 0)
            ExciseSumNeedPaymentFlag = 1;
    }

    // A refusal returns before LastMoney is set below. AddLastMoney has already zeroed it, so the
    // cost of the refused position does not reach the total.
    if (!NonFiscalMode()) {
        const uint32_t result = sendPosition(cost, taxSum, static_cast<uint8_t>(rate), sendTax);
        if (result != 0) {
            PrintErrFN(result);
            return static_cast<uint8_t>(result);
        }
    }

    TaxNum = static_cast<uint8_t>(rate);
    std::memcpy(LastMoney, cost, 8);
    char reply[FIX_TEXT_SIZE];
    // The host gets the VAT of this position, worked out from the same cost that AddLastMoney will
    // later use.
    Fixtoa(taxSum, reply, 4, sizeof reply);
    WriteParam(reply);
    ++numOfAddedPositionsInDoc;
    return 0;
}

// Works in two steps. The first call accounts the pending position and prints the subtotal, after
// which a discount or more positions may follow; the second fixes the sum to pay and prints the
// total.
uint8_t FnSubTotal()
{
    if (docKind() == DOC_SERVICE)
        return CpSubTotal();
    if (!DocIsReceipt(docNvr[DOCNVR_STATE]))
        return refuse(1, EXT_NOT_RECEIPT);
    switch (docPhase()) {
    case DOC_PHASE_ENTRY:
        // If the printing below fails, the phase stays at entry and the command can be repeated:
        // nothing is pending any more, so nothing is added twice.
        if (uint8_t r = AddLastMoney())
            return r;
        if (PrintRecMode) {
            if (uint8_t r = DPrintSubTotal(docNvr + DOCNVR_TOTAL))
                return r;
            EPrintSubTotal(docNvr + DOCNVR_TOTAL);
        }
        setPhase(DOC_PHASE_SUBTOTAL);
        return 0;
    case DOC_PHASE_SUBTOTAL:
        // PrintTotal prints DocSum, and FnPayment later takes it as the rest to pay.
        std::memcpy(DocSum, docNvr + DOCNVR_TOTAL, 8);
        if (uint8_t r = PrintTotal())
            return r;
        setPhase(DOC_PHASE_TOTAL);
        return 0;
    default:
        return refuse(1, EXT_NOT_SUBTOTAL);
    }
}

// Takes a discount of less than one whole unit of money off the total, once per document and only
// between the subtotal and the total.
uint8_t FnDiscount()
{
    if (docKind() == DOC_SERVICE)
        return CpDiscount();
    if (!DocIsReceipt(docNvr[DOCNVR_STATE]))
        return refuse(1, EXT_NOT_RECEIPT);
    if (docPhase() != DOC_PHASE_SUBTOTAL)
        return refuse(1, EXT_NOT_SUBTOTAL);
    if (DiscInDoc)
        return refuse(1, EXT_DISCOUNT_GIVEN);
    uint16_t kind = 0;
    if (uint8_t r = ReadParamUShort(&kind, 1))
        return r;
    if (kind != 1)
        return refuse(3, EXT_DISCOUNT_KIND);
    char text[CONFIG_LINE_WIDTH] = {0};
    if (uint8_t r = ReadParamStr(text, 0))
        return r;
    uint8_t amount[8] = {0};
    if (uint8_t r = ReadParamFix(amount, 1))
        return r;
    // The amount must be below 1.0000: 0.99 passes, 1.00 is refused.
    uint8_t one[8];
    DocPutMoney(one, FIX_ONE);
    if (Int64CMP(one, amount) != 1)
        return refuse(3, EXT_DISCOUNT_AMOUNT);
    DocPutMoney(amount, DocRound2(DocGetMoney(amount)));
    const int64_t total = DocGetMoney(docNvr + DOCNVR_TOTAL);
    if (total - DocGetMoney(amount) < 0)
        return 0x0E;
    if (PrintRecMode && (config[CONFIG_REPORT_OPTIONS] & CFG12_PRINT_DISCOUNT)) {
        if (uint8_t r = TestPrinter())
            return r;
        text[38] = '\0';
        const uint8_t zero[8] = {0};
        if (uint8_t r = DPrintDiscount(false, true, text, zero, amount))
            return r;
        EPrintDiscount(0, 1, text, zero, amount);
    }
    DocPutMoney(docNvr + DOCNVR_DISCOUNTS, DocGetMoney(docNvr + DOCNVR_DISCOUNTS) + DocGetMoney(amount));
    // Both calls work out their shares from the old total, so it is lowered only after them.
    ReCalcDocDeps(amount, -1);
    ReCalcTaxs(amount, -1);
    DocPutMoney(docNvr + DOCNVR_TOTAL, total - DocGetMoney(amount));
    UpdateDocNVR();
    DiscInDoc = 1;
    return 0;
}

// Replaces the tax sum of one rate with the host's figure. Positions accounted later still add to
// it, and CloseTaxes rounds it. For rates 2 and 3 CloseTaxes reports the turnover, not this sum.
uint8_t FnSetTaxMoney()
{
    if (docNvr[DOCNVR_STATE] == 0)
        return 1;
    uint16_t rate = 0;
    if (uint8_t r = ReadParamUShort(&rate, 0))
        return r;
    if (rate > 5)
        return refuse(3, EXT_TAX_INDEX);
    uint8_t sum[8] = {0};
    if (uint8_t r = ReadParamFix(sum, 1))
        return r;
    std::memcpy(taxSumField(rate), sum, 8);
    UpdateDocNVR();
    return 0;
}

// Changes nothing: it lets the host compare its own total with the document's, and the two must
// match in all eight bytes.
uint8_t FnCheckDocMoney()
{
    if (docNvr[DOCNVR_STATE] == 0)
        return refuse(1, EXT_NO_DOCUMENT);
    uint8_t amount[8] = {0};
    if (uint8_t r = ReadParamFix(amount, 1))
        return r;
    uint8_t total[8];
    GetDocTotal(total);
    if (std::memcmp(amount, total, 8) != 0)
        return refuse(3, EXT_AMOUNT);
    return 0;
}

// Adjusts the kopecks of the total only: 123.45 may become 123.00, but 122.99 is refused because
// the whole part differs.
uint8_t FnSetDocSum()
{
    const uint8_t phase = docPhase();
    if (phase < DOC_PHASE_ENTRY || phase > DOC_PHASE_TOTAL)
        return refuse(1, EXT_BAD_PHASE);
    uint8_t given[8] = {0};
    if (uint8_t r = ReadParamFix(given, 1))
        return r;
    // The pending position must be in the total before the comparison, or the host's sum would be
    // checked against a total without it.
    if (phase == DOC_PHASE_ENTRY)
        if (uint8_t r = AddLastMoney())
            return r;
    const int64_t total = DocGetMoney(docNvr + DOCNVR_TOTAL);
    const int64_t wanted = DocGetMoney(given);
    if (wanted / FIX_ONE != total / FIX_ONE)
        return 0x0E;
    // Once the total is printed the rest to pay follows the new total.
    if (phase == DOC_PHASE_TOTAL)
        DocPutMoney(DocSum, DocGetMoney(DocSum) + (wanted - total));
    DocPutMoney(docNvr + DOCNVR_TOTAL, wanted);
    UpdateDocNVR();
    return 0;
}
