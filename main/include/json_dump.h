// jsonDump: the one way the main program writes a JSON text for its peers
// (test answers and events): keys sorted, an indent of four spaces, UTF-8
// kept as it is. Only the library's forward declarations are included here;
// the sources that build JSON values include <nlohmann/json.hpp> themselves.
#pragma once
#include <nlohmann/json_fwd.hpp>

#include <string>

// The text; bytes that are not valid UTF-8 come out as U+FFFD. Empty when
// the library refuses the value (the reason is logged, never the value).
std::string jsonDump(const nlohmann::json& value);
