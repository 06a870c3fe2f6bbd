// 8-byte integer, fixed-point and decimal-quantity arithmetic (see int64.h).
// Values are loaded and stored byte by byte so that they may lie unaligned
// inside packed records; no state, callable from any thread.
#include "int64.h"

#include <cstring>

namespace {

constexpr uint64_t FIX_ONE = 10000;     // four implied decimals
constexpr uint64_t SIGN_BIT = 1ULL << 63;
constexpr unsigned MAX_FIX_DECIMALS = 9;  // atoFix refuses more
constexpr unsigned MAX_QTY_DECIMALS = 255;  // the count lives in one byte

uint64_t Load(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void Store(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Number of significant bits, 0 for zero.
unsigned Bits(uint64_t v)
{
    unsigned n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// 10^e, or 0 when it does not fit in 64 bits (e > 19).
uint64_t Pow10(unsigned e)
{
    if (e > 19)
        return 0;
    uint64_t p = 1;
    while (e-- > 0)
        p *= 10;
    return p;
}

// (hi:lo) = a * b, the full 128-bit product.
void Mul128(uint64_t a, uint64_t b, uint64_t* hi, uint64_t* lo)
{
    const uint64_t aL = a & 0xFFFFFFFFu, aH = a >> 32;
    const uint64_t bL = b & 0xFFFFFFFFu, bH = b >> 32;
    const uint64_t ll = aL * bL, lh = aL * bH, hl = aH * bL, hh = aH * bH;
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    *lo = (mid << 32) | (ll & 0xFFFFFFFFu);
    *hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

// q = (hi:lo) / d; false when d is zero or the quotient needs more than 64 bits.
bool Div128(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* q)
{
    if (d == 0 || hi >= d)
        return false;
    uint64_t rem = hi, quo = 0;
    for (int i = 63; i >= 0; --i) {
        const bool carry = (rem >> 63) != 0;  // 2*rem overflowed: then it is >= d
        rem = (rem << 1) | ((lo >> i) & 1);
        quo <<= 1;
        if (carry || rem >= d) {
            rem -= d;
            quo |= 1;
        }
    }
    *q = quo;
    return true;
}

// Magnitude of a signed value, INT64_MIN included.
uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// Decimal digits of v into out (no NUL); returns the count (1..20).
size_t Digits(uint64_t v, char* out)
{
    char rev[20];
    size_t n = 0;
    do {
        rev[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i)
        out[i] = rev[n - 1 - i];
    return n;
}

// Copies src (len bytes) to text as a NUL-terminated string, cut to fit.
void PutText(char* text, size_t textSize, const char* src, size_t len)
{
    if (textSize == 0)
        return;
    if (len > textSize - 1)
        len = textSize - 1;
    std::memcpy(text, src, len);
    text[len] = '\0';
}

// Removes the first "." of text in place; returns the number of characters
// that followed it (0 without a point).
size_t RemovePoint(char* text)
{
    char* point = std::strchr(text, '.');
    if (point == nullptr)
        return 0;
    const size_t after = std::strlen(point + 1);
    std::memmove(point, point + 1, after + 1);
    return after;
}

// Longest text of FormatFix: 20 digits, 251 appended zeros and the point.
constexpr size_t MAX_FIX_CHARS = 20 + 251 + 1;

// Unsigned text of fixed-point v with d decimals into buf (no NUL, at most
// MAX_FIX_CHARS); returns the length.
size_t FormatFix(uint64_t v, uint8_t d, char* buf)
{
    char digits[20 + 251];
    size_t n;
    if (d == 0) {
        n = Digits(v / FIX_ONE, digits);
    } else if (d < 4) {
        n = Digits(v / Pow10(4 - d), digits);
    } else {
        // More decimals than stored: the extra ones are zeros, appended as
        // digits so that no multiplication can wrap.
        n = Digits(v, digits);
        for (unsigned i = 4; i < d; ++i)
            digits[n++] = '0';
    }
    size_t len = 0;
    if (d == 0) {
        std::memcpy(buf, digits, n);
        return n;
    }
    if (n > d) {
        std::memcpy(buf, digits, n - d);
        len = n - d;
        buf[len++] = '.';
        std::memcpy(buf + len, digits + n - d, d);
        return len + d;
    }
    buf[len++] = '0';
    buf[len++] = '.';
    for (size_t i = n; i < d; ++i)
        buf[len++] = '0';
    std::memcpy(buf + len, digits, n);
    return len + n;
}

} // namespace

void Int64ADD(uint8_t* a, const uint8_t* b)
{
    Store(a, Load(a) + Load(b));
}

void Int64SUB(uint8_t* a, const uint8_t* b)
{
    Store(a, Load(a) - Load(b));
}

int Int64CMP(const uint8_t* a, const uint8_t* b)
{
    const uint64_t x = Load(a), y = Load(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

void Int64MOV(uint8_t* dst, const uint8_t* src)
{
    Store(dst, Load(src));
}

void Int64SET(uint8_t* dst, uint32_t n)
{
    Store(dst, n);
}

void Int64MUL(uint8_t* a, const uint8_t* b)
{
    Store(a, Load(a) * Load(b));
}

int Int64DIV(uint8_t* a, const uint8_t* b, uint8_t* r)
{
    const uint64_t x = Load(a), y = Load(b);
    if (y == 0)
        return 1;
    if (r != nullptr)
        Store(r, x % y);
    Store(a, x / y);
    return 0;
}

void Int64toa(uint8_t* v, char* text, size_t textSize)
{
    char digits[20];
    const size_t n = Digits(Load(v), digits);
    Store(v, 0);
    PutText(text, textSize, digits, n);
}

int atoInt64(const char* text, uint8_t* v)
{
    Store(v, 0);
    uint64_t x = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return 3;
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (x > (UINT64_MAX - digit) / 10)
            return 3;  // beyond 64 bits: refused instead of wrapping
        x = x * 10 + digit;
    }
    Store(v, x);
    return 0;
}

int atoFix(char* text, uint8_t* v)
{
    const char* point = std::strchr(text, '.');
    if (point != nullptr && std::strlen(point + 1) > MAX_FIX_DECIMALS) {
        Store(v, 0);
        return 3;
    }
    const size_t decimals = RemovePoint(text);
    const int rc = atoInt64(text, v);
    if (rc != 0)
        return rc;
    uint64_t x = Load(v);
    if (decimals < 4) {
        const uint64_t scale = Pow10(4 - static_cast<unsigned>(decimals));
        if (x > (SIGN_BIT - 1) / scale) {
            Store(v, 0);
            return 3;  // the amount would wrap or turn negative
        }
        x *= scale;
    } else if (decimals > 4) {
        x /= Pow10(static_cast<unsigned>(decimals) - 4);
    }
    if (x & SIGN_BIT) {
        Store(v, 0);
        return 3;
    }
    Store(v, x);
    return 0;
}

int atoFloat(char* text, uint8_t* v)
{
    const size_t decimals = RemovePoint(text);
    const int rc = atoInt64(text, v);
    if (rc != 0)
        return rc;
    if (v[7] != 0 || decimals > MAX_QTY_DECIMALS)
        return 3;
    v[7] = static_cast<uint8_t>(decimals);
    return 0;
}

void Fixtoa(const uint8_t* v, char* text, uint8_t d, size_t textSize)
{
    char buf[MAX_FIX_CHARS];
    const size_t n = FormatFix(Load(v), d, buf);
    PutText(text, textSize, buf, n);
}

void SignFixtoa(const uint8_t* v, char* text, uint8_t d, size_t textSize)
{
    char buf[1 + MAX_FIX_CHARS];
    uint64_t x = Load(v);
    size_t n = 0;
    if (x & SIGN_BIT) {
        buf[n++] = '-';
        x = 0 - x;
    }
    n += FormatFix(x, d, buf + n);
    PutText(text, textSize, buf, n);
}

int FixMUL(uint8_t* a, const uint8_t* b)
{
    const uint64_t x = Load(a), y = Load(b);
    if (Bits(x) + Bits(y) > 64)
        return 1;
    Store(a, x * y / FIX_ONE);
    return 0;
}

int FloatMUL(uint8_t* a, const uint8_t* q)
{
    const unsigned decimals = q[7];
    if (decimals > 9)
        return 1;
    uint8_t m[8];
    std::memcpy(m, q, 7);
    m[7] = 0;
    const uint64_t x = Load(a), y = Load(m);
    if (Bits(x) + Bits(y) > 64)
        return 1;
    Store(a, x * y / Pow10(decimals));
    return 0;
}

int FloatToFix(const uint8_t* q, uint8_t* v)
{
    const unsigned decimals = q[7];
    uint8_t m[8];
    std::memcpy(m, q, 7);
    m[7] = 0;
    uint64_t x = Load(m);
    if (decimals < 4) {
        const uint64_t scale = Pow10(4 - decimals);
        if (x > UINT64_MAX / scale)
            return 1;
        x *= scale;
    } else if (decimals > 4) {
        const uint64_t div = Pow10(decimals - 4);
        x = div == 0 ? 0 : x / div;  // beyond 10^19 the mantissa (< 2^56) vanishes
    }
    Store(v, x);
    return 0;
}

int FixDIV(uint8_t* r, const uint8_t* a, const uint8_t* b)
{
    uint64_t hi, lo, q;
    // The product is kept whole: a large amount times 10000 must not wrap.
    Mul128(Load(a), FIX_ONE, &hi, &lo);
    if (!Div128(hi, lo, Load(b), &q))
        return 1;
    Store(r, q);
    return 0;
}

int64_t Int64MulDiv(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return 0;
    uint64_t hi, lo;
    Mul128(Magnitude(a), Magnitude(b), &hi, &lo);
    const uint64_t d = Magnitude(c);
    // Two steps of long division: the high word's remainder carries into the low.
    uint64_t q = 0;
    Div128(hi % d, lo, d, &q);
    const bool negative = ((a < 0) != (b < 0)) != (c < 0);
    return static_cast<int64_t>(negative ? 0 - q : q);
}

void FixRound(uint8_t* v, uint8_t d)
{
    if (d >= 4)
        return;
    const uint64_t step = Pow10(4 - d);
    uint64_t x = Load(v);
    // A negative amount is rounded by its magnitude: unsigned rounding of a
    // two's complement value would land off the step.
    const bool negative = (x & SIGN_BIT) != 0;
    if (negative)
        x = 0 - x;
    const uint64_t rem = x % step;
    x -= rem;
    if (rem >= step / 2)
        x += step;
    Store(v, negative ? 0 - x : x);
}

int FixSignedCMPZ(const uint8_t* v)
{
    const uint64_t x = Load(v);
    if (x & SIGN_BIT)
        return -1;
    return x != 0 ? 1 : 0;
}
