// The syslog front end's level.
#include "heatprint/log.h"

#include <gtest/gtest.h>

TEST(HeatprintLog, LevelStartsAtSixAndIsClamped)
{
    EXPECT_EQ(Log_GetLevel(), 6);
    Log_SetLevel(9);
    EXPECT_EQ(Log_GetLevel(), 7);
    Log_SetLevel(-1);
    EXPECT_EQ(Log_GetLevel(), 0);
    Log_SetLevel(3);
    EXPECT_EQ(Log_GetLevel(), 3);
    // The level outlives this test, so it returns to the 6 that other tests expect.
    Log_SetLevel(6);
}
