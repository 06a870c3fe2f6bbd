// Small helpers of the cloud documents shared by the request builders.
#pragma once
#include "EncodeConvertor.h"
#include "logstore/logstore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace cloud_doc {

inline std::string written(const nlohmann::json& doc)
{
    // Texts of the register may hold bytes that are not UTF-8: they are
    // dropped rather than failing the document.
    return doc.dump(4, ' ', false, nlohmann::json::error_handler_t::ignore);
}

inline std::string utf8(const std::string& cp866)
{
    int err = 0;
    return EncodeConvertor().CP866toUTF8(cp866, &err);
}

// The log line of a document holds JSON: it is stored as UTF-8.
inline void logDocument(int level, const char* format, const std::string& text)
{
    setCode_UTF8_c(true);
    if (level == LOGSTORE_DEBUG)
        logDBG_c(0, format, text.c_str());
    else
        logINFO_c(0, format, text.c_str());
    setCode_CP866_c();
}

inline std::string withoutBlanks(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

}  // namespace cloud_doc
