// Reading the packed control-tape item (see records.h).
#include "fcclient/records.h"

namespace {

namespace L = KlDocItemLayout;
// Packed: each field directly after the previous one.
static_assert(L::QUANTITY == L::PRICE + 8 && L::SUM == L::QUANTITY + 8 && L::UNIT == L::SUM + 8, "numbers");
static_assert(L::NUMBER == L::UNIT + L::UNIT_LEN && L::CODE == L::NUMBER + L::NUMBER_LEN, "texts");
static_assert(L::NAME == L::CODE + L::CODE_LEN && L::TAX_INDEX == L::NAME + L::NAME_LEN + 2, "name");
static_assert(L::SIZE == L::TAX_INDEX + 1 + 2, "size");

int64_t readI64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

// A fixed text field ends at its first zero byte or at the field's end.
std::string readText(const uint8_t* p, size_t len)
{
    size_t n = 0;
    while (n < len && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

} // namespace

bool parseKlDocItem(const uint8_t* data, size_t size, KlDocItem& out)
{
    if (!data || size < L::SIZE)
        return false;
    out.price = readI64(data + L::PRICE);
    out.quantity = readI64(data + L::QUANTITY);
    out.sum = readI64(data + L::SUM);
    out.unit = readText(data + L::UNIT, L::UNIT_LEN);
    out.number = readText(data + L::NUMBER, L::NUMBER_LEN);
    out.code = readText(data + L::CODE, L::CODE_LEN);
    out.name = readText(data + L::NAME, L::NAME_LEN);
    out.taxIndex = data[L::TAX_INDEX];
    return true;
}
