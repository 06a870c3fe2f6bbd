// Keys written as a short text for the dialog tests: digits, "," the comma,
// E Enter, C Cancel, D Delete, Z the double zero, v Down; the action keys
// M Menu, K Card, $ Cash, + Plus, G Goods, X the multiply key.
#pragma once
#include "keypad.h"

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> KeysOfText(const std::string& text)
{
    static const uint8_t code[10] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    std::vector<uint8_t> out;
    for (char c : text) {
        switch (c) {
        case ',': out.push_back(KEY_COMMA); break;
        case 'E': out.push_back(KEY_ENTER); break;
        case 'C': out.push_back(KEY_CANCEL); break;
        case 'D': out.push_back(KEY_DELETE); break;
        case 'Z': out.push_back(KEY_DOUBLE_ZERO); break;
        case 'v': out.push_back(KEY_ARROW_DOWN); break;
        case 'M': out.push_back(KEY_MENU); break;
        case 'K': out.push_back(KEY_CARD); break;
        case '$': out.push_back(KEY_CASH); break;
        case '+': out.push_back(KEY_PLUS); break;
        case 'G': out.push_back(KEY_GOODS); break;
        case 'X': out.push_back(KEY_MULTIPLY); break;
        default: out.push_back(code[c - '0']);
        }
    }
    return out;
}
