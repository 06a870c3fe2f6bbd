// VAT: the tax contained in a sum for each VAT kind, the kinds' printed and
// cloud names, and the names of the tax systems. One object serves any number
// of receipts and threads: it keeps no mutable state.
#pragma once

#include <cstdint>
#include <string>

class Convert;

// VAT kinds in the numbering of fiscal tag 1199.
enum E_TAXES : uint8_t {
    TAX_NOT_SET = 0,
    TAX_VAT20 = 1,       // 18 % before 2019
    TAX_VAT10 = 2,
    TAX_VAT20_120 = 3,   // 18/118 before 2019
    TAX_VAT10_110 = 4,
    TAX_VAT0 = 5,
    TAX_WITHOUT_VAT = 6,
};

// Final: it has virtual operations but no virtual destructor, so nothing may
// derive from it and be destroyed through a Taxes pointer.
class Taxes final {
public:
    Taxes();
    // Takes ownership of convert, whose clock decides the period (tests fix it).
    explicit Taxes(Convert* convert);
    Taxes(const Taxes&) = delete;
    Taxes& operator=(const Taxes&) = delete;
    ~Taxes();

    // Printed name, CP866, padded with trailing spaces as the documents need.
    virtual std::string get_tax_name(E_TAXES kind);
    virtual std::string get_tax_name_for_hub(E_TAXES kind);
    // The VAT contained in sum (kopecks; the sum includes the tax). Kinds 5
    // and 6 give the sum itself: the turnover the fiscal document reports.
    virtual unsigned long long calc_tax_sum(E_TAXES kind, unsigned long long sum);

    // From local midnight of 1 January 2019 the 20 % rate applies.
    bool isNds20Period();
    // Name of one tax-system bit (CP866); any other byte is unknown.
    static std::string get_tax_sys_name(uint8_t taxSystem);

private:
    Convert* convert_;
};
