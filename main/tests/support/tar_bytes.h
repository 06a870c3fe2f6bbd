// Tar archives made in memory, member by member, with the headers a real tar
// writes (POSIX ustar, checksums right), so that a test can make any member
// kind a release might carry, a hostile one included.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct TarMember {
    std::string name;
    char type = '0';  // '0' file, '5' directory, '1' hard link, '2' symbolic link, '3' character device
    std::string link;
    std::string data;
};

inline std::string TarBytes(const std::vector<TarMember>& members)
{
    std::string out;
    for (const TarMember& m : members) {
        char h[512] = {};
        std::strncpy(h, m.name.c_str(), 100);
        std::snprintf(h + 100, 8, "%07o", m.type == '5' ? 0755 : 0644);
        std::snprintf(h + 108, 8, "%07o", 0);
        std::snprintf(h + 116, 8, "%07o", 0);
        std::snprintf(h + 124, 12, "%011lo", static_cast<unsigned long>(m.data.size()));
        std::snprintf(h + 136, 12, "%011o", 0);
        h[156] = m.type;
        std::strncpy(h + 157, m.link.c_str(), 100);
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        std::snprintf(h + 148, 8, "%06o", sum);
        out.append(h, sizeof h);
        out += m.data;
        out.append((512 - m.data.size() % 512) % 512, '\0');
    }
    return out + std::string(1024, '\0');
}
