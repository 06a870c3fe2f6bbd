// User + system CPU time of a process, for the benchmark tools (fcbench and
// the status round-trip client).
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

// In seconds, from /proc; 0 when the process cannot be read.
inline double cpuSeconds(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return 0;
    size_t paren = line.rfind(')');
    if (paren == std::string::npos)
        return 0;
    std::istringstream rest(line.substr(paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
