// The one conversion between UTF-8 and CP866, the code page in which the
// register stores, prints and logs its texts: Cyrillic letters by range, and
// box drawing, shades, Ё/Є/Ї/Ў, the signs °∙·√№¤■ and the no-break space
// through one 64-entry table. Pure functions, any thread. Built with hidden
// visibility, so a shared library that links it exports none of it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct Cp866Pair {
    uint8_t cp866;
    uint16_t unicode;
};

// The table's entries, for a library that must export a table of its own.
#define CP866_TABLE_ENTRIES                                                                                      \
    {0xB0, 0x2591}, {0xB1, 0x2592}, {0xB2, 0x2593}, {0xB3, 0x2502}, /* ░ ▒ ▓ │ */                                \
        {0xB4, 0x2524}, {0xB5, 0x2561}, {0xB6, 0x2562}, {0xB7, 0x2556}, /* ┤ ╡ ╢ ╖ */                            \
        {0xB8, 0x2555}, {0xB9, 0x2563}, {0xBA, 0x2551}, {0xBB, 0x2557}, /* ╕ ╣ ║ ╗ */                            \
        {0xBC, 0x255D}, {0xBD, 0x255C}, {0xBE, 0x255B}, {0xBF, 0x2510}, /* ╝ ╜ ╛ ┐ */                            \
        {0xC0, 0x2514}, {0xC1, 0x2534}, {0xC2, 0x252C}, {0xC3, 0x251C}, /* └ ┴ ┬ ├ */                            \
        {0xC4, 0x2500}, {0xC5, 0x253C}, {0xC6, 0x255E}, {0xC7, 0x255F}, /* ─ ┼ ╞ ╟ */                            \
        {0xC8, 0x255A}, {0xC9, 0x2554}, {0xCA, 0x2569}, {0xCB, 0x2566}, /* ╚ ╔ ╩ ╦ */                            \
        {0xCC, 0x2560}, {0xCD, 0x2550}, {0xCE, 0x256C}, {0xCF, 0x2567}, /* ╠ ═ ╬ ╧ */                            \
        {0xD0, 0x2568}, {0xD1, 0x2564}, {0xD2, 0x2565}, {0xD3, 0x2559}, /* ╨ ╤ ╥ ╙ */                            \
        {0xD4, 0x2558}, {0xD5, 0x2552}, {0xD6, 0x2553}, {0xD7, 0x256B}, /* ╘ ╒ ╓ ╫ */                            \
        {0xD8, 0x256A}, {0xD9, 0x2518}, {0xDA, 0x250C}, {0xDB, 0x2588}, /* ╪ ┘ ┌ █ */                            \
        {0xDC, 0x2584}, {0xDD, 0x258C}, {0xDE, 0x2590}, {0xDF, 0x2580}, /* ▄ ▌ ▐ ▀ */                            \
        {0xF0, 0x0401}, {0xF1, 0x0451}, {0xF2, 0x0404}, {0xF3, 0x0454}, /* Ё ё Є є */                            \
        {0xF4, 0x0407}, {0xF5, 0x0457}, {0xF6, 0x040E}, {0xF7, 0x045E}, /* Ї ї Ў ў */                            \
        {0xF8, 0x00B0}, {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFB, 0x221A}, /* ° ∙ · √ */                            \
        {0xFC, 0x2116}, {0xFD, 0x00A4}, {0xFE, 0x25A0}, {0xFF, 0x00A0}  /* № ¤ ■ no-break space */

enum Cp866Result {
    CP866_OK = 0,
    CP866_INVALID_UTF8,     // a sequence cut short or not continued
    CP866_NOT_IN_PAGE_TWO,  // a two-byte character CP866 lacks
    CP866_NOT_IN_PAGE_THREE,  // a three-byte character CP866 lacks
    CP866_NOT_SUPPORTED,    // a four-byte lead or a stray continuation byte
};

// Converts `length` bytes of UTF-8 (zero bytes included) and appends them to
// *out. Strict: stops at the first fault and gives it, *out holding what came
// before. Lossy: leaves out what CP866 lacks and bytes that are not UTF-8, and
// gives CP866_OK.
Cp866Result Cp866_FromUtf8(const char* utf8, size_t length, std::string* out, bool lossy);
// Every CP866 byte has a character: the UTF-8 form of `length` bytes.
std::string Cp866_ToUtf8(const char* cp866, size_t length);

// Whole texts, for callers that keep a text unchanged when it does not convert:
// false and *out untouched on a fault.
bool Cp866_FromUtf8Text(const std::string& utf8, std::string* out);
