/*
 * Extracts the VAT contained in a tax-inclusive sum and supplies the texts for tax kinds and tax
 * systems. The sum and the printed tax names both ask isNds20Period() on each call, so they switch
 * between 18% and 20% by the same test. That test reads the clock through the Convert object held
 * by the class.
 */
#include "tax.h"

#include "EncodeConvertor.h"
#include "convert.h"
#include "logstore/logstore.h"

#include <cmath>

Taxes::Taxes() : convert_(new Convert()) {}

// Takes ownership: the destructor deletes this pointer, so it must come from new and the caller
// must not delete it.
Taxes::Taxes(Convert* convert) : convert_(convert) {}

Taxes::~Taxes() { delete convert_; }

// A null convert_ counts as the earlier period, which selects 18%. The boundary moment itself
// already belongs to the 20% period.
bool Taxes::isNds20Period()
{
    if (!convert_) {
        logERR_c(0, "%s Null ptr!", "bool Taxes::isNds20Period()");
        return false;
    }
    return convert_->cur_unixtime_get() >= convert_->dateToUnix("2019-01-01");
}

// The tax is already inside `sum`, hence the divisor 100 + rate: 12000 at 20% gives 12000 * 20 /
// 120 = 2000.
unsigned long long Taxes::calc_tax_sum(E_TAXES kind, unsigned long long sum)
{
    double rate = 0;
    double base = 0;
    switch (kind) {
    case TAX_VAT10:
    case TAX_VAT10_110:
        rate = 10;
        base = 110.0;
        break;
    case TAX_VAT20:
    case TAX_VAT20_120:
        if (isNds20Period()) {
            rate = 20;
            base = 120.0;
        } else {
            rate = 18;
            base = 118.0;
        }
        break;
    // These two kinds hand back the whole sum, while an unknown kind gives 0.
    case TAX_VAT0:
    case TAX_WITHOUT_VAT:
        return sum;
    default:
        return 0;
    }
    // The product is formed in 64-bit integers, then divided as a double and
    // rounded half away from zero.
    const unsigned long long product = sum * static_cast<unsigned long long>(rate);
    return static_cast<unsigned long long>(std::llround(static_cast<double>(product) / base));
}

std::string Taxes::get_tax_name(E_TAXES kind)
{
    switch (kind) {
    case TAX_VAT20:
        return isNds20Period() ? CP866_TEXT("НДС 20%") : CP866_TEXT("НДС 18%");
    case TAX_VAT10:
        return CP866_TEXT("НДС 10%     ");
    case TAX_VAT20_120:
        return isNds20Period() ? CP866_TEXT("НДС 20/120") : CP866_TEXT("НДС 18/118");
    case TAX_VAT10_110:
        return CP866_TEXT("НДС 10/110  ");
    case TAX_VAT0:
        return CP866_TEXT("НДС 0%    ");
    case TAX_WITHOUT_VAT:
        return CP866_TEXT("БЕЗ НДС     ");
    default:
        return CP866_TEXT("НалогНеЗадан");
    }
}

// Unlike get_tax_name(), the result does not depend on the date; TAX_WITHOUT_VAT takes the default
// branch.
std::string Taxes::get_tax_name_for_hub(E_TAXES kind)
{
    switch (kind) {
    case TAX_VAT20:
        return "NDS_20";
    case TAX_VAT10:
        return "NDS_10";
    case TAX_VAT20_120:
        return "NDS_20_CALCULATED";
    case TAX_VAT10_110:
        return "NDS_10_CALCULATED";
    case TAX_VAT0:
        return "NDS_0";
    default:
        return "NDS_NO_TAX";
    }
}

// Expects exactly one bit: a combination such as 3 (1 + 2) ends in the default text.
std::string Taxes::get_tax_sys_name(uint8_t taxSystem)
{
    switch (taxSystem) {
    case 1:
        return CP866_TEXT("ОСН");
    case 2:
        return CP866_TEXT("УСН доход");
    case 4:
        return CP866_TEXT("УСН доход-расход");
    case 8:
        return CP866_TEXT("ЕНВД");
    case 16:
        return CP866_TEXT("ЕСХН");
    case 32:
        return CP866_TEXT("Патент");
    default:
        return CP866_TEXT("Неизвестная СНО");
    }
}
