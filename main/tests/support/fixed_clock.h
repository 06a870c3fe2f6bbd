// A converter whose clock stands still at 17.12.2026 14:05:09, for tests
// that print or send the current date and time.
#pragma once

#include "convert.h"

#include <ctime>

class FixedClock : public Convert {
public:
    void getDateTime(tm& out) override
    {
        out = tm{};
        out.tm_mday = 17;
        out.tm_mon = 11;
        out.tm_year = 126;
        out.tm_hour = 14;
        out.tm_min = 5;
        out.tm_sec = 9;
    }
};
