// The reader of the log service's answer: the upload target of the support
// logs, its key, the log number and how long the store keeps the file.
#include "json.h"
#include "logstore/logstore.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cerrno>
#include <cstdlib>
#include <sstream>

int JSON::jsonLogsParser(std::string answer, JSON_LOGS& record)
{
    namespace pt = boost::property_tree;
    logDBG_c(0, "JSON LOGS PARSER");
    record = JSON_LOGS{};
    const int pre = jsonPreAnalizeErrors(answer);
    if (pre != 0)
        return pre;
    pt::ptree tree;
    try {
        std::istringstream in(answer);
        pt::read_json(in, tree);
    } catch (const pt::ptree_error&) {
        logERR_c(0, "JSON parser error!");
        return 170;
    }
    // Every value of the tree is its text: a numeric "id" is its decimals.
    const auto textAt = [&tree](const char* path) {
        const auto child = tree.get_child_optional(pt::ptree::path_type(path, '/'));
        return child && child->empty() ? child->data() : std::string();
    };
    record.url = textAt("url");
    record.id = textAt("id");
    record.ssuk = textAt("parameters/_ssuk");
    const std::string keep = textAt("headers/X-Delete-After");
    if (!keep.empty() && keep.find_first_not_of("0123456789") == std::string::npos) {
        errno = 0;
        const unsigned long long v = std::strtoull(keep.c_str(), nullptr, 10);
        if (errno == 0 && v <= UINT32_MAX)
            record.deleteAfter = static_cast<uint32_t>(v);
    }
    if (record.url.empty() || record.ssuk.empty() || record.id.empty()) {
        logERR_c(0, "REQUIRED FIELDS DONT FOUND!!! ");
        return 170;
    }
    return 0;
}
