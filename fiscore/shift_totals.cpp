// The money sections of the shift reports (see shift_totals.h). One walk per
// section prints from a set of design texts, 80-mm or 57-mm; the two sets
// differ only in their texts. Main loop only; saves nothing.
#include "shift_totals.h"

#include "designer.h"
#include "devices.h"
#include "doc_positions.h"
#include "heatprint.h"
#include "int64.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"

#include <cstring>
#include <string>

namespace {

// Types 0 and 1 have built-in names, 2 to 12 are named in the configuration, and 13 to 15 are
// built in again. The short count of 13 covers types 0 to 12.
constexpr int PAYMENT_TYPES = 16;
constexpr int PAYMENT_TYPES_SHORT = 13;
constexpr int TAXES = 6;
constexpr int DEPARTMENTS = 16;
constexpr size_t PAYMENT_NAME_LENGTH = 20;
constexpr size_t DEPT_NAME_WIDTH = 45;

// Configuration bits.
constexpr uint8_t REP_POSTPONED = 0x04;      // byte 12
constexpr uint8_t REP_DISCOUNTS = 0x08;      // byte 12
constexpr uint8_t REP_CASH_LINES = 0x10;     // byte 12
// Leaves out a payment type whose four sums are all zero. Type 0 is printed regardless.
constexpr uint8_t REP_SKIP_EMPTY = 0x20;     // byte 12
constexpr uint8_t REP_SHIFT_START = 0x40;    // byte 12
constexpr uint8_t REP_DEPARTMENTS = 0x80;    // byte 12
constexpr uint8_t DOC2_16_PAYMENTS = 0x08;   // byte 13
// Adds the purchase lines to both sections. In the payments section it also replaces the single
// net sales line with the two purchase totals.
constexpr uint8_t CASH_PURCHASES = 0x08;     // byte 14
constexpr uint8_t TAX_BLOCK = 0x01;          // byte 15
constexpr uint8_t TAX_ZERO_LINES = 0x04;     // byte 15
// Although it sits among the tax options, this bit acts on the payment lines: printPaymentType
// uses it to drop lines with a zero sum. The tax block looks at TAX_ZERO_LINES instead.
constexpr uint8_t TAX_SKIP_ZERO_SUMS = 0x10; // byte 15

// The tables below fill this struct by position, so a text added or moved here must be added or
// moved in both tables, or lines will print under the wrong caption. Texts with an F field go
// through PrintfDesign and take a sum, or a count and a sum when they also have the l05S field.
// The rest are printf formats or fixed headings. The number of fields in a text must match the
// helper that prints it.
struct PaymentTexts {
    const char* shiftStart;
    const char* heading;
    const char* countAndNet;
    const char* cashAtStart;
    const char* sales;
    const char* returns;
    const char* deposits;
    const char* withdrawals;
    const char* cashInDrawer;
    const char* purchases;
    const char* purchaseReturns;
    const char* corrections;
    const char* totalSales;
    const char* totalReturns;
    const char* totalPurchases;
    const char* totalPurchaseReturns;
    const char* netSales;
    const char* taxLine;
    const char* deptSales;
    const char* deptReturns;
    const char* closing;
    const char* closingBso;
};

const PaymentTexts kPayments80 = {
    "НАЧАЛО СМЕНЫ                 %02d.%02d.%02d %02d:%02d\r\n",
    "СУММА РАСЧЕТОВ ЗА СМЕНУ -------------------\r\n",
    "                      %5s%17s\r\n",
    "  НА НАЧАЛО В КАССЕ        %F00l17S%\r\n",
    "  ПРИХОД              %l05SF00l17S%\r\n",
    "  ВОЗВРАТ ПРИХОДА     %l05SF00l17S%\r\n",
    "  ВНЕСЕНИЕ            %l05SF00l17S%\r\n",
    "  ИЗЪЯТИЕ             %l05SF00l17S%\r\n",
    "  СУММА В КАССЕ            %F00l17S%\r\n",
    "  РАСХОД                   %F00l17S%\r\n",
    "  ВОЗВРАТ РАСХОДА          %F00l17S%\r\n",
    "  КОРРЕКЦИЯ           %l05SF00l17S%\r\n",
    "ИТОГО ПРИХОД               %F00l17S%\r\n",
    "ИТОГО ВОЗВРАТ ПРИХОДА      %F00l17S%\r\n",
    "ИТОГО РАСХОД               %F00l17S%\r\n",
    "ИТОГО ВОЗВРАТ РАСХОДА      %F00l17S%\r\n",
    "ИТОГО РЕАЛИЗАЦИЯ           %F00l17S%\r\n",
    "%-23s  %19s\r\n",
    "  ПРИХОД                   %F00l17S%\r\n",
    "  ВОЗВРАТ ПРИХОДА          %F00l17S%\r\n",
    "ОФОРМЛЕННЫЕ ЧЕКИ --------------------------\r\n",
    "ОФОРМЛЕННЫЕ БСО ---------------------------\r\n",
};

const PaymentTexts kPayments57 = {
    "НАЧАЛО СМЕНЫ           %02d.%02d.%02d %02d:%02d\r\n",
    "       СУММА РАСЧЕТОВ ЗА СМЕНУ\r\n",
    "                    %5s%15s\r\n",
    "  НА НАЧАЛО В КАССЕ    %F01l17S%\r\n",
    "  ПРИХОД            %l05SF01l15S%\r\n",
    "  ВОЗВРАТ ПРИХОДА   %l05SF01l15S%\r\n",
    "  ВНЕСЕНИЕ          %l05SF01l15S%\r\n",
    "  ИЗЪЯТИЕ           %l05SF01l15S%\r\n",
    "  СУММА В КАССЕ        %F01l17S%\r\n",
    "  РАСХОД               %F01l17S%\r\n",
    "  ВОЗВРАТ РАСХОДА      %F01l17S%\r\n",
    "  КОРРЕКЦИЯ         %l05SF01l15S%\r\n",
    "ИТОГО ПРИХОД           %F01l17S%\r\n",
    "ИТОГО ВОЗВРАТ ПРИХОДА  %F01l17S%\r\n",
    "ИТОГО РАСХОД           %F01l17S%\r\n",
    "ИТОГО ВОЗВРАТ РАСХОДА  %F01l17S%\r\n",
    "ИТОГО РЕАЛИЗАЦИЯ       %F01l17S%\r\n",
    "%-23s%17s\r\n",
    "  ПРИХОД               %F01l17S%\r\n",
    "  ВОЗВРАТ ПРИХОДА      %F01l17S%\r\n",
    "           ОФОРМЛЕННЫЕ ЧЕКИ\r\n",
    "           ОФОРМЛЕННЫЕ БСО\r\n",
};

// The same on both papers.
const char* const kSalesTaxesHeading = "СУММА НАЛОГОВ ЗА СМЕНУ (ПРИХОД) ---\r\n";
const char* const kReturnsTaxesHeading = "СУММА НАЛОГОВ ЗА СМЕНУ (ВОЗВРАТ ПРИХОДА)\r\n";

// Filled by position as well, so both tables must keep this order. Texts with two fields are
// printed with a count and a sum, the two discount lines with a sum only, and the service line
// with a count only.
struct TotalsTexts {
    const char* sales;
    const char* returns;
    const char* purchases;
    const char* purchaseReturns;
    const char* annulled;
    const char* postponed;
    const char* deposits;
    const char* withdrawals;
    const char* service;
    const char* discountsHeading;
    const char* salesDiscounts;
    const char* returnsDiscounts;
};

const TotalsTexts kTotals80 = {
    "  ПРИХОД              %l05SF00l17S%\r\n",
    "  ВОЗВРАТ ПРИХОДА     %l05SF00l17S%\r\n",
    "  РАСХОД              %l05SF00l17S%\r\n",
    "  ВОЗВРАТ РАСХОДА     %l05SF00l17S%\r\n",
    "  АННУЛИРОВАНО        %l05SF00l17S%\r\n",
    "  ОТЛОЖЕНО            %l05SF00l17S%\r\n",
    "  ВНЕСЕНИЕ            %l05SF00l17S%\r\n",
    "  ИЗЪЯТИЕ             %l05SF00l17S%\r\n",
    "  СЕРВИСНЫХ ДОК.      %5s\r\n",
    "СКИДКИ И НАЦЕНКИ --------------------------\r\n",
    "  СКИДКИ ПО ПРИХОДАМ       %F00l17S%\r\n",
    "  СКИДКИ ПО ВОЗВР. ПРИХОДА %F00l17S%\r\n",
};

const TotalsTexts kTotals57 = {
    "  ПРИХОД            %l05SF01l15S%\r\n",
    "  ВОЗВРАТ ПРИХОДА   %l05SF01l15S%\r\n",
    "  РАСХОД            %l05SF01l15S%\r\n",
    "  ВОЗВРАТ РАСХОДА   %l05SF01l15S%\r\n",
    "  АННУЛИРОВАНО      %l05SF01l15S%\r\n",
    "  ОТЛОЖЕНО          %l05SF01l15S%\r\n",
    "  ВНЕСЕНИЕ          %l05SF01l15S%\r\n",
    "  ИЗЪЯТИЕ           %l05SF01l15S%\r\n",
    "  СЕРВИСНЫХ ДОК.    %5s\r\n",
    "         СКИДКИ И НАЦЕНКИ\r\n",
    "  СКИДКИ ПО ПРИХОДАМ   %F01l17S%\r\n",
    "  СКИДКИ ПО В.ПРИХОДА  %F01l17S%\r\n",
};

bool isZero(const uint8_t* money)
{
    // Comparing the raw bytes needs no conversion or alignment, and any non-zero amount, a
    // negative one included, counts as not zero.
    static const uint8_t zero[MONEY_SIZE] = {};
    return std::memcmp(money, zero, MONEY_SIZE) == 0;
}

// Both helpers return a std::string of their own, so a count and a sum can be arguments of the
// same call, whatever buffers the converters use.
std::string countText(long count) { return CountToStr(count); }
std::string moneyText(const uint8_t* money) { return MoneyToStr(money, 0); }

// A design line with a count and a sum.
uint8_t countAndSum(const char* design, long count, const uint8_t* sum)
{
    // The design must have the count field first and the sum field second, as the texts are passed
    // in that order.
    return PrintfDesign(design, countText(count), moneyText(sum));
}

uint8_t sumOnly(const char* design, const uint8_t* sum) { return PrintfDesign(design, moneyText(sum)); }

// A configured text of up to `width` bytes, printed when not empty.
std::string configText(size_t offset, size_t width)
{
    // The length is limited by the field's width, so a field filled to its last byte with no NUL
    // is still read correctly. This only returns the text; callers test it for empty and print it.
    const char* text = reinterpret_cast<const char*>(config + offset);
    return std::string(text, strnlen(text, width));
}

uint8_t printTaxes(const PaymentTexts& t, const uint8_t* record, size_t offset, const char* heading)
{
    // Two passes: the first finds out whether any tax has a sum, the second prints. The heading
    // comes before the lines, so the answer is needed in advance.
    const bool zeroLines = (config[CONFIG_TAX_OPTIONS] & TAX_ZERO_LINES) != 0;
    bool any = false;
    for (int k = 0; k < TAXES; ++k)
        any = any || !isZero(record + offset + MONEY_SIZE * k);
    // With all six sums zero and zero lines off, nothing is printed, neither the heading nor the
    // closing blank line. With zero lines on, the heading and all six taxes are printed.
    if (!zeroLines && !any)
        return 0;
    uint8_t r = CPrintF("%s", ToCp866(heading).c_str());
    for (int k = 0; k < TAXES && !r; ++k) {
        const uint8_t* tax = record + offset + MONEY_SIZE * k;
        if (!zeroLines && isZero(tax))
            continue;
        // The tax names go through ToCp866 before printing, while the line format holds only ASCII
        // and can be used as it stands.
        r = CPrintF(t.taxLine, ToCp866(TaxNamesTotal[k]).c_str(), MoneyToStr(tax, ' '));
    }
    return r ? r : LineFeed();
}

uint8_t printDepartments(const PaymentTexts& t, const uint8_t* record)
{
    uint8_t r = 0;
    const std::string heading = configText(CONFIG_DEPT_HEADING, DEPT_NAME_WIDTH);
    // The heading is optional. Without one the list starts directly with the first named
    // department.
    if (!heading.empty()) {
        r = CPrint(heading.c_str());
        if (!r)
            r = LineFeed();
    }
    for (int d = 0; d < DEPARTMENTS && !r; ++d) {
        // Fields lie 45 bytes apart, and department 0 here is index 1 of setting 50. An empty name
        // marks a department as not in use, and both of its lines are left out.
        const std::string name = configText(CONFIG_DEPT_NAMES + DEPT_NAME_WIDTH * d, DEPT_NAME_WIDTH);
        if (name.empty())
            continue;
        r = CPrint(name.c_str());
        if (!r)
            r = LineFeed();
        if (!r)
            r = sumOnly(t.deptSales, record + NVR_DEPT_SALES + MONEY_SIZE * d);
        if (!r)
            r = sumOnly(t.deptReturns, record + NVR_DEPT_RETURNS + MONEY_SIZE * d);
    }
    // The blank line closes the block even if no department has a name. An earlier print error is
    // returned in its place.
    return r ? r : LineFeed();
}

// The lines of payment type i; returns 0 or the first print error.
uint8_t printPaymentType(const PaymentTexts& t, const uint8_t* record, int i)
{
    const uint8_t rep = config[CONFIG_REPORT_OPTIONS];
    const bool skipZero = (config[CONFIG_TAX_OPTIONS] & TAX_SKIP_ZERO_SUMS) != 0;
    // The opening cash, deposit, withdrawal and drawer lines belong only to type 0, and only when
    // the report option asks for them.
    const bool cashLines = i == 0 && (rep & REP_CASH_LINES);
    const uint8_t* sales = record + NVR_SALES_SUMS + MONEY_SIZE * i;
    const uint8_t* returns = record + NVR_RETURNS_SUMS + MONEY_SIZE * i;
    // Counts are two-byte little-endian numbers, so they are stepped by 2 * i, while the sums are
    // stepped by MONEY_SIZE.
    const long salesCount = GetLE16(record + NVR_SALES_PAY_COUNTS + 2 * i);
    const long returnsCount = GetLE16(record + NVR_RETURNS_PAY_COUNTS + 2 * i);

    uint8_t net[MONEY_SIZE];
    // Int64SUB changes its first argument, so the subtraction works on a local copy and the record
    // stays as it was. Sales of 1500 and returns of 200 give 1300, and with 7 sales and 1 return
    // the line shows a count of 8. Returns larger than sales give a negative net.
    Int64MOV(net, sales);
    Int64SUB(net, returns);
    uint8_t r = CPrintF("%s\r\n", GetPaymentStr(static_cast<uint8_t>(i)));
    if (!r)
        r = CPrintF(t.countAndNet, countText(salesCount + returnsCount).c_str(), moneyText(net).c_str());
    if (!r && cashLines)
        r = sumOnly(t.cashAtStart, record + NVR_SHIFT_START_CASH);
    // The test looks at the sum and not at the count, so a type with counted operations but a zero
    // sum loses this line too.
    if (!r && !(skipZero && isZero(sales)))
        r = countAndSum(t.sales, salesCount, sales);
    if (!r && !(skipZero && isZero(returns)))
        r = countAndSum(t.returns, returnsCount, returns);
    if (!r && cashLines) {
        r = countAndSum(t.deposits, GetLE16(record + NVR_CASH_IN_AMOUNTS), record + NVR_CASH_IN_TOTAL);
        if (!r)
            r = countAndSum(t.withdrawals, GetLE16(record + NVR_CASH_OUT_AMOUNTS), record + NVR_CASH_OUT_TOTAL);
        // The cash in the drawer is read from the record, not worked out from the lines above it.
        if (!r)
            r = sumOnly(t.cashInDrawer, record + NVR_CASH);
    }
    // Purchase lines show sums without counts, and they are not part of the count and net printed
    // at the top of the type.
    if (!r && (config[CONFIG_CASH_OPTIONS] & CASH_PURCHASES)) {
        const uint8_t* purchases = record + NVR_PURCHASE_SUMS + MONEY_SIZE * i;
        const uint8_t* purchaseReturns = record + NVR_PURCHASE_RETURN_SUMS + MONEY_SIZE * i;
        if (!(skipZero && isZero(purchases)))
            r = sumOnly(t.purchases, purchases);
        if (!r && !(skipZero && isZero(purchaseReturns)))
            r = sumOnly(t.purchaseReturns, purchaseReturns);
    }
    // Only types 0 and 1 have a correction sum in the record, cash and electronic.
    if (!r && i <= 1) {
        // Both lines carry the count of all corrections of the shift.
        const uint8_t* sum = record + (i == 0 ? NVR_CORRECTION_CASH : NVR_CORRECTION_ELECTRONIC);
        if (!(skipZero && isZero(sum)))
            r = countAndSum(t.corrections, GetLE16(record + NVR_CORRECTION_COUNT), sum);
    }
    return r;
}

uint8_t printPayments(const PaymentTexts& t, const uint8_t* record, uint8_t* const out[4])
{
    const uint8_t rep = config[CONFIG_REPORT_OPTIONS];
    const bool purchasesOn = (config[CONFIG_CASH_OPTIONS] & CASH_PURCHASES) != 0;
    // Types 13 to 15 enter the totals only when the sixteen-payment option is set. Otherwise the
    // sums run over types 0 to 12.
    const int inUse = (config[CONFIG_DOC_OPTIONS2] & DOC2_16_PAYMENTS) ? PAYMENT_TYPES : PAYMENT_TYPES_SHORT;
    // The order must match the order of the output array that the public functions build: sales,
    // returns, purchases, purchase returns.
    static const size_t kSums[4] = {NVR_SALES_SUMS, NVR_RETURNS_SUMS, NVR_PURCHASE_SUMS, NVR_PURCHASE_RETURN_SUMS};

    uint8_t r = 0;
    // Needs both the report option and an open shift in the given record. The open state is read
    // from that record, so it describes the same shift as the sums.
    if ((rep & REP_SHIFT_START) && (record[NVR_SHIFT_STATE] & NVR_SHIFT_OPEN_BIT)) {
        const uint8_t* d = record + NVR_SHIFT_OPEN_DATE;
        // The year is a two-byte little-endian number and is shortened to two digits. Date bytes
        // 7, 3, 0xE8, 0x07, 9, 30 hold the year 2024 and print as 07.03.24 09:30.
        r = CPrintF(t.shiftStart, d[0], d[1], GetLE16(d + 2) - 2000, d[4], d[5]);
    }
    if (!r)
        r = CPrintF("%s", ToCp866(t.heading).c_str());
    // The sums are whole even when a print fails: the caller's totals use them.
    for (int k = 0; k < 4; ++k) {
        // The outputs are cleared here, so callers need not prepare them. They must not point into
        // the record, which is still being read.
        std::memset(out[k], 0, MONEY_SIZE);
        for (int i = 0; i < inUse; ++i)
            Int64ADD(out[k], record + kSums[k] + MONEY_SIZE * i);
    }
    for (int i = 0; i < PAYMENT_TYPES && !r; ++i) {
        bool allZero = true;
        for (int k = 0; k < 4; ++k)
            allZero = allZero && isZero(record + kSums[k] + MONEY_SIZE * i);
        // All four sums count, including purchases that the report may not show. A type with only
        // a purchase sum is therefore not treated as empty.
        if (i != 0 && (rep & REP_SKIP_EMPTY) && allZero)
            continue;
        // A type whose name was cleared through setting 32 is left out of the list. The totals
        // were added up before this loop and do not depend on names.
        const char* name = GetPaymentStr(static_cast<uint8_t>(i));
        if (!name || !name[0])
            continue;
        r = printPaymentType(t, record, i);
    }
    if (!r)
        r = sumOnly(t.totalSales, out[0]);
    if (!r)
        r = sumOnly(t.totalReturns, out[1]);
    if (!r && purchasesOn) {
        r = sumOnly(t.totalPurchases, out[2]);
        if (!r)
            r = sumOnly(t.totalPurchaseReturns, out[3]);
    } else if (!r) {
        // Printed only when purchases are off. It is built in a local copy because the caller
        // still needs the separate sales and returns sums.
        uint8_t net[MONEY_SIZE];
        Int64MOV(net, out[0]);
        Int64SUB(net, out[1]);
        r = sumOnly(t.netSales, net);
    }
    if (!r)
        r = LineFeed();
    // Sales and returns taxes are independent blocks: each one decides for itself whether it has
    // anything to print.
    if (!r && (config[CONFIG_TAX_OPTIONS] & TAX_BLOCK)) {
        r = printTaxes(t, record, NVR_SALES_TAXES, kSalesTaxesHeading);
        if (!r)
            r = printTaxes(t, record, NVR_RETURNS_TAXES, kReturnsTaxesHeading);
    }
    if (!r && (rep & REP_DEPARTMENTS))
        r = printDepartments(t, record);
    // The last line printed is the heading for the section that printTotals prints, and that
    // function has no heading of its own. The payments therefore have to be printed before the
    // totals. The wording depends on the BSO bit of the work mode.
    if (!r)
        r = CPrintF("%s", ToCp866((Reg[REGIST_WORK_MODE] & REG_MODE_BSO) ? t.closingBso : t.closing).c_str());
    return r;
}

uint8_t printTotals(const TotalsTexts& t, const uint8_t* record, const char* const counts[4],
                    const uint8_t* const sums[4])
{
    const uint8_t rep = config[CONFIG_REPORT_OPTIONS];
    // Counts for the four main lines arrive as ready text from the caller. A null pointer prints
    // as an empty column, since building a std::string from null is not allowed.
    auto line = [](const char* design, const char* count, const uint8_t* sum) {
        return PrintfDesign(design, std::string(count ? count : ""), moneyText(sum));
    };
    // The sums are expected to be the ones printPayments filled, in the same order. Nothing is
    // added up again here.
    uint8_t r = line(t.sales, counts[0], sums[0]);
    if (!r)
        r = line(t.returns, counts[1], sums[1]);
    // The same switch as in the payments section, so both sections show or hide purchases
    // together.
    if (!r && (config[CONFIG_CASH_OPTIONS] & CASH_PURCHASES)) {
        r = line(t.purchases, counts[2], sums[2]);
        if (!r)
            r = line(t.purchaseReturns, counts[3], sums[3]);
    }
    if (!r)
        r = countAndSum(t.annulled, GetLE16(record + NVR_ANNULLED_COUNT), record + NVR_ANNULLED_TOTAL);
    // Annulled documents are listed regardless of the options, postponed ones only when the report
    // option is set.
    if (!r && (rep & REP_POSTPONED))
        r = countAndSum(t.postponed, GetLE16(record + NVR_POSTPONED_COUNT), record + NVR_POSTPONED_TOTAL);
    if (!r && (rep & REP_CASH_LINES)) {
        r = countAndSum(t.deposits, GetLE16(record + NVR_CASH_IN_COUNT), record + NVR_CASH_IN_TOTAL);
        if (!r)
            r = countAndSum(t.withdrawals, GetLE16(record + NVR_CASH_OUT_COUNT), record + NVR_CASH_OUT_TOTAL);
    }
    // Service documents have a count but no sum, so this line uses a plain printf format.
    if (!r)
        r = CPrintF(t.service, countText(GetLE16(record + NVR_SERVICE_COUNT)).c_str());
    // The discounts form a block of their own, with a blank line in front of the heading.
    if (!r && (rep & REP_DISCOUNTS)) {
        r = LineFeed();
        if (!r)
            r = CPrintF("%s", ToCp866(t.discountsHeading).c_str());
        if (!r)
            r = sumOnly(t.salesDiscounts, record + NVR_SALES_DISCOUNTS);
        if (!r)
            r = sumOnly(t.returnsDiscounts, record + NVR_RETURNS_DISCOUNTS);
    }
    return r ? r : LineFeed();
}

} // namespace

const char* GetPaymentStr(uint8_t type)
{
    // Converted once, on the first call, and kept until the program ends, so the returned pointers
    // stay valid.
    static const std::string kFixed[] = {
        ToCp866("НАЛИЧНЫМИ"),
        ToCp866("БЕЗНАЛИЧНЫМИ"),
        ToCp866("ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА (АВАНС)"),
        ToCp866("ПОСЛЕДУЮЩАЯ ОПЛАТА (КРЕДИТ)"),
        ToCp866("ИНАЯ ФОРМА ОПЛАТЫ"),
    };
    if (type <= 1)
        return kFixed[type].c_str();
    // Types 13, 14 and 15 take entries 2, 3 and 4 of the fixed table.
    if (type >= 13 && type <= 15)
        return kFixed[type - 11].c_str();
    // The only case that returns null. The types that remain after this test are 2 to 12, which
    // have fields in the configuration.
    if (type > 15)
        return nullptr;
    char* name = reinterpret_cast<char*>(config + CONFIG_PAYMENT_NAMES + CONFIG_PAYMENT_NAME_WIDTH * (type - 2));
    // A name over 20 bytes is cut in the configuration record itself, in memory, without saving.
    // Reading a name can therefore change the record.
    if (strnlen(name, CONFIG_PAYMENT_NAME_WIDTH) > PAYMENT_NAME_LENGTH)
        name[PAYMENT_NAME_LENGTH] = '\0';
    // Points straight into the configuration, so the text changes when setting 32 is written. Copy
    // it if it has to outlive such a write.
    return name;
}

uint8_t PrintAllPayments80(const uint8_t* record, uint8_t* sales, uint8_t* returns, uint8_t* purchases,
                           uint8_t* purchaseReturns)
{
    // The array fixes the order that printPayments relies on for its totals. The caller supplies
    // four buffers of MONEY_SIZE bytes, and all four are filled even when purchases are switched
    // off.
    uint8_t* const out[4] = {sales, returns, purchases, purchaseReturns};
    return printPayments(kPayments80, record, out);
}

uint8_t PrintAllPayments56(const uint8_t* record, uint8_t* sales, uint8_t* returns, uint8_t* purchases,
                           uint8_t* purchaseReturns)
{
    // The name says 56, but the texts are the 57-mm set.
    uint8_t* const out[4] = {sales, returns, purchases, purchaseReturns};
    return printPayments(kPayments57, record, out);
}

uint8_t PrintAllPayments(const uint8_t* record, uint8_t* sales, uint8_t* returns, uint8_t* purchases,
                         uint8_t* purchaseReturns)
{
    // The paper width is read at each call. Payments and totals choose their texts separately, so
    // it should not change between the two calls of one report.
    return PrintOn57mm ? PrintAllPayments56(record, sales, returns, purchases, purchaseReturns)
                       : PrintAllPayments80(record, sales, returns, purchases, purchaseReturns);
}

uint8_t PrintAllTotals80(const uint8_t* record, const char* salesCount, const char* returnsCount,
                         const char* purchasesCount, const char* purchaseReturnsCount, const uint8_t* sales,
                         const uint8_t* returns, const uint8_t* purchases, const uint8_t* purchaseReturns)
{
    // Counts and sums are paired by position, so both arrays must list the four operations in the
    // same order.
    const char* const counts[4] = {salesCount, returnsCount, purchasesCount, purchaseReturnsCount};
    const uint8_t* const sums[4] = {sales, returns, purchases, purchaseReturns};
    return printTotals(kTotals80, record, counts, sums);
}

uint8_t PrintAllTotals56(const uint8_t* record, const char* salesCount, const char* returnsCount,
                         const char* purchasesCount, const char* purchaseReturnsCount, const uint8_t* sales,
                         const uint8_t* returns, const uint8_t* purchases, const uint8_t* purchaseReturns)
{
    const char* const counts[4] = {salesCount, returnsCount, purchasesCount, purchaseReturnsCount};
    const uint8_t* const sums[4] = {sales, returns, purchases, purchaseReturns};
    return printTotals(kTotals57, record, counts, sums);
}

uint8_t PrintAllTotals(const uint8_t* record, const char* salesCount, const char* returnsCount,
                       const char* purchasesCount, const char* purchaseReturnsCount, const uint8_t* sales,
                       const uint8_t* returns, const uint8_t* purchases, const uint8_t* purchaseReturns)
{
    // The counts and sums pass through unchanged. Only the set of texts depends on the paper.
    return PrintOn57mm ? PrintAllTotals56(record, salesCount, returnsCount, purchasesCount, purchaseReturnsCount,
                                          sales, returns, purchases, purchaseReturns)
                       : PrintAllTotals80(record, salesCount, returnsCount, purchasesCount, purchaseReturnsCount,
                                          sales, returns, purchases, purchaseReturns);
}
