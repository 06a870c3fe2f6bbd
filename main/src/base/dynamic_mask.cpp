// DYNAMIC_MASK (see dynamic_mask.h). Flag bytes copied by the operators keep
// their values; every non-zero byte counts as selected.
#include "dynamic_mask.h"

#include <algorithm>
#include <cstring>

namespace {

// Without the limits the cast would wrap: 70000 would become 4464 instead of 65535. Negative sizes
// become 0.
uint16_t clampSize(int size) { return static_cast<uint16_t>(std::min(std::max(size, 0), 0xFFFF)); }

} // namespace

// Both members are computed from size_, so neither relies on the other being initialised first.
// The flags start as zeros, and an index outside the mask sets none.
DYNAMIC_MASK::DYNAMIC_MASK(int size_, int index) : size(clampSize(size_)), mask(new uint8_t[clampSize(size_)]())
{
    if (index == ALL_INDEX)
        std::memset(mask.get(), 1, size);
    if (index >= 0 && index < size)
        mask[index] = 1;
}

DYNAMIC_MASK::DYNAMIC_MASK(const DYNAMIC_MASK& other) : size(other.size), mask(new uint8_t[other.size]())
{
    if (size)
        std::memcpy(mask.get(), other.mask.get(), size);
}

DYNAMIC_MASK& DYNAMIC_MASK::operator=(const DYNAMIC_MASK& other)
{
    if (this == &other)
        return *this;
    // An array that is already large enough is reused, so it may be longer than size; only the
    // first size bytes count.
    if (!mask || size < other.size)
        mask.reset(new uint8_t[other.size]());
    size = other.size;
    if (size)
        std::memcpy(mask.get(), other.mask.get(), size);
    return *this;
}

DYNAMIC_MASK DYNAMIC_MASK::operator|(const DYNAMIC_MASK& other) const
{
    // The result is as long as the shorter mask; flags beyond that are dropped.
    const uint16_t n = std::min(size, other.size);
    DYNAMIC_MASK out(n, NO_INDEX);
    for (uint16_t i = 0; i < n; ++i)
        out.mask[i] = mask[i] ? mask[i] : other.mask[i];
    return out;
}

DYNAMIC_MASK DYNAMIC_MASK::operator&(const DYNAMIC_MASK& other) const
{
    const uint16_t n = std::min(size, other.size);
    DYNAMIC_MASK out(n, NO_INDEX);
    for (uint16_t i = 0; i < n; ++i)
        out.mask[i] = mask[i] ? other.mask[i] : 0;
    return out;
}

DYNAMIC_MASK DYNAMIC_MASK::operator~() const
{
    DYNAMIC_MASK out(size, NO_INDEX);
    for (uint16_t i = 0; i < size; ++i)
        out.mask[i] = mask[i] ? 0 : 1;
    return out;
}

bool DYNAMIC_MASK::operator&&(const DYNAMIC_MASK& other) const
{
    const uint16_t n = std::min(size, other.size);
    bool thisHasMore = false;
    bool otherHasMore = false;
    for (uint16_t i = 0; i < n; ++i) {
        // False as soon as each side has a flag the other lacks: {1,1,0} and {0,1,0} give true,
        // {1,0} and {0,1} give false. Only the common length is compared.
        if (mask[i] && !other.mask[i])
            thisHasMore = true;
        if (other.mask[i] && !mask[i])
            otherHasMore = true;
        if (thisHasMore && otherHasMore)
            return false;
    }
    return true;
}

bool DYNAMIC_MASK::operator==(const DYNAMIC_MASK& other) const
{
    // Compares raw bytes, so flags 1 and 2 differ here although both count as selected.
    return size == other.size && (size == 0 || std::memcmp(mask.get(), other.mask.get(), size) == 0);
}
