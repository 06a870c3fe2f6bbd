// GOST R 34.11-94: the S-box sets, the combined round tables (one table set
// per parameter set, built once under std::call_once and read-only after),
// the cipher, the step function and the streaming interface. No other state
// is shared: every digest runs on its caller's context.
#include "gost3411.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Hash {

namespace {

using Sbox = uint32_t[8][16];

// id-GostR3411-94-TestParamSet, K1..K8.
const Sbox kSboxTest = {
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},
    {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},
    {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},
    {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},
    {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12},
};

// id-GostR3411-94-CryptoProParamSet, K1..K8.
const Sbox kSboxCryptoPro = {
    {10, 4, 5, 6, 8, 1, 3, 7, 13, 12, 14, 0, 9, 2, 11, 15},
    {5, 15, 4, 0, 2, 13, 11, 9, 1, 7, 6, 3, 12, 14, 10, 8},
    {7, 15, 12, 14, 9, 4, 1, 0, 3, 11, 5, 2, 6, 10, 8, 13},
    {4, 10, 7, 12, 0, 15, 2, 8, 14, 1, 6, 5, 13, 11, 9, 3},
    {7, 6, 4, 11, 9, 12, 2, 10, 1, 8, 0, 14, 15, 13, 3, 5},
    {7, 6, 2, 4, 13, 9, 15, 0, 10, 1, 5, 11, 8, 14, 12, 3},
    {13, 14, 4, 1, 7, 0, 5, 10, 3, 12, 8, 15, 6, 2, 9, 11},
    {1, 3, 10, 9, 5, 11, 4, 15, 8, 6, 7, 14, 13, 0, 2, 12},
};

// The four byte tables of one set, with the 11-bit rotation applied.
struct RoundTables {
    uint32_t t[4][256];
};

// Merges two neighbouring 4-bit S-boxes into each byte table: the high half of the index goes
// through the odd row, the low half through the even one. The shifts are the nibble's own position
// plus the 11-bit rotation, so nibble 1 lands at 4 + 11 = 15. For the test set, entry 0 of table 0
// is 14 << 15 | 4 << 11 = 0x72000.
void build(const Sbox& k, RoundTables& r)
{
    for (unsigned a = 0; a < 16; ++a) {
        for (unsigned b = 0; b < 16; ++b) {
            const unsigned i = 16 * a + b;
            r.t[0][i] = k[1][a] << 15 | k[0][b] << 11;
            r.t[1][i] = k[3][a] << 23 | k[2][b] << 19;
            // Nibble 5 lands at bit 20 + 11 = 31 and wraps: its lowest bit goes to bit 31, the
            // other three to bits 0 to 2.
            r.t[2][i] = (k[5][a] >> 1 | k[5][a] << 31) | k[4][b] << 27;
            r.t[3][i] = k[7][a] << 7 | k[6][b] << 3;
        }
    }
}

// Any value other than TEST selects the CryptoPro set. The references stay valid because the
// tables are static, and call_once makes concurrent first callers wait for a finished table.
const RoundTables& tables(uint8_t algorithm)
{
    static RoundTables test, cryptoPro;
    static std::once_flag testOnce, cryptoProOnce;
    if (algorithm == GOST3411::TEST) {
        std::call_once(testOnce, [] { build(kSboxTest, test); });
        return test;
    }
    std::call_once(cryptoProOnce, [] { build(kSboxCryptoPro, cryptoPro); });
    return cryptoPro;
}

inline uint32_t roundF(const RoundTables& r, uint32_t x)
{
    // The four entries occupy separate bits, so XOR simply joins them into the substituted and
    // rotated word.
    return r.t[0][x & 0xff] ^ r.t[1][(x >> 8) & 0xff] ^ r.t[2][(x >> 16) & 0xff] ^ r.t[3][x >> 24];
}

// GOST 28147-89 encryption of one 64-bit block in[0] (low), in[1] (high).
void encrypt(const RoundTables& r, const uint32_t key[8], const uint32_t in[2], uint32_t out[2])
{
    uint32_t n1 = in[0], n2 = in[1];
    for (int i = 0; i < 32; ++i) {
        // Key words run 0 to 7 three times, then once backwards: round 24 takes word 7 and round
        // 31 word 0. The sum n1 + k below relies on unsigned wrap modulo 2^32.
        const uint32_t k = key[i < 24 ? i % 8 : 7 - i % 8];
        const uint32_t t = n2 ^ roundF(r, n1 + k);
        n2 = n1;
        n1 = t;
    }
    // The last round does not swap.
    out[0] = n2;
    out[1] = n1;
}

// A(y) = (y1 ^ y2) || y4 || y3 || y2 on 64-bit quarters, y1 least significant.
void transformA(uint32_t y[8])
{
    // Both halves must be taken before the shift below overwrites the lowest quarter.
    const uint32_t l = y[0] ^ y[2], h = y[1] ^ y[3];
    for (int i = 0; i < 6; ++i)
        y[i] = y[i + 2];
    y[6] = l;
    y[7] = h;
}

// P: byte i + 4k of the result is byte 8i + k of the input.
void transformP(const uint32_t in[8], uint32_t out[8])
{
    uint8_t src[32], dst[32];
    for (int w = 0; w < 8; ++w)
        for (int b = 0; b < 4; ++b)
            src[4 * w + b] = static_cast<uint8_t>(in[w] >> (8 * b));
    // Gathers one byte from each 64-bit quarter: result bytes 0 to 3 are input bytes 0, 8, 16 and
    // 24.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 8; ++k)
            dst[i + 4 * k] = src[8 * i + k];
    for (int w = 0; w < 8; ++w)
        out[w] = static_cast<uint32_t>(dst[4 * w]) | static_cast<uint32_t>(dst[4 * w + 1]) << 8 |
                 static_cast<uint32_t>(dst[4 * w + 2]) << 16 | static_cast<uint32_t>(dst[4 * w + 3]) << 24;
}

// psi on sixteen 16-bit words, word 0 least significant.
void psi(uint16_t y[16])
{
    // Computed before the move, which discards word 0 and shifts the others down by one.
    const uint16_t top = y[0] ^ y[1] ^ y[2] ^ y[3] ^ y[12] ^ y[15];
    std::memmove(y, y + 1, 15 * sizeof(uint16_t));
    y[15] = top;
}

void toHalves(const uint32_t w[8], uint16_t h[16])
{
    for (int i = 0; i < 8; ++i) {
        h[2 * i] = static_cast<uint16_t>(w[i]);
        h[2 * i + 1] = static_cast<uint16_t>(w[i] >> 16);
    }
}

// The one non-zero constant of the key schedule, least significant word first; compress mixes it
// into u for the third key.
const uint32_t kC3[8] = {0xff00ff00, 0xff00ff00, 0x00ff00ff, 0x00ff00ff,
                         0x00ffff00, 0xff0000ff, 0x000000ff, 0xff00ffff};

uint32_t readLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

// Builds the tables ahead of time. Hashing works without this call, since compress fetches them
// itself, but then the first block bears the cost.
void GOST3411::init(const ALGORITHM& algorithm) { tables(algorithm); }

void GOST3411::reset(GostHashCtx* ctx, const ALGORITHM& algorithm)
{
    if (!ctx)
        return;
    // Zero is the starting value of the chain, sum, length and pending count. The algorithm is set
    // afterwards because this would wipe it.
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->algorithm = algorithm;
}

// Derives four keys from chain and block, encrypts one 64-bit quarter of the chain with each, then
// mixes the result with both inputs. The chain is overwritten only at the very end, because the
// encryption and the mixing both read its old value.
void GOST3411::compress(const ALGORITHM& algorithm, uint32_t* chain, const uint32_t* block)
{
    if (!chain || !block)
        return;
    const RoundTables& r = tables(algorithm);
    uint32_t u[8], v[8], w[8], key[8], s[8];
    std::memcpy(u, chain, sizeof(u));
    std::memcpy(v, block, sizeof(v));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j)
            w[j] = u[j] ^ v[j];
        transformP(w, key);
        encrypt(r, key, chain + 2 * i, s + 2 * i);
        // The fourth key is the last, so u and v need no further step.
        if (i == 3)
            break;
        transformA(u);
        if (i == 1)
            for (int j = 0; j < 8; ++j)
                u[j] ^= kC3[j];
        transformA(v);
        transformA(v);
    }
    // chain = psi^61(chain ^ psi(block ^ psi^12(s)))
    uint16_t t[16], m[16], h[16];
    toHalves(s, t);
    toHalves(block, m);
    toHalves(chain, h);
    for (int i = 0; i < 12; ++i)
        psi(t);
    for (int i = 0; i < 16; ++i)
        t[i] ^= m[i];
    psi(t);
    for (int i = 0; i < 16; ++i)
        t[i] ^= h[i];
    // The mixing runs on 16-bit words in a fixed order: 12 rounds on the cipher output, the block,
    // one round, the old chain, then these 61.
    for (int i = 0; i < 61; ++i)
        psi(t);
    for (int i = 0; i < 8; ++i)
        chain[i] = static_cast<uint32_t>(t[2 * i]) | static_cast<uint32_t>(t[2 * i + 1]) << 16;
}

// Takes in one full 32-byte block. The block is added to the 256-bit sum word by word, with a
// carry out of the top word dropped. The bits argument counts message bits only, so a zero-padded
// block holding 5 real bytes passes 40, not 256.
void GOST3411::bytes(GostHashCtx* ctx, const uint8_t* block, unsigned bits)
{
    if (!ctx || !block)
        return;
    uint32_t m[8];
    uint32_t carry = 0;
    for (int i = 0; i < 8; ++i) {
        m[i] = readLe32(block + 4 * i);
        const uint64_t s = static_cast<uint64_t>(ctx->sum[i]) + m[i] + carry;
        ctx->sum[i] = static_cast<uint32_t>(s);
        carry = static_cast<uint32_t>(s >> 32);
    }
    compress(static_cast<ALGORITHM>(ctx->algorithm), ctx->chain, m);
    const uint64_t low = static_cast<uint64_t>(ctx->bitLength[0]) + bits;
    ctx->bitLength[0] = static_cast<uint32_t>(low);
    ctx->bitLength[1] += static_cast<uint32_t>(low >> 32);
}

// Between calls pending holds fewer than 32 bytes, so data may arrive in pieces of any size. With
// 20 bytes pending and 50 new ones, 12 complete the block, 32 are hashed straight from the
// caller's buffer and 6 are kept.
void GOST3411::update(GostHashCtx* ctx, const uint8_t* data, unsigned length)
{
    if (!ctx || !data)
        return;
    unsigned pos = 0;
    if (ctx->pendingCount > 0) {
        const unsigned take = std::min(32u - ctx->pendingCount, length);
        std::memcpy(ctx->pending + ctx->pendingCount, data, take);
        ctx->pendingCount += take;
        pos = take;
        if (ctx->pendingCount < 32)
            return;
        bytes(ctx, ctx->pending, 256);
        ctx->pendingCount = 0;
    }
    // pos never exceeds length, so the subtraction cannot wrap.
    while (length - pos >= 32) {
        bytes(ctx, data + pos, 256);
        pos += 32;
    }
    if (pos < length) {
        std::memcpy(ctx->pending, data + pos, length - pos);
        // Assigned rather than added: any earlier pending bytes were hashed above, so the rest
        // starts at offset 0.
        ctx->pendingCount = length - pos;
    }
}

// Hashes the padded rest, then the length, then the sum, and writes 32 bytes with each chain word
// least significant byte first. The chain is changed on the way, so the context needs a reset
// before another message. An empty message skips the padded block.
void GOST3411::final(GostHashCtx* ctx, uint8_t* digest)
{
    if (!ctx || !digest)
        return;
    if (ctx->pendingCount > 0) {
        std::memset(ctx->pending + ctx->pendingCount, 0, 32 - ctx->pendingCount);
        bytes(ctx, ctx->pending, ctx->pendingCount * 8);
        ctx->pendingCount = 0;
    }
    const ALGORITHM alg = static_cast<ALGORITHM>(ctx->algorithm);
    compress(alg, ctx->chain, ctx->bitLength);
    compress(alg, ctx->chain, ctx->sum);
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            digest[4 * i + b] = static_cast<uint8_t>(ctx->chain[i] >> (8 * b));
}

void GOST3411::hashBuf(const ALGORITHM& algorithm, const uint8_t* data, unsigned length, uint8_t* digest)
{
    if (!data || !digest)
        return;
    init(algorithm);
    GostHashCtx ctx;
    reset(&ctx, algorithm);
    update(&ctx, data, length);
    final(&ctx, digest);
}

// Returns zeroed memory, at least one byte even for size 0, which the caller releases with
// clearBuf.
uint8_t* GOST3411::createBuf(unsigned size) { return new uint8_t[size ? size : 1](); }

void GOST3411::clearBuf(uint8_t* buf) { delete[] buf; }

// Returns the digest as 64 upper-case hex characters in byte order, so a byte 0x0a gives "0A". An
// empty text is hashed as well, since its buffer is not null.
template <class Text>
Text GOST3411::hash(const ALGORITHM& algorithm, const Text& text)
{
    uint8_t* data = createBuf(static_cast<unsigned>(text.size()));
    if (!text.empty())
        std::memcpy(data, text.data(), text.size());
    uint8_t* digest = createBuf(32);
    hashBuf(algorithm, data, static_cast<unsigned>(text.size()), digest);
    Text out;
    char two[3];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(two, sizeof(two), "%02x", static_cast<unsigned>(digest[i]));
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(two[0])));
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(two[1])));
    }
    clearBuf(data);
    clearBuf(digest);
    return out;
}

// The template body lives in this source file, so other sources can link only against the
// instantiation named here.
template std::string GOST3411::hash<std::string>(const ALGORITHM&, const std::string&);

} // namespace Hash
