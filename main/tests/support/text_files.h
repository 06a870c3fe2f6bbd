// Small helpers of the tests that read what the program wrote: a CP866 text
// as UTF-8, and a whole file as bytes (empty when it cannot be read).
#pragma once
#include "EncodeConvertor.h"

#include <fstream>
#include <iterator>
#include <string>

inline std::string Utf(const std::string& cp866)
{
    int err = 0;
    return EncodeConvertor().CP866toUTF8(cp866, &err);
}

inline std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
