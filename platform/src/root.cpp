/*
 * Places absolute paths under the directory named by REGISTER_ROOT, which is read from the
 * environment on each call; when it is unset or empty, paths stay as they are.
 */
#include "platform/root.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

std::string Platform_Root()
{
    const char* r = std::getenv("REGISTER_ROOT");
    if (!r || !*r)
        return std::string();
    std::string root(r);
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

std::string Platform_Path(const std::string& abs)
{
    if (abs.empty() || abs[0] != '/')
        return abs;
    return Platform_Root() + abs;
}

bool Platform_FollowRootZone()
{
    if (Platform_Root().empty())
        return false;
    char file[PATH_MAX];
    if (::realpath(Platform_Path("/etc/localtime").c_str(), file) == nullptr)
        return false;
    const std::string tz = std::string(":") + file;
    const char* now = std::getenv("TZ");
    // TZ is set and tzset called only when the zone file differs from the one in force, so
    // repeated calls change nothing.
    if (now == nullptr || tz != now) {
        ::setenv("TZ", tz.c_str(), 1);
        ::tzset();
    }
    return true;
}
