// VAT sums and names, and the tax-system names.
#include "tax.h"

#include "EncodeConvertor.h"
#include "clock_guards.h"
#include "convert.h"

#include <gtest/gtest.h>

namespace {

// 2019-01-01 00:00:00 at UTC+3.
constexpr time_t kVat20Start = 1546290000;

// A converter whose clock stands still: the register's clock would tick on
// past the boundary under a loaded machine.
class StoppedClock : public Convert {
public:
    explicit StoppedClock(time_t now) : now_(now) {}
    time_t cur_unixtime_get() override { return now_; }

private:
    time_t now_;
};

TEST(Taxes, TaxSumsByKindAndPeriod)
{
    // POSIX zone strings count hours west of Greenwich, so "MSK-3" means UTC+3. The zone is set
    // first because the rate changes at local midnight, and kVat20Start is that midnight only in
    // this zone.
    ZoneGuard zone("MSK-3");
    Taxes vat20(new StoppedClock(kVat20Start));
    Taxes before(new StoppedClock(kVat20Start - 1));
    const struct {
        int kind;
        unsigned long long sum;
        // The tax is taken out of a sum that already contains it: 12000 * 20 / 120 = 2000, 12000 *
        // 18 / 118 = 1830.51, 11000 * 10 / 110 = 1000. Kinds 5 and 6 give back the whole sum, and
        // 0, 7 and 255 give 0.
        unsigned long long vat20, before;
    } cases[] = {
        {1, 12000, 2000, 1831},  // 1830.51 rounded
        {3, 12000, 2000, 1831},
        {2, 11000, 1000, 1000},
        {4, 11000, 1000, 1000},
        {2, 5, 0, 0},  // 0.45
        {2, 6, 1, 1},  // 0.545
        {1, 3, 1, 0},  // 0.5 rounded away from zero; 0.457 before
        {5, 777, 777, 777},
        {6, 777, 777, 777},
        {0, 777, 0, 0},
        {7, 777, 0, 0},
        {255, 777, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vat20.calc_tax_sum(static_cast<E_TAXES>(c.kind), c.sum), c.vat20) << c.kind << " " << c.sum;
        EXPECT_EQ(before.calc_tax_sum(static_cast<E_TAXES>(c.kind), c.sum), c.before) << c.kind << " " << c.sum;
    }
}

TEST(Taxes, PeriodStartsAtLocalMidnight)
{
    ZoneGuard zone("MSK-3");
    Taxes before(new StoppedClock(kVat20Start - 1));  // 2018-12-31 23:59:59 local
    EXPECT_FALSE(before.isNds20Period());
    EXPECT_EQ(before.get_tax_name(TAX_VAT20), toCp866("НДС 18%"));
    EXPECT_EQ(before.get_tax_name(TAX_VAT20_120), toCp866("НДС 18/118"));
    Taxes vat20(new StoppedClock(kVat20Start));
    EXPECT_TRUE(vat20.isNds20Period());
    EXPECT_EQ(vat20.get_tax_name(TAX_VAT20), toCp866("НДС 20%"));
    EXPECT_EQ(vat20.get_tax_name(TAX_VAT20_120), toCp866("НДС 20/120"));
    {
        // The calculator's own converter follows the register's clock.
        ClockGuard clock(kVat20Start + 3600);
        // Taxes() gets no converter here, so it must read the guarded clock. The hour on either
        // side of the boundary leaves room for a clock that keeps ticking.
        EXPECT_TRUE(Taxes().isNds20Period());
    }
    {
        ClockGuard clock(kVat20Start - 3600);
        EXPECT_FALSE(Taxes().isNds20Period());
    }
}

TEST(Taxes, PrintedAndCloudNames)
{
    Taxes taxes;
    const struct {
        int kind;
        const char* printed;  // UTF-8 here, CP866 in the result
        // Names are padded with spaces to a fixed width, 12 characters except for kind 5: "НДС 0%"
        // is 6 characters plus 4 spaces, so 10.
        size_t length;
        const char* cloud;
    } cases[] = {
        {2, "НДС 10%     ", 12, "NDS_10"},       {4, "НДС 10/110  ", 12, "NDS_10_CALCULATED"},
        {5, "НДС 0%    ", 10, "NDS_0"},          {6, "БЕЗ НДС     ", 12, "NDS_NO_TAX"},
        {9, "НалогНеЗадан", 12, "NDS_NO_TAX"},   {0, "НалогНеЗадан", 12, "NDS_NO_TAX"},
    };
    for (const auto& c : cases) {
        const std::string name = taxes.get_tax_name(static_cast<E_TAXES>(c.kind));
        EXPECT_EQ(name, toCp866(c.printed)) << c.kind;
        EXPECT_EQ(name.size(), c.length) << c.kind;  // one byte per character in CP866
        EXPECT_EQ(taxes.get_tax_name_for_hub(static_cast<E_TAXES>(c.kind)), c.cloud) << c.kind;
    }
    // The printed names of these two kinds depend on the date and are checked under a stopped
    // clock above. Only their cloud names are compared here.
    EXPECT_EQ(taxes.get_tax_name_for_hub(TAX_VAT20), "NDS_20");
    EXPECT_EQ(taxes.get_tax_name_for_hub(TAX_VAT20_120), "NDS_20_CALCULATED");
}

TEST(Taxes, TaxSystemNames)
{
    const struct {
        // Each known system is a single bit from 1 to 32. A combination such as 3 (1 and 2
        // together), no bit at all, or the next bit, 64, gets the "unknown" name.
        uint8_t bit;
        const char* name;
    } cases[] = {
        {1, "ОСН"},   {2, "УСН доход"}, {4, "УСН доход-расход"}, {8, "ЕНВД"},
        {16, "ЕСХН"}, {32, "Патент"},   {3, "Неизвестная СНО"},  {0, "Неизвестная СНО"},
        {64, "Неизвестная СНО"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Taxes::get_tax_sys_name(c.bit), toCp866(c.name)) << int(c.bit);
}

}  // namespace
