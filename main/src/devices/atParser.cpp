// The parsers of the modem's answers. The regular expressions are Boost's
// (Perl syntax, named groups); any failure of theirs is logged and becomes a
// failed parse, so only ATexception leaves a constructor.
#include "atParser.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"

#include <boost/regex.hpp>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <limits>

namespace ATcommander {
namespace ATparser {

namespace {

// Turns the lines of a modem answer into a result code and, in the derived parsers, a word, a list
// of numbers or a mode and status pair. Each constructor parses at once, base class first:
// ATresult finds and removes the result line, then the derived parser looks for its key in the
// lines left over. An answer that does not parse throws ATexception with a CP866 message, so a
// constructed object holds parsed data.
[[noreturn]] void parseFailure(const std::string& utf8)
{
    throw ATexception(ATexception::FAIL_PARSE, toCp866(utf8), {});
}

// The first line that holds the key, after the checks both parsers share.
const std::string& keyLine(const std::vector<std::string>& answer, const std::string& key)
{
    if (answer.empty())
        parseFailure("Ошибка парса. AT-поле пустое!");
    for (const std::string& line : answer)
        if (line.find(key) != std::string::npos)
            return line;
    parseFailure("Ошибка парса. AT-поле " + key + " не найдено!");
}

}  // namespace

const std::map<std::string, AT_ERR> ATresult::_table = {
    {"OK", OK},           {"ERROR", ERROR},         {"BUSY", BUSY},           {"NO_CARRIER", NO_CARRIER},
    {"VOICE", VOICE},     {"NO_DIALTONE", NO_DIALTONE}, {"NO_ANSWER", NO_ANSWER}, {"DELAYED", DELAYED},
};

// The qualified call states what a constructor does anyway: virtual dispatch does not reach a
// derived parse() while the base is being built.
ATresult::ATresult(const std::vector<std::string>& answer) : answer(answer) { ATresult::parse(); }

bool ATresult::callback(const std::string& line, AT_ERR& out)
{
    const auto it = _table.find(line);
    if (it == _table.end()) {
        out = ERROR;
        return false;
    }
    out = it->second;
    return true;
}

// The first line equal to a table entry wins. {"+CREG: 0,1", "OK"} gives the result OK and leaves
// {"+CREG: 0,1"} for the derived parsers.
bool ATresult::parse()
{
    if (answer.empty())
        parseFailure("Ошибка парса. AT-ответ пуст!");
    for (auto it = answer.begin(); it != answer.end(); ++it) {
        AT_ERR code = ERROR;
        if (callback(*it, code)) {
            result = code;
            // Erasing invalidates the iterator, so the loop must be left at once.
            answer.erase(it);
            return true;
        }
    }
    parseFailure("Ошибка парса. код ответа AT-команды не найден!");
}

ATvalue::ATvalue(const std::vector<std::string>& answer, const std::string& key) : ATresult(answer), key(key)
{
    if (!ATvalue::parse())
        throw ATexception(ATexception::FAIL_PARSE, toCp866("Ошибка парса AT-значения!"), {});
}

// The whole line has to match: key "CPIN" takes READY from "+CPIN: READY", but "+CPIN: SIM PIN"
// fails because \w+ does not span the blank. An empty key selects the first line, which must be
// one bare word.
bool ATvalue::parse()
{
    value.clear();
    const std::string& line = keyLine(answer, key);
    try {
        // The key is a fixed word of ours, never the modem's text.
        const boost::regex pattern(key.empty() ? "^(?<value>\\w+)$" : "^\\+" + key + ": (?<value>\\w+)$",
                                   boost::regex::perl);
        boost::smatch m;
        if (!boost::regex_match(line, m, pattern))
            return false;
        value = m["value"].str();
        return true;
    } catch (const std::exception& e) {
        logERR_c(0, "%s\t%s", "virtual bool ATcommander::ATparser::ATvalue::parse()", e.what());
        return false;
    }
}

ATlist::ATlist(const std::vector<std::string>& answer, const std::string& key) : ATresult(answer), key(key)
{
    if (!ATlist::parse())
        throw ATexception(ATexception::FAIL_PARSE, toCp866("Ошибка парса AT-поля " + key + "!"), {});
}

// Collects every run of digits in the key's line, whatever stands between them, so a minus sign is
// lost. A line without digits is a failure.
bool ATlist::parse()
{
    values.clear();
    const std::string& line = keyLine(answer, key);
    try {
        static const boost::regex digits("(?<digit>\\d+)", boost::regex::perl);
        for (boost::sregex_iterator it(line.begin(), line.end(), digits), end; it != end; ++it) {
            const std::string run = (*it)["digit"].str();
            // strtoll sets errno only on failure, so an old ERANGE would otherwise reject a good
            // number.
            errno = 0;
            char* stop = nullptr;
            const long long v = std::strtoll(run.c_str(), &stop, 10);
            // A number beyond 32 bits is no baud rate or state: the list fails.
            if (errno == ERANGE || v > std::numeric_limits<int32_t>::max()) {
                values.clear();
                return false;
            }
            values.push_back(static_cast<int32_t>(v));
        }
    } catch (const std::exception&) {
        logERR_c(0, "%s Ops!", "parse");
        values.clear();
        return false;
    }
    return !values.empty();
}

// ATlist's constructor has already filled values; this parse() only picks from them.
ATcreg::ATcreg(const std::vector<std::string>& answer, const std::string& key) : ATlist(answer, key)
{
    ATcreg::parse();
}

bool ATcreg::parse()
{
    if (values.empty())
        parseFailure("Ошибка парса. AT-поле пустое!");
    if (values.size() < 2)
        parseFailure("Ошибка парса. Недостаточное количество AT-полей!");
    // "+CREG: 0,1" gives mode 0 and status 1.
    mode = values.front();
    status = values.back();
    return true;
}

}  // namespace ATparser
}  // namespace ATcommander
