// Base64 (the standard alphabet, "=" padding) of the host bytes that travel
// inside the terminal's messages.
#pragma once
#include <cstddef>
#include <string>

extern const std::string base64_chars;

std::string base64_encode(const unsigned char* bytes, size_t count);
// Stops silently at the end, the first "=" or the first character outside
// the alphabet.
std::string base64_decode(const std::string& text);
