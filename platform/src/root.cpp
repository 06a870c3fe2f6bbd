#include "platform/root.h"

#include <cstdlib>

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
