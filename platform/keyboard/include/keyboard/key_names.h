// The key names the tools take (KEY_1, KEY_ENTER, ...), and bare codes.
#pragma once
#include <cstdlib>
#include <string>

// The code of a key name or of a decimal code 0..255; -1 for anything else.
inline int Keyboard_KeyCode(const std::string& name)
{
    static const struct {
        const char* name;
        int code;
    } keys[] = {{"KEY_CANCEL", 0},  {"KEY_ARROW_DOWN", 2}, {"KEY_ARROW_UP", 3}, {"KEY_MENU", 4},
                {"KEY_7", 6},       {"KEY_8", 7},          {"KEY_9", 8},        {"KEY_DELETE", 9},
                {"KEY_GOODS", 10},  {"KEY_4", 12},         {"KEY_5", 13},       {"KEY_6", 14},
                {"KEY_PLUS", 15},   {"KEY_CARD", 16},      {"KEY_1", 18},       {"KEY_2", 19},
                {"KEY_3", 20},      {"KEY_MINUS", 21},     {"KEY_CASH", 22},    {"KEY_0", 24},
                {"KEY_COMMA", 26},  {"KEY_MULTIPLY", 27},  {"KEY_ENTER", 28},   {"KEY_DOUBLE_ZERO", 240}};
    for (const auto& k : keys)
        if (name == k.name)
            return k.code;
    if (name.empty() || name.size() > 3 || name.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const long n = std::strtol(name.c_str(), nullptr, 10);
    return n <= 255 ? static_cast<int>(n) : -1;
}
