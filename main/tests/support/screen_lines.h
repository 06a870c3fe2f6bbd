// The list and notification screens of test-server events, one line each: a
// list as "LIST:>item*|item" (">" before the cursor row, "*" after a marked
// item; its header is only in the picture), a notification as
// "TYPE:line|line".
#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// Turns JSON events into short strings that a test can compare whole. Each function walks the
// events in order, passes over those that don't parse or hold another kind of screen, and adds one
// entry per matching screen, or one per text for input screens. They share no state and leave the
// events unchanged.
inline std::vector<std::string> ScreenLines(const std::vector<std::string>& events)
{
    using nlohmann::json;
    std::vector<std::string> out;
    for (const std::string& e : events) {
        // With exceptions off, bad JSON gives a discarded value that the next check skips. The
        // contains calls come before the lookups because operator[] on a const json must not be
        // given a missing key.
        const json j = json::parse(e, nullptr, false);
        if (j.is_discarded() || !j.contains("data") || !j["data"].contains("lcdData"))
            continue;
        const json& lcd = j["data"]["lcdData"];
        if (lcd.contains("notificationScreen")) {
            const json& n = lcd["notificationScreen"];
            std::string text = n.value("type", "") + ":";
            // A null or absent text adds no lines, leaving just "TYPE:".
            if (n.contains("text") && n["text"].is_array())
                for (size_t i = 0; i < n["text"].size(); ++i)
                    text += (i ? "|" : "") + n["text"][i].get<std::string>();
            out.push_back(text);
        } else if (lcd.contains("listScreen")) {
            const json& list = lcd["listScreen"];
            // curPos counts from 1, as row is raised before the comparison: items A and B with
            // curPos 2 and B marked give "LIST:A|>B*". A curPos of 0 puts ">" on no row.
            const int cursor = list.at("curPos").get<int>();
            std::string text = "LIST:";
            int row = 0;
            for (const json& item : list.at("items")) {
                if (row)
                    text += "|";
                if (++row == cursor)
                    text += ">";
                text += item.at("text").get<std::string>();
                if (item.at("imageId").get<std::string>() == "CHECK_MARK")
                    text += "*";
            }
            out.push_back(text);
        }
    }
    return out;
}

// The lines of every scroll screen among the events, "|" between lines.
inline std::vector<std::string> ScrollScreenLines(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const std::string& e : events) {
        const nlohmann::json j = nlohmann::json::parse(e, nullptr, false);
        if (j.is_discarded() || !j.contains("data") || !j["data"].contains("lcdData") ||
            !j["data"]["lcdData"].contains("scrollScreen"))
            continue;
        std::string text;
        // The bar depends on the text gathered so far, so empty lines at the start leave no trace:
        // "", "A", "" gives "A|".
        for (const nlohmann::json& item : j["data"]["lcdData"]["scrollScreen"]["items"])
            text += (text.empty() ? "" : "|") + item.at("text").get<std::string>();
        out.push_back(text);
    }
    return out;
}

// Every text of the events' input screens, in order.
inline std::vector<std::string> InputTexts(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const std::string& e : events) {
        const nlohmann::json j = nlohmann::json::parse(e, nullptr, false);
        if (j.is_discarded() || !j.contains("data") || !j["data"].contains("lcdData") ||
            !j["data"]["lcdData"].contains("inputScreen"))
            continue;
        // Flattening makes one level of path and value pairs, so texts are found at any depth. The
        // pairs come sorted by path as text, which puts index 10 before index 2 in an array.
        const nlohmann::json flat = j["data"]["lcdData"]["inputScreen"].flatten();
        for (const auto& item : flat.items())
            if (item.value().is_string() && !item.value().get<std::string>().empty())
                out.push_back(item.value().get<std::string>());
    }
    return out;
}
