/*
 * Turns raw bytes and text into numbers and pads strings to a width, with no state kept between
 * calls.
 */
#include "printer.h"

#include "logstore/logstore.h"

#include <sstream>

// Big-endian: 00 00 01 02 gives 258. Values reach 4294967295 at most, so -1 can only mean that n
// was over 4.
int64_t Printer::uchar_to_int64_convert(const unsigned char* data, unsigned short n)
{
    if (n > 4) {
        logINFO_c(0, "%s", "Printer::uchar_to_int64_convert error!");
        return -1;
    }
    // Unsigned 32 bits: a fiscal sign above 2^31 must not come out negative.
    uint32_t value = 0;
    for (unsigned short i = 0; i < n; ++i)
        value = (value << 8) | data[i];
    return value;
}

// Low byte first: 01 02 gives 513.
int64_t Printer::uchar_le_to_int64_convert(const unsigned char* data, unsigned short n)
{
    if (n > 8) {
        logINFO_c(0, "%s", "Printer::uchar_to_int64_convert error!");
        return -1;
    }
    uint64_t value = 0;
    for (unsigned short i = n; i > 0; --i)
        value = (value << 8) | data[i - 1];
    return static_cast<int64_t>(value);
}

uint64_t Printer::str_to_uint64_convert(const std::string& text)
{
    std::istringstream in(text);
    uint64_t value = 0;
    // Reads leading digits: "12ab" gives 12; no number or an overflow gives 0.
    if (!(in >> value))
        return 0;
    return value;
}

std::string Printer::zero_left_complite(const std::string& text, unsigned short width)
{
    return symbol_left_complite(text, '0', width);
}

std::string Printer::symbol_left_complite(const std::string& text, unsigned char ch, unsigned short width)
{
    // Longer text is returned whole; subtracting its size from width would wrap.
    if (text.size() >= width)
        return text;
    return std::string(width - text.size(), static_cast<char>(ch)) + text;
}

std::string Printer::symbol_right_complite(const std::string& text, unsigned char ch, unsigned short width)
{
    if (text.size() >= width)
        return text;
    return text + std::string(width - text.size(), static_cast<char>(ch));
}
