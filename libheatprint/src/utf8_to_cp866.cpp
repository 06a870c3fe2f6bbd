// UTF-8 <-> CP866 conversion (see utf8_to_cp866.h). Failures print one "ERR"
// line on standard output and return false.
#include "heatprint/utf8_to_cp866.h"

#include "print_line.h"

const Cp866Pair cp866table[64] = {
    {0xB0, 0x2591}, {0xB1, 0x2592}, {0xB2, 0x2593}, {0xB3, 0x2502},  // ░ ▒ ▓ │
    {0xB4, 0x2524}, {0xB5, 0x2561}, {0xB6, 0x2562}, {0xB7, 0x2556},  // ┤ ╡ ╢ ╖
    {0xB8, 0x2555}, {0xB9, 0x2563}, {0xBA, 0x2551}, {0xBB, 0x2557},  // ╕ ╣ ║ ╗
    {0xBC, 0x255D}, {0xBD, 0x255C}, {0xBE, 0x255B}, {0xBF, 0x2510},  // ╝ ╜ ╛ ┐
    {0xC0, 0x2514}, {0xC1, 0x2534}, {0xC2, 0x252C}, {0xC3, 0x251C},  // └ ┴ ┬ ├
    {0xC4, 0x2500}, {0xC5, 0x253C}, {0xC6, 0x255E}, {0xC7, 0x255F},  // ─ ┼ ╞ ╟
    {0xC8, 0x255A}, {0xC9, 0x2554}, {0xCA, 0x2569}, {0xCB, 0x2566},  // ╚ ╔ ╩ ╦
    {0xCC, 0x2560}, {0xCD, 0x2550}, {0xCE, 0x256C}, {0xCF, 0x2567},  // ╠ ═ ╬ ╧
    {0xD0, 0x2568}, {0xD1, 0x2564}, {0xD2, 0x2565}, {0xD3, 0x2559},  // ╨ ╤ ╥ ╙
    {0xD4, 0x2558}, {0xD5, 0x2552}, {0xD6, 0x2553}, {0xD7, 0x256B},  // ╘ ╒ ╓ ╫
    {0xD8, 0x256A}, {0xD9, 0x2518}, {0xDA, 0x250C}, {0xDB, 0x2588},  // ╪ ┘ ┌ █
    {0xDC, 0x2584}, {0xDD, 0x258C}, {0xDE, 0x2590}, {0xDF, 0x2580},  // ▄ ▌ ▐ ▀
    {0xF0, 0x0401}, {0xF1, 0x0451}, {0xF2, 0x0404}, {0xF3, 0x0454},  // Ё ё Є є
    {0xF4, 0x0407}, {0xF5, 0x0457}, {0xF6, 0x040E}, {0xF7, 0x045E},  // Ї ї Ў ў
    {0xF8, 0x00B0}, {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFB, 0x221A},  // ° ∙ · √
    {0xFC, 0x2116}, {0xFD, 0x00A4}, {0xFE, 0x25A0}, {0xFF, 0x00A0},  // № ¤ ■ no-break space
};

namespace {

bool TableByte(uint32_t codePoint, uint8_t* out)
{
    for (const Cp866Pair& p : cp866table)
        if (p.unicode == codePoint) {
            *out = p.cp866;
            return true;
        }
    return false;
}

bool TableCodePoint(uint8_t b, uint32_t* out)
{
    for (const Cp866Pair& p : cp866table)
        if (p.cp866 == b) {
            *out = p.unicode;
            return true;
        }
    return false;
}

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

} // namespace

bool convertUTF8ToCP866(const char* utf8, char* output, uint32_t length)
{
    if (!utf8 || !output) {
        HP_Line("ERR Error convert. Input strings empty");
        return false;
    }
    if (length == 0) {
        HP_Line("ERR Error convert. Size param empty");
        return false;
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(utf8);
    uint32_t i = 0, o = 0;
    // A byte past the end or a zero byte both cut a sequence short.
    auto at = [&](uint32_t k) -> uint8_t { return k < length ? in[k] : 0; };
    while (i < length && in[i] != 0) {
        uint8_t b = in[i];
        if (b < 0x80) {
            output[o++] = static_cast<char>(b);
            i += 1;
        } else if ((b & 0xE0) == 0xC0) {
            uint8_t c1 = at(i + 1);
            if (!IsContinuation(c1)) {
                output[o] = 0;
                HP_Line("ERR Error convert. Invalid UTF8 string");
                return false;
            }
            uint32_t cp = (uint32_t(b & 0x1F) << 6) | (c1 & 0x3F);
            uint8_t out;
            if (cp >= 0x0410 && cp <= 0x043F)
                out = static_cast<uint8_t>(0x80 + (cp - 0x0410));
            else if (cp >= 0x0440 && cp <= 0x044F)
                out = static_cast<uint8_t>(0xE0 + (cp - 0x0440));
            else if (!TableByte(cp, &out)) {
                output[o] = 0;
                HP_Line("ERR Error convert. Char is not from CP866 coding table (point 1)");
                return false;
            }
            output[o++] = static_cast<char>(out);
            i += 2;
        } else if ((b & 0xF0) == 0xE0) {
            uint8_t c1 = at(i + 1);
            uint8_t c2 = IsContinuation(c1) ? at(i + 2) : 0;
            if (!IsContinuation(c1) || !IsContinuation(c2)) {
                output[o] = 0;
                HP_Line("ERR Error convert. Invalid UTF8 string");
                return false;
            }
            uint32_t cp = (uint32_t(b & 0x0F) << 12) | (uint32_t(c1 & 0x3F) << 6) | (c2 & 0x3F);
            uint8_t out;
            if (!TableByte(cp, &out)) {
                output[o] = 0;
                HP_Line("ERR Error convert. Char is not from CP866 coding table (point 2)");
                return false;
            }
            output[o++] = static_cast<char>(out);
            i += 3;
        } else {
            output[o] = 0;
            HP_Line("ERR Error convert. Char not supported");
            return false;
        }
    }
    output[o] = 0;
    return true;
}

bool convertCP866ToUTF8(char* output, const char* cp866, uint32_t count, uint32_t* capacity)
{
    if (!output || !cp866 || !capacity) {
        HP_Line("ERR Error convert. Input strings empty");
        return false;
    }
    if (*capacity == 0) {
        HP_Line("ERR Error convert. Size param empty");
        return false;
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(cp866);
    uint32_t room = *capacity, o = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t b = in[i];
        uint32_t cp;
        if (b >= 0x80 && b <= 0xAF)
            cp = 0x0410 + (b - 0x80);
        else if (b >= 0xE0 && b <= 0xEF)
            cp = 0x0440 + (b - 0xE0);
        else if (!TableCodePoint(b, &cp)) {
            if (o + 1 > room) {
                HP_Line("ERR Error convert.Big input data");
                return false;
            }
            output[o++] = static_cast<char>(b);
            continue;
        }
        uint32_t need = cp < 0x800 ? 2 : 3;
        if (o + need > room) {
            HP_Line("ERR Error convert.Big input data");
            return false;
        }
        if (need == 2) {
            output[o++] = static_cast<char>(0xC0 | (cp >> 6));
            output[o++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            output[o++] = static_cast<char>(0xE0 | (cp >> 12));
            output[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            output[o++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    if (o < room)
        output[o] = 0;
    *capacity = o;
    return true;
}
