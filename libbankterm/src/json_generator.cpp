/*
 * Builds JSON text piece by piece. Each add turns its value into finished JSON at once and stores
 * it beside the key, and text() later joins the pairs in the order added. The reply generators at
 * the end chain these calls and differ only in the result or error they carry.
 */
#include "json_generator.h"

std::string json_quote(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\0':
            // A NUL ends the text but the closing quote is still written, so the output stays a
            // complete string.
            return out + '"';
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + '"';
}

JsonObject& JsonObject::add(const std::string& key, const std::string& text)
{
    members_.emplace_back(key, json_quote(text));
    return *this;
}

JsonObject& JsonObject::add(const std::string& key, int64_t number)
{
    members_.emplace_back(key, std::to_string(number));
    return *this;
}

JsonObject& JsonObject::add(const std::string& key, const JsonObject& object)
{
    // Stores the nested object's text as it is now; members added to that object later do not
    // appear here. text() is used because generate() would put a NUL in the middle.
    members_.emplace_back(key, object.text());
    return *this;
}

std::string JsonObject::text() const
{
    if (members_.empty())
        return "{}";
    std::string out = "{ ";
    for (size_t i = 0; i < members_.size(); ++i) {
        if (i > 0)
            out += ", ";
        // Keys are escaped here, while the values were already serialised by add.
        out += json_quote(members_[i].first);
        out += ": ";
        out += members_[i].second;
    }
    return out + " }";
}

namespace {

std::string reply(const std::string& id, const std::string& result)
{
    return JsonObject().add("jsonrpc", "2.0").add("result", result).add("id", id).generate();
}

} // namespace

std::string generate_success_json(const std::string& id) { return reply(id, "Success"); }
std::string generate_continue_json(const std::string& id) { return reply(id, "continue"); }
std::string generate_break_json(const std::string& id) { return reply(id, "break"); }
std::string generate_data_json(const std::string& id, const std::string& data) { return reply(id, data); }

std::string generate_error_json(const std::string& id)
{
    return JsonObject().add("jsonrpc", "2.0").add("error", JsonObject().add("code", -32001)).add("id", id).generate();
}
