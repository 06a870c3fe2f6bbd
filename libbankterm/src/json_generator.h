// The JSON texts the library writes: members in the order added, on one
// line ("{ "key": value, ... }", "{}" when empty), strings escaped for the
// quote, the backslash and the control characters \b \f \n \r \t only. The
// generated string ends with a NUL byte that its length counts.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class JsonObject {
public:
    JsonObject& add(const std::string& key, const std::string& text);
    JsonObject& add(const std::string& key, const char* text) { return add(key, std::string(text)); }
    JsonObject& add(const std::string& key, int64_t number);
    JsonObject& add(const std::string& key, int number) { return add(key, static_cast<int64_t>(number)); }
    JsonObject& add(const std::string& key, const JsonObject& object);
    // The text without the NUL.
    std::string text() const;
    // The text and its NUL, as the generators return it.
    std::string generate() const { return text() + '\0'; }

private:
    std::vector<std::pair<std::string, std::string>> members_;  // key, serialised value
};

// The text up to its first NUL.
std::string json_quote(const std::string& text);

// The dialogue's replies, each with the id of the message it answers.
std::string generate_success_json(const std::string& id);
std::string generate_continue_json(const std::string& id);
std::string generate_break_json(const std::string& id);
std::string generate_error_json(const std::string& id);
std::string generate_data_json(const std::string& id, const std::string& data);
