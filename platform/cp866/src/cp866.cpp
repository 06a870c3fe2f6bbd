// UTF-8 <-> CP866 (see cp866.h).
#include "platform/cp866.h"

namespace {

// Converts text between UTF-8 and CP866, using arithmetic for the two Cyrillic letter ranges and a
// linear search of one constant table for the other non-ASCII characters. From UTF-8, each
// sequence is gathered into a code point and then mapped to a byte; the way back maps each byte to
// a code point and encodes it.
const Cp866Pair kTable[64] = {CP866_TABLE_ENTRIES};

// The byte of a character from U+0080 up (an overlong ASCII form has none).
bool ByteOf(uint32_t codePoint, uint8_t* out)
{
    if (codePoint >= 0x0410 && codePoint <= 0x043F) {
        *out = static_cast<uint8_t>(0x80 + (codePoint - 0x0410));
        return true;
    }
    // The page splits the lower-case letters: U+043F ends at 0xAF, and U+0440 resumes at 0xE0
    // after the box drawing.
    if (codePoint >= 0x0440 && codePoint <= 0x044F) {
        *out = static_cast<uint8_t>(0xE0 + (codePoint - 0x0440));
        return true;
    }
    for (const Cp866Pair& p : kTable)
        if (p.unicode == codePoint) {
            *out = p.cp866;
            return true;
        }
    return false;
}

uint32_t CodePointOf(uint8_t b)
{
    if (b < 0x80)
        return b;
    if (b <= 0xAF)
        return 0x0410 + (b - 0x80);
    if (b >= 0xE0 && b <= 0xEF)
        return 0x0440 + (b - 0xE0);
    for (const Cp866Pair& p : kTable)
        if (p.cp866 == b)
            return p.unicode;
    return b;  // not reached: the table holds every other byte
}

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

} // namespace

Cp866Result Cp866_FromUtf8(const char* utf8, size_t length, std::string* out, bool lossy)
{
    const uint8_t* in = reinterpret_cast<const uint8_t*>(utf8);
    // Reads past the end give 0, which is no continuation byte, so a sequence cut short ends the
    // loop below without overrunning the input.
    auto at = [&](size_t k) -> uint8_t { return k < length ? in[k] : 0; };
    size_t i = 0;
    while (i < length) {
        const uint8_t b = in[i];
        size_t size;
        uint32_t cp;
        Cp866Result missing;
        if (b < 0x80) {
            out->push_back(static_cast<char>(b));
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            size = 2;
            cp = b & 0x1F;
            missing = CP866_NOT_IN_PAGE_TWO;
        } else if ((b & 0xF0) == 0xE0) {
            size = 3;
            cp = b & 0x0F;
            missing = CP866_NOT_IN_PAGE_THREE;
        } else {
            // Lossy mode drops one byte at a time, so the continuations of a four-byte character
            // also end up here.
            if (!lossy)
                return CP866_NOT_SUPPORTED;
            ++i;
            continue;
        }
        size_t k = 1;
        // For D0 96: 0x10 shifted by 6, plus 0x16, gives U+0416, which becomes byte 0x86.
        for (; k < size && IsContinuation(at(i + k)); ++k)
            cp = (cp << 6) | (at(i + k) & 0x3F);
        // The byte that broke the sequence is kept for the next round: lossy D0 41 loses D0 and
        // still yields 'A'.
        if (k < size) {
            if (!lossy)
                return CP866_INVALID_UTF8;
            i += k;  // the lead and the continuations that came
            continue;
        }
        uint8_t byte;
        if (ByteOf(cp, &byte))
            out->push_back(static_cast<char>(byte));
        else if (!lossy)
            return missing;
        i += size;
    }
    return CP866_OK;
}

std::string Cp866_ToUtf8(const char* cp866, size_t length)
{
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        const uint32_t cp = CodePointOf(static_cast<uint8_t>(cp866[i]));
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // U+2500 becomes E2 94 80. No table entry needs a fourth byte.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool Cp866_FromUtf8Text(const std::string& utf8, std::string* out)
{
    std::string text;
    // Each character takes at least one input byte and yields at most one, so this room suffices.
    text.reserve(utf8.size());
    if (Cp866_FromUtf8(utf8.data(), utf8.size(), &text, false) != CP866_OK)
        return false;
    *out = std::move(text);
    return true;
}
