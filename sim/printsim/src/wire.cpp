// Packet bodies of the printer protocol, simulator side (see wire.h).
#include "printsim/wire.h"

#include <cstdio>

namespace printsim {

namespace {

// Converts between packet bodies and a command code with its parameters. A body is two hex digits
// of code, the parameters joined by kSeparator, and two hex digits of CRC over everything before
// them. decodeBody() and encodeBody() handle this frame, while parseNumber(), parseHexBytes() and
// numberText() convert single parameters. Bad input is reported through the result, not by an
// exception.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string hexByte(uint8_t b)
{
    char t[3];
    std::snprintf(t, sizeof t, "%02X", b);
    return t;
}

} // namespace

// Works from the top bit down with polynomial 0x31 and start value 0xFF, so an empty input gives
// FF. It runs over the characters as sent, not over the values that the hex digits stand for.
uint8_t crc8(const std::string& bytes)
{
    uint8_t crc = 0xFF;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x31 : crc << 1);
    }
    return crc;
}

Decoded decodeBody(const std::string& body)
{
    Decoded d;
    // Read before any check, so that an error answer can still name the command of a damaged
    // packet.
    if (body.size() >= 2 && hexDigit(body[0]) >= 0 && hexDigit(body[1]) >= 0) {
        d.codeKnown = true;
        d.code = static_cast<uint8_t>(hexDigit(body[0]) << 4 | hexDigit(body[1]));
    }
    if (body.size() < 4) {
        d.error = "packet too short";
        return d;
    }
    size_t n = body.size();
    int hi = hexDigit(body[n - 2]), lo = hexDigit(body[n - 1]);
    if (hi < 0 || lo < 0) {
        d.error = "check digits are not hexadecimal";
        return d;
    }
    uint8_t expected = crc8(body.substr(0, n - 2));
    if (expected != static_cast<uint8_t>(hi << 4 | lo)) {
        char t[64];
        std::snprintf(t, sizeof t, "bad CRC %02X, expected %02X", hi << 4 | lo, expected);
        d.error = t;
        return d;
    }
    if (!d.codeKnown) {
        d.error = "command code is not hexadecimal";
        return d;
    }
    // Drops two characters at each end. An empty rest means no parameters, while a lone separator
    // means two empty ones.
    std::string rest = body.substr(2, n - 4);
    if (!rest.empty()) {
        size_t start = 0;
        for (;;) {
            size_t sep = rest.find(kSeparator, start);
            d.params.push_back(rest.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
            if (sep == std::string::npos)
                break;
            start = sep + 1;
        }
    }
    d.ok = true;
    return d;
}

// Parameters are not escaped: one that contains kSeparator decodes as two.
std::string encodeBody(uint8_t code, const std::vector<std::string>& params)
{
    std::string body = hexByte(code);
    for (size_t i = 0; i < params.size(); ++i) {
        if (i)
            body += kSeparator;
        body += params[i];
    }
    return body + hexByte(crc8(body));
}

std::optional<uint32_t> parseNumber(const std::string& text)
{
    // Eight hex digits fill 32 bits exactly; a ninth would push the top ones out. "10" is 16.
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
}

// An empty text gives an empty vector, not a failure. "FF81" gives 255 and 129.
std::optional<std::vector<uint8_t>> parseHexBytes(const std::string& text)
{
    if (text.size() % 2)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

// Hexadecimal without leading zeros: 142 becomes "8E", 0 becomes "0". The buffer fits eight digits
// and the final zero.
std::string numberText(uint32_t value)
{
    char t[9];
    std::snprintf(t, sizeof t, "%X", value);
    return t;
}

} // namespace printsim
