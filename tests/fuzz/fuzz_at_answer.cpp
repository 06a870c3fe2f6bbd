// Fuzzes the parsers of the 2G modem's answers: the result word, a word
// value, a list of numbers and the registration line. Input: [operation]
// [answer text], split into lines at line feeds with the carriage returns
// dropped, as the serial port hands them over. A parser may throw only its
// ATexception; what it accepts must hold its promise.
#include "fuzz_main.h"

#include "atParser.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ATcommander;
using namespace ATcommander::ATparser;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text + "\n") {
        if (c == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line.push_back(c);
        }
    }
    return lines;
}

void Result(const std::string& text)
{
    try {
        const std::vector<std::string> lines = Lines(text);
        ATresult r(lines);
        if (r.answer.size() + 1 != lines.size())
            std::abort();
    } catch (const ATexception&) {
    }
}

void Value(const std::string& text)
{
    for (const char* key : {"CPIN", ""}) {
        try {
            ATvalue v(Lines(text), key);
            if (v.value.empty())
                std::abort();
            for (char c : v.value)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
                    std::abort();
        } catch (const ATexception&) {
        }
    }
}

void List(const std::string& text)
{
    try {
        ATlist l(Lines(text), "IPR");
        if (l.values.empty())
            std::abort();
        for (int32_t v : l.values)
            if (v < 0)
                std::abort();
    } catch (const ATexception&) {
    }
}

void Registration(const std::string& text)
{
    try {
        ATcreg r(Lines(text), "CREG");
        if (r.values.size() < 2 || r.mode != r.values.front() || r.status != r.values.back())
            std::abort();
    } catch (const ATexception&) {
    }
}

}  // namespace

FUZZ_TEXT_TARGET(4096, Result, Value, List, Registration)
