// Parsers of the modem's cleaned answer lines (the result word anywhere in
// the answer, then a word value or a list of numbers). Each constructor
// parses; a failure throws ATcommander::ATexception (FAIL_PARSE) and nothing
// else.
#pragma once
#include "atCommander.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ATcommander {
namespace ATparser {

class ATresult {
public:
    explicit ATresult(const std::vector<std::string>& answer);
    virtual ~ATresult() = default;
    ATresult(const ATresult&) = delete;
    ATresult& operator=(const ATresult&) = delete;

    // Exact look-up of the line among the result words; ERROR when absent.
    bool callback(const std::string& line, AT_ERR& out);

    static const std::map<std::string, AT_ERR> _table;

    std::vector<std::string> answer;
    AT_ERR result = ERROR;

protected:
    virtual bool parse();
};

class ATvalue : public ATresult {
public:
    ATvalue(const std::vector<std::string>& answer, const std::string& key);

    std::string key;
    std::string value;

protected:
    bool parse() override;
};

class ATlist : public ATresult {
public:
    ATlist(const std::vector<std::string>& answer, const std::string& key);

    std::vector<int32_t> values;
    std::string key;

protected:
    bool parse() override;
};

class ATcreg : public ATlist {
public:
    ATcreg(const std::vector<std::string>& answer, const std::string& key);

    int32_t mode = 0;
    int32_t status = 0;

protected:
    bool parse() override;
};

}  // namespace ATparser
}  // namespace ATcommander
