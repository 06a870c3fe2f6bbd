// HttpsExchange's small parts: the log redaction, the sniffer of the test
// server, the reading of "result" and the text utilities of the request
// builders.
#include "https_exchange.h"

#include "cloud_log.h"
#include "logstore/logstore.h"
#include "md5sum.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

const char* const kMasked = "***";
const char* const kSecretNames[] = {"password", "pin", "net_pass", "_ssuk"};
constexpr size_t kSnifferKeeps = 101;

// ASCII only: the names looked for are ASCII, and a locale's own lowering
// could change the bytes of a UTF-8 text (it is also a call per byte of an
// answer that may be tens of kilobytes).
std::string lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The end of a JSON value that starts at `at`: past the closing quote of a
// string (escapes skipped), else at the first delimiter.
size_t valueEnd(const std::string& text, size_t at)
{
    if (at < text.size() && text[at] == '"') {
        size_t i = at + 1;
        while (i < text.size() && text[i] != '"')
            i += text[i] == '\\' ? 2 : 1;
        return std::min(i + 1, text.size());
    }
    return std::min(text.find_first_of(",}] \t\r\n", at), text.size());
}

// Where the text after the next `key` at or past `from` begins, the key
// standing right after one of `leads`; npos when none does. The key is looked
// for without its lead: a JSON text has a quote every few bytes, and a search
// that begins with one compares at each.
size_t afterKey(const std::string& lower, const std::string& key, const char* leads, size_t from)
{
    for (from = std::max<size_t>(from, 1);;) {
        const size_t found = lower.find(key, from);
        if (found == std::string::npos)
            return found;
        from = found + key.size();
        if (lower[found - 1] != '\0' && std::strchr(leads, lower[found - 1]) != nullptr)
            return from;
    }
}

// `lower` is the text in lower case, kept beside it through every
// replacement, so that names are found in any case without lowering the
// whole text again for each search.
void maskJsonMembers(std::string& text, std::string& lower, const std::string& name)
{
    const std::string closed = name + "\"";
    for (size_t from = 0;;) {
        from = afterKey(lower, closed, "\"", from);
        if (from == std::string::npos)
            return;
        size_t i = text.find_first_not_of(" \t\r\n", from);
        if (i == std::string::npos || text[i] != ':')
            continue;
        i = text.find_first_not_of(" \t\r\n", i + 1);
        if (i == std::string::npos)
            return;
        const size_t end = valueEnd(text, i);
        const std::string masked = text[i] == '"' ? "\"" + std::string(kMasked) + "\"" : std::string(kMasked);
        text.replace(i, end - i, masked);
        lower.replace(i, end - i, masked);
        from = i + masked.size();
    }
}

void maskQueryParameters(std::string& text, std::string& lower, const std::string& name)
{
    const std::string key = name + "=";
    for (size_t from = 0;;) {
        const size_t start = afterKey(lower, key, "?&", from);
        if (start == std::string::npos)
            return;
        const size_t end = std::min(text.find_first_of("&#\" \t\r\n", start), text.size());
        text.replace(start, end - start, kMasked);
        lower.replace(start, end - start, kMasked);
        from = start + 3;
    }
}

}  // namespace

std::string HttpsExchange::jsonQuoted(const std::string& text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string cloudLogText(const std::string& text, const std::vector<std::string>& secrets)
{
    std::string out = text;
    std::string lower = lowered(out);
    for (const char* name : kSecretNames) {
        maskJsonMembers(out, lower, name);
        maskQueryParameters(out, lower, name);
    }
    for (const std::string& secret : secrets) {
        if (secret.empty())
            continue;
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3))
            out.replace(at, secret.size(), kMasked);
    }
    return out;
}

void HttpsExchange::snifferDataIns(const std::string& url, const std::pair<std::string, std::string>& transfer)
{
    if (!jsonSnifferEnable)
        return;
    std::lock_guard<std::mutex> g(snifferMutex);
    if (snifferData.size() >= kSnifferKeeps)
        snifferData.pop_front();
    snifferData.emplace_back(url, transfer);
}

std::list<HttpsExchange::SnifferRecord> HttpsExchange::snifferDataGet()
{
    std::lock_guard<std::mutex> g(snifferMutex);
    std::list<SnifferRecord> records;
    records.swap(snifferData);
    return records;
}

std::string HttpsExchange::resultParse(const std::string& answer)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    const nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
    if (doc.is_discarded()) {
        logERR_c(0, "%s Data accept failed!", __PRETTY_FUNCTION__);
        return std::string();
    }
    // Not an object, or a "result" that is no text: the library's type
    // error reaches the caller.
    const std::string result = doc.value("result", std::string());
    logINFO_c(0, "%s Result : %s", __PRETTY_FUNCTION__, result.c_str());
    return result;
}

std::string HttpsExchange::getMd5Sum(const std::string& text)
{
    CMd5Sum md5;
    md5.update(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
    md5.complete();
    return md5.hex();
}

std::vector<std::string> HttpsExchange::getSplitStringWithSeparator(const std::string& text, char separator)
{
    std::vector<std::string> pieces = Convert::splitString(text, separator);
    if (pieces.empty())
        logERR_c(0, "VALUES NOT FOUND!!!");
    return pieces;
}

std::string HttpsExchange::getJsonArray(const std::string& key, const std::vector<std::string>& values, char comma)
{
    if (key.empty() || values.empty()) {
        logERR_c(0, "WRONG REQUEST!!!");
        return std::string();
    }
    std::string out = (comma & 1) ? "," : "";
    out += jsonQuoted(key) + ":[";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? "," : "") + jsonQuoted(values[i]);
    return out + "]";
}

int HttpsExchange::analizeAnswer(const std::string& answer)
{
    int verdict = 0;
    const int read = json->jsonParser(1, answer, &verdict);
    if (read != 0)
        return read;
    logINFO_c(0, "JSON RESULT IS: %d", verdict);
    return verdict;
}
