/*
 * Decides whether a bank host address may be used: listed addresses are accepted first, and of the
 * rest those that do not point back at this machine or its local link. The list comes from the
 * bankHostAllow deploy setting, is split at commas and kept as IPv4 addresses in network byte
 * order, the form in which they are compared.
 */
#include "platform/bank_host.h"

#include "platform/deploy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace {

bool own_address(uint32_t addr)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool own = false;
    for (ifaddrs* i = list; i && !own; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            own = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == addr;
    ::freeifaddrs(list);
    return own;
}

} // namespace

std::vector<uint32_t> Platform_ParseHostAllow(const std::string& list, const std::function<void(const std::string&)>& log)
{
    std::vector<uint32_t> out;
    size_t at = 0;
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos)
            comma = list.size();
        std::string item = list.substr(at, comma - at);
        // For an item of blanks find_first_not_of gives npos, which erases it all; the next line
        // then gets npos + 1 = 0 and erases nothing more.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        in_addr a;
        if (!item.empty() && ::inet_pton(AF_INET, item.c_str(), &a) == 1)
            out.push_back(a.s_addr);
        else if (!item.empty() && log)
            log("bankHostAllow: not an IPv4 address: " + item);
        at = comma + 1;
    }
    return out;
}

std::vector<uint32_t> Platform_BankHostAllow(const std::function<void(const std::string&)>& log)
{
    const auto values = Platform_DeploySettings({{"bankHostAllow", ""}}, log);
    return Platform_ParseHostAllow(values.at("bankHostAllow"), log);
}

bool Platform_BankHostAllowed(uint32_t addr, const std::vector<uint32_t>& allow)
{
    if (std::find(allow.begin(), allow.end(), addr) != allow.end())
        return true;
    const uint32_t h = ntohl(addr);
    const bool local = (h >> 24) == 127 || (h >> 16) == 0xA9FE || (h >> 24) == 0 || own_address(addr);
    return !local;
}
