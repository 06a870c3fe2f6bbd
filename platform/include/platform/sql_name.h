// An SQL identifier (table or column name) as a quoted name. Names come from
// the program's constants; quoting keeps a keyword or an odd character from
// changing the statement all the same.
#pragma once
#include <string>

inline std::string Sql_QuotedName(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}
