// What a shell line of a test prints (the test's own fixed command lines:
// the board's tools reading what the program wrote).
#pragma once
#include <cstdio>
#include <string>

inline std::string ShellOutput(const std::string& line)
{
    std::string out;
    if (FILE* p = ::popen(line.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}
