/*
 * Logs a drawer opening to a file, holding nothing open between calls.
 */
#include "drawer/drawer_api.h"

#include "platform/root.h"

#include <cstdio>
#include <string>

int drawer_API::open(int drawer)
{
    if (Platform_Root().empty())
        return 0;
    std::FILE* f = std::fopen(Platform_Path(DRAWER_OPENINGS_PATH).c_str(), "a");
    if (f == nullptr)
        return -1;
    const bool ok = std::fprintf(f, "%d\n", drawer) > 0;
    // Tested first, fclose runs even after a failed print, and its result catches flush errors.
    return (std::fclose(f) == 0 && ok) ? 0 : -1;
}
