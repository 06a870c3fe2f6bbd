// The mask choice of the QR Code symbol (see qr_mask.h).
#include "qr_mask.h"

#include <qrcodegen.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Whether mask `m` flips the module at column x, row y.
bool MaskFlips(int m, int x, int y)
{
    switch (m) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (x / 3 + y / 2) % 2 == 0;
    case 5: return x * y % 2 + x * y % 3 == 0;
    case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
    default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

// The modules of the function patterns (finders with their separators,
// timing, alignment, format and version areas): no mask touches them.
std::vector<uint8_t> FunctionModules(int side)
{
    const int version = (side - 17) / 4;
    std::vector<uint8_t> f(size_t(side) * side, 0);
    auto mark = [&](int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                if (x >= 0 && y >= 0 && x < side && y < side)
                    f[size_t(y) * side + x] = 1;
    };
    mark(0, 0, 9, 9);            // top-left finder, separator and format
    mark(side - 8, 0, 8, 9);     // top-right finder, separator and format
    mark(0, side - 8, 9, 8);     // bottom-left finder, separator, format, dark module
    mark(0, 6, side, 1);         // timing
    mark(6, 0, 1, side);
    if (version >= 2) {
        // The alignment centres: 6, then evenly spaced back from side - 7.
        const int count = version / 7 + 2;
        const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
        std::vector<int> at(static_cast<size_t>(count));
        at[0] = 6;
        for (int i = count - 1, p = side - 7; i >= 1; --i, p -= step)
            at[size_t(i)] = p;
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < count; ++j) {
                const bool finder = (i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0);
                if (!finder)
                    mark(at[size_t(i)] - 2, at[size_t(j)] - 2, 5, 5);
            }
    }
    if (version >= 7) {
        mark(side - 11, 0, 3, 6);
        mark(0, side - 11, 6, 3);
    }
    return f;
}

// The 15 format bits of level M and mask `m`: BCH(15,5), then the fixed mask.
int FormatBits(int m)
{
    const int data = (0 << 3) | m;  // level M is 00
    int rem = data;
    for (int i = 0; i < 10; ++i)
        rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    return ((data << 10) | rem) ^ 0x5412;
}

void DrawFormat(uint8_t* matrix, int side, int pitch, int m)
{
    const int bits = FormatBits(m);
    auto set = [&](int x, int y, int i) { matrix[size_t(y) * pitch + x] = static_cast<uint8_t>((bits >> i) & 1); };
    for (int i = 0; i <= 5; ++i)
        set(8, i, i);
    set(8, 7, 6);
    set(8, 8, 7);
    set(7, 8, 8);
    for (int i = 9; i < 15; ++i)
        set(14 - i, 8, i);
    for (int i = 0; i < 8; ++i)
        set(side - 1 - i, 8, i);
    for (int i = 8; i < 15; ++i)
        set(8, side - 15 + i, i);
    matrix[size_t(side - 8) * pitch + 8] = 1;  // the dark module
}

// Rule N3 along one line of modules, given as its runs (`dark` tells their
// colour): dark, light, dark, light, dark runs in the ratio 1:1:3:1:1 of a
// unit u, light on both sides for at least u, and on one of them for at
// least 4u; each such side counts once. The light outside the symbol is a
// run longer than any pattern needs.
long FinderLikePenalty(const int* runs, const uint8_t* dark, int count)
{
    long n = 0;
    for (int i = 1; i + 5 < count; ++i) {
        if (!dark[i])
            continue;
        const int u = runs[i];
        if (runs[i + 1] != u || runs[i + 2] != 3 * u || runs[i + 3] != u || runs[i + 4] != u)
            continue;
        const int before = runs[i - 1], after = runs[i + 5];
        n += (before >= 4 * u && after >= u ? 1 : 0) + (after >= 4 * u && before >= u ? 1 : 0);
    }
    return n;
}

} // namespace

long QrMask_Penalty(const uint8_t* matrix, int side, int pitch)
{
    long penalty = 0;
    // A line's runs; for rule N3 the light outside joins the runs at the
    // ends, as a run longer than any pattern needs.
    std::vector<int> runs(size_t(side) + 2);
    std::vector<uint8_t> dark(size_t(side) + 2);
    constexpr int kOutside = 1 << 20;
    for (int dir = 0; dir < 2; ++dir)
        for (int a = 0; a < side; ++a) {
            // The runs are counted without a branch on a module's colour (to
            // a branch predictor the symbol is noise). runs[0] is the outside
            // before the line.
            runs[0] = kOutside;
            dark[0] = 0;
            int last = 0, previous = 2;
            for (int b = 0; b < side; ++b) {
                const size_t at = dir == 0 ? size_t(a) * pitch + b : size_t(b) * pitch + a;
                const int c = matrix[at] ? 1 : 0;
                const int same = c == previous;
                last += 1 - same;
                runs[size_t(last)] = runs[size_t(last)] * same + 1;
                dark[size_t(last)] = static_cast<uint8_t>(c);
                previous = c;
            }
            int count = last + 1;
            for (int i = 1; i < count; ++i)
                if (runs[size_t(i)] >= 5)
                    penalty += 3 + (runs[size_t(i)] - 5);
            if (!dark[1])
                runs[1] = kOutside;
            if (!dark[size_t(count - 1)]) {
                runs[size_t(count - 1)] = kOutside;
            } else {
                runs[size_t(count)] = kOutside;
                dark[size_t(count)] = 0;
                ++count;
            }
            penalty += 40 * FinderLikePenalty(runs.data(), dark.data(), count);
        }
    long darkCount = 0, blocks = 0;
    for (int y = 0; y < side; ++y) {
        const uint8_t* row = matrix + size_t(y) * pitch;
        const uint8_t* below = row + pitch;
        for (int x = 0; x < side; ++x) {
            const int c = row[x] ? 1 : 0;
            darkCount += c;
            if (x + 1 < side && y + 1 < side)
                blocks += (c == (row[x + 1] ? 1 : 0)) & (c == (below[x] ? 1 : 0)) & (c == (below[x + 1] ? 1 : 0));
        }
    }
    penalty += 3 * blocks;
    const long total = long(side) * side;
    return penalty + 10 * (std::labs(darkCount * 20 - total * 10) / total);
}

int QrMask_Encode(const uint8_t* data, size_t length, bool text, int minVersion, int maxVersion, uint8_t* matrix,
                  int pitch, int mask)
{
    std::vector<uint8_t> code(qrcodegen_BUFFER_LEN_MAX);
    std::vector<uint8_t> buffer(qrcodegen_BUFFER_LEN_MAX);
    bool ok;
    if (text) {
        std::vector<uint8_t> temp(qrcodegen_BUFFER_LEN_MAX);
        if (length >= buffer.size())
            return 0;
        std::memcpy(buffer.data(), data, length);
        buffer[length] = 0;
        ok = qrcodegen_encodeText(reinterpret_cast<const char*>(buffer.data()), temp.data(), code.data(),
                                  qrcodegen_Ecc_MEDIUM, minVersion, maxVersion, qrcodegen_Mask_0, false);
    } else {
        if (length > buffer.size())
            return 0;
        std::memcpy(buffer.data(), data, length);
        ok = qrcodegen_encodeBinary(buffer.data(), length, code.data(), qrcodegen_Ecc_MEDIUM, minVersion, maxVersion,
                                    qrcodegen_Mask_0, false);
    }
    if (!ok)
        return 0;
    const int side = qrcodegen_getSize(code.data());
    if (side > pitch)
        return 0;
    // Bit m: mask m flips the module (never one of a function pattern).
    const std::vector<uint8_t> function = FunctionModules(side);
    std::vector<uint8_t> flips(size_t(side) * side, 0);
    std::vector<uint8_t> unmasked(size_t(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const size_t at = size_t(y) * side + x;
            if (!function[at])
                for (int m = 0; m < 8; ++m)
                    flips[at] |= static_cast<uint8_t>(MaskFlips(m, x, y) ? 1 << m : 0);
            unmasked[at] = static_cast<uint8_t>((qrcodegen_getModule(code.data(), x, y) ? 1 : 0) ^ (flips[at] & 1));
        }
    std::vector<uint8_t> candidate(size_t(side) * side);
    long best = -1;
    for (int m = mask < 0 ? 0 : mask; m < (mask < 0 ? 8 : mask + 1); ++m) {
        for (size_t at = 0; at < candidate.size(); ++at)
            candidate[at] = static_cast<uint8_t>(unmasked[at] ^ ((flips[at] >> m) & 1));
        DrawFormat(candidate.data(), side, side, m);
        const long p = mask < 0 ? QrMask_Penalty(candidate.data(), side, side) : 0;
        if (best < 0 || p < best) {
            best = p;
            for (int y = 0; y < side; ++y)
                std::memcpy(matrix + size_t(y) * pitch, candidate.data() + size_t(y) * side, size_t(side));
        }
    }
    return side;
}
