// CMd5Sum: MD5 over data fed in pieces. The state words, bit count and block
// buffer are read and written as little-endian words byte by byte (Encode,
// Decode), so the digest does not depend on the host's byte order.
#include "md5sum.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace {

// Shift amounts of the four rounds.
constexpr unsigned S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr unsigned S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr unsigned S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr unsigned S41 = 6, S42 = 10, S43 = 15, S44 = 21;

// F works bit by bit as a choice: where x has a 1 the bit of y is taken, elsewhere the bit of z. G
// does the same with z as the selector.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
// n must lie between 1 and 31, since a shift by 32 is undefined. The round amounts run from 4 to
// 23.
inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// One step of the first round. Only a is changed, through its reference, and the sums wrap modulo
// 2^32 as MD5 requires. GG, HH and II differ just in the mixing function.
inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, unsigned s, uint32_t ac)
{
    a = rotl(a + F(b, c, d) + x + ac, s) + b;
}
inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, unsigned s, uint32_t ac)
{
    a = rotl(a + G(b, c, d) + x + ac, s) + b;
}
inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, unsigned s, uint32_t ac)
{
    a = rotl(a + H(b, c, d) + x + ac, s) + b;
}
inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, unsigned s, uint32_t ac)
{
    a = rotl(a + I(b, c, d) + x + ac, s) + b;
}

// The first byte is the single 1 bit that MD5 puts after the data, the rest are zeros. 64 bytes
// are enough, as MD5Final takes at most 64.
const unsigned char kPadding[64] = {0x80};

} // namespace

// MD5_init clears the state words too, so the four MD5 start values must be set after it.
CMd5Sum::CMd5Sum() : completed_(false)
{
    MD5_init();
    std::memset(digest_, 0, sizeof digest_);
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
}

// This wipes and does not make the object ready for new data: the start values are set by the
// constructor alone. MD5Final calls it as well, to clear up.
void CMd5Sum::MD5_init()
{
    std::memset(state_, 0, sizeof state_);
    std::memset(count_, 0, sizeof count_);
    std::memset(buffer_, 0, sizeof buffer_);
}

// Data that arrives after complete() is dropped without a sign, so the stored digest stays as it
// is.
void CMd5Sum::update(const unsigned char* data, unsigned length)
{
    if (completed_ || !data || length == 0)
        return;
    MD5Update(data, length);
}

void CMd5Sum::complete()
{
    // A second call would digest the wiped state and replace the right value.
    if (completed_)
        return;
    MD5Final();
    completed_ = true;
}

// out16 must have room for 16 bytes. Before complete() it is left untouched, so the caller cannot
// tell from this call that nothing was written.
void CMd5Sum::getHash(unsigned char* out16) const
{
    if (completed_ && out16)
        std::memcpy(out16, digest_, sizeof digest_);
}

// Gives 32 lowercase digits, high half of each byte first, so 0x0a becomes "0a". Before complete()
// the result is empty.
std::string CMd5Sum::hex() const
{
    if (!completed_)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : digest_) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// An empty result means that the file could not be opened or read. An empty file is no failure: it
// has a digest of its own.
std::string Md5HexOfFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return std::string();
    CMd5Sum md5;
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read usually comes up short and sets the fail state, yet its bytes count;
        // gcount tells how many there are. Only bad(), tested after the loop, marks a real read
        // error.
        const std::streamsize got = in.gcount();
        if (got > 0)
            md5.update(reinterpret_cast<const unsigned char*>(buf.data()), static_cast<unsigned>(got));
    }
    if (in.bad())
        return std::string();
    md5.complete();
    return md5.hex();
}

void CMd5Sum::MD5Update(const unsigned char* input, unsigned length)
{
    // count_ holds bits, so the shift by 3 gives bytes and the mask gives the fill of buffer_, 0
    // to 63. It must be read before the count is raised.
    unsigned index = (count_[0] >> 3) & 0x3F;
    const uint32_t bitsLow = static_cast<uint32_t>(length) << 3;
    count_[0] += bitsLow;
    // An unsigned sum smaller than what was added has wrapped, so one is carried into the high
    // word. The top three bits of length, lost in the shift by 3, are added there by the next
    // step.
    if (count_[0] < bitsLow)
        ++count_[1];
    count_[1] += static_cast<uint32_t>(length) >> 29;

    const unsigned partLen = 64 - index;
    unsigned i = 0;
    // With 60 bytes waiting and 100 coming in, 4 fill the buffer, the next 64 are digested
    // straight from the input, and the last 32 go to the start of the buffer.
    if (length >= partLen) {
        std::memcpy(&buffer_[index], input, partLen);
        MD5Transform(buffer_);
        for (i = partLen; i + 63 < length; i += 64)
            MD5Transform(&input[i]);
        index = 0;
    }
    if (length > i)
        std::memcpy(&buffer_[index], &input[i], length - i);
}

void CMd5Sum::MD5Final()
{
    unsigned char bits[8];
    // The length must be saved before the padding goes in, because MD5Update counts the padding as
    // data.
    Encode(bits, count_, 8);
    const unsigned index = (count_[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, which leaves 8 for the length. A fill of 3 takes 53 bytes; a
    // fill of 60 takes 60 and runs into one more block.
    const unsigned padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(kPadding, padLen);
    MD5Update(bits, 8);
    Encode(digest_, state_, 16);
    // Nothing of the data may stay behind in the object.
    MD5_init();
}

// Mixes one 64-byte block into state_ in 64 steps. The roles of a, b, c and d rotate from step to
// step, so neither the order of the lines nor that of the arguments may change.
void CMd5Sum::MD5Transform(const unsigned char block[64])
{
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t x[16];
    Decode(x, block, 64);

    FF(a, b, c, d, x[0], S11, 0xd76aa478);
    FF(d, a, b, c, x[1], S12, 0xe8c7b756);
    FF(c, d, a, b, x[2], S13, 0x242070db);
    FF(b, c, d, a, x[3], S14, 0xc1bdceee);
    FF(a, b, c, d, x[4], S11, 0xf57c0faf);
    FF(d, a, b, c, x[5], S12, 0x4787c62a);
    FF(c, d, a, b, x[6], S13, 0xa8304613);
    FF(b, c, d, a, x[7], S14, 0xfd469501);
    FF(a, b, c, d, x[8], S11, 0x698098d8);
    FF(d, a, b, c, x[9], S12, 0x8b44f7af);
    FF(c, d, a, b, x[10], S13, 0xffff5bb1);
    FF(b, c, d, a, x[11], S14, 0x895cd7be);
    FF(a, b, c, d, x[12], S11, 0x6b901122);
    FF(d, a, b, c, x[13], S12, 0xfd987193);
    FF(c, d, a, b, x[14], S13, 0xa679438e);
    FF(b, c, d, a, x[15], S14, 0x49b40821);

    // From here the words are taken in steps of five, starting at 1 and modulo 16: 1, 6, 11, 0.
    GG(a, b, c, d, x[1], S21, 0xf61e2562);
    GG(d, a, b, c, x[6], S22, 0xc040b340);
    GG(c, d, a, b, x[11], S23, 0x265e5a51);
    GG(b, c, d, a, x[0], S24, 0xe9b6c7aa);
    GG(a, b, c, d, x[5], S21, 0xd62f105d);
    GG(d, a, b, c, x[10], S22, 0x02441453);
    GG(c, d, a, b, x[15], S23, 0xd8a1e681);
    GG(b, c, d, a, x[4], S24, 0xe7d3fbc8);
    GG(a, b, c, d, x[9], S21, 0x21e1cde6);
    GG(d, a, b, c, x[14], S22, 0xc33707d6);
    GG(c, d, a, b, x[3], S23, 0xf4d50d87);
    GG(b, c, d, a, x[8], S24, 0x455a14ed);
    GG(a, b, c, d, x[13], S21, 0xa9e3e905);
    GG(d, a, b, c, x[2], S22, 0xfcefa3f8);
    GG(c, d, a, b, x[7], S23, 0x676f02d9);
    GG(b, c, d, a, x[12], S24, 0x8d2a4c8a);

    // Third round: steps of three from word 5.
    HH(a, b, c, d, x[5], S31, 0xfffa3942);
    HH(d, a, b, c, x[8], S32, 0x8771f681);
    HH(c, d, a, b, x[11], S33, 0x6d9d6122);
    HH(b, c, d, a, x[14], S34, 0xfde5380c);
    HH(a, b, c, d, x[1], S31, 0xa4beea44);
    HH(d, a, b, c, x[4], S32, 0x4bdecfa9);
    HH(c, d, a, b, x[7], S33, 0xf6bb4b60);
    HH(b, c, d, a, x[10], S34, 0xbebfbc70);
    HH(a, b, c, d, x[13], S31, 0x289b7ec6);
    HH(d, a, b, c, x[0], S32, 0xeaa127fa);
    HH(c, d, a, b, x[3], S33, 0xd4ef3085);
    HH(b, c, d, a, x[6], S34, 0x04881d05);
    HH(a, b, c, d, x[9], S31, 0xd9d4d039);
    HH(d, a, b, c, x[12], S32, 0xe6db99e5);
    HH(c, d, a, b, x[15], S33, 0x1fa27cf8);
    HH(b, c, d, a, x[2], S34, 0xc4ac5665);

    // Fourth round: steps of seven from word 0, so 0, 7, 14, 5.
    II(a, b, c, d, x[0], S41, 0xf4292244);
    II(d, a, b, c, x[7], S42, 0x432aff97);
    II(c, d, a, b, x[14], S43, 0xab9423a7);
    II(b, c, d, a, x[5], S44, 0xfc93a039);
    II(a, b, c, d, x[12], S41, 0x655b59c3);
    II(d, a, b, c, x[3], S42, 0x8f0ccc92);
    II(c, d, a, b, x[10], S43, 0xffeff47d);
    II(b, c, d, a, x[1], S44, 0x85845dd1);
    II(a, b, c, d, x[8], S41, 0x6fa87e4f);
    II(d, a, b, c, x[15], S42, 0xfe2ce6e0);
    II(c, d, a, b, x[6], S43, 0xa3014314);
    II(b, c, d, a, x[13], S44, 0x4e0811a1);
    II(a, b, c, d, x[4], S41, 0xf7537e82);
    II(d, a, b, c, x[11], S42, 0xbd3af235);
    II(c, d, a, b, x[2], S43, 0x2ad7d2bb);
    II(b, c, d, a, x[9], S44, 0xeb86d391);

    // The result is added to the old state, not put in its place, which chains each block to those
    // before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    std::memset(x, 0, sizeof x);
}

// length counts bytes and must be a multiple of 4. The word 0x67452301 is written as 01 23 45 67.
void CMd5Sum::Encode(unsigned char* output, const uint32_t* input, unsigned length)
{
    for (unsigned i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = static_cast<unsigned char>(input[i] & 0xFF);
        output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xFF);
        output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xFF);
        output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xFF);
    }
}

void CMd5Sum::Decode(uint32_t* output, const unsigned char* input, unsigned length)
{
    // Each byte is widened before its shift; as a plain int, a byte of 0x80 or more shifted by 24
    // would reach the sign bit.
    for (unsigned i = 0, j = 0; j < length; ++i, j += 4)
        output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                    (static_cast<uint32_t>(input[j + 2]) << 16) | (static_cast<uint32_t>(input[j + 3]) << 24);
}
