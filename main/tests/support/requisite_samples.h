// A fiscal tag of a document read back, with its value bytes, for the tests
// and benchmarks of the documents' JSON.
#pragma once
#include "requisites.h"

#include <cstdint>
#include <utility>
#include <vector>

inline Requisites::Requisite BytesTag(uint16_t tag, uint8_t type, std::vector<uint8_t> bytes)
{
    Requisites::Requisite r;
    r.tag = tag;
    r.type = type;
    r.bytes_value = std::move(bytes);
    r.cur_len = static_cast<uint16_t>(r.bytes_value.size());
    return r;
}
