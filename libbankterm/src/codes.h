// The library's result codes and their names.
#pragma once
#include <string>

namespace codes {
// The code's name; empty for a value outside the table.
std::string to_string(int code);
}
