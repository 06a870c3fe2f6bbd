// Checks shared by every JSON text the main program receives.
#include "json.h"

#include "logstore/logstore.h"

#include <nlohmann/json.hpp>

int JSON::jsonPreAnalizeErrors(const std::string& text)
{
    if (text.empty()) {
        logERR_c(0, "JSON IS EMPTY!");
        return 250;
    }
    if (!nlohmann::json::accept(text)) {
        logERR_c(0, "JSON INCORRECT!");
        return 250;
    }
    // A proxy's or portal's error page wrapped in JSON: the network failed.
    if (text.find("<html>") != std::string::npos) {
        logERR_c(0, "NET ERROR!");
        return 6;
    }
    return 0;
}
