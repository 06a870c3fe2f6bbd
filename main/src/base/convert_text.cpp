// Convert: text, hex, byte-field and checksum helpers. Every helper works on
// texts of any length and writes only into strings and vectors it sizes
// itself, except stringToChar and convertASCIImassToHex, which write into the
// caller's buffer within the size the caller gives. getCharsLE keeps its
// answer vector per thread.
#include "convert.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

// The position of a character is its six-bit value in Base64: 0 is 'A', 26 is 'a', 52 is '0', 63
// is '/'. Reordering the text would change every value.
std::string Convert::bs64Values = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- zero-terminated strings and fixed buffers ----

std::string Convert::charToString(const char* s) { return s ? std::string(s) : std::string(); }

std::string Convert::charToString(const char* s, unsigned n)
{
    if (!s)
        return std::string();
    // strnlen stops at n, so the n bytes need no terminator; a zero byte earlier ends the text
    // there.
    return std::string(s, strnlen(s, n));
}

std::string Convert::char_to_string_convert(const void* bytes, uint16_t n)
{
    if (!bytes || n == 0)
        return std::string();
    std::string out(static_cast<const char*>(bytes), n);
    // Only zeros at the end are padding. The bytes 'A', 0, 'B', 0, 0 give a three-byte text that
    // keeps its inner zero, and a field of zeros alone finds no position and becomes empty.
    size_t end = out.find_last_not_of('\0');
    out.resize(end == std::string::npos ? 0 : end + 1);
    return out;
}

std::unique_ptr<char[]> Convert::str_to_char(std::string text)
{
    // One byte more than the text, so that the terminator is copied along with it. The caller owns
    // the array.
    std::unique_ptr<char[]> out(new char[text.size() + 1]);
    std::memcpy(out.get(), text.c_str(), text.size() + 1);
    return out;
}

void Convert::stringToChar(std::string text, char* buffer, unsigned n)
{
    if (!buffer)
        return;
    // Clearing first pads a short text with zeros up to n. A text of n or more bytes is cut and
    // fills the buffer without a terminator, so readers must go by n.
    std::memset(buffer, 0, n);
    std::memcpy(buffer, text.data(), std::min<size_t>(n, text.size()));
}

std::string Convert::end_symbols_delete(std::string text, unsigned char c)
{
    // The cast matters where char is signed: a byte 0xFF would otherwise compare as -1 and never
    // equal c.
    while (!text.empty() && static_cast<unsigned char>(text.back()) == c)
        text.pop_back();
    return text;
}

// ---- padding, cutting and splitting ----

std::string Convert::str_complite(std::string text, char c, unsigned n)
{
    // Pads on the right up to n: "12" with '0' and 5 gives "12000". A text already that long is
    // returned unchanged, not cut.
    if (text.size() < n)
        text.append(n - text.size(), c);
    return text;
}

std::string Convert::complite(const std::string& text, char c, unsigned n) { return str_complite(text, c, n); }

void Convert::strLeftComplite(std::string& text, const std::string& filler, unsigned n)
{
    // An empty filler could never fill the text.
    if (n <= text.size() || filler.empty()) {
        logERR_c(0, "%s Texi is already full!", __PRETTY_FUNCTION__);
        return;
    }
    // Whole fillers are put in front until they cover the gap, then the surplus is cut from the
    // left, so the text itself stays whole. For "7", filler "ab" and n = 4, the gap is 3, the
    // front "abab", and "abab7" loses one character to give "bab7".
    const size_t need = n - text.size();
    std::string front;
    while (front.size() < need)
        front += filler;
    std::string out = front + text;
    if (out.size() > n)
        out.erase(0, out.size() - n);
    text = out;
}

std::string Convert::str_len_div(std::string& text, unsigned n)
{
    // An n beyond the end leaves text untouched and answers an empty string, the same answer as
    // for n equal to the size.
    if (n > text.size()) {
        logERR_c(0, "STR IS TOO SMALL!!!");
        return std::string();
    }
    // The tail must be taken before the resize drops it. With n = 2, "abcdef" becomes "ab" and
    // "cdef" is returned.
    std::string rest = text.substr(n);
    text.resize(n);
    return rest;
}

std::vector<std::string> Convert::splitString(std::string text, char separator)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string piece;
    // Neighbouring separators give an empty piece, but a separator at the very end does not:
    // "a;;b;" splits into "a", "" and "b". An empty text gives no pieces.
    while (std::getline(in, piece, separator))
        out.push_back(piece);
    return out;
}

std::vector<std::string> Convert::splitStringLength(const std::string& text, unsigned n)
{
    std::vector<std::string> out;
    // A step of zero would never move the loop below forward.
    if (n == 0)
        return out;
    // substr stops at the end of the text, so the last piece may be shorter: "abcde" by 2 gives
    // "ab", "cd", "e".
    for (size_t at = 0; at < text.size(); at += n)
        out.push_back(text.substr(at, n));
    return out;
}

std::string Convert::insertSymbol(std::string text, char c, unsigned n)
{
    if (n == 0)
        return text;
    std::string out;
    out.reserve(text.size() + text.size() / n + 1);
    // The symbol goes in front of each group, the first included: "abcd" with '-' and 2 becomes
    // "-ab-cd".
    for (size_t at = 0; at < text.size(); at += n) {
        out += c;
        out += text.substr(at, n);
    }
    return out;
}

std::string Convert::alignCenter(const std::string& text, unsigned width)
{
    // Only the left side is padded, and an odd gap rounds down: width 9 and "abcd" give two
    // spaces. A text as wide as the line or wider gets just the newline.
    std::string out;
    if (width > text.size())
        out.append((width - text.size()) / 2, ' ');
    return out + text + "\n";
}

void Convert::removeDel(std::string& text, const std::string& delimiter)
{
    // An empty delimiter is found at position 0 each time and erases nothing, so the loop would
    // not end.
    if (delimiter.empty())
        return;
    // The search restarts from the beginning, so a delimiter formed by joining the two sides of a
    // cut is removed too: taking "ab" out of "aabb" leaves "ab" and then nothing.
    for (size_t at = text.find(delimiter); at != std::string::npos; at = text.find(delimiter))
        text.erase(at, delimiter.size());
}

// ---- escaping and typographic quotes ----

std::string Convert::escapingOfQuotes(std::string text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == '"')
            out += '\\';
        out += ch;
    }
    return out;
}

std::string Convert::escapingOfSlash(std::string text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == '\\')
            out += '\\';
        out += ch;
    }
    return out;
}

std::string Convert::escapingOfSqlite(std::string text, std::string set, std::string replacement)
{
    if (set.empty())
        return text;
    // Just the first character of set is searched for; the others have no effect.
    const char target = set[0];
    size_t count = 0;
    for (size_t at = text.find(target); at != std::string::npos && count < text.size(); ++count) {
        text.replace(at, 1, replacement);
        // Continuing behind the inserted text keeps a replacement that contains the target from
        // being replaced again. With "'" and "''", "it's" becomes "it''s".
        at = text.find(target, at + replacement.size());
    }
    return text;
}

std::string Convert::replaceSymbols(std::string text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char a = static_cast<unsigned char>(text[i]);
        // In UTF-8 the quotes « and » are the byte pairs C2 AB and C2 BB. The bound check keeps a
        // C2 at the very end from reading past the text; it is copied as it is.
        if (a == 0xC2 && i + 1 < text.size()) {
            const unsigned char b = static_cast<unsigned char>(text[i + 1]);
            if (b == 0xAB || b == 0xBB) {
                out += '"';
                // Steps over the second byte of the pair; the loop's own step passes the first.
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// ---- case ----

void Convert::toUpperCase(std::string& text)
{
    try {
        // std::locale() is a copy of the current global locale, so the result depends on it.
        // Conversion goes byte by byte, so the length never changes.
        const auto& ct = std::use_facet<std::ctype<char>>(std::locale());
        for (char& ch : text)
            ch = ct.toupper(ch);
    } catch (const std::exception& e) {
        logERR_c(0, "%s Ops! %s", "toUpperCase", e.what());
    }
}

void Convert::toLowerCase(std::string& text)
{
    try {
        const auto& ct = std::use_facet<std::ctype<char>>(std::locale());
        for (char& ch : text)
            ch = ct.tolower(ch);
    } catch (const std::exception& e) {
        logERR_c(0, "%s Ops! %s", "toLowerCase", e.what());
    }
}

// ---- hex texts ----

namespace {

const char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, unsigned char b)
{
    // High half first: 0x2C gives '2' and then 'c'.
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
}

} // namespace

std::string Convert::hex2str(const unsigned char& byte)
{
    std::string out;
    appendHex(out, byte);
    return out;
}

std::string Convert::hex2ASCII(const unsigned char* bytes, const unsigned& length)
{
    std::string out;
    if (bytes) {
        // Widening before doubling keeps a large length from wrapping where size_t is wider than
        // unsigned.
        out.reserve(static_cast<size_t>(length) * 2);
        for (unsigned i = 0; i < length; ++i)
            appendHex(out, bytes[i]);
    }
    logDBG_c(0, "%s result ASCII STRING(len = %u) = %s", "hex2ASCII", static_cast<unsigned>(out.size()), out.c_str());
    return out;
}

std::string Convert::strToHexStr(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char ch : text)
        appendHex(out, static_cast<unsigned char>(ch));
    return out;
}

std::string Convert::hexStrGet(const std::string& decimal, uint64_t width)
{
    // strtoll sets errno only on failure, so an ERANGE left by an earlier call would be taken for
    // this one.
    errno = 0;
    const long long value = std::strtoll(decimal.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка диапазона, выход! строка = %s"), "hexStrGet", decimal.c_str());
        errno = 0;
        return std::string();
    }
    std::string out;
    if (value >= 1) {
        const unsigned long long v = static_cast<unsigned long long>(value);
        bool started = false;
        // Walks the eight bytes from the highest down and skips zeros until the first non-zero
        // byte, after which zeros are kept. "300" is 0x012C and gives "$01$2c"; "256" gives
        // "$01$00". Zero, negative values and texts without a number give no bytes here.
        for (int shift = 56; shift >= 0; shift -= 8) {
            const unsigned char b = static_cast<unsigned char>(v >> shift);
            if (!started && b == 0)
                continue;
            started = true;
            out += '$';
            appendHex(out, b);
        }
    }
    // A byte takes three characters, so width counts bytes. "300" with width 4 is filled to 12
    // characters, "$00$00$01$2c". A result already wide enough is not cut, though strLeftComplite
    // logs an error for it.
    if (width != 0)
        strLeftComplite(out, "$00", static_cast<unsigned>(3 * width));
    return out;
}

std::unique_ptr<unsigned char[]> Convert::hex2char(const char* hex, uint64_t& length)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    const size_t digits = hex ? std::strlen(hex) : 0;
    // Set before the checks, so an odd text still changes it: three digits give length 1 and a
    // null answer. Callers must test the pointer, not the length.
    length = digits / 2;
    if (!hex || digits % 2 != 0) {
        logERR_c(0, "%s Wrong hexStr len!", __PRETTY_FUNCTION__);
        return nullptr;
    }
    std::unique_ptr<unsigned char[]> out(new unsigned char[length]());
    for (uint64_t i = 0; i < length; ++i) {
        const unsigned c1 = static_cast<unsigned char>(hex[2 * i]);
        const unsigned c2 = static_cast<unsigned char>(hex[2 * i + 1]);
        // Maps a digit of either case to its value without branches. '0' is 48: 48 & 31 = 16, plus
        // 9 is 25, and 25 % 25 = 0. 'a' and 'A' both give 1 + 9 = 10. The caller must pass hex
        // digits only.
        out[i] = static_cast<unsigned char>(((c1 & 31) + 9) % 25 * 16 + ((c2 & 31) + 9) % 25);
        logDBG_c(0, "0x%02x", out[i]);
    }
    return out;
}

bool Convert::convertASCIImassToHex(char* buffer, int& length)
{
    // Accepts up to 1000 characters. A caller with a smaller buffer should pass its size to the
    // other overload.
    return convertASCIImassToHex(buffer, length, 1000);
}

bool Convert::convertASCIImassToHex(char* buffer, int& length, int maxLength)
{
    logDBG_c(0, CP866_TEXT("ДО ПРЕОБРАЗОВАНИЯ:\t Длина документа = %d"), length);
    // A length beyond the caller's buffer would read past it.
    if (!buffer || length % 2 != 0 || length < 0 || length > maxLength) {
        logERR_c(0, "%s", CP866_TEXT(" ---- ОШИБКА! НЕВЕРНАЯ ДЛИНА выгруженного документа! ---- "));
        return false;
    }
    std::string pairs;
    for (int i = 0; i < length; i += 2) {
        char pair[5] = {'0', 'x', buffer[i], buffer[i + 1], '\0'};
        // The "0x" prefix makes strtol with base 0 read the pair as hex, so "1F" becomes 31.
        // Writing in place works because the write position i / 2 never passes the pair being
        // read.
        buffer[i / 2] = static_cast<char>(std::strtol(pair, nullptr, 0));
        pairs += pair;
        pairs += ' ';
    }
    logINFO_c(0, "%s", pairs.c_str());
    length /= 2;
    logDBG_c(0, CP866_TEXT("ПОСЛЕ ПРЕОБРАЗОВАНИЯ:\t Длина документа = %d"), length);
    for (int i = 0; i < length; ++i)
        std::printf("0x%02x ", static_cast<unsigned char>(buffer[i]));
    std::printf("\n");
    return true;
}

// ---- byte fields ----

std::vector<unsigned char>& Convert::getCharsLE(const uint32_t& value)
{
    // The starting bytes match the starting value 0, so a first call with 0 is answered correctly
    // without a rebuild. The returned reference is to this vector: the next call on the same
    // thread with another value overwrites it, and a caller's change would stay in the answer for
    // the same value.
    thread_local std::vector<unsigned char> bytes(4, 0);
    thread_local uint32_t last = 0;
    if (value != last) {
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
        last = value;
    }
    return bytes;
}

std::vector<unsigned char>& Convert::getCharsLE(const uint16_t& value)
{
    thread_local std::vector<unsigned char> bytes(2, 0);
    thread_local uint16_t last = 0;
    if (value != last) {
        bytes[0] = static_cast<unsigned char>(value);
        bytes[1] = static_cast<unsigned char>(value >> 8);
        last = value;
    }
    return bytes;
}

uint32_t Convert::uchar_to_uint32_convert(const unsigned char* bytes)
{
    if (!bytes)
        return 0;
    // Lowest byte first, four readable bytes required: 78 56 34 12 gives 0x12345678. The casts
    // keep the shift by 24 out of the sign bit of int.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void Convert::appendToVectorStr(const std::string& text, std::vector<unsigned char>& out)
{
    out.insert(out.end(), text.begin(), text.end());
}

bool Convert::appendToVectNum(const std::string& decimal, std::vector<unsigned char>& out, const uint64_t& n)
{
    errno = 0;
    const long long value = std::strtoll(decimal.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка диапазона, выход! строка = %s"), "appendToVectNum", decimal.c_str());
        errno = 0;
        return false;
    }
    // Zero, negative numbers and texts without a number are all written as n zero bytes.
    if (value <= 0) {
        out.insert(out.end(), n, 0);
        return true;
    }
    std::vector<unsigned char> be;
    // Takes the low byte each time and puts it in front, so the highest byte ends up first.
    for (unsigned long long v = static_cast<unsigned long long>(value); v != 0; v >>= 8)
        be.insert(be.begin(), static_cast<unsigned char>(v));
    // n is a minimum, not a limit: "300" with n = 4 appends 00 00 01 2C, with n = 1 it appends 01
    // 2C.
    if (be.size() < n)
        out.insert(out.end(), n - be.size(), 0);
    out.insert(out.end(), be.begin(), be.end());
    return true;
}

// ---- checksums and random ----

uint16_t Convert::crc_16_ciit_clc(const char* data, uint16_t n)
{
    uint16_t crc = 0xFFFF;
    if (!data)
        return crc;
    for (uint16_t i = 0; i < n; ++i) {
        // The byte enters at the top because bits leave the register from the top, where 0x8000 is
        // tested before each shift.
        crc ^= static_cast<uint16_t>(static_cast<unsigned char>(data[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

uint32_t Convert::crc32(const unsigned char* data, const uint32_t& length)
{
    logERR_c(0, "%s:: data len = %u", "crc32", length);
    uint32_t table[256];
    // Each entry is the remainder of one byte, lowest bit first, so the loop below handles a byte
    // with one lookup. The table lives on the stack, which leaves threads nothing to share.
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    uint32_t crc = 0xFFFFFFFFu;
    if (data)
        for (uint32_t i = 0; i < length; ++i)
            crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    // The final inversion cancels the starting value when nothing was read, so null data or a zero
    // length gives 0.
    return crc ^ 0xFFFFFFFFu;
}

int Convert::getRand()
{
    std::srand(static_cast<unsigned>(Platform_Time()));
    return std::rand();
}
