// Every test program starts under a root of its own, so nothing a test does
// (clock offsets, reboots, state files) can reach the machine's own paths.
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Tools that would change the machine (hwclock, the Wi-Fi start's network
    // tools) resolve to stand-ins, also for the programs the tests start.
    std::string path = REGISTER_HOSTGUARD_DIR;
    if (const char* old = std::getenv("PATH"))
        path += std::string(":") + old;
    ::setenv("PATH", path.c_str(), 1);
    TestRoot root;  // default root for the whole run; tests may nest their own
    return RUN_ALL_TESTS();
}
