// Fuzzes the cabinet's answers through the shared JSON check and the answer
// reader, and the escaping of the JSON text builders.
// Input: [operation][text]. Operation 0 reads the text as a report's verdict
// (kind 1), 1 as an update answer (kind 2), 2 as a status answer (kind 3),
// each checked against the check's result and a full parse of the text;
// 3 writes the text as a member's name and value, which must read back.
#include "fuzz_main.h"

#include "json.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

JSON& Holder()
{
    static JSON json;
    return json;
}

// The code every kind gives before it reads: the check's, or 175 for a text
// of 8 bytes or fewer; 0 when the kind goes on to read.
int codeBeforeReading(const std::string& text)
{
    const int pre = JSON::jsonPreAnalizeErrors(text);
    if (pre != 0)
        return pre;
    return text.size() <= 8 ? 175 : 0;
}

// The top level's "result" as the library reads it, and how many times the
// key is there (a repeated key: the reader takes the first, the library the
// last).
struct TopResult {
    int count = 0;
    nlohmann::json value;
};

TopResult topResult(const std::string& text)
{
    TopResult top;
    const nlohmann::json::parser_callback_t count = [&](int depth, nlohmann::json::parse_event_t event,
                                                        nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "result")
            ++top.count;
        return true;
    };
    const nlohmann::json doc = nlohmann::json::parse(text, count, false);
    if (doc.is_object() && doc.contains("result"))
        top.value = doc.at("result");
    return top;
}

// Reads the text as a kind whose record is an int, which must be written
// exactly when the kind goes on to read; returns the code before reading.
int readIntKind(int kind, const std::string& text, int& record)
{
    const int before = codeBeforeReading(text);
    record = 1000;
    const int code = Holder().jsonParser(kind, text, &record);
    if (code != before || (before != 0) != (record == 1000))
        std::abort();
    return before;
}

void verdict(const std::string& text)
{
    int record = 0;
    if (readIntKind(1, text, record) != 0)
        return;
    if (record < -1 || record > 5)
        std::abort();
    const TopResult top = topResult(text);
    if (top.count > 1)
        return;
    const int want = top.value.is_string() ? JSON::getAnswerError(top.value.get<std::string>()) : -1;
    if (record != want)
        std::abort();
}

bool terminated(const char* field, size_t width) { return ::strnlen(field, width) < width; }

void update(const std::string& text)
{
    JSONUpdate record;
    std::memset(record.version, 'v', sizeof record.version);
    std::memset(record.url, 'u', sizeof record.url);
    std::memset(record.md5, 'm', sizeof record.md5);
    record.status = 77;
    record.size = 88;
    const JSONUpdate before = record;
    const int pre = codeBeforeReading(text);
    const int code = Holder().jsonParser(2, text, &record);
    const bool untouched = std::memcmp(&before, &record, sizeof record) == 0;
    if (pre != 0) {
        if (code != pre || !untouched)
            std::abort();
        return;
    }
    if (code == 170) {
        if (!untouched)
            std::abort();
        return;
    }
    if (code != 0)
        std::abort();
    // Filled: every text ends inside its field, the numbers zero.
    if (!untouched && (record.status != 0 || record.size != 0 || !terminated(record.version, sizeof record.version) ||
                       !terminated(record.url, sizeof record.url) || !terminated(record.md5, sizeof record.md5)))
        std::abort();
}

void status(const std::string& text)
{
    int record = 0;
    // No key that could spell "status": the status stays 0.
    if (readIntKind(3, text, record) == 0 && record != 0 && text.find("status") == std::string::npos &&
        text.find("\\u") == std::string::npos)
        std::abort();
}

void builders(const std::string& text)
{
    const size_t cut = text.find('\n');
    const std::string name = text.substr(0, cut);
    const std::string value = cut == std::string::npos ? std::string("v") : text.substr(cut + 1);
    const std::string other = name == "n" ? "m" : "n";
    const std::string doc = "{" + JSON::addToJSON(name, value, false) + JSON::addToJSON(other, 1, true) + "}";
    // Text that is not UTF-8 is not JSON text: only UTF-8 must read back.
    try {
        (void)nlohmann::json(name).dump();
        (void)nlohmann::json(value).dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    const nlohmann::json parsed = nlohmann::json::parse(doc, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        std::abort();
    if (!value.empty() && (!parsed.contains(name) || parsed.at(name) != value))
        std::abort();
    if (!parsed.contains(other) || parsed.at(other) != 1)
        std::abort();
}

}  // namespace

FUZZ_TEXT_TARGET(70000, verdict, update, status, builders)
