// The JSON holder's text builders, for documents written by hand, and the
// writer of property trees. Every name and text value is escaped, so that no
// value can close its string or add members of its own.
#include "json.h"

#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdio>
#include <sstream>

namespace {

// Returns the text with its surrounding quotes, so callers add none. Bytes from 0x80 up pass
// unchanged, so UTF-8 text stays as it came in.
std::string quoted(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test
        // below 0x20; the unsigned copy prevents that.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20) {
                char code[7];
                std::snprintf(code, sizeof code, "\\u%04x", byte);
                out += code;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

// The comma follows a member, so the caller must say which one is last; JSON allows no comma
// before a closing bracket.
std::string ended(std::string text, bool last)
{
    if (!last)
        text += ',';
    return text;
}

std::string member(const std::string& name, const std::string& written, bool last)
{
    return ended(quoted(name) + ':' + written, last);
}

// The number becomes a quoted string, so 1.5 is written as "1.500000" and a reader gets text.
std::string sixDecimals(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "\"%.6f\"", value);
    return text;
}

}  // namespace

std::string JSON::jsonString(const std::string& text) { return quoted(text); }

std::string JSON::addToJSON(int value, bool last)
{
    return ended(std::to_string(value), last);
}

std::string JSON::addToJSON(double value, bool last)
{
    return ended(sixDecimals(value), last);
}

std::string JSON::addToJSON(const std::string& name, bool value, bool last)
{
    return member(name, value ? "true" : "false", last);
}

std::string JSON::addToJSON(const std::string& name, const std::string& value, bool last)
{
    // An empty value leaves out the whole member, comma included, whatever last says.
    if (value.empty())
        return std::string();
    return member(name, quoted(value), last);
}

// Without this overload a string literal would pick the bool one, because pointer to bool is a
// built-in conversion. Null counts as empty, so the member is left out.
std::string JSON::addToJSON(const std::string& name, const char* value, bool last)
{
    return addToJSON(name, std::string(value ? value : ""), last);
}

std::string JSON::addToJSON(const std::string& name, int value, bool last)
{
    return member(name, std::to_string(value), last);
}

std::string JSON::addToJSON(const std::string& name, uint64_t value, bool last)
{
    return member(name, std::to_string(value), last);
}

std::string JSON::addToJSON(const std::string& name, double value, bool last)
{
    return member(name, sixDecimals(value), last);
}

std::string JSON::addStructToJSON(const std::string& body, bool last)
{
    if (body.empty())
        return std::string();
    return ended('{' + body + '}', last);
}

std::string JSON::addStructToJSON(const std::string& name, const std::string& body, bool last)
{
    if (body.empty())
        return std::string();
    return member(name, '{' + body + '}', last);
}

std::string JSON::as_json_string(const boost::property_tree::ptree& tree)
{
    std::ostringstream out;
    // A property tree keeps its values as text, so numbers and booleans come out quoted too. The
    // last argument asks for indented output.
    boost::property_tree::write_json(out, tree, true);
    return out.str();
}
