// Hash::GOST3411: the 256-bit GOST R 34.11-94 hash (step function over the
// GOST 28147-89 cipher) with the S-box set chosen per call. The user accounts
// and the sale flow turn passwords into their stored form with it.
// The combined cipher tables are built once per parameter set (thread-safe,
// on first use) and only read afterwards; the running state is the caller's
// own GostHashCtx, so any thread may hash at any time with either set.
// Byte order: blocks, sums, length and digest are little-endian 256-bit
// numbers, word 0 / byte 0 least significant.
#pragma once
#include <cstdint>
#include <string>

namespace Hash {

struct GostHashCtx {
    uint32_t sum[8];
    uint32_t chain[8];
    uint32_t bitLength[8];
    uint8_t pending[32];
    uint32_t pendingCount;
    uint8_t algorithm;  // the S-box set of this run, chosen by reset
};

class GOST3411 {
public:
    // 1 selects the test set; every other value the CryptoPro set.
    enum ALGORITHM : uint8_t { TEST = 1, CRYPTOPRO = 2 };

    // Makes sure the combined tables of the set exist (built once).
    static void init(const ALGORITHM& algorithm);
    // Zeroes the state and selects the set for this run; null is ignored.
    static void reset(GostHashCtx* ctx, const ALGORITHM& algorithm = CRYPTOPRO);
    // One step: chain becomes the step function of chain and block.
    static void compress(const ALGORITHM& algorithm, uint32_t* chain, const uint32_t* block);
    // One full 32-byte block carrying `bits` message bits.
    static void bytes(GostHashCtx* ctx, const uint8_t* block, unsigned bits);
    static void update(GostHashCtx* ctx, const uint8_t* data, unsigned length);
    // Writes the 32-byte digest; a null digest does nothing.
    static void final(GostHashCtx* ctx, uint8_t* digest);
    // One-shot digest; nothing happens when data or digest is null.
    static void hashBuf(const ALGORITHM& algorithm, const uint8_t* data, unsigned length, uint8_t* digest);
    static uint8_t* createBuf(unsigned size);
    static void clearBuf(uint8_t* buf);

    // 64 upper-case hexadecimal digits of the digest of the text's bytes.
    template <class Text>
    static Text hash(const ALGORITHM& algorithm, const Text& text);
};

} // namespace Hash
