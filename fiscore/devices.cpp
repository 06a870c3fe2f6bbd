// Device layer of the fiscal core: the register's type (from the serial
// number), the RS-232 speed of the configuration, the device UUID and MD5,
// and the inert beeper, drawer, test button, watchdog and journal card of
// this board (the main program drives the real ones). The drivers below the
// core read the type, so this module calls nothing above the state records.
#include "devices.h"

#include "CLogHelper.h"
#include "non_volatile_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Holds the register type that DefineTypeKKM reads out of the serial number, maps the configured
// index to a baud rate, and makes the device UUID. Readers of nTypeKKM get 56 until DefineTypeKKM
// has run, so it belongs before the designs are set up. MD5_Generate keeps its state in a local
// object; Uuid_GetUuid digests the start of the registration record Reg with it and spells the
// digest in UUID form. The device calls at the end touch no hardware: they log, do nothing or
// report success.
uint32_t nTypeKKM = 56;

// ---- Device type ----

uint32_t DefineTypeKKM(const char* serial)
{
    if (!serial)
        return 58;
    uint32_t type = 56;
    if (std::strlen(serial) >= 4) {
        // The fourth character is tested first and the 49x series after it, so the series wins:
        // "0499" is set to 57 and then to 60. "0497" gives 59, "0498" 58, "1239" 57, and a text
        // shorter than four characters stays at 56.
        if (serial[3] == '9')
            type = 57;
        if (serial[1] == '4' && serial[2] == '9') {
            if (serial[3] == '7')
                type = 59;
            else if (serial[3] == '8')
                type = 58;
            else if (serial[3] == '9')
                type = 60;
        }
    }
    nTypeKKM = type;
    return type;
}

uint32_t GetHostBaud()
{
    static const uint32_t table[] = {4800, 9600, 19200, 38400, 57600, 115200};
    uint8_t i = config[CONFIG_BAUD_INDEX];
    return table[i > 5 ? 5 : i];
}

// ---- MD5 (RFC 1321) ----

namespace {

// One object serves one digest: update may be called with pieces of any size, finish once at the
// end, because the padding changes the state. Between calls block holds the used bytes, fewer than
// 64, that do not fill a chunk yet.
struct Md5 {
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint64_t length = 0;  // bytes taken so far
    uint8_t block[64] = {};
    size_t used = 0;

    static uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

    void transform(const uint8_t* chunk)
    {
        static const uint32_t K[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
        };
        static const int S[64] = {
            7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
            5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21,
            6, 10, 15, 21, 6, 10, 15, 21,
        };
        uint32_t m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = GetLE32(chunk + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        // Each round of 16 steps takes the 16 words in its own order; g starts at 0, 1, 5 and 0,
        // and i = 17 gives 86 % 16 = 6.
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // next needs the old a and b, so it is computed before the four values move along.
            // Sums wrap modulo 2^32 as MD5 requires.
            uint32_t next = b + rotl(a + f + K[i] + m[g], S[i]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }

    void update(const uint8_t* data, size_t n)
    {
        length += n;
        while (n > 0) {
            size_t take = std::min(n, sizeof block - used);
            std::memcpy(block + used, data, take);
            used += take;
            data += take;
            n -= take;
            if (used == sizeof block) {
                transform(block);
                used = 0;
            }
        }
    }

    void finish(uint8_t* digest)
    {
        // Taken before the padding, because update adds the padding to length as well.
        uint64_t bits = length * 8;
        static const uint8_t pad[64] = {0x80};
        // Padding fills the block up to byte 56, leaving 8 for the bit count: 15 used bytes take
        // 41, while 60 take 60 and run into a second block.
        update(pad, used < 56 ? 56 - used : 120 - used);
        uint8_t tail[8];
        for (int i = 0; i < 8; ++i)
            tail[i] = static_cast<uint8_t>(bits >> (8 * i));
        update(tail, sizeof tail);
        for (int i = 0; i < 4; ++i)
            PutLE32(digest + 4 * i, state[i]);
    }
};

} // namespace

void MD5_Generate(const uint8_t* data, uint32_t length, uint8_t* digest)
{
    if (!data || !digest)
        return;
    Md5 md5;
    md5.update(data, length);
    md5.finish(digest);
}

void Uuid_GetUuid(char* text)
{
    if (!text)
        return;
    static const char pattern[] = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    static const char hex[] = "0123456789abcdef";
    uint8_t digest[MD5_DIGEST_SIZE];
    MD5_Generate(Reg, 15, digest);
    // The pattern takes 31 of the 32 half bytes. A digest starting with 0xd4 yields '4', then 'd'.
    size_t nibble = 0;  // low half of each digest byte first
    auto next = [&]() {
        uint8_t byte = digest[(nibble / 2) % MD5_DIGEST_SIZE];
        uint8_t bits = (nibble % 2) ? (byte >> 4) : (byte & 0x0F);
        ++nibble;
        return bits;
    };
    // The y place keeps two bits of its half byte, so 0xe gives index 2 and the letter a; the
    // hyphens and the 4 are copied.
    for (size_t i = 0; i < sizeof pattern - 1; ++i) {
        char p = pattern[i];
        if (p == 'x')
            text[i] = hex[next()];
        else if (p == 'y')
            text[i] = "89ab"[next() & 3];
        else
            text[i] = p;
    }
    text[sizeof pattern - 1] = '\0';
}

// ---- Devices the main program drives ----

void Beeper_Init() { CLOG(LOG_INFO, "Beeper Init"); }

void Beeper_Beep(int milliseconds) { CLOG(LOG_INFO, "Beep %d ms\n", milliseconds); }

void Beeper_ProcessEvery10Ms() {}

uint8_t Drawer_Init()
{
    CLOG(LOG_INFO, "Drawer Init");
    return 0;
}

uint8_t Drawer_Open(int pulseMs)
{
    CLOG(LOG_INFO, "Drawer open command. Pulse %d ms", pulseMs);
    return 0;
}

uint8_t Drawer_GetState(uint8_t* state)
{
    if (state)
        *state = 0;
    return 0;
}

void TestButton_Init() { CLOG(LOG_INFO, "Test button Init"); }

uint8_t TestButton_GetState() { return 0; }

void iwdg_init() {}

void iwdg_reset() {}

void iwdg_debug_print() {}

void iwdg_debug_put_message(const char* text) { CLOG(LOG_DEBUG, "%s", text ? text : ""); }

uint8_t SD_Initialize()
{
    std::puts("SD card Init");
    return 0;
}

uint8_t SD_Erase(uint32_t, uint32_t) { return 0; }

// Success comes back with the buffer untouched, so a caller sees what it held before the call.
uint8_t SD_readData(uint32_t, uint8_t*, uint32_t) { return 0; }

uint8_t SD_writeData(uint32_t, const uint8_t*, uint32_t) { return 0; }

uint8_t SD_readByte(uint32_t, uint8_t*) { return 0; }
