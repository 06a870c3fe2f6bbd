/*
 * Turns raw bytes into base64 text and back, six bits to a character, keeping no state between
 * calls. Encoding indexes the shared alphabet while decoding goes through position(), whose ranges
 * must follow the same order as that alphabet for a round trip to hold.
 */
#include "base64.h"

const std::string base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(const unsigned char* bytes, size_t count)
{
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += base64_chars[(v >> 18) & 63];
        out += base64_chars[(v >> 12) & 63];
        out += base64_chars[(v >> 6) & 63];
        out += base64_chars[v & 63];
    }
    // The one or two bytes left are shifted up as if zero bytes followed, and "=" fills the quad:
    // 0x4D gives v = 0x4D0000, indices 19 and 16, so "TQ==".
    if (count - i == 1) {
        const unsigned v = bytes[i] << 16;
        out += base64_chars[(v >> 18) & 63];
        out += base64_chars[(v >> 12) & 63];
        out += "==";
    } else if (count - i == 2) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += base64_chars[(v >> 18) & 63];
        out += base64_chars[(v >> 12) & 63];
        out += base64_chars[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

namespace {

int position(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string base64_decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned group = 0;
    int have = 0;
    for (char c : text) {
        const int v = position(c);
        if (v < 0)
            break;
        group = (group << 6) | static_cast<unsigned>(v);
        if (++have == 4) {
            out += static_cast<char>(group >> 16);
            out += static_cast<char>(group >> 8);
            out += static_cast<char>(group);
            group = 0;
            have = 0;
        }
    }
    // A short last group has spare low bits that the shift drops: "TQ" leaves group = 0x4D0, and
    // >> 4 gives back 0x4D. A single leftover character holds less than a byte and yields nothing.
    if (have == 2) {
        out += static_cast<char>(group >> 4);
    } else if (have == 3) {
        out += static_cast<char>(group >> 10);
        out += static_cast<char>(group >> 2);
    }
    return out;
}
