// The readers of the image store's answers: the upload target and the
// download address of the register image.
#include "json.h"
#include "logstore/logstore.h"

#include <nlohmann/json.hpp>

namespace {

// True for null, {} and []. Scalars, even 0 or an empty text, do not count as empty and are left
// to the is_object() tests of the parsers.
bool emptyValue(const nlohmann::json& v)
{
    return v.is_null() || ((v.is_object() || v.is_array()) && v.empty());
}

// The answer is logged under the UTF-8 setting, and CP866 is set again right after so that later
// messages are not affected.
void logRefused(const char* parser, const std::string& answer)
{
    setCode_UTF8_c(true);
    logERR_c(0, "%s Ops! %s", parser, answer.c_str());
    setCode_CP866_c();
}

}  // namespace

// The record is not cleared, and uploadUrl is written before the key is looked for, so use it only
// after true. Missing members return false silently; a url or _ssuk that is no string throws and
// is logged.
bool JSON::jsonImageUploadParser(const std::string& answer, JSON_IMAGE& record)
{
    try {
        const nlohmann::json doc = nlohmann::json::parse(answer);
        if (emptyValue(doc) || !doc.is_object() || !doc.contains("data") || !doc["data"].is_object() ||
            !doc["data"].contains("url"))
            return false;
        const nlohmann::json& data = doc["data"];
        record.uploadUrl = data["url"].get<std::string>();
        if (!data.contains("parameters") || !data["parameters"].is_object() || !data["parameters"].contains("_ssuk"))
            return false;
        record.ssuk = data["parameters"]["_ssuk"].get<std::string>();
        return true;
    } catch (const nlohmann::json::exception&) {
        logRefused("jsonImageUploadParser", answer);
        return false;
    }
}

bool JSON::jsonImageDownloadParser(const std::string& answer, JSON_IMAGE& record)
{
    try {
        const nlohmann::json doc = nlohmann::json::parse(answer);
        if (emptyValue(doc) || !doc.is_object() || !doc.contains("data"))
            return false;
        const nlohmann::json& data = doc.at("data");
        // Absent uuid or fn_number reads as empty and is accepted. A null or non-string value, or
        // a "data" that is no object, throws and ends in the handler below.
        record.uuid = data.value("uuid", std::string());
        record.fnNumber = data.value("fn_number", std::string());
        if (!data.contains("url"))
            return false;
        record.downloadUrl = data["url"].get<std::string>();
        return true;
    } catch (const nlohmann::json::exception&) {
        logRefused("jsonImageDownloadParser", answer);
        return false;
    }
}
