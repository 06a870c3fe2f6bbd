// DYNAMIC_MASK: a row of one-byte flags, one per field of a record (the
// configuration keys, the counters), saying which fields an operation touches.
// The mask owns its flags; copies are deep. The operators never change their
// operands and work over the smaller of the two sizes. A field-by-field
// operation takes part in a field when (request && fieldMask) is true, so a
// request with no flag set takes every field.
#pragma once
#include <cstdint>
#include <memory>

class DYNAMIC_MASK {
public:
    // Index ALL_INDEX sets every flag; 0 .. size-1 sets that one flag; any
    // other index (NO_INDEX by convention) sets none.
    static constexpr int ALL_INDEX = 1111;
    static constexpr int NO_INDEX = 999;

    DYNAMIC_MASK(int size, int index);
    DYNAMIC_MASK(const DYNAMIC_MASK& other);
    DYNAMIC_MASK& operator=(const DYNAMIC_MASK& other);
    ~DYNAMIC_MASK() = default;

    DYNAMIC_MASK operator|(const DYNAMIC_MASK& other) const;  // union
    DYNAMIC_MASK operator&(const DYNAMIC_MASK& other) const;  // intersection
    DYNAMIC_MASK operator~() const;                            // every flag inverted
    // True when, over the common flags, one selection lies inside the other
    // (and always when either mask is empty of flags).
    bool operator&&(const DYNAMIC_MASK& other) const;
    bool operator==(const DYNAMIC_MASK& other) const;
    bool operator!=(const DYNAMIC_MASK& other) const { return !(*this == other); }

    bool isSet(unsigned index) const { return index < size && mask[index] != 0; }

    uint16_t size;
    std::unique_ptr<uint8_t[]> mask;
};
