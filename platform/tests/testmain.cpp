// Every test program starts under a root of its own, so nothing a test does
// (clock offsets, reboots, state files) can reach the machine's own paths.
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestRoot root;  // default root for the whole run; tests may nest their own
    return RUN_ALL_TESTS();
}
