// The register's non-fiscal documents and the small number and text helpers
// that the receipt model and the menu flows share with them.
#pragma once

#include <cstdint>
#include <string>

class Printer {
public:
    // Byte strings from fiscal tags and module answers as numbers.
    // Big-endian, at most 4 bytes (more: -1); 0 for no bytes.
    static int64_t uchar_to_int64_convert(const unsigned char* data, unsigned short n);
    // Little-endian, at most 8 bytes (more: -1); 0 for no bytes.
    static int64_t uchar_le_to_int64_convert(const unsigned char* data, unsigned short n);
    // The leading decimal number of a text; 0 when there is none.
    static uint64_t str_to_uint64_convert(const std::string& text);

    // Padding to a width; a text already as long or longer comes back as it is.
    static std::string zero_left_complite(const std::string& text, unsigned short width);
    static std::string symbol_left_complite(const std::string& text, unsigned char ch, unsigned short width);
    static std::string symbol_right_complite(const std::string& text, unsigned char ch, unsigned short width);
};
