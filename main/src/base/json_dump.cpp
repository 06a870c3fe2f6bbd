// The one JSON writer of the main program.
#include "json_dump.h"

#include "logstore/logstore.h"

#include <nlohmann/json.hpp>

#include <exception>

std::string jsonDump(const nlohmann::json& value)
{
    // A library exception must never end the program: it is logged and the
    // value dropped.
    try {
        return value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        logERR_c(0, "%s JSON not serialised: %s", "jsonDump", e.what());
    } catch (...) {
        logERR_c(0, "%s JSON not serialised", "jsonDump");
    }
    return std::string();
}
